#include "audio/api/source/source_units.h"

#include <cmath>
#include <cstdint>

namespace mrv {

namespace {

// Toward zero, within [lo, hi]; NaN gives lo.
int64_t truncClamp(double v, int64_t lo, int64_t hi) {
    if (!(v > double(lo))) return lo;
    if (!(v < double(hi))) return hi;
    return int64_t(v);
}

} // namespace

int32_t sourceLevel(float gain, int32_t directMb) {
    if (!(gain > 0.0f)) return kSilentLevel;
    const int64_t gainPart = truncClamp(20.0 * std::log10(double(gain)) * kLevelUnit, INT32_MIN, INT32_MAX);
    const int64_t directPart = int64_t(kLevelUnit) * directMb / -100;
    const int64_t level = gainPart - directPart;
    if (level < kSilentLevel) return kSilentLevel;
    if (level > 0) return 0;
    return int32_t(level);
}

int32_t listenerLevel(float gain) {
    if (!(gain > 0.0f)) return INT32_MIN;
    return int32_t(truncClamp(20.0 * std::log10(double(gain)) * kLevelUnit, INT32_MIN, INT32_MAX));
}

PanLevels panLevels(int32_t pan) {
    PanLevels l{0, 0, 0};
    if (pan > 0) l.left = int32_t(-int64_t(pan) * kLevelUnit / 100);
    if (pan < 0) l.right = int32_t(int64_t(pan) * kLevelUnit / 100);
    l.centre = l.left / 2 + l.right / 2;
    return l;
}

int32_t panLevelOfChannel(const PanLevels& levels, int32_t channel, int32_t channels) {
    if (channels >= 6 && (channel == 2 || channel == 3)) return levels.centre;
    return (channel % 2) == 0 ? levels.left : levels.right;
}

int32_t pitchedRate(uint32_t rate, float pitch) {
    return int32_t(truncClamp(double(rate) * double(pitch), INT32_MIN, INT32_MAX));
}

float coneOutsideVolume(float gain) {
    if (!(gain > 0.0f)) return -100.0f;
    // A float gain of a whole decibel value lies a hair off it (0.1f gives
    // -19.9999999 dB), and plain truncation would lose a full decibel; a
    // tolerance far below any audible step keeps those on their value.
    const double dB = 20.0 * std::log10(double(gain));
    return float(std::trunc(dB + std::copysign(1e-4, dB)));
}

int32_t truncToInt(float v) {
    if (std::isnan(v)) return 0;
    return int32_t(truncClamp(v, INT32_MIN, INT32_MAX));
}

uint32_t chunkBytes(uint32_t blockAlign, uint32_t rate) {
    const uint64_t frames = (uint64_t(rate) + 199) / 200;
    const uint64_t bytes = frames * blockAlign;
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(bytes);
}

} // namespace mrv
