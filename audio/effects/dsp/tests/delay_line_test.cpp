// Delay lines and the double-buffer delay against a plain reference: the
// input shifted by the delay, with zeros before it.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "audio/effects/dsp/delay_line.h"
#include "audio/effects/dsp/double_buffer_delay.h"
#include "audio/effects/dsp/effect_status.h"

namespace mrv {
namespace {

std::vector<float> noise(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(g);
    return v;
}

TEST(DelayLine, InitRefusesShortBufferAndClampsDelays) {
    std::vector<float> buf(100);
    DelayLine l;
    l.Clear();
    EXPECT_EQ(l.Init(buf.data(), 100, 40, 21), kFxBadArgument);
    EXPECT_EQ(l.begin, nullptr);
    ASSERT_EQ(l.Init(buf.data(), 100, 40, 20), kFxOk);
    EXPECT_EQ(l.SetDelay(41), 40u);
    EXPECT_EQ(l.SetDelay(uint32_t(-1)), 40u);
    EXPECT_EQ(l.SetDelay(12), 12u);
    EXPECT_FALSE(l.Prepare(21)); // more than the buffer can hold beside the history
}

// Delay changes while audio runs: the output is always the input delayed by
// the delay in force, with the history kept in order, and nothing is read
// outside the buffer (ASan watches the exact-size vector).
TEST(DelayLine, FollowsDelayChangesWithinItsBuffer) {
    const int block = 16, maxD = 24, len = block + 2 * maxD;
    std::vector<float> buf(len, 0.0f);
    DelayLine l;
    ASSERT_EQ(l.Init(buf.data(), len, maxD, block), kFxOk);
    const std::vector<float> x = noise(4000, 1);
    std::vector<float> y;
    const uint32_t delays[] = {0, 8, 24, 4, 20, 24, 0, 12};
    size_t pos = 0;
    for (int round = 0; pos < x.size(); ++round) {
        const uint32_t d = delays[size_t(round / 7) % 8];
        l.SetDelay(d);
        const int n = 1 + round % block;
        const int take = int(std::min<size_t>(size_t(n), x.size() - pos));
        ASSERT_TRUE(l.Prepare(take));
        std::copy(x.begin() + long(pos), x.begin() + long(pos) + take, l.WritePosition());
        const float* r = l.ReadPosition();
        ASSERT_GE(r, buf.data());
        ASSERT_LE(r + take, buf.data() + len);
        // In steady state (delay unchanged for this block and the last) the
        // output is the input d samples back.
        if (round % 7 != 0 && pos >= d) {
            for (int i = 0; i < take; ++i) ASSERT_EQ(r[i], x[pos + size_t(i) - d]) << round;
        }
        y.insert(y.end(), r, r + take);
        l.Advance(take);
        pos += size_t(take);
    }
}

TEST(DoubleBufferDelay, DelaysAcrossBlocksOfAnySize) {
    const std::vector<float> x = noise(1000, 2);
    for (int d : {0, 5, 16, 64}) {
        CDoubleBufferDelay dl;
        ASSERT_EQ(dl.Init(64), kFxOk);
        ASSERT_EQ(dl.SetDelay(d), kFxOk);
        std::vector<float> y = x; // in place
        size_t pos = 0;
        for (int k = 0; pos < y.size(); ++k) {
            const int n = int(std::min<size_t>(size_t(1 + (k * 37) % 150), y.size() - pos)); // > length too
            dl.Process(y.data() + pos, y.data() + pos, n);
            pos += size_t(n);
        }
        for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(y[i], i < size_t(d) ? 0.0f : x[i - size_t(d)]) << d;
    }
    CDoubleBufferDelay dl;
    ASSERT_EQ(dl.Init(16), kFxOk);
    EXPECT_EQ(dl.SetDelay(17), kFxBadArgument);
    EXPECT_EQ(dl.SetDelay(-1), kFxBadArgument);
    EXPECT_EQ(dl.delay, 0);
}

TEST(DoubleBufferDelay, DelayOfOneBlockGivesThePreviousBlock) {
    CDoubleBufferDelay dl;
    ASSERT_EQ(dl.Init(32), kFxOk);
    ASSERT_EQ(dl.SetDelay(32), kFxOk);
    const std::vector<float> a = noise(32, 3), b = noise(32, 4);
    std::vector<float> out(32);
    dl.Process(a.data(), out.data(), 32);
    dl.Process(b.data(), out.data(), 32);
    EXPECT_EQ(out, a);
}

} // namespace
} // namespace mrv
