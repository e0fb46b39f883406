// The multichannel dynamics through its factory, set up as the engine sets
// it (a 0 dB full-scale peak limiter): refusals, look-ahead, the limiter's
// ceiling, the band split's reconstruction, saturation of the 16-bit form.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "audio/effects/dsp/effect_status.h"
#include "audio/effects/multichannel/multichannel_dynamics.h"

namespace mrv {
namespace {

using Ptr = std::unique_ptr<CMultiChannelDynamics>;
constexpr int32_t kDb = 65536;

Ptr engineLimiter(int ch) {
    Ptr d(createMultiChannelDynamics());
    if (!d) return d;
    EXPECT_EQ(d->SetFormat(ch, 48000), kFxOk);
    EXPECT_EQ(d->SetCurve(0, 0, -100 * kDb, -100 * kDb, 1.0f, 1.0f, -1), 1);
    d->SetFullScale(32768.0f, -1);
    d->SetStagesEnabled(1, -1);
    return d;
}

std::vector<float> sine(int frames, int ch, double amp, double hz) {
    std::vector<float> v(size_t(frames * ch));
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < ch; ++c)
            v[size_t(f * ch + c)] = float(amp * std::sin(2.0 * std::numbers::pi * hz * f / 48000.0 + c));
    return v;
}

TEST(MultiChannelDynamics, SettingsAndRefusals) {
    Ptr d(createMultiChannelDynamics());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->SetFormat(9, 48000), kFxBadArgument);
    EXPECT_EQ(d->SetFormat(2, 200000), kFxBadArgument);
    EXPECT_EQ(d->channelCount, 8);
    ASSERT_EQ(d->SetFormat(2, 48000), kFxOk);
    EXPECT_NEAR(d->SetLookAheadMs(1.0f, -1), 32000.0f / 48000.0f, 1e-6);
    EXPECT_EQ(d->limiter.params[1].lookAheadSamples, 32);
    EXPECT_EQ(d->limiter.bank.lines[1].delay, 32u);
    EXPECT_EQ(d->SetLimiterGainIn(30 * kDb, 0), 20 * kDb);
    EXPECT_EQ(d->GetLimiterGainIn(0), 20 * kDb);
    EXPECT_EQ(d->SetLimiterGainIn(5 * kDb, 9), 5 * kDb); // no channel 9: nothing stored
    EXPECT_EQ(d->GetLimiterGainIn(0), 20 * kDb);
    const int32_t before = d->limiter.params[0].thresholdDb[0];
    EXPECT_EQ(d->SetCurve(-10 * kDb, 0, -100 * kDb, -100 * kDb, 2.0f, 1.0f, -1), 0);
    EXPECT_EQ(d->limiter.params[0].thresholdDb[0], before);
    EXPECT_EQ(d->SetSideChainBand(0, 24000, 0), kFxOk);
    EXPECT_EQ(d->bandActive[0], 0);
    EXPECT_EQ(d->SetSideChainBand(3000, 1000, 0), kFxBadArgument);
    EXPECT_EQ(d->SetSideChainBand(1000, 3000, 0), kFxOk);
    EXPECT_EQ(d->bandActive[0], 1);
}

// A sine below full scale passes unchanged but for the 16-sample look-ahead;
// one at twice full scale settles at the ceiling after the attack.
TEST(MultiChannelDynamics, LimiterCeiling) {
    const int ch = 2, frames = 48000 / 2;
    for (double amp : {0.9 * 32768.0, 2.0 * 32768.0}) {
        Ptr d = engineLimiter(ch);
        ASSERT_TRUE(d);
        const int L = d->limiter.params[0].lookAheadSamples;
        EXPECT_EQ(L, 16);
        const std::vector<float> x = sine(frames, ch, amp, 997.0);
        std::vector<float> y = x;
        for (int f = 0; f < frames; f += 500) d->ProcessInterleavedFloat(&y[size_t(f * ch)], &y[size_t(f * ch)], std::min(500, frames - f));
        double peak = 0, err = 0;
        for (int f = frames / 2; f < frames; ++f)
            for (int c = 0; c < ch; ++c) {
                peak = std::max(peak, double(std::fabs(y[size_t(f * ch + c)])));
                err = std::max(err, double(std::fabs(y[size_t(f * ch + c)] - x[size_t((f - L) * ch + c)])));
            }
        if (amp < 32768.0) {
            EXPECT_LT(err, amp * 1e-3);
        } else {
            EXPECT_LT(peak, 32768.0 * 1.03);
            EXPECT_GT(peak, 32768.0 * 0.9);
        }
    }
}

// With the split on a quiet signal nothing is limited, so band plus rest
// must rebuild the input delayed by the band filter's 16 samples plus the
// look-ahead.
TEST(MultiChannelDynamics, BandSplitRebuildsTheInput) {
    const int ch = 2, frames = 4000;
    Ptr d = engineLimiter(ch);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->SetSideChainBand(1000, 4000, -1), kFxOk);
    d->SetSplitEnabled(1, -1);
    const int L = 16 + d->limiter.params[0].lookAheadSamples;
    std::vector<float> x(size_t(frames * ch));
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(1000.0 * std::sin(double(i) * 0.37) + 500.0 * std::cos(double(i) * 0.05));
    std::vector<float> y(x.size());
    d->ProcessInterleavedFloat(x.data(), y.data(), frames);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < ch; ++c) {
            const double want = f < L ? 0.0 : x[size_t((f - L) * ch + c)];
            ASSERT_NEAR(y[size_t(f * ch + c)], want, 0.05) << f;
        }
}

// The 16-bit form saturates: +20 dB after the limiter drives full-scale
// input far past the 16-bit range, and no sample wraps to the other sign.
TEST(MultiChannelDynamics, SixteenBitFormSaturates) {
    const int ch = 2, frames = 2000;
    Ptr d = engineLimiter(ch);
    ASSERT_TRUE(d);
    d->SetLimiterGainOut(20 * kDb, -1);
    const std::vector<float> s = sine(frames, ch, 30000.0, 440.0);
    std::vector<int16_t> x(s.size()), y(s.size());
    for (size_t i = 0; i < s.size(); ++i) x[i] = int16_t(s[i]);
    d->ProcessInterleaved16s(x.data(), y.data(), frames);
    const int L = d->limiter.params[0].lookAheadSamples;
    int clipped = 0;
    for (int f = L; f < frames; ++f)
        for (int c = 0; c < ch; ++c) {
            const int in = x[size_t((f - L) * ch + c)], out = y[size_t(f * ch + c)];
            if (std::abs(in) > 4000) {
                ASSERT_TRUE((in > 0) == (out > 0)) << f;
            }
            clipped += out == 32767 || out == -32768;
        }
    EXPECT_GT(clipped, 0);
}

} // namespace
} // namespace mrv
