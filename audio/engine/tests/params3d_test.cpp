/*
 * Checks the 3D parameter helpers against formulas computed here in double precision, and against
 * range bounds under degenerate input. C3DOrientation builds a listener basis from at and up
 * vectors and projects world vectors into it. C3DParams cleans positions, C3DSourceParams turns
 * distance and cone angle into gains, and C3DListenerParams turns position and velocities into a
 * pitch ratio. Random inputs come from fixed seeds, so each run sees the same cases.
 */
#include "audio/engine/params3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace mrv {
namespace {

constexpr double kPi = 3.14159265358979323846;
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Double-precision vector math for the reference values, separate from the float code under test.
struct D3 { double x, y, z; };
D3 d3(const float* v) { return {v[0], v[1], v[2]}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
D3 unit(D3 a) { const double l = std::sqrt(dot(a, a)); return {a.x / l, a.y / l, a.z / l}; }

TEST(Geometry, ListenerBasisMatchesDoubleFormula) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f);
    for (int trial = 0; trial < 200; ++trial) {
        const float at[3] = {u(rng), u(rng), u(rng)};
        const float up[3] = {u(rng), u(rng), u(rng)};
        const float v[3] = {u(rng), u(rng), u(rng)};
        // The reference basis is forward = unit(at), right = unit(up) × forward, and corrected up
        // = forward × right. ToLocal must give the dot products with right, up and forward, in
        // that order.
        const D3 f = unit(d3(at));
        const D3 r = cross(unit(d3(up)), f);
        // dot(r, r) < 1e-2 means |right| < 0.1, that is, up and at within about 5.7 degrees of
        // parallel.
        if (dot(r, r) < 1e-2) continue; // nearly parallel: badly conditioned, not our concern
        const D3 upp = cross(f, r);
        C3DOrientation o;
        o.Set(at, up);
        float local[3];
        o.ToLocal(local, v);
        const D3 w = d3(v);
        EXPECT_NEAR(local[0], dot(w, r), 1e-4) << trial;
        EXPECT_NEAR(local[1], dot(w, upp), 1e-4) << trial;
        EXPECT_NEAR(local[2], dot(w, f), 1e-4) << trial;
        // Set keeps the given vectors as passed; one component of each is spot-checked.
        EXPECT_EQ(o.at[0], at[0]);
        EXPECT_EQ(o.up[2], up[2]);
    }
}

TEST(Geometry, DefaultOrientationAndPositions) {
    C3DOrientation o;
    // By default right is +x and forward is +z, so world x and z come out unchanged.
    EXPECT_FLOAT_EQ(o.right[0], 1.0f);
    EXPECT_FLOAT_EQ(o.right[1], 0.0f);
    EXPECT_FLOAT_EQ(o.right[2], 0.0f);
    float out[3];
    const float side[3] = {1, 0, 0}, ahead[3] = {0, 0, 5};
    o.ToLocal(out, side);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[2], 0.0f);
    o.ToLocal(out, ahead);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2], 5.0f);

    C3DParams p;
    const float bad[3] = {kInf, kNaN, -3.5f};
    // Non-finite components become 0, while finite ones pass through.
    p.SetPosition(bad);
    EXPECT_EQ(p.position[0], 0.0f);
    EXPECT_EQ(p.position[1], 0.0f);
    EXPECT_EQ(p.position[2], -3.5f);

    // With equal values both minRef and maxRef return the first pointer, so ties go to the left
    // argument.
    float a = 1.0f, b = 1.0f, c = 2.0f;
    EXPECT_EQ(minRef(&a, &b), &a);
    EXPECT_EQ(maxRef(&a, &b), &a);
    EXPECT_EQ(minRef(&c, &a), &a);
    EXPECT_EQ(maxRef(&a, &c), &c);
}

TEST(Geometry, DistanceGain) {
    struct Case { float minD, maxD, d, rolloff; double want; };
    // Beyond minDistance the gain is min / (min + rolloff × (d − min)), with d clamped to
    // maxDistance; at or below min it is 1. For example, min 1, d 200 and rolloff 2: d clamps to
    // 100, giving 1 / (1 + 2×99).
    const Case cases[] = {
        {1, 100, 0, 1, 1.0},
        {1, 100, 0.5f, 1, 1.0},
        {1, 100, 200, 1, 0.01},
        {1, 100, 200, 2, 1.0 / (1 + 2.0 * 99)},
        {2, 100, 10, 0.5f, 2.0 / (2 + 0.5 * 8)},
        {2, 100, 10, 0, 1.0},
        {3, 50, 7, 1, 3.0 / 7},
    };
    for (const Case& c : cases) {
        C3DSourceParams s;
        s.minDistance = c.minD;
        s.maxDistance = c.maxD;
        EXPECT_NEAR(s.DistanceGain(c.d, c.rolloff), c.want, 1e-7) << c.minD << " " << c.d << " " << c.rolloff;
    }
}

TEST(Geometry, DistanceGainStaysInRangeForBadDistances) {
    struct Case { float minD, maxD; };
    // Negative, reversed, zero and NaN limits, crossed with infinite distances and negative or NaN
    // rolloffs, must keep the gain within [0, 1].
    const Case cases[] = {{-1, 100}, {5, 2}, {5, -3}, {0, 0}, {-2, -1}, {1, kNaN}, {kNaN, 10}, {0, 10}};
    const float ds[] = {0, 0.5f, 1, 3, 7, 1000, kInf};
    const float rolloffs[] = {1, 2, 0.5f, -1, -0.5f, kNaN};
    for (const Case& c : cases)
        for (float d : ds)
            for (float r : rolloffs) {
                C3DSourceParams s;
                s.minDistance = c.minD;
                s.maxDistance = c.maxD;
                const float g = s.DistanceGain(d, r);
                EXPECT_TRUE(g >= 0.0f && g <= 1.0f) << c.minD << " " << c.maxD << " d " << d << " r " << r << " g " << g;
            }
    // Max below min: the clamp point is the minimum, so nothing exceeds 1.
    C3DSourceParams s;
    s.minDistance = 5;
    s.maxDistance = 2;
    // d 10 clamps to the minimum 5, so the gain is 1.
    EXPECT_EQ(s.DistanceGain(10, 1), 1.0f);
}

TEST(Geometry, ConeGain) {
    C3DSourceParams s;
    const float axis[3] = {0, 0, 2};
    s.SetConeOrientation(axis);
    EXPECT_EQ(s.coneOrientationNull, 0);
    EXPECT_FLOAT_EQ(s.coneOrientation[2], 1.0f);
    // The angles are full widths, so the fade runs from 45 to 90 degrees off axis. An outside
    // volume of 20 means 20 dB down, a gain of 0.1.
    s.SetConeAngles(90, 180);
    s.SetConeOutsideVolume(20);
    // The listener sits at the origin, the source at -r; r points listener to source.
    auto gainAtOffAxis = [&](double deg) {
        const double rad = deg * kPi / 180;
        const float r[3] = {float(-std::sin(rad)), 0.0f, float(-std::cos(rad))};
        return s.ConeGain(r);
    };
    EXPECT_FLOAT_EQ(gainAtOffAxis(0), 1.0f);
    // 67.5 is halfway through the 45–90 span, and the fade interpolates in dB: half of 20 is 10
    // dB.
    EXPECT_NEAR(gainAtOffAxis(67.5), std::pow(10.0, -10.0 / 20), 1e-4);
    EXPECT_NEAR(gainAtOffAxis(180), 0.1, 1e-6);
    EXPECT_NEAR(gainAtOffAxis(100), 0.1, 1e-6);
    // Angle 60 (30 off axis) is inside the 90-degree cone.
    EXPECT_EQ(gainAtOffAxis(30), 1.0f);

    // The front end's volumes are negative dB: still an attenuation.
    s.SetConeOutsideVolume(-6);
    // Only the magnitude counts: -6 gives 6 dB down outside the cone and 3 dB halfway.
    EXPECT_NEAR(gainAtOffAxis(180), std::pow(10.0, -6.0 / 20), 1e-6);
    EXPECT_NEAR(gainAtOffAxis(67.5), std::pow(10.0, -3.0 / 20), 1e-5);
    // An outer gain of 0 (written as -100 dB) is silence.
    s.SetConeOutsideVolume(-100);
    EXPECT_EQ(gainAtOffAxis(180), 0.0f);
    s.SetConeOutsideVolume(-kInf);
    EXPECT_EQ(gainAtOffAxis(180), 0.0f);
    // At the inside edge (angle 90, within the float rounding of the
    // direction) and halfway through the span an outer gain of 0 still fades:
    // -50 dB halfway, as for any outer attenuation of 100 dB or more.
    EXPECT_NEAR(gainAtOffAxis(45), 1.0f, 1e-4);
    EXPECT_NEAR(gainAtOffAxis(67.5), std::pow(10.0, -50.0 / 20), 1e-6);
    s.SetConeOutsideVolume(kNaN);
    EXPECT_EQ(gainAtOffAxis(180), 1.0f);

    // Null cone, full inside angle, source at the listener.
    const float zero[3] = {0, 0, 0};
    s.SetConeOutsideVolume(20);
    // A zero r has no direction, so the gain is 1. Below, a zero axis sets coneOrientationNull and
    // 360-degree angles leave no outside region; neither attenuates.
    EXPECT_EQ(s.ConeGain(zero), 1.0f);
    s.SetConeOrientation(zero);
    EXPECT_EQ(s.coneOrientationNull, 1);
    EXPECT_EQ(gainAtOffAxis(180), 1.0f);
    s.SetConeOrientation(axis);
    s.SetConeAngles(360, 360);
    EXPECT_EQ(gainAtOffAxis(180), 1.0f);

    float in = 0, out = 0;
    s.SetConeAngles(10, 20);
    // Either output pointer may be null; the other is still filled.
    s.GetConeAngles(&in, nullptr);
    s.GetConeAngles(nullptr, &out);
    EXPECT_EQ(in, 10.0f);
    EXPECT_EQ(out, 20.0f);
}

TEST(Geometry, ConeGainNeverAmplifies) {
    std::mt19937 rng(3);
    // Angles from -30 to 400 and volumes of ±200 dB cover out-of-range settings.
    std::uniform_real_distribution<float> ang(-30.0f, 400.0f), vol(-200.0f, 200.0f), u(-5.0f, 5.0f);
    for (int i = 0; i < 2000; ++i) {
        C3DSourceParams s;
        const float axis[3] = {u(rng), u(rng), u(rng)};
        const float r[3] = {u(rng), u(rng), u(rng)};
        s.SetConeOrientation(axis);
        s.SetConeAngles(ang(rng), ang(rng));
        s.SetConeOutsideVolume(vol(rng));
        const float g = s.ConeGain(r);
        EXPECT_TRUE(g >= 0.0f && g <= 1.0f) << g;
    }
}

// a is |r|, and s and l are the source and listener velocity components along r times the factor,
// each capped at c. The ratio (c + l)/(c + s) is capped at 1.5, tested as a product before
// dividing. Example: a source receding along r at c/2 with the listener still gives c/(1.5c) ≈
// 0.667.
double dopplerReference(double c, double f, D3 r, D3 vs, D3 vl) {
    const double a = std::sqrt(dot(r, r));
    const double s = std::min(dot(vs, r) / a * f, c);
    const double l = std::min(dot(vl, r) / a * f, c);
    if ((c + s) * 1.5 <= c + l) return 1.5;
    return (c + l) / (c + s);
}

TEST(Geometry, DopplerRatio) {
    C3DListenerParams lp;
    EXPECT_EQ(lp.speedOfSound, 331.36f);
    ASSERT_TRUE(lp.SetSpeedOfSound(343.3f));
    const float c = 343.3f;
    const float zero[3] = {0, 0, 0};
    const float r[3] = {0, 0, 10};
    // A source at the listener, and a zero factor.
    const float fast[3] = {0, 0, 100};
    // A zero r, or a factor of 0, gives a ratio of 1.
    EXPECT_EQ(lp.DopplerRatio(zero, fast, zero), 1.0f);
    lp.SetDopplerFactor(0);
    EXPECT_EQ(lp.DopplerRatio(r, fast, zero), 1.0f);
    lp.SetDopplerFactor(1);
    // A listener approaching at twice the speed of sound: 2, capped to 1.5.
    const float twiceC[3] = {0, 0, 2 * c};
    EXPECT_EQ(lp.DopplerRatio(r, zero, twiceC), 1.5f);

    // Velocities within the speed of sound follow the formula.
    std::mt19937 rng(11);
    // Components of at most 60√3 ≈ 104 m/s, times factors up to 2, stay under c, so only the
    // formula and its 1.5 cap apply.
    std::uniform_real_distribution<float> u(-60.0f, 60.0f), p(-50.0f, 50.0f), fac(0.25f, 2.0f);
    for (int i = 0; i < 500; ++i) {
        const float rr[3] = {p(rng), p(rng), p(rng)};
        const float vs[3] = {u(rng), u(rng), u(rng)};
        const float vl[3] = {u(rng), u(rng), u(rng)};
        lp.SetDopplerFactor(fac(rng));
        const double want = dopplerReference(c, lp.dopplerFactor, d3(rr), d3(vs), d3(vl));
        EXPECT_NEAR(lp.DopplerRatio(rr, vs, vl), want, 1e-4 * want) << i;
    }
}

TEST(Geometry, DopplerRatioStaysPositiveAndFinite) {
    C3DListenerParams lp;
    const float c = lp.speedOfSound;
    const float r[3] = {0, 0, 10};
    // Every pair of values, from ±1e30 through ±inf and NaN, must give a ratio in (0, 1.5].
    const float vals[] = {-1e30f, -10 * c, -2 * c, -c, -c / 2, 0, c / 2, c, 2 * c, 1e30f, kNaN, kInf, -kInf};
    for (float s : vals)
        for (float l : vals) {
            const float vs[3] = {0, 0, s}, vl[3] = {0, 0, l};
            const float ratio = lp.DopplerRatio(r, vs, vl);
            EXPECT_TRUE(ratio > 0.0f && ratio <= 1.5f) << s << " " << l << " -> " << ratio;
        }
    // A listener racing away at the speed of sound: as slow as an engine plays.
    const float zero[3] = {0, 0, 0}, away[3] = {0, 0, -c};
    // l = -c makes c + l zero, where the formula gives 0; the ratio instead floors at 1/32.
    EXPECT_EQ(lp.DopplerRatio(r, zero, away), 1.0f / 32);

    // Zero, negative and non-finite speeds are refused with false, and the previous speed stays.
    EXPECT_FALSE(lp.SetSpeedOfSound(0));
    EXPECT_FALSE(lp.SetSpeedOfSound(-343));
    EXPECT_FALSE(lp.SetSpeedOfSound(kNaN));
    EXPECT_FALSE(lp.SetSpeedOfSound(kInf));
    EXPECT_EQ(lp.speedOfSound, c);
}

} // namespace
} // namespace mrv
