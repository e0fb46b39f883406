// Loop shapes shared by the SSE2 vector forms: four floats (or two doubles,
// or four 32-bit integers) per 128-bit step, the last elements handed to the
// generic form. Include from *_sse2.cpp files only. Internal linkage on
// purpose (see vector_checks.h).
#pragma once

#include "audio/primitives/vector_checks.h"
#include "audio/primitives/vector_forms.h"

#include <emmintrin.h>

namespace mrv {
namespace {

// Unaligned loads and stores: as fast as aligned ones on aligned data, and a
// misaligned caller buffer costs time instead of a fault.
[[maybe_unused]] inline __m128 ld(const float* p) { return _mm_loadu_ps(p); }
[[maybe_unused]] inline void st(float* p, __m128 v) { _mm_storeu_ps(p, v); }
[[maybe_unused]] inline __m128d ldd(const double* p) { return _mm_loadu_pd(p); }
[[maybe_unused]] inline void stpd(double* p, __m128d v) { _mm_storeu_pd(p, v); }
[[maybe_unused]] inline __m128i ldi(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
[[maybe_unused]] inline void sti(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// srcDst[i] = op(srcDst[i], src[i]); len % 4 left to tail().
template <class V, class Tail>
int inPlace4(const float* src, float* srcDst, int len, V op, Tail tail) {
    if (int s = checkArgs(len, src, srcDst)) return s;
    const int n4 = len & ~3;
    for (int i = 0; i < n4; i += 4) st(srcDst + i, op(ld(srcDst + i), ld(src + i)));
    if (len > n4) tail(src + n4, srcDst + n4, len - n4);
    return kMrvStsNoErr;
}

// dst[i] = op(src1[i], src2[i]).
template <class V, class Tail>
int binary4(const float* src1, const float* src2, float* dst, int len, V op, Tail tail) {
    if (int s = checkArgs(len, src1, src2, dst)) return s;
    const int n4 = len & ~3;
    for (int i = 0; i < n4; i += 4) st(dst + i, op(ld(src1 + i), ld(src2 + i)));
    if (len > n4) tail(src1 + n4, src2 + n4, dst + n4, len - n4);
    return kMrvStsNoErr;
}

// dst[i] = op(src[i]), the generic form on the tail (src may equal dst).
template <class V, class Tail> int unary4(const float* src, float* dst, int len, V op, Tail tail) {
    if (int s = checkArgs(len, src, dst)) return s;
    const int n4 = len & ~3;
    for (int i = 0; i < n4; i += 4) st(dst + i, op(ld(src + i)));
    if (len > n4) tail(src + n4, dst + n4, len - n4);
    return kMrvStsNoErr;
}

template <class V, class Tail> int unaryInPlace4(float* srcDst, int len, bool skip, V op, Tail tail) {
    if (int s = checkArgs(len, srcDst)) return s;
    if (skip) return kMrvStsNoErr;
    const int n4 = len & ~3;
    for (int i = 0; i < n4; i += 4) st(srcDst + i, op(ld(srcDst + i)));
    if (len > n4) tail(srcDst + n4, len - n4);
    return kMrvStsNoErr;
}

template <class V, class Tail> int unaryInPlace2d(double* srcDst, int len, bool skip, V op, Tail tail) {
    if (int s = checkArgs(len, srcDst)) return s;
    if (skip) return kMrvStsNoErr;
    const int n2 = len & ~1;
    for (int i = 0; i < n2; i += 2) stpd(srcDst + i, op(ldd(srcDst + i)));
    if (len > n2) tail(srcDst + n2, len - n2);
    return kMrvStsNoErr;
}

// Complex product of two (re, im, re, im) vectors, in the operation order of
// the generic form: re = a.re*b.re - a.im*b.im, im = a.re*b.im + b.re*a.im.
[[maybe_unused]] inline __m128 cmul4(__m128 a, __m128 b) {
    const __m128 are = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 aim = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 bswap = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 t1 = _mm_mul_ps(are, b);     // a.re*b.re, a.re*b.im
    __m128 t2 = _mm_mul_ps(aim, bswap);       // a.im*b.im, a.im*b.re
    const __m128 negEven = _mm_castsi128_ps(_mm_set_epi32(0, int(0x80000000u), 0, int(0x80000000u)));
    t2 = _mm_xor_ps(t2, negEven);             // -a.im*b.im, a.im*b.re
    return _mm_add_ps(t1, t2);
}

} // namespace
} // namespace mrv
