#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio/effects/chain/pitch_shifter.h"

namespace mrv {
namespace {

constexpr double kPi = 3.14159265358979323846;

int16_t weight(int i) { return int16_t(std::sin(kPi * i / 8192.0) * 11585.23748352); }

void start(CPitchShifter& p, int step, int channels = 2, int rate = 48000) {
    ASSERT_EQ(p.Init(), 0);
    ASSERT_EQ(p.SetSampleRate(rate), 0);
    ASSERT_EQ(p.SetChannels(channels), 0);
    p.step = step;
    ASSERT_EQ(p.Recompute(), 0);
}

TEST(PitchShifter, StepZeroCopiesBitForBitBeyondSixteenBits) {
    CPitchShifter p;
    start(p, 0, 8);
    EXPECT_FALSE(p.IsActive());
    std::mt19937 rng(1);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    std::vector<int32_t> in(8 * 1000), out(in.size(), 0);
    for (int32_t& v : in) v = any(rng);
    p.Process(in.data(), out.data(), 1000);
    EXPECT_EQ(out, in);
    std::vector<int32_t> same = in;
    p.Process(same.data(), same.data(), 1000);
    EXPECT_EQ(same, in);
}

// Tap 1 and tap 2 delays (Q6 frames) at crossfade position i, as the
// shifter is documented: +1 starts tap 1 256 frames back and brings it to 0
// over 4096 frames, tap 2 256 frames behind it; -4 takes tap 1 from 832 to
// 1664 frames and tap 2 from 0 to 832.
struct Path {
    int step;
    int32_t (*tap1)(int i);
    int32_t (*tap2)(int i);
};

TEST(PitchShifter, DelayPathsOfStepsPlusOneAndMinusFourFollowTheirTaps) {
    const Path paths[] = {
        {+1, [](int i) { return 256 * 64 - 4 * i; }, [](int i) { return 512 * 64 - 4 * i; }},
        {-4, [](int i) { return 832 * 64 + 13 * i; }, [](int i) { return 13 * i; }},
    };
    for (const Path& path : paths) {
        CPitchShifter p;
        start(p, path.step, 4);
        EXPECT_TRUE(p.IsActive());
        const int frames = 3 * 4096 + 500;
        std::mt19937 rng(9);
        std::uniform_int_distribution<int32_t> u(-40000, 40000); // clamped to 16 bits inside
        std::vector<int32_t> in(size_t(4 * frames)), out(in.size());
        for (int32_t& v : in) v = u(rng);
        // In pieces, in place: the state runs on across calls.
        out = in;
        for (int at = 0; at < frames;) {
            const int n = std::min(frames - at, 777);
            p.Process(out.data() + 4 * at, out.data() + 4 * at, n);
            at += n;
        }
        auto x = [&](int frame, int c) {
            if (frame < 0) return 0;
            return std::max(-32768, std::min(32767, in[size_t(4 * frame + c)]));
        };
        auto tap = [&](int n, int c, int32_t q6) {
            const int d = q6 >> 6, f = q6 & 63;
            const int a = x(n - d, c), b = x(n - d - 1, c);
            return a + (((b - a) * f) >> 6);
        };
        for (int n = 0; n < frames; ++n) {
            const int i = n % 4096;
            for (int c = 0; c < 4; ++c) {
                const int expect = (weight(4096 - i) * tap(n, c, path.tap1(i)) + weight(i) * tap(n, c, path.tap2(i))) >> 14;
                ASSERT_EQ(out[size_t(4 * n + c)], expect) << "step " << path.step << " frame " << n << " channel " << c;
            }
        }
    }
}

// Strongest frequency near f0 in the second half of one channel (Goertzel
// power on a 0.25 Hz grid).
double peak(const std::vector<int32_t>& y, int ch, double rate, double lo, double hi) {
    const size_t n = y.size() / 2;
    double best = 0.0, at = 0.0;
    for (double f = lo; f <= hi; f += 0.25) {
        const double w = 2.0 * kPi * f / rate, k = 2.0 * std::cos(w);
        double s1 = 0.0, s2 = 0.0;
        for (size_t i = n / 2; i < n; ++i) {
            const double s = y[2 * i + size_t(ch)] + k * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
        if (power > best) best = power, at = f;
    }
    return at;
}

TEST(PitchShifter, MeasuredPitchRatioOfASineMatchesTheStepTable) {
    const int slope[9] = {13, 10, 7, 4, 0, -4, -8, -12, -16};
    // The output repeats its crossfade every 4096 frames, so its spectrum is
    // lines f0 + k x 48000 / 4096 apart; at 750 Hz (64 such spacings) the
    // shifted pitch of every step lies exactly on a line.
    const double f0 = 750.0, rate = 48000.0;
    for (int step = -4; step <= 4; ++step) {
        if (step == 0) continue;
        CPitchShifter p;
        start(p, step);
        const int frames = 48000;
        std::vector<int32_t> buf(size_t(2 * frames));
        for (int i = 0; i < frames; ++i) buf[size_t(2 * i)] = buf[size_t(2 * i + 1)] = int32_t(std::lround(12000.0 * std::sin(2.0 * kPi * f0 * i / rate)));
        p.Process(buf.data(), buf.data(), frames);
        const double expect = f0 * (1.0 - slope[step + 4] / 64.0);
        EXPECT_NEAR(peak(buf, 1, rate, 0.75 * f0, 1.3 * f0), expect, 0.5) << step;
    }
}

TEST(PitchShifter, RefusedRatesKeepTheOldRateAndOtherCodes) {
    CPitchShifter bare;
    EXPECT_EQ(bare.SetSampleRate(48000), 2);
    EXPECT_EQ(bare.SetChannels(2), 2);
    EXPECT_EQ(bare.Recompute(), 2);
    std::vector<int32_t> buf(4, 5);
    bare.Process(buf.data(), buf.data(), 2); // nothing to run, nothing written
    EXPECT_EQ(buf[0], 5);

    CPitchShifter p;
    start(p, 0, 2, 22050);
    EXPECT_EQ(p.SetSampleRate(4000), 3);
    EXPECT_EQ(p.SetSampleRate(192001), 3);
    EXPECT_EQ(p.state->rate, 22050.0);
    EXPECT_EQ(p.SetChannels(3), 5);
    EXPECT_EQ(p.channels, 2);
    p.step = 5;
    EXPECT_EQ(p.Recompute(), 9);
    p.step = -4;
    EXPECT_EQ(p.Recompute(), 0);
    EXPECT_EQ(p.state->delay, 832 * 64);
    EXPECT_TRUE(p.IsActive());
    // A new rate restarts the taps of a non-zero step.
    p.state->index = 100;
    ASSERT_EQ(p.SetSampleRate(44100), 0);
    EXPECT_EQ(p.state->index, 0);
}

} // namespace
} // namespace mrv
