// SSE2 fills, clears, copies and move.
#include "audio/primitives/vector_sse2_util.h"

#include <cstring>

namespace mrv::sse2 {
namespace {

// Fill `bytes` bytes with a repeated 16-byte pattern (whole elements, so the
// pattern stays in phase).
void fillBytes(void* dst, size_t bytes, __m128i pattern) {
    // Whole 16-byte stores run while a block fits, and the tail comes from a stack copy of the
    // pattern. Example: 7 floats are 28 bytes, so one 16-byte store and a 12-byte tail that starts
    // on a pattern boundary.
    auto* d = static_cast<uint8_t*>(dst);
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) sti(d + i, pattern);
    if (i < bytes) {
        alignas(16) uint8_t tmp[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(tmp), pattern);
        std::memcpy(d + i, tmp, bytes - i);
    }
}

// Copies 32 bytes per step, then one 16-byte block, then single bytes. For example, 100 bytes go
// as 3 steps of 32 and then 4 single bytes. Each block is loaded before it is stored, so a
// destination below an overlapping source still copies correctly.
void copyForward(const uint8_t* s, uint8_t* d, size_t bytes) {
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m128i a = ldi(s + i), b = ldi(s + i + 16);
        sti(d + i, a);
        sti(d + i + 16, b);
    }
    for (; i + 16 <= bytes; i += 16) sti(d + i, ldi(s + i));
    for (; i < bytes; ++i) d[i] = s[i];
}

// Block by block from the end, each block read before it is written, for a
// destination that overlaps the source from above.
void copyBackward(const uint8_t* s, uint8_t* d, size_t bytes) {
    size_t i = bytes;
    // Whole blocks run from the top down, which leaves the lowest bytes % 16, still copied from
    // the end down.
    for (; i >= 16; i -= 16) sti(d + i - 16, ldi(s + i - 16));
    while (i > 0) {
        --i;
        d[i] = s[i];
    }
}

template <class T> int copyElements(const T* src, T* dst, int len) {
    if (int s = checkArgs(len, src, dst)) return s;
    if (src != dst) copyForward(reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst),
                                sizeof(T) * static_cast<size_t>(len));
    return kMrvStsNoErr;
}

template <class T> int clearElements(T* dst, int len) {
    if (int s = checkArgs(len, dst)) return s;
    // An all-zero pattern serves any element width, so only the byte count depends on T.
    fillBytes(dst, sizeof(T) * static_cast<size_t>(len), _mm_setzero_si128());
    return kMrvStsNoErr;
}

} // namespace

int mrvsSet_32s(int32_t value, int32_t* dst, int len) {
    if (int s = checkArgs(len, dst)) return s;
    // The 32-bit value is repeated four times across the vector, and 4 * len bytes are filled.
    fillBytes(dst, 4 * static_cast<size_t>(len), _mm_set1_epi32(value));
    return kMrvStsNoErr;
}
int mrvsSet_32f(float value, float* dst, int len) {
    int32_t bits;
    // Copying the bits lets the integer fill store the float exactly, negative zero and NaN
    // payloads included.
    std::memcpy(&bits, &value, sizeof bits);
    return mrvsSet_32s(bits, reinterpret_cast<int32_t*>(dst), len);
}
int mrvsSet_64f(double value, double* dst, int len) {
    if (int s = checkArgs(len, dst)) return s;
    // Two copies of the double are reinterpreted as integer lanes without conversion.
    fillBytes(dst, 8 * static_cast<size_t>(len), _mm_castpd_si128(_mm_set1_pd(value)));
    return kMrvStsNoErr;
}

int mrvsZero_8u(uint8_t* dst, int len) { return clearElements(dst, len); }
int mrvsZero_16s(int16_t* dst, int len) { return clearElements(dst, len); }
int mrvsZero_32s(int32_t* dst, int len) { return clearElements(dst, len); }
int mrvsZero_32f(float* dst, int len) { return clearElements(dst, len); }
int mrvsZero_64f(double* dst, int len) { return clearElements(dst, len); }

int mrvsCopy_16s(const int16_t* src, int16_t* dst, int len) { return copyElements(src, dst, len); }
int mrvsCopy_32f(const float* src, float* dst, int len) { return copyElements(src, dst, len); }
int mrvsCopy_64f(const double* src, double* dst, int len) { return copyElements(src, dst, len); }

int mrvsMove_32f(const float* src, float* dst, int len) {
    if (int s = checkArgs(len, src, dst)) return s;
    // Identical pointers leave nothing to move.
    if (src == dst) return kMrvStsNoErr;
    const auto* s = reinterpret_cast<const uint8_t*>(src);
    auto* d = reinterpret_cast<uint8_t*>(dst);
    const size_t bytes = 4 * static_cast<size_t>(len);
    const uintptr_t si = reinterpret_cast<uintptr_t>(s), di = reinterpret_cast<uintptr_t>(d);
    // Going forward, a destination that starts inside the source above it would overwrite source
    // bytes not yet read, so only that case copies from the end. Example: 8 floats with dst = src
    // + 8 bytes go backward, and dst = src - 8 bytes go forward.
    if (di > si && di < si + bytes)
        copyBackward(s, d, bytes);
    else
        copyForward(s, d, bytes);
    return kMrvStsNoErr;
}

} // namespace mrv::sse2
