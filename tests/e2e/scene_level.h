// The level scene that al_level_player plays through mrv_oal.dll and that
// level_checks reads back from the sink's WAV file: one mono source of pink
// noise, in bursts, unpositioned, then at eight azimuths and three distances
// through the binaural engine (alone on the 3D bus), then the same through
// the stereo panner (with seven silent sources holding the binaural places),
// then once more in each engine at one place, played again after one of the
// silent sources stopped. Both sides take the order and geometry from here.
//
// Coordinates are OpenAL's: the listener at the origin facing -z, +x right.
#pragma once

#include "tests/support/pink_noise.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace scenelevel {

constexpr int kRate = 48000;
constexpr int kPeriodOrder = 13;               // the noise repeats every 8192 frames
constexpr int kPeriod = 1 << kPeriodOrder;
constexpr int kBurstFrames = 2 * kPeriod;      // 0.34 s a burst
constexpr int kGapMs = 400;                    // silence between bursts: longer than a late renderer's
constexpr double kNoiseRms = 3000.0;           // of 32767
constexpr int kFillers = 7;                    // with the context's own voice, the eight binaural places
constexpr double kDistances[3] = {1.0, 2.0, 8.0};
constexpr int kAzimuths = 8;                   // 0, 45, ..., 315 degrees, clockwise from ahead
constexpr double kPi = 3.14159265358979323846;

// Where the checks measure a burst: one whole period of the noise, clear of
// the filters' fade-in at its start and of its end.
constexpr int kWindowStart = kPeriod / 2;

// The bursts in order: the unpositioned one, then kDistances x kAzimuths
// binaural, the same panned, then the pair at kMoveAzimuth and kMoveDistance
// (panned, then binaural after a silent source stopped).
constexpr int kPlaces = 3 * kAzimuths;
constexpr int kBursts = 1 + 2 * kPlaces + 2;
constexpr int kMoveAzimuth = 60;
constexpr double kMoveDistance = 2.0;

// Azimuth (degrees) and distance of place p of a table.
inline int azimuthOf(int p) { return 45 * (p % kAzimuths); }
inline double distanceOf(int p) { return kDistances[p / kAzimuths]; }

inline void position(int azimuthDegrees, double distance, float* out) {
    const double a = azimuthDegrees * kPi / 180.0;
    out[0] = float(distance * std::sin(a));
    out[1] = 0.0f;
    out[2] = float(-distance * std::cos(a));
}

// One burst of the looping noise.
inline std::vector<int16_t> burst() {
    const std::vector<int16_t> period = mrvtest::pinkNoise(kPeriodOrder, kRate, kNoiseRms);
    std::vector<int16_t> x(static_cast<size_t>(kBurstFrames));
    for (size_t i = 0; i < x.size(); ++i) x[i] = period[i % period.size()];
    return x;
}

} // namespace scenelevel
