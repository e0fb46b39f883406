// The listener's and each 3D source's records, and the geometry a 3D engine
// needs from them: a linear gain (distance x cone), a Doppler pitch ratio and
// the source direction in the listener's own frame.
//
// Contract:
// - Vectors are three 32-bit floats (x, y, z) in the listener's world space as
//   the front end hands them over. Local directions are x right, y up, z ahead.
// - The records only store and compute; the voice combines them. Every result
//   is a finite float: positions that are not finite are stored as 0, gains
//   stay within 0..1 and the Doppler ratio within (0, 1.5] whatever the
//   stored distances, angles, volumes and velocities are.
// - No locks: the caller's context lock covers writers and the render pass.
#pragma once

#include <cstdint>

namespace mrv {

// out = a - b
void vec3Subtract(float* out, const float* a, const float* b);
float vec3Dot(const float* a, const float* b);
// sqrt(a . a), as float
float vec3Length(const float* a);
// out = a * s
void vec3Scale(float* out, const float* a, float s);
void vec3ScaleInPlace(float* a, float s);
// out = a x b = (a.y b.z - a.z b.y, a.z b.x - a.x b.z, a.x b.y - a.y b.x)
void vec3Cross(float* out, const float* a, const float* b);
// The smaller (larger) of two floats; the first when equal. A NaN argument
// never wins, so clamping through these keeps a NaN out.
const float* minRef(const float* a, const float* b);
const float* maxRef(const float* a, const float* b);

// Position and velocity shared by both records.
class C3DParams {
public:
    // Components that are infinite or NaN (all exponent bits set) become 0.
    void SetPosition(const float* position);

    float position[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
};

// The listener's orthonormal basis. at and up need not be perpendicular; up'
// is recomputed. A zero at or up vector is refused by the front end, not here.
class C3DOrientation {
public:
    C3DOrientation();
    void Set(const float* at, const float* up);
    // out = (v . right, v . up', v . front): x right, y up, z ahead.
    void ToLocal(float* out, const float* v) const;

    float at[3];
    float up[3];
    float right[3];
    float upPrime[3];
    float front[3];
};

class C3DListenerParams : public C3DParams {
public:
    // false (and the stored value kept) for a speed that is not positive and
    // finite: the Doppler ratio divides by it.
    bool SetSpeedOfSound(float speed);
    void SetDopplerFactor(float factor) { dopplerFactor = factor; }

    // Pitch ratio for a source at r (listener to source) moving at vS, heard
    // by a listener moving at vL. 1 when r is 0 or the factor is 0. In
    // (0, 1.5]: velocity components along r count at most the speed of sound
    // either way, and the ratio is floored at 1/32 (the engines' pitch floor).
    float DopplerRatio(const float* r, const float* vS, const float* vL) const;

    C3DOrientation orientation;
    float speedOfSound = 331.36f;
    float dopplerFactor = 1.0f;
    float rolloffFactor = 1.0f;            // one for the whole context
    float reciprocalDopplerVelocity = 1.0f; // stored for the front end only
};

class C3DSourceParams : public C3DParams {
public:
    // A zero vector sets the null flag (the cone is then ignored); otherwise
    // the vector is normalised unless its length is exactly 1.
    void SetConeOrientation(const float* v);
    void SetConeAngles(float inside, float outside) {
        insideConeAngle = inside;
        outsideConeAngle = outside;
    }
    void SetConeOutsideVolume(float dB) { coneOutsideVolume = dB; }
    void GetConeOrientation(float* out) const;
    // Each written when its pointer is not null.
    void GetConeAngles(float* inside, float* outside) const;

    // Inverse-distance-clamped gain in 0..1: min / (min + rolloff (d - min))
    // with d clamped to the maximum distance. 1 at or inside the minimum
    // distance and for a rolloff that is not positive; a negative minimum
    // counts as 0, a maximum below the minimum as the minimum.
    float DistanceGain(float d, float rolloff) const;
    // Gain in 0..1 for a source at r (r points from the listener to it).
    // The outside volume is an attenuation of its magnitude in dB, so both
    // the positive default (20) and the front end's negative volumes attenuate;
    // 100 dB or more is silence.
    float ConeGain(const float* r) const;

    int32_t coneOrientationNull = 0;
    float coneOrientation[3] = {0, 1, 0};
    float insideConeAngle = 360.0f;
    float outsideConeAngle = 360.0f;
    float coneOutsideVolume = 20.0f;
    float minDistance = 1.0f;
    float maxDistance = 100.0f;
};

} // namespace mrv
