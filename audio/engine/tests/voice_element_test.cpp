#include "audio/engine/voice_element.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/engine/tests/engine_test_support.h"

namespace mrv {
namespace {

using test::makeEngine;
using test::makeFormat;
using test::TestVoice;

TEST(VoiceElement, SetFormatNeedsADetachedVoiceAndAConsistentBlockAlignment) {
    TestVoice v(makeFormat(2, 16, 22050), 1);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.voice.sampleRate, 22050);
    EXPECT_EQ(v.voice.requestedSampleRate, 22050);
    EXPECT_EQ(v.voice.quality, 256);
    EXPECT_EQ(v.voice.qualityLevel, 3);
    EXPECT_EQ(v.voice.special, 1);
    WaveFormatExtensible bad = makeFormat(2, 16, 22050);
    bad.format.blockAlign = 3;
    EXPECT_EQ(v.voice.SetFormat(&bad.format, 0), kEngineUnsupported);

    auto e = makeEngine();
    ASSERT_NE(e, nullptr);
    TestVoice w(makeFormat(1, 16, 48000));
    int32_t want3D = 0;
    ASSERT_EQ(e->AttachVoice(&w.voice, &want3D, 0), 0);
    const WaveFormatExtensible other = makeFormat(2, 16, 44100);
    EXPECT_EQ(w.voice.SetFormat(&other.format, 0), kEngineInvalidState);
    EXPECT_EQ(w.voice.Channels(), 1);
}

TEST(VoiceElement, SettersClampTheirValues) {
    TestVoice v(makeFormat(2, 16, 22050));
    int32_t loud = 600;
    EXPECT_EQ(v.voice.SetInputVolume(-1, &loud), 0);
    EXPECT_EQ(loud, 0);
    int32_t got = -1;
    EXPECT_EQ(v.voice.GetInputVolume(1, &got), 0);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(v.voice.GetInputVolume(2, &got), kEngineInvalidArg);
    int32_t level = -5;
    EXPECT_EQ(v.voice.SetInputVolume(2, &level), kEngineInvalidArg);
    EXPECT_EQ(v.voice.SetOutputVolume(0, &level), kEngineInvalidState); // no bus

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
    struct { float in, stored; } ratio[] = {
        {std::numeric_limits<float>::quiet_NaN(), 0.0f}, {-1.0f, 0.0f}, {2.5f, 1.0f}, {0.5f, 0.5f}};
    for (auto c : ratio) {
        v.voice.SetObstructionLFRatio(c.in);
        float r = -1;
        v.voice.GetObstructionLFRatio(&r);
        EXPECT_EQ(r, c.stored);
    }

    // A rate outside 100..192000 Hz keeps the rate in force.
    v.voice.SetSampleRate(50);
    int32_t rate = 0;
    v.voice.GetSampleRate(&rate);
    EXPECT_EQ(rate, 22050);
    v.voice.SetSampleRate(11025); // detached: in force at once
    EXPECT_EQ(v.voice.sampleRate, 11025);

    // An unknown algorithm changes nothing; an accepted one is taken.
    const Guid unknown = kPcmSubtype;
    EXPECT_TRUE(v.voice.Set3DAlgorithm(unknown) == kNullGuid);
    EXPECT_TRUE(v.voice.Set3DAlgorithm(kAlgorithmHrtfLight) == kAlgorithmHrtfLight);
    EXPECT_TRUE(v.voice.Get3DAlgorithm() == kAlgorithmHrtfLight);
}

TEST(VoiceElement, QualityLevelThreeMeansFirForA2DVoiceAndQuadraticFor3D) {
    TestVoice flat(makeFormat(1, 16, 22050));
    flat.voice.SetResampleQuality(3);
    EXPECT_EQ(flat.voice.requestedQuality, 256);
    TestVoice positioned(makeFormat(1, 16, 22050));
    positioned.voice.is3D = 1;
    positioned.voice.SetResampleQuality(3);
    EXPECT_EQ(positioned.voice.requestedQuality, 16);
    positioned.voice.SetResampleQuality(1);
    EXPECT_EQ(positioned.voice.requestedQuality, 1);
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
    int32_t record[2 + 4 * 12] = {};
    int32_t size = 8;
    EXPECT_EQ(v.voice.GetRoutingTable(record, &size), 0);
    EXPECT_EQ(record[0], 6);
    EXPECT_EQ(record[1], 2);
    size = 20;
    EXPECT_EQ(v.voice.GetRoutingTable(record, &size), kEngineInvalidArg);
    EXPECT_EQ(size, 8 + 16 * 12);
    EXPECT_EQ(v.voice.GetRoutingTable(record, &size), 0);

    GainCell cells[12] = {};
    size = 10;
    EXPECT_EQ(v.voice.GetGainMatrix(cells, &size), kEngineInvalidArg);
    EXPECT_EQ(size, 96);
    ASSERT_EQ(v.voice.GetGainMatrix(cells, &size), 0);
    // The back-left input reaches left at -1.2 dB and right inverted at -6.06 dB.
    EXPECT_NEAR(v.voice.gainMatrix[4 * 2 + 0], 0.8710f, 1e-3);
    EXPECT_NEAR(v.voice.gainMatrix[4 * 2 + 1], -0.4980f, 1e-3);
    // LFE never reaches a stereo bus: the cell stays muted whatever is asked.
    cells[3 * 2 + 0] = {0, 0};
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
    GainCell cells[4] = {{0, INT32_MIN}, {1, 0}, {1, 0}, {0, INT32_MIN}};
    ASSERT_EQ(v.voice.SetGainMatrix(cells, &size), 0);
    int32_t quiet = INT32_MIN + 1;
    ASSERT_EQ(v.voice.SetInputVolume(-1, &quiet), 0);
    ASSERT_EQ(v.voice.SetOutputVolume(-1, &quiet), 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(std::isfinite(v.voice.gainMatrix[i]));
        EXPECT_EQ(v.voice.gainMatrix[i], 0.0f) << i;
    }
}

} // namespace
} // namespace mrv
