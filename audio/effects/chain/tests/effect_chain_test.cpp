#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "audio/effects/chain/effect_chain.h"
#include "audio/effects/reverb/tests/reverb_rooms.h"

namespace mrv {
namespace {

// The limiter as its steps are documented, in 64-bit arithmetic throughout.
struct ReferenceLimiter {
    int64_t g = 4096;
    void Run(std::vector<int32_t>& v, int ch) {
        for (size_t f = 0; f < v.size() / ch; ++f) {
            int64_t peak = 0;
            for (int c = 0; c < ch; ++c) {
                const int64_t s = v[f * ch + c];
                peak = std::max(peak, s < 0 ? -s - 1 : s);
            }
            const int64_t index = std::min<int64_t>(peak / 64, 8191);
            const int64_t target = peak <= 32767 || index < 512 ? 4096 : 2097152 / (index + 1);
            int64_t scale = g;
            if (target < g) {
                g = (g + target) / 2;
                scale = g;
            } else if (g < 4096) {
                g = target - (target - g) * 32764 / 32768;
            }
            for (int c = 0; c < ch; ++c) {
                const int64_t p = int64_t(v[f * ch + c]) * scale;
                v[f * ch + c] = int32_t(p >= 0 ? p / 4096 : -((-p + 4095) / 4096)); // floor
            }
        }
    }
};

struct Chain {
    explicit Chain(int ch) {
        EXPECT_EQ(chain.Init(), 0);
        EXPECT_EQ(chain.SetSampleRate(48000), 0);
        EXPECT_EQ(chain.SetChannels(ch), 0);
    }
    CEffectChain chain;
};

// A plain room, loud enough for the limiter to act.
ReverbProperties loudRoom() {
    ReverbProperties p = test::plainRoom();
    p.reverb = 2000;
    return p;
}

TEST(EffectChain, LimiterFollowsItsDocumentedSteps) {
    Chain c(2);
    c.chain.SetLimitersEnabled(true);
    // One loud stereo frame: target 3350 (table entry 625), gain 3723.
    std::vector<int32_t> frame = {40000, -40000};
    c.chain.ProcessEqualiser(frame.data(), frame.data(), 1);
    EXPECT_EQ(frame, (std::vector<int32_t>{36357, -36358}));
    // A frame of peak 32767 at unity gain is left alone.
    Chain quiet(2);
    quiet.chain.SetLimitersEnabled(true);
    std::vector<int32_t> edge = {32767, -32768};
    quiet.chain.ProcessReverb(edge.data(), edge.data(), 1);
    EXPECT_EQ(edge, (std::vector<int32_t>{32767, -32768}));
}

TEST(EffectChain, LimitersHoldTheirCeilingAndMatchTheReference) {
    std::mt19937 rng(21);
    for (int ch : {2, 4, 6, 8}) {
        for (int32_t level : {32768, 40000, 100000, 524287, INT32_MAX}) {
            SCOPED_TRACE(testing::Message() << ch << " channels, level " << level);
            Chain c(ch);
            c.chain.SetLimitersEnabled(true);
            // Bursts at the level with quiet gaps, so the gain attacks and
            // releases again and again.
            std::uniform_int_distribution<int32_t> loud(-level, level), soft(-20000, 20000);
            std::vector<int32_t> in(size_t(4800) * ch);
            for (size_t i = 0; i < in.size(); ++i) in[i] = (i / ch / 600) % 2 == 0 ? loud(rng) : soft(rng);
            for (int c0 = 0; c0 < ch; ++c0) in[size_t(ch) * 100 + c0] = level; // a full-level frame
            std::vector<int32_t> expected = in;
            ReferenceLimiter ref;
            ref.Run(expected, ch);
            std::vector<int32_t> out(in.size());
            for (int f = 0; f < 4800; f += 240)
                c.chain.ProcessEqualiser(in.data() + size_t(f) * ch, out.data() + size_t(f) * ch, 240);
            ASSERT_EQ(out, expected);
            // A steady level up to 524287 settles within the 16-bit range in
            // a few frames.
            if (level > 524287) continue;
            Chain steady(ch);
            steady.chain.SetLimitersEnabled(true);
            std::vector<int32_t> square(size_t(240) * ch);
            for (size_t i = 0; i < square.size(); ++i) square[i] = (i / ch) % 2 == 0 ? level : -level;
            steady.chain.ProcessReverb(square.data(), square.data(), 240);
            for (size_t i = size_t(ch) * 16; i < square.size(); ++i) {
                ASSERT_GE(square[i], -32768) << i;
                ASSERT_LE(square[i], 32767) << i;
            }
        }
    }
}

TEST(EffectChain, EnablingTheLimitersWithoutAResetDoesNotMute) {
    Chain c(2);
    c.chain.SetLimitersEnabled(true);
    std::vector<int32_t> in = {1000, -1000, 20000, 5, -32768, 32767};
    std::vector<int32_t> out(in.size());
    c.chain.ProcessReverb(in.data(), out.data(), 3);
    EXPECT_EQ(out, in);
    c.chain.ProcessEqualiser(in.data(), out.data(), 3);
    EXPECT_EQ(out, in);
}

TEST(EffectChain, DryPathUnchangedWhileTheReverbIsOff) {
    for (int ch : {2, 4, 6, 8}) {
        SCOPED_TRACE(ch);
        Chain c(ch);
        // Properties stored, reverb not switched on: every member copies,
        // values beyond the 16-bit range included.
        const ReverbProperties p = loudRoom();
        ASSERT_EQ(c.chain.SetReverbProperties(kReverbAll, &p), 0);
        EXPECT_EQ(c.chain.IsReverbEnabled(), 0);
        std::mt19937 rng(ch);
        std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
        std::vector<int32_t> in(size_t(480) * ch);
        for (int32_t& s : in) s = any(rng);
        for (auto op : {&CEffectChain::ProcessVoiceSuppressor, &CEffectChain::ProcessReverb, &CEffectChain::ProcessPitch,
                        &CEffectChain::ProcessEqualiser}) {
            std::vector<int32_t> out(in.size(), 7);
            (c.chain.*op)(in.data(), out.data(), 480);
            EXPECT_EQ(out, in);
            std::vector<int32_t> same = in;
            (c.chain.*op)(same.data(), same.data(), 480);
            EXPECT_EQ(same, in);
        }
    }
}

TEST(EffectChain, ReverbThenLimiterInPlaceOrNot) {
    // The chain's reverb output is the reverb's own output, limited after:
    // a stand-alone reverb plus the reference limiter gives the same frames,
    // whether the chain works in place or not.
    const ReverbProperties p = loudRoom();
    Chain inPlace(2), apart(2);
    CReverb alone;
    ASSERT_EQ(alone.Init(), 0);
    for (CEffectChain* c : {&inPlace.chain, &apart.chain}) {
        ASSERT_EQ(c->SetReverbProperties(kReverbAll, &p), 0);
        ASSERT_EQ(c->SetReverbEnabled(1), 0);
        c->SetLimitersEnabled(true);
    }
    ASSERT_EQ(alone.SetProperties(kReverbAll, &p), 0);
    alone.SetEnabled(true);
    ReferenceLimiter ref;
    std::mt19937 rng(4);
    std::uniform_int_distribution<int32_t> d(-30000, 30000);
    for (int block = 0; block < 200; ++block) {
        std::vector<int32_t> in(480);
        for (int32_t& s : in) s = block < 20 ? d(rng) : 0;
        std::vector<int32_t> expected(in.size()), out(in.size()), buffer = in;
        alone.Process(in.data(), expected.data(), 240);
        ref.Run(expected, 2);
        apart.chain.ProcessReverb(in.data(), out.data(), 240);
        inPlace.chain.ProcessReverb(buffer.data(), buffer.data(), 240);
        ASSERT_EQ(out, expected) << block;
        ASSERT_EQ(buffer, expected) << block;
    }
}

TEST(EffectChain, SwitchingTheReverbOffClearsItsTail) {
    Chain c(2);
    const ReverbProperties p = loudRoom();
    ASSERT_EQ(c.chain.SetReverbProperties(kReverbAll, &p), 0);
    ASSERT_EQ(c.chain.SetReverbEnabled(1), 0);
    std::vector<int32_t> buf(480, 0);
    buf[0] = buf[1] = 30000;
    c.chain.ProcessReverb(buf.data(), buf.data(), 240);
    ASSERT_EQ(c.chain.SetReverbEnabled(0), 0);
    ASSERT_EQ(c.chain.SetReverbEnabled(1), 0);
    const std::vector<int32_t> silence(480, 0);
    for (int i = 0; i < 20; ++i) {
        buf = silence;
        c.chain.ProcessReverb(buf.data(), buf.data(), 240);
        ASSERT_EQ(buf, silence);
    }
}

// The 3D bus's reverb runs on by ProcessReverbTail after its input stops,
// for as long as it holds sound, and its quiet stretches do not end it:
// with the longest delays EAX allows (reflections 0.3 s, the late reverb
// 0.1 s after them), a sound's first echo comes 14400 frames after it, far
// past the chain's check of a quiet tail (kReverbTailCheckFrames). Block for
// block the tail is what the reverb alone makes of the same input, and the
// chain stops running it at most one check after the reverb has nothing
// left.
TEST(EffectChain, TheReverbTailRunsAcrossLongDelaysAndStopsWhenNothingIsLeft) {
    ReverbProperties p = test::plainRoom();
    p.reflectionsDelay = 0.3f;
    p.reverbDelay = 0.1f;
    p.decayTime = 0.5f;
    Chain c(2);
    ASSERT_EQ(c.chain.SetReverbProperties(kReverbAll, &p), 0);
    ASSERT_EQ(c.chain.SetReverbEnabled(1), 0);
    CReverb alone;
    ASSERT_EQ(alone.Init(), 0);
    ASSERT_EQ(alone.SetSampleRate(48000), 0);
    ASSERT_EQ(alone.SetChannels(2), 0);
    ASSERT_EQ(alone.SetProperties(kReverbAll, &p), 0);
    alone.SetEnabled(true);

    constexpr int kBlock = 240;
    std::vector<int32_t> buffer(size_t(kBlock) * 2, 0), expected(buffer.size());
    buffer[0] = buffer[1] = 20000;
    alone.Process(buffer.data(), expected.data(), kBlock);
    c.chain.ProcessReverb(buffer.data(), buffer.data(), kBlock);
    ASSERT_EQ(buffer, expected);
    EXPECT_FALSE(c.chain.ProcessReverbTail(buffer.data(), 0));

    const std::vector<int32_t> silence(buffer.size(), 0);
    long firstEcho = -1, silentSince = -1, stopped = -1;
    for (int block = 1; block < 10 * 48000 / kBlock && (stopped < 0 || silentSince < 0); ++block) {
        alone.Process(silence.data(), expected.data(), kBlock);
        buffer = silence;
        const bool sounding = c.chain.ProcessReverbTail(buffer.data(), kBlock);
        if (!sounding) {
            stopped = block;
            buffer = silence; // what the engine plays once the tail has stopped
        }
        ASSERT_EQ(buffer, expected) << "block " << block << (sounding ? "" : ", after the tail stopped");
        for (int f = 0; f < kBlock && firstEcho < 0; ++f)
            if (buffer[2 * f] != 0 || buffer[2 * f + 1] != 0) firstEcho = long(block) * kBlock + f;
        if (silentSince < 0 && !alone.HoldsSound()) silentSince = block;
    }
    EXPECT_NEAR(double(firstEcho), 0.3 * 48000, 1.0);
    ASSERT_GE(silentSince, 0) << "the reverb still held sound after 10 s";
    ASSERT_GE(stopped, 0) << "the tail never stopped";
    // Checked once per kReverbTailCheckFrames quiet frames (a check may
    // fall in the block after the run reached them), stopped at the next.
    EXPECT_GT(stopped, silentSince);
    EXPECT_LE(stopped, silentSince + CEffectChain::kReverbTailCheckFrames / kBlock + 2);
    EXPECT_FALSE(c.chain.ReverbTailSounding());
}

TEST(EffectChain, SettingsKeepTheirRanges) {
    Chain c(4);
    EXPECT_EQ(c.chain.SetChannels(3), 5);
    EXPECT_EQ(c.chain.Channels(), 4);
    EXPECT_EQ(c.chain.Reverb().Channels(), 4);
    EXPECT_EQ(c.chain.SetPitchStep(3), 3);
    EXPECT_EQ(c.chain.SetPitchStep(5), 3);
    EXPECT_EQ(c.chain.SetSampleRate(96000), 3);
    float level = 0.0f;
    EXPECT_EQ(c.chain.GetReverbProperties(kReverbOutputLevel, &level), 0);
    EXPECT_EQ(level, 1.0f);
    // A chain whose Init never ran refuses reverb settings.
    CEffectChain bare;
    const int32_t room = -100;
    EXPECT_EQ(bare.SetReverbProperties(kReverbRoom, &room), 2);
    EXPECT_EQ(bare.SetChannels(2), 2);
}

TEST(EffectChain, MembersSoundOnceSetLikeTheModulesAlone) {
    // Each member, once switched on through the chain, gives what the module
    // gives on its own with the same setting; off again, the chain copies.
    std::vector<int32_t> in(size_t(480) * 2);
    for (size_t f = 0; f < 480; ++f) in[2 * f] = in[2 * f + 1] = int32_t(12000 * std::sin(0.13 * double(f)));
    Chain c(2);

    EXPECT_FALSE(c.chain.IsVoiceSuppressionActive());
    EXPECT_NE(c.chain.SetVoiceSuppression(1), 0);
    EXPECT_TRUE(c.chain.IsVoiceSuppressionActive());
    CVoiceSuppressor suppressor;
    ASSERT_EQ(suppressor.Init(), 0);
    ASSERT_EQ(suppressor.SetChannels(2), 0);
    suppressor.setting = 1;
    ASSERT_EQ(suppressor.Recompute(), 0);
    std::vector<int32_t> want(in.size()), got(in.size());
    suppressor.Process(in.data(), want.data(), 480);
    c.chain.ProcessVoiceSuppressor(in.data(), got.data(), 480);
    EXPECT_EQ(got, want);
    EXPECT_NE(got, in);

    EXPECT_EQ(c.chain.SetPitchStep(2), 2);
    EXPECT_TRUE(c.chain.IsPitchActive());
    CPitchShifter pitch;
    ASSERT_EQ(pitch.Init(), 0);
    ASSERT_EQ(pitch.SetChannels(2), 0);
    pitch.step = 2;
    ASSERT_EQ(pitch.Recompute(), 0);
    pitch.Process(in.data(), want.data(), 480);
    c.chain.ProcessPitch(in.data(), got.data(), 480);
    EXPECT_EQ(got, want);
    EXPECT_NE(got, in);

    // Band 1 on, +12 dB at 1 kHz, 500 Hz wide.
    const int32_t on = 1, gain = 1200, centre = 1000, width = 500;
    for (auto [index, value] : {std::pair{4, &gain}, {5, &centre}, {6, &width}, {3, &on}})
        EXPECT_EQ(c.chain.SetEqualiserParameter(index, value), 0) << index;
    EXPECT_TRUE(c.chain.IsEqualiserActive());
    CEqualiser equaliser;
    ASSERT_EQ(equaliser.Init(), 0);
    ASSERT_EQ(equaliser.SetChannels(2), 0);
    for (auto [index, value] : {std::pair{4, &gain}, {5, &centre}, {6, &width}, {3, &on}})
        ASSERT_EQ(equaliser.SetParameter(index, value), 0);
    equaliser.ProcessFixed(in.data(), want.data(), 480);
    c.chain.ProcessEqualiser(in.data(), got.data(), 480);
    EXPECT_EQ(got, want);
    EXPECT_NE(got, in);

    EXPECT_EQ(c.chain.SetVoiceSuppression(0), 0);
    EXPECT_EQ(c.chain.SetPitchStep(0), 0);
    EXPECT_FALSE(c.chain.IsVoiceSuppressionActive());
    EXPECT_FALSE(c.chain.IsPitchActive());
    c.chain.ProcessPitch(in.data(), got.data(), 480);
    EXPECT_EQ(got, in);
}

} // namespace
} // namespace mrv
