#include "audio/engine/params3d.h"

#include "audio/primitives/fastmath.h"

#include <bit>
#include <cmath>

namespace mrv {

namespace {

bool allExponentBits(float v) { return (std::bit_cast<uint32_t>(v) & 0x7F800000u) == 0x7F800000u; }

// The attenuation at which the outside of a cone is silent: the front end
// writes an outer gain of 0 as -100 dB, the quietest volume it knows.
constexpr double kSilentAttenuation = 100.0;

// Velocity component along r, with a NaN (from NaN velocities or an
// overflowing distance) counted as standing still.
float alongOrZero(float dotOverLength, float factor) {
    const float v = dotOverLength * factor;
    return std::isnan(v) ? 0.0f : v;
}

} // namespace

void vec3Subtract(float* out, const float* a, const float* b) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

float vec3Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

float vec3Length(const float* a) { return float(std::sqrt(double(vec3Dot(a, a)))); }

void vec3Scale(float* out, const float* a, float s) {
    out[0] = a[0] * s;
    out[1] = a[1] * s;
    out[2] = a[2] * s;
}

void vec3ScaleInPlace(float* a, float s) { vec3Scale(a, a, s); }

void vec3Cross(float* out, const float* a, const float* b) {
    const float x = a[1] * b[2] - a[2] * b[1];
    const float y = a[2] * b[0] - a[0] * b[2];
    const float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

const float* minRef(const float* a, const float* b) { return (*b < *a || std::isnan(*a)) ? b : a; }
const float* maxRef(const float* a, const float* b) { return (*b > *a || std::isnan(*a)) ? b : a; }

void C3DParams::SetPosition(const float* p) {
    for (int i = 0; i < 3; ++i) position[i] = allExponentBits(p[i]) ? 0.0f : p[i];
}

C3DOrientation::C3DOrientation() {
    const float at0[3] = {0, 0, 1};
    const float up0[3] = {0, 1, 0};
    Set(at0, up0);
}

void C3DOrientation::Set(const float* atIn, const float* upIn) {
    for (int i = 0; i < 3; ++i) {
        at[i] = atIn[i];
        up[i] = upIn[i];
    }
    float u[3];
    vec3Scale(front, at, 1.0f / vec3Length(at));
    vec3Scale(u, up, 1.0f / vec3Length(up));
    vec3Cross(right, u, front);
    vec3Cross(upPrime, front, right);
}

void C3DOrientation::ToLocal(float* out, const float* v) const {
    const float x = vec3Dot(v, right);
    const float y = vec3Dot(v, upPrime);
    const float z = vec3Dot(v, front);
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

bool C3DListenerParams::SetSpeedOfSound(float speed) {
    if (!(speed > 0.0f) || std::isinf(speed)) return false;
    speedOfSound = speed;
    return true;
}

float C3DListenerParams::DopplerRatio(const float* r, const float* vS, const float* vL) const {
    const float a = vec3Length(r);
    if (a == 0.0f || dopplerFactor == 0.0f) return 1.0f;
    const float c = speedOfSound;
    // Beyond the speed of sound either way the formula would go negative or
    // divide by zero: a component along r counts at most c in magnitude.
    float s = alongOrZero(vec3Dot(vS, r) / a, dopplerFactor);
    float l = alongOrZero(vec3Dot(vL, r) / a, dopplerFactor);
    const float negC = -c;
    s = *maxRef(minRef(&s, &c), &negC);
    l = *maxRef(minRef(&l, &c), &negC);
    const double cs = double(c) + s;
    const double cl = double(c) + l;
    if (cs * 1.5 <= cl) return 1.5f;
    // cs > 0 here. A listener receding at the speed of sound hears nothing
    // move at all; the engines cannot play slower than 1/32 anyway.
    const float ratio = float(cl / cs);
    return ratio < 1.0f / 32.0f ? 1.0f / 32.0f : ratio;
}

void C3DSourceParams::SetConeOrientation(const float* v) {
    for (int i = 0; i < 3; ++i) coneOrientation[i] = v[i];
    const float len = vec3Length(v);
    if (len == 0.0f) {
        coneOrientationNull = 1;
        return;
    }
    coneOrientationNull = 0;
    if (len != 1.0f) vec3ScaleInPlace(coneOrientation, 1.0f / len);
}

void C3DSourceParams::GetConeOrientation(float* out) const {
    for (int i = 0; i < 3; ++i) out[i] = coneOrientation[i];
}

void C3DSourceParams::GetConeAngles(float* inside, float* outside) const {
    if (inside != nullptr) *inside = insideConeAngle;
    if (outside != nullptr) *outside = outsideConeAngle;
}

float C3DSourceParams::DistanceGain(float d, float rolloff) const {
    // Distances the front end stores unchecked (negative, out of order) must
    // not push the gain above 1, below 0 or into a division by zero.
    const double lo = minDistance > 0.0f ? double(minDistance) : 0.0;
    if (!(double(d) > lo) || !(rolloff > 0.0f)) return 1.0f;
    const double hi = maxDistance > minDistance ? double(maxDistance) : lo;
    const double dd = double(d) < hi ? double(d) : hi;
    if (dd <= lo) return 1.0f;
    if (rolloff == 1.0f) return float(lo / dd);
    return float(lo / (lo + double(rolloff) * (dd - lo)));
}

float C3DSourceParams::ConeGain(const float* r) const {
    if (coneOrientationNull != 0 || insideConeAngle >= 360.0f) return 1.0f;
    const float len = vec3Length(r);
    if (len == 0.0f) return 1.0f;
    float cosine = -vec3Dot(coneOrientation, r) / len;
    const float one = 1.0f, minusOne = -1.0f;
    cosine = *maxRef(minRef(&cosine, &one), &minusOne);
    const double angle = double(mrvAcos(cosine)) * 114.59155902616465;

    // Volumes come in both signs (the default 20 attenuates, the front end
    // writes 20 log10(outer gain) <= 0): either way it is an attenuation.
    double full = std::fabs(double(coneOutsideVolume));
    if (std::isnan(full)) full = 0.0;
    double attenuation;
    if (angle >= outsideConeAngle) {
        if (full >= kSilentAttenuation) return 0.0f;
        attenuation = full;
    } else if (angle < insideConeAngle) {
        return 1.0f;
    } else {
        // inside <= angle < outside, so the span is positive. An outer gain
        // of 0 (infinite attenuation) still fades in over the span: beyond
        // the silence threshold the level is 0 anyway, and t * inf would
        // silence the whole span, however close to the inside edge.
        const double t = (angle - insideConeAngle) / (double(outsideConeAngle) - insideConeAngle);
        attenuation = t * std::fmin(full, kSilentAttenuation);
        if (!(attenuation >= 0.0)) attenuation = 0.0;
    }
    const float gain = mrvDbToLinear(float(-attenuation));
    return gain > 1.0f ? 1.0f : gain;
}

} // namespace mrv
