/*
 * Tests the half-band converters that halve or double the rate, in integer and float and in
 * generic and SSE2 forms, with ratio 4 set up as two chained stages. Most tests build a converter
 * with init and feed it interleaved frames through test::drive. They check the output against
 * known taps, constant gains, a single whole-signal run, or the generic form. Two tests work the
 * input buffer by hand, in the order CalcFrames, write, CommitWritten, Process, Rewind for each
 * call, so that they can watch pending and surplus frames carried between calls.
 */
#include "audio/convert/halfband.h"

#include "src_test_support.h"
#include "tests/support/float_eval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace mrv {
namespace {

// Extra arguments go to C's constructor, as the padded flag does. A failing Init is recorded with
// EXPECT rather than ASSERT, so the pointer is still returned and the caller goes on.
template <class C, class... A> test::ConverterPtr init(uint32_t in, uint32_t out, int ch, void* area, A... args) {
    test::ConverterPtr c(new (0, 0) C(args...));
    EXPECT_EQ(c->Init(in, out, ch, area), 0);
    return c;
}

// Impulses give the coefficient sets back: an even input frame walks through
// the 32 even taps (pairs 0..15 then 15..0), an odd one hits the centre 0.5.
TEST(HalfBand, ImpulseGivesTheCoefficients) {
    // Decimator taps for n = 0..15; the 32 taps are symmetric, so n in 16..31 reads index 31 - n.
    const int32_t q15[16] = {-1, 2, -6, 14, -29, 54, -93, 152, -240, 364, -542, 800, -1193, 1863, -3339, 10384};
    // Interpolator taps, read with the same symmetry.
    const int32_t q16[16] = {-1, 5, -13, 29, -58, 108, -186, 305, -479, 729, -1085, 1600, -2386, 3727, -6678, 20767};
    // Both forms must give the same taps within one unit.
    for (bool sse2 : {false, true}) {
        test::StagingArea area;
        // Decimator: impulse of 32768 on even frame 20 and 16384 (exactly
        // halved) on odd frame 41 of channel 1.
        auto dec = sse2 ? init<Down2SRCSSE2>(96000, 48000, 2, area.get()) : init<Down2SRC>(96000, 48000, 2, area.get());
        std::vector<int32_t> x(2 * 200, 0);
        x[2 * 20] = 32767; // channel 0: within 16 bits for the SSE2 form
        x[2 * 41 + 1] = 16384;
        const auto y = test::drive<int32_t>(*dec, x, 2, 2, test::fixedCycles(37));
        ASSERT_GE(y.size(), 2u * 100);
        for (int j = 0; j < 100; ++j) {
            // The even impulse at input frame 20 reaches output frame 10 first, so tap n = j - 10.
            // For example j = 12 gives n = 2 and q15[2] = -6. Outside 0..31 the output must be 0.
            const int n = j - 10;
            const int32_t tap = (n >= 0 && n < 32) ? q15[n < 16 ? n : 31 - n] : 0;
            // 32767 instead of 32768: the tap less at most one unit.
            EXPECT_NEAR(y[2 * j], tap, 1) << "sse2 " << sse2 << " frame " << j;
            // Odd input frame 41 meets only the centre tap: 16384 x 0.5 = 8192, at output (41 - 1)
            // / 2 + 16 = 36. Every other frame of channel 1 must be exactly 0.
            EXPECT_EQ(y[2 * j + 1], j == 20 + 16 ? 8192 : 0) << "sse2 " << sse2 << " frame " << j;
        }

        // Interpolator: impulse 32767 at input frame 5 gives the taps on the
        // new frames and the impulse itself, 15.5 input frames later.
        auto up = sse2 ? init<Up2SRCSSE2>(24000, 48000, 2, area.get()) : init<Up2SRC>(24000, 48000, 2, area.get());
        std::vector<int32_t> u(2 * 60, 0);
        u[2 * 5] = 32767;
        const auto z = test::drive<int32_t>(*up, u, 2, 2, test::fixedCycles(41));
        ASSERT_GE(z.size(), 2u * 110);
        for (int j = 0; j < 55; ++j) {
            // New frames are the even outputs 2j, with tap n = j - 5 counted from the impulse
            // frame. For example j = 5 gives q16[0] = -1.
            const int n = j - 5;
            const int32_t tap = (n >= 0 && n < 32) ? q16[n < 16 ? n : 31 - n] : 0;
            EXPECT_NEAR(z[2 * (2 * j)], tap, 1) << "sse2 " << sse2 << " new frame " << j;
            // Odd outputs 2j + 1 copy input frame j - 15, so the impulse at frame 5 shows at j =
            // 20.
            EXPECT_EQ(z[2 * (2 * j + 1)], j == 5 + 15 ? 32767 : 0) << "sse2 " << sse2 << " copy " << j;
        }
    }
}

TEST(HalfBand, ConstantGain) {
    test::StagingArea area;
    // Integer decimator: v * (16384 + 2 * 8190) / 32768, slightly below v.
    for (int ratio : {2, 4}) {
        // Ratio 4 is 192000 -> 48000, which passes the signal through the decimator twice.
        auto dec = init<Down2SRC>(48000 * ratio, 48000, 4, area.get());
        std::vector<int32_t> x(4 * 600, 10000);
        const auto y = test::drive<int32_t>(*dec, x, 4, 4, test::fixedCycles(50));
        // 10000 >> 1 = 5000 from the centre, plus 163800000 >> 15 = 4998, gives 9998.
        const int32_t once = 5000 + (2 * 8190 * 10000 >> 15); // 9998
        // Ratio 4 applies the same sum to 9998: 4999 + (163767240 >> 15) = 4999 + 4997 = 9996.
        const int32_t expect = ratio == 2 ? once : (once >> 1) + (2 * 8190 * once >> 15);
        // Frame 100 lies well past the filter's start-up, where the output has settled.
        EXPECT_EQ(y[4 * 100], expect) << ratio;
    }
    auto fdec = init<FltDown2SRC>(96000, 48000, 2, area.get());
    std::vector<float> fx(2 * 400, 1.0f);
    const auto fy = test::drive<float>(*fdec, fx, 2, 2, test::fixedCycles(50));
    EXPECT_NEAR(fy[2 * 100], 1.0f, 1e-5f); // the listed values sum to 0.25 within 3e-6
    // Interpolators are exact at 0 Hz: the new frame sums to 2 x 16384 / 32768.
    auto up = init<Up2SRC>(12000, 48000, 2, area.get());
    std::vector<int32_t> u(2 * 300, -7777);
    const auto z = test::drive<int32_t>(*up, u, 2, 2, test::fixedCycles(100));
    // From output frame 200 on, both copied and new frames must equal the input exactly; earlier
    // frames belong to start-up.
    for (size_t i = 2 * 200; i < 2 * 600; ++i) ASSERT_EQ(z[i], -7777) << i;
}

TEST(HalfBand, DecimatorCarriesPendingFramesAcrossCalls) {
    test::StagingArea area;
    for (bool padded : {false, true}) {
        Down2SRC dec(padded);
        ASSERT_EQ(dec.Init(96000, 48000, 6, area.get()), 0);
        CSrcInputBuffer* buf = dec.InputBuffer();
        // The padded layout has 8 slots per frame, of which 6 carry audio.
        const int stride = padded ? 8 : 6;
        // Frame f carries f + 1 in every slot; unused slots carry garbage.
        auto write = [&](int first, int count) {
            int32_t* w = reinterpret_cast<int32_t*>(buf->WritePointer());
            for (int f = 0; f < count; ++f)
                for (int s = 0; s < stride; ++s) w[f * stride + s] = s < 6 ? (first + f + 1) * 1000 : 0x7FFFFFFF;
            buf->CommitWritten(uint32_t(count));
        };
        int in = 5, out = 100;
        // Five input frames make two output frames, and all five are still accepted.
        dec.CalcFrames(&in, &out);
        EXPECT_EQ(in, 5);
        EXPECT_EQ(out, 2);
        write(0, 5);
        std::vector<int32_t> acc(6 * 100, 0);
        // Process counts samples: 2 frames x 6 channels = 12.
        EXPECT_EQ(dec.Process(acc.data(), 600), 12);
        // The fifth, unpaired frame stays inside the converter.
        EXPECT_EQ(dec.Pending(), 1);
        // The buffer gave up all five frames even though one is held back.
        EXPECT_EQ(buf->FramesConsumed(), 5u);
        buf->Rewind();
        // The history lead is cleared by Rewind; the pending frame must come
        // back from the converter itself, whole in the padded layout too.
        for (int call = 0; call < 40; ++call) {
            in = 3;
            out = 100;
            dec.CalcFrames(&in, &out);
            // write uses in as CalcFrames adjusted it, and continues the f + 1 numbering from
            // frame 5.
            write(5 + 3 * call, in);
            dec.Process(acc.data(), out * 6);
            EXPECT_EQ(buf->FramesConsumed(), uint32_t(in));
            buf->Rewind();
        }
        // Against a decimator fed all 125 frames in one call.
        Down2SRC whole(padded);
        ASSERT_EQ(whole.Init(96000, 48000, 6, area.get()), 0);
        buf = whole.InputBuffer();
        // 125 frames give 62 outputs (372 samples), with one frame left pending.
        write(0, 125);
        std::vector<int32_t> ref(6 * 100, 0);
        EXPECT_EQ(whole.Process(ref.data(), 6 * 62), 6 * 62);
        std::vector<int32_t> acc2(6 * 62, 0);
        // A fresh converter is fed the same 125 frames in chunks of 3 (the last chunk is 2) and
        // must match the one-call result sample for sample.
        Down2SRC chunked(padded);
        ASSERT_EQ(chunked.Init(96000, 48000, 6, area.get()), 0);
        buf = chunked.InputBuffer();
        int pos = 0, produced = 0;
        while (pos < 125) {
            in = std::min(3, 125 - pos);
            out = 100;
            chunked.CalcFrames(&in, &out);
            write(pos, in);
            produced += chunked.Process(acc2.data() + produced, out * 6) / 1;
            pos += in;
            buf->Rewind();
        }
        ASSERT_EQ(produced, 6 * 62);
        for (int i = 0; i < 6 * 62; ++i) ASSERT_EQ(acc2[i], ref[i]) << "padded " << padded << " sample " << i;
    }
}

TEST(HalfBand, InterpolatorKeepsSurplusFrames) {
    test::StagingArea area;
    Up2SRC up;
    ASSERT_EQ(up.Init(22050, 44100, 2, area.get()), 0);
    CSrcInputBuffer* buf = up.InputBuffer();
    // Asking for 7 outputs while offering 10 frames trims the input to 4, since doubling 4 frames
    // makes 8 and one is left over.
    int in = 10, out = 7;
    up.CalcFrames(&in, &out);
    EXPECT_EQ(in, 4);
    EXPECT_EQ(out, 7);
    int32_t* w = reinterpret_cast<int32_t*>(buf->WritePointer());
    // 20 samples are 10 stereo frames. All are committed, but only the 4 that CalcFrames allowed
    // are consumed.
    for (int i = 0; i < 20; ++i) w[i] = 100 * (i + 1);
    buf->CommitWritten(10);
    std::vector<int32_t> acc(16, 0);
    // 14 samples = 7 frames.
    EXPECT_EQ(up.Process(acc.data(), 14), 14);
    EXPECT_EQ(buf->FramesConsumed(), 4u);
    // The eighth frame made from the 4 inputs is kept for the next call.
    EXPECT_EQ(up.Surplus(), 1);
    buf->Rewind();
    in = 0;
    out = 3;
    up.CalcFrames(&in, &out);
    EXPECT_EQ(in, 0);
    EXPECT_EQ(out, 1); // the surplus frame, with no new input
    // 2 samples = 1 stereo frame, which drains the surplus.
    EXPECT_EQ(up.Process(acc.data() + 14, 2), 2);
    EXPECT_EQ(up.Surplus(), 0);
}

TEST(HalfBand, FourTimesInterpolatorRepeatsEveryInputFrame) {
    test::StagingArea area;
    for (bool sse2 : {false, true}) {
        // 48000 -> 192000 runs two doubling stages on 8 channels.
        auto up = sse2 ? init<FltUp2SRCSSE2>(48000, 192000, 8, area.get()) : init<FltUp2SRC>(48000, 192000, 8, area.get());
        std::mt19937 rng(4);
        // Values up to 2^23 in magnitude, so the copies are checked bit for bit at float
        // precision.
        std::uniform_real_distribution<float> d(-8388608.0f, 8388608.0f);
        std::vector<float> x(8 * 300);
        for (float& v : x) v = d(rng);
        // Stage one puts input k at 2(k + 15) + 1 = 2k + 31. Stage two puts frame m at 2(m + 15) +
        // 1, giving 4k + 62 + 31 = 4k + 93.
        const auto y = test::drive<float>(*up, x, 8, 8, test::randomCycles(200, 2));
        // First stage: copy of frame j - 15 at odd output 2j + 1; second stage
        // again: input frame k lands on output frame 4k + 93.
        for (int k = 0; k < 250; ++k)
            for (int c = 0; c < 8; ++c) ASSERT_EQ(y[size_t(4 * k + 93) * 8 + c], x[size_t(k) * 8 + c]) << k;
    }
}

TEST(HalfBand, Sse2IntegerInterpolatorSaturatesItsInput) {
    test::StagingArea area;
    for (bool sse2 : {false, true}) {
        auto up = sse2 ? init<Up2SRCSSE2>(24000, 48000, 4, area.get()) : init<Up2SRC>(24000, 48000, 4, area.get());
        std::vector<int32_t> x(4 * 40, 0);
        // 40000 is beyond 16 bits, on channel 2 of frame 3.
        x[4 * 3 + 2] = 40000;
        const auto y = test::drive<int32_t>(*up, x, 4, 4, test::fixedCycles(64));
        // The copy of frame 3 lands at 2(3 + 15) + 1 = 37. The SSE2 form clamps it to 32767, while
        // the generic form passes it through.
        EXPECT_EQ(y[size_t(2 * (3 + 15) + 1) * 4 + 2], sse2 ? 32767 : 40000);
    }
}

// Every SIMD form against the generic one on the same random input:
// interpolators and float forms exactly, integer decimators within one unit
// per stage (they add the centre term before the final shift).
TEST(HalfBand, Sse2FormsMatchTheGenericForms) {
    // One converter kind: float or integer, and interpolator or decimator.
    struct Pair { const char* name; bool isFloat; bool interp; };
    const Pair kinds[] = {{"int decimator", false, false}, {"int interpolator", false, true},
                          {"float decimator", true, false}, {"float interpolator", true, true}};
    for (const Pair& k : kinds) {
        for (int ratio : {2, 4}) {
            // The count 3 covers an odd channel count.
            for (int ch : {2, 4, 6, 8, 3}) {
                const uint32_t lo = 24000, hi = 24000u * uint32_t(ratio);
                // Interpolators go from lo to hi, decimators from hi to lo.
                const uint32_t in = k.interp ? lo : hi, out = k.interp ? hi : lo;
                test::StagingArea a1, a2;
                test::ConverterPtr g, s;
                if (k.isFloat && k.interp) { g = init<FltUp2SRC>(in, out, ch, a1.get()); s = init<FltUp2SRCSSE2>(in, out, ch, a2.get()); }
                if (k.isFloat && !k.interp) { g = init<FltDown2SRC>(in, out, ch, a1.get()); s = init<FltDown2SRCSSE2>(in, out, ch, a2.get()); }
                if (!k.isFloat && k.interp) { g = init<Up2SRC>(in, out, ch, a1.get()); s = init<Up2SRCSSE2>(in, out, ch, a2.get()); }
                if (!k.isFloat && !k.interp) { g = init<Down2SRC>(in, out, ch, a1.get()); s = init<Down2SRCSSE2>(in, out, ch, a2.get()); }
                // The seed depends on ratio and channel count, and both forms get the same x.
                std::mt19937 rng(ratio * 10 + ch);
                std::uniform_int_distribution<int32_t> d(-10000, 10000);
                const size_t frames = 1000;
                double maxDiff = 0;
                size_t n = 0;
                if (k.isFloat) {
                    std::vector<float> x(frames * ch);
                    for (float& v : x) v = float(d(rng));
                    const auto yg = test::drive<float>(*g, x, ch, ch, test::randomCycles(60, 1));
                    const auto ys = test::drive<float>(*s, x, ch, ch, test::randomCycles(60, 1));
                    ASSERT_EQ(yg.size(), ys.size());
                    n = yg.size();
                    for (size_t i = 0; i < n; ++i) maxDiff = std::max(maxDiff, double(std::fabs(yg[i] - ys[i])));
                } else {
                    std::vector<int32_t> x(frames * ch);
                    for (int32_t& v : x) v = d(rng);
                    const auto yg = test::drive<int32_t>(*g, x, ch, ch, test::randomCycles(60, 1));
                    const auto ys = test::drive<int32_t>(*s, x, ch, ch, test::randomCycles(60, 1));
                    ASSERT_EQ(yg.size(), ys.size());
                    n = yg.size();
                    for (size_t i = 0; i < n; ++i) maxDiff = std::max(maxDiff, std::fabs(double(yg[i]) - ys[i]));
                }
                // At least 200 frames must have been compared.
                ASSERT_GT(n, size_t(ch) * 200) << k.name;
                // Floats get 1e-3, or 4e-3 when float evaluation is extended. Integer
                // interpolators must be exact. Integer decimators get 1 unit at ratio 2 and 3 at
                // ratio 4.
                const double bound = k.isFloat ? (test::kExtendedFloatEval ? 4e-3 : 1e-3) : (k.interp ? 0 : (ratio == 2 ? 1 : 3));
                EXPECT_LE(maxDiff, bound) << k.name << " ratio " << ratio << " channels " << ch;
            }
        }
    }
}

TEST(HalfBand, PaddedFormsReadEightSlotFrames) {
    test::StagingArea area;
    std::mt19937 rng(8);
    std::uniform_int_distribution<int32_t> d(-20000, 20000);
    // x8 holds the same audio as x6 in slots 0..5, and 12345678 in the pad slots.
    std::vector<int32_t> x6(6 * 800), x8(8 * 800, 12345678);
    for (int f = 0; f < 800; ++f)
        for (int c = 0; c < 6; ++c) x8[f * 8 + c] = x6[f * 6 + c] = d(rng);
    for (bool sse2 : {false, true}) {
        for (bool interp : {false, true}) {
            // Interpolation runs 12000 -> 48000 (ratio 4); decimation runs 96000 -> 48000 (ratio
            // 2).
            const uint32_t in = interp ? 12000 : 96000, out = interp ? 48000 : 48000;
            test::ConverterPtr plain, padded;
            if (interp) {
                plain = sse2 ? init<Up2SRCSSE2>(in, out, 6, area.get(), false) : init<Up2SRC>(in, out, 6, area.get(), false);
                padded = sse2 ? init<Up2SRCSSE2>(in, out, 6, area.get(), true) : init<Up2SRC>(in, out, 6, area.get(), true);
            } else {
                plain = sse2 ? init<Down2SRCSSE2>(in, out, 6, area.get(), false) : init<Down2SRC>(in, out, 6, area.get(), false);
                padded = sse2 ? init<Down2SRCSSE2>(in, out, 6, area.get(), true) : init<Down2SRC>(in, out, 6, area.get(), true);
            }
            EXPECT_EQ(padded->AcceptedFormat(), kFmtWordInt32Padded6);
            const auto y6 = test::drive<int32_t>(*plain, x6, 6, 6, test::randomCycles(50, 5));
            // Input stride 8 with 6 output channels; the output must equal the unpadded run
            // exactly.
            const auto y8 = test::drive<int32_t>(*padded, x8, 8, 6, test::randomCycles(50, 5));
            EXPECT_EQ(y6, y8) << "sse2 " << sse2 << " interp " << interp;
        }
    }
}

} // namespace
} // namespace mrv
