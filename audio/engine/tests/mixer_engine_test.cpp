/*
 * Tests for CMixerEngine: how AttachVoice picks a bus from the voice's format, special flag and 3D
 * request, the limit of 68 attached voices, the playing, stopped and pending lists kept in step by
 * Play, Pause, Detach and BeginPass, and that refused SetFormat and Init calls leave the engine as
 * it was. Each test builds its own engine with makeEngine or CMixerEngine::Init. Allocation
 * failures are injected by installing countingHeap with mrvSetHeapHook and setting the shared
 * g_failAfter; each such test removes the hook again before it goes on.
 */
#include "audio/engine/mixer_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "audio/convert/sample_rate_converter.h"
#include "audio/engine/tests/engine_test_support.h"

namespace mrv {
namespace {

using test::busOf;
using test::makeEngine;
using test::makeFormat;
using test::TestVoice;

// One row of the bus table: the voice format, the special flag, the 3D request passed to
// AttachVoice, the status expected back, and the bus the voice should land on (-1 when it is
// refused).
struct BusCase {
    const char* name;
    int channels, bits, rate, special, want3D;
    int32_t status;
    int bus;
};

TEST(MixerEngine, ChoosesTheBusByFormatAndFlagsInTheGeneralMode) {
    const BusCase cases[] = {
        {"mono", 1, 16, 44100, 0, 0, 0, kBusGeneral},
        // The stereo, six- and eight-channel and special buses are off in
        // the general mode, so those voices fall through to the general bus.
        {"stereo", 2, 16, 48000, 0, 0, 0, kBusGeneral},
        {"quad", 4, 8, 22050, 0, 0, 0, kBusGeneral},
        {"5.1", 6, 16, 48000, 0, 0, 0, kBusGeneral},
        {"7.1", 8, 32, 48000, 0, 0, 0, kBusGeneral},
        {"special", 1, 16, 48000, 1, 0, 0, kBusGeneral},
        {"mono 96k", 1, 16, 96000, 0, 0, 0, kBusHighRateGeneral},
        {"stereo 192k", 2, 16, 192000, 0, 0, 0, kBusHighRateGeneral},
        {"special 96k", 1, 16, 96000, 1, 0, 0, kBusHighRateGeneral},
        {"3D mono", 1, 16, 22050, 0, 1, 0, kBus3D},
        {"3 channels", 3, 16, 48000, 0, 0, kEngineUnsupported, -1},
        {"5 channels", 5, 16, 48000, 0, 0, kEngineUnsupported, -1},
    };
    for (const BusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case, so voices attached by earlier cases can't change which bus
        // is free.
        auto e = makeEngine();
        ASSERT_NE(e, nullptr);
        TestVoice v(makeFormat(c.channels, c.bits, c.rate), c.special);
        // AttachVoice takes the 3D request by pointer and may write it, so a local copy keeps the
        // const table unchanged.
        int32_t want3D = c.want3D;
        EXPECT_EQ(e->AttachVoice(&v.voice, &want3D, 0), c.status);
        EXPECT_EQ(busOf(*e, v.voice), c.bus);
        // A taken voice starts stopped. A refused one must end detached, which is also what
        // busOf's -1 expects.
        EXPECT_EQ(v.voice.state, c.status == 0 ? kVoiceStopped : kVoiceDetached);
        EXPECT_EQ(e->Validate(), 0);
        // The result isn't checked because a refused voice was never attached.
        e->Detach(&v.voice);
    }
}

TEST(MixerEngine, RefusesFormatsNoBusTakes) {
    auto e = makeEngine();
    ASSERT_NE(e, nullptr);
    // An extensible format whose sub-format is neither PCM nor float.
    WaveFormatExtensible ext = makeFormat(2, 16, 48000);
    ext.format.formatTag = kWaveFormatExtensible;
    ext.format.cbSize = 22;
    // An algorithm GUID as the sub-format: neither PCM nor float, so no bus matches it.
    ext.subFormat = kAlgorithmHrtfFull;
    TestVoice odd(ext);
    int32_t want3D = 0;
    EXPECT_EQ(e->AttachVoice(&odd.voice, &want3D, 0), kEngineInvalidArg);
    // The same with the float sub-format is taken.
    ext.subFormat = kSubtypeIeeeFloat;
    // A float sub-format needs 32-bit samples, so blockAlign becomes 2 channels × 4 bytes = 8.
    ext.format.bitsPerSample = 32;
    ext.format.blockAlign = 8;
    TestVoice ok(ext);
    EXPECT_EQ(e->AttachVoice(&ok.voice, &want3D, 0), 0);
    // AC-3 over S/PDIF reaches the AC-3 bus, which takes no voice whose AC-3
    // flag is clear.
    WaveFormatExtensible ac3 = makeFormat(2, 16, 48000);
    ac3.format.formatTag = kWaveFormatAc3Spdif;
    TestVoice spdif(ac3);
    EXPECT_EQ(e->AttachVoice(&spdif.voice, &want3D, 0), kEngineInvalidArg);
    EXPECT_EQ(spdif.voice.state, kVoiceDetached);
    // Only the float voice counts: neither refusal left anything attached.
    EXPECT_EQ(e->VoiceCount(), 1);
}

TEST(MixerEngine, AttachesAtMost68VoicesAndCountsThemAcrossBuses) {
    auto e = makeEngine();
    ASSERT_NE(e, nullptr);
    std::vector<std::unique_ptr<TestVoice>> voices;
    const int rates[] = {48000, 96000, 22050};
    // 69 voices alternate mono and stereo and cycle through 48, 96 and 22.05 kHz, so they spread
    // over the general and high-rate buses. The limit of 68 still applies to their total.
    for (int i = 0; i < 69; ++i) {
        voices.push_back(std::make_unique<TestVoice>(makeFormat(1 + (i % 2), 16, rates[i % 3])));
        int32_t want3D = 0;
        const int32_t s = e->AttachVoice(&voices.back()->voice, &want3D, 0);
        EXPECT_EQ(s, i < 68 ? 0 : kEngineVoiceLimit) << "attach " << i + 1;
        // Every fourth voice that is taken is played, so the count covers playing and stopped
        // voices alike.
        if (s == 0 && i % 4 == 0) {
            EXPECT_EQ(e->Play(&voices.back()->voice), 0);
        }
    }
    EXPECT_EQ(e->VoiceCount(), 68);
    EXPECT_EQ(e->Validate(), 0);
    // Room again after one detach.
    EXPECT_EQ(e->Detach(&voices[5]->voice), 0);
    int32_t want3D = 0;
    EXPECT_EQ(e->AttachVoice(&voices[68]->voice, &want3D, 0), 0);
    // Played voices remain, so the engine doesn't report itself idle.
    EXPECT_EQ(e->IsIdle(), 0);
}

TEST(MixerEngine, PlayPauseDetachKeepTheListsInStep) {
    auto e = makeEngine();
    ASSERT_NE(e, nullptr);
    TestVoice a(makeFormat(1, 16, 48000)), b(makeFormat(1, 16, 48000));
    int32_t want3D = 0;
    ASSERT_EQ(e->AttachVoice(&a.voice, &want3D, 0), 0);
    ASSERT_EQ(e->AttachVoice(&b.voice, &want3D, 0), 0);
    // Same rate, quality and chain: one converter group.
    EXPECT_EQ(a.voice.group, b.voice.group);
    EXPECT_EQ(e->Play(&a.voice), 0);
    // Playing a voice that is already playing succeeds and doesn't list it twice: the playing
    // count below stays 1.
    EXPECT_EQ(e->Play(&a.voice), 0); // already playing
    EXPECT_EQ(a.voice.state, kVoicePlaying);
    EXPECT_EQ(e->playingVoices->Count(), 1);
    // b was attached but never played, so it is the one voice on the stopped list.
    EXPECT_EQ(e->stoppedVoices->Count(), 1);
    EXPECT_EQ(e->Pause(&a.voice), 0);
    EXPECT_EQ(e->Pause(&a.voice), 0);
    EXPECT_EQ(e->playingVoices->Count(), 0);
    EXPECT_EQ(e->Validate(), 0);
    EXPECT_EQ(e->Detach(&a.voice), 0);
    EXPECT_EQ(a.voice.state, kVoiceDetached);
    EXPECT_EQ(a.voice.bus, nullptr);
    // A second Detach, Play after Detach, and Detach(nullptr) each fail with their own status, and
    // b still counts.
    EXPECT_EQ(e->Detach(&a.voice), kEngineInvalidState);
    EXPECT_EQ(e->Detach(nullptr), kEngineNullVoice);
    EXPECT_EQ(e->Play(&a.voice), kEngineInvalidState);
    EXPECT_EQ(e->VoiceCount(), 1);
}

// -1: allocations never fail; 0: every allocation fails; N > 0: the next N succeed and the ones
// after fail.
std::atomic<int> g_failAfter{-1};
// Takes the place of the engine's allocator and hands out zeroed memory from calloc while
// g_failAfter allows it.
void* countingHeap(std::size_t count, std::size_t size) {
    if (g_failAfter.load() == 0) return nullptr;
    if (g_failAfter.load() > 0) --g_failAfter;
    return std::calloc(count, size);
}

TEST(MixerEngine, AVoiceThatCannotBeReaddedWaitsOnThePendingListAndIsRetried) {
    auto e = makeEngine();
    ASSERT_NE(e, nullptr);
    TestVoice v(makeFormat(1, 16, 22050));
    // Both quality fields set to 1, so the next request for 3 needs a different converter group.
    v.voice.quality = v.voice.requestedQuality = 1; // as if attached at quality level 1
    ASSERT_EQ(v.voice.quality, 1);
    int32_t want3D = 0;
    ASSERT_EQ(e->AttachVoice(&v.voice, &want3D, 0), 0);
    ASSERT_EQ(e->Play(&v.voice), 0);
    // A better quality needs another converter group: the bus re-adds the
    // voice at the next BeginPass.
    v.voice.SetResampleQuality(3);
    EXPECT_EQ(v.voice.voiceChanged, 1);
    EXPECT_EQ(v.voice.quality, 1);

    // Every allocation now fails, so the re-add can't build its converter group.
    g_failAfter = 0;
    mrvSetHeapHook(countingHeap);
    e->BeginPass();
    e->BeginPass(); // still no memory: stays pending, nothing lost
    mrvSetHeapHook(nullptr);
    // The voice is detached, but its playing state is remembered, so a later successful re-add
    // resumes it.
    EXPECT_EQ(v.voice.state, kVoiceDetached);
    EXPECT_EQ(v.voice.rememberedState, kVoicePlaying);
    EXPECT_TRUE(e->pendingVoices->Contains(&v.voice));
    EXPECT_EQ(e->pendingVoices->Count(), 1);
    EXPECT_EQ(e->Validate(), 0);

    // With the hook removed, the retry succeeds, and the voice comes off the pending list playing
    // on the general bus.
    e->BeginPass();
    EXPECT_FALSE(e->pendingVoices->Contains(&v.voice));
    EXPECT_EQ(v.voice.state, kVoicePlaying);
    // The test pins the quality value that is read after the re-add.
    EXPECT_EQ(v.voice.quality, 256);
    EXPECT_EQ(busOf(*e, v.voice), kBusGeneral);
    EXPECT_EQ(e->Validate(), 0);

    // Detaching a pending voice takes it off the list.
    v.voice.requestedQuality = 16;
    // A new requested quality and an explicit MarkVoiceChanged make BeginPass re-add the voice
    // again. That re-add fails too, which leaves the voice pending.
    v.voice.bus->MarkVoiceChanged(&v.voice);
    g_failAfter = 0;
    mrvSetHeapHook(countingHeap);
    e->BeginPass();
    mrvSetHeapHook(nullptr);
    ASSERT_TRUE(e->pendingVoices->Contains(&v.voice));
    // Detaching a pending voice reports kEngineInvalidState but still takes it off the pending
    // list.
    EXPECT_EQ(e->Detach(&v.voice), kEngineInvalidState);
    EXPECT_TRUE(e->pendingVoices->Empty());
}

struct FormatSnapshot {
    int32_t rate[kBusCount], channels[kBusCount], bytes[kBusCount];
};

// Copies the rate, channel count and bytes per sample of each bus, so a later snapshot can be
// compared field by field.
FormatSnapshot formats(CMixerEngine& e) {
    FormatSnapshot s{};
    for (int i = 0; i < kBusCount; ++i) {
        s.rate[i] = e.Bus(i).sampleRate;
        s.channels[i] = e.Bus(i).channels;
        s.bytes[i] = e.Bus(i).bytesPerSample;
    }
    return s;
}

void expectSame(const FormatSnapshot& a, const FormatSnapshot& b) {
    for (int i = 0; i < kBusCount; ++i) {
        EXPECT_EQ(a.rate[i], b.rate[i]) << "bus " << i;
        EXPECT_EQ(a.channels[i], b.channels[i]) << "bus " << i;
        EXPECT_EQ(a.bytes[i], b.bytes[i]) << "bus " << i;
    }
}

TEST(MixerEngine, ARefusedFormatLeavesEveryBusAsItWas) {
    // An engine with a 44.1 kHz, four-channel output. The 3D bus follows the four channels while
    // the stereo bus stays at two.
    auto e = makeEngine(44100, 4);
    ASSERT_NE(e, nullptr);
    const FormatSnapshot before = formats(*e);
    EXPECT_EQ(before.rate[kBusGeneral], 44100);
    EXPECT_EQ(before.channels[kBusStereo], 2);
    EXPECT_EQ(before.channels[kBus3D], 4);

    // An unsupported rate, channel count and bit depth: each is refused with no bus touched.
    EXPECT_EQ(e->SetFormat(22050, 16, 2, 0), kEngineUnsupported);
    EXPECT_EQ(e->SetFormat(48000, 16, 3, 0), kEngineUnsupported);
    EXPECT_EQ(e->SetFormat(48000, 24, 2, 0), kEngineUnsupported);
    expectSame(before, formats(*e));

    // Out of memory while building the up-converters.
    g_failAfter = 0;
    mrvSetHeapHook(countingHeap);
    EXPECT_NE(e->SetFormat(96000, 16, 8, 0), 0);
    mrvSetHeapHook(nullptr);
    expectSame(before, formats(*e));
    EXPECT_EQ(e->outputRate, 44100);
    EXPECT_EQ(e->outputChannels, 4);

    // With a voice attached nothing changes either.
    TestVoice v(makeFormat(1, 16, 44100));
    int32_t want3D = 0;
    ASSERT_EQ(e->AttachVoice(&v.voice, &want3D, 0), 0);
    // With a voice attached, a format change is refused outright.
    EXPECT_EQ(e->SetFormat(48000, 16, 2, 0), kEngineInvalidState);
    expectSame(before, formats(*e));
}

TEST(MixerEngine, HighOutputRatesMixInternallyAt48kAndConvertUp) {
    auto e = makeEngine(192000, 8);
    ASSERT_NE(e, nullptr);
    // 192000 / 48000 = 4. The general bus mixes at 48 kHz and the high-rate general bus runs at
    // the output rate.
    EXPECT_EQ(e->rateRatio, 4);
    EXPECT_EQ(e->internalRate, 48000);
    EXPECT_EQ(e->Bus(kBusGeneral).sampleRate, 48000);
    EXPECT_EQ(e->Bus(kBusHighRateGeneral).sampleRate, 192000);
    ASSERT_NE(e->upConverter, nullptr);
    // The converter in force is element 3 of upConverters, and it converts 48 kHz up to 192 kHz.
    EXPECT_EQ(e->upConverter, e->upConverters[3]);
    EXPECT_EQ(e->upConverter->InputRate(), 48000u);
    EXPECT_EQ(e->upConverter->OutputRate(), 192000u);
}

TEST(MixerEngine, ModesOtherThanTheFourAreRefused) {
    // A refused Init returns kEngineFailure and leaves mode at 0.
    for (int mode : {-1, 3, 5}) {
        CMixerEngine e;
        EXPECT_EQ(e.Init(mode), kEngineFailure) << mode;
        EXPECT_EQ(e.mode, 0) << mode;
    }
    CMixerEngine e;
    ASSERT_EQ(e.Init(0), 0);
    // Enabled flags by bus index for mode 0.
    const int expected[kBusCount] = {1, 0, 0, 0, 0, 1, 1, 0, 0, 1};
    for (int i = 0; i < kBusCount; ++i) EXPECT_EQ(e.enabled[i], expected[i]) << i;
}

TEST(MixerEngine, ListenerPropertiesOfChainBSwitchItsReverbOn) {
    auto e = makeEngine();
    ASSERT_NE(e, nullptr);
    // Chain B's reverb stays off until a listener property is set on it.
    EXPECT_EQ(e->chainB.IsReverbEnabled(), 0);
    const int32_t room = -1000;
    EXPECT_EQ(e->SetListenerPropertyB(2, &room), 0);
    EXPECT_EQ(e->chainB.IsReverbEnabled(), 1);
    int32_t back = 0;
    EXPECT_EQ(e->GetListenerPropertyB(2, &back), 0);
    EXPECT_EQ(back, room);
    // Unknown property 17 returns 7, a null output pointer returns kEngineInvalidState, and chain
    // A's reverb stays off throughout.
    EXPECT_EQ(e->GetListenerPropertyB(17, &back), 7);
    EXPECT_EQ(e->GetListenerPropertyB(2, nullptr), kEngineInvalidState);
    EXPECT_EQ(e->chainA.IsReverbEnabled(), 0);
}

} // namespace
} // namespace mrv
