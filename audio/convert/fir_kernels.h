// Processor-specific inner loops of the polyphase FIR resamplers, one output
// frame for every channel per call, and the scalar helpers they share.
// Internal to the resampler classes (fir_int_resampler.h,
// fir_float_resampler.h), which choose a form once, at construction.
//
// Contract:
// - 16-bit rings: channel c's ring is 128 int16 at rings + 128 * c (64
//   samples stored twice, every frame at slot i and i + 64), 16-byte aligned.
//   ringIndex (0..63) is the slot of the next write, so the n newest samples
//   are slots ringIndex + 64 - n .. ringIndex + 63, oldest first.
// - Float rings: the same with 128 floats per channel.
// - phase is the Q15 read position below one frame (0..32767).
// - Every form ADDS into out[0 .. channels - 1] (packed frames) and never
//   reads past the rings or rows it is given.
// - firIntFrameMmx leaves the MMX state clear (emms) on return.
#pragma once

#include <cstdint>

namespace mrv {

// 16-bit rows: 8 phases of 32 taps, 64 bytes apart (8-byte aligned).
// out += B' + ((sat16(A' - B') * f) >> 12), A' and B' the exact dot products
// of the newer and older phase shifted right by 15, k = phase >> 12,
// f = phase & 4095; out saturates at the int32 range.
void firIntFrameMmx(const int16_t* rings, int channels, int ringIndex, const int16_t* rows, uint32_t phase,
                    int32_t* out);

// Merged rows of fir_tables.h. Coefficients interpolated first,
// c = sat16(((4096 - f) * low + f * high) >> 12), then
// out += (sum of c * x over the 40 newest frames) >> 15, the sum exact and
// out saturating at the int32 range.
void firIntFrameSse2(const int16_t* rings, int channels, int ringIndex, const int16_t* mergedRows,
                     uint32_t phase, int32_t* out);

// Expanded float rows of fir_tables.h. c = prev + (cur - prev) * (f / 512)
// with p = phase >> 9, f = phase & 511, cur = row p, prev = row p - 1 (row 64
// for p = 0); out[c] += sum of c_i * x_i over the 44 newest samples.
// scratch: 48 floats, 16-byte aligned.
void firFltFrameSse(const float* rings, int channels, int ringIndex, const float* rows, uint32_t phase,
                    float* scratch, float* out);
void firFltFrameSse2(const float* rings, int channels, int ringIndex, const float* rows, uint32_t phase,
                     float* scratch, float* out);

// Scalar helpers (internal linkage in each file that includes them, so the
// processor-specific files never share a compiled copy with generic code).
static inline int32_t firSat16(int64_t v) {
    return v > 32767 ? 32767 : (v < -32768 ? -32768 : int32_t(v));
}
static inline int32_t firAddSat32(int32_t acc, int64_t v) {
    const int64_t s = int64_t(acc) + v;
    return s > INT32_MAX ? INT32_MAX : (s < INT32_MIN ? INT32_MIN : int32_t(s));
}

} // namespace mrv
