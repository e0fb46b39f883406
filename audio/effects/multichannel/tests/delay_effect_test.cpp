// The delay effect through its factory: reserved sizes, refusals, the delay
// of an impulse per channel, block splitting and in-place use.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/effects/dsp/effect_status.h"
#include "audio/effects/multichannel/delay_effect.h"

namespace mrv {
namespace {

using Ptr = std::unique_ptr<CDelayEffect>;

TEST(DelayEffect, ReservesAndRefuses) {
    Ptr e(createDelayEffect(10));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->bank.maxDelay, 480);
    EXPECT_EQ(e->bank.lineLength, 1152);
    ASSERT_EQ(e->SetFormat(6, 44100), kFxOk);
    EXPECT_EQ(e->SetChannelDelay(0, 5), 220);
    EXPECT_EQ(e->SetChannelDelay(1, 11), 480); // above the maximum
    EXPECT_EQ(e->SetChannelDelay(2, -3), 480); // negative gives the maximum
    EXPECT_EQ(e->SetChannelDelay(8, 5), 0);    // no ninth channel: nothing stored
    EXPECT_EQ(e->SetFormat(6, 96000), kFxBadArgument);
    EXPECT_EQ(e->SetFormat(9, 48000), kFxBadArgument);
    EXPECT_EQ(e->sampleRate, 44100u);
    EXPECT_EQ(e->channelCount, 6);
    EXPECT_EQ(e->bank.lines[0].delay, 220u);
    ASSERT_EQ(e->SetFormat(6, 48000), kFxOk); // delays follow the rate
    EXPECT_EQ(e->bank.lines[0].delay, 240u);
}

// Each channel's impulse comes out delayed by its own delay, across 400-frame
// calls (blocks of 192, 192, 16), interleaved in place and planar.
TEST(DelayEffect, ImpulsePerChannel) {
    const int ch = 6, frames = 1200;
    const int ms[ch] = {0, 1, 2, 5, 10, 3};
    for (bool planar : {false, true}) {
        Ptr e(createDelayEffect(10));
        ASSERT_TRUE(e);
        ASSERT_EQ(e->SetFormat(ch, 48000), kFxOk);
        int want[ch];
        for (int c = 0; c < ch; ++c) want[c] = e->SetChannelDelay(uint32_t(c), ms[c]);
        EXPECT_EQ(want[3], 240);
        std::vector<float> buf(size_t(frames * ch), 0.0f);
        for (int c = 0; c < ch; ++c) buf[size_t((7 + c) * ch + c)] = float(c + 1);
        if (!planar) {
            for (int f = 0; f < frames; f += 400) e->ProcessInterleaved(&buf[size_t(f * ch)], &buf[size_t(f * ch)], 400);
        } else {
            std::vector<std::vector<float>> in(ch, std::vector<float>(frames)), out = in;
            for (int f = 0; f < frames; ++f)
                for (int c = 0; c < ch; ++c) in[size_t(c)][size_t(f)] = buf[size_t(f * ch + c)];
            for (int f = 0; f < frames; f += 400) {
                const float* ip[ch];
                float* op[ch];
                for (int c = 0; c < ch; ++c) ip[c] = in[size_t(c)].data() + f, op[c] = out[size_t(c)].data() + f;
                e->ProcessPlanar(ip, op, 400);
            }
            for (int f = 0; f < frames; ++f)
                for (int c = 0; c < ch; ++c) buf[size_t(f * ch + c)] = out[size_t(c)][size_t(f)];
        }
        for (int c = 0; c < ch; ++c)
            for (int f = 0; f < frames; ++f)
                ASSERT_EQ(buf[size_t(f * ch + c)], f == 7 + c + want[c] ? float(c + 1) : 0.0f) << c << " " << f;
    }
}

// Reset clears the audio in the lines but keeps the delays.
TEST(DelayEffect, ResetClearsAudioKeepsDelays) {
    Ptr e(createDelayEffect(10));
    ASSERT_TRUE(e);
    ASSERT_EQ(e->SetFormat(2, 48000), kFxOk);
    e->SetChannelDelay(0, 1);
    std::vector<float> a(64 * 2, 1.0f);
    e->ProcessInterleaved(a.data(), a.data(), 64);
    e->Reset();
    std::vector<float> b(64 * 2, 0.0f);
    e->ProcessInterleaved(b.data(), b.data(), 64);
    for (float v : b) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(e->bank.lines[0].delay, 48u);
}

} // namespace
} // namespace mrv
