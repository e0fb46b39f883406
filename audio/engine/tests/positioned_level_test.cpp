// How loud a positioned sound is on a stereo output, whichever 3D engine its
// voice gets: the binaural engine serves the first eight voices of the 3D
// bus and the stereo panner the rest, so a game's later sounds, and a sound
// played again after others stopped, move between the two. Levels are
// measured in the engine's output against the panner's law worked out here:
// the near side at unit gain, the far side lowered by cos^2 of the lateral
// angle t, so pink noise of power P reaches the two ears with P (1 + cos^4 t),
// times the square of the distance gain.
#include "audio/engine/hrtf_engine.h"
#include "audio/engine/tests/engine_test_support.h"
#include "tests/support/pink_noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace mrv {
namespace {

using test::makeEngine;
using test::makeFormat;
using test::TestVoice;

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 48000;
constexpr int kPeriodOrder = 14; // 16384 frames of looping pink noise
constexpr int kPeriod = 1 << kPeriodOrder;
constexpr int kSettle = 4800;    // the filters fade in, the convolver's block of latency

enum class Wanted { Binaural, Panner, Unpositioned };

// A stereo engine with one mono 48 kHz voice under test. For the panner,
// eight other voices hold 3D engines first (stopped, silent), as the eight
// binaural places of the bus are taken in a busy scene.
class LevelScene {
public:
    explicit LevelScene(int others) : engine_(makeEngine(kRate, 2)) {
        EXPECT_NE(engine_, nullptr);
        for (int i = 0; i < others; ++i) {
            others_.push_back(std::make_unique<TestVoice>(makeFormat(1, 16, kRate)));
            Attach(*others_.back(), 1);
        }
    }
    // Attaches the voice (3D or not) at the position (x right, y up, z ahead).
    void Attach(TestVoice& v, int32_t want3D, float x = 0, float y = 0, float z = 1) {
        v.voice.listener = engine_->GetListenerParams();
        int32_t flag = want3D;
        ASSERT_EQ(engine_->AttachVoice(&v.voice, &flag, 0), 0);
        ASSERT_EQ(flag, want3D);
        const float at[3] = {x, y, z};
        v.voice.source3D.SetPosition(at);
        v.voice.Commit3D();
    }
    void DetachOther() {
        ASSERT_FALSE(others_.empty());
        engine_->Detach(&others_.back()->voice);
        others_.pop_back();
    }
    CMixerEngine& Engine() { return *engine_; }

    // Plays the looping noise through v and returns the summed power of both
    // output channels over one period after the settling time (and each
    // channel's in perChannel when asked).
    double PowerOf(TestVoice& v, const std::vector<int16_t>& noise, double* perChannel = nullptr) {
        EXPECT_EQ(engine_->Play(&v.voice), 0);
        std::vector<int16_t> looped(noise.size() * 3);
        for (size_t i = 0; i < looped.size(); ++i) looped[i] = noise[i % noise.size()];
        std::vector<int16_t> out, block(480 * 2);
        size_t offset = 0;
        while (out.size() < 2 * size_t(kSettle + kPeriod)) {
            v.Feed(looped.data() + offset, (looped.size() - offset) * 2);
            engine_->BeginPass();
            engine_->ApplyPending();
            uint32_t bytes = uint32_t(block.size() * 2);
            const uint32_t written = engine_->Render(block.data(), &bytes);
            engine_->EndPass();
            if (written == 0) break;
            out.insert(out.end(), block.begin(), block.begin() + written / 2);
            offset = (offset + v.voice.inputBytes / 2) % noise.size();
        }
        EXPECT_GE(out.size(), 2 * size_t(kSettle + kPeriod));
        double sum[2] = {0.0, 0.0};
        for (size_t i = 2 * size_t(kSettle); i < 2 * size_t(kSettle + kPeriod) && i < out.size(); ++i)
            sum[i % 2] += double(out[i]) * out[i];
        engine_->Pause(&v.voice);
        if (perChannel != nullptr)
            for (int c = 0; c < 2; ++c) perChannel[c] = sum[c] / kPeriod;
        return (sum[0] + sum[1]) / kPeriod;
    }

private:
    std::unique_ptr<CMixerEngine> engine_;
    std::vector<std::unique_ptr<TestVoice>> others_;
};

double meanSquare(const std::vector<int16_t>& x) {
    double sum = 0.0;
    for (int16_t s : x) sum += double(s) * s;
    return sum / double(x.size());
}

double db(double powerRatio) { return 10.0 * std::log10(powerRatio); }

// The summed power of both ears of one sound, as the voice under test of a
// fresh scene.
double measure(Wanted wanted, const std::vector<int16_t>& noise, float x, float y, float z) {
    LevelScene scene(wanted == Wanted::Panner ? 8 : 0);
    TestVoice v(makeFormat(1, 16, kRate));
    scene.Attach(v, wanted == Wanted::Unpositioned ? 0 : 1, x, y, z);
    if (wanted != Wanted::Unpositioned) {
        EXPECT_NE(v.voice.engine3D, nullptr);
        EXPECT_EQ(dynamic_cast<CHrtfEngine*>(v.voice.engine3D) != nullptr, wanted == Wanted::Binaural);
    }
    return scene.PowerOf(v, noise);
}

// Near ear over far ear (dB) of a 1 kHz tone 90 degrees to the right
// through the binaural engine.
double interauralLevelDifference() {
    std::vector<int16_t> tone(static_cast<size_t>(kPeriod));
    for (int i = 0; i < kPeriod; ++i)
        tone[size_t(i)] = int16_t(std::lround(4000.0 * std::sin(2.0 * kPi * 1000.0 * i / kRate)));
    LevelScene scene(0);
    TestVoice v(makeFormat(1, 16, kRate));
    scene.Attach(v, 1, 1, 0, 0);
    EXPECT_NE(dynamic_cast<CHrtfEngine*>(v.voice.engine3D), nullptr);
    double ear[2] = {0.0, 0.0};
    scene.PowerOf(v, tone, ear);
    return db(ear[1] / ear[0]);
}

TEST(PositionedLevel, BothEnginesFollowThePannersLawAtEveryAzimuthAndDistance) {
    const std::vector<int16_t> noise = mrvtest::pinkNoise(kPeriodOrder, kRate, 2000.0);
    const double in = meanSquare(noise);
    const double unpositioned = measure(Wanted::Unpositioned, noise, 0, 0, 1);
    EXPECT_NEAR(db(unpositioned / (2.0 * in)), 0.0, 0.1) << "a mono sound unpositioned reaches both outputs";
    for (double distance : {1.0, 2.0, 8.0})
        for (int azimuth = 0; azimuth < 360; azimuth += 45) {
            const double a = azimuth * kPi / 180.0;
            const float x = float(distance * std::sin(a)), z = float(distance * std::cos(a));
            // The reference: inverse distance from the reference distance 1,
            // lateral angle t = asin(sin a) on the horizontal plane.
            const double gain = 1.0 / distance, cos2 = std::cos(a) * std::cos(a);
            const double want = in * gain * gain * (1.0 + cos2 * cos2);
            const double binaural = measure(Wanted::Binaural, noise, x, 0, z);
            const double panned = measure(Wanted::Panner, noise, x, 0, z);
            std::printf("%4.0f m %4d deg: binaural %+6.2f dB, panner %+6.2f dB against the law\n", distance, azimuth,
                        db(binaural / want), db(panned / want));
            SCOPED_TRACE(testing::Message() << distance << " m, azimuth " << azimuth);
            EXPECT_NEAR(db(binaural / want), 0.0, 1.0);
            EXPECT_NEAR(db(panned / want), 0.0, 1.0);
            EXPECT_NEAR(db(binaural / panned), 0.0, 1.0);
            if (azimuth == 0 && distance == 1.0) {
                // Ahead at the reference distance: the level of the same
                // sound unpositioned.
                EXPECT_NEAR(db(binaural / unpositioned), 0.0, 3.0);
                EXPECT_NEAR(db(panned / unpositioned), 0.0, 3.0);
            }
        }
    // A direction's level scaled as a whole: the dummy head's measurements
    // put the near ear about 6 dB above the far one at 90 degrees and 1 kHz.
    const double ild = interauralLevelDifference();
    std::printf("interaural level difference at 90 degrees, 1 kHz: %.2f dB\n", ild);
    EXPECT_NEAR(ild, 6.0, 1.5);
}

TEST(PositionedLevel, ASoundPlayedAgainInTheOtherEngineKeepsItsLevel) {
    // The ninth 3D voice of the bus gets the panner; once another voice has
    // left, the same voice detached and attached again (a source stopped and
    // played) gets the binaural engine, at the same level.
    const std::vector<int16_t> noise = mrvtest::pinkNoise(kPeriodOrder, kRate, 2000.0, 7u);
    for (int azimuth : {0, 60, 135, 270}) {
        SCOPED_TRACE(azimuth);
        const double a = azimuth * kPi / 180.0;
        LevelScene scene(8);
        TestVoice v(makeFormat(1, 16, kRate));
        scene.Attach(v, 1, float(2.0 * std::sin(a)), 0.0f, float(2.0 * std::cos(a)));
        ASSERT_EQ(dynamic_cast<CHrtfEngine*>(v.voice.engine3D), nullptr);
        const double panned = scene.PowerOf(v, noise);
        scene.DetachOther();
        scene.Engine().Detach(&v.voice);
        scene.Attach(v, 1, float(2.0 * std::sin(a)), 0.0f, float(2.0 * std::cos(a)));
        ASSERT_NE(dynamic_cast<CHrtfEngine*>(v.voice.engine3D), nullptr);
        const double binaural = scene.PowerOf(v, noise);
        EXPECT_NEAR(db(binaural / panned), 0.0, 1.0);
    }
}

} // namespace
} // namespace mrv
