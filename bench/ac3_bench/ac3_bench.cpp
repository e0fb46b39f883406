// AC-3 decoding speed: decoded seconds per CPU second of CAC3DecoderEngine
// (one thread) on a 5.1 448 kb/s stream in IEC 61937 bursts, and of ffmpeg's
// AC-3 decoder (-threads 1) on the same file in the same run.
//
//   ac3_bench [--seconds N] [--runs R] [--keep DIR]
//
// The stream is made first by ffmpeg (tones and noise on all six channels,
// encoded with -c:a ac3 -b:a 448k -f spdif); making it is not timed. Each of
// R runs times our decode of the whole file (CPU time of this process) and
// one ffmpeg decode (CPU time of the child, decode to the null muxer), and
// ffmpeg stopped after the first sixth, so that the difference is its
// decoding without start-up; the medians are printed.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "audio/effects/ac3/ac3.h"

namespace {

double processCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double childrenCpu() {
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

int run(const std::string& cmd) { return std::system(cmd.c_str()); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 60, runs = 5;
    std::string dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--keep")) dir = argv[i + 1];
    }
    if (seconds < 1 || runs < 1) return 2;
    if (dir.empty()) {
        char tmpl[] = "/tmp/ac3_bench.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return 1;
        dir = tmpl;
    }
    const std::string file = dir + "/stream.spdif";
    const std::string make =
        "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i \"aevalsrc="
        "0.2*sin(2*PI*441.7*t)+0.05*(random(0)-0.5)|0.2*sin(2*PI*553.1*t)+0.05*(random(1)-0.5)|"
        "0.2*sin(2*PI*663.2*t)+0.05*(random(2)-0.5)|0.3*sin(2*PI*47.3*t)|"
        "0.2*sin(2*PI*771.9*t)+0.05*(random(3)-0.5)|0.2*sin(2*PI*883.3*t)+0.05*(random(4)-0.5)"
        ":s=48000:c=5.1:d=" + std::to_string(seconds) + "\" -c:a ac3 -b:a 448k -f spdif \"" + file + "\"";
    if (run(make) != 0) {
        std::fprintf(stderr, "ac3_bench: ffmpeg could not make the stream\n");
        return 1;
    }
    FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return 1;
    std::vector<uint32_t> in;
    uint32_t w;
    while (std::fread(&w, 4, 1, f) == 1) in.push_back(w);
    std::fclose(f);
    const double audio = double(in.size()) / 48000.0;

    std::vector<int16_t> out(240 * 6);
    std::vector<double> ours, theirs, startup;
    long long checksum = 0;
    for (int r = 0; r < runs; ++r) {
        mrv::CAC3DecoderEngine* e = mrv::createAc3DecoderEngine(48000, 6);
        if (e == nullptr) return 1;
        const double t0 = processCpu();
        // As the AC-3 bus calls it: 240 input frames a call.
        for (size_t pos = 0; pos < in.size(); pos += 240) {
            const size_t n = std::min<size_t>(240, in.size() - pos);
            e->Process(in.data() + pos, unsigned(n * 4), out.data(), nullptr, nullptr);
            checksum += out[0];
        }
        ours.push_back(processCpu() - t0);
        delete e;

        const double c0 = childrenCpu();
        if (run("ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -c:a ac3 -f spdif -i \"" + file +
                "\" -f null -") != 0)
            return 1;
        theirs.push_back(childrenCpu() - c0);
        // The same command stopped after the first sixth: the difference is
        // ffmpeg's decoding alone, without its start-up and teardown.
        const double s0 = childrenCpu();
        if (run("ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -c:a ac3 -f spdif -i \"" + file +
                "\" -t " + std::to_string(audio / 6.0) + " -f null -") != 0)
            return 1;
        startup.push_back(childrenCpu() - s0);
    }
    const double a = median(ours), b = median(theirs);
    std::printf("audio %.1f s, 5.1 448 kb/s, %d runs (median)\n", audio, runs);
    std::printf("mrv CAC3DecoderEngine: %.3f CPU s, %.0f decoded s per CPU s\n", a, audio / a);
    std::vector<double> diff;
    for (size_t i = 0; i < theirs.size(); ++i) diff.push_back(theirs[i] - startup[i]);
    const double net = std::max(median(diff), 1e-6);
    std::printf("ffmpeg -c:a ac3 -threads 1 (whole process): %.3f CPU s, %.0f decoded s per CPU s\n", b, audio / b);
    std::printf("ffmpeg, whole file minus its first sixth: %.3f CPU s for %.1f s, %.0f decoded s per CPU s\n", net,
                audio * 5.0 / 6.0, audio * 5.0 / 6.0 / net);
    std::printf("(checksum %lld)\n", checksum);
    return 0;
}
