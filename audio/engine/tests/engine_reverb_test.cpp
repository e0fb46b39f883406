// The listener's environment through the engine: chain B's reverb on the 3D
// bus.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio/engine/tests/engine_test_support.h"

namespace mrv {
namespace {

using test::makeEngine;
using test::makeFormat;
using test::TestVoice;

// A 48 kHz mono 16-bit voice holding one full-scale impulse and then
// silence, on the 3D bus (placed ahead) or on the general bus.
struct ImpulseVoice {
    ImpulseVoice(CMixerEngine& e, bool threeD, int frames) : v(makeFormat(1, 16, 48000)), data(size_t(frames) * 2, 0) {
        const int16_t one = 30000;
        std::memcpy(data.data(), &one, 2);
        v.voice.listener = e.GetListenerParams();
        int32_t want3D = threeD ? 1 : 0;
        EXPECT_EQ(e.AttachVoice(&v.voice, &want3D, 0), 0);
        EXPECT_EQ(want3D, threeD ? 1 : 0);
        if (threeD) {
            const float at[3] = {0.0f, 0.0f, -1.0f};
            v.voice.source3D.SetPosition(at);
            v.voice.Commit3D();
        }
        EXPECT_EQ(e.Play(&v.voice), 0);
    }
    TestVoice v;
    std::vector<uint8_t> data;
};

// Runs engine cycles over the voice's data; the 16-bit stereo output.
std::vector<int16_t> render(CMixerEngine& e, ImpulseVoice& iv) {
    std::vector<int16_t> out, block(480 * 2);
    size_t offset = 0;
    for (int cycle = 0; cycle < 1000 && offset < iv.data.size(); ++cycle) {
        iv.v.Feed(iv.data.data() + offset, iv.data.size() - offset);
        e.BeginPass();
        e.ApplyPending();
        uint32_t bytes = uint32_t(block.size() * 2);
        const uint32_t written = e.Render(block.data(), &bytes);
        e.EndPass();
        if (written == 0) break;
        out.insert(out.end(), block.begin(), block.begin() + written / 2);
        offset += iv.v.voice.inputBytes;
    }
    return out;
}

double energy(const std::vector<int16_t>& v, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to && i < v.size(); ++i) e += double(v[i]) * v[i];
    return e;
}

TEST(EngineReverb, ListenerPropertiesReachChainBAndTheFirstSetSwitchesItOn) {
    auto e = makeEngine();
    ASSERT_NE(e, nullptr);
    ReverbProperties record{};
    ASSERT_EQ(e->GetListenerPropertyB(kReverbAll, &record), 0);
    EXPECT_EQ(std::memcmp(&record, &kReverbDefaults, sizeof(record)), 0);
    float level = 0.0f;
    EXPECT_EQ(e->GetListenerPropertyB(kReverbOutputLevel, &level), 0);
    EXPECT_EQ(level, 1.0f);
    EXPECT_EQ(e->GetListenerPropertyB(17, &level), 7);
    EXPECT_EQ(e->GetListenerPropertyB(kReverbRoom, nullptr), 6);

    // Refused sets change nothing and leave the reverb off.
    const uint32_t badEnvironment = 26;
    EXPECT_EQ(e->SetListenerPropertyB(kReverbEnvironment, &badEnvironment), 8);
    EXPECT_EQ(e->SetListenerPropertyB(kReverbRoom, nullptr), 6);
    EXPECT_EQ(e->SetListenerPropertyB(17, &badEnvironment), 7);
    EXPECT_EQ(e->chainB.IsReverbEnabled(), 0);

    // Every id 1..16 is accepted and read back.
    ReverbProperties all = kReverbDefaults;
    all.room = -300;
    all.decayTime = 3.0f;
    ASSERT_EQ(e->SetListenerPropertyB(kReverbAll, &all), 0);
    EXPECT_EQ(e->chainB.IsReverbEnabled(), 1);
    EXPECT_EQ(e->chainA.IsReverbEnabled(), 0);
    const uint8_t* fields = reinterpret_cast<const uint8_t*>(&all);
    for (int32_t id = kReverbRoom; id <= kReverbFlags; ++id) {
        SCOPED_TRACE(id);
        const uint8_t* value = fields + 4 * (id - kReverbRoom);
        ASSERT_EQ(e->SetListenerPropertyB(id, value), 0);
        uint8_t back[4];
        ASSERT_EQ(e->GetListenerPropertyB(id, back), 0);
        EXPECT_EQ(std::memcmp(back, value, 4), 0);
    }
    const float half = 0.5f;
    ASSERT_EQ(e->SetListenerPropertyB(kReverbOutputLevel, &half), 0);
    ASSERT_EQ(e->GetListenerPropertyB(kReverbOutputLevel, &level), 0);
    EXPECT_EQ(level, 0.5f);
    // Chain A keeps its own record.
    ASSERT_EQ(e->GetListenerPropertyA(kReverbAll, &record), 0);
    EXPECT_EQ(record.room, kReverbDefaults.room);
}

TEST(EngineReverb, AnEnvironmentGivesThe3DBusATailAndLeavesTheGeneralBusDry) {
    const int frames = 48000;
    for (bool threeD : {true, false}) {
        SCOPED_TRACE(threeD ? "3D voice" : "general bus voice");
        auto dry = makeEngine(), wet = makeEngine();
        ASSERT_NE(dry, nullptr);
        ASSERT_NE(wet, nullptr);
        const uint32_t hangar = 10;
        ASSERT_EQ(wet->SetListenerPropertyB(kReverbEnvironment, &hangar), 0);
        ImpulseVoice a(*dry, threeD, frames), b(*wet, threeD, frames);
        const std::vector<int16_t> outDry = render(*dry, a), outWet = render(*wet, b);
        ASSERT_EQ(outDry.size(), size_t(frames) * 2);
        ASSERT_EQ(outWet.size(), outDry.size());
        // Without reverb the impulse response has died out within 10 ms.
        EXPECT_EQ(energy(outDry, 960, outDry.size()), 0.0);
        if (threeD) {
            // Hangar: a click's tail, mostly high frequencies that decay
            // fast, still carries a thousandth of the click's energy from
            // 0.1 to 0.5 s and is not gone after half a second (samples are
            // stereo pairs: 96000 samples are one second).
            const double click = energy(outWet, 0, 960);
            EXPECT_GT(energy(outWet, 9600, 48000), 1e-3 * click);
            EXPECT_GT(energy(outWet, 48000, 96000), 0.0);
        } else {
            EXPECT_EQ(outWet, outDry);
        }
    }
}

TEST(EngineReverb, BeforeAnySetTheOutputIsUntouched) {
    // An engine whose chain B was only read, refused and given to chain A
    // renders exactly what an untouched engine renders.
    const int frames = 9600;
    auto plain = makeEngine(), probed = makeEngine();
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(probed, nullptr);
    ReverbProperties record{};
    ASSERT_EQ(probed->GetListenerPropertyB(kReverbAll, &record), 0);
    const int32_t tooLoud = 1;
    EXPECT_EQ(probed->SetListenerPropertyB(kReverbRoom, &tooLoud), 8);
    const uint32_t env = 5;
    ASSERT_EQ(probed->SetListenerPropertyA(kReverbEnvironment, &env), 0);
    ImpulseVoice a(*plain, true, frames), b(*probed, true, frames);
    for (ImpulseVoice* iv : {&a, &b}) // a burst of noise-like data after the impulse
        for (size_t i = 2; i < 4800; i += 2) iv->data[i + 1] = uint8_t((i * 37) & 0x7f);
    const std::vector<int16_t> outPlain = render(*plain, a), outProbed = render(*probed, b);
    ASSERT_EQ(outPlain.size(), size_t(frames) * 2);
    EXPECT_EQ(outProbed, outPlain);
}

// Chain A's reverb serves the non-3D buses and chain B's the 3D bus, each
// by its own flag, on the plain path and on the effects path (which chain
// A's voice suppressor alone also selects). A voice on each bus, every
// combination of the two flags: the bus has a tail exactly when its chain's
// flag is on.
TEST(EngineReverb, EachChainsFlagReverberatesOnlyItsOwnBus) {
    struct Row {
        bool a, b;
    } rows[] = {{true, false}, {false, true}, {true, true}, {false, false}};
    const int frames = 24000;
    for (bool suppressor : {false, true}) {
        for (const Row& row : rows) {
            for (bool threeD : {true, false}) {
                SCOPED_TRACE(testing::Message() << "chain A " << (row.a ? "on" : "off") << ", chain B "
                                                << (row.b ? "on" : "off") << (suppressor ? ", A's suppressor on" : "")
                                                << (threeD ? ", 3D voice" : ", general bus voice"));
                auto e = makeEngine();
                ASSERT_NE(e, nullptr);
                // Both chains hold a large room; only the flags differ.
                const uint32_t hangar = 10;
                ASSERT_EQ(e->SetListenerPropertyA(kReverbEnvironment, &hangar), 0);
                ASSERT_EQ(e->SetListenerPropertyB(kReverbEnvironment, &hangar), 0);
                ASSERT_EQ(e->SetReverbEnabledA(row.a ? 1 : 0), 0);
                ASSERT_EQ(e->SetReverbEnabledB(row.b ? 1 : 0), 0);
                if (suppressor) e->SetVoiceSuppressionA(1);
                ImpulseVoice v(*e, threeD, frames);
                const std::vector<int16_t> out = render(*e, v);
                ASSERT_EQ(out.size(), size_t(frames) * 2);
                EXPECT_EQ(e->effectsActive != 0, row.a || suppressor);
                // From 0.1 s on: a tail of at least a thousandth of the
                // click's energy, or nothing at all.
                const double click = energy(out, 0, 960), tail = energy(out, 9600, out.size());
                ASSERT_GT(click, 0.0);
                if (threeD ? row.b : row.a) {
                    EXPECT_GT(tail, 1e-3 * click);
                } else {
                    EXPECT_EQ(tail, 0.0);
                }
            }
        }
    }
}

} // namespace
} // namespace mrv
