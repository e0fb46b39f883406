// The two-speaker virtual surround through its factory: rates, the plain
// downmix level, the bass curves against their defining responses, mirror
// symmetry of the surround paths, and a dither state kept per object.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "audio/effects/dsp/effect_status.h"
#include "audio/effects/multichannel/speaker_surround.h"

namespace mrv {
namespace {

using Ptr = std::unique_ptr<CSpeakerSurround>;

std::vector<float> render(CSpeakerSurround& s, const std::vector<float>& in, int frames) {
    std::vector<float> out(size_t(frames * 2));
    for (int f = 0; f < frames;) {
        const int n = std::min(frames - f, 300);
        s.ProcessInterleaved(&in[size_t(f * s.inputChannels)], &out[size_t(f * 2)], n);
        f += n;
    }
    return out;
}

TEST(SpeakerSurround, RatesAndSettings) {
    Ptr s(createSpeakerSurround());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->inputChannels, 6);
    EXPECT_EQ(s->SetSampleRate(88200), kFxBadArgument);
    EXPECT_EQ(s->SetSampleRate(22050), kFxBadArgument);
    EXPECT_EQ(s->sampleRate, 48000u);
    EXPECT_EQ(s->SetSampleRate(96000), kFxOk);
    EXPECT_EQ(s->core.rate, 96000u);
    s->SetBassEnhanceLevel(1.5f);
    EXPECT_EQ(s->GetBassEnhanceLevel(), 1.5f);
    EXPECT_EQ(s->core.bassLevel, 0.6f);
    s->SetInputType(12);
    EXPECT_EQ(s->core.type, 7);
    EXPECT_EQ(s->inputChannels, 0);
    s->SetInputType(8);
    EXPECT_EQ(s->inputChannels, 2);
}

// Disabled, six channels of 1.0: left = right = 0.5 x 4 x 1.4125.
TEST(SpeakerSurround, PlainDownmixLevel) {
    Ptr s(createSpeakerSurround());
    ASSERT_TRUE(s);
    s->SetEnabled(0);
    const std::vector<float> in(6 * 600, 1.0f);
    const std::vector<float> out = render(*s, in, 600);
    for (float v : out) ASSERT_NEAR(v, 2.825f, 1e-5f);
}

// Responses from the stored coefficients against the curves' definitions:
// speaker size 0 at 48000 Hz, H0 -3 dB at 120 Hz, resonators peaking at 40,
// 60 and 80 Hz with +3, +1.5 and 0 dB.
TEST(SpeakerSurround, BassCurves) {
    Ptr s(createSpeakerSurround());
    ASSERT_TRUE(s);
    ASSERT_EQ(s->SetSampleRate(48000), kFxOk);
    s->SetSpeakerSize(0);
    const double R = 48000.0;
    auto z1 = [&](double f) { return std::polar(1.0, -2.0 * std::numbers::pi * f / R); };
    const auto& h0 = s->core.H0;
    const double h0At = h0.c0 * h0.c0 / std::norm(1.0 - double(h0.c1) * z1(120.0));
    EXPECT_NEAR(20.0 * std::log10(h0At), -3.0, 0.02);
    const CSpeakerSurround::Resonator* res[3] = {&s->core.H1, &s->core.H2, &s->core.H3};
    const double f0[3] = {40, 60, 80}, peakDb[3] = {3.0, 1.5, 0.0};
    for (int k = 0; k < 3; ++k) {
        const auto& r = *res[k];
        auto H = [&](double f) {
            const auto z = z1(f);
            return std::abs(double(r.g) * (1.0 - z * z) / (1.0 - double(r.c1) * z - double(r.c2) * z * z));
        };
        double best = 0, bestF = 0;
        for (double f = f0[k] / 2; f < f0[k] * 2; f += 0.05)
            if (H(f) > best) best = H(f), bestF = f;
        EXPECT_NEAR(bestF, f0[k], 0.02 * f0[k]) << k;
        EXPECT_NEAR(20.0 * std::log10(best), peakDb[k], 0.05) << k;
    }
}

// Type 10 (six channels): a signal on P0 and its mirror on P1 give mirrored
// outputs, likewise P2/P3; a centre-only signal gives equal outputs. Type 8
// with left = right carries no side component.
TEST(SpeakerSurround, MirrorSymmetry) {
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    const int frames = 2000;
    std::vector<float> sig(frames);
    for (float& v : sig) v = d(gen);
    auto one = [&](int type, int channels, std::vector<int> planes) {
        Ptr s(createSpeakerSurround());
        s->SetInputType(type);
        EXPECT_EQ(s->inputChannels, channels);
        std::vector<float> in(size_t(frames * channels), 0.0f);
        for (int f = 0; f < frames; ++f)
            for (int p : planes) in[size_t(f * channels + p)] = sig[size_t(f)];
        return render(*s, in, frames);
    };
    for (auto [a, b] : {std::pair{0, 1}, std::pair{2, 3}}) {
        const std::vector<float> x = one(10, 6, {a}), y = one(10, 6, {b});
        double peak = 0;
        for (int f = 0; f < frames; ++f) {
            ASSERT_NEAR(x[size_t(2 * f)], y[size_t(2 * f + 1)], 1e-4) << a;
            ASSERT_NEAR(x[size_t(2 * f + 1)], y[size_t(2 * f)], 1e-4) << a;
            peak = std::max(peak, double(std::fabs(x[size_t(2 * f)])));
        }
        EXPECT_GT(peak, 0.1);
    }
    for (auto [type, ch, planes] : {std::tuple{10, 6, std::vector<int>{4}}, std::tuple{8, 2, std::vector<int>{0, 1}}}) {
        const std::vector<float> x = one(type, ch, planes);
        for (int f = 0; f < frames; ++f) ASSERT_NEAR(x[size_t(2 * f)], x[size_t(2 * f + 1)], 1e-4) << type;
    }
}

// Each object has its own dither: two fresh objects fed the same input give
// the same output, whichever ran first.
TEST(SpeakerSurround, DitherIsPerObject) {
    const std::vector<float> in(6 * 700, 0.0f);
    Ptr a(createSpeakerSurround()), b(createSpeakerSurround());
    const std::vector<float> x = render(*a, in, 700);
    const std::vector<float> y = render(*b, in, 700);
    EXPECT_EQ(x, y);
    bool nonzero = false;
    for (float v : x) nonzero |= v != 0.0f;
    EXPECT_TRUE(nonzero); // the dither is there
}

} // namespace
} // namespace mrv
