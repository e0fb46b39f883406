/*
 * Checks the volume control's two forms, generic and SSE2, through one factory, with the CPU
 * features forced so each form can be asked for. Each test sets levels per slot or for all slots,
 * sets a channel count, and clears bypass. It then reads gains back by running Apply on known
 * samples. The tests cover which slot each channel takes under both layouts, clamping above 0 dB,
 * refused arguments, bypass and odd channel counts, and whether the two forms give the same result
 * bit for bit.
 */
#include "audio/engine/volume_control.h"

#include "audio/convert/tests/pcm_test_support.h"
#include "audio/engine/volume_control_impl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace mrv {
namespace {

using testing_support::randomFloat;
using test::ScopedProcessor;

// The factory runs while the forced CPU features are in scope, so an SSE2 request must yield a
// CVolumeControlSse2 and a plain MMX request must not.
std::unique_ptr<CVolumeControl> make(bool sse2, int32_t layout) {
    ScopedProcessor cpu(sse2 ? kCpuMmx | kCpuSse | kCpuSse2 : kCpuMmx);
    std::unique_ptr<CVolumeControl> v(createVolumeControl(layout));
    EXPECT_NE(v, nullptr);
    EXPECT_EQ(dynamic_cast<CVolumeControlSse2*>(v.get()) != nullptr, sse2);
    return v;
}

// Turns a level in dB x 65536 into amplitude, capped at 1. For example, -6 x 65536 gives
// 10^(-6/20), about 0.5012.
double linear(int32_t level) { return std::min(1.0, std::pow(10.0, level / (20.0 * 65536.0))); }

// The gain of each channel, read back through Apply on one frame of ones.
std::vector<float> gains(CVolumeControl& v, int channels) {
    // A one-frame block of ones leaves each channel holding its own gain after Apply.
    std::vector<float> frame(std::size_t(channels), 1.0f);
    v.Apply(frame.data(), 1);
    return frame;
}

// Each case lists, per channel, the slot whose level that channel should take. Layout 0 at four
// channels uses slots 0, 1, 4 and 5; layout 1 at six channels uses 0 to 3, then 6 and 7.
TEST(VolumeControl, GainsFollowTheSlotMapOfEachLayout) {
    // Distinct levels per slot so each channel shows which slot it took.
    int32_t slotLevels[8];
    for (int s = 0; s < 8; ++s) slotLevels[s] = -(s + 1) * 65536 * 3;  // -3, -6, ... -24 dB
    struct Case { int32_t layout; int channels; std::vector<int> slots; };
    const Case cases[] = {
        {0, 2, {0, 1}}, {0, 4, {0, 1, 4, 5}}, {0, 6, {0, 1, 2, 3, 4, 5}}, {1, 6, {0, 1, 2, 3, 6, 7}},
        {0, 8, {0, 1, 2, 3, 4, 5, 6, 7}}, {1, 8, {0, 1, 2, 3, 4, 5, 6, 7}}, {1, 4, {0, 1, 4, 5}},
    };
    // Every case runs against both forms, so they must agree on the slot map.
    for (bool sse2 : {false, true}) {
        for (const Case& c : cases) {
            auto v = make(sse2, c.layout);
            for (int s = 0; s < 8; ++s) {
                int32_t l = slotLevels[s];
                ASSERT_EQ(v->SetLevel(s, &l), 0);
            }
            ASSERT_EQ(v->SetChannels(c.channels), 0);
            // A new control starts bypassed, so bypass is cleared before gains are read.
            v->SetBypass(0);
            const auto g = gains(*v, c.channels);
            for (int i = 0; i < c.channels; ++i)
                EXPECT_NEAR(g[i], linear(slotLevels[c.slots[i]]), 1e-5)
                    << "sse2 " << sse2 << " layout " << c.layout << " channels " << c.channels << " ch " << i;
        }
    }
}

TEST(VolumeControl, MasterLevelOnAllSlotsAndClampAboveZero) {
    auto v = make(false, 0);
    v->SetChannels(6);
    v->SetBypass(0);
    int32_t level = -6 * 65536;
    // Slot -1 sets every slot at once. At -6 dB each of the six channels reads about 0.5012.
    EXPECT_EQ(v->SetLevel(-1, &level), 0);
    for (float g : gains(*v, 6)) EXPECT_NEAR(g, 0.5012, 0.0001);
    // A level of +3 dB is clamped to 0 and written back to the caller, so slot 2 then has a gain
    // of exactly 1.
    level = 3 * 65536;
    EXPECT_EQ(v->SetLevel(2, &level), 0);
    EXPECT_EQ(level, 0);  // written back
    int32_t stored = -1;
    EXPECT_EQ(v->GetLevel(2, &stored), 0);
    EXPECT_EQ(stored, 0);
    EXPECT_FLOAT_EQ(gains(*v, 6)[2], 1.0f);
}

TEST(VolumeControl, RefusedArgumentsChangeNothing) {
    auto v = make(false, 0);
    v->SetChannels(2);
    v->SetBypass(0);
    int32_t level = -20 * 65536;
    // Slots 8 and -2 are refused by SetLevel, and GetLevel refuses -1 as well. The out value stays
    // 5 and the gain stays 1.
    EXPECT_EQ(v->SetLevel(8, &level), kVolumeBadArgument);
    EXPECT_EQ(v->SetLevel(-2, &level), kVolumeBadArgument);
    int32_t out = 5;
    EXPECT_EQ(v->GetLevel(8, &out), kVolumeBadArgument);
    EXPECT_EQ(v->GetLevel(-1, &out), kVolumeBadArgument);
    EXPECT_EQ(out, 5);
    EXPECT_FLOAT_EQ(gains(*v, 2)[0], 1.0f);

    // A refused channel count leaves the control passing samples unchanged.
    level = -20 * 65536;
    v->SetLevel(-1, &level);
    // Nine channels and -1 are both refused. The 16 samples, read as 8 frames, come back as 3.0
    // even with -20 dB set on every slot.
    for (int32_t bad : {9, -1}) {
        EXPECT_EQ(v->SetChannels(bad), kVolumeBadArgument);
        std::vector<float> frames(16, 3.0f);
        v->Apply(frames.data(), 8);
        for (float f : frames) EXPECT_EQ(f, 3.0f);
    }
}

TEST(VolumeControl, BypassedOrOddChannelCountsPassUnchanged) {
    // With -12 dB set on all slots, samples stay 2.0 while bypassed. Once bypass is cleared, only
    // even channel counts are scaled; 1, 3, 5 and 7 channels pass through unchanged.
    for (int channels : {1, 2, 3, 5, 7}) {
        auto v = make(true, 0);
        int32_t level = -12 * 65536;
        v->SetLevel(-1, &level);
        v->SetChannels(channels);
        EXPECT_EQ(v->GetBypass(), 1);  // initial state
        std::vector<float> frames(std::size_t(channels) * 4, 2.0f);
        v->Apply(frames.data(), 4);
        for (float f : frames) EXPECT_EQ(f, 2.0f);
        v->SetBypass(0);
        v->Apply(frames.data(), 4);
        const bool scaled = channels % 2 == 0;
        for (float f : frames) EXPECT_EQ(f == 2.0f, !scaled) << channels;
    }
}

TEST(VolumeControl, Sse2FormMatchesGenericOnRandomBlocks) {
    for (int channels : {2, 4, 6, 8}) {
        // The frame counts include 0 and several odd and larger sizes, so blocks of many lengths
        // are compared.
        for (int frames : {0, 1, 2, 3, 5, 17, 240}) {
            auto gen = make(false, 1);
            auto sse = make(true, 1);
            for (int s = 0; s < 8; ++s) {
                // Random levels from -40 to 0 dB go to both forms in the same order, so both hold
                // identical slot levels.
                int32_t l = int32_t(randomFloat(-40.0f, 0.0f) * 65536.0f);
                gen->SetLevel(s, &l);
                sse->SetLevel(s, &l);
            }
            gen->SetChannels(channels);
            sse->SetChannels(channels);
            gen->SetBypass(0);
            sse->SetBypass(0);
            // One guard frame after the block must stay untouched.
            std::vector<float> a(std::size_t((frames + 1) * channels));
            for (auto& x : a) x = randomFloat(-8388608.0f, 8388608.0f);
            std::vector<float> b = a, orig = a;
            gen->Apply(a.data(), frames);
            sse->Apply(b.data(), frames);
            // The two forms must give bitwise equal output, and the one frame past the block must
            // keep its original samples.
            ASSERT_EQ(a, b) << channels << " " << frames;
            for (int i = frames * channels; i < (frames + 1) * channels; ++i) ASSERT_EQ(b[i], orig[i]);
        }
    }
}

} // namespace
} // namespace mrv
