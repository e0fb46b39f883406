/*
 * Exercises the voice element: format changes and when they are refused, range clamping in its
 * setters, the mapping from resample quality level to filter, size negotiation for the routing
 * table and gain matrix, gains at extreme levels, and what Update3D hands to the voice's 3D
 * engine. Voices come from TestVoice and engines from makeEngine. AttachVoice puts a voice on an
 * engine's bus, after which its format is fixed and calls that need a bus, such as
 * SetOutputVolume, are accepted. Update3D reads listener parameters shared with the engine, so
 * edits made after attaching are the ones it uses.
 */
#include "audio/engine/voice_element.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "audio/engine/tests/engine_test_support.h"

namespace mrv {
namespace {

using test::makeEngine;
using test::makeFormat;
using test::TestVoice;

TEST(VoiceElement, SetFormatNeedsADetachedVoiceAndAConsistentBlockAlignment) {
    // A fresh voice takes the format's rate as both requested and current rate, and starts at
    // quality level 3, which for a voice without 3D is 256.
    TestVoice v(makeFormat(2, 16, 22050), 1);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.voice.sampleRate, 22050);
    EXPECT_EQ(v.voice.requestedSampleRate, 22050);
    EXPECT_EQ(v.voice.quality, 256);
    EXPECT_EQ(v.voice.qualityLevel, 3);
    // The second TestVoice argument shows up here as special.
    EXPECT_EQ(v.voice.special, 1);
    WaveFormatExtensible bad = makeFormat(2, 16, 22050);
    // Two 16-bit channels need 4 bytes per frame, so a block alignment of 3 is refused.
    bad.format.blockAlign = 3;
    EXPECT_EQ(v.voice.SetFormat(&bad.format, 0), kEngineUnsupported);

    auto e = makeEngine();
    ASSERT_NE(e, nullptr);
    TestVoice w(makeFormat(1, 16, 48000));
    int32_t want3D = 0;
    ASSERT_EQ(e->AttachVoice(&w.voice, &want3D, 0), 0);
    const WaveFormatExtensible other = makeFormat(2, 16, 44100);
    // Once attached, a new format is refused with invalid state and the channel count stays at the
    // old 1.
    EXPECT_EQ(w.voice.SetFormat(&other.format, 0), kEngineInvalidState);
    EXPECT_EQ(w.voice.Channels(), 1);
}

TEST(VoiceElement, SettersClampTheirValues) {
    TestVoice v(makeFormat(2, 16, 22050));
    int32_t loud = 600;
    // Channel -1 addresses every input channel; a level above 0 is clamped to 0 and written back
    // through the pointer, so channel 1 then reads 0.
    EXPECT_EQ(v.voice.SetInputVolume(-1, &loud), 0);
    EXPECT_EQ(loud, 0);
    int32_t got = -1;
    EXPECT_EQ(v.voice.GetInputVolume(1, &got), 0);
    EXPECT_EQ(got, 0);
    // A stereo voice has only channels 0 and 1, so index 2 is refused for both reading and
    // setting.
    EXPECT_EQ(v.voice.GetInputVolume(2, &got), kEngineInvalidArg);
    int32_t level = -5;
    EXPECT_EQ(v.voice.SetInputVolume(2, &level), kEngineInvalidArg);
    EXPECT_EQ(v.voice.SetOutputVolume(0, &level), kEngineInvalidState); // no bus

    // Obstruction and occlusion are held within -10000..0: -20000 clamps to -10000, 500 clamps to
    // 0, and values inside the range stay as given.
    struct { int32_t in, stored; } mb[] = {{-20000, -10000}, {-9999, -9999}, {500, 0}, {-1200, -1200}};
    for (auto c : mb) {
        v.voice.SetObstruction(c.in);
        v.voice.SetOcclusion(c.in);
        int32_t o = 1, q = 1;
        v.voice.GetObstruction(&o);
        v.voice.GetOcclusion(&q);
        EXPECT_EQ(o, c.stored) << c.in;
        EXPECT_EQ(q, c.stored) << c.in;
    }
    // The low-frequency ratio is clamped to 0..1, and NaN is taken as 0.
    struct { float in, stored; } ratio[] = {
        {std::numeric_limits<float>::quiet_NaN(), 0.0f}, {-1.0f, 0.0f}, {2.5f, 1.0f}, {0.5f, 0.5f}};
    for (auto c : ratio) {
        v.voice.SetObstructionLFRatio(c.in);
        float r = -1;
        v.voice.GetObstructionLFRatio(&r);
        EXPECT_EQ(r, c.stored);
    }

    // A rate outside 100..200000 Hz (DirectSound's frequencies) keeps the
    // rate in force.
    int32_t rate = 0;
    // Each refused rate leaves 22050 in force.
    for (int32_t refused : {50, 99, 200001}) {
        v.voice.SetSampleRate(refused);
        v.voice.GetSampleRate(&rate);
        EXPECT_EQ(rate, 22050) << refused;
    }
    for (int32_t taken : {100, 200000, 11025}) {
        v.voice.SetSampleRate(taken); // detached: in force at once
        EXPECT_EQ(v.voice.sampleRate, taken);
    }

    // An unknown algorithm changes nothing; an accepted one is taken.
    const Guid unknown = kPcmSubtype;
    // Set3DAlgorithm returns the algorithm it settles on: the unchanged null value for an unknown
    // one, and the new one when it is accepted.
    EXPECT_TRUE(v.voice.Set3DAlgorithm(unknown) == kNullGuid);
    EXPECT_TRUE(v.voice.Set3DAlgorithm(kAlgorithmHrtfLight) == kAlgorithmHrtfLight);
    EXPECT_TRUE(v.voice.Get3DAlgorithm() == kAlgorithmHrtfLight);
}

TEST(VoiceElement, QualityLevelThreeMeansFirForA2DVoiceAndQuadraticFor3D) {
    TestVoice flat(makeFormat(1, 16, 22050));
    // Level 3 maps to 256 on a voice without 3D, but to 16 once is3D is set.
    flat.voice.SetResampleQuality(3);
    EXPECT_EQ(flat.voice.requestedQuality, 256);
    TestVoice positioned(makeFormat(1, 16, 22050));
    positioned.voice.is3D = 1;
    positioned.voice.SetResampleQuality(3);
    EXPECT_EQ(positioned.voice.requestedQuality, 16);
    positioned.voice.SetResampleQuality(1);
    EXPECT_EQ(positioned.voice.requestedQuality, 1);
    // Level 9 lies above the defined levels and maps to 256, yet GetResampleQuality reports the 9
    // that was asked for.
    positioned.voice.SetResampleQuality(9);
    EXPECT_EQ(positioned.voice.requestedQuality, 256);
    int32_t level = 0;
    positioned.voice.GetResampleQuality(&level);
    EXPECT_EQ(level, 9);
}

TEST(VoiceElement, RoutingTableAndGainMatrixNegotiateTheirSize) {
    auto e = makeEngine(48000, 2);
    ASSERT_NE(e, nullptr);
    TestVoice v(makeFormat(6, 16, 48000));
    int32_t want3D = 0;
    ASSERT_EQ(e->AttachVoice(&v.voice, &want3D, 0), 0);
    // 200 bytes: an 8-byte header plus 12 entries of 16 bytes, one for each of 6 inputs times 2
    // bus channels.
    int32_t record[2 + 4 * 12] = {};
    // A size of 8 reads just the header: input count 6 and bus channel count 2.
    int32_t size = 8;
    EXPECT_EQ(v.voice.GetRoutingTable(record, &size), 0);
    EXPECT_EQ(record[0], 6);
    EXPECT_EQ(record[1], 2);
    size = 20;
    // A size that is neither the header nor the full table is refused, and the needed size is
    // written back, so the retry with that size succeeds.
    EXPECT_EQ(v.voice.GetRoutingTable(record, &size), kEngineInvalidArg);
    EXPECT_EQ(size, 8 + 16 * 12);
    EXPECT_EQ(v.voice.GetRoutingTable(record, &size), 0);

    GainCell cells[12] = {};
    // Cells are 8 bytes each (mute, then level); 6·2 cells need 96 bytes, which is written back
    // when 10 is offered.
    size = 10;
    EXPECT_EQ(v.voice.GetGainMatrix(cells, &size), kEngineInvalidArg);
    EXPECT_EQ(size, 96);
    ASSERT_EQ(v.voice.GetGainMatrix(cells, &size), 0);
    // The back-left input reaches left at -1.2 dB and right inverted at -6.06 dB.
    EXPECT_NEAR(v.voice.gainMatrix[4 * 2 + 0], 0.8710f, 1e-3);
    EXPECT_NEAR(v.voice.gainMatrix[4 * 2 + 1], -0.4980f, 1e-3);
    // LFE never reaches a stereo bus: the cell stays muted whatever is asked.
    cells[3 * 2 + 0] = {0, 0};
    // A level of 5·65536 lies above the 0 maximum and is stored back as 0.
    cells[0] = {0, 5 * 65536}; // above the maximum of 0 dB
    ASSERT_EQ(v.voice.SetGainMatrix(cells, &size), 0);
    EXPECT_EQ(cells[3 * 2 + 0].mute, 1);
    EXPECT_EQ(cells[0].level, 0);
    EXPECT_EQ(v.voice.gainMatrix[3 * 2 + 0], 0.0f);
}

TEST(VoiceElement, GainsOfExtremeLevelsStaySilentWithoutOverflow) {
    auto e = makeEngine(48000, 2);
    ASSERT_NE(e, nullptr);
    TestVoice v(makeFormat(2, 16, 48000));
    int32_t want3D = 0;
    ASSERT_EQ(e->AttachVoice(&v.voice, &want3D, 0), 0);
    int32_t size = 32;
    // Cells 0 and 3 are unmuted at the lowest possible level; cells 1 and 2 are muted.
    GainCell cells[4] = {{0, INT32_MIN}, {1, 0}, {1, 0}, {0, INT32_MIN}};
    ASSERT_EQ(v.voice.SetGainMatrix(cells, &size), 0);
    // Input and output volumes at almost the lowest int32 level feed into the same gains.
    int32_t quiet = INT32_MIN + 1;
    ASSERT_EQ(v.voice.SetInputVolume(-1, &quiet), 0);
    ASSERT_EQ(v.voice.SetOutputVolume(-1, &quiet), 0);
    for (int i = 0; i < 4; ++i) {
        // Whether muted or at those levels, every gain must come out as exactly 0 and finite.
        EXPECT_TRUE(std::isfinite(v.voice.gainMatrix[i]));
        EXPECT_EQ(v.voice.gainMatrix[i], 0.0f) << i;
    }
}

struct V3 { float x, y, z; };

// What Update3D hands the voice's engine, against the separately tested
// formulas applied to the geometry worked out here: the relative position
// (source minus listener, or the source itself when relative), the
// listener's velocity (none when relative), the context's one rolloff
// factor, the cone, and the listener's basis.
TEST(VoiceElement, Update3DHandsTheEngineGainPitchAndLocalDirection) {
    // A zero cone with 360/360 angles leaves the cone without effect; cases with a cone give its
    // direction, inner and outer angles in degrees, and the outside volume.
    struct Case {
        const char* what;
        V3 listenerAt, listenerVelocity, front, up;
        float rolloff;
        bool relative;
        V3 sourceAt, sourceVelocity, cone;
        float inner, outer, outsideDb;
    };
    const V3 none{0, 0, 0}, ahead{0, 0, 1}, up{0, 1, 0};
    const Case cases[] = {
        {"listener moved", {3, 0, -2}, none, ahead, up, 1.0f, false, {4, 1, 5}, none, none, 360, 360, 0},
        {"listener turned right", {0, 0, 0}, none, {1, 0, 0}, up, 1.0f, false, {2, 0, 2}, none, none, 360, 360, 0},
        {"listener moved, turned and tilted", {1, 2, 3}, none, {0.6f, 0, 0.8f}, {0.2f, 1, 0}, 1.0f, false,
         {-3, 4, 8}, none, none, 360, 360, 0},
        {"relative: the listener's place and motion do not count", {7, -1, 4}, {20, 0, -30}, {0, 0, -1}, up, 1.0f,
         true, {1, 0, 3}, {0, 0, 10}, none, 360, 360, 0},
        {"rolloff 2.5", {0, 0, 0}, none, ahead, up, 2.5f, false, {0, 0, 6}, none, none, 360, 360, 0},
        {"rolloff 0.3, listener moved", {-2, 0, 0}, none, ahead, up, 0.3f, false, {-2, 3, 12}, none, none, 360, 360,
         0},
        {"cone pointing away from the listener", {0, 0, 0}, none, ahead, up, 1.0f, false, {0, 0, 4}, none, {0.3f, 0, 1},
         60, 200, -14},
        {"cone half off axis", {1, 0, 0}, none, ahead, up, 1.0f, false, {1, 0, 5}, none, {0.8f, 0, -0.6f}, 40, 180,
         -20},
        {"source approaching, listener receding", {0, 0, 0}, {0, 0, -15}, ahead, up, 1.0f, false, {0, 0, 30},
         {0, 0, -40}, none, 360, 360, 0},
        {"both moving sideways and along", {2, 0, 0}, {5, 0, 25}, ahead, up, 1.0f, false, {2, 0, 20}, {-3, 0, 9},
         none, 360, 360, 0},
        {"relative with a cone and rolloff", {50, 50, 50}, {9, 9, 9}, {1, 0, 0}, up, 1.7f, true, {0, 2, 7},
         {0, -5, -20}, {0, 0, -1}, 90, 270, -9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto e = makeEngine(48000, 2);
        ASSERT_NE(e, nullptr);
        TestVoice v(makeFormat(1, 16, 44100));
        // The voice points at the engine's listener parameters before attaching, so later edits
        // through l reach Update3D. want3D = 1 asks for a 3D engine, which the next assertion
        // requires.
        v.voice.listener = e->GetListenerParams();
        int32_t want3D = 1;
        ASSERT_EQ(e->AttachVoice(&v.voice, &want3D, 0), 0);
        ASSERT_NE(v.voice.engine3D, nullptr);
        C3DListenerParams& l = *e->GetListenerParams();
        const float lp[3] = {c.listenerAt.x, c.listenerAt.y, c.listenerAt.z};
        l.SetPosition(lp);
        const float lv[3] = {c.listenerVelocity.x, c.listenerVelocity.y, c.listenerVelocity.z};
        // Velocities are copied straight into the fields, while positions go through SetPosition.
        std::memcpy(l.velocity, lv, sizeof lv);
        const float at[3] = {c.front.x, c.front.y, c.front.z}, upv[3] = {c.up.x, c.up.y, c.up.z};
        l.orientation.Set(at, upv);
        l.rolloffFactor = c.rolloff;
        // The speed of sound feeds the Doppler ratio.
        l.SetSpeedOfSound(343.3f);
        C3DSourceParams& src = v.voice.source3D;
        const float sp[3] = {c.sourceAt.x, c.sourceAt.y, c.sourceAt.z};
        src.SetPosition(sp);
        const float sv[3] = {c.sourceVelocity.x, c.sourceVelocity.y, c.sourceVelocity.z};
        std::memcpy(src.velocity, sv, sizeof sv);
        const float cone[3] = {c.cone.x, c.cone.y, c.cone.z};
        src.SetConeOrientation(cone);
        src.SetConeAngles(c.inner, c.outer);
        src.SetConeOutsideVolume(c.outsideDb);
        // 1000 is far beyond every case (the farthest is 30 away), so distance clamping does not
        // come into play.
        src.maxDistance = 1000.0f;
        // Relative mode takes the source position as already relative to the listener.
        v.voice.mode3D = c.relative ? kVoice3DRelative : kVoice3DAbsolute;
        ASSERT_EQ(v.voice.Update3D(), 0);

        // The geometry, worked out here.
        float r[3] = {sp[0], sp[1], sp[2]};
        float vL[3] = {0, 0, 0};
        // In absolute mode the listener's position is subtracted and its velocity counts; in
        // relative mode both are ignored.
        if (!c.relative) {
            for (int i = 0; i < 3; ++i) {
                r[i] -= lp[i];
                vL[i] = lv[i];
            }
        }
        const float distance = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        // The expected gain is distance gain times cone gain, both taken from the parameter
        // objects, so only the geometry and how it is combined are under test here.
        const double gain = double(src.DistanceGain(distance, c.rolloff)) * src.ConeGain(r);
        const double ratio = l.DopplerRatio(r, sv, vL);
        float local[3];
        l.orientation.ToLocal(local, r);
        const C3DEngine& engine = *v.voice.engine3D;
        EXPECT_NEAR(engine.Gain(), gain, 1e-6 * gain + 1e-9);
        // The pitch step is the Doppler ratio scaled by 4096 and truncated, the same step format
        // SetPitch produces.
        EXPECT_EQ(engine.PitchStep(), int32_t(ratio * 4096.0));
        // The engine keeps a unit direction with the distance beside it, so their product must
        // recover the listener-local vector.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(engine.Direction()[i] * engine.Distance(), local[i], 1e-4f) << "component " << i;
        // Each case is built so that every input matters: the geometry is not
        // the trivial one.
        EXPECT_LT(gain, 0.999);
    }
}

} // namespace
} // namespace mrv
