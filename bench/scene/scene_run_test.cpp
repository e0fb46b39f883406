// A short scene run through the exported entry points renders what the
// figures claim to measure: sound on both channels for the whole run, whose
// left/right balance follows the moving sources.
#include "bench/scene/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace mrv::scene {
namespace {

TEST(SceneRunTest, OneSecondOfEightSourcesIsLoudAndMoves) {
    SceneOptions options;
    options.sources = 8;
    options.seconds = 1.0;
    options.keepOutput = true;
    SceneResult result;
    std::string error;
    ASSERT_TRUE(runScene(options, result, error)) << error;
    EXPECT_EQ(result.sources, 8);
    EXPECT_EQ(result.audioSeconds, 1.0);
    EXPECT_EQ(result.positionUpdates, 200);
    // The endpoint got the pre-fill and then at least the second of audio.
    const std::size_t frames = result.output.size() / 2;
    ASSERT_GE(frames, std::size_t(kOutputRate));
    const std::size_t scene = frames - std::size_t(kOutputRate);

    // 100 ms windows over the last second: RMS per channel and the left
    // channel's share of the energy.
    const std::size_t window = kOutputRate / 10;
    double lowestRms = 1e9, leastLeft = 1.0, mostLeft = 0.0;
    for (std::size_t w = 0; w < 10; ++w) {
        double left = 0.0, right = 0.0;
        for (std::size_t f = scene + w * window; f < scene + (w + 1) * window; ++f) {
            left += double(result.output[2 * f]) * result.output[2 * f];
            right += double(result.output[2 * f + 1]) * result.output[2 * f + 1];
        }
        lowestRms = std::min({lowestRms, std::sqrt(left / window), std::sqrt(right / window)});
        leastLeft = std::min(leastLeft, left / (left + right));
        mostLeft = std::max(mostLeft, left / (left + right));
    }
    // Eight sources at 2 to 10 m with peaks near -4 dBFS are far above -50 dBFS.
    EXPECT_GT(lowestRms, 100.0) << "a silent stretch";
    // Standing sources of steady tones and noise hold the balance within a
    // fraction of a percent; moving ones shift it.
    EXPECT_GT(mostLeft - leastLeft, 0.01) << "the balance does not move";
}

// Lock-step runs are how a change is shown to keep the output: two of them
// must write the same samples, with the moves (and the reverb) in play.
TEST(SceneRunTest, LockstepRunsRepeatTheirOutputExactly) {
    SceneOptions options;
    options.sources = 8;
    options.seconds = 0.5;
    options.keepOutput = true;
    options.lockstep = true;
    options.environment = environmentByName("hangar");  // a long tail carries any difference on
    SceneResult first, second;
    std::string error;
    ASSERT_TRUE(runScene(options, first, error)) << error;
    ASSERT_TRUE(runScene(options, second, error)) << error;
    ASSERT_GE(first.output.size(), std::size_t(kOutputRate));
    EXPECT_TRUE(first.output == second.output);
}

TEST(SceneRunTest, RefusesBadOptions) {
    SceneResult result;
    std::string error;
    for (auto [sources, seconds] : {std::pair{0, 1.0}, {65, 1.0}, {8, 0.0}, {8, -1.0}}) {
        SceneOptions options;
        options.sources = sources;
        options.seconds = seconds;
        EXPECT_FALSE(runScene(options, result, error)) << sources << " sources, " << seconds << " s";
    }
}

TEST(SceneRunTest, AnEnvironmentSwitchesTheReverbOn) {
    EXPECT_EQ(environmentByName("generic"), 0);
    EXPECT_EQ(environmentByName("ConcertHall"), 7);
    EXPECT_EQ(environmentByName("hangar"), 10);
    EXPECT_EQ(environmentByName("25"), 25);
    for (const char* bad : {"26", "-1", "", "hangar2", "EAX"}) EXPECT_EQ(environmentByName(bad), -1) << bad;

    SceneOptions options;
    options.sources = 4;
    options.seconds = 0.25;
    SceneResult result;
    std::string error;
    ASSERT_TRUE(runScene(options, result, error)) << error;
    EXPECT_NE(result.census.find("reverb off"), std::string::npos) << result.census;
    options.environment = 10;
    ASSERT_TRUE(runScene(options, result, error)) << error;
    EXPECT_NE(result.census.find("reverb on the 3D bus, environment 10"), std::string::npos) << result.census;
    options.environment = 26;
    EXPECT_FALSE(runScene(options, result, error));
}

} // namespace
} // namespace mrv::scene
