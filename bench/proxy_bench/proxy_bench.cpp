// bench/proxy_bench: what the DirectSound proxy costs beside the audio
// library played directly. Plays the same load (load.h) through DSOUND.dll
// (the proxy beside this program, which binds mrv_oal.dll from its folder)
// and through mrv_oal.dll's OpenAL entry points, the two in turn, run after
// run, in one process, and prints one line a run:
//
//   path=proxy streams=32 rate=22050 audio_s=20.02 cpu_s=... wall_s=... realtime=...x cpu_us_per_buffer_s=... restarts=0
//
// then the medians of each path and their ratio. audio_s is the seconds of
// audio each stream played (on average), realtime the seconds of audio per
// wall second, cpu_us_per_buffer_s the process's CPU time (user + kernel,
// every thread) per stream per second of audio.
//
// Under Wine it needs WINEDLLOVERRIDES=dsound=n,b, so that DSOUND.dll here
// is the proxy and the one the proxy loads from the system directory is
// Wine's own. Exits 0 when every run of every path played its whole load
// with no refused call.
#include "bench/proxy_bench/load.h"
#include "proxy/settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using proxybench::Load;
using proxybench::RunResult;

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: proxy_bench [--streams N] [--rate HZ] [--seconds S] [--runs R] [--path both|proxy|direct]\n"
                 "  --streams N  streaming 3D buffers, 1 to 64 (default 32)\n"
                 "  --rate HZ    their sample rate, 8000 to 48000 (default 22050)\n"
                 "  --seconds S  seconds of audio each stream plays per run (default 20)\n"
                 "  --runs R     runs of each path, taken in turn (default 5)\n"
                 "  --path P     play through the proxy, the library directly, or both (default)\n"
                 "The queue (BUFFERS, BUFSIZE) and the library's output (OALBUFSIZE, OALLOWSIZE) come\n"
                 "from MRDSOUND.INI beside the program, for both paths.\n");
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

// DSOUND.dll beside the program, checked to be that file and not a system
// DirectSound picked in its place.
proxybench::DirectSoundCreate8Fn loadProxy() {
    std::wstring path = besideProgram(L"DSOUND.dll");
    HMODULE dll = LoadLibraryW(path.c_str());
    wchar_t loaded[MAX_PATH] = {};
    if (dll != nullptr) GetModuleFileNameW(dll, loaded, MAX_PATH);
    if (dll == nullptr || _wcsicmp(loaded, path.c_str()) != 0) {
        std::fprintf(stderr, "DSOUND.dll beside the program was not loaded (under Wine set WINEDLLOVERRIDES=dsound=n,b)\n");
        return nullptr;
    }
    return reinterpret_cast<proxybench::DirectSoundCreate8Fn>(
        reinterpret_cast<void*>(GetProcAddress(dll, "DirectSoundCreate8")));
}

struct Figures {
    double cpuUs = 0, cpuS = 0, wallS = 0, audioS = 0;
};

Figures figures(const Load& load, const RunResult& r) {
    Figures f;
    double bufferSeconds = static_cast<double>(r.bytesPlayed) / load.byteRate();
    f.audioS = bufferSeconds / load.streams;
    f.cpuS = r.cpuSeconds;
    f.wallS = r.wallSeconds;
    f.cpuUs = bufferSeconds > 0 ? r.cpuSeconds * 1e6 / bufferSeconds : 0;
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
    std::vector<Figures> runs;
    double medianOf(double Figures::*field) const {
        std::vector<double> v;
        for (const Figures& f : runs) v.push_back(f.*field);
        return median(v);
    }
};

} // namespace

int main(int argc, char** argv) {
    Load load;
    int runs = 5;
    std::string path = "both";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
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
        else if (arg == "--path" && (!std::strcmp(value, "both") || !std::strcmp(value, "proxy") || !std::strcmp(value, "direct")))
            path = value;
        else {
            usage(stderr);
            return 2;
        }
    }
    // The proxy's own reading of its settings file, so both paths stream
    // with the queue the proxy uses.
    quillon::ProxySettings settings = quillon::readSettings(quillon::settingsPath());
    load.queued = settings.buffers;
    load.chunkMs = settings.bufSize;
    load.outputMs = settings.oalBufSize;
    load.minFillMs = settings.oalLowSize;
    if (static_cast<UINT>(load.streams) > settings.maxBufs) {
        std::fprintf(stderr, "MRDSOUND.INI allows %u library voices, fewer than %d streams\n", settings.maxBufs,
                     load.streams);
        return 2;
    }

    const bool viaProxy = path != "direct", direct = path != "proxy";
    proxybench::DirectSoundCreate8Fn create8 = nullptr;
    if (viaProxy && (create8 = loadProxy()) == nullptr) return 3;
    HMODULE library = nullptr;
    if (direct && (library = LoadLibraryW(besideProgram(L"mrv_oal.dll").c_str())) == nullptr) {
        std::fprintf(stderr, "mrv_oal.dll beside the program was not loaded\n");
        return 3;
    }

    std::printf("streams=%d rate=%lu queue=%ux%u ms seconds=%.1f runs=%d\n", load.streams,
                static_cast<unsigned long>(load.rate), load.queued, load.chunkMs, load.seconds, runs);
    PathRuns proxyRuns{"proxy", {}}, directRuns{"direct", {}};
    int faults = 0;
    for (int run = 0; run < runs; ++run) {
        for (int p = 0; p < 2; ++p) {
            // Alternate which path goes first, so a drift in the machine's
            // load weighs on both alike.
            bool proxyTurn = (p == 0) == (run % 2 == 0);
            if (proxyTurn ? !viaProxy : !direct) continue;
            RunResult r = proxyTurn ? proxybench::runProxy(load, create8) : proxybench::runDirect(load, library);
            Figures f = figures(load, r);
            PathRuns& into = proxyTurn ? proxyRuns : directRuns;
            std::printf("path=%s streams=%d rate=%lu audio_s=%.2f cpu_s=%.3f wall_s=%.3f realtime=%.2fx "
                        "cpu_us_per_buffer_s=%.0f restarts=%d faults=%d\n",
                        into.name, load.streams, static_cast<unsigned long>(load.rate), f.audioS, f.cpuS, f.wallS,
                        f.wallS > 0 ? f.audioS / f.wallS : 0.0, f.cpuUs, r.restarts, r.faults);
            std::fflush(stdout);
            faults += r.faults;
            if (r.faults == 0) into.runs.push_back(f);
            // Let the threads of the run just ended wind down outside the
            // next run's measurement.
            Sleep(300);
        }
    }
    for (const PathRuns* p : {&proxyRuns, &directRuns})
        if (!p->runs.empty())
            std::printf("median path=%s runs=%zu cpu_s=%.3f wall_s=%.3f cpu_us_per_buffer_s=%.0f\n", p->name,
                        p->runs.size(), p->medianOf(&Figures::cpuS), p->medianOf(&Figures::wallS),
                        p->medianOf(&Figures::cpuUs));
    if (!proxyRuns.runs.empty() && !directRuns.runs.empty())
        std::printf("ratio proxy/direct cpu_us_per_buffer_s=%.2f\n",
                    proxyRuns.medianOf(&Figures::cpuUs) / directRuns.medianOf(&Figures::cpuUs));
    return faults == 0 ? 0 : 1;
}
