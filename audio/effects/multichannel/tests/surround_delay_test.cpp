// The surround delay through its factory: refusals, its high-pass rows
// against a double-precision Butterworth design, and delayed impulses that
// are high-passed on the surround positions only.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "audio/effects/dsp/effect_status.h"
#include "audio/effects/multichannel/surround_delay.h"

namespace mrv {
namespace {

using Ptr = std::unique_ptr<CSurroundDelay>;

// Second-order Butterworth high-pass by the bilinear transform, prewarped.
std::vector<double> butterworthHighPass(double fc, double fs) {
    const double k = std::tan(std::numbers::pi * fc / fs), r2 = std::sqrt(2.0);
    const double n = 1.0 / (1.0 + r2 * k + k * k);
    return {n, -2.0 * n, n, 1.0, 2.0 * (k * k - 1.0) * n, (1.0 - r2 * k + k * k) * n};
}

// Each rate's row is the 100 Hz high-pass of that rate (the rows were
// designed in single precision; the other rate's row is 1e-3 away).
TEST(SurroundDelay, RowsAreTheHundredHertzHighPassOfTheirRate) {
    const std::pair<const float*, double> rows[] = {{kSurroundHighPass44100, 44100.0},
                                                     {kSurroundHighPass48000, 48000.0}};
    for (auto [row, fs] : rows) {
        const std::vector<double> ref = butterworthHighPass(100.0, fs);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(row[i], ref[size_t(i)], 1e-6) << fs << " " << i;
    }
}

TEST(SurroundDelay, Refusals) {
    Ptr s(createSurroundDelay(20));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->bank.maxDelay, 960);
    EXPECT_EQ(s->SetFormat(4, 48000), kFxBadArgument);
    EXPECT_EQ(s->SetFormat(6, 96000), kFxBadArgument);
    EXPECT_EQ(s->channelCount, 0);
    EXPECT_EQ(s->sampleRate, 48000u);
    EXPECT_EQ(s->SetFormat(6, 32000), kFxBadArgument); // no filter row for it: nothing stored
    EXPECT_EQ(s->channelCount, 0);
    EXPECT_EQ(s->sampleRate, 48000u);
    EXPECT_EQ(s->SetFormat(6, 48000), kFxOk);
    EXPECT_EQ(s->highPass[0]->sectionCount, 1);
    EXPECT_EQ(s->highPass[0]->coefficients[5], kSurroundHighPass48000[5]);
    EXPECT_EQ(s->SetChannelDelay(8, 3), 0);
}

// Eight channels, a 10 ms delay on channel 4 and 1 ms on channel 0: every
// channel carries an impulse; 0 to 3 come out only delayed, 4 to 7 as the
// high-pass's impulse response (the row's recursion in double precision here), delayed.
TEST(SurroundDelay, DelaysAllAndHighPassesTheSurrounds) {
    for (uint32_t rate : {44100u, 48000u}) {
        Ptr s(createSurroundDelay(20));
        ASSERT_TRUE(s);
        s->SetChannelDelay(4, 10); // before the format: applied by SetFormat
        ASSERT_EQ(s->SetFormat(8, rate), kFxOk);
        int d[8];
        for (uint32_t c = 0; c < 8; ++c) d[c] = c == 4 ? int(s->bank.lines[4].delay) : s->SetChannelDelay(c, c == 0 ? 1 : 0);
        if (rate == 48000) {
            EXPECT_EQ(d[4], 480);
        }
        const int frames = 1500, ch = 8;
        std::vector<float> buf(size_t(frames * ch), 0.0f);
        for (int c = 0; c < ch; ++c) buf[size_t(c)] = 1.0f;
        for (int f = 0; f < frames; f += 500) s->ProcessInterleaved(&buf[size_t(f * ch)], &buf[size_t(f * ch)], 500);
        const float* b = rate == 44100 ? kSurroundHighPass44100 : kSurroundHighPass48000;
        std::vector<double> h(frames);
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (int i = 0; i < frames; ++i) {
            const double x = i == 0 ? 1.0 : 0.0;
            const double y = b[0] * x + b[1] * x1 + b[2] * x2 - b[4] * y1 - b[5] * y2;
            x2 = x1, x1 = x, y2 = y1, y1 = y;
            h[size_t(i)] = y;
        }
        for (int c = 0; c < ch; ++c)
            for (int f = 0; f < frames; ++f) {
                const int k = f - d[c];
                double want = 0.0;
                if (k >= 0) want = c < 4 ? (k == 0 ? 1.0 : 0.0) : h[size_t(k)];
                ASSERT_NEAR(buf[size_t(f * ch + c)], want, 1e-5) << rate << " ch " << c << " f " << f;
            }
    }
}

} // namespace
} // namespace mrv
