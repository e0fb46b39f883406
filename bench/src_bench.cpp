// Frames per second of each converter family at 22050 -> 48000 and
// 44100 -> 48000 (stereo), driven through whole render cycles the way a bus
// drives them: CalcFrames, producers write, CommitWritten, Process, Rewind.
#include "audio/convert/sample_rate_converter.h"
#include "audio/primitives/cpu_features.h"
#include "tests/support/injected_processor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace mrv;

struct Family {
    const char* name;
    int quality;
    uint32_t word;
    uint32_t cpu; // processor bits offered to the factory
};

const Family kFamilies[] = {
    {"linear_generic", kSrcQualityLinear, kFmtWordInt32, 0},
    {"linear_mmx", kSrcQualityLinear, kFmtWordInt32, kCpuMmx},
    {"linear_sse2", kSrcQualityLinear, kFmtWordInt32, kCpuMmx | kCpuSse | kCpuSse2},
    {"quadratic", kSrcQualityQuadratic, kFmtWordInt32, 0},
    {"quadratic_sse2", kSrcQualityQuadratic, kFmtWordInt32, kCpuMmx | kCpuSse | kCpuSse2},
    {"fir_int_generic", kSrcQualityFir, kFmtWordInt32, 0},
    {"fir_int_mmx", kSrcQualityFir, kFmtWordInt32, kCpuMmx},
    {"fir_int_sse2", kSrcQualityFir, kFmtWordInt32, kCpuMmx | kCpuSse | kCpuSse2},
    {"fir_float_generic", kSrcQualityFir, kFmtWordFloat32, 0},
    {"fir_float_sse2", kSrcQualityFir, kFmtWordFloat32, kCpuMmx | kCpuSse | kCpuSse2},
};

// Rates are exact ratios at 24000 -> 48000 too, so the half-band family is
// measured there as well (22050 -> 44100 is its own case on a 44.1 kHz bus).
void runConverter(benchmark::State& state, int quality, uint32_t word, uint32_t cpu, uint32_t inRate,
                  uint32_t outRate) {
    // Backing store handed to the factory; it stays alive until the converter is deleted at the
    // end of this function.
    std::vector<uint8_t> area(kSrcAreaRawBytes);
    CSampleRateConverter* c = nullptr;
    int st = 0;
    {
        // The scope closes right after creation, so only the factory call runs under the offered
        // processor bits, not the timed loop.
        test::ScopedProcessor processor(cpu);
        st = createSampleRateConverter(2, inRate, outRate, quality, word, area.data(), &c);
    }
    // A nonzero status skips this case with an error instead of timing a null converter.
    if (st != 0) {
        state.SkipWithError("no converter");
        return;
    }
    // The copy below reads 8 bytes per frame (two 4-byte channel words), so 480 values cover the
    // 240 frames asked for: 240 × 8 = 1920 bytes.
    std::vector<int32_t> input(480);
    for (size_t i = 0; i < input.size(); ++i) input[i] = int32_t(8000.0 * std::sin(0.05 * double(i)));
    // The same values as floats, used when the word format has the float bit.
    std::vector<float> inputF(input.begin(), input.end());
    // Room for 480 stereo frames; Process is given out * 2 values of space.
    std::vector<int32_t> acc(480 * 2);
    const bool isFloat = (word & kFmtFloat) != 0;
    int64_t frames = 0;
    for (auto _ : state) {
        // Both counts start at 240, and CalcFrames may rewrite them to what one cycle takes and
        // gives.
        int in = 240, out = 240;
        c->CalcFrames(&in, &out);
        CSrcInputBuffer* buf = c->InputBuffer();
        std::memcpy(buf->WritePointer(), isFloat ? static_cast<const void*>(inputF.data()) : input.data(),
                    size_t(in) * 8);
        buf->CommitWritten(uint32_t(in));
        // Process returns interleaved values, so halving gives stereo frames.
        frames += c->Process(acc.data(), out * 2) / 2;
        // Rewind lets the next iteration write from the start of the input buffer again.
        buf->Rewind();
        benchmark::DoNotOptimize(acc.data());
    }
    // kIsRate divides the frame total by elapsed time, giving frames per second.
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    delete c;
}

void registerAll() {
    const uint32_t pairs[][2] = {{22050, 48000}, {44100, 48000}};
    for (const Family& f : kFamilies)
        for (const auto& p : pairs) {
            std::string name = std::string(f.name) + "/" + std::to_string(p[0]) + "->" + std::to_string(p[1]);
            // f and p are captured by value (the array is copied), since the loop variables are
            // gone when the benchmark later runs.
            benchmark::RegisterBenchmark(name.c_str(), [f, p](benchmark::State& s) {
                runConverter(s, f.quality, f.word, f.cpu, p[0], p[1]);
            });
        }
    // These entries pass quality 1 directly rather than a named quality.
    const Family halfband[] = {{"halfband_int_generic", 1, kFmtWordInt32, 0},
                               {"halfband_int_sse2", 1, kFmtWordInt32, kCpuMmx | kCpuSse | kCpuSse2},
                               {"halfband_float_generic", 1, kFmtWordFloat32, 0},
                               {"halfband_float_sse2", 1, kFmtWordFloat32, kCpuMmx | kCpuSse | kCpuSse2},
                               {"copy", 1, kFmtWordInt32, 0}};
    const uint32_t ratioPairs[][2] = {{22050, 44100}, {24000, 48000}, {96000, 48000}, {48000, 48000}};
    for (const Family& f : halfband)
        for (const auto& p : ratioPairs) {
            const bool copy = std::string(f.name) == "copy";
            // "copy" runs only at equal rates and the others only at unequal ones: each half-band
            // entry gets three pairs, and copy gets 48000 -> 48000 alone.
            if (copy != (p[0] == p[1])) continue;
            std::string name = std::string(f.name) + "/" + std::to_string(p[0]) + "->" + std::to_string(p[1]);
            benchmark::RegisterBenchmark(name.c_str(), [f, p](benchmark::State& s) {
                runConverter(s, f.quality, f.word, f.cpu, p[0], p[1]);
            });
        }
}

} // namespace

int main(int argc, char** argv) {
    // Registration comes first so RunSpecifiedBenchmarks, after Initialize parses the command-line
    // filters, has every case to choose from.
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
