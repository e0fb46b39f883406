// Unit conversions of the source and listener properties: gains to engine
// levels (dB x 65536), DirectSound pan to per-channel levels, pitch to a
// sample rate, cone outer gain to decibels, and the feeding chunk size.
//
// Contract: pure functions; every float result that becomes an integer is
// range-checked first, so any input (NaN included) gives a defined result.
#pragma once

#include <cstdint>

namespace mrv {

inline constexpr int32_t kLevelUnit = 65536;           // 1 dB
inline constexpr int32_t kSilentLevel = -100 * 65536;  // -100 dB: the engine's silence

// Source level: trunc(20 log10(gain) x 65536) - trunc(65536 x directMb / -100),
// clamped to -100 dB .. 0. A gain of 0 (or below, or NaN) is -100 dB.
int32_t sourceLevel(float gain, int32_t directMb);

// Master level of the listener gain g (0 <= g <= 1): trunc(20 log10(g) x
// 65536), the most negative 32-bit value for 0.
int32_t listenerLevel(float gain);

// Channel levels of a DirectSound pan p in hundredths of a dB (-10000..10000):
// left = trunc(-p x 65536 / 100) for p > 0, right = trunc(p x 65536 / 100)
// for p < 0, centre = left / 2 + right / 2 (each halved toward zero).
struct PanLevels {
    int32_t left;
    int32_t right;
    int32_t centre;
};
PanLevels panLevels(int32_t pan);
// The level of output channel i of n: with 6 or more channels, channels 2
// and 3 take the centre level; otherwise even channels the left and odd the
// right.
int32_t panLevelOfChannel(const PanLevels& levels, int32_t channel, int32_t channels);

// rate x pitch truncated toward zero, clamped to the 32-bit range.
int32_t pitchedRate(uint32_t rate, float pitch);

// -100 dB for 0, else 20 log10(g) truncated to whole decibels.
float coneOutsideVolume(float gain);

// Toward zero for the integer getters; NaN gives 0, the ends saturate.
int32_t truncToInt(float v);

// blockAlign x ceil(rate / 200): 5 ms of the format; saturates at 0xFFFFFFFF.
uint32_t chunkBytes(uint32_t blockAlign, uint32_t rate);

} // namespace mrv
