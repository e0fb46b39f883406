/*
 * Checks the mixing-operation tables against processors injected through the CPU query. Each
 * simulated feature word must select the expected generic, MMX or SSE2 table, and every operation
 * reached through that table must match a reference result. Buffers come from Block, which fills
 * them with the 0xA5 guard byte, so any word written past the requested frame count shows up as
 * something other than 0xA5A5A5A5. Word moves and saturating adds are compared exactly. Float
 * downmixes are compared with a double-precision sum of weighted terms under a rounding bound.
 * Format kernels are compared with the generic table, either byte for byte or within a
 * per-operation tolerance.
 */
#include "audio/convert/mix_ops.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "audio/primitives/alloc.h"
#include "audio/primitives/cpu_features.h"
#include "tests/support/float_eval.h"
#include "tests/support/injected_processor.h"

namespace mrv {
namespace {

// ---- processors injected through the CPU query ----

struct Processor {
    const char* name;
    bool hasCpuid;
    // Feature word reported by the injected processor; the kCpu bits set here are what the
    // expected table is matched against.
    uint32_t edx;
    const MixOpTable* expected;
};

// Without CPUID or without MMX the generic table is expected. MMX without SSE2 expects the MMX
// table, even when SSE is present, and only the word carrying SSE2 expects the SSE2 table.
std::vector<Processor> processors() {
    return {
        {"no CPUID", false, 0, &mixOpTableGeneric()},
        {"no MMX, no SSE2", true, kCpuSse, &mixOpTableGeneric()},
        {"MMX only", true, kCpuMmx, &mixOpTableMmx()},
        {"MMX and SSE, no SSE2", true, kCpuMmx | kCpuSse, &mixOpTableMmx()},
        {"SSE2", true, kCpuMmx | kCpuSse | kCpuSse2, &mixOpTableSse2()},
    };
}

struct OpsFor {
    // The injected report stays in force only while processor lives, so createMixOps has to run
    // inside this constructor; ops owns the result afterwards.
    explicit OpsFor(const Processor& p) {
        test::ScopedProcessor processor(test::processorReport(p.edx, "GenuineIntel", p.hasCpuid));
        ops.reset(createMixOps());
    }
    std::unique_ptr<CMixOps> ops;
};

void* failingHeap(std::size_t, std::size_t) { return nullptr; }

TEST(MixOps, FactoryPicksTheTableFromTheFeatureWordAndFailsCleanly) {
    for (const Processor& p : processors()) {
        OpsFor o(p);
        ASSERT_NE(o.ops, nullptr) << p.name;
        EXPECT_EQ(o.ops->table, p.expected) << p.name;
        // Every object the factory returns must start on a 16-byte boundary.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(o.ops.get()) % 16, 0u);
    }
    // With a heap hook that returns null for every request, the factory must report failure as a
    // null pointer. The hook is cleared afterwards so that later tests allocate normally.
    mrvSetHeapHook(&failingHeap);
    EXPECT_EQ(createMixOps(), nullptr);
    mrvSetHeapHook(nullptr);
}

// Which operations have a form of their own in the MMX and SSE2 tables.
TEST(MixOps, TablesHoldTheirOwnFormsExactlyWhereTheyExist) {
    // Operation numbers whose MMX entry differs from the generic entry; every other number must
    // share the generic function pointer.
    const std::vector<int> mmxOwn = {0, 1, 2, 3, 5, 7, 14, 22, 24, 25, 29, 32, 34};
    const MixOpTable &g = mixOpTableGeneric(), &m = mixOpTableMmx(), &s = mixOpTableSse2();
    for (int op = 0; op < kMixOpCount; ++op) {
        const bool mmx = std::find(mmxOwn.begin(), mmxOwn.end(), op) != mmxOwn.end();
        ASSERT_NE(mixOpEntry(g, op), nullptr);
        EXPECT_EQ(mixOpEntry(m, op) != mixOpEntry(g, op), mmx) << "op " << op;
        // The SSE2 table has a form of its own for every operation except 39.
        EXPECT_EQ(mixOpEntry(s, op) != mixOpEntry(g, op), op != 39) << "op " << op;
    }
    // Out-of-range numbers such as 47 and -1 must give null.
    EXPECT_EQ(mixOpEntry(g, 47), nullptr);
    EXPECT_EQ(mixOpEntry(g, -1), nullptr);
    // Numbering anchors: the member order is the operation number.
    EXPECT_EQ(mixOpEntry(s, 0), reinterpret_cast<const void*>(s.mrvWiden_16s32s));
    EXPECT_EQ(mixOpEntry(s, 26), reinterpret_cast<const void*>(s.mrvJoinFrames_32s));
    // Operation 27 in the SSE2 table is the free function copyAlignedSse2, not a table member.
    EXPECT_EQ(mixOpEntry(s, 27), reinterpret_cast<const void*>(&copyAlignedSse2));
    EXPECT_EQ(mixOpEntry(s, 39), reinterpret_cast<const void*>(s.negateChannel5));
    EXPECT_EQ(mixOpEntry(s, 46), reinterpret_cast<const void*>(s.sum8To6));
}

// ---- buffers ----

constexpr unsigned char kGuard = 0xA5;

// Aligned heap buffer filled with kGuard on creation, so every byte not written by the code under
// test is known. Copying is deleted because the destructor frees the single pointer.
struct Block {
    explicit Block(std::size_t bytes) : bytes(bytes), p(static_cast<unsigned char*>(mrvAllocAligned(bytes))) {
        std::memset(p, kGuard, bytes);
    }
    ~Block() { mrvFreeAligned(p); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    // Views of the same bytes as unsigned words, floats or signed words.
    uint32_t* w() const { return reinterpret_cast<uint32_t*>(p); }
    float* f() const { return reinterpret_cast<float*>(p); }
    int32_t* i() const { return reinterpret_cast<int32_t*>(p); }
    std::size_t bytes;
    unsigned char* p;
};

// Compares count 32-bit words, that is count * 4 bytes.
bool sameWords(const uint32_t* a, const uint32_t* b, std::size_t count) {
    return std::memcmp(a, b, count * 4) == 0;
}

// Frame counts from zero through small odd counts to 64, so that short runs and leftover frames
// are both covered.
constexpr int kFrameCounts[] = {0, 1, 2, 3, 5, 8, 17, 64};

// ---- operations 28 to 38 that move or clear words ----

struct MoveCase {
    const char* name;
    int inWidth, outWidth;
    std::vector<int> map; // out channel k = in channel map[k], or 0 for -1
    bool clearsTaken;     // the mapped source channels are zeroed afterwards
    // Adapts each table member to one signature: table, destination, source, frame count.
    std::function<void(const MixOpTable&, void*, void*, int)> run;
};

std::vector<MoveCase> moveCases() {
    return {
        {"28 expandStereoTo4", 2, 4, {0, 1, -1, -1}, false, [](const MixOpTable& t, void* d, void* s, int n) { t.expandStereoTo4(d, s, n); }},
        {"29 expandStereoTo6", 2, 6, {0, 1, -1, -1, -1, -1}, false, [](const MixOpTable& t, void* d, void* s, int n) { t.expandStereoTo6(d, s, n); }},
        {"30 expandStereoTo8", 2, 8, {0, 1, -1, -1, -1, -1, -1, -1}, false, [](const MixOpTable& t, void* d, void* s, int n) { t.expandStereoTo8(d, s, n); }},
        {"31 expand6To8", 6, 8, {0, 1, 2, 3, -1, -1, 4, 5}, false, [](const MixOpTable& t, void* d, void* s, int n) { t.expand6To8(d, s, n); }},
        {"33 takePairFrom4", 4, 2, {0, 1}, true, [](const MixOpTable& t, void* d, void* s, int n) { t.takePairFrom4(d, s, n); }},
        {"34 takePairFrom6", 6, 2, {0, 1}, true, [](const MixOpTable& t, void* d, void* s, int n) { t.takePairFrom6(d, s, n); }},
        {"35 takePairFrom8", 8, 2, {0, 1}, true, [](const MixOpTable& t, void* d, void* s, int n) { t.takePairFrom8(d, s, n); }},
        {"36 reduce8To6", 8, 6, {0, 1, 2, 3, 6, 7}, false, [](const MixOpTable& t, void* d, void* s, int n) { t.reduce8To6(d, s, n); }},
        {"37 takeSidePairFrom8", 8, 2, {6, 7}, true, [](const MixOpTable& t, void* d, void* s, int n) { t.takeSidePairFrom8(d, s, n); }},
        {"38 expand4To8", 4, 8, {-1, -1, -1, -1, 2, 3, 0, 1}, false, [](const MixOpTable& t, void* d, void* s, int n) { t.expand4To8(d, s, n); }},
    };
}

TEST(MixOps, WordMovesInEveryFormAndFrameCount) {
    std::mt19937 rng(7);
    for (const Processor& p : processors()) {
        OpsFor o(p);
        for (const MoveCase& c : moveCases()) {
            for (int n : kFrameCounts) {
                // Two frames beyond n are allocated in both blocks. In the input they stay guard;
                // in the output they catch overruns. For n = 3 with 2 input and 6 output channels,
                // in holds 10 words and out holds 30.
                const std::size_t inWords = std::size_t(n + 2) * c.inWidth, outWords = std::size_t(n + 2) * c.outWidth;
                Block in(inWords * 4), before(inWords * 4), out(outWords * 4);
                // Setting the low bit keeps every source word nonzero. A zero in the output can
                // then only come from an unmapped channel, and a zero in the source only from
                // clearing.
                for (std::size_t k = 0; k < std::size_t(n) * c.inWidth; ++k) in.w()[k] = rng() | 1; // never zero
                std::memcpy(before.p, in.p, in.bytes);
                c.run(*o.ops->table, out.p, in.p, n);
                // Expected source after the call: unchanged, except that the taking operations
                // zero each word they read.
                std::vector<uint32_t> wantIn(before.w(), before.w() + inWords);
                for (int i = 0; i < n; ++i) {
                    for (int k = 0; k < c.outWidth; ++k) {
                        const int from = c.map[std::size_t(k)];
                        // A mapping of -1 expects a written zero, not the guard.
                        const uint32_t want = from < 0 ? 0u : before.w()[std::size_t(i) * c.inWidth + from];
                        ASSERT_EQ(out.w()[std::size_t(i) * c.outWidth + k], want)
                            << p.name << " " << c.name << " n=" << n << " frame " << i << " ch " << k;
                        if (c.clearsTaken && from >= 0) wantIn[std::size_t(i) * c.inWidth + from] = 0;
                    }
                }
                EXPECT_TRUE(sameWords(in.w(), wantIn.data(), inWords)) << p.name << " " << c.name << " source n=" << n;
                // Two output frames of guard words follow the n written frames; for expand6To8
                // with n = 5, these are words 40 to 55.
                const std::vector<uint32_t> guard(2 * c.outWidth, 0xA5A5A5A5u);
                EXPECT_TRUE(sameWords(out.w() + std::size_t(n) * c.outWidth, guard.data(), guard.size()))
                    << p.name << " " << c.name << " wrote past n=" << n;
            }
        }
    }
}

TEST(MixOps, AddStereoTo6SaturatesAndLeavesTheOtherChannels) {
    std::mt19937 rng(8);
    // Extremes and values near half range make some sums overflow and others stay in range. For
    // example, INT32_MAX + 1 must give INT32_MAX.
    const int32_t edges[] = {INT32_MAX, INT32_MIN, 1, -1, 0x40000000, -0x40000001};
    for (const Processor& p : processors()) {
        OpsFor o(p);
        for (bool inPlace : {false, true}) {
            for (int n : kFrameCounts) {
                // One spare frame of guard beyond n: 24 bytes for the six-channel blocks and 8 for
                // the stereo block.
                Block src(std::size_t(n + 1) * 24), st(std::size_t(n + 1) * 8), dst(std::size_t(n + 1) * 24);
                for (int k = 0; k < 6 * n; ++k) src.i()[k] = (rng() % 3 == 0) ? edges[rng() % 6] : int32_t(rng());
                for (int k = 0; k < 2 * n; ++k) st.i()[k] = (rng() % 3 == 0) ? edges[rng() % 6] : int32_t(rng());
                std::vector<int32_t> want(src.i(), src.i() + 6 * n);
                if (!inPlace) // the other channels of a separate dst keep what they hold
                    for (int k = 0; k < 6 * n; ++k)
                        if (k % 6 >= 2) want[std::size_t(k)] = int32_t(0xA5A5A5A5u);
                // Only channels 0 and 1 receive the stereo sum, computed in 64 bits and clamped;
                // for example, INT32_MIN + -1 gives INT32_MIN.
                for (int i = 0; i < n; ++i)
                    for (int c = 0; c < 2; ++c) {
                        const int64_t sum = int64_t(src.i()[6 * i + c]) + st.i()[2 * i + c];
                        want[std::size_t(6 * i + c)] = int32_t(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
                    }
                int32_t* d = inPlace ? src.i() : dst.i();
                o.ops->table->addStereoTo6(d, src.i(), st.i(), n);
                // With n = 0 there is nothing to compare.
                EXPECT_TRUE(n == 0 || std::memcmp(d, want.data(), want.size() * 4) == 0) << p.name << " n=" << n << " in place " << inPlace;
                // Word 6n is the first word of the spare frame in the destination.
                EXPECT_EQ(reinterpret_cast<uint32_t*>(d)[6 * n], 0xA5A5A5A5u) << p.name << " wrote past n=" << n;
            }
        }
    }
}

// Each 6-word frame has channel 5 negated. Frame 0 turns 6 into -6. Frame 1 holds INT32_MIN, which
// has no positive counterpart and stays INT32_MIN under two's-complement negation.
TEST(MixOps, NegateChannel5IsTwosComplementNegation) {
    int32_t frames[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, INT32_MIN};
    const int32_t want[12] = {1, 2, 3, 4, 5, -6, 7, 8, 9, 10, 11, INT32_MIN};
    for (const Processor& p : processors()) {
        int32_t buf[12];
        std::memcpy(buf, frames, sizeof buf);
        OpsFor(p).ops->table->negateChannel5(buf, 2);
        EXPECT_EQ(std::memcmp(buf, want, sizeof buf), 0) << p.name;
        // A zero frame count must leave the buffer exactly as the first call left it.
        OpsFor(p).ops->table->negateChannel5(buf, 0);
        EXPECT_EQ(std::memcmp(buf, want, sizeof buf), 0) << p.name;
    }
}

// ---- float downmixes 40 to 46 against a double-precision reference ----

// The weights, from their bits.
const double w0707 = std::bit_cast<float>(0x3F34FDF4u), w0376 = std::bit_cast<float>(0x3EC08312u),
             w049 = std::bit_cast<float>(0x3EFAE148u), w0871 = std::bit_cast<float>(0x3F5EF9DBu),
             w0586 = std::bit_cast<float>(0x3F160419u), w0424 = std::bit_cast<float>(0x3ED91687u),
             w07079 = std::bit_cast<float>(0x3F3538EFu);

// One weighted input channel within an output sum.
struct Term { double w; int ch; };
struct MixCase {
    const char* name;
    int inWidth, outWidth;
    std::vector<std::vector<Term>> outs; // out channel k = sum of w * in[ch]
    std::function<void(const MixOpTable&, const float*, float*, int)> run;
};

std::vector<MixCase> mixCases() {
    const double a = w0376, b = w0586, c = w0424;
    return {
        {"40 downmix6To2", 6, 2,
         {{{a, 0}, {a * w0707, 2}, {-a * w0871, 4}, {-a * w049, 5}}, {{a, 1}, {a * w0707, 2}, {a * w049, 4}, {a * w0871, 5}}},
         [](const MixOpTable& t, const float* s, float* d, int n) { t.downmix6To2(s, d, n); }},
        {"41 downmix6To4", 6, 4, {{{b, 0}, {b * w0707, 2}}, {{b, 1}, {b * w0707, 2}}, {{b, 4}}, {{b, 5}}},
         [](const MixOpTable& t, const float* s, float* d, int n) { t.downmix6To4(s, d, n); }},
        {"42 downmix8To6", 8, 6,
         {{{1, 0}}, {{1, 1}}, {{1, 2}}, {{1, 3}}, {{c * w0871, 4}, {c * w049, 5}, {c, 6}}, {{c * w0871, 5}, {c * w049, 4}, {c, 7}}},
         [](const MixOpTable& t, const float* s, float* d, int n) { t.downmix8To6(s, d, n); }},
        {"43 spread6To8", 6, 8,
         {{{1, 0}}, {{1, 1}}, {{1, 2}}, {{1, 3}}, {{w07079, 4}}, {{w07079, 5}}, {{w07079, 4}}, {{w07079, 5}}},
         [](const MixOpTable& t, const float* s, float* d, int n) { t.spread6To8(s, d, n); }},
        {"44 sum6To2", 6, 2, {{{1, 0}, {1, 2}, {1, 4}}, {{1, 1}, {1, 2}, {1, 5}}},
         [](const MixOpTable& t, const float* s, float* d, int n) { t.sum6To2(s, d, n); }},
        {"45 sum6To4", 6, 4, {{{1, 0}, {w0707, 2}}, {{1, 1}, {w0707, 2}}, {{1, 4}}, {{1, 5}}},
         [](const MixOpTable& t, const float* s, float* d, int n) { t.sum6To4(s, d, n); }},
        {"46 sum8To6", 8, 6, {{{1, 0}}, {{1, 1}}, {{1, 2}}, {{1, 3}}, {{1, 4}, {1, 6}}, {{1, 5}, {1, 7}}},
         [](const MixOpTable& t, const float* s, float* d, int n) { t.sum8To6(s, d, n); }},
    };
}

TEST(MixOps, DownmixesMeetTheFormulasToSinglePrecisionInEveryForm) {
    std::mt19937 rng(9);
    // Samples span plus or minus 2^23, a range where float spacing reaches 1, so rounding
    // differences are visible.
    std::uniform_real_distribution<float> sample(-8388608.0f, 8388608.0f);
    for (const Processor& p : processors()) {
        OpsFor o(p);
        for (const MixCase& c : mixCases()) {
            for (int n : kFrameCounts) {
                // in has one spare frame; out has two, which are left as guard.
                Block in(std::size_t(n + 1) * c.inWidth * 4), out(std::size_t(n + 2) * c.outWidth * 4);
                for (int k = 0; k < n * c.inWidth; ++k) in.f()[k] = sample(rng);
                c.run(*o.ops->table, in.f(), out.f(), n);
                for (int i = 0; i < n; ++i) {
                    const float* s = in.f() + std::size_t(i) * c.inWidth;
                    for (int k = 0; k < c.outWidth; ++k) {
                        // want is the double-precision sum of the weighted terms. magnitude adds
                        // their absolute values, so cancellation between terms cannot shrink the
                        // bound.
                        double want = 0, magnitude = 0;
                        for (const Term& t : c.outs[std::size_t(k)]) {
                            want += t.w * s[t.ch];
                            magnitude += std::fabs(t.w * s[t.ch]);
                        }
                        // A few roundings of single precision on the terms' size.
                        const double bound = 8 * magnitude * 0x1p-24;
                        // For terms whose absolute values total 1,000,000, the bound is 8 * 1e6 /
                        // 16,777,216, about 0.48.
                        ASSERT_NEAR(out.f()[std::size_t(i) * c.outWidth + k], want, bound)
                            << p.name << " " << c.name << " n=" << n << " frame " << i << " ch " << k;
                    }
                }
                // The two spare output frames must still read as guard words.
                const uint32_t* past = out.w() + std::size_t(n) * c.outWidth;
                for (int k = 0; k < 2 * c.outWidth; ++k)
                    ASSERT_EQ(past[k], 0xA5A5A5A5u) << p.name << " " << c.name << " wrote past n=" << n;
            }
        }
    }
}

TEST(MixOps, DownmixEdgeValues) {
    for (const Processor& p : processors()) {
        const MixOpTable& t = *OpsFor(p).ops->table;
        // Two frames: in holds 2 * 6 floats and out up to 2 * 8 floats, all zeroed first.
        alignas(16) float in[12] = {}, out[16] = {};
        // Only the centre: 0.376 * 0.707 on both sides (about 0.26583).
        in[2] = in[8] = 1.0f;
        t.downmix6To2(in, out, 2);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k], 0.37599998712539673 * 0.70700001716613770, 1e-7) << p.name;
        // Only the left rear: -0.376 * 0.871 left, 0.376 * 0.49 right.
        std::fill(std::begin(in), std::end(in), 0.0f);
        in[4] = in[10] = 1.0f;
        t.downmix6To2(in, out, 2);
        EXPECT_NEAR(out[0], -0.37599998712539673 * 0.87099999189376831, 1e-7) << p.name;
        EXPECT_NEAR(out[1], 0.37599998712539673 * 0.49000000953674316, 1e-7) << p.name;
        // Both frames carry the same input, so their outputs must be identical.
        EXPECT_EQ(out[0], out[2]);
        EXPECT_EQ(out[1], out[3]);
        // The low-frequency channel never reaches a 6-channel fold-down.
        std::fill(std::begin(in), std::end(in), 0.0f);
        in[3] = in[9] = 1000.0f;
        // The 6-to-2 forms are fed only channel 3 of each frame, so every output must be exactly
        // zero.
        for (auto op : {t.downmix6To2, t.sum6To2}) {
            op(in, out, 2);
            for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], 0.0f) << p.name;
        }
        // The 6-to-4 forms write 4 channels per frame, which is 8 floats for two frames.
        for (auto op : {t.downmix6To4, t.sum6To4}) {
            op(in, out, 2);
            for (int k = 0; k < 8; ++k) EXPECT_EQ(out[k], 0.0f) << p.name;
        }
        // Spread writes identical rear pairs.
        for (int k = 0; k < 12; ++k) in[k] = float(k + 1) * 1.1f;
        t.spread6To8(in, out, 2);
        for (int f = 0; f < 2; ++f) {
            EXPECT_EQ(out[8 * f + 4], out[8 * f + 6]) << p.name;
            EXPECT_EQ(out[8 * f + 5], out[8 * f + 7]) << p.name;
            // Channel 4 of frame f sits at 6f + 4 in the input; the 1e-5 tolerance is looser than
            // above because these inputs reach about 6.6.
            EXPECT_NEAR(out[8 * f + 4], 0.70789998769760132 * in[6 * f + 4], 1e-5) << p.name;
        }
    }
}

// ---- operation 27 and the copy helpers ----

TEST(MixOps, CopiesMoveExactlyTheBytesAtAnyAlignment) {
    std::mt19937 rng(10);
    using Copy = void (*)(void*, const void*, int);
    struct Form { const char* name; Copy copy; };
    // copyAlignedSse2 is tested directly, then the copyBuffer entry of each processor's table.
    std::vector<Form> forms = {{"copyAlignedSse2", copyAlignedSse2}};
    for (const Processor& p : processors()) forms.push_back({p.name, OpsFor(p).ops->table->copyBuffer});
    for (const Form& f : forms) {
        for (int dOff : {0, 1, 3, 8, 15}) {
            for (int sOff : {0, 2, 4, 9, 15}) {
                for (int bytes : {0, 1, 3, 15, 16, 17, 31, 33, 47, 64, 100, 257}) {
                    // Fresh guard-filled blocks are used each time. With offsets up to 15 and at
                    // most 257 bytes, a copy ends by byte 272, well inside 512.
                    Block src(512), dst(512);
                    for (std::size_t k = 0; k < src.bytes; ++k) src.p[k] = uint8_t(rng());
                    f.copy(dst.p + dOff, src.p + sOff, bytes);
                    // Expected result: guard everywhere except bytes dOff up to dOff + bytes,
                    // which hold the source run.
                    std::vector<unsigned char> want(dst.bytes, kGuard);
                    std::memcpy(want.data() + dOff, src.p + sOff, std::size_t(bytes));
                    ASSERT_EQ(std::memcmp(dst.p, want.data(), dst.bytes), 0)
                        << f.name << " dst+" << dOff << " src+" << sOff << " bytes " << bytes;
                }
            }
        }
        Block same(64);
        for (int k = 0; k < 64; ++k) same.p[k] = uint8_t(k);
        // Copying a region onto itself must leave its bytes unchanged.
        f.copy(same.p + 3, same.p + 3, 50);
        for (int k = 0; k < 64; ++k) ASSERT_EQ(same.p[k], k) << f.name;
    }
}

TEST(MixOps, CopyBlocks16CopiesWholeBlocksOnly) {
    for (int bytes : {0, 15, 16, 17, 47, 48, 100}) {
        Block src(128), dst(128);
        for (int k = 0; k < 128; ++k) src.p[k] = uint8_t(k + 1);
        copyBlocks16(dst.p, src.p, bytes);
        // Only whole 16-byte blocks are copied: 47 bytes copies 32 and leaves bytes 32 onward as
        // guard, and 15 copies nothing.
        const int copied = bytes / 16 * 16;
        for (int k = 0; k < 128; ++k) ASSERT_EQ(dst.p[k], k < copied ? uint8_t(k + 1) : kGuard) << bytes << " @" << k;
    }
}

// ---- operations 0 to 26 through each table, against the generic table ----

struct KernelRun {
    const char* name;
    int outBytes;  // per sample of the result
    int64_t tolerance; // 0: byte-exact; else in units of the int32/int16 result
    // run receives the shared input blocks (16-bit, two 32-bit, float) and writes n results into
    // out.
    std::function<void(const MixOpTable&, const Block& i16, const Block& i32a, const Block& i32b, const Block& f32,
                       Block& out, int n)> run;
};

// Operations 0 to 22, each with its argument blocks and tolerance. Op 21 adds the float block to
// itself 1000 floats further on, so n = 1000 reads up to index 1999 of the 2048 floats.
std::vector<KernelRun> kernelRuns() {
    using B = const Block&;
    return {
        {"0", 4, 0, [](auto& t, B s, B, B, B, Block& o, int n) { t.mrvWiden_16s32s(o.i(), reinterpret_cast<int16_t*>(s.p), n); }},
        {"1", 2, 0, [](auto& t, B, B a, B, B, Block& o, int n) { t.mrvNarrowSat_32s16s(reinterpret_cast<int16_t*>(o.p), a.i(), n); }},
        {"2", 4, 0, [](auto& t, B, B a, B, B, Block& o, int n) { t.mrvShiftL8_32s(o.i(), a.i(), n); }},
        {"3", 4, 0, [](auto& t, B, B a, B, B, Block& o, int n) { t.mrvSat16ShiftL16_32s(o.i(), a.i(), n); }},
        {"4", 4, 0, [](auto& t, B, B a, B, B, Block& o, int n) { t.mrvShiftL8ToFloat_32s(o.f(), a.i(), n); }},
        {"5", 4, 0, [](auto& t, B, B a, B, B, Block& o, int n) { t.mrvShiftR8_32s(o.i(), a.i(), n); }},
        {"6", 4, 0, [](auto& t, B, B a, B, B, Block& o, int n) { t.mrvSat24ShiftL8_32s(o.i(), a.i(), n); }},
        {"7", 4, 0, [](auto& t, B, B a, B, B, Block& o, int n) { t.mrvHighHalf_32s(o.i(), a.i(), n); }},
        {"8", 4, 0, [](auto& t, B, B a, B, B, Block& o, int n) { t.mrvShiftR8ToFloat_32s(o.f(), a.i(), n); }},
        {"9", 4, 65536, [](auto& t, B, B, B, B f, Block& o, int n) { t.mrvFloatSat16ShiftL16(o.i(), f.f(), n); }},
        {"10", 4, 1, [](auto& t, B, B, B, B f, Block& o, int n) { t.mrvFloatShiftR8(o.i(), f.f(), n); }},
        {"11", 4, 256, [](auto& t, B, B, B, B f, Block& o, int n) { t.mrvFloatSat24ShiftL8(o.i(), f.f(), n); }},
        {"12", 4, 0, [](auto& t, B, B a, B, B, Block& o, int n) { t.mrvIntToFloat_32s(o.f(), a.i(), n); }},
        {"13", 4, 1, [](auto& t, B, B, B, B f, Block& o, int n) { t.mrvFloatToInt_32s(o.i(), f.f(), n); }},
        {"14", 2, 0, [](auto& t, B, B a, B b, B, Block& o, int n) { t.mrvAddNarrowSat_32s16s(reinterpret_cast<int16_t*>(o.p), a.i(), b.i(), n); }},
        {"15", 4, 0, [](auto& t, B, B a, B b, B, Block& o, int n) { t.mrvAddShiftSat24_32s(o.i(), a.i(), b.i(), n); }},
        {"16", 4, 1, [](auto& t, B, B a, B, B f, Block& o, int n) { t.mrvAddFloatShiftL8_32s(o.i(), a.i(), f.f(), n); }},
        {"17", 4, 256, [](auto& t, B, B a, B, B f, Block& o, int n) { t.mrvAddFloatSat24_32s(o.i(), a.i(), f.f(), n); }},
        {"18", 4, 0, [](auto& t, B, B, B, B f, Block& o, int n) { t.mrvScale_32f(o.f(), f.f(), n, 0.3f); }},
        {"19", 4, 1, [](auto& t, B, B, B, B f, Block& o, int n) { t.mrvScaleSat_32f32s(o.i(), f.f(), n, 3.0f); }},
        {"20", 2, 1, [](auto& t, B, B, B, B f, Block& o, int n) { t.mrvScaleSat_32f16s(reinterpret_cast<int16_t*>(o.p), f.f(), n, 0.01f); }},
        {"21", 4, 0, [](auto& t, B, B, B, B f, Block& o, int n) { t.mrvAddBuffers_32f(o.f(), f.f(), f.f() + 1000, n); }},
        {"22", 4, 0, [](auto& t, B, B a, B b, B, Block& o, int n) { t.mrvAddBuffers_32s(o.i(), a.i(), b.i(), n); }},
    };
}

// Reads result i as a 16-bit or 32-bit signed sample, widened to 64 bits so the difference between
// two results cannot overflow.
int64_t valueAt(const Block& b, int bytesPer, int i) {
    return bytesPer == 2 ? reinterpret_cast<const int16_t*>(b.p)[i] : b.i()[i];
}

TEST(MixOps, FormatKernelsThroughEveryTableMatchTheGenericTable) {
    std::mt19937 rng(11);
    // 2048 samples per input block covers n = 1000 for the kernels and 100 frames of 6 channels
    // for the split.
    constexpr int kCap = 2048;
    Block i16(kCap * 2), a(kCap * 4), b(kCap * 4), f(kCap * 4);
    for (int k = 0; k < kCap; ++k) {
        reinterpret_cast<int16_t*>(i16.p)[k] = int16_t(rng());
        // Arithmetic shifts of 0 to 15 bits spread magnitudes from the full 32-bit range down to
        // 17 significant bits.
        a.i()[k] = int32_t(rng()) >> (rng() % 16);
        b.i()[k] = int32_t(rng()) >> (rng() % 16);
        f.f()[k] = std::uniform_real_distribution<float>(-1.2e7f, 1.2e7f)(rng);
        // Every seventh float is an integer below 1000 in magnitude plus 0.5, exactly halfway
        // between two integers, so the handling of rounding ties is compared too.
        if (k % 7 == 0) f.f()[k] = float(int32_t(rng()) % 1000) + 0.5f;
    }
    const MixOpTable& generic = mixOpTableGeneric();
    for (const Processor& p : processors()) {
        OpsFor o(p);
        for (const KernelRun& r : kernelRuns()) {
            for (int n : {0, 1, 3, 8, 17, 1000}) {
                // Both result blocks start as guard, so beyond the n results they must stay equal.
                Block want(kCap * 4), got(kCap * 4);
                r.run(generic, i16, a, b, f, want, n);
                r.run(*o.ops->table, i16, a, b, f, got, n);
                // Exact operations compare the whole 8192-byte block, which covers the results and
                // the untouched rest together.
                if (r.tolerance == 0) {
                    ASSERT_EQ(std::memcmp(want.p, got.p, got.bytes), 0) << p.name << " op " << r.name << " n=" << n;
                    continue;
                }
                // Approximate operations may differ by at most tolerance units per sample, plus
                // one more unit when test::kExtendedFloatEval is set.
                for (int i = 0; i < n; ++i)
                    ASSERT_LE(std::llabs(valueAt(got, r.outBytes, i) - valueAt(want, r.outBytes, i)),
                              r.tolerance + (test::kExtendedFloatEval ? 1 : 0))
                        << p.name << " op " << r.name << " n=" << n << " i=" << i;
                ASSERT_EQ(std::memcmp(want.p + n * r.outBytes, got.p + n * r.outBytes, got.bytes - n * r.outBytes), 0)
                    << p.name << " op " << r.name << " wrote past n=" << n;
            }
        }
        // Split and join, 6 and 3 channels (6 has its own MMX and SSE2 kernels).
        for (int cc : {3, 6}) {
            for (int n : {0, 1, 9, 100}) {
                // chans holds 8 channel arrays of 512 words each; the 16-bit channel pointers
                // reuse the same array starts.
                Block chans(8 * 512 * 4), want(8 * 512 * 4), frames(2 * kCap * 4), joined(2 * kCap * 4);
                int32_t* c32[8];
                int16_t* c16[8];
                for (int k = 0; k < 8; ++k) {
                    c32[k] = chans.i() + 512 * k;
                    c16[k] = reinterpret_cast<int16_t*>(chans.i() + 512 * k);
                }
                // Splitting takes channel k, sample i, from a[i * cc + k]; joining the channels
                // back must then reproduce the first n * cc words of a.
                o.ops->table->mrvSplitFrames_32s(a.i(), c32, cc, n);
                for (int k = 0; k < cc; ++k)
                    for (int i = 0; i < n; ++i) ASSERT_EQ(c32[k][i], a.i()[i * cc + k]) << p.name << " 24 cc=" << cc;
                o.ops->table->mrvJoinFrames_32s(c32, frames.i(), cc, n);
                ASSERT_EQ(std::memcmp(frames.p, a.p, std::size_t(n) * cc * 4), 0) << p.name << " 26 cc=" << cc;
                // The 16-bit split is checked twice: by its round trip through join, and by the
                // split channels themselves.
                o.ops->table->mrvSplitFrames_16s(reinterpret_cast<int16_t*>(i16.p), c16, cc, n);
                o.ops->table->mrvJoinFrames_16s(c16, reinterpret_cast<int16_t*>(joined.p), cc, n);
                ASSERT_EQ(std::memcmp(joined.p, i16.p, std::size_t(n) * cc * 2), 0) << p.name << " 23/25 cc=" << cc;
                for (int k = 0; k < cc; ++k)
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ(c16[k][i], reinterpret_cast<int16_t*>(i16.p)[i * cc + k]) << p.name << " 23 cc=" << cc;
            }
        }
    }
}

} // namespace
} // namespace mrv
