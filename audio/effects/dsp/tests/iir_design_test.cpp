// Butterworth cascades, sections and biquad cascades against double-precision
// references written here: the analogue Butterworth prototype through the
// bilinear transform, and direct difference equations.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "audio/effects/dsp/biquad_cascade.h"
#include "audio/effects/dsp/butterworth_cascade.h"
#include "audio/effects/dsp/effect_status.h"
#include "audio/effects/dsp/iir_section.h"

namespace mrv {
namespace {

// Checks the Butterworth cascade, the single IIR sections and the biquad cascade by running
// signals through them and comparing the output with double-precision values computed here. The
// Butterworth tests measure steady-state gain with measuredGain and compare it with referenceGain.
// They also check which arguments are refused and how an odd design is laid out in sections. The
// section and biquad tests replay the difference equations sample by sample. Every object comes
// from its factory and is owned by a unique_ptr, and state carries across Tick, Process and split
// calls, so each reference keeps its own history variables in the same order.
constexpr double kPi = std::numbers::pi;

// Steady-state gain of the cascade at f: a sine run through it, amplitude by
// correlation over whole periods after the transient has died away.
double measuredGain(CButterworthCascade& c, double f, int rate) {
    // Eight tenths of a second of samples (38400 at 48 kHz) run before measuring, so the filter's
    // transient has decayed.
    const int settle = 8 * rate / 10;
    // Whole periods over about half a second; DC and Nyquist any even count.
    int n = rate / 2;
    // Whole periods keep the cos and sin sums free of leakage: at 1000 Hz and 48000 Hz, round(500)
    // = 500 periods of 48 samples gives n = 24000, and at least one period is always used.
    if (f > 0.0 && f < rate / 2.0) n = int(std::round(std::max(1.0, std::round(f * 0.5)) * rate / f));
    std::vector<float> x(size_t(settle + n)), y(x.size());
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(std::cos(2.0 * kPi * f * double(i) / rate));
    c.Process(x.data(), y.data(), int32_t(x.size()));
    double sc = 0, ss = 0;
    for (int i = settle; i < settle + n; ++i) {
        const double ph = 2.0 * kPi * f * double(i) / rate;
        sc += y[size_t(i)] * std::cos(ph);
        ss += y[size_t(i)] * std::sin(ph);
    }
    // At Nyquist cos(ph) alternates +1 and -1 and sin(ph) is zero, so the amplitude is the plain
    // mean of y times cos.
    if (f >= rate / 2.0 - 1e-9) return std::fabs(sc) / n;
    // At DC the sum is A times n and keeps its sign, so an inverting filter shows as a negative
    // gain.
    if (f == 0.0) return sc / n;
    // At other frequencies a sine of amplitude A correlates to A*n/2 across the two quadrature
    // sums, hence the factor 2.
    return 2.0 * std::hypot(sc, ss) / n;
}

// |H| of the digital Butterworth: the analogue prototype |H(jW)|^2 =
// 1 / (1 + (W/Wc)^(2N)) with W = tan(w/2), Wc = tan(wc/2) (bilinear transform).
double referenceGain(int order, int type, double f, int rate, double fc) {
    const double W = std::tan(kPi * f / rate);
    const double Wc = std::tan(kPi * fc / rate);
    // Type 0 is low-pass and type 1 high-pass, as in Design; at f = fc the ratio is 1 and the gain
    // 1/sqrt(2), the -3.0103 dB the tests expect.
    double ratio = type == 0 ? W / Wc : Wc / W;
    // A high-pass has no output at DC, and W is 0 there, so the ratio would divide by zero.
    if (type == 1 && f == 0.0) return 0.0;
    return 1.0 / std::sqrt(1.0 + std::pow(ratio, 2.0 * order));
}

TEST(ButterworthCascade, OrdersOneToSevenMeetTheirResponse) {
    const int rate = 48000;
    for (int type = 0; type <= 1; ++type) {
        for (int order = 1; order <= 7; ++order) {
            for (double fc : {1000.0, 6000.0}) {
                SCOPED_TRACE(testing::Message() << "type " << type << " order " << order << " cutoff " << fc);
                std::unique_ptr<CButterworthCascade> c(createButterworthCascade());
                ASSERT_NE(c, nullptr);
                ASSERT_EQ(c->Design(order, type, rate, float(fc)), kFxOk);
                // An order-N design has N / 2 second-order sections, plus one first-order section
                // when N is odd.
                EXPECT_EQ(c->sectionCount, order / 2);
                EXPECT_EQ(c->firstOrder != nullptr, (order & 1) != 0);
                EXPECT_NEAR(20.0 * std::log10(measuredGain(*c, fc, rate)), -3.0103, 0.02);
                // The band edge where the gain is exactly 1: DC for the low-pass, Nyquist for the
                // high-pass.
                const double pass = type == 0 ? 0.0 : rate / 2.0;
                EXPECT_NEAR(measuredGain(*c, pass, rate), 1.0, 1e-4);
                for (double f : {fc / 2, fc * 1.5, 12000.0}) {
                    const double ref = referenceGain(order, type, f, rate, fc);
                    // The tolerance is absolute near zero and relative above it: 2e-4 plus a tenth
                    // of a percent of the reference.
                    EXPECT_NEAR(measuredGain(*c, f, rate), ref, 2e-4 + 1e-3 * ref) << "at " << f << " Hz";
                }
            }
        }
    }
}

TEST(ButterworthCascade, RefusesBadDesignsAndCopiesUndesigned) {
    std::unique_ptr<CButterworthCascade> c(createButterworthCascade());
    ASSERT_NE(c, nullptr);
    struct Case { int order, type, rate; float fc; };
    // The test expects refusal for orders outside 0..7, a type other than 0 or 1, a cutoff of 0,
    // 0.5 Hz, at Nyquist or NaN, a rate of 0, and a 48001 Hz rate with a 24000 Hz cutoff.
    for (const Case& k : {Case{8, 0, 48000, 100}, Case{-1, 0, 48000, 100}, Case{2, 2, 48000, 100},
                          Case{2, 0, 48000, 0}, Case{2, 0, 48000, 0.5f}, Case{2, 0, 48000, 24000},
                          Case{2, 0, 0, 100}, Case{2, 0, 48000, NAN}, Case{2, 0, 48001, 24000}}) {
        EXPECT_EQ(c->Design(k.order, k.type, k.rate, k.fc), kFxBadArgument) << k.order << " " << k.type << " " << k.fc;
    }
    // No refused design may mark the cascade as designed, and an undesigned cascade copies its
    // input to the output unchanged.
    EXPECT_EQ(c->designed, 0);
    std::vector<float> x{1.0f, -2.0f, 3.0f}, y(3);
    c->Process(x.data(), y.data(), 3);
    EXPECT_EQ(y, x);

    // Order 0 succeeds and copies.
    ASSERT_EQ(c->Design(0, 0, 48000, 100), kFxOk);
    c->Process(x.data(), y.data(), 3);
    EXPECT_EQ(y, x);
    // A refused design leaves a good one alone.
    ASSERT_EQ(c->Design(2, 0, 48000, 1000), kFxOk);
    // Order 9 is out of range, so the order and the sections of the order-2 design must remain.
    EXPECT_EQ(c->Design(9, 0, 48000, 1000), kFxBadArgument);
    EXPECT_EQ(c->order, 2);
    EXPECT_NE(c->sections[0], nullptr);
}

TEST(ButterworthCascade, OddLowPassHasTheDocumentedSections) {
    std::unique_ptr<CButterworthCascade> c(createButterworthCascade());
    ASSERT_EQ(c->Design(3, 0, 48000, 100), kFxOk);
    ASSERT_NE(c->sections[0], nullptr);
    EXPECT_EQ(c->sections[1], nullptr);
    // Both zeros of the second-order section sit at z = -1 (numerator 1 + 2z^-1 + z^-2). The
    // first-order coefficient of -1 gives y = e + x1, whose zero is also at -1, so the response
    // falls to zero at Nyquist.
    EXPECT_EQ(c->sections[0]->b1, 2.0f);
    EXPECT_EQ(c->sections[0]->b2, 1.0f);
    ASSERT_NE(c->firstOrder, nullptr);
    EXPECT_EQ(c->firstOrder->b, -1.0f);
    // DC gain 1: a long constant input settles at its value.
    std::vector<float> x(96000, 1000.0f);
    c->Process(x.data(), x.data(), int32_t(x.size()));
    EXPECT_NEAR(x.back(), 1000.0f, 0.5f);
}

// Direct difference equations in double precision.
TEST(IirSection, SectionsFollowTheirDifferenceEquations) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(500);
    for (auto& v : x) v = u(rng);

    std::unique_ptr<CFirstOrderSection> f(createFirstOrderSection());
    f->SetFirstOrder(0.3f, 0.9f);
    f->SetGain(0.7f);
    std::unique_ptr<CSecondOrderSection> s(createSecondOrderSection());
    // Complex zeros at 0.2 +- 0.9j give b1 = -2 * 0.2 and b2 = 0.2^2 + 0.9^2. Real poles 0.5 and
    // -0.25 give a1 = -(0.5 - 0.25) and a2 = 0.5 * -0.25.
    s->SetZerosComplex(0.2f, 0.9f);    // b1 = -0.4, b2 = 0.85
    s->SetPolesReal(0.5f, -0.25f);     // a1 = -0.25, a2 = -0.125
    s->SetGain(1.5f);
    EXPECT_FLOAT_EQ(s->b1, -0.4f);
    EXPECT_FLOAT_EQ(s->b2, 0.85f);
    EXPECT_FLOAT_EQ(s->a1, -0.25f);
    EXPECT_FLOAT_EQ(s->a2, -0.125f);

    std::vector<float> yf(x.size()), ys(x.size());
    // Half by Tick, half by Process in place: state carries across both.
    for (size_t i = 0; i < 100; ++i) yf[i] = f->Tick(x[i]), ys[i] = s->Tick(x[i]);
    std::copy(x.begin() + 100, x.end(), yf.begin() + 100);
    std::copy(x.begin() + 100, x.end(), ys.begin() + 100);
    f->Process(yf.data() + 100, yf.data() + 100, int32_t(x.size() - 100));
    s->Process(ys.data() + 100, ys.data() + 100, int32_t(x.size() - 100));

    // The reference applies the gain to the input first and keeps the gained input as x history.
    // The feedback terms therefore enter with a1 and a2 negated, so -(-0.25) becomes +0.25.
    double fx1 = 0, fy1 = 0, sx1 = 0, sx2 = 0, sy1 = 0, sy2 = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double e = 0.7 * x[i];
        const double y = e - 0.3 * fx1 + 0.9 * fy1;
        fx1 = e, fy1 = y;
        EXPECT_NEAR(yf[i], y, 1e-4) << i;
        const double g = 1.5 * x[i];
        const double z = g - 0.4 * sx1 + 0.85 * sx2 + 0.25 * sy1 + 0.125 * sy2;
        sx2 = sx1, sx1 = g, sy2 = sy1, sy1 = z;
        EXPECT_NEAR(ys[i], z, 1e-4) << i;
    }
    f->Reset();
    s->Reset();
    // After Reset all history is zero, so a unit impulse comes out as the gain alone.
    EXPECT_FLOAT_EQ(f->Tick(1.0f), 0.7f);
    EXPECT_FLOAT_EQ(s->Tick(1.0f), 1.5f);
}

TEST(BiquadCascade, SectionsRunInSeriesWithTheGainOnEachInput) {
    std::unique_ptr<CBiquadCascade> c(createBiquadCascade(3));
    ASSERT_NE(c, nullptr);
    // Each section takes six values in the order b0, b1, b2, a0, a1, a2; the reference never reads
    // a0 (r[3]).
    const float rows[12] = {0.5f, 0.2f, -0.1f, 1.0f, -0.3f, 0.1f, 1.0f, -1.0f, 0.25f, 1.0f, 0.4f, 0.2f};
    // Four sections exceed the three the cascade was created with, so the call is refused.
    EXPECT_EQ(c->SetCoefficients(rows, 4, 0.5f), kFxBadArgument);
    ASSERT_EQ(c->SetCoefficients(rows, 2, 0.5f), kFxOk);

    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(300), y(300), z(300);
    for (auto& v : x) v = u(rng);
    // The input is split into 120 and 180 samples to check that section state carries across
    // calls.
    c->Process(x.data(), y.data(), 120);
    c->Process(x.data() + 120, y.data() + 120, 180);

    // Reference: each section over the whole signal in double precision.
    std::vector<double> ref(x.begin(), x.end());
    for (int s = 0; s < 2; ++s) {
        const float* r = rows + 6 * s;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : ref) {
            const double e = 0.5 * v;
            // Each section scales its own input by 0.5 before its difference equation, so the gain
            // applies once per section, not once overall.
            const double o = r[0] * e + r[1] * x1 + r[2] * x2 - r[4] * y1 - r[5] * y2;
            x2 = x1, x1 = e, y2 = y1, y1 = o;
            v = o;
        }
    }
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(y[i], ref[i], 1e-5) << i;

    // New coefficients clear the state: in place from the start again.
    ASSERT_EQ(c->SetCoefficients(rows, 2, 0.5f), kFxOk);
    z = x;
    c->ProcessInPlace(z.data(), 300);
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(z[i], ref[i], 1e-5) << i;

    // A cascade with no sections cannot be created.
    EXPECT_EQ(createBiquadCascade(0), nullptr);
}

} // namespace
} // namespace mrv
