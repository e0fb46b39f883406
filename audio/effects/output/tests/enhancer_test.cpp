/*
 * Tests the enhancer's factory, setters and rate checks, and the frequency responses of its input
 * high-pass and output low-pass records. It also checks that the output stays bounded for huge
 * inputs and that the 16-bit path agrees with the float path. response evaluates a record's
 * coefficients as a transfer function in double, so designs are checked without running audio.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

#include "audio/effects/output/enhancer.h"

namespace mrv {
namespace {

constexpr double kPi = 3.14159265358979323846;

// |H(f)| of a filter record's coefficients, in double.
double response(const EnhancerFilter& r, double f, double rate) {
    // z1 and z2 are e^-jw and e^-2jw for w = 2 pi f / rate. The denominator subtracts c[3] and
    // c[4], matching the difference equation y = c0 x + c1 x1 + c2 x2 + c3 y1 + c4 y2 used by the
    // impulse loop below.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / rate), z2 = z1 * z1;
    return std::abs((double(r.c[0]) + double(r.c[1]) * z1 + double(r.c[2]) * z2) /
                    (1.0 - double(r.c[3]) * z1 - double(r.c[4]) * z2));
}

TEST(Enhancer, FactoryTakesTwoFourSixOrEightChannelsAndSettersClamp) {
    for (int n : {0, 1, 3, 5, 7, 9, -2}) EXPECT_EQ(createEnhancer(n), nullptr) << n;
    for (int n : {2, 4, 6, 8}) {
        std::unique_ptr<CEnhancer> e(createEnhancer(n));
        ASSERT_TRUE(e) << n;
        EXPECT_EQ(e->channels, n);
        EXPECT_EQ(e->rate, 48000.0f);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(e.get()) % 16, 0u);
    }
    std::unique_ptr<CEnhancer> e(createEnhancer(2));
    // Each setter returns the value it kept: 10 Hz rises to 20 and 500 falls to 200. A mix of 150
    // becomes 100 and -3 becomes 0, and boosts of 100 and 5000 become 300 and 1200.
    EXPECT_EQ(e->SetFrequency(10), 20);
    EXPECT_EQ(e->SetFrequency(500), 200);
    EXPECT_EQ(e->SetMix(150), 100);
    EXPECT_EQ(e->SetMix(-3), 0);
    EXPECT_EQ(e->SetLowBoost(100), 300);
    EXPECT_EQ(e->SetHighBoost(5000), 1200);
    EnhancerSettings s;
    // The settings read back in their own units: 200 Hz, a mix of 0.0, and boosts of 300 and 1200
    // hundredths as 3.0 and 12.0 dB.
    e->GetSettings(&s);
    EXPECT_EQ(s.frequencyHz, 200.0f);
    EXPECT_EQ(s.mix, 0.0f);
    EXPECT_EQ(s.lowBoostDb, 3.0f);
    EXPECT_EQ(s.highBoostDb, 12.0f);
    // A damaged saved copy is clamped, not designed as it stands.
    EnhancerSettings bad{NAN, 99.0f, 7.0f, 30000.0f};
    e->SetSettings(&bad);
    e->GetSettings(&s);
    EXPECT_EQ(s.lowBoostDb, 3.0f);
    EXPECT_EQ(s.highBoostDb, 12.0f);
    EXPECT_EQ(s.mix, 1.0f);
    EXPECT_EQ(s.frequencyHz, 200.0f);
    // Rates where the filters would run away are refused; the rate stays.
    for (int r : {0, -48000, 8000, 10000, 192001}) EXPECT_EQ(e->SetSampleRate(r), int32_t(0xC0000001u)) << r;
    EXPECT_EQ(e->rate, 48000.0f);
    EXPECT_EQ(e->SetSampleRate(11025), 0);
}

TEST(Enhancer, InputHighPassIsMinus3dBAtItsFrequencyAndTheOutputLowPassOnlyAtHighRates) {
    for (int rate : {44100, 48000, 96000, 192000}) {
        for (int f : {20, 80, 200}) {
            std::unique_ptr<CEnhancer> e(createEnhancer(4));
            ASSERT_EQ(e->SetSampleRate(rate), 0);
            e->SetFrequency(f);
            // Channel 3's high-pass must be -3 dB (10 log10 of one half, -3.0103) at its set
            // frequency, and channel 0's must be unity just below half the rate.
            EXPECT_NEAR(20.0 * std::log10(response(e->inputHighPass[3], f, rate)), -3.0103, 0.05) << rate << " " << f; // float coefficients
            EXPECT_NEAR(response(e->inputHighPass[0], rate / 2.0 - 1.0, rate), 1.0, 1e-3);
            const EnhancerFilter& lp = e->outputLowPass[2];
            // From 88200 Hz the low-pass must be -3 dB at 32000 Hz and flat at 10 Hz. Below that
            // it must pass through: c[0] is 1, and c[1] and c[3] are 0.
            if (rate >= 88200) {
                EXPECT_NEAR(20.0 * std::log10(response(lp, 32000.0, rate)), -3.0103, 0.01) << rate;
                EXPECT_NEAR(response(lp, 10.0, rate), 1.0, 1e-4);
            } else {
                EXPECT_EQ(lp.c[0], 1.0f);
                EXPECT_EQ(lp.c[1], 0.0f);
                EXPECT_EQ(lp.c[3], 0.0f);
            }
        }
    }
    // Measured through the whole enhancer at 96 kHz: a 44 kHz tone is held
    // back by the 32 kHz low-pass, a 4 kHz tone of the same size is not.
    auto level = [](double f) {
        std::unique_ptr<CEnhancer> e(createEnhancer(4));
        e->SetSampleRate(96000);
        const int n = 9600;
        std::vector<float> buf(size_t(4 * n));
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 4; ++c) buf[size_t(4 * i + c)] = float(0.5 * std::sin(2.0 * kPi * f * i / 96000.0));
        e->Process(buf.data(), buf.data(), n);
        double p = 0.0;
        // Only the second half is measured, which leaves out the filters' start-up transient.
        for (int i = n / 2; i < n; ++i) p = std::max(p, double(std::fabs(buf[size_t(4 * i)])));
        return p;
    };
    EXPECT_LT(level(44000.0), 0.3 * level(4000.0));
}

TEST(Enhancer, OutputStaysWithinFullScaleForAnyInput) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int n : {2, 4, 6, 8}) {
        std::unique_ptr<CEnhancer> e(createEnhancer(n));
        e->SetLowBoost(1200);
        e->SetHighBoost(1200);
        e->SetMix(100);
        const int frames = 4800;
        std::vector<float> in(size_t(frames * n)), out(in.size());
        // Blocks of 300 samples alternate between full-scale noise and noise a million times
        // larger, so the bound is tested both during and after heavy overload.
        for (size_t i = 0; i < in.size(); ++i) in[i] = (i / 300) % 2 ? u(rng) * 1e6f : u(rng);
        e->Process(in.data(), out.data(), frames);
        for (float v : out) ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << v;
        // At 96 kHz the final low-pass may ring past the clipper's bound, by
        // no more than its impulse response's absolute sum.
        ASSERT_EQ(e->SetSampleRate(96000), 0);
        const EnhancerFilter lp = e->outputLowPass[0];
        double l1 = 0.0, x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        // Sums the absolute impulse response over 10000 samples. An input clipped to at most 1
        // cannot leave this filter with more than that sum.
        for (int i = 0; i < 10000; ++i) {
            const double x = i == 0 ? 1.0 : 0.0;
            const double y = lp.c[0] * x + lp.c[1] * x1 + lp.c[2] * x2 + lp.c[3] * y1 + lp.c[4] * y2;
            x2 = x1, x1 = x, y2 = y1, y1 = y;
            l1 += std::fabs(y);
        }
        e->Process(in.data(), out.data(), frames);
        for (float v : out) ASSERT_LE(std::fabs(v), l1 + 1e-5);
    }
}

TEST(Enhancer, SixteenBitFormFollowsTheFloatFormAcrossChunks) {
    std::unique_ptr<CEnhancer> a(createEnhancer(2)), b(createEnhancer(2));
    const int frames = 250; // two whole chunks and a part
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> u(-32768, 32767);
    std::vector<int16_t> in(size_t(2 * frames)), out(in.size());
    std::vector<float> fin(in.size()), fout(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = int16_t(u(rng));
        // Dividing by 32768 puts the float input on the scale the 16-bit form uses. The float
        // output times 32768, clamped to the int16 range, must then match within one step.
        fin[i] = float(in[i]) / 32768.0f;
    }
    a->ProcessS16(in.data(), out.data(), frames);
    b->Process(fin.data(), fout.data(), frames);
    for (size_t i = 0; i < in.size(); ++i) {
        const double expect = std::min(32767.0, std::max(-32768.0, double(fout[i]) * 32768.0));
        ASSERT_NEAR(out[i], expect, 1.0) << i;
    }
}

} // namespace
} // namespace mrv
