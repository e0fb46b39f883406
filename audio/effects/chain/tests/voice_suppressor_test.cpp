/*
 * Tests CVoiceSuppressor through the set-up order Init, SetSampleRate, SetChannels, setting,
 * Recompute, then Process on interleaved 32-bit frames. They check the bit-exact copy when off,
 * the one-pole gain of the centre at four rate classes, exact outputs of the top-class tracking
 * step across calls, the centre and LFE handling of 6 and 8 channels, and the codes of refused
 * calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <complex>
#include <random>
#include <vector>

#include "audio/effects/chain/voice_suppressor.h"

namespace mrv {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Recompute comes last so the gain matches both the chosen setting and the rate class; any failed
// step aborts the calling test.
void start(CVoiceSuppressor& v, int channels, int rate, bool on) {
    ASSERT_EQ(v.Init(), 0);
    ASSERT_EQ(v.SetSampleRate(rate), 0);
    ASSERT_EQ(v.SetChannels(channels), 0);
    v.setting = on ? 1 : 0;
    ASSERT_EQ(v.Recompute(), 0);
}

// The same seed always gives the same samples; bounds wider than 16 bits exercise the input clamp.
std::vector<int32_t> randomFrames(int samples, uint32_t seed, int32_t lo, int32_t hi) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> u(lo, hi);
    std::vector<int32_t> v(static_cast<size_t>(samples));
    for (int32_t& x : v) x = u(rng);
    return v;
}

TEST(VoiceSuppressor, OffCopiesBitForBit) {
    for (int ch : {2, 4, 6, 8}) {
        CVoiceSuppressor v;
        start(v, ch, 48000, false);
        EXPECT_FALSE(v.IsActive());
        // Full 32-bit values: when off, Process must not clamp, so any value outside 16 bits would
        // show a lost bit.
        const auto in = randomFrames(ch * 500, 2, INT32_MIN, INT32_MAX);
        std::vector<int32_t> out(in.size(), 0);
        v.Process(in.data(), out.data(), 500);
        EXPECT_EQ(out, in) << ch;
    }
}

// Amplitude of a sine of f cycles per sample in the second half of channel c.
double amplitude(const std::vector<int32_t>& y, int ch, int c, double f) {
    // Correlates the second half with a sine and a cosine at f, skipping the first half where the
    // low-pass is still settling; twice the magnitude over the sample count is the sine's
    // amplitude.
    const size_t n = y.size() / size_t(ch);
    double s = 0.0, k = 0.0;
    for (size_t i = n / 2; i < n; ++i) {
        s += y[i * size_t(ch) + size_t(c)] * std::sin(2.0 * kPi * f * double(i));
        k += y[i * size_t(ch) + size_t(c)] * std::cos(2.0 * kPi * f * double(i));
    }
    return 2.0 * std::hypot(s, k) / double(n - n / 2);
}

TEST(VoiceSuppressor, EqualChannelsLeaveOnlyTheLowPassedCentre) {
    // One-pole y = (1 - a) x + a y1 with a = k / 16384 of the rate class.
    struct Case { int rate; int32_t k; } cases[] = {{48000, 16296}, {44100, 16292}, {22050, 16216}, {8000, 15880}};
    for (const Case& c : cases) {
        for (double f : {20.0, 100.0, 1000.0}) {
            CVoiceSuppressor v;
            start(v, 2, c.rate, true);
            // Two seconds at each rate, of which only the second is measured.
            const int n = c.rate * 2;
            std::vector<int32_t> buf(size_t(2 * n));
            for (int i = 0; i < n; ++i)
                buf[size_t(2 * i)] = buf[size_t(2 * i + 1)] = int32_t(std::lround(20000.0 * std::sin(2.0 * kPi * f * i / c.rate)));
            v.Process(buf.data(), buf.data(), n);
            // With L = R the side is zero, so both outputs equal the low-passed centre s.
            for (int i = 0; i < n; ++i) ASSERT_EQ(buf[size_t(2 * i)], buf[size_t(2 * i + 1)]);
            const double a = c.k / 16384.0;
            // One-pole magnitude |(1 - a) / (1 - a e^-jw)| at w = 2 pi f / rate; at 48000 Hz with
            // a = 16296 / 16384 this is about 0.90 at 20 Hz and about 0.04 at 1000 Hz.
            const double h = (1.0 - a) / std::abs(1.0 - a * std::polar(1.0, -2.0 * kPi * f / c.rate));
            // The 3 % margin plus an absolute floor absorbs the integer rounding of the filter and
            // the tiny amplitudes at 1000 Hz.
            EXPECT_NEAR(amplitude(buf, 2, 0, f / c.rate) / 20000.0, h, 0.03 * h + 2e-4) << c.rate << " " << f;
        }
    }
}

TEST(VoiceSuppressor, SideSignalPassesAndTheTopRateClassTracksByOnePerFrame) {
    CVoiceSuppressor v;
    start(v, 2, 48000, true);
    // Frame 1 has centre 0, so s stays 0 and the outputs are the side +2000 and -2000; in frame 3
    // side -14 with s -1 gives -15 and 13.
    std::vector<int32_t> buf = {1000, -1000, 50000, -50000, -7, 7};
    v.Process(buf.data(), buf.data(), 3);
    // Frame 2 clamps to (32767, -32768): centre -1, and the low-pass moves
    // from 0 to (-1 x 16296) >> 14 = -1, which frame 3 (centre 0) keeps.
    EXPECT_EQ(buf, (std::vector<int32_t>{2000, -2000, 65534, -65536, -15, 13}));

    CVoiceSuppressor t;
    // 96000 Hz is above 48000, so class 1, whose gain 16383 selects the tracking path instead of
    // the one-pole.
    start(t, 2, 96000, true);
    EXPECT_EQ(t.state->k, 16383);
    std::vector<int32_t> loud(2 * 300, 30000);
    t.Process(loud.data(), loud.data(), 300);
    // Side is zero and s climbs by exactly one per frame from 0 toward 30000, so frame i gives i +
    // 1 on both channels.
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(loud[size_t(2 * i)], i + 1);
        EXPECT_EQ(loud[size_t(2 * i + 1)], i + 1);
    }
    std::vector<int32_t> down(2 * 10, -30000);
    // s carries over from 300 across calls and now steps down one per frame, reaching 290 on the
    // tenth frame (index 18 is its left sample).
    t.Process(down.data(), down.data(), 10);
    EXPECT_EQ(down[18], 300 - 10);
}

TEST(VoiceSuppressor, SixAndEightChannelsClearTheCentreAndLeaveTheLfe) {
    for (int ch : {6, 8}) {
        CVoiceSuppressor v;
        start(v, ch, 44100, true);
        // Values up to 100000 show that pairs clamp before forming the side while the LFE passes
        // unclamped.
        const auto in = randomFrames(ch * 400, 3, -100000, 100000);
        std::vector<int32_t> out(in.size());
        v.Process(in.data(), out.data(), 400);
        for (int i = 0; i < 400; ++i) {
            EXPECT_EQ(out[size_t(ch * i + 2)], 0);
            EXPECT_EQ(out[size_t(ch * i + 3)], in[size_t(ch * i + 3)]);
            // Every pair keeps its side: L' - R' = 2 (L - R) of the clamped input.
            for (int p : {0, 4, 6}) {
                // Pair 6-7 exists only with 8 channels.
                if (p >= ch) continue;
                const int32_t l = std::clamp(in[size_t(ch * i + p)], -32768, 32767);
                const int32_t r = std::clamp(in[size_t(ch * i + p + 1)], -32768, 32767);
                EXPECT_EQ(out[size_t(ch * i + p)] - out[size_t(ch * i + p + 1)], 2 * (l - r));
            }
        }
    }
}

TEST(VoiceSuppressor, CodesAndRefusedRates) {
    CVoiceSuppressor bare;
    EXPECT_EQ(bare.SetSampleRate(48000), 2);
    EXPECT_EQ(bare.SetChannels(2), 2);
    EXPECT_EQ(bare.Recompute(), 2);
    CVoiceSuppressor v;
    // 22050 is not above the 22050 boundary, so it falls in class 6 (16001..22050) with gain
    // 16216.
    start(v, 2, 22050, true);
    // Refused rates leave the class and gain of 22050 Hz untouched.
    EXPECT_EQ(v.SetSampleRate(4000), 3);
    EXPECT_EQ(v.SetSampleRate(192001), 3);
    EXPECT_EQ(v.state->rateClass, 6);
    EXPECT_EQ(v.state->k, 16216);
    EXPECT_EQ(v.SetChannels(5), 5);
    EXPECT_EQ(v.channels, 2);
    // A new class while on takes its gain.
    ASSERT_EQ(v.SetSampleRate(11025), 0);
    EXPECT_EQ(v.state->k, 16020);
    EXPECT_EQ(v.state->rate, 11025.0);
    // With setting off, Recompute zeroes the gain, which is what IsActive reads.
    v.setting = 0;
    ASSERT_EQ(v.Recompute(), 0);
    EXPECT_FALSE(v.IsActive());
}

} // namespace
} // namespace mrv
