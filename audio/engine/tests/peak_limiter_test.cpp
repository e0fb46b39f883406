// The positioned sounds' limiter against its rule, worked out here in double
// precision: per frame the gain holds for 1024 frames after the last frame
// that reached the ceiling, else recovers by 1/8192 of its distance to 1;
// then it falls to ceiling / peak when the peak would pass the ceiling.
#include "audio/engine/peak_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace mrv {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kCeiling = 29204 * 256;

std::vector<int32_t> stereoSine(int frames, double cyclesPerFrame, double amplitude, double rightShare) {
    std::vector<int32_t> x(2 * size_t(frames));
    for (int i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2.0 * kPi * cyclesPerFrame * i);
        x[2 * size_t(i)] = int32_t(std::lround(v));
        x[2 * size_t(i) + 1] = int32_t(std::lround(v * rightShare));
    }
    return x;
}

// The rule in double precision: the gain of every frame.
std::vector<double> referenceGains(const std::vector<int32_t>& x, int channels, double ceiling) {
    std::vector<double> gains;
    double g = 1.0;
    int hold = 0;
    for (size_t f = 0; f * size_t(channels) < x.size(); ++f) {
        if (hold > 0) --hold;
        else g += (1.0 - g) / 8192.0;
        double peak = 0.0;
        for (int c = 0; c < channels; ++c) peak = std::max(peak, std::fabs(double(x[f * size_t(channels) + size_t(c)])));
        if (peak * g > ceiling) {
            g = ceiling / peak;
            hold = 1024;
        } else if (peak * g > ceiling * (1.0 - 1.0 / 1024.0)) {
            hold = 1024;
        }
        gains.push_back(g);
    }
    return gains;
}

TEST(PeakLimiter, WhatStaysWithinTheCeilingPassesUnchanged) {
    CPeakLimiter limiter(kCeiling);
    std::vector<int32_t> x = stereoSine(4800, 0.01, kCeiling, -1.0);
    x[100] = -kCeiling; // the most negative allowed value too
    const std::vector<int32_t> in = x;
    limiter.Process(x.data(), 4800, 2);
    EXPECT_EQ(x, in);
    EXPECT_EQ(limiter.Gain(), 1.0);
}

TEST(PeakLimiter, NoSampleLeavesBeyondTheCeilingAndTheWaveformIsScaledNotCut) {
    // Sines far above the ceiling (up to 16 times, the 32-bit range's
    // sixteenth), slow and fast, of one channel or two at different levels.
    struct Case { double over, cyclesPerFrame, rightShare; int channels; };
    const Case cases[] = {{1.3, 2000.0 / 48000, 1.0, 2}, {3.2, 14000.0 / 48000, 0.5, 2},
                          {16.0, 100.0 / 48000, -0.25, 2}, {2.0, 1000.0 / 48000, 0.0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.over << " x ceiling, " << c.cyclesPerFrame * 48000 << " Hz");
        const int frames = 9600;
        std::vector<int32_t> x = stereoSine(frames, c.cyclesPerFrame, c.over * kCeiling, c.rightShare);
        if (c.channels == 1)
            for (int i = 0; i < frames; ++i) x[size_t(i)] = x[2 * size_t(i)];
        x.resize(size_t(frames) * size_t(c.channels));
        const std::vector<int32_t> in = x;
        CPeakLimiter limiter(kCeiling);
        // In calls of a render pass's size: one stream.
        for (int at = 0; at < frames; at += 240) limiter.Process(x.data() + size_t(at) * size_t(c.channels), 240, c.channels);
        const std::vector<double> gains = referenceGains(in, c.channels, kCeiling);
        int32_t loudest = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            loudest = std::max(loudest, std::abs(x[i]));
            // Each sample is its input times the frame's gain, both channels
            // alike (the balance stays).
            const double want = double(in[i]) * gains[i / size_t(c.channels)];
            ASSERT_NEAR(double(x[i]), want, 1.0 + 1e-6 * std::fabs(want)) << "sample " << i;
        }
        EXPECT_LE(loudest, kCeiling);
        // The first peak is pressed to the ceiling, and the sound stays loud.
        EXPECT_GE(loudest, kCeiling - 1);
        // Once the sampled peaks have all come by (10 ms) the gain the output
        // shows holds steady: the waveform is carried down, not clipped.
        std::vector<double> heard; // output / input, where the input is large
        for (size_t i = 480 * size_t(c.channels); i < x.size(); ++i)
            if (std::abs(in[i]) >= kCeiling / 4) heard.push_back(double(x[i]) / double(in[i]));
        ASSERT_FALSE(heard.empty());
        const auto [lo, hi] = std::minmax_element(heard.begin(), heard.end());
        EXPECT_LT(20.0 * std::log10(*hi / *lo), 0.01);
        EXPECT_NEAR(*lo, 1.0 / c.over, 0.01 / c.over);
    }
}

TEST(PeakLimiter, TheGainComesBackWithinAFewTenthsOfASecondAndLetsGoAtOnce) {
    CPeakLimiter limiter(kCeiling);
    std::vector<int32_t> loud = {4 * kCeiling, -4 * kCeiling};
    limiter.Process(loud.data(), 1, 2);
    EXPECT_EQ(loud[0], kCeiling);
    EXPECT_EQ(loud[1], -kCeiling);
    EXPECT_NEAR(limiter.Gain(), 0.25, 1e-9);
    // Quiet frames: the gain holds for 1024 frames, then recovers with a
    // time constant of 8192 frames.
    std::vector<int32_t> quiet(2 * 8192, 1000);
    limiter.Process(quiet.data(), 1024, 2);
    EXPECT_NEAR(limiter.Gain(), 0.25, 1e-9);
    limiter.Process(quiet.data() + 2 * 1024, 8192 - 1024, 2);
    const double recovered = 1.0 - 0.75 * std::pow(1.0 - 1.0 / 8192.0, 8192.0 - 1024.0);
    EXPECT_NEAR(limiter.Gain(), recovered, 1e-4);
    EXPECT_NEAR(quiet.back(), 1000 * recovered, 1.0); // scaled until then
    // And it reaches unity exactly: then a frame passes unchanged.
    std::vector<int32_t> more(2 * 300000, 1000);
    limiter.Process(more.data(), 300000, 2);
    EXPECT_EQ(limiter.Gain(), 1.0);
    EXPECT_EQ(more.back(), 1000);
    // Let() gives unity back at once.
    std::vector<int32_t> again = {8 * kCeiling, 0};
    limiter.Process(again.data(), 1, 2);
    ASSERT_LT(limiter.Gain(), 0.2);
    limiter.Let();
    EXPECT_EQ(limiter.Gain(), 1.0);
    std::vector<int32_t> after = {kCeiling, -kCeiling};
    limiter.Process(after.data(), 1, 2);
    EXPECT_EQ(after, (std::vector<int32_t>{kCeiling, -kCeiling}));
}

} // namespace
} // namespace mrv
