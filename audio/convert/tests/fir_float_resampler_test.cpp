// Float polyphase FIR resampler: the rows an impulse brings out, DC gain,
// frame accounting and chunking, rate changes, and the SSE and SSE2 forms
// against the generic one.
#include "audio/convert/fir_float_resampler.h"
#include "audio/convert/tests/fir_test_support.h"

#include "audio/primitives/cpu_features.h"

namespace mrv {
namespace {

using namespace firtest;

// Rows known from the reference tables (taps 0..42; row 63 - k is row k reversed).
const float kUpRow0[43] = {
    4.049597e-06f, -1.506042e-05f, 4.314678e-05f, -0.000105052f, 0.0002281634f, -0.0004542468f, 0.000843549f,
    -0.001478952f, 0.002470093f, -0.00395766f, 0.006118739f, -0.009175323f, 0.01341052f, -0.01920184f, 0.02709233f,
    -0.03794922f, 0.05334638f, -0.07661503f, 0.1164214f, -0.2045871f, 0.6244314f, 0.6444016f, -0.2068711f,
    0.1172858f, -0.07708235f, 0.05364431f, -0.03815596f, 0.02724201f, -0.01931211f, 0.01349188f, -0.009234786f,
    0.006161439f, -0.003987594f, 0.002490459f, -0.001492325f, 0.0008519715f, -0.0004592977f, 0.0002310212f,
    -0.0001065586f, 4.387326e-05f, -1.537157e-05f, 4.16097e-06f, -5.170027e-06f};
// The up set's row 32, in full.
const float kUpRow32[43] = {
    -1.918191e-07f, 6.879362e-07f, -1.702107e-06f, 3.784455e-06f, -7.66736e-06f, 1.445593e-05f, -2.568242e-05f,
    4.339361e-05f, -7.02182e-05f, 0.0001094307f, -0.0001650247f, 0.0002418366f, -0.0003457986f, 0.0004844901f,
    -0.0006683297f, 0.0009131864f, -0.001246396f, 0.001722066f, -0.002467147f, 0.00386524f, -0.007834115f, 1.000091f,
    0.007578423f, -0.003530837f, 0.002136296f, -0.0014122f, 0.000965534f, -0.0006656458f, 0.0004559633f,
    -0.0003071852f, 0.0002018534f, -0.0001283436f, 7.826593e-05f, -4.526426e-05f, 2.442714e-05f, -1.197042e-05f,
    5.038048e-06f, -1.546635e-06f, 4.563589e-08f, 4.186712e-07f, -4.194434e-07f, 2.89667e-07f, -1.077516e-07f};
// The low-rate up set's row 0.
const float kLowRow0[43] = {
    -6.399486e-05f, 9.901208e-05f, -7.800102e-05f, -0.0001099526f, 0.0005783494f, -0.001388978f, 0.002444364f,
    -0.003399893f, 0.00363446f, -0.002343845f, -0.001221026f, 0.007395422f, -0.01570991f, 0.02459245f,
    -0.03127807f, 0.03195577f, -0.02199541f, -0.00432515f, 0.0566698f, -0.1660212f, 0.6130326f, 0.6266463f,
    -0.1624283f, 0.05253258f, -0.0009152151f, -0.0243765f, 0.03332067f, -0.03180529f, 0.02453802f, -0.01533651f,
    0.006921209f, -0.0007927723f, -0.002653872f, 0.003814002f, -0.003473669f, 0.002451191f, -0.001364986f,
    0.0005484664f, -8.657562e-05f, -9.187886e-05f, 0.0001054068f, -6.612673e-05f, 0.0003362198f};
// The down set's row 0.
const float kDownRow0[43] = {
    5.173446e-06f, -8.300366e-06f, 1.235817e-07f, 4.541841e-05f, -0.0001762776f, 0.0004646448f, -0.0009998061f,
    0.001866688f, -0.003107675f, 0.004669791f, -0.006344685f, 0.007713083f, -0.008105593f, 0.006584888f,
    -0.00193585f, -0.007390059f, 0.02352902f, -0.05012871f, 0.09583104f, -0.1920561f, 0.621381f, 0.6375268f,
    -0.1906804f, 0.09334572f, -0.04766697f, 0.02138462f, -0.00566021f, -0.003240599f, 0.007503195f, -0.008703198f,
    0.008066054f, -0.006526736f, 0.004743909f, -0.003122004f, 0.001854042f, -0.0009797203f, 0.0004467146f,
    -0.0001637076f, 3.802033e-05f, 3.818628e-06f, -9.839371e-06f, 5.678613e-06f, -1.170022e-06f};
// Centre taps 20..22 of row 32.
const float kLowRow32Centre[3] = {0.1271416f, 0.8600187f, 0.1413262f};
// The down set's row 32, centre taps only.
const float kDownRow32Centre[3] = {0.07200248f, 0.9185957f, 0.08699211f};

// row0 is always present. When row32 is null, only the three centre taps in centre32 are known for
// that row.
struct Known {
    const float* row0;
    const float* row32; // full row, or null
    const float* centre32;
};

// Tap j of source row k when the test knows it; NaN otherwise.
float knownTap(const Known& s, int k, int j) {
    // Rows 32..63 are rows 31..0 with their taps reversed, so (k, j) maps to (63 - k, 42 - j). For
    // example, k = 63, j = 0 reads row0[42].
    const bool mirrored = k >= 32;
    const int r = mirrored ? 63 - k : k;
    const int t = mirrored ? 42 - j : j;
    if (r == 0) return s.row0[t];
    // Row 31 is row 32 reversed, so u = 42 - t restores row 32's own index. For k = 32, j = 0: r =
    // 31, t = 42, u = 0 reads row32[0]. For k = 31, j = 21: u = 21 reads centre32[1].
    if (r == 31) { // row 32 reversed
        const int u = 42 - t;
        if (s.row32) return s.row32[u];
        if (u >= 20 && u <= 22) return s.centre32[u - 20];
    }
    // NaN marks a tap the tables do not hold, and the caller skips that output.
    return std::nanf("");
}

struct Form {
    const char* name;
    SrcForm form;
    uint32_t cpuBit;
};
const Form kForms[] = {{"generic", SrcForm::Generic, 0}, {"sse", SrcForm::Sse, kCpuSse}, {"sse2", SrcForm::Sse2, kCpuSse2}};
// The generic form runs everywhere. The others need their processor bit on the host.
bool runnable(const Form& f) { return f.cpuBit == 0 || (CpuFeatures().word & f.cpuBit) != 0; }

// With a step of a whole number of 512ths the fraction is always 0, so output
// n applies one row: source row p - 1 one tap newer than the window start
// (expanded row p - 1), or for p = 0 source row 63 over the 43 oldest samples
// (expanded row 64). An impulse train (spacing above the 44-sample window)
// brings out every tap of the known rows.
TEST(FirFloatResampler, ImpulseBringsOutTheKnownRows) {
    struct Case {
        uint32_t in;
        Known known;
    };
    // Steps: 32250 / 48000 = 43/64, x 32768 = 22016 = 43 x 512. 15750 gives 21/64 (21 x 512), and
    // 51750 gives 69/64 (69 x 512).
    const Case cases[] = {{32250, {kUpRow0, kUpRow32, nullptr}},   // up set, step 43 x 512
                          {15750, {kLowRow0, nullptr, kLowRow32Centre}}, // low-rate up, 21 x 512
                          {51750, {kDownRow0, nullptr, kDownRow32Centre}}}; // down, 69 x 512
    // Spacing 47 exceeds the 44-sample window, so each window holds at most one impulse. The input
    // carries 80 of them.
    const int spacing = 47, frames = 47 * 80;
    for (const Form& f : kForms) {
        if (!runnable(f)) continue;
        for (const Case& c : cases) {
            auto b = buildFloat(f.form, 2, c.in, 48000);
            ASSERT_EQ(b->status, 0);
            std::vector<float> in(size_t(frames) * 2, 0.0f);
            for (int n = 0; n < frames; n += spacing) {
                // The right channel's -0.5 checks that each channel is filtered on its own and
                // scaled linearly.
                in[2 * n] = 1.0f;
                in[2 * n + 1] = -0.5f;
            }
            const auto out = runCycles(*b->src, in, 2, 2);
            // The step is in 1/32768 of a frame.
            const uint64_t step = (uint64_t(c.in) << 15) / 48000;
            ASSERT_EQ(step % 512, 0u);
            int checked = 0;
            for (size_t n = 0; n < out.size() / 2; ++n) {
                // Bits 15 and up of pos count frames consumed. Bits 9..14 give the row p (0..63).
                // The low 9 bits are the fraction, which stays 0 here.
                const uint64_t pos = n * step;
                const int64_t consumed = int64_t(pos >> 15);
                const int p = int((pos & 32767) >> 9);
                // Window sample i is input frame consumed - 44 + i; find the impulse in it.
                const int64_t first = consumed - 44;
                // This finds the first multiple of spacing at or after first. Adding spacing * 4
                // and then subtracting 4 keeps the division non-negative while first is negative.
                // first = -10 gives 224 / 47 = 4, minus 4 = 0, so i = 10. first = 5 gives 239 / 47
                // = 5, minus 4 = 1, so impulse 47 and i = 42.
                const int64_t impulse = ((first + spacing - 1 + spacing * 4) / spacing - 4) * spacing;
                const int i = int(impulse - first);
                float want = 0.0f;
                // An impulse past the last input frame does not exist, so such outputs expect 0.
                if (i >= 0 && i < 44 && impulse < frames) {
                    const int row = p == 0 ? 63 : p - 1;
                    // For p > 0 the row starts one sample newer, so i = 0 maps to tap -1 and must
                    // read as 0.
                    const int tap = p == 0 ? i : i - 1;
                    if (tap < 0 || tap > 42) {
                        want = 0.0f;
                    } else {
                        want = knownTap(c.known, row, tap);
                        // Unknown taps are skipped without any check.
                        if (std::isnan(want)) continue;
                        ++checked;
                    }
                }
                // The tolerance is relative, plus a tiny absolute floor, so outputs that should be
                // zero must come out almost exactly zero.
                EXPECT_NEAR(out[2 * n], want, 2e-7f * std::fabs(want) + 1e-12f) << f.name << " " << c.in << " output " << n;
                EXPECT_NEAR(out[2 * n + 1], -0.5f * want, 1e-7f * std::fabs(want) + 1e-12f) << f.name << " " << c.in;
            }
            // 86 = 2 x 43, that is, at least two complete rows seen.
            EXPECT_GE(checked, 86) << f.name << " " << c.in; // two full rows at least
        }
    }
}

// A constant input settles within 3e-4 of itself once 44 frames have entered.
TEST(FirFloatResampler, ConstantInputPassesAtUnityGain) {
    for (const Form& f : kForms) {
        if (!runnable(f)) continue;
        for (int ch : {2, 4, 6, 8}) {
            for (uint32_t inRate : {8000u, 11025u, 32000u, 44100u, 96000u, 192000u}) {
                const uint32_t outRate = inRate == 44100 ? 48000 : 44100;
                auto b = buildFloat(f.form, ch, inRate, outRate);
                ASSERT_EQ(b->status, 0);
                // -0.75 x 2^23: a large sample value inside 24-bit range.
                const float v = -8388608.0f * 0.75f;
                const std::vector<float> in(size_t(600) * ch, v);
                const auto out = runCycles(*b->src, in, ch, ch);
                // settled skips the outputs covering the first 44 input frames, plus 2. end drops
                // those covering the last 30, minus 2. For 8000 -> 44100: settled = int(242.55) +
                // 2 = 244.
                const size_t settled = size_t(44.0 * outRate / inRate) + 2;
                const size_t end = out.size() / ch - size_t(30.0 * outRate / inRate) - 2;
                // At least 20 outputs are checked per case.
                ASSERT_GT(end, settled + 20);
                for (size_t n = settled; n < end; ++n)
                    for (int k = 0; k < ch; ++k)
                        ASSERT_NEAR(out[n * ch + k] / v, 1.0, 3e-4) << f.name << " " << ch << "ch " << inRate;
            }
        }
    }
}

TEST(FirFloatResampler, ChunkedCyclesEqualOneLongCall) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-8388608.0f, 8388608.0f);
    for (const Form& f : kForms) {
        if (!runnable(f)) continue;
        for (int ch : {2, 6, 8}) {
            for (uint32_t inRate : {11025u, 32000u, 96000u}) {
                // count frames fill kSrcCapacityBytes, at 4 bytes per float per channel.
                const int count = int(kSrcCapacityBytes / (4u * ch));
                std::vector<float> in(size_t(count) * ch);
                for (float& s : in) s = value(rng);
                auto whole = buildFloat(f.form, ch, inRate, 44100);
                auto parts = buildFloat(f.form, ch, inRate, 44100);
                const auto one = runCycles(*whole->src, in, ch, ch, 100000, count);
                std::uniform_int_distribution<int> chunk(0, 29);
                std::uniform_int_distribution<int> want(1, 40);
                // Each chunked cycle takes 0..29 frames, so empty cycles occur. The output request
                // is drawn once, from 1..40. The vectors must match exactly.
                const auto many = runCycles(*parts->src, in, ch, ch, want(rng), [&] { return chunk(rng); });
                EXPECT_EQ(one, many) << f.name << " " << ch << "ch " << inRate;
            }
        }
    }
}

// The vector forms interpolate the row as prev + (cur - prev) * f / 512 and
// sum in four lanes: only rounding may differ.
TEST(FirFloatResampler, ProcessorFormsMatchGeneric) {
    std::mt19937 rng(3);
    const float amplitude = 8388608.0f;
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    for (const Form& f : kForms) {
        // The generic form is the reference, so it is not compared with itself.
        if (f.form == SrcForm::Generic || !runnable(f)) continue;
        for (int ch : {2, 4, 6, 8}) {
            for (uint32_t inRate : {8000u, 22050u, 37800u, 44100u, 64000u, 192000u}) {
                const uint32_t outRate = inRate == 44100 ? 48000 : 44100;
                std::vector<float> in(size_t(2500) * ch);
                for (float& s : in) s = value(rng);
                auto ref = buildFloat(SrcForm::Generic, ch, inRate, outRate);
                auto simd = buildFloat(f.form, ch, inRate, outRate);
                const auto want = runCycles(*ref->src, in, ch, ch);
                const auto got = runCycles(*simd->src, in, ch, ch);
                ASSERT_EQ(got.size(), want.size());
                float worst = 0;
                for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
                // 2e-5 x 8388608 allows about 168 per sample.
                EXPECT_LE(worst, 2e-5f * amplitude) << f.name << " " << ch << "ch " << inRate;
                // Requiring some difference catches a vector form that actually ran the generic
                // arithmetic.
                EXPECT_GT(worst, 0.0f) << f.name << " ran the generic arithmetic";
            }
        }
    }
}

TEST(FirFloatResampler, SetRateKeepsHistoryAndChoosesTheSetAnew) {
    auto b = buildFloat(SrcForm::Generic, 2, 96000, 48000);
    // The static_cast relies on the built converter deriving from CFirResamplerBase.
    auto* src = static_cast<CFirResamplerBase*>(b->src.get());
    EXPECT_EQ(src->CoefficientSet(), FirSet::Down);
    const float v = 1000.0f;
    // 200 frames of the constant fill the history before the rate change.
    runCycles(*src, std::vector<float>(2 * 200, v), 2, 2);
    const uint32_t phase = src->Phase();
    // Moving to 11025 -> 48000 picks the low-rate up set and keeps the phase. The step becomes
    // 361267200 / 48000 = 7526.
    src->SetRate(11025, 48000);
    EXPECT_EQ(src->CoefficientSet(), FirSet::LowRateUp);
    EXPECT_EQ(src->Phase(), phase);
    EXPECT_EQ(src->Step(), (11025u << 15) / 48000u);
    const auto more = runCycles(*src, std::vector<float>(2 * 4, v), 2, 2, 8, 240);
    ASSERT_GE(more.size(), 8u);
    // Only 4 new frames arrive, so outputs near v show that the earlier history survived SetRate.
    for (float s : more) EXPECT_NEAR(s, v, 0.3f); // no restart from silence
}

TEST(FirFloatResampler, CreationAndWords) {
    // SSE-class forms only: the MMX form has no float version, and 5 channels has no form, so both
    // return null.
    EXPECT_EQ(createFloatFirResampler(SrcForm::Mmx, 2), nullptr);
    EXPECT_EQ(createFloatFirResampler(SrcForm::Generic, 5), nullptr);
    for (const Form& f : kForms) {
        // The loop does not check runnable. It only builds each form and reads its format words.
        auto b = buildFloat(f.form, 8, 22050, 44100);
        ASSERT_EQ(b->status, 0);
        EXPECT_EQ(b->src->AcceptedFormat(), kFmtWordFloat32);
        EXPECT_EQ(b->src->ProducedFormat(), kFmtWordFloat32);
    }
    ConverterPtr src(createFloatFirResampler(SrcForm::Generic, 2));
    // A null staging area is refused. A channel count other than the one the converter was created
    // with is unsupported.
    EXPECT_EQ(src->Init(32000, 48000, 2, nullptr), kSrcRefused);
    EXPECT_EQ(src->Init(32000, 48000, 3, nullptr), kSrcUnsupported);
}

} // namespace
} // namespace mrv
