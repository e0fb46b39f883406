// Windows, the Bessel function, the band-pass design and the FIR convolver
// against formulas and a direct convolution written here in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "audio/effects/dsp/band_pass_fir.h"
#include "audio/effects/dsp/effect_status.h"
#include "audio/effects/dsp/fir_convolver.h"
#include "audio/effects/dsp/window_design.h"
#include "audio/primitives/cpu_features.h"

namespace mrv {
namespace {

constexpr double kPi = std::numbers::pi;

// I0 by its power series.
double seriesI0(double x) {
    // Each step multiplies the term by (x/2k)², building ((x/2)^k / k!)²; the terms shrink once k
    // exceeds x/2.
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

TEST(WindowDesign, BesselI0FollowsItsSeries) {
    // A ratio test is used because I0 grows fast toward x = 20, so no single absolute tolerance
    // fits every point; −1.0 gives the same series value as 1.0.
    for (double x : {0.0, 0.5, -1.0, 2.0, 3.7, 3.75, 4.0, 6.0, 10.0, 20.0})
        EXPECT_NEAR(besselI0(float(x)) / seriesI0(x), 1.0, 1e-6) << x;
}

TEST(WindowDesign, EveryTypeMatchesItsFormula) {
    for (int N : {2, 7, 8, 63}) {
        for (int type = 0; type <= 7; ++type) {
            // The −99 fill makes any entry that designWindow skips fail the check.
            std::vector<float> w(size_t(N), -99.0f);
            ASSERT_EQ(designWindow(w.data(), type, 6.0f, N), kFxOk);
            const double M = N - 1;
            for (int i = 0; i < N; ++i) {
                // The expected value uses the mirrored index, so each window must be symmetric: N
                // = 8, i = 6 gives k = 1.
                const int k = std::min(i, N - 1 - i);
                const double b = 2 * kPi * k / M;
                double v = 1.0;
                switch (type) {
                case 0: v = 0.5 - 0.5 * std::cos(b); break;
                case 1: v = 0.54 - 0.46 * std::cos(b); break;
                case 2: v = 0.42 - 0.5 * std::cos(b) + 0.08 * std::cos(2 * b); break;
                // Type 3 reaches 1 only at an odd N's centre; N = 8 (M = 7) peaks at k = 3 with
                // 6/7.
                case 3: v = 2.0 * k / M; break;
                case 4: {
                    // The Kaiser form, with β 6.0 taken from the call; r runs from −1 at the ends
                    // to 0 at the centre.
                    const double r = (2.0 * k - M) / M;
                    v = seriesI0(6.0 * std::sqrt(1 - r * r)) / seriesI0(6.0);
                    break;
                }
                case 5: v = 0.35875 - 0.48829 * std::cos(b) + 0.14128 * std::cos(2 * b) - 0.01168 * std::cos(3 * b); break;
                case 6: v = 1.0; break;
                case 7: v = 0.28106385 - 0.52089715 * std::cos(b) + 0.19803897 * std::cos(2 * b); break;
                }
                EXPECT_NEAR(w[size_t(i)], v, 2e-6) << "N " << N << " type " << type << " i " << i;
            }
        }
    }
    std::vector<float> w(9);
    // With N = 9 and M = 8 the triangle is exact, k = 4 giving 1 and the ends 0; the 0.0 argument
    // does not change it.
    ASSERT_EQ(designWindow(w.data(), 3, 0.0f, 9), kFxOk);
    EXPECT_EQ(w[4], 1.0f);
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_EQ(w[8], 0.0f);
}

TEST(WindowDesign, SingleValueAndRefusals) {
    for (int type = 0; type <= 7; ++type) {
        float one = -1.0f;
        // N = 1 would make M zero in the formulas, yet every type returns the single value 1.
        ASSERT_EQ(designWindow(&one, type, 6.0f, 1), kFxOk);
        EXPECT_EQ(one, 1.0f) << type;
    }
    float w[4] = {5, 5, 5, 5};
    EXPECT_EQ(designWindow(w, 8, 6.0f, 4), kFxBadArgument);
    EXPECT_EQ(designWindow(w, -1, 6.0f, 4), kFxBadArgument);
    EXPECT_EQ(designWindow(w, 0, 6.0f, 0), kFxBadArgument);
    EXPECT_EQ(designWindow(nullptr, 0, 6.0f, 4), kFxBadArgument);
    // Refused calls leave the array as it was.
    EXPECT_EQ(w[0], 5.0f);
}

// y[i] = sum taps[j] x[i - j], in double.
std::vector<double> directConvolution(const std::vector<float>& taps, const std::vector<float>& x) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t j = 0; j < taps.size() && j <= i; ++j) y[i] += double(taps[j]) * x[i - j];
    return y;
}

TEST(FirConvolver, BothFormsEqualTheDirectConvolution) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(700);
    for (auto& v : x) v = u(rng);
    for (bool sse2 : {false, true}) {
        // Lengths around 4, 8 and 32 reach each SSE2 path: length 9 gives lastTap 8 and one
        // eight-step only, 13 adds a four-step, and 1 leaves an empty dot product.
        for (int len : {1, 2, 3, 4, 5, 8, 9, 13, 31, 32, 33, 63}) {
            SCOPED_TRACE(testing::Message() << "sse2 " << sse2 << " length " << len);
            std::vector<float> taps(static_cast<size_t>(len));
            for (auto& v : taps) v = u(rng);
            std::unique_ptr<CFirConvolver> c(createFirConvolver());
            ASSERT_NE(c, nullptr);
            // Set after the factory, because the factory overwrites the flag with the processor's
            // answer.
            firConvolverUseSse2(sse2);
            ASSERT_EQ(c->SetCoefficients(taps.data(), len), kFxOk);
            std::vector<float> y(x.size());
            // Uneven chunks; those of 7 run in place.
            const int sizes[] = {1, 32, 7, 32, 17};
            for (size_t pos = 0, k = 0; pos < x.size(); ++k) {
                const int n = int(std::min<size_t>(size_t(sizes[k % 5]), x.size() - pos));
                if (n == 7) {
                    std::copy(x.begin() + long(pos), x.begin() + long(pos) + n, y.begin() + long(pos));
                    c->ConvolveChunk(y.data() + pos, y.data() + pos, n);
                } else {
                    c->ConvolveChunk(x.data() + pos, y.data() + pos, n);
                }
                pos += size_t(n);
            }
            const auto ref = directConvolution(taps, x);
            // The tolerance scales with length because float rounding builds up per tap.
            for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], ref[i], 2e-5 * len) << i;
        }
    }
    // Restores the flag so later tests run the form the processor supports.
    firConvolverUseSse2(CpuFeatures().hasSse2());
    std::unique_ptr<CFirConvolver> c(createFirConvolver());
    EXPECT_EQ(c->SetCoefficients(nullptr, 3), kFxBadArgument);
    float t = 1.0f;
    EXPECT_EQ(c->SetCoefficients(&t, 0), kFxBadArgument);
}

TEST(BandPassFir, DesignMatchesTheWindowedSincAndPassesItsBand) {
    std::unique_ptr<CBandPassFir> f(createBandPassFir());
    ASSERT_NE(f, nullptr);
    const int len = 63;
    // Band 0.1 to 0.2 of the sample rate at odd length 63; the expected taps below use the type-4
    // window formula with β 6.
    ASSERT_EQ(f->Design(0.1f, 0.2f, len, 4), kFxOk);
    EXPECT_EQ(f->active, 1);
    // Taps: the impulse response.
    std::vector<float> imp(static_cast<size_t>(len), 0.0f), h(static_cast<size_t>(len));
    imp[0] = 1.0f;
    // An impulse at index 0 over len samples returns exactly the taps.
    f->Process(imp.data(), h.data(), len);
    const int m = len / 2;
    for (int i = 0; i < len; ++i) {
        const int d = std::abs(i - m);
        // A low-pass sinc of half-width 0.05, doubled and moved to the centre 0.15 by the cosine;
        // at d = 0 it is 0.2.
        const double sinc = d == 0 ? 2 * 0.1 : 2 * std::sin(kPi * 0.1 * d) / (kPi * d) * std::cos(2 * kPi * 0.15 * d);
        // r maps i = 0..62 onto −1..1, so i = 31 gives r = 0 and a window value of 1.
        const double r = (2.0 * i - (len - 1)) / (len - 1);
        const double win = seriesI0(6.0 * std::sqrt(1 - r * r)) / seriesI0(6.0);
        EXPECT_NEAR(h[size_t(i)], sinc * win, 1e-6) << i;
    }
    // Gain near 1 in the band's middle, small far outside.
    auto gainAt = [&](double fr) {
        std::complex<double> s = 0;
        // The response at fr cycles per sample, as the sum of each tap times e^(−j2π·fr·i).
        for (int i = 0; i < len; ++i) s += double(h[size_t(i)]) * std::polar(1.0, -2 * kPi * fr * i);
        return std::abs(s);
    };
    EXPECT_NEAR(gainAt(0.15), 1.0, 0.01);
    EXPECT_LT(gainAt(0.02), 0.01);
    EXPECT_LT(gainAt(0.35), 0.01);
}

TEST(BandPassFir, EdgesPassThroughAndRefusals) {
    std::unique_ptr<CBandPassFir> f(createBandPassFir());
    ASSERT_NE(f, nullptr);
    std::vector<float> x{1, 2, 3, 4}, y(4);
    // Refused before any design: still a pass-through.
    EXPECT_EQ(f->Design(0.3f, 0.2f, 63, 4), kFxBadArgument);
    EXPECT_EQ(f->Design(0.1f, 0.2f, 62, 4), kFxBadArgument);
    EXPECT_EQ(f->Design(NAN, 0.2f, 63, 4), kFxBadArgument);
    EXPECT_EQ(f->Design(0.1f, NAN, 63, 4), kFxBadArgument);
    // Ordered edges that clamping would turn around.
    EXPECT_EQ(f->Design(0.6f, 0.7f, 63, 4), kFxBadArgument);
    EXPECT_EQ(f->Design(-0.4f, -0.2f, 63, 4), kFxBadArgument);
    EXPECT_EQ(f->active, 0);
    f->Process(x.data(), y.data(), 4);
    EXPECT_EQ(y, x);
    // The whole band is a pass-through, also after an active design.
    ASSERT_EQ(f->Design(0.1f, 0.2f, 63, 4), kFxOk);
    // Edges beyond both ends are accepted here, unlike the ordered pair 0.6, 0.7 refused above.
    ASSERT_EQ(f->Design(-1.0f, 2.0f, 63, 4), kFxOk);
    EXPECT_EQ(f->active, 0);
    f->Process(x.data(), y.data(), 4);
    EXPECT_EQ(y, x);
    std::vector<float> taps(8);
    // The free design function refuses reversed edges as well.
    EXPECT_EQ(designBandPass(taps.data(), 0.2f, 0.1f, 8, 4), kFxBadArgument);
}

} // namespace
} // namespace mrv
