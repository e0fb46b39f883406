#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/effects/output/dynamic_range_control.h"

namespace mrv {
namespace {

constexpr int32_t dB(double v) { return int32_t(v * 65536.0); }
constexpr int32_t kBadArgument = int32_t(0xC0000001u);

using Drc = std::unique_ptr<CDynamicRangeControl>;

Drc make(int channels = 2, int rate = 48000) {
    Drc d(createDynamicRangeControl(channels, rate));
    if (d) d->SetEnabled(1);
    return d;
}

// The static curve in dB, as documented: limiter above t1 (on the peak),
// compression by r1 above t2, neutral down to t3, expansion by r2 down to
// t4, then a gate of 100 dB per dB.
struct Curve {
    double t1, t2, t3, t4, r1, r2;
    double Gain(double level) const {
        if (level > t1) return (t2 - t1) * (1.0 - 1.0 / r1) - (level - t1);
        if (level >= t2) return -(level - t2) * (1.0 - 1.0 / r1);
        if (level >= t3) return 0.0;
        if (level >= t4) return -(level - t3) * (1.0 - 1.0 / r2);
        return (t3 - t4) * (1.0 - 1.0 / r2) + 100.0 * (level - t4);
    }
};

TEST(DynamicRangeControl, SettersClampRefuseAndEnableAsDocumented) {
    EXPECT_EQ(createDynamicRangeControl(3, 48000), nullptr);
    EXPECT_EQ(createDynamicRangeControl(10, 48000), nullptr);
    EXPECT_EQ(createDynamicRangeControl(2, 4000), nullptr);
    Drc d(createDynamicRangeControl(2, 48000));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->IsEnabled(), 0);
    EXPECT_EQ(d->SetCurve(dB(-6), 0, dB(-100), dB(-100), dB(1), dB(1)), 0);
    EXPECT_EQ(d->curve[0], 0);
    EXPECT_EQ(d->SetCurve(dB(-1), dB(-6), dB(-12), dB(-18), dB(0.5), dB(1)), 0);
    EXPECT_EQ(d->SetCurve(dB(-1), dB(-6), dB(-12), dB(-18), dB(2), 0), 0);
    EXPECT_EQ(d->SetCurve(dB(-1), dB(-6), dB(-12), dB(-18), dB(2), dB(1.5)), 0);
    EXPECT_EQ(d->SetCurve(dB(-1), dB(-6), dB(-12), dB(-18), dB(2), dB(0.5)), 1);
    EXPECT_EQ(d->SetGainA(-0x400000), -0x140000);
    EXPECT_EQ(d->IsEnabled(), 0);
    EXPECT_EQ(d->SetGainA(0x400000), 0x320000);
    EXPECT_EQ(d->gainA, int32_t(std::pow(10.0, 2.5) * 4096.0));
    d->SetEnabled(0);
    EXPECT_EQ(d->SetGainA(0x10000), 0x10000);
    EXPECT_EQ(d->IsEnabled(), 1);
    EXPECT_EQ(d->SetTime(4, 0.0f), 5.0f);
    EXPECT_EQ(d->SetTime(8, -3.0f), 1.0f);
    EXPECT_EQ(d->SetTime(2, 120.0f), 120.0f);
    EXPECT_EQ(d->coefficient[1], int32_t((1.0 - std::exp(-2.2 / (48000 * 0.12))) * 131072.0));
    EXPECT_EQ(d->SetFormat(5, 48000), kBadArgument);
    EXPECT_EQ(d->SetFormat(2, 192001), kBadArgument);
    // A new rate re-derives the coefficients.
    ASSERT_EQ(d->SetFormat(2, 96000), 0);
    EXPECT_EQ(d->coefficient[1], int32_t((1.0 - std::exp(-2.2 / (96000 * 0.12))) * 131072.0));
    // Settings round-trip.
    DrcSettings s;
    d->GetSettings(&s);
    Drc e = make();
    e->SetSettings(&s);
    DrcSettings back;
    e->GetSettings(&back);
    EXPECT_EQ(std::memcmp(&s, &back, sizeof(s)), 0);
}

TEST(DynamicRangeControl, LookAheadLengthsMeasuredFromTheOutput) {
    struct Case { int channels, rate; float ms; int frames; float reported; } cases[] = {
        {2, 48000, 3.0f, 144, 3.0f},   {8, 48000, 20.0f, 63, 1.3125f}, {2, 48000, 20.0f, 255, 5.3125f},
        {4, 44100, 2.0f, 88, 2.0f},    {6, 96000, 1.0f, 85, float(85.0 / 96.0)}, {2, 48000, 0.0f, 0, 0.0f},
        {8, 48000, -4.0f, 0, 0.0f},
    };
    for (const Case& c : cases) {
        Drc d = make(c.channels, c.rate);
        ASSERT_TRUE(d);
        EXPECT_FLOAT_EQ(d->SetLookAheadMs(c.ms), c.reported) << c.channels << " " << c.ms;
        const int frames = 600;
        std::vector<int32_t> buf(size_t(frames * c.channels), 0);
        for (int ch = 0; ch < c.channels; ++ch) buf[size_t(10 * c.channels + ch)] = 1000 + ch;
        ASSERT_EQ(d->Process(buf.data(), frames), frames);
        for (int f = 0; f < frames; ++f)
            for (int ch = 0; ch < c.channels; ++ch)
                ASSERT_EQ(buf[size_t(f * c.channels + ch)], f == 10 + c.frames ? 1000 + ch : 0)
                    << c.channels << " " << c.ms << " frame " << f << " channel " << ch;
    }
}

TEST(DynamicRangeControl, HighGainsUseWideProductsAndSaturate) {
    Drc d = make();
    d->SetLookAheadMs(0.0f);
    d->SetGainA(dB(50));
    const int64_t g = int64_t(std::pow(10.0, 2.5) * 4096.0);
    std::vector<int32_t> buf = {10000, -10000, 1 << 24, -(1 << 24)};
    d->Process(buf.data(), 2);
    EXPECT_EQ(buf[0], int32_t((10000 * g) >> 12));
    EXPECT_EQ(buf[1], int32_t((-10000 * g) >> 12));
    EXPECT_EQ(buf[2], INT32_MAX);
    EXPECT_EQ(buf[3], INT32_MIN);
    // The input gain's products land in the look-ahead ring.
    Drc in = make();
    in->SetLookAheadMs(0.0f);
    in->SetGainB(dB(50));
    std::vector<int32_t> two = {10000, 1 << 24, -(1 << 24), 0};
    in->Process(two.data(), 2);
    EXPECT_EQ(in->ring[0], int32_t((10000 * g) >> 12));
    EXPECT_EQ(in->ring[1], INT32_MAX);
    EXPECT_EQ(in->ring[2], INT32_MIN);
    EXPECT_EQ(in->ring[3], 0);
    // A threshold beyond the 32-bit range is held at its top.
    EXPECT_EQ(in->SetCurve(dB(120), dB(110), 0, 0, dB(1), dB(1)), 1);
    EXPECT_EQ(in->peakThreshold, INT32_MAX);
}

TEST(DynamicRangeControl, StaticCurveInEachRegionMatchesTheDocumentedGains) {
    const Curve curve{-1, -6, -12, -18, 4, 0.5};
    for (double level : {0.0, -0.5, -3.0, -5.0, -9.0, -11.0, -13.0, -15.0, -17.5, -18.05, -18.2}) {
        Drc d = make();
        ASSERT_EQ(d->SetCurve(dB(curve.t1), dB(curve.t2), dB(curve.t3), dB(curve.t4), dB(curve.r1), dB(curve.r2)), 1);
        d->SetLookAheadMs(0.0f);
        d->SetTime(7, 50.0f); // a short adaptive release, so every region settles within the run
        const int32_t x = int32_t(std::lround(32767.0 * std::pow(10.0, level / 20.0)));
        const double actual = 20.0 * std::log10(x / 32767.0);
        const int frames = 48000;
        std::vector<int32_t> buf(size_t(2 * frames), x);
        d->Process(buf.data(), frames);
        const double gain = 20.0 * std::log10(double(buf[size_t(2 * frames - 1)]) / x);
        // The level is read on a table scale of 1/256 octave (0.024 dB),
        // which the gate's 100 dB per dB magnifies: the gain must match the
        // curve at a level within that reading error.
        double best = 1e9;
        for (double e = -0.03; e <= 0.03; e += 0.001) best = std::min(best, std::fabs(gain - curve.Gain(actual + e)));
        EXPECT_LT(best, 0.15) << level << " gain " << gain << " curve " << curve.Gain(actual);
    }
}

TEST(DynamicRangeControl, AttackAndAdaptiveReleaseFollowTheirTimes) {
    const Curve curve{-1, -6, -12, -18, 4, 0.5};
    Drc d = make();
    ASSERT_EQ(d->SetCurve(dB(curve.t1), dB(curve.t2), dB(curve.t3), dB(curve.t4), dB(curve.r1), dB(curve.r2)), 1);
    d->SetLookAheadMs(0.0f);
    // A peak follower that rises at once and a mean square that tracks at
    // once, so the gain smoothing shapes the transitions: attack T4 = 5 ms
    // into the limiter; after the peak has fallen below t1 (T2 = 300 ms),
    // release from T7 = 5000 ms accelerating to T8 = 1 ms over 0.28 x T7.
    d->SetTime(1, 1e-4f);
    d->SetTime(3, 1e-4f);
    const int quiet = 11599, loud = 32767; // -9 dB (neutral) and 0 dB (limiter)
    const int pre = 4800, hold = 9600, post = 96000;
    std::vector<int32_t> buf;
    for (int i = 0; i < pre; ++i) buf.insert(buf.end(), {quiet, quiet});
    for (int i = 0; i < hold; ++i) buf.insert(buf.end(), {loud, loud});
    for (int i = 0; i < post; ++i) buf.insert(buf.end(), {quiet, quiet});
    const std::vector<int32_t> in = buf;
    d->Process(buf.data(), pre + hold + post);
    auto gain = [&](int f) { return double(buf[size_t(2 * f)]) / in[size_t(2 * f)]; };
    for (int f = 0; f < pre; ++f) ASSERT_EQ(buf[size_t(2 * f)], quiet);

    // Attack: 88.9 % (1 - e^-2.2) of the way to the limiter's gain after
    // 5 ms = 240 frames.
    const double settled = std::pow(10.0, curve.Gain(20.0 * std::log10(loud / 32767.0)) / 20.0);
    EXPECT_NEAR(gain(pre + hold - 1), settled, 0.003);
    int reached = -1;
    for (int f = pre; f < pre + hold && reached < 0; ++f)
        if (gain(f) <= 1.0 - (1.0 - std::exp(-2.2)) * (1.0 - settled)) reached = f - pre;
    // Within 2 %: the Q12 gain and the integer output round toward lower
    // gains, which reaches the mark a few frames early.
    EXPECT_NEAR(reached, 240, 5);

    // The peak's fall (documented follower, integer) decides when the
    // limiter lets go.
    const int32_t c2 = int32_t((1.0 - std::exp(-2.2 / (48000 * 0.3))) * 131072.0);
    const int32_t threshold = int32_t(std::pow(10.0, -1.0 / 20.0) * 32767.0);
    int32_t e = loud;
    int free = 0;
    while (e > threshold) {
        e = e - int32_t((int64_t(e) * c2) >> 17) - 1;
        ++free;
    }
    ASSERT_GT(free, 100);
    // From there a double-precision run of the documented release schedule.
    const double rate = 48000.0, t7 = 5000.0, t8 = 1.0;
    const double factor = std::pow(2.0, std::log2(t7 / t8) * 1000.0 / (0.28 * t7 * rate));
    double g = gain(pre + hold + free - 1), release = t7;
    for (int k = free; k < post; ++k) {
        if (release > t8) release /= factor;
        const double c = 1.0 - std::exp(-2.2 / (rate * std::max(release, t8) / 1000.0));
        g += (1.0 - g) * c;
        if (k == 480 || k == 24000 || k == 48000 || k == 62000 || k == 67200 || k == post - 1) {
            EXPECT_NEAR(gain(pre + hold + k), g, 0.01) << k;
        }
    }
    // Slow at first (a 5 s time), done once the time has reached 1 ms.
    EXPECT_LT(gain(pre + hold + free + 480), gain(pre + hold + free - 1) + 0.01);
    EXPECT_NEAR(gain(pre + hold + post - 1), 1.0, 0.002);
}

TEST(DynamicRangeControl, DisabledLeavesTheFramesAlone) {
    Drc d(createDynamicRangeControl(4, 48000));
    std::vector<int32_t> buf(400, 12345), same = buf;
    EXPECT_EQ(d->Process(buf.data(), 100), 0);
    EXPECT_EQ(buf, same);
}

} // namespace
} // namespace mrv
