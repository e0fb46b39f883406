// Times the generic, MMX and SSE2 forms of the mixing operations that the
// engine runs every pass, on one engine block (480 frames), and prints the
// SSE2 speed-up over the generic form after the usual report.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "audio/convert/mix_ops.h"
#include "audio/primitives/alloc.h"

namespace {

using namespace mrv;

constexpr int kFrames = 480;
constexpr int kMaxChannels = 8;
// Buffers are sized for the widest case: 8 channels × 480 frames = 3840 elements. Any operation
// below, including the 8-channel ones, therefore stays inside them.
constexpr int kWords = kFrames * kMaxChannels;

// The inputs are filled from mt19937 with seed 1, so every run and form sees the same data. The
// arithmetic shift right by 8 keeps the int32 values within -2^23..2^23-1. The added 0.25 gives
// the floats a fractional part.
struct Buffers {
    Buffers() {
        std::mt19937 rng(1);
        // kWords × 4 bytes, one 4-byte element per word.
        for (auto* p : {&i32a, &i32b, &i32c}) *p = static_cast<int32_t*>(mrvAllocAligned(kWords * 4));
        for (auto* p : {&f32a, &f32b}) *p = static_cast<float*>(mrvAllocAligned(kWords * 4));
        i16 = static_cast<int16_t*>(mrvAllocAligned(kWords * 2));
        i16b = static_cast<int16_t*>(mrvAllocAligned(kWords * 2));
        for (int k = 0; k < kWords; ++k) {
            i32a[k] = int32_t(rng()) >> 8;
            i32b[k] = int32_t(rng()) >> 8;
            f32a[k] = float(int32_t(rng()) >> 8) + 0.25f;
            i16[k] = int16_t(rng());
        }
        // The channel arrays are planar views into i32c and i16b, 480 elements apart: channel 3
        // starts at element 1440.
        for (int c = 0; c < kMaxChannels; ++c) {
            chan32[c] = i32c + c * kFrames;
            chan16[c] = i16b + c * kFrames;
        }
    }
    int32_t *i32a, *i32b, *i32c;
    float *f32a, *f32b;
    int16_t *i16, *i16b;
    int32_t* chan32[kMaxChannels];
    int16_t* chan16[kMaxChannels];
};

// A function-local static is built on the first run and shared by every benchmark. Outputs are
// simply overwritten by each call.
Buffers& buffers() {
    static Buffers b;
    return b;
}

struct Op {
    const char* name;
    std::function<void(const MixOpTable&, Buffers&)> run;
};

// Sample kernels run on one stereo block (960 samples); frame operations on
// 480 frames of their widths.
const std::vector<Op>& hotOps() {
    // s counts the samples of one stereo block (2 × 480 = 960); n counts frames.
    constexpr int s = 2 * kFrames, n = kFrames;
    static const std::vector<Op> ops = {
        {"00_widen_16s32s", [](auto& t, auto& b) { t.mrvWiden_16s32s(b.i32b, b.i16, s); }},
        {"01_narrowSat_32s16s", [](auto& t, auto& b) { t.mrvNarrowSat_32s16s(b.i16b, b.i32a, s); }},
        {"05_shiftR8", [](auto& t, auto& b) { t.mrvShiftR8_32s(b.i32b, b.i32a, s); }},
        {"11_floatSat24ShiftL8", [](auto& t, auto& b) { t.mrvFloatSat24ShiftL8(b.i32b, b.f32a, s); }},
        {"12_intToFloat", [](auto& t, auto& b) { t.mrvIntToFloat_32s(b.f32b, b.i32a, s); }},
        {"13_floatToInt", [](auto& t, auto& b) { t.mrvFloatToInt_32s(b.i32b, b.f32a, s); }},
        {"14_addNarrowSat", [](auto& t, auto& b) { t.mrvAddNarrowSat_32s16s(b.i16b, b.i32a, b.i32b, s); }},
        {"17_addFloatSat24", [](auto& t, auto& b) { t.mrvAddFloatSat24_32s(b.i32c, b.i32a, b.f32a, s); }},
        {"21_addBuffers_32f", [](auto& t, auto& b) { t.mrvAddBuffers_32f(b.f32b, b.f32a, b.f32a, s); }},
        {"22_addBuffers_32s", [](auto& t, auto& b) { t.mrvAddBuffers_32s(b.i32c, b.i32a, b.i32b, s); }},
        {"23_split_16s_6ch", [](auto& t, auto& b) { t.mrvSplitFrames_16s(b.i16, b.chan16, 6, n); }},
        {"24_split_32s_6ch", [](auto& t, auto& b) { t.mrvSplitFrames_32s(b.i32a, b.chan32, 6, n); }},
        {"26_join_32s_2ch", [](auto& t, auto& b) { t.mrvJoinFrames_32s(b.chan32, b.i32b, 2, n); }},
        {"29_expandStereoTo6", [](auto& t, auto& b) { t.expandStereoTo6(b.i32b, b.i32a, n); }},
        {"31_expand6To8", [](auto& t, auto& b) { t.expand6To8(b.i32b, b.i32a, n); }},
        {"34_takePairFrom6", [](auto& t, auto& b) { t.takePairFrom6(b.i32b, b.i32c, n); }},
        {"40_downmix6To2", [](auto& t, auto& b) { t.downmix6To2(b.f32a, b.f32b, n); }},
        {"42_downmix8To6", [](auto& t, auto& b) { t.downmix8To6(b.f32a, b.f32b, n); }},
        {"44_sum6To2", [](auto& t, auto& b) { t.sum6To2(b.f32a, b.f32b, n); }},
    };
    return ops;
}

struct Form {
    const char* name;
    const MixOpTable* table;
};

// Collects the per-iteration time of every run and prints generic / SSE2.
class SpeedupReporter : public benchmark::ConsoleReporter {
public:
    // Names have the form "operation/form" and are split at the last slash. Aggregate rows and
    // runs with errors are skipped, so only per-iteration times are stored.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const std::string name = r.benchmark_name();
            const auto slash = name.rfind('/');
            times_[name.substr(0, slash)][name.substr(slash + 1)] = r.GetAdjustedRealTime();
        }
    }
    // A form with no recorded time prints as 0. The speed-up is generic over SSE2, e.g. 900 ns /
    // 300 ns = 3.00, and is 0 when SSE2 has no time. Rows follow the map's name order, which the
    // numeric prefixes control.
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-24s %12s %12s %12s %10s\n", "operation", "generic ns", "MMX ns", "SSE2 ns", "SSE2 x");
        for (const auto& [op, t] : times_) {
            const double g = t.count("generic") ? t.at("generic") : 0, m = t.count("mmx") ? t.at("mmx") : 0,
                         s = t.count("sse2") ? t.at("sse2") : 0;
            std::printf("%-24s %12.1f %12.1f %12.1f %10.2f\n", op.c_str(), g, m, s, s > 0 ? g / s : 0.0);
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> times_;
};

} // namespace

int main(int argc, char** argv) {
    // Nineteen operations times three tables register 57 benchmarks.
    const Form forms[] = {{"generic", &mixOpTableGeneric()}, {"mmx", &mixOpTableMmx()}, {"sse2", &mixOpTableSse2()}};
    for (const Op& op : hotOps()) {
        for (const Form& f : forms) {
            const std::string name = std::string(op.name) + "/" + f.name;
            // op refers into the static vector from hotOps, which outlives every run; the table
            // pointer is captured by value.
            benchmark::RegisterBenchmark(name.c_str(), [&op, table = f.table](benchmark::State& state) {
                Buffers& b = buffers();
                for (auto _ : state) {
                    op.run(*table, b);
                    // ClobberMemory keeps the compiler from dropping the buffer writes.
                    benchmark::ClobberMemory();
                }
            })->Unit(benchmark::kNanosecond);
        }
    }
    // Registration comes before Initialize so command-line filters see every benchmark.
    // Unrecognised arguments end the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Passing the reporter makes the speed-up table follow the usual console report.
    SpeedupReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
