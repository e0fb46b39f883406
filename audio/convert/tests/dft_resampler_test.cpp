#include "audio/convert/dft_resampler.h"

#include "audio/convert/tests/pcm_test_support.h"
#include "tests/support/float_eval.h"
#include "tests/support/simd_forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <memory>
#include <vector>

namespace mrv {
namespace {

using testing_support::randomFloat;

std::unique_ptr<CDftResampler> make(uint32_t in, uint32_t out, int32_t length) {
    std::unique_ptr<CDftResampler> r(new (0, mrvTag("X016")) CDftResampler);
    EXPECT_EQ(r->Init(in, out, length), 0);
    return r;
}

TEST(DftResampler, TargetLengthAndBinsFollowTheRates) {
    struct Case { uint32_t out; int32_t n, k; };
    const Case cases[] = {{48000, 128, 65}, {44100, 117, 59}, {22050, 59, 30}, {96000, 257, 129}, {32000, 85, 43}};
    for (const Case& c : cases) {
        auto r = make(48000, c.out, 128);
        EXPECT_EQ(r->TargetLength(), c.n) << c.out;
        EXPECT_EQ(r->BinCount(), c.k) << c.out;
    }
}

// The inverse real DFT in double precision, truncated like the resampler.
std::vector<double> referenceResponse(const std::vector<float>& re, const std::vector<float>& im, int n,
                                      double ratio, double gain) {
    std::vector<double> x(n);
    const int k = n / 2 + 1;
    for (int i = 0; i < n; ++i) {
        double s = re[0];
        for (int j = 1; j < k; ++j) {
            const double w = 2.0 * std::numbers::pi * i * j / n;
            const double f = ((n & 1) == 0 && j == n / 2) ? 1.0 : 2.0;
            s += f * (re[j] * std::cos(w) - im[j] * std::sin(w));
        }
        x[i] = gain * ratio * s / n;
    }
    return x;
}

TEST(DftResampler, ResizedResponseMatchesDoublePrecisionInverseDft) {
    for (uint32_t rate : {48000u, 44100u, 22050u, 11025u}) {
        auto r = make(48000, rate, 128);
        const int n = r->TargetLength();
        const int k = r->BinCount();
        std::vector<float> re(65), im(65);
        for (int j = 0; j < 65; ++j) {
            // A decaying spectrum keeps the response within 16 bits.
            re[j] = randomFloat(-1.0f, 1.0f) / 8.0f;
            im[j] = j == 0 ? 0.0f : randomFloat(-1.0f, 1.0f) / 8.0f;
        }
        std::vector<int16_t> out(n);
        r->ResizeSpectrum(re.data(), im.data(), out.data(), 32767.0f);

        std::vector<float> kept(re.begin(), re.begin() + k), keptIm(im.begin(), im.begin() + k);
        if ((n & 1) == 0) {
            kept[k - 1] = float(std::hypot(double(re[k - 1]), double(im[k - 1])));
            keptIm[k - 1] = 0.0f;
        }
        const auto want = referenceResponse(kept, keptIm, n, double(rate) / 48000.0, 32767.0);
        for (int i = 0; i < n; ++i) {
            const double w = std::clamp(std::trunc(want[i]), -32768.0, 32767.0);
            // Single-precision sums may cross one truncation boundary.
            ASSERT_NEAR(out[i], w, 1.0) << "rate " << rate << " sample " << i;
        }
    }
}

// The sums run in single precision in bin order, each output on its own:
// a float reference that follows that order step by step gives the same
// 16-bit values exactly where float math is SSE (x87 keeps wider sums).
TEST(DftResampler, SumsFollowBinOrderInSinglePrecision) {
    for (uint32_t rate : {48000u, 44100u, 11025u}) {
        auto r = make(48000, rate, 128);
        const int n = r->TargetLength(), k = r->BinCount();
        std::vector<float> re(65), im(65);
        for (int j = 0; j < 65; ++j) {
            re[j] = randomFloat(-1.0f, 1.0f) / 8.0f;
            im[j] = j == 0 ? 0.0f : randomFloat(-1.0f, 1.0f) / 8.0f;
        }
        if ((n & 1) == 0) im[k - 1] = 0.0f; // no Nyquist fold
        std::vector<int16_t> out(n);
        r->ResizeSpectrum(re.data(), im.data(), out.data(), 32767.0f);
        const double pi = double(3.1415927f);
        const int pairs = (n & 1) ? (n - 1) / 2 : n / 2 - 1;
        const float ratio = float(rate) / 48000.0f;
        for (int i = 0; i < n; ++i) {
            auto table = [&](int j, bool sine) {
                const float theta = float((2.0 * double(i) * double(j) * pi) / double(n));
                return float(sine ? std::sin(double(theta)) : std::cos(double(theta)));
            };
            float dc = 0.0f, ds = 0.0f;
            for (int j = 1; j <= pairs; ++j) {
                dc = test::stored(dc + test::stored(re[j] * table(j, false)));
                ds = test::stored(ds + test::stored(im[j] * table(j, true)));
            }
            float sum = re[0];
            if ((n & 1) == 0) sum = test::stored(sum + test::stored(re[n / 2] * table(n / 2, false)));
            sum = test::stored(test::stored(sum + test::stored(2.0f * dc)) - test::stored(2.0f * ds));
            const float v = test::stored(32767.0f * test::stored(ratio * test::stored(sum / float(n))));
            const int want = v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : int(v);
            if (test::kExtendedFloatEval)
                ASSERT_NEAR(out[i], want, 1) << "rate " << rate << " sample " << i;
            else
                ASSERT_EQ(out[i], want) << "rate " << rate << " sample " << i;
        }
    }
}

TEST(DftResampler, EvenLengthFoldsTheNyquistBinIntoItsMagnitude) {
    auto r = make(48000, 48000, 128);
    std::vector<float> re(65, 0.0f), im(65, 0.0f);
    re[64] = 3.0f;
    im[64] = 4.0f;
    std::vector<int16_t> out(128);
    r->ResizeSpectrum(re.data(), im.data(), out.data(), 128.0f);
    EXPECT_FLOAT_EQ(r->RealBins()[64], 5.0f);
    EXPECT_FLOAT_EQ(r->ImagBins()[64], 0.0f);
    // A lone Nyquist bin of 5 gives 5 x (-1)^i (gain 128 cancels 1/N).
    EXPECT_EQ(out[0], 5);
    EXPECT_EQ(out[1], -5);
}

TEST(DftResampler, ShortSourceLeavesUpperBinsZero) {
    // 48000 -> 96000 needs 129 bins of a 65-bin source: the rest are zero.
    auto r = make(48000, 96000, 128);
    std::vector<float> re(65, 0.0f), im(65, 0.0f);
    re[0] = 1.0f;
    ASSERT_EQ(r->TargetLength(), 257);  // 256 made odd
    std::vector<int16_t> out(257);
    r->ResizeSpectrum(re.data(), im.data(), out.data(), 257.0f);
    for (int j = 65; j < 129; ++j) ASSERT_EQ(r->RealBins()[j], 0.0f);
    // re[0] alone: every sample is gain x ratio x 1 / N = 257 x 2 / 257 = 2.
    for (int i = 0; i < 257; ++i) ASSERT_EQ(out[i], 2) << i;
}

TEST(DftResampler, OutputSaturatesAndTruncates) {
    auto r = make(48000, 48000, 128);
    std::vector<float> re(65, 0.0f), im(65, 0.0f);
    struct Case { float dc; int16_t want; };
    // A DC bin of v x N gives v in every sample at ratio 1 and gain 1.
    const Case cases[] = {{40000.0f * 128, 32767}, {-32768.0f * 128, -32768}, {-1.9f * 128, -1},
                          {-50000.0f * 128, -32768}, {1.9f * 128, 1}, {std::nanf(""), 0}};
    for (const Case& c : cases) {
        re[0] = c.dc;
        std::vector<int16_t> out(128, 77);
        r->InverseTransform(re.data(), im.data(), out.data(), 1.0f, 1.0f);
        EXPECT_EQ(out[0], c.want) << c.dc;
        EXPECT_EQ(out[127], c.want) << c.dc;
    }
}

// Every processor form against the generic one: random spectra at lengths
// that leave 0 to 3 outputs after the last full group of four, odd and even
// (with a Nyquist column), down to one or two points, and spectra that
// saturate or carry a NaN or an infinity; each object was set up for another
// rate first, so tables left from that rate would show. Exact where float math is SSE; the
// x87 generic form keeps wider sums and may land across one truncation.
TEST(DftResampler, ProcessorFormsMatchGeneric) {
    struct Case { uint32_t in, out; int32_t length; float scale; float special; };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {48000, 48000, 128, 0.125f, 0},    // N 128: four groups of four exactly, even
        {48000, 44100, 128, 0.125f, 0},    // N 117: one left over
        {48000, 48000, 126, 0.125f, 0},    // N 126: two left over, even
        {48000, 22050, 128, 0.125f, 0},    // N 59: three left over
        {48000, 96000, 128, 0.125f, 0},    // N 257, bins beyond the source zero
        {48000, 8000, 128, 0.125f, 0},     // N 21
        {48000, 48000, 2, 0.5f, 0},        // N 2: the Nyquist column alone
        {48000, 48000, 1, 0.5f, 0},        // N 1: no pairs
        {48000, 48000, 128, 64.0f, 0},     // saturates both ways
        {48000, 44100, 128, 0.125f, NAN},  // a NaN bin: every sample 0
        {48000, 44100, 128, 0.125f, inf},
    };
    unsigned seed = 20;
    for (const Case& c : cases) {
        ++seed;
        const int32_t bins = c.length / 2 + 1;
        std::vector<float> re = test::randomFloats(size_t(bins), seed, -c.scale, c.scale);
        std::vector<float> im = test::randomFloats(size_t(bins), seed + 100, -c.scale, c.scale);
        im[0] = 0.0f;
        if (c.special != 0) im[size_t(bins / 3)] = c.special;
        test::expectProcessorFormsMatchGeneric(
            [&] {
                auto r = make(48000, 32000, 128);
                EXPECT_EQ(r->Init(c.in, c.out, c.length), 0);
                std::vector<int16_t> out(size_t(r->TargetLength()) + 1, 77);
                r->ResizeSpectrum(re.data(), im.data(), out.data(), 32767.0f);
                EXPECT_EQ(out.back(), 77) << "wrote past N";
                return out;
            },
            test::kExtendedFloatEval ? 1.0 : 0.0);
        if (HasFailure()) {
            ADD_FAILURE() << "case " << c.in << " -> " << c.out << " length " << c.length;
            return;
        }
    }
}

TEST(DftResampler, AllocationFailureReturnsFour) {
    mrvSetHeapHook([](std::size_t, std::size_t) -> void* { return nullptr; });
    CDftResampler r;
    EXPECT_EQ(r.Init(48000, 44100, 128), 4);
    mrvSetHeapHook(nullptr);
}

} // namespace
} // namespace mrv
