/*
 * Converts audio sample buffers element by element between int16, int32 and float formats, adds
 * and scales buffers, and interleaves or deinterleaves multi-channel frames. Each kernel reads n
 * elements from its sources and writes n to dst, so a count of zero or less writes nothing. The
 * saturating and shifting helpers come from the scalar header, and the two frame templates serve
 * both the 16-bit and the 32-bit wrappers.
 */
#include "audio/primitives/format_kernels.h"

#include "audio/primitives/format_kernels_scalar.h"

namespace mrv {

using namespace fk;

// Each 16-bit sample is sign-extended by the assignment, so -1 stays -1 in 32 bits.
void mrvWiden_16s32s(int32_t* dst, const int16_t* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = src[i];
}

void mrvNarrowSat_32s16s(int16_t* dst, const int32_t* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = int16_t(sat16(src[i]));
}

void mrvShiftL8_32s(int32_t* dst, const int32_t* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = shl(src[i], 8);
}

void mrvSat16ShiftL16_32s(int32_t* dst, const int32_t* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = shl(sat16(src[i]), 16);
}

void mrvShiftL8ToFloat_32s(float* dst, const int32_t* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = float(shl(src[i], 8));
}

void mrvShiftR8_32s(int32_t* dst, const int32_t* src, int n) {
    // On a negative sample the shift follows the arithmetic rule guaranteed from C++20, rounding
    // toward minus infinity: -257 >> 8 gives -2.
    for (int i = 0; i < n; ++i) dst[i] = src[i] >> 8;
}

void mrvSat24ShiftL8_32s(int32_t* dst, const int32_t* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = shl(sat24(src[i]), 8);
}

void mrvHighHalf_32s(int32_t* dst, const int32_t* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = src[i] >> 16;
}

void mrvShiftR8ToFloat_32s(float* dst, const int32_t* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = float(src[i] >> 8);
}

void mrvFloatSat16ShiftL16(int32_t* dst, const float* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = shl(sat16(truncToInt(src[i])), 16);
}

void mrvFloatShiftR8(int32_t* dst, const float* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = truncToInt(src[i]) >> 8;
}

void mrvFloatSat24ShiftL8(int32_t* dst, const float* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = shl(sat24(truncToInt(src[i])), 8);
}

void mrvIntToFloat_32s(float* dst, const int32_t* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = float(src[i]);
}

void mrvFloatToInt_32s(int32_t* dst, const float* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = truncToInt(src[i]);
}

// Widening a[i] to int64_t before the add forms sums such as 2147483647 + 1 exactly, and only then
// are they saturated to 16 bits.
void mrvAddNarrowSat_32s16s(int16_t* dst, const int32_t* a, const int32_t* b, int n) {
    for (int i = 0; i < n; ++i) dst[i] = int16_t(sat16(int64_t(a[i]) + b[i]));
}

void mrvAddShiftSat24_32s(int32_t* dst, const int32_t* a, const int32_t* b, int n) {
    // a is scaled up by 256 in 64 bits and b is scaled down by 256 before the sum; e.g. a = 1 and
    // b = 512 give 256 + 2 = 258 before sat24 and the shift.
    for (int i = 0; i < n; ++i) dst[i] = shl(sat24(int64_t(a[i]) * 256 + (b[i] >> 8)), 8);
}

void mrvAddFloatShiftL8_32s(int32_t* dst, const int32_t* a, const float* b, int n) {
    // The int64_t product keeps a[i] * 256 from overflowing before sat32 limits the sum to 32
    // bits.
    for (int i = 0; i < n; ++i) dst[i] = sat32(int64_t(a[i]) * 256 + truncToInt(b[i]));
}

void mrvAddFloatSat24_32s(int32_t* dst, const int32_t* a, const float* b, int n) {
    for (int i = 0; i < n; ++i) dst[i] = shl(sat24(int64_t(a[i]) * 256 + truncToInt(b[i])), 8);
}

void mrvScale_32f(float* dst, const float* src, int n, float c) {
    for (int i = 0; i < n; ++i) dst[i] = src[i] * c;
}

void mrvScaleSat_32f32s(int32_t* dst, const float* src, int n, float c) {
    // The scale is applied in float, so the product is formed before any conversion to integer.
    for (int i = 0; i < n; ++i) dst[i] = truncToInt(src[i] * c);
}

void mrvScaleSat_32f16s(int16_t* dst, const float* src, int n, float c) {
    // The product is limited to the int16 range before the narrowing cast, so the cast never
    // wraps.
    for (int i = 0; i < n; ++i) dst[i] = int16_t(clampTrunc(src[i] * c, -32768.0f, 32767.0f));
}

void mrvAddBuffers_32f(float* dst, const float* a, const float* b, int n) {
    for (int i = 0; i < n; ++i) dst[i] = a[i] + b[i];
}

void mrvAddBuffers_32s(int32_t* dst, const int32_t* a, const int32_t* b, int n) {
    // The 64-bit sum lets sat32 see the true total of two int32 extremes.
    for (int i = 0; i < n; ++i) dst[i] = sat32(int64_t(a[i]) + b[i]);
}

// Split and join move one sample at a time, so any channel count works
// (an odd count included) and nothing outside the channels is touched.
template <class T>
static void splitFrames(const T* frames, T* const* channels, int channelCount, int n) {
    // Sample i of channel k sits at frames[i * channelCount + k]; with 2 channels, channel 1 takes
    // indexes 1, 3, 5. frames must hold n * channelCount samples and each channels[k] must hold n.
    for (int k = 0; k < channelCount; ++k) {
        T* out = channels[k];
        const T* in = frames + k;
        for (int i = 0; i < n; ++i) out[i] = in[i * channelCount];
    }
}

template <class T>
static void joinFrames(const T* const* channels, T* frames, int channelCount, int n) {
    // This is the inverse of splitFrames: channel k fills every channelCount-th slot, starting at
    // offset k.
    for (int k = 0; k < channelCount; ++k) {
        const T* in = channels[k];
        T* out = frames + k;
        for (int i = 0; i < n; ++i) out[i * channelCount] = in[i];
    }
}

void mrvSplitFrames_16s(const int16_t* frames, int16_t* const* channels, int channelCount, int n) {
    splitFrames(frames, channels, channelCount, n);
}

void mrvSplitFrames_32s(const int32_t* frames, int32_t* const* channels, int channelCount, int n) {
    splitFrames(frames, channels, channelCount, n);
}

void mrvJoinFrames_16s(const int16_t* const* channels, int16_t* frames, int channelCount, int n) {
    joinFrames(channels, frames, channelCount, n);
}

void mrvJoinFrames_32s(const int32_t* const* channels, int32_t* frames, int channelCount, int n) {
    joinFrames(channels, frames, channelCount, n);
}

} // namespace mrv
