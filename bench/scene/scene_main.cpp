// bench/scene: plays the fixed game-like scene (scene.h) through the exported
// entry points as fast as the machine allows and prints one line:
//   sources=64 audio_s=60.000 cpu_s=... wall_s=... realtime=...x cpu_us_per_source_s=...
// realtime is seconds of audio per wall-clock second; cpu_us_per_source_s is
// the process's CPU time (user + system) per source per second of audio.
#include "bench/scene/scene.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Printed to stdout for --help (exit 0) and to stderr on a usage error (exit 2).
void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: scene [--sources N] [--seconds S] [--wav FILE] [--census] [--eax ENV] [--lockstep]\n"
                 "  --sources N   sources in the scene, 1 to 64 (standard runs: 1, 8, 32, 64; default 64)\n"
                 "  --seconds S   seconds of audio to render (default 60)\n"
                 "  --wav FILE    write the rendered output as a 48 kHz stereo 16-bit WAV file\n"
                 "  --census      also print which 3D engines and converters the sources got\n"
                 "  --eax ENV     EAX 2.0 listener environment, by name (generic, room, hangar, concerthall, ...)\n"
                 "                or number 0 to 25: the scene plays with the reverb on the 3D bus\n"
                 "  --lockstep    move the sources only while the render thread is idle, so two runs\n"
                 "                write the same WAV (slower; for checking that a change keeps the output)\n");
}

// Accepts only text strtod consumes entirely: "8" and "1e1" pass, "8x" fails; values such as "inf"
// or "nan" pass here and are left to the callers' range checks.
bool parseNumber(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0';
}

} // namespace

// Exit codes: 0 after help or a successful run, 2 for a bad command line, 1 when the run or the
// WAV write fails.
int main(int argc, char** argv) {
    mrv::scene::SceneOptions options;
    std::string wavPath;
    bool census = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        if (arg == "--lockstep") {
            options.lockstep = true;
            continue;
        }
        if (arg == "--census") {
            census = true;
            continue;
        }
        // Every other option takes a value; one given last without it is a usage error, as is an
        // unknown option, which falls through to the final else.
        if (i + 1 >= argc) {
            usage(stderr);
            return 2;
        }
        const char* value = argv[++i];
        double number = 0.0;
        if (arg == "--sources") {
            // Range first: converting an out-of-range number to int is undefined.
            if (!parseNumber(value, number) || !(number >= 1 && number <= mrv::scene::kMaxSources) ||
                number != double(int(number))) {
                std::fprintf(stderr, "scene: --sources takes a whole number from 1 to %d\n", mrv::scene::kMaxSources);
                return 2;
            }
            options.sources = int(number);
        } else if (arg == "--seconds") {
            // 0.005 s is one 5 ms step, the shortest run, and 86400 s matches the 24-hour limit
            // runScene enforces; the negation also rejects NaN.
            if (!parseNumber(value, number) || !(number >= 0.005) || number > 86400.0) {
                std::fprintf(stderr, "scene: --seconds takes a number from 0.005 to 86400\n");
                return 2;
            }
            options.seconds = number;
        } else if (arg == "--eax") {
            options.environment = mrv::scene::environmentByName(value);
            if (options.environment < 0) {
                std::fprintf(stderr, "scene: --eax takes an EAX 2.0 environment name or a number from 0 to 25\n");
                return 2;
            }
        } else if (arg == "--wav") {
            wavPath = value;
            // The endpoint records output only when keepOutput is set, so --wav must turn it on.
            options.keepOutput = true;
        } else {
            usage(stderr);
            return 2;
        }
    }

    mrv::scene::SceneResult result;
    std::string error;
    if (!mrv::scene::runScene(options, result, error)) {
        std::fprintf(stderr, "scene: %s\n", error.c_str());
        return 1;
    }
    // The WAV is written only after a successful run.
    if (!wavPath.empty() && !mrv::scene::writeWav(wavPath, result.output)) {
        std::fprintf(stderr, "scene: cannot write %s\n", wavPath.c_str());
        return 1;
    }
    // realtime is audio over wall time; the CPU figure is microseconds per source per audio
    // second, e.g. 1.2 s of CPU for 64 sources over 60 s gives 1.2e6 / 3840 = 312.5.
    std::printf("sources=%d audio_s=%.3f cpu_s=%.3f wall_s=%.3f realtime=%.1fx cpu_us_per_source_s=%.1f\n",
                result.sources, result.audioSeconds, result.cpuSeconds, result.wallSeconds,
                result.audioSeconds / result.wallSeconds,
                result.cpuSeconds * 1e6 / (double(result.sources) * result.audioSeconds));
    // The census comes on its own line after the figures, so the first line keeps its fixed
    // format.
    if (census) std::printf("%s\n", result.census.c_str());
    return 0;
}
