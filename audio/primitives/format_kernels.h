// Sample-format conversion kernels: 16-bit samples, 32-bit integer words and
// single-precision floats, with the shifts, clamps, sums, scalings and frame
// splits/joins that the render engine needs between its stages.
//
// Contract:
// - Scales. A 32-bit word carries a value at 16-bit scale (a 16-bit sample's
//   value), 24-bit scale (-2^23..2^23-1) or 32-bit scale (a 16- or 24-bit value
//   in the upper bits). Floats carry the integer scale of the kernel's integer
//   side: no normalisation to +-1.0. Right shifts are arithmetic; plain left
//   shifts drop the bits shifted out.
// - sat16/sat24 clamp to -32768..32767 / -8388608..8388607 exactly.
// - Float to integer: the generic forms truncate toward zero; the SSE2 forms
//   round to nearest (ties to even) in their 4- or 8-sample vector body and
//   truncate the few leftover samples. Every form first clamps a float that the
//   integer cannot hold (to -2^31..2147483520, the largest float below 2^31)
//   and turns NaN into 0 (the generic forms) or a bound (the SSE2 bodies).
// - Sums whose exact value leaves 32 bits saturate rather than wrap
//   (ops 14 to 17, 22); ops 15 to 17 form a * 256 exactly before their clamp.
// - Counts are sample counts (frame counts for the split/join kernels); a count
//   of zero or less does nothing. Every form converts all n samples, an odd
//   last one included, and touches nothing beyond them.
// - Aliasing: dst may equal src (exactly, not overlapping at an offset) where
//   source and destination elements have the same width: ops 2 to 13, 15 to
//   19, 21, 22. No other overlap is allowed.
// - Alignment: the _SSE2 forms use aligned 16-byte loads and stores, so every
//   buffer they touch (each channel array of the split/join kernels included)
//   must start on a 16-byte boundary. The generic and _MMX forms take any
//   natural alignment. The _MMX forms end with EMMS, so x87 code may follow.
// - Only call an _MMX or _SSE2 form on a processor that has the feature
//   (CpuFeatures); the mixing-operation table does that choice.
// - No state, no allocation, no checks, no result: callable from any thread.
#pragma once

#include <cstdint>

namespace mrv {

// ---- generic forms (ops 0 to 26 of the mixing-operation table) ----

// 0: dst = src, sign-extended.
void mrvWiden_16s32s(int32_t* dst, const int16_t* src, int n);
// 1: dst = sat16(src).
void mrvNarrowSat_32s16s(int16_t* dst, const int32_t* src, int n);
// 2: dst = src << 8 (plain shift).
void mrvShiftL8_32s(int32_t* dst, const int32_t* src, int n);
// 3: dst = sat16(src) << 16.
void mrvSat16ShiftL16_32s(int32_t* dst, const int32_t* src, int n);
// 4: dst = float(src << 8).
void mrvShiftL8ToFloat_32s(float* dst, const int32_t* src, int n);
// 5: dst = src >> 8.
void mrvShiftR8_32s(int32_t* dst, const int32_t* src, int n);
// 6: dst = sat24(src) << 8.
void mrvSat24ShiftL8_32s(int32_t* dst, const int32_t* src, int n);
// 7: dst = src >> 16 (the upper half, sign-extended).
void mrvHighHalf_32s(int32_t* dst, const int32_t* src, int n);
// 8: dst = float(src >> 8).
void mrvShiftR8ToFloat_32s(float* dst, const int32_t* src, int n);
// 9: dst = sat16(int(src)) << 16.
void mrvFloatSat16ShiftL16(int32_t* dst, const float* src, int n);
// 10: dst = int(src) >> 8.
void mrvFloatShiftR8(int32_t* dst, const float* src, int n);
// 11: dst = sat24(int(src)) << 8.
void mrvFloatSat24ShiftL8(int32_t* dst, const float* src, int n);
// 12: dst = float(src).
void mrvIntToFloat_32s(float* dst, const int32_t* src, int n);
// 13: dst = int(src).
void mrvFloatToInt_32s(int32_t* dst, const float* src, int n);
// 14: dst = sat16(a + b), the sum taken exactly.
void mrvAddNarrowSat_32s16s(int16_t* dst, const int32_t* a, const int32_t* b, int n);
// 15: dst = sat24(a * 256 + (b >> 8)) << 8.
void mrvAddShiftSat24_32s(int32_t* dst, const int32_t* a, const int32_t* b, int n);
// 16: dst = a * 256 + int(b), saturated to 32 bits.
void mrvAddFloatShiftL8_32s(int32_t* dst, const int32_t* a, const float* b, int n);
// 17: dst = sat24(a * 256 + int(b)) << 8.
void mrvAddFloatSat24_32s(int32_t* dst, const int32_t* a, const float* b, int n);
// 18: dst = src * c.
void mrvScale_32f(float* dst, const float* src, int n, float c);
// 19: dst = int(clamp(src * c, -2147483648.0, 2147483520.0)).
void mrvScaleSat_32f32s(int32_t* dst, const float* src, int n, float c);
// 20: dst = int(clamp(src * c, -32768.0, 32767.0)).
void mrvScaleSat_32f16s(int16_t* dst, const float* src, int n, float c);
// 21: dst = a + b.
void mrvAddBuffers_32f(float* dst, const float* a, const float* b, int n);
// 22: dst = a + b, saturated to 32 bits.
void mrvAddBuffers_32s(int32_t* dst, const int32_t* a, const int32_t* b, int n);
// 23 to 26: n frames of channelCount channels; channel k of frame i sits at
// frames[i * channelCount + k] and at channels[k][i]. Source first.
// The generic forms take any channel count of 1 or more.
void mrvSplitFrames_16s(const int16_t* frames, int16_t* const* channels, int channelCount, int n);
void mrvSplitFrames_32s(const int32_t* frames, int32_t* const* channels, int channelCount, int n);
void mrvJoinFrames_16s(const int16_t* const* channels, int16_t* frames, int channelCount, int n);
void mrvJoinFrames_32s(const int32_t* const* channels, int32_t* frames, int channelCount, int n);

// ---- MMX forms: same results as the generic forms ----

void mrvWiden_16s32s_MMX(int32_t* dst, const int16_t* src, int n);
void mrvNarrowSat_32s16s_MMX(int16_t* dst, const int32_t* src, int n);
void mrvShiftL8_32s_MMX(int32_t* dst, const int32_t* src, int n);
void mrvSat16ShiftL16_32s_MMX(int32_t* dst, const int32_t* src, int n);
void mrvShiftR8_32s_MMX(int32_t* dst, const int32_t* src, int n);
void mrvHighHalf_32s_MMX(int32_t* dst, const int32_t* src, int n);
void mrvAddNarrowSat_32s16s_MMX(int16_t* dst, const int32_t* a, const int32_t* b, int n);
void mrvAddBuffers_32s_MMX(int32_t* dst, const int32_t* a, const int32_t* b, int n);
// Six channels use their own kernel; other counts the generic form.
void mrvSplitFrames_32s_MMX(const int32_t* frames, int32_t* const* channels, int channelCount, int n);
void mrvJoinFrames_16s_MMX(const int16_t* const* channels, int16_t* frames, int channelCount, int n);
void mrvSplitFrames_32s_C6_MMX(const int32_t* frames, int32_t* const* channels, int n);
void mrvJoinFrames_16s_C6_MMX(const int16_t* const* channels, int16_t* frames, int n);

// ---- SSE2 forms: the generic results except for float-to-integer rounding
// in the vector body (see the contract); 16-byte aligned buffers ----

void mrvWiden_16s32s_SSE2(int32_t* dst, const int16_t* src, int n);
void mrvNarrowSat_32s16s_SSE2(int16_t* dst, const int32_t* src, int n);
void mrvShiftL8_32s_SSE2(int32_t* dst, const int32_t* src, int n);
void mrvSat16ShiftL16_32s_SSE2(int32_t* dst, const int32_t* src, int n);
void mrvShiftL8ToFloat_32s_SSE2(float* dst, const int32_t* src, int n);
void mrvShiftR8_32s_SSE2(int32_t* dst, const int32_t* src, int n);
void mrvSat24ShiftL8_32s_SSE2(int32_t* dst, const int32_t* src, int n);
void mrvHighHalf_32s_SSE2(int32_t* dst, const int32_t* src, int n);
void mrvShiftR8ToFloat_32s_SSE2(float* dst, const int32_t* src, int n);
void mrvFloatSat16ShiftL16_SSE2(int32_t* dst, const float* src, int n);
void mrvFloatShiftR8_SSE2(int32_t* dst, const float* src, int n);
void mrvFloatSat24ShiftL8_SSE2(int32_t* dst, const float* src, int n);
void mrvIntToFloat_32s_SSE2(float* dst, const int32_t* src, int n);
void mrvFloatToInt_32s_SSE2(int32_t* dst, const float* src, int n);
void mrvAddNarrowSat_32s16s_SSE2(int16_t* dst, const int32_t* a, const int32_t* b, int n);
void mrvAddShiftSat24_32s_SSE2(int32_t* dst, const int32_t* a, const int32_t* b, int n);
void mrvAddFloatShiftL8_32s_SSE2(int32_t* dst, const int32_t* a, const float* b, int n);
void mrvAddFloatSat24_32s_SSE2(int32_t* dst, const int32_t* a, const float* b, int n);
void mrvScale_32f_SSE2(float* dst, const float* src, int n, float c);
void mrvScaleSat_32f32s_SSE2(int32_t* dst, const float* src, int n, float c);
void mrvScaleSat_32f16s_SSE2(int16_t* dst, const float* src, int n, float c);
void mrvAddBuffers_32f_SSE2(float* dst, const float* a, const float* b, int n);
void mrvAddBuffers_32s_SSE2(int32_t* dst, const int32_t* a, const int32_t* b, int n);
// 2, 4, 6 and 8 channels use their own kernels; other counts the generic form.
void mrvSplitFrames_16s_SSE2(const int16_t* frames, int16_t* const* channels, int channelCount, int n);
void mrvSplitFrames_32s_SSE2(const int32_t* frames, int32_t* const* channels, int channelCount, int n);
void mrvJoinFrames_16s_SSE2(const int16_t* const* channels, int16_t* frames, int channelCount, int n);
void mrvJoinFrames_32s_SSE2(const int32_t* const* channels, int32_t* frames, int channelCount, int n);
void mrvSplitFrames_16s_C2_SSE2(const int16_t* frames, int16_t* const* channels, int n);
void mrvSplitFrames_16s_C4_SSE2(const int16_t* frames, int16_t* const* channels, int n);
void mrvSplitFrames_16s_C6_SSE2(const int16_t* frames, int16_t* const* channels, int n);
void mrvSplitFrames_16s_C8_SSE2(const int16_t* frames, int16_t* const* channels, int n);
void mrvSplitFrames_32s_C2_SSE2(const int32_t* frames, int32_t* const* channels, int n);
void mrvSplitFrames_32s_C4_SSE2(const int32_t* frames, int32_t* const* channels, int n);
void mrvSplitFrames_32s_C6_SSE2(const int32_t* frames, int32_t* const* channels, int n);
void mrvSplitFrames_32s_C8_SSE2(const int32_t* frames, int32_t* const* channels, int n);
void mrvJoinFrames_16s_C2_SSE2(const int16_t* const* channels, int16_t* frames, int n);
void mrvJoinFrames_16s_C4_SSE2(const int16_t* const* channels, int16_t* frames, int n);
void mrvJoinFrames_16s_C6_SSE2(const int16_t* const* channels, int16_t* frames, int n);
void mrvJoinFrames_16s_C8_SSE2(const int16_t* const* channels, int16_t* frames, int n);
void mrvJoinFrames_32s_C2_SSE2(const int32_t* const* channels, int32_t* frames, int n);
void mrvJoinFrames_32s_C4_SSE2(const int32_t* const* channels, int32_t* frames, int n);
void mrvJoinFrames_32s_C6_SSE2(const int32_t* const* channels, int32_t* frames, int n);
void mrvJoinFrames_32s_C8_SSE2(const int32_t* const* channels, int32_t* frames, int n);

} // namespace mrv
