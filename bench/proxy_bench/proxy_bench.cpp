// bench/proxy_bench: what the DirectSound proxy costs beside the audio
// library played directly. Plays the same load (load.h) through DSOUND.dll
// (the proxy beside this program, which binds mrv_oal.dll from its folder)
// and through mrv_oal.dll's OpenAL entry points (fed by one thread, and, on
// request, by a thread per source as the proxy feeds them: al_path.cpp),
// the paths in turn, run after run, in one process, and prints one line a
// run:
//
//   path=proxy streams=32 rate=22050 audio_s=20.02 cpu_s=... wall_s=... realtime=...x cpu_us_per_buffer_s=... restarts=0 faults=0
//
// then the medians of each path and the proxy's ratio to the others. audio_s is the seconds of
// audio each stream played (on average), realtime the seconds of audio per
// wall second, cpu_us_per_buffer_s the process's CPU time (user + kernel,
// every thread) per stream per second of audio. With --server-stat the lines
// also give the Wine server's CPU time meanwhile (server_cpu_s) and the
// process's and the server's together per stream per second of audio
// (with_server_us_per_buffer_s).
//
// With --churn it times instead each CreateSoundBuffer and each final
// Release of rounds of MAXBUFS 3D buffers (churn.cpp), through the proxy and
// through the system DirectSound, and prints for each path and call the
// mean, median, 90th and 99th percentile and largest time:
//
//   churn path=proxy call=CreateSoundBuffer buffers=64 rounds=all calls=640 mean_ms=... median_ms=... p90_ms=... p99_ms=... max_ms=...
//
// for every round, the first round (right after the device is made) and the
// others, then the time of the device's creation and final release and the
// creations refused (or, through the proxy, not served by the library).
//
// Under Wine it needs WINEDLLOVERRIDES=dsound=n,b, so that DSOUND.dll here
// is the proxy and the one the proxy loads from the system directory is
// Wine's own. Exits 0 when every run of every path played its whole load
// (or made and released every buffer, served where it should be) with no
// refused call. Its last line is `end status=N` with that exit code: a run
// that ended without it (Wine may end a crashed program with status 0) was
// cut short, its figures incomplete (run.sh says so and fails).
#include "bench/proxy_bench/churn.h"
#include "bench/proxy_bench/load.h"
#include "proxy/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <tuple>
#include <vector>

namespace {

using proxybench::Load;
using proxybench::RunResult;

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: proxy_bench [--streams N] [--rate HZ] [--seconds S] [--runs R] [--path LIST]\n"
                 "                   [--server-stat FILE]\n"
                 "       proxy_bench --churn [--buffers N] [--rounds R] [--play-ms MS] [--path LIST]\n"
                 "  --streams N  streaming 3D buffers, 1 to 64 (default 32)\n"
                 "  --rate HZ    their sample rate, 8000 to 48000 (default 22050)\n"
                 "  --seconds S  seconds of audio each stream plays per run (default 20)\n"
                 "  --runs R     runs of each path, taken in turn (default 5)\n"
                 "  --path LIST  comma-separated paths to play (default proxy,direct):\n"
                 "               proxy    DSOUND.dll beside the program, a game's streaming buffers\n"
                 "               direct   mrv_oal.dll's entry points, one thread feeding every source\n"
                 "               workers  mrv_oal.dll's entry points, a thread per source as the proxy's\n"
                 "  --server-stat FILE  the Wine server's /proc stat file as Wine names it (Z:/proc/<pid>/stat):\n"
                 "               its CPU time is counted too (it serves the events and waits of Wine programs)\n"
                 "The queue (BUFFERS, BUFSIZE) and the library's output (OALBUFSIZE, OALLOWSIZE) come\n"
                 "from MRDSOUND.INI beside the program, for both paths.\n"
                 "  --churn      time each CreateSoundBuffer and final Release instead: rounds of N 3D\n"
                 "               buffers made one by one, played --play-ms (default 200), released one by one\n"
                 "  --buffers N  buffers a round, 1 to 64 (default MAXBUFS); --rounds R rounds (default 10)\n"
                 "  --path LIST  with --churn (default proxy,system):\n"
                 "               proxy    DSOUND.dll beside the program, its buffers served by mrv_oal.dll\n"
                 "               system   the system DirectSound (Wine's own), as the proxy loads it\n");
}

bool number(const char* text, double lo, double hi, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out >= lo && out <= hi;
}

// The program's folder is where the proxy looks for its settings file.
std::wstring besideProgram(const wchar_t* file) {
    std::wstring path = quillon::settingsPath();
    const size_t settingsName = std::wcslen(L"MRDSOUND.INI");
    if (path.size() < settingsName) return {};
    path.resize(path.size() - settingsName);
    return path + file;
}

// The system DirectSound, loaded by its full path as the proxy loads it
// (under Wine with dsound=n,b, Wine's own).
proxybench::DirectSoundCreate8Fn loadSystem() {
    wchar_t dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    std::wstring path = std::wstring(dir) + L"\\dsound.dll";
    HMODULE dll = LoadLibraryW(path.c_str());
    auto create8 = dll == nullptr ? nullptr
                                  : reinterpret_cast<proxybench::DirectSoundCreate8Fn>(
                                        reinterpret_cast<void*>(GetProcAddress(dll, "DirectSoundCreate8")));
    if (create8 == nullptr) std::fprintf(stderr, "the system DirectSound was not loaded\n");
    return create8;
}

// DSOUND.dll beside the program. Wine may map its own DirectSound onto that
// path (without dsound=n,b); the proxy path then finds its buffers not
// served by the library and says so.
proxybench::DirectSoundCreate8Fn loadProxy() {
    std::wstring path = besideProgram(L"DSOUND.dll");
    HMODULE dll = LoadLibraryW(path.c_str());
    wchar_t loaded[MAX_PATH] = {};
    if (dll != nullptr) GetModuleFileNameW(dll, loaded, MAX_PATH);
    if (dll == nullptr || _wcsicmp(loaded, path.c_str()) != 0) {
        std::fprintf(stderr, "DSOUND.dll beside the program was not loaded (under Wine set WINEDLLOVERRIDES=dsound=n,b)\n");
        return nullptr;
    }
    auto create8 = reinterpret_cast<proxybench::DirectSoundCreate8Fn>(
        reinterpret_cast<void*>(GetProcAddress(dll, "DirectSoundCreate8")));
    if (create8 == nullptr) std::fprintf(stderr, "DSOUND.dll does not export DirectSoundCreate8\n");
    return create8;
}

// The names of a comma-separated list (an empty one where two commas meet).
std::vector<std::string> names(const std::string& list) {
    std::vector<std::string> out;
    for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        out.push_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    return out;
}

// The churn measurement of the paths in `path` (proxy, system).
int churn(const proxybench::ChurnLoad& load, const std::string& path) {
    bool proxy = false, system = false;
    for (const std::string& name : names(path)) {
        if (name == "proxy")
            proxy = true;
        else if (name == "system")
            system = true;
        else {
            usage(stderr);
            return 2;
        }
    }
    int faults = 0;
    for (auto [name, wanted, library] : {std::tuple{"proxy", proxy, true}, std::tuple{"system", system, false}}) {
        if (!wanted) continue;
        proxybench::DirectSoundCreate8Fn create8 = library ? loadProxy() : loadSystem();
        if (create8 == nullptr) return 3;
        proxybench::ChurnResult r = proxybench::runChurn(load, create8, library);
        proxybench::printChurn(name, load, r);
        faults += r.faults + r.refused;
    }
    return faults == 0 ? 0 : 1;
}

struct Figures {
    double cpuUs = 0, cpuS = 0, wallS = 0, audioS = 0;
    double serverS = -1, withServerUs = -1; // -1: not measured
};

Figures figures(const Load& load, const RunResult& r) {
    Figures f;
    double bufferSeconds = static_cast<double>(r.bytesPlayed) / load.byteRate();
    f.audioS = bufferSeconds / load.streams;
    f.cpuS = r.cpuSeconds;
    f.wallS = r.wallSeconds;
    f.cpuUs = bufferSeconds > 0 ? r.cpuSeconds * 1e6 / bufferSeconds : 0;
    f.serverS = r.serverCpuSeconds;
    if (f.serverS >= 0 && bufferSeconds > 0) f.withServerUs = (r.cpuSeconds + f.serverS) * 1e6 / bufferSeconds;
    return f;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

struct PathRuns {
    const char* name;
    bool selected;
    std::vector<Figures> runs;
    double medianOf(double Figures::*field) const {
        std::vector<double> v;
        for (const Figures& f : runs) v.push_back(f.*field);
        return median(v);
    }
};

// The benchmark's last line: it ran to its end.
int ended(int status) {
    std::printf("end status=%d\n", status);
    std::fflush(stdout);
    return status;
}

int run(int argc, char** argv) {
    Load load;
    // The proxy's own reading of its settings file: both paths stream with
    // the queue the proxy uses, and the churn makes as many buffers a round
    // as the library serves at once.
    const quillon::ProxySettings settings = quillon::readSettings(quillon::settingsPath());
    proxybench::ChurnLoad churnLoad;
    churnLoad.buffers = static_cast<int>(settings.maxBufs);
    bool churning = false;
    int runs = 5;
    std::string path, serverStat;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        if (arg == "--churn") {
            churning = true;
            continue;
        }
        double v = 0;
        const char* value = i + 1 < argc ? argv[++i] : "";
        if (arg == "--streams" && number(value, 1, proxybench::kMaxStreams, v) && v == static_cast<int>(v))
            load.streams = static_cast<int>(v);
        else if (arg == "--rate" && number(value, 8000, 48000, v) && v == static_cast<DWORD>(v))
            load.rate = static_cast<DWORD>(v);
        else if (arg == "--seconds" && number(value, 0.1, 3600, v))
            load.seconds = v;
        else if (arg == "--runs" && number(value, 1, 100, v) && v == static_cast<int>(v))
            runs = static_cast<int>(v);
        else if (arg == "--path" && *value != '\0')
            path = value;
        else if (arg == "--server-stat" && *value != '\0')
            serverStat = value;
        else if (arg == "--buffers" && number(value, 1, proxybench::kMaxStreams, v) && v == static_cast<int>(v))
            churnLoad.buffers = static_cast<int>(v);
        else if (arg == "--rounds" && number(value, 1, 1000, v) && v == static_cast<int>(v))
            churnLoad.rounds = static_cast<int>(v);
        else if (arg == "--play-ms" && number(value, 0, 60000, v) && v == static_cast<int>(v))
            churnLoad.playMs = static_cast<int>(v);
        else {
            usage(stderr);
            return 2;
        }
    }
    if (churning) {
        if (churnLoad.buffers == 0) {
            std::fprintf(stderr, "MRDSOUND.INI allows no library voices (MAXBUFS=0): give --buffers\n");
            return 2;
        }
        return churn(churnLoad, path.empty() ? "proxy,system" : path);
    }
    if (path.empty()) path = "proxy,direct";
    load.queued = settings.buffers;
    load.chunkMs = settings.bufSize;
    load.outputMs = settings.oalBufSize;
    load.minFillMs = settings.oalLowSize;
    if (static_cast<UINT>(load.streams) > settings.maxBufs) {
        std::fprintf(stderr, "MRDSOUND.INI allows %u library voices, fewer than %d streams\n", settings.maxBufs,
                     load.streams);
        return 2;
    }

    if (!serverStat.empty()) {
        std::FILE* f = std::fopen(serverStat.c_str(), "r");
        if (f == nullptr) {
            std::fprintf(stderr, "cannot read %s\n", serverStat.c_str());
            return 2;
        }
        std::fclose(f);
    }
    PathRuns paths[] = {{"proxy", false, {}}, {"direct", false, {}}, {"workers", false, {}}};
    for (const std::string& name : names(path)) {
        bool known = false;
        for (PathRuns& p : paths)
            if (name == p.name) p.selected = known = true;
        if (!known) {
            usage(stderr);
            return 2;
        }
    }
    proxybench::DirectSoundCreate8Fn create8 = nullptr;
    if (paths[0].selected && (create8 = loadProxy()) == nullptr) return 3;
    HMODULE library = nullptr;
    if ((paths[1].selected || paths[2].selected) &&
        (library = LoadLibraryW(besideProgram(L"mrv_oal.dll").c_str())) == nullptr) {
        std::fprintf(stderr, "mrv_oal.dll beside the program was not loaded\n");
        return 3;
    }

    std::printf("streams=%d rate=%lu queue=%ux%u ms seconds=%.1f runs=%d\n", load.streams,
                static_cast<unsigned long>(load.rate), load.queued, load.chunkMs, load.seconds, runs);
    int faults = 0;
    for (int run = 0; run < runs; ++run) {
        for (int k = 0; k < 3; ++k) {
            // Each run starts with another path, so a drift in the machine's
            // load weighs on every path alike.
            const int which = (k + run) % 3;
            PathRuns& into = paths[which];
            if (!into.selected) continue;
            RunResult r = which == 0 ? proxybench::runProxy(load, create8, serverStat)
                                     : proxybench::runDirect(load, library, serverStat, which == 2);
            Figures f = figures(load, r);
            std::printf("path=%s streams=%d rate=%lu audio_s=%.2f cpu_s=%.3f wall_s=%.3f realtime=%.2fx "
                        "cpu_us_per_buffer_s=%.0f restarts=%d faults=%d",
                        into.name, load.streams, static_cast<unsigned long>(load.rate), f.audioS, f.cpuS, f.wallS,
                        f.wallS > 0 ? f.audioS / f.wallS : 0.0, f.cpuUs, r.restarts, r.faults);
            if (f.serverS >= 0)
                std::printf(" server_cpu_s=%.2f with_server_us_per_buffer_s=%.0f", f.serverS, f.withServerUs);
            std::printf("\n");
            std::fflush(stdout);
            faults += r.faults;
            if (r.faults == 0) into.runs.push_back(f);
            // Let the threads of the run just ended wind down outside the
            // next run's measurement.
            Sleep(300);
        }
    }
    const bool server = !serverStat.empty();
    for (const PathRuns& p : paths) {
        if (p.runs.empty()) continue;
        std::printf("median path=%s runs=%zu cpu_s=%.3f wall_s=%.3f cpu_us_per_buffer_s=%.0f", p.name, p.runs.size(),
                    p.medianOf(&Figures::cpuS), p.medianOf(&Figures::wallS), p.medianOf(&Figures::cpuUs));
        if (server)
            std::printf(" server_cpu_s=%.2f with_server_us_per_buffer_s=%.0f", p.medianOf(&Figures::serverS),
                        p.medianOf(&Figures::withServerUs));
        std::printf("\n");
    }
    for (const PathRuns& p : paths) {
        if (&p == &paths[0] || p.runs.empty() || paths[0].runs.empty()) continue;
        std::printf("ratio proxy/%s cpu_us_per_buffer_s=%.2f", p.name,
                    paths[0].medianOf(&Figures::cpuUs) / p.medianOf(&Figures::cpuUs));
        if (server)
            std::printf(" with_server_us_per_buffer_s=%.2f",
                        paths[0].medianOf(&Figures::withServerUs) / p.medianOf(&Figures::withServerUs));
        std::printf("\n");
    }
    return faults == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) { return ended(run(argc, argv)); }
