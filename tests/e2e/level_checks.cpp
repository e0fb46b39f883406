// Checks on the WAV file (MRV_WAV) of the level scene (scene_level.h): one
// loudness for one position whichever 3D engine a source gets. The law is
// the stereo panner's, worked out here: the near ear at the distance gain,
// the far ear lowered by cos^2 of the lateral angle, so the two ears carry
// g^2 (1 + cos^4 t) / 2 of the power of the same sound unpositioned (which
// reaches both outputs at unit gain).
#include "tests/e2e/scene_level.h"
#include "tests/support/wav_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using Span = std::pair<std::size_t, std::size_t>;

// The sink's file, without the silences a late renderer left inside the
// bursts (exact zeros shorter than 200 ms with sound on both sides: the
// library played nothing while its render thread was late, and the burst
// went on after them); the gaps between bursts are longer.
mrvtest::WavData loadSink() {
    const char* path = std::getenv("MRV_WAV");
    mrvtest::WavData w;
    std::string error;
    if (path == nullptr) ADD_FAILURE() << "MRV_WAV is not set";
    else if (!mrvtest::readWav(path, &w, &error)) ADD_FAILURE() << error;
    else mrvtest::removeDropouts(&w, std::size_t(scenelevel::kRate / 5), 2);
    return w;
}

// The bursts: sound on either channel, split where 50 ms of exact silence
// (what the library plays between them) lies between.
std::vector<Span> bursts(const mrvtest::WavData& w) {
    std::vector<Span> runs;
    const std::size_t minGap = std::size_t(scenelevel::kRate / 20);
    for (std::size_t i = 0; i < w.frames(); ++i) {
        if (w.at(i, 0) == 0.0f && w.at(i, 1) == 0.0f) continue;
        if (!runs.empty() && i - runs.back().second < minGap) runs.back().second = i + 1;
        else runs.push_back({i, i + 1});
    }
    return runs;
}

// Power of each channel over one period of the noise inside the burst.
struct Power {
    double left = 0.0, right = 0.0;
    double sum() const { return left + right; }
};
Power powerOf(const mrvtest::WavData& w, Span s) {
    Power p;
    const std::size_t from = s.first + scenelevel::kWindowStart, to = from + scenelevel::kPeriod;
    EXPECT_LE(to, s.second) << "a burst shorter than the scene's";
    for (std::size_t i = from; i < to && i < w.frames(); ++i) {
        p.left += double(w.at(i, 0)) * w.at(i, 0);
        p.right += double(w.at(i, 1)) * w.at(i, 1);
    }
    p.left /= scenelevel::kPeriod;
    p.right /= scenelevel::kPeriod;
    return p;
}

double db(double powerRatio) { return 10.0 * std::log10(powerRatio); }

std::vector<Power> scenePowers(const mrvtest::WavData& w) {
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, scenelevel::kRate);
    float peak = 0.0f;
    for (float v : w.samples) peak = std::fmax(peak, std::fabs(v));
    EXPECT_LT(peak, 0.99f) << "the scene should not reach full scale";
    const std::vector<Span> runs = bursts(w);
    EXPECT_EQ(runs.size(), std::size_t(scenelevel::kBursts));
    std::vector<Power> powers;
    for (const Span& s : runs) powers.push_back(powerOf(w, s));
    return powers;
}

TEST(SceneLevel, BothEnginesFollowThePannersLawAndMatchEachOther) {
    const mrvtest::WavData w = loadSink();
    const std::vector<Power> powers = scenePowers(w);
    ASSERT_EQ(powers.size(), std::size_t(scenelevel::kBursts));
    const double unpositioned = powers[0].sum();
    ASSERT_GT(unpositioned, 0.0);
    // The unpositioned noise on both outputs at its own level.
    const double in = (scenelevel::kNoiseRms / 32768.0) * (scenelevel::kNoiseRms / 32768.0);
    EXPECT_NEAR(db(unpositioned / (2.0 * in)), 0.0, 0.5);
    for (int p = 0; p < scenelevel::kPlaces; ++p) {
        const int azimuth = scenelevel::azimuthOf(p);
        const double distance = scenelevel::distanceOf(p);
        const double a = azimuth * scenelevel::kPi / 180.0, cos2 = std::cos(a) * std::cos(a);
        const double want = unpositioned * (1.0 + cos2 * cos2) / (2.0 * distance * distance);
        const Power binaural = powers[size_t(1 + p)], panned = powers[size_t(1 + scenelevel::kPlaces + p)];
        std::printf("%4.0f m %4d deg: binaural %+6.2f dB, panned %+6.2f dB against the law\n", distance, azimuth,
                    db(binaural.sum() / want), db(panned.sum() / want));
        SCOPED_TRACE(testing::Message() << distance << " m, azimuth " << azimuth);
        EXPECT_NEAR(db(binaural.sum() / want), 0.0, 1.0);
        EXPECT_NEAR(db(panned.sum() / want), 0.0, 1.0);
        EXPECT_NEAR(db(binaural.sum() / panned.sum()), 0.0, 1.0);
        if (azimuth == 0 && distance == 1.0) {
            EXPECT_NEAR(db(binaural.sum() / unpositioned), 0.0, 3.0);
            EXPECT_NEAR(db(panned.sum() / unpositioned), 0.0, 3.0);
        }
        if (azimuth == 90) {
            // Each engine was the one meant: the panner leaves the far ear
            // silent, the head-related filters do not.
            EXPECT_LT(panned.left, 1e-6 * panned.right);
            EXPECT_GT(binaural.left, 0.01 * binaural.right);
        }
    }
}

TEST(SceneLevel, ASourcePlayedAgainInTheOtherEngineKeepsItsLevel) {
    const mrvtest::WavData w = loadSink();
    const std::vector<Power> powers = scenePowers(w);
    ASSERT_EQ(powers.size(), std::size_t(scenelevel::kBursts));
    const Power panned = powers[size_t(scenelevel::kBursts - 2)], binaural = powers[size_t(scenelevel::kBursts - 1)];
    std::printf("played again: panned then binaural, %+.2f dB\n", db(binaural.sum() / panned.sum()));
    EXPECT_NEAR(db(binaural.sum() / panned.sum()), 0.0, 1.0);
    // The two were different engines: the far ear's share differs.
    EXPECT_GT(std::fabs(db(binaural.left / binaural.right) - db(panned.left / panned.right)), 0.5);
}

} // namespace
