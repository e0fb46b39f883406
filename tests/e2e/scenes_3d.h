// The 3D scenes that al_3d_player plays through mrv_oal.dll and that the
// Scene3D* checks in wav_checks read back from the sink's WAV file. Both
// sides take their timing and geometry from here.
//
// Coordinates are OpenAL's: the listener stands at the origin facing -z,
// +x is to the right, +y up. Every scene plays one mono 16-bit buffer of
// white noise at 48000 Hz, so the source takes the binaural engine (a lone
// mono source of at most 48 kHz on a stereo endpoint) and its content maps
// one to one onto the 48 kHz frames of the sink.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace scene3d {

constexpr int kRate = 48000;
constexpr int kNoiseAmplitude = 5000; // of 32767: room for the ear filters' gain

// Circle: one turn clockwise seen from above, starting straight ahead, at
// unit distance (the reference distance: no distance attenuation), while
// the buffer plays once. The player derives the azimuth from the source's
// own sample offset, so the angle follows the sound, not the wall clock.
constexpr int kCircleFrames = 4 * kRate;
constexpr double kPi = 3.14159265358979323846;
// Azimuth in radians of the content at `frame`: 0 ahead, pi/2 right.
inline double circleAzimuth(double frame) { return 2.0 * kPi * frame / kCircleFrames; }
// OpenAL position of a source at azimuth a on the unit circle.
inline void circlePosition(double a, float* p) {
    p[0] = float(std::sin(a));
    p[1] = 0.0f;
    p[2] = float(-std::cos(a));
}

// Bursts: the buffer plays once per burst with the source still; the player
// waits for it to stop and leaves kGapMs of silence before the next one.
constexpr int kBurstFrames = kRate / 2;
constexpr int kGapMs = 400;

// Sides: burst 0 at 2 m to the right, burst 1 at 2 m to the left.
// Cone: a source 2 m behind the listener with a narrow cone; burst 0 with
// the cone pointing at the listener, burst 1 pointing away from it.
constexpr float kConeInner = 30.0f, kConeOuter = 60.0f; // full apex angles, degrees
// Outside the cone: -26.02 dB, which the library keeps as whole decibels
// truncated toward zero, -26 dB.
constexpr float kConeOuterGain = 0.05f;

// Deterministic white noise, uniform in +-kNoiseAmplitude.
inline std::vector<int16_t> noise(int frames) {
    std::vector<int16_t> x(static_cast<size_t>(frames));
    uint32_t state = 12345u;
    for (auto& s : x) {
        state = state * 1664525u + 1013904223u;
        s = int16_t(int32_t(state >> 16) % (2 * kNoiseAmplitude + 1) - kNoiseAmplitude);
    }
    return x;
}

} // namespace scene3d
