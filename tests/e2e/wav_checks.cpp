// Checks on the WAV file named by MRV_WAV, one suite per end-to-end test.
#include "tests/support/wav_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

mrvtest::WavData loadSink() {
    const char* path = std::getenv("MRV_WAV");
    mrvtest::WavData w;
    std::string error;
    if (path == nullptr) ADD_FAILURE() << "MRV_WAV is not set";
    else if (!mrvtest::readWav(path, &w, &error)) ADD_FAILURE() << error;
    return w;
}

TEST(SinkSelfTest, LeftHoldsHalfASecondOfOneKilohertzRightIsSilent) {
    const mrvtest::WavData w = loadSink();
    ASSERT_EQ(w.channels, 2);
    ASSERT_EQ(w.rate, 48000);
    const auto [first, last] = mrvtest::audibleSpan(w, 0.01f);
    ASSERT_LT(first, last) << "nothing audible in " << w.frames() << " frames";
    // Half a second of tone, give or take one device period at each end.
    EXPECT_NEAR(double(last - first), 24000.0, 2400.0);
    const std::size_t mid = (first + last) / 2;
    EXPECT_NEAR(mrvtest::toneAmplitude(w, 0, 1000.0, mid - 4800, mid + 4800), 0.5, 0.02);
    EXPECT_LT(mrvtest::toneAmplitude(w, 0, 1500.0, mid - 4800, mid + 4800), 0.005);
    EXPECT_NEAR(mrvtest::rms(w, 0, first, last), 0.5 / std::sqrt(2.0), 0.03);
    EXPECT_EQ(mrvtest::rms(w, 1), 0.0);
}


// The scene demo: a looping stereo chord (220, 275, 330 Hz), a 1 kHz effect
// moving from the left to the right and then stopped, then the chord
// stopped. Positions in the file follow the sink's pace, not the wall clock,
// so the checks find each part by its content.
TEST(DemoScene, MusicEffectMovingLeftToRightThenSilence) {
    const mrvtest::WavData w = loadSink();
    ASSERT_EQ(w.channels, 2);
    ASSERT_EQ(w.rate, 48000);
    const auto [first, last] = mrvtest::audibleSpan(w, 0.001f);
    ASSERT_LT(first + 48000, last) << "less than a second audible in " << w.frames() << " frames";

    // The music bed is there from the start, on both channels.
    for (int c = 0; c < 2; ++c) {
        EXPECT_GT(mrvtest::toneAmplitude(w, c, 220.0, first + 4800, first + 14400), 0.03) << "channel " << c;
        EXPECT_GT(mrvtest::toneAmplitude(w, c, 330.0, first + 4800, first + 14400), 0.03) << "channel " << c;
    }

    // The effect: 100 ms windows where the 1 kHz tone sounds.
    const std::size_t window = 4800;
    struct Level {
        double left, right;
    };
    std::vector<Level> effect;
    std::size_t effectEnd = 0;
    for (std::size_t at = first; at + window <= last; at += window) {
        const Level l{mrvtest::toneAmplitude(w, 0, 1000.0, at, at + window),
                      mrvtest::toneAmplitude(w, 1, 1000.0, at, at + window)};
        if (std::max(l.left, l.right) > 0.005) {
            effect.push_back(l);
            effectEnd = at + window;
        }
    }
    ASSERT_GE(effect.size(), 10u) << "the effect is heard";
    const std::size_t fifth = effect.size() / 5;
    double startLeft = 0, startRight = 0, endLeft = 0, endRight = 0;
    for (std::size_t i = 0; i < fifth; ++i) {
        startLeft += effect[i].left;
        startRight += effect[i].right;
        endLeft += effect[effect.size() - 1 - i].left;
        endRight += effect[effect.size() - 1 - i].right;
    }
    EXPECT_GT(startLeft, 1.5 * startRight) << "the effect starts on the left";
    EXPECT_GT(endRight, 1.5 * endLeft) << "and ends on the right";

    // The effect stopped while the music went on, then the music stopped.
    ASSERT_LT(effectEnd + window, last) << "music after the effect";
    EXPECT_LT(mrvtest::toneAmplitude(w, 0, 1000.0, effectEnd + window / 2, last), 0.001) << "the effect fell silent";
    EXPECT_GT(mrvtest::toneAmplitude(w, 0, 220.0, effectEnd + window / 2, last), 0.03);
    ASSERT_LT(last + 9600, w.frames()) << "the file goes on after the music stopped";
    // Past any filter tail (100 ms), nothing at all.
    EXPECT_EQ(mrvtest::rms(w, 0, last + 4800), 0.0) << "a stopped source falls silent";
    EXPECT_EQ(mrvtest::rms(w, 1, last + 4800), 0.0);
}

} // namespace
