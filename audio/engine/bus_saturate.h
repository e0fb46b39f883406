// Saturating block arithmetic of the render path: where a sum of many loud
// voices or buses could leave the 32-bit range, these clamp instead of
// wrapping, and a float sample that is NaN counts as silence.
//
// Contract: counts are samples (n <= 0 does nothing); dst may equal a source.
#pragma once

#include <cstdint>

namespace mrv {

// dst[i] = saturate(src[i] << 8).
void shiftLeft8Sat(int32_t* dst, const int32_t* src, int32_t n);
// dst[i] = saturate((a[i] << 8) + toInt(b[i])), b on the 24-bit scale.
void addIntShiftedAndFloatSat(int32_t* dst, const int32_t* a, const float* b, int32_t n);
// dst[i] = saturate(a[i] + b[i]).
void addSat(int32_t* dst, const int32_t* a, const int32_t* b, int32_t n);
// Float to int32 with truncation toward zero, clamped to the int32 range;
// NaN gives 0.
int32_t floatToIntSat(float x);
void floatToIntSat(int32_t* dst, const float* src, int32_t n);
// dst[i] = saturate16(src[i] >> 8): the 24-bit scale to 16-bit samples.
void narrowTo16(int16_t* dst, const int32_t* src, int32_t n);

} // namespace mrv
