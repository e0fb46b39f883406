// The scene is what its figures claim: sources on spheres of 2 to 10 m,
// moving on horizontal circles with velocities that match their motion and
// change their distance (so Doppler has work), every eighth at 22050 Hz, with
// tones that loop without a jump.
#include "bench/scene/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mrv::scene {
namespace {

double length(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

TEST(ScenePlanTest, SourcesStartOnSpheresAndMoveOnHorizontalCircles) {
    int slowRate = 0;
    for (int i = 0; i < kMaxSources; ++i) {
        SCOPED_TRACE(i);
        SourcePlan p = planSource(i);
        slowRate += p.rate == 22050;
        EXPECT_TRUE(p.rate == 44100 || p.rate == 22050);
        // Whole cycles per second, so the 1-second buffer loops without a jump.
        EXPECT_EQ(p.tone1, std::floor(p.tone1));
        EXPECT_EQ(p.tone2, std::floor(p.tone2));
        EXPECT_LT(p.tone2, p.rate / 2);
        float pos[3], vel[3];
        sourceState(p, 0.0, pos, vel);
        double start[3] = {pos[0], pos[1], pos[2]};
        EXPECT_GE(length(start), 2.0 - 1e-5);
        EXPECT_LE(length(start), 10.0 + 1e-5);

        double nearest = 1e9, farthest = 0.0;
        for (double t = 0.0; t < 10.0; t += 0.25) {
            sourceState(p, t, pos, vel);
            double at[3] = {pos[0], pos[1], pos[2]};
            // Horizontal: height and vertical speed stay put.
            EXPECT_FLOAT_EQ(pos[1], float(start[1]));
            EXPECT_EQ(vel[1], 0.0f);
            // The velocity is the derivative of the position (central difference).
            const double h = 1e-3;
            float before[3], after[3], unused[3];
            sourceState(p, t - h, before, unused);
            sourceState(p, t + h, after, unused);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(vel[k], (after[k] - before[k]) / (2 * h), 2e-2);
            nearest = std::min(nearest, length(at));
            farthest = std::max(farthest, length(at));
        }
        // Off the listener's axis: the distance changes, so Doppler shifts.
        EXPECT_GT(farthest - nearest, 0.1);
    }
    EXPECT_EQ(slowRate, 8);
}

TEST(ScenePlanTest, PlansAreSeededPerSourceAndStayInTheirRanges) {
    // Two tones a source (a low one and a higher one), circles of 1 to 3 m
    // run at 0.5 to 1.5 radians a second either way: both directions occur.
    int clockwise = 0;
    for (int i = 0; i < kMaxSources; ++i) {
        const SourcePlan p = planSource(i);
        EXPECT_GE(p.tone1, 110.0);
        EXPECT_LT(p.tone1, 880.0);
        EXPECT_GE(p.tone2, 880.0);
        EXPECT_LT(p.tone2, 4000.0);
        EXPECT_GE(p.radius, 1.0);
        EXPECT_LE(p.radius, 3.0);
        EXPECT_GE(std::fabs(p.omega), 0.5);
        EXPECT_LE(std::fabs(p.omega), 1.5);
        clockwise += p.omega < 0.0;
    }
    EXPECT_GT(clockwise, 0);
    EXPECT_LT(clockwise, kMaxSources);
    // A source's plan does not depend on what was planned before it, and
    // neighbours differ.
    const SourcePlan first = planSource(9);
    for (int i = 0; i < 5; ++i) planSource(i);
    const SourcePlan again = planSource(9), next = planSource(10);
    EXPECT_EQ(std::memcmp(&first, &again, sizeof first), 0);
    EXPECT_NE(std::memcmp(&first, &next, sizeof first), 0);
}

} // namespace
} // namespace mrv::scene
