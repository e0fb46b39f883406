// Vector primitives: arithmetic, fills, copies, conversions and channel
// (de)interleaving of sample arrays, each in a generic and an SSE2 form,
// reached through the slot table of dispatch.h.
//
// Contract:
// - Every primitive returns a status code (MrvStatus). Argument checks come in
//   this order: a null required pointer gives kMrvStsNullPtrErr, then a length
//   <= 0 gives kMrvStsSizeErr (only 0 for the unsigned lengths of
//   mrvsAddWeighted_32f and mrvsAddProductC_32f). A refused call writes
//   nothing. Pointers inside a channel-pointer array are not checked.
//   Exception: the generic clears test the length before the pointer.
// - Lengths count elements; Mrv32fc elements are (re, im) float pairs.
// - Elements are processed in ascending order and in-place forms read each
//   element before writing it, so srcDst may equal src. Other source and
//   destination arrays must not overlap, except for mrvsMove_32f.
// - Alignment: the SSE2 forms do best on 16-byte aligned arrays (our aligned
//   allocators give 64), but accept any alignment.
// - Float-to-integer conversions saturate first, so no input is undefined:
//   the generic form truncates toward zero, the SSE2 form rounds to nearest
//   (ties to even) in its 4-element blocks and truncates the last len % 4
//   elements. NaN converts to 0 in the generic form.
// - Float results are rounded to float per element; reductions of the SSE2
//   form keep several partial sums and may differ in the last bits.
// - No state, no allocation, no locks: re-entrant on any thread.
#pragma once

#include <cstdint>

namespace mrv {

// Status codes of the primitives.
enum MrvStatus : int {
    kMrvStsNoErr = 0,
    kMrvStsSizeErr = -6,           // length not positive
    kMrvStsNullPtrErr = -8,        // a required pointer is null
    kMrvStsMemAllocErr = -9,       // FFT description could not be allocated
    kMrvStsFftOrderErr = -15,      // FFT order refused
    kMrvStsFftFlagErr = -16,       // FFT normalisation flag refused
    kMrvStsThresholdErr = -18,     // threshold levels in the wrong order
    kMrvStsThreshNegLevelErr = -19,// negative threshold level
    kMrvStsInvZero = 4,            // warning: a zero was inverted with level 0
};

// Complex float, stored as an interleaved (re, im) pair.
struct Mrv32fc {
    float re;
    float im;
};

// Two first-order sections run side by side by mrvsIIR1Pair_32f. Each section
// has coefficients {c0, c1, c2} and one state float, read at entry and stored
// back at exit: y = c0*x + s; s = c2*x + c1*y.
struct MrvIIR1Pair {
    const float* srcA;
    float* dstA;
    const float* coefA; // c0, c1, c2
    float* stateA;
    const float* srcB;
    float* dstB;
    const float* coefB;
    float* stateB;
};

// --- Interleaving (channelCount < 1 or frames <= 0: kMrvStsSizeErr) ---------

// dst[f * channelCount + c] = channels[c][f]. channelCount must be 1 or even.
int mrvsInterleave_16s(const int16_t* const* channels, int channelCount, int frames, int16_t* dst);
// The same for floats; any channel count.
int mrvsInterleave_32f(const float* const* channels, int channelCount, int frames, float* dst);
// channels[c][f] = src[f * channelCount + c].
int mrvsDeinterleave_32f(const float* src, int channelCount, int frames, float** channels);

// --- Arithmetic ---------------------------------------------------------------

// srcDst[i] += src[i], the 16-bit value sign-extended.
int mrvsAdd_16s32s_I(const int16_t* src, int32_t* srcDst, int len);
// srcDst[i] += src[i].
int mrvsAdd_32f_I(const float* src, float* srcDst, int len);
// dst[i] = src1[i] + src2[i].
int mrvsAdd_32f(const float* src1, const float* src2, float* dst, int len);
// srcDst[i] -= src[i].
int mrvsSub_32f_I(const float* src, float* srcDst, int len);
// dst[i] = src2[i] - src1[i] (note the order).
int mrvsSub_32f(const float* src1, const float* src2, float* dst, int len);
// srcDst[i] *= src[i].
int mrvsMul_32f_I(const float* src, float* srcDst, int len);
// dst[i] = src1[i] * src2[i].
int mrvsMul_32f(const float* src1, const float* src2, float* dst, int len);
// Complex product dst[i] = src1[i] * src2[i].
int mrvsMul_32fc(const Mrv32fc* src1, const Mrv32fc* src2, Mrv32fc* dst, int len);
// srcDst[i] *= value; writes nothing when value == 1.0.
int mrvsMulC_32f_I(float value, float* srcDst, int len);
// dst[i] = value * src[i]. The SSE2 form clears dst for 0.0 and copies for 1.0.
int mrvsMulC_32f(const float* src, float value, float* dst, int len);
// dst[i] = a * src1[i] + b * src2[i]; len == 0 gives kMrvStsSizeErr.
int mrvsAddWeighted_32f(const float* src1, float a, const float* src2, float b, float* dst, unsigned len);
// dst[i] = value * src1[i] + src2[i]; len == 0 gives kMrvStsSizeErr.
int mrvsAddProductC_32f(const float* src1, float value, const float* src2, float* dst, unsigned len);

// --- Fills and copies -----------------------------------------------------------

// Every element takes the bits of value.
int mrvsSet_32f(float value, float* dst, int len);
// Clear len elements.
int mrvsZero_16s(int16_t* dst, int len);
int mrvsZero_32f(float* dst, int len);
// Copy len elements; nothing when src == dst; the arrays must not overlap.
int mrvsCopy_16s(const int16_t* src, int16_t* dst, int len);
int mrvsCopy_32f(const float* src, float* dst, int len);
int mrvsCopy_64f(const double* src, double* dst, int len);
// Overlap-safe copy; nothing when src == dst.
int mrvsMove_32f(const float* src, float* dst, int len);

// --- Conversions ----------------------------------------------------------------
// "Sfs" forms multiply by 2^-sf. roundMode is accepted and ignored.

// Exact.
int mrvsConvert_16s32f(const int16_t* src, float* dst, int len);
int mrvsConvert_16s32f_Sfs(const int16_t* src, float* dst, int len, int sf);
// Rounded to float.
int mrvsConvert_32s32f(const int32_t* src, float* dst, int len);
// Scale, saturate to -32768 .. 32767, convert (see the contract above).
int mrvsConvert_32f16s_Sfs(const float* src, int16_t* dst, int len, int roundMode, int sf);
// Scale, saturate to -2147483648 .. 2147483520 (the largest float below
// 2^31), convert.
int mrvsConvert_32f32s_Sfs(const float* src, int32_t* dst, int len, int roundMode, int sf);

// --- Filters --------------------------------------------------------------------

// Runs the two sections of the record over len samples; sections is ignored.
// A source may equal its destination, and source A may equal source B. No
// argument checks; len <= 0 changes nothing. Always 0.
int mrvsIIR1Pair_32f(MrvIIR1Pair* record, int sections, int len);

} // namespace mrv
