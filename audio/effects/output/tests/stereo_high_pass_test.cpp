#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

#include "audio/effects/output/stereo_high_pass.h"

namespace mrv {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kBadArgument = int32_t(0xC0000001u);

// |H| of n stages of (1 - A(z)) / 2, A(z) = (a + z^-1) / (1 + a z^-1), with
// a from the bilinear prewarp of the cutoff.
double reference(double f, double cutoff, double rate, int order) {
    const double t = std::tan(kPi * cutoff / rate);
    const double a = (t - 1.0) / (t + 1.0);
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / rate);
    const std::complex<double> A = (a + z1) / (1.0 + a * z1);
    return std::pow(std::abs((1.0 - A) / 2.0), order);
}

// Amplitude of the sine of frequency f (cycles per sample) in x[from..to)
// by projection on sine and cosine.
double amplitude(const float* x, int stride, int from, int to, double f) {
    double s = 0.0, c = 0.0;
    for (int i = from; i < to; ++i) {
        s += x[size_t(i) * stride] * std::sin(2.0 * kPi * f * i);
        c += x[size_t(i) * stride] * std::cos(2.0 * kPi * f * i);
    }
    return 2.0 * std::hypot(s, c) / (to - from);
}

// Steady-state gain of a sine through one channel, the other silent.
double measure(CStereoHighPass& hp, double f, double rate, int channel) {
    const int n = int(rate); // one second: the filter settles long before
    std::vector<float> buf(size_t(2 * n), 0.0f);
    for (int i = 0; i < n; ++i) buf[2 * i + channel] = float(std::sin(2.0 * kPi * f * i / rate));
    hp.Process(buf.data(), buf.data(), n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(buf[2 * i + 1 - channel], 0.0f);
    return amplitude(buf.data() + channel, 2, n / 2, n, f / rate);
}

TEST(StereoHighPass, ResponseIsMinus3dBAtTheCutoffPerStageAndFollowsTheAllPassDesign) {
    struct Case { int rate, cutoff, order; } cases[] = {
        {48000, 100, 1}, {48000, 100, 2}, {44100, 1000, 1}, {96000, 250, 2}, {192000, 5000, 1}, {8000, 3000, 2}};
    for (const Case& c : cases) {
        std::unique_ptr<CStereoHighPass> hp(createStereoHighPass());
        ASSERT_TRUE(hp);
        ASSERT_EQ(hp->SetFormat(c.rate, 2), 0);
        ASSERT_EQ(hp->SetChannel(c.cutoff, c.order, -1), 0);
        ASSERT_TRUE(hp->IsActive());
        // One measurement per fresh state: the other channel must stay silent.
        const double atCutoff = 20.0 * std::log10(measure(*hp, c.cutoff, c.rate, 0));
        EXPECT_NEAR(atCutoff, -3.0103 * c.order, 0.05) << c.rate << " " << c.cutoff;
        for (double m : {0.5, 2.0, 8.0}) {
            const double f = c.cutoff * m;
            if (f >= c.rate / 2.0) continue;
            hp->SetChannel(c.cutoff, c.order, -1);
            EXPECT_NEAR(measure(*hp, f, c.rate, 1), reference(f, c.cutoff, c.rate, c.order), 2e-3) << f;
        }
    }
}

TEST(StereoHighPass, ConstantInputDecaysToZeroAndOutputStaysBounded) {
    std::unique_ptr<CStereoHighPass> hp(createStereoHighPass());
    ASSERT_EQ(hp->SetFormat(48000, 2), 0);
    ASSERT_EQ(hp->SetChannel(200, 1, 0), 0);
    ASSERT_EQ(hp->SetChannel(200, 2, 1), 0);
    const int n = 4800;
    std::vector<float> buf(size_t(2 * n), 1.0f);
    hp->Process(buf.data(), buf.data(), n);
    EXPECT_LT(std::fabs(buf[2 * (n - 1)]), 1e-5f);
    EXPECT_LT(std::fabs(buf[2 * (n - 1) + 1]), 1e-5f);

    // Bounded: never more than the impulse response's absolute sum (a
    // double-precision run of the same section) times the input's peak.
    const double t = std::tan(kPi * 200 / 48000.0);
    const double a = (t - 1.0) / (t + 1.0);
    double l1 = 0.0, xPrev = 0.0, aPrev = 0.0;
    for (int i = 0; i < 100000; ++i) {
        const double x = i == 0 ? 1.0 : 0.0;
        const double A = a * (x - aPrev) + xPrev;
        xPrev = x;
        aPrev = A;
        l1 += std::fabs((x - A) / 2.0);
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    ASSERT_EQ(hp->SetChannel(200, 1, -1), 0);
    std::vector<float> noise(size_t(2 * n));
    for (float& v : noise) v = u(rng) > 0 ? 1.0f : -1.0f;
    hp->Process(noise.data(), noise.data(), n);
    for (float v : noise) ASSERT_LE(std::fabs(v), l1 + 1e-4);
}

TEST(StereoHighPass, RefusedSettingsAndFormats) {
    std::unique_ptr<CStereoHighPass> hp(createStereoHighPass());
    ASSERT_TRUE(hp);
    // Before a format the rate reads as 48000.
    EXPECT_EQ(hp->SetChannel(24000, 1, 0), 0);
    struct Case { int cutoff, order, channel; } bad[] = {
        {30000, 1, 0}, {100, 3, -1}, {100, -1, 0}, {-5, 1, 0}, {100, 1, 2}, {100, 1, -2}};
    for (const Case& c : bad) {
        ASSERT_EQ(hp->SetChannel(100, 1, -1), 0);
        EXPECT_EQ(hp->SetChannel(c.cutoff, c.order, c.channel), kBadArgument) << c.cutoff << " " << c.order;
        EXPECT_EQ(hp->ch[0].order, 0);
        EXPECT_EQ(hp->ch[1].order, 0);
        EXPECT_FALSE(hp->IsActive());
    }
    for (int channels : {1, 4, 6, 8})
        EXPECT_EQ(hp->SetFormat(48000, channels), kBadArgument) << channels;
    EXPECT_EQ(hp->SetFormat(7999, 2), kBadArgument);
    EXPECT_EQ(hp->SetFormat(192001, 2), kBadArgument);
    // A new rate reapplies the cutoffs; one the new rate cannot hold fails.
    ASSERT_EQ(hp->SetFormat(48000, 2), 0);
    ASSERT_EQ(hp->SetChannel(6000, 1, -1), 0);
    EXPECT_EQ(hp->SetFormat(8000, 2), kBadArgument);
    EXPECT_FALSE(hp->IsActive());

    // Order 0 passes unchanged, bit for bit, in place or not.
    ASSERT_EQ(hp->SetFormat(44100, 2), 0);
    ASSERT_EQ(hp->SetChannel(100, 0, -1), 0);
    std::vector<float> in = {1e30f, -3.0f, 0.25f, 7.0f}, out(4, 0.0f);
    hp->Process(in.data(), out.data(), 2);
    EXPECT_EQ(out, in);
}

} // namespace
} // namespace mrv
