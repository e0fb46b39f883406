// The positioned sounds' limiter against its rule, worked out here in double
// precision: per frame the gain holds for 1024 frames after the last frame
// that reached the ceiling, else recovers by 1/8192 of its distance to 1;
// then it falls to ceiling / peak when the peak would pass the ceiling. And
// the same rule in its integer steps, frame by frame, which every processor
// form of the limiter (whose common cases run on vector kernels over runs
// of frames) must give bit for bit.
#include "audio/engine/peak_limiter.h"
#include "audio/engine/peak_limiter_kernels.h"
#include "tests/support/injected_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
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

// The rule in the limiter's integer steps, one frame at a time: the gain in
// 2^-30 steps; a frame whose peak p times g passes c 2^30 sets g to
// floor(c 2^30 / p) and the hold; one that passes c 2^30 less its 1024th
// sets the hold; else the hold counts down, or g recovers by the distance to
// 2^30 over 8192, rounded up. A sample leaves as floor(|v| g / 2^30) with
// its sign.
struct RuleByFrame {
    explicit RuleByFrame(int64_t ceiling) : limit(ceiling << 30), reached(limit - (limit >> 10)) {}
    void Process(int32_t* frames, int count, int channels) {
        for (int f = 0; f < count; ++f, frames += channels) {
            if (hold > 0) --hold;
            else gain += ((int64_t(1) << 30) - gain + 8191) / 8192;
            int64_t peak = 0;
            for (int c = 0; c < channels; ++c) peak = std::max(peak, std::abs(int64_t(frames[c])));
            if (peak * gain > limit) {
                gain = limit / peak;
                hold = 1024;
            } else if (peak * gain > reached) {
                hold = 1024;
            }
            for (int c = 0; c < channels; ++c) {
                const int64_t m = std::abs(int64_t(frames[c])) * gain >> 30;
                frames[c] = int32_t(frames[c] < 0 ? -m : m);
            }
        }
    }
    int64_t limit, reached, gain = int64_t(1) << 30;
    int hold = 0;
};

// A stream that takes the limiter through all it does: quiet noise, loud
// bursts of up to 64 times the ceiling (the extremes of the 32-bit range
// among them), a tone whose peaks keep meeting the ceiling once pressed to
// it, the recovery in quiet and its return to unity, each channel at a
// level of its own.
std::vector<int32_t> stressStream(int frames, int channels, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<int32_t> x(size_t(frames) * size_t(channels));
    const double levels[] = {0.3, 4.0, 0.9, 64.0, 0.05, 1.6, 0.0, 12.0};
    for (int f = 0; f < frames; ++f) {
        const int segment = (f / 6000) % 8;
        const double level = levels[segment] * kCeiling;
        for (int c = 0; c < channels; ++c) {
            const double share = 1.0 - 0.1 * c;
            double v;
            if (segment % 2 == 0) v = level * share * (double(rng() % 20001) / 10000.0 - 1.0);
            else v = level * share * std::sin(2.0 * kPi * 1000.0 / 48000.0 * f + c);
            if (segment == 3 && rng() % 97 == 0) v = rng() % 2 ? 2147483647.0 : -2147483648.0;
            x[size_t(f) * size_t(channels) + size_t(c)] = int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
        }
    }
    return x;
}

TEST(PeakLimiter, EveryProcessorFormFollowsTheRuleBitForBit) {
    const int frames = 48000 + 6000; // every segment, the first again
    const int calls[] = {480, 1, 7, 64, 65, 240, 129, 3};
    for (const test::ProcessorForm& form : test::kProcessorForms) {
        if (!test::machineRuns(form)) continue;
        for (int channels = 1; channels <= 8; ++channels) {
            SCOPED_TRACE(testing::Message() << form.name << ", " << channels << " channels");
            const std::vector<int32_t> in = stressStream(frames, channels, unsigned(channels));
            std::vector<int32_t> want = in, got = in;
            RuleByFrame rule(kCeiling);
            rule.Process(want.data(), frames, channels);
            test::ScopedProcessor processor(form.edx);
            CPeakLimiter limiter(kCeiling);
            for (int at = 0, k = 0; at < frames; ++k) {
                const int n = std::min(calls[k % 8], frames - at);
                limiter.Process(got.data() + size_t(at) * size_t(channels), n, channels);
                at += n;
            }
            size_t first = 0;
            while (first < got.size() && got[first] == want[first]) ++first;
            EXPECT_EQ(first, got.size()) << "sample " << first << ": " << (first < got.size() ? got[first] : 0)
                                         << ", the rule gives " << (first < got.size() ? want[first] : 0);
            EXPECT_EQ(limiter.Gain(), double(rule.gain) / double(int64_t(1) << 30));
        }
    }
}

TEST(PeakLimiter, Sse2KernelsMatchTheGenericOnesAndTheirDefinition) {
    if (!test::machineRuns(test::kProcessorForms[3])) GTEST_SKIP() << "no SSE2 here";
    std::mt19937 rng(5);
    const int32_t edges[] = {INT32_MIN, INT32_MAX, INT32_MIN + 1, 0, -1, 1, kCeiling, -kCeiling, kCeiling + 1};
    for (int channels = 1; channels <= 8; ++channels)
        for (int count : {0, 1, 2, 3, 4, 5, 7, 64, 67}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << count << " frames");
            std::vector<int32_t> x(size_t(count) * size_t(channels));
            for (int32_t& v : x) v = rng() % 4 == 0 ? edges[rng() % 9] : int32_t(rng());
            std::vector<int32_t> gains(static_cast<size_t>(count));
            for (int32_t& g : gains) g = rng() % 4 == 0 ? (rng() % 2 ? 1 << 30 : 0) : int32_t(rng() % ((1u << 30) + 1));
            std::vector<int32_t> want = x, generic = x, sse2 = x;
            for (size_t i = 0; i < want.size(); ++i) {
                const int64_t m = std::abs(int64_t(x[i])) * gains[i / size_t(channels)] >> 30;
                want[i] = int32_t(x[i] < 0 ? -m : m);
            }
            limiterScaleGeneric(generic.data(), gains.data(), count, channels);
            limiterScaleSse2(sse2.data(), gains.data(), count, channels);
            EXPECT_EQ(generic, want);
            EXPECT_EQ(sse2, want);
            for (int32_t bound : {0, 1, kCeiling, int32_t(rng() % 2147483647u), INT32_MAX}) {
                int32_t last = -1;
                for (size_t i = 0; i < x.size(); ++i)
                    if (std::abs(int64_t(x[i])) > bound) last = int32_t(i);
                EXPECT_EQ(limiterLastBeyondGeneric(x.data(), int32_t(x.size()), bound), last) << bound;
                EXPECT_EQ(limiterLastBeyondSse2(x.data(), int32_t(x.size()), bound), last) << bound;
            }
        }
}

} // namespace
} // namespace mrv
