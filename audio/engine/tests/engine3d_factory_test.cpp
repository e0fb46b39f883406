/*
 * Checks which 3D engine create3DEngine builds for a fake voice, given the processor features, the
 * bus speaker count, the voice's channels, bits and rate, the count of other 3D voices and the
 * requested algorithm. A nonzero status must come with no engine. On success the engine's dynamic
 * type, speaker count, input rate and output format are checked. Repeated calls on one voice keep
 * the engine while nothing changes, replace it when the rate or algorithm changes, and count
 * commits.
 */
#include "audio/engine/engine3d.h"
#include "audio/engine/speaker_engine.h"
#include "audio/engine/stereo_panner.h"
#include "audio/primitives/cpu_features.h"
#include "tests/support/injected_processor.h"

#include "audio/engine/tests/voice_link_fixture.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace mrv {
namespace {

using test::CFakeVoice;

// Feature masks: none, MMX alone, and SSE2 together with MMX and SSE.
constexpr uint32_t cpuNone = 0, cpuMmx = kCpuMmx, cpuSse2 = kCpuMmx | kCpuSse | kCpuSse2;

TEST(Factory3D, PicksTheEngineForBusVoiceAndProcessor) {
    struct Case {
        const char* what;
        uint32_t cpu;
        int bus, channels, bits, rate, others;
        int status;
        const std::type_info* type;
    };
    // Refusals: status 3 for a six-channel voice on a stereo bus and for a three-speaker bus, and
    // 2 for a stereo voice on a four- or eight-speaker bus. Eight-bit mono on eight speakers gets
    // its own engine even with SSE2.
    const Case cases[] = {
        {"stereo 16 on stereo bus", cpuSse2, 2, 2, 16, 44100, 0, 0, &typeid(CStereoPanStereo16)},
        {"stereo 8 on stereo bus", cpuSse2, 2, 2, 8, 44100, 0, 0, &typeid(CStereoPanStereo8)},
        {"stereo 24-bit counts as 16", cpuNone, 2, 2, 24, 44100, 0, 0, &typeid(CStereoPanStereo16)},
        {"mono 96 kHz, MMX", cpuMmx, 2, 1, 16, 96000, 0, 0, &typeid(CStereoPanMono16Mmx)},
        {"mono 8-bit, ninth voice, MMX", cpuMmx, 2, 1, 8, 44100, 8, 0, &typeid(CStereoPanMono8Mmx)},
        {"mono, no MMX", cpuNone, 2, 1, 16, 96000, 0, 0, &typeid(CStereoPanMono16)},
        {"6 channels on stereo bus", cpuNone, 2, 6, 16, 44100, 0, 3, nullptr},
        {"stereo on 4-channel bus", cpuSse2, 4, 2, 16, 44100, 0, 2, nullptr},
        {"mono on 4, SSE2", cpuSse2, 4, 1, 16, 44100, 0, 0, &typeid(CSpeakerCueEngineT<CMixForm::Sse2, 4>)},
        {"mono on 6, MMX", cpuMmx, 6, 1, 16, 44100, 0, 0, &typeid(CSpeakerCueEngineT<CMixForm::Mmx, 6>)},
        {"mono on 6, generic", cpuNone, 6, 1, 8, 22050, 0, 0, &typeid(CSpeakerCueEngineT<CMixForm::Generic, 6>)},
        {"mono on 8, SSE2", cpuSse2, 8, 1, 16, 44100, 0, 0, &typeid(CEightSpeakerEngineSse2)},
        {"mono 8-bit on 8", cpuSse2, 8, 1, 8, 44100, 0, 0, &typeid(CEightSpeakerEngine8)},
        {"mono on 8, generic", cpuNone, 8, 1, 16, 44100, 0, 0, &typeid(CEightSpeakerEngine)},
        {"stereo on 8", cpuNone, 8, 2, 16, 44100, 0, 2, nullptr},
        {"3-channel bus", cpuNone, 3, 1, 16, 44100, 0, 3, nullptr},
    };
    for (const Case& c : cases) {
        // Constructed inside the loop, so each case sees only its own feature bits.
        test::ScopedProcessor processor(c.cpu);
        CFakeVoice v(c.channels, c.bits, c.rate, c.bus);
        v.others3D = c.others;
        test::fillSpeakers(v, c.bus);
        EXPECT_EQ(create3DEngine(&v), c.status) << c.what;
        if (c.type == nullptr) {
            EXPECT_EQ(v.engine, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(v.engine, nullptr) << c.what;
        // Compares the exact dynamic type, so a class derived from the expected engine would fail.
        EXPECT_EQ(typeid(*v.engine), *c.type) << c.what;
        EXPECT_EQ(v.engine->SpeakerCount(), c.bus) << c.what;
        EXPECT_EQ(v.engine->InputRate(), c.rate) << c.what;
        EXPECT_EQ(v.engine->OutputFormat(), kFmtWordInt32);
        EXPECT_EQ(v.gainsDirty, 1) << c.what;
    }
}

TEST(Factory3D, LightFormAndAlgorithms) {
    test::ScopedProcessor processor(cpuSse2);
    CFakeVoice busy(1, 16, 44100, 6);
    // With eight other 3D voices the six-speaker engine turns its cues off; with seven it leaves
    // them on.
    busy.others3D = 8;
    ASSERT_EQ(create3DEngine(&busy), 0);
    EXPECT_FALSE(static_cast<CSpeakerCueEngine*>(busy.engine)->CuesEnabled());
    CFakeVoice quiet(1, 16, 44100, 6);
    quiet.others3D = 7;
    ASSERT_EQ(create3DEngine(&quiet), 0);
    EXPECT_TRUE(static_cast<CSpeakerCueEngine*>(quiet.engine)->CuesEnabled());

    for (const Guid& id : {kNullGuid, kAlgorithmNoVirtualization, kAlgorithmHrtfFull, kAlgorithmHrtfLight}) {
        CFakeVoice v(1, 16, 44100, 2);
        v.requested = id;
        EXPECT_EQ(create3DEngine(&v), 0);
        // The null guid and each known algorithm are accepted on a stereo bus and recorded in
        // inForce as requested.
        EXPECT_TRUE(v.inForce == id);
    }
    CFakeVoice odd(1, 16, 44100, 2);
    // An unrecognised algorithm is refused with 2 and leaves no engine.
    odd.requested = Guid{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(create3DEngine(&odd), 2);
    EXPECT_EQ(odd.engine, nullptr);

    CFakeVoice detached(1, 16, 44100, 2);
    // A voice without a bus, and no voice at all, are both refused with 2.
    detached.hasBus = false;
    EXPECT_EQ(create3DEngine(&detached), 2);
    EXPECT_EQ(create3DEngine(nullptr), 2);
}

TEST(Factory3D, KeepsOrReplacesTheEngine) {
    test::ScopedProcessor processor(cpuNone);
    CFakeVoice v(1, 16, 44100, 2);
    ASSERT_EQ(create3DEngine(&v), 0);
    // The first creation counts no commit; each later call counts one, whether the engine is kept
    // or replaced.
    EXPECT_EQ(v.commits, 0);
    C3DEngine* first = v.engine;
    ASSERT_EQ(create3DEngine(&v), 0); // same layout, algorithm and rate: kept
    EXPECT_EQ(v.engine, first);
    EXPECT_EQ(v.commits, 1);
    v.rate = 22050; // a new rate: replaced and committed
    ASSERT_EQ(create3DEngine(&v), 0);
    EXPECT_EQ(v.engine->InputRate(), 22050);
    EXPECT_EQ(v.commits, 2);
    v.requested = kAlgorithmHrtfLight; // a new algorithm: replaced, now in force
    ASSERT_EQ(create3DEngine(&v), 0);
    EXPECT_EQ(v.commits, 3);
    EXPECT_TRUE(v.inForce == kAlgorithmHrtfLight);
}

} // namespace
} // namespace mrv
