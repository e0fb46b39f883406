// Integer polyphase FIR resamplers: the coefficient rows an impulse brings
// out, DC gain, loud groups, frame accounting and chunking, rate changes, and
// every processor form against the generic one.
#include "audio/convert/fir_int_resampler.h"
#include "audio/convert/tests/fir_test_support.h"

#include "audio/primitives/cpu_features.h"

namespace mrv {
namespace {

using namespace firtest;

// Phases 0 and 3 of each set as documented (phase 7 - k is phase k reversed).
const int32_t kUp0[32] = {0, 1, -3, 8, -15, 26, -45, 72, -111, 168, -249, 368, -558, 911, -1873, 32552,
                          2140, -985, 595, -392, 266, -180, 120, -78, 49, -29, 17, -9, 4, -2, 1, 0};
const int32_t kUp3[32] = {-1, 5, -13, 30, -59, 109, -188, 308, -482, 733, -1090, 1608, -2401, 3769, -6856, 23302,
                          18084, -6266, 3546, -2281, 1532, -1039, 697, -457, 290, -177, 102, -55, 27, -12, 4, -1};
const int32_t kLow0[32] = {-24, 53, -95, 138, -163, 139, -33, -181, 518, -967, 1485, -2000, 2403, -2523, 1867, 27259,
                           5471, -3935, 2978, -2132, 1378, -751, 280, 28, -189, 237, -214, 156, -94, 45, -16, 42};
const int32_t kLow3[32] = {-28, 36, -41, 21, 40, -154, 323, -529, 731, -863, 836, -533, -203, 1685, -4994, 21146,
                           17557, -5716, 2598, -1007, 85, 416, -621, 628, -519, 364, -213, 96, -21, -14, 23, -25};
const int32_t kDown0[32] = {-2, 3, 0, -14, 49, -118, 234, -406, 635, -909, 1199, -1459, 1615, -1530, 721, 29940,
                            4629, -3228, 2503, -1916, 1403, -966, 615, -355, 178, -72, 16, 6, -11, 8, -4, 2};
const int32_t kDown3[32] = {2, -7, 19, -42, 81, -135, 198, -254, 274, -215, 16, 407, -1193, 2655, -5933, 22648,
                            18423, -6285, 3281, -1799, 919, -381, 71, 85, -139, 135, -105, 70, -40, 19, -7, 2};

// Tap j of phase k when the test knows that phase (0, 3, 4, 7); null otherwise.
const int32_t* knownPhase(const int32_t* p0, const int32_t* p3, int k, bool* reversed) {
    *reversed = k >= 4;
    switch (k) {
    case 0: case 7: return p0;
    case 3: case 4: return p3;
    default: return nullptr;
    }
}

struct Form {
    const char* name;
    SrcForm form;
    bool padded;
    uint32_t cpuBit; // the processor feature the form needs
};
const Form kForms[] = {
    {"generic", SrcForm::Generic, false, 0},
    {"mmx", SrcForm::Mmx, false, kCpuMmx},
    {"sse2", SrcForm::Sse2, false, kCpuSse2},
    {"sse2 padded", SrcForm::Sse2, true, kCpuSse2},
};

bool runnable(const Form& f) { return f.cpuBit == 0 || (CpuFeatures().word & f.cpuBit) != 0; }
int stagingChannels(const Form& f, int channels) { return f.padded ? 8 : channels; }
std::vector<int> channelCounts(const Form& f) {
    if (f.padded) return {6};
    if (f.form == SrcForm::Mmx) return {2, 4, 6};
    return {2, 4, 6, 8};
}

// Interleaved staging frames: value(frame, channel); slots 6 and 7 of the
// padded layout carry noise that must be ignored.
template <class Fn> std::vector<int32_t> frames(const Form& f, int channels, int count, Fn value) {
    const int slots = stagingChannels(f, channels);
    std::vector<int32_t> v(size_t(count) * slots);
    for (int n = 0; n < count; ++n)
        for (int c = 0; c < slots; ++c) v[size_t(n) * slots + c] = c < channels ? value(n, c) : 0x5A5A5A5A;
    return v;
}

// With a step of a whole number of 4096ths the fraction is always 0, so each
// output is one phase k - 1 (phase 7 one frame older for k = 0) applied to the
// 32 newest frames: an impulse of 32768 at frame 0 brings out its taps.
TEST(FirIntResampler, ImpulseBringsOutTheDocumentedRows) {
    struct Case {
        uint32_t in, out;
        const int32_t *p0, *p3;
    };
    const Case cases[] = {{30000, 48000, kUp0, kUp3}, {6000, 48000, kLow0, kLow3}, {54000, 48000, kDown0, kDown3}};
    for (const Case& c : cases) {
        auto b = buildInt(SrcForm::Generic, 2, c.in, c.out);
        ASSERT_EQ(b->status, 0);
        const auto in = frames(kForms[0], 2, 200, [](int n, int ch) { return n == 0 ? (ch == 0 ? 32768 : -32768) : 0; });
        const auto out = runCycles(*b->src, in, 2, 2);
        const uint64_t step = (uint64_t(c.in) << 15) / c.out;
        ASSERT_EQ(step % 4096, 0u);
        int checked = 0;
        for (size_t n = 0; n < out.size() / 2; ++n) {
            const uint64_t pos = n * step;
            const int consumed = int(pos >> 15);
            const int k = int((pos & 32767) >> 12);
            const int phase = (k + 7) & 7;
            const int tap = (k == 0 ? 33 : 32) - consumed; // where frame 0 sits in the window
            bool rev = false;
            const int32_t* row = knownPhase(c.p0, c.p3, phase, &rev);
            int32_t want = 0;
            if (tap >= 0 && tap < 32) {
                if (row == nullptr) continue;
                want = rev ? row[31 - tap] : row[tap];
                ++checked;
            }
            EXPECT_EQ(out[2 * n], want) << c.in << " output " << n;
            EXPECT_EQ(out[2 * n + 1], -want) << c.in << " output " << n;
        }
        EXPECT_GE(checked, 8) << c.in;
    }
}

// A constant input settles to v x (phase sum) / 32768: the documented sums are
// 32767..32769 (up), 31098..31160 (low-rate up) and 32766..32770 (down). The
// 16-bit SSE2 form rounds each interpolated coefficient down, up to 40 units.
TEST(FirIntResampler, ConstantInputGivesThePhaseSums) {
    struct Case {
        uint32_t in, out;
        int sumLo, sumHi;
    };
    const Case cases[] = {{32000, 48000, 32767, 32769}, {11025, 44100, 31098, 31160}, {88200, 48000, 32766, 32770}};
    for (const Form& f : kForms) {
        if (!runnable(f)) continue;
        for (int ch : channelCounts(f)) {
            for (const Case& c : cases) {
                for (int64_t v : {int64_t(16384), int64_t(-30000), int64_t(1) << 24}) {
                    // Above 16 bits only the generic form keeps the value.
                    if (f.form != SrcForm::Generic && (v > 32767 || v < -32768)) continue;
                    auto b = buildInt(f.form, ch, c.in, c.out, f.padded);
                    ASSERT_EQ(b->status, 0) << f.name;
                    const auto in = frames(f, ch, 400, [&](int, int) { return int32_t(v); });
                    const auto out = runCycles(*b->src, in, stagingChannels(f, ch), ch);
                    const double lo = double(v) * (v > 0 ? c.sumLo : c.sumHi) / 32768.0;
                    const double hi = double(v) * (v > 0 ? c.sumHi : c.sumLo) / 32768.0;
                    const double slack = f.form == SrcForm::Sse2 ? 40.0 * std::fabs(double(v)) / 32768 + 2 : 2;
                    const size_t settled = size_t(40 * c.out / c.in + 2);
                    ASSERT_GT(out.size() / ch, settled + 100);
                    for (size_t n = settled; n < out.size() / ch - 40; ++n)
                        for (int k = 0; k < ch; ++k)
                            ASSERT_TRUE(out[n * ch + k] >= lo - slack && out[n * ch + k] <= hi + slack)
                                << f.name << " " << ch << "ch " << c.in << " v " << v << " output " << n << " = "
                                << out[n * ch + k];
                }
            }
        }
    }
}

// A full-scale input whose signs match a phase's taps makes that phase's sum
// exceed 32 bits (32767 x 75524 for the up set's middle phases). Every form
// must still give the exact value; and a nearly full accumulator saturates
// instead of wrapping.
TEST(FirIntResampler, LoudGroupsNeitherOverflowNorWrap) {
    // 24000 -> 48000: step 16384, so odd outputs use phase 3 alone (k = 4, f = 0).
    const int n = 81;
    const int consumed = (n * 16384) >> 15; // 40
    int64_t l1 = 0;
    for (int j = 0; j < 32; ++j) l1 += std::abs(kUp3[j]);
    const int32_t want = int32_t((int64_t(32767) * l1) >> 15);
    ASSERT_GT(int64_t(32767) * l1, int64_t(INT32_MAX));
    for (const Form& f : kForms) {
        if (!runnable(f)) continue;
        const int ch = f.padded ? 6 : 2;
        auto b = buildInt(f.form, ch, 24000, 48000, f.padded);
        ASSERT_EQ(b->status, 0);
        const auto in = frames(f, ch, 120, [&](int t, int) {
            const int j = t - (consumed - 32);
            return (j >= 0 && j < 32) ? (kUp3[j] > 0 ? 32767 : (kUp3[j] < 0 ? -32767 : 0)) : 0;
        });
        const auto out = runCycles(*b->src, in, stagingChannels(f, ch), ch);
        ASSERT_GT(out.size(), size_t(n * ch));
        EXPECT_EQ(out[size_t(n) * ch], want) << f.name;

        // The same output into an accumulator that is nearly full.
        auto b2 = buildInt(f.form, ch, 24000, 48000, f.padded);
        std::vector<int32_t> acc(size_t(n + 1) * ch, INT32_MAX - 1000);
        CSrcInputBuffer* buf = b2->src->InputBuffer();
        std::memcpy(buf->WritePointer(), in.data(), in.size() * 4);
        buf->CommitWritten(uint32_t(in.size() / stagingChannels(f, ch)));
        ASSERT_EQ(b2->src->Process(acc.data(), (n + 1) * ch), (n + 1) * ch);
        EXPECT_EQ(acc[size_t(n) * ch], INT32_MAX) << f.name;
    }
}

// Frames consumed equal what CalcFrames predicts (checked in every cycle by
// runCycles), and cutting the input into random cycles changes nothing.
TEST(FirIntResampler, ChunkedCyclesEqualOneLongCall) {
    std::mt19937 rng(7);
    for (const Form& f : kForms) {
        if (!runnable(f)) continue;
        for (int ch : channelCounts(f)) {
            for (uint32_t inRate : {11025u, 32000u, 96000u}) {
                const int slots = stagingChannels(f, ch);
                const int count = int(kSrcCapacityBytes / (4u * slots));
                std::uniform_int_distribution<int32_t> value(-40000, 40000);
                const auto in = frames(f, ch, count, [&](int, int) { return value(rng); });
                auto whole = buildInt(f.form, ch, inRate, 48000, f.padded);
                auto parts = buildInt(f.form, ch, inRate, 48000, f.padded);
                const auto one = runCycles(*whole->src, in, slots, ch, 100000, count);
                std::uniform_int_distribution<int> chunk(0, 37);
                std::uniform_int_distribution<int> want(1, 50);
                const auto many = runCycles(*parts->src, in, slots, ch, want(rng), [&] { return chunk(rng); });
                EXPECT_EQ(one, many) << f.name << " " << ch << "ch " << inRate;
            }
        }
    }
}

// Every processor form against the generic one on the same random input:
// within 2 for MMX and (sum of |x| over 40 frames) / 32768 + 3 for SSE2, for
// inputs small enough that no 16-bit saturation applies.
TEST(FirIntResampler, ProcessorFormsMatchGeneric) {
    std::mt19937 rng(11);
    const int amplitude = 4000;
    for (const Form& f : kForms) {
        if (f.form == SrcForm::Generic || !runnable(f)) continue;
        const int32_t tol = f.form == SrcForm::Mmx ? 2 : (40 * amplitude) / 32768 + 3;
        for (int ch : channelCounts(f)) {
            for (uint32_t inRate : {8000u, 11025u, 22050u, 32000u, 44100u, 64000u, 192000u}) {
                const uint32_t outRate = inRate == 44100 ? 48000 : 44100;
                std::uniform_int_distribution<int32_t> value(-amplitude, amplitude);
                const auto in = frames(f, ch, 3000, [&](int, int) { return value(rng); });
                const auto plain = frames(kForms[0], ch, 3000, [&](int n, int c) {
                    return in[size_t(n) * stagingChannels(f, ch) + c];
                });
                auto ref = buildInt(SrcForm::Generic, ch, inRate, outRate);
                auto simd = buildInt(f.form, ch, inRate, outRate, f.padded);
                ASSERT_EQ(simd->status, 0);
                const auto want = runCycles(*ref->src, plain, ch, ch);
                const auto got = runCycles(*simd->src, in, stagingChannels(f, ch), ch);
                ASSERT_EQ(got.size(), want.size()) << f.name;
                int32_t worst = 0;
                for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
                EXPECT_LE(worst, tol) << f.name << " " << ch << "ch " << inRate << " -> " << outRate;
            }
        }
    }
}

TEST(FirIntResampler, SetRateKeepsHistoryAndChoosesTheSetAnew) {
    auto b = buildInt(SrcForm::Generic, 2, 16000, 48000);
    auto* src = static_cast<CFirResamplerBase*>(b->src.get());
    EXPECT_EQ(src->CoefficientSet(), FirSet::LowRateUp);
    const int v = 20000;
    const auto in = frames(kForms[0], 2, 100, [&](int, int) { return v; });
    runCycles(*src, in, 2, 2);
    const uint32_t phase = src->Phase();
    src->SetRate(32000, 48000);
    EXPECT_EQ(src->CoefficientSet(), FirSet::Up);
    EXPECT_EQ(src->InputRate(), 32000u);
    EXPECT_EQ(src->Step(), (32000u << 15) / 48000u);
    EXPECT_EQ(src->Phase(), phase);
    // The ring still holds the constant: the very next outputs are at the up
    // set's unity gain, not a restart from silence.
    const auto more = runCycles(*src, frames(kForms[0], 2, 10, [&](int, int) { return v; }), 2, 2, 4, 240);
    ASSERT_GE(more.size(), 8u);
    for (int32_t s : more) EXPECT_NEAR(s, v, 2);
    // A pair the class refuses leaves it as it was.
    src->SetRate(32000, 0);
    EXPECT_EQ(src->OutputRate(), 48000u);
    EXPECT_EQ(src->Step(), (32000u << 15) / 48000u);
}

TEST(FirIntResampler, OutputsBelowOneFrameNeedNoInput) {
    auto b = buildInt(SrcForm::Generic, 2, 30000, 48000); // step 20480
    int in = 0, out = 100;
    b->src->CalcFrames(&in, &out);
    EXPECT_EQ(out, 32767 / 20480 + 1);
    std::vector<int32_t> acc(2 * 100, 5);
    EXPECT_EQ(b->src->Process(acc.data(), 2 * out), 2 * out);
    // Phase 40960 now: nothing more without input, and nothing is added.
    in = 0;
    out = 100;
    b->src->CalcFrames(&in, &out);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(b->src->Process(acc.data() + 4, 2 * 100), 0);
    for (int32_t s : acc) EXPECT_EQ(s, 5);
}

TEST(FirIntResampler, CreationAndInitRefuseWhatHasNoForm) {
    EXPECT_EQ(createIntegerFirResampler(SrcForm::Mmx, 8, false), nullptr);
    EXPECT_EQ(createIntegerFirResampler(SrcForm::Generic, 6, true), nullptr);
    EXPECT_EQ(createIntegerFirResampler(SrcForm::Sse2, 4, true), nullptr);
    EXPECT_EQ(createIntegerFirResampler(SrcForm::Sse, 2, false), nullptr);
    EXPECT_EQ(createIntegerFirResampler(SrcForm::Generic, 3, false), nullptr);
    auto padded = buildInt(SrcForm::Sse2, 6, 32000, 48000, true);
    EXPECT_EQ(padded->status, 0);
    EXPECT_EQ(padded->src->AcceptedFormat(), kFmtWordInt32Padded6);
    EXPECT_EQ(padded->src->ProducedFormat(), kFmtWordInt32);
    EXPECT_EQ(padded->src->InputBuffer()->Channels(), 8);
    ConverterPtr plain(createIntegerFirResampler(SrcForm::Generic, 2, false));
    EXPECT_EQ(plain->Init(32000, 48000, 2, nullptr), kSrcRefused);
    EXPECT_EQ(plain->AcceptedFormat(), kFmtWordInt32);
    EXPECT_TRUE(plain->IsSupported(100, 44100));
    EXPECT_TRUE(plain->IsSupported(192000, 48000));
    EXPECT_TRUE(plain->IsSupported(200000, 44100)) << "DirectSound's highest frequency";
    EXPECT_FALSE(plain->IsSupported(200001, 44100));
    EXPECT_FALSE(plain->IsSupported(99, 48000));
    EXPECT_FALSE(plain->IsSupported(44100, 96000));
}

} // namespace
} // namespace mrv
