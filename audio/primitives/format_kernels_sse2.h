// Inline SSE2 helpers shared by the SSE2 kernels here and in audio/convert.
// Include only from files compiled for SSE2 (named *_sse2.cpp).
#pragma once

#include <emmintrin.h>

namespace mrv::fk {

// Internal linkage: every file keeps the copy built with its own
// instruction set, so the linker can never hand one file's copy to another.
namespace {

// a + b per 32-bit lane, saturated: overflow happens only when a and b share
// a sign that the wrapped sum does not.
inline __m128i addSat32(__m128i a, __m128i b) {
    const __m128i sum = _mm_add_epi32(a, b);
    const __m128i overflow = _mm_srai_epi32(_mm_andnot_si128(_mm_xor_si128(a, b), _mm_xor_si128(a, sum)), 31);
    const __m128i bound = _mm_xor_si128(_mm_srai_epi32(a, 31), _mm_set1_epi32(0x7FFFFFFF));
    return _mm_or_si128(_mm_and_si128(overflow, bound), _mm_andnot_si128(overflow, sum));
}

// a - b per 32-bit lane, saturated: overflow happens only when a and b differ
// in sign and the wrapped difference does not share a's.
inline __m128i subSat32(__m128i a, __m128i b) {
    const __m128i diff = _mm_sub_epi32(a, b);
    const __m128i overflow = _mm_srai_epi32(_mm_and_si128(_mm_xor_si128(a, b), _mm_xor_si128(a, diff)), 31);
    const __m128i bound = _mm_xor_si128(_mm_srai_epi32(a, 31), _mm_set1_epi32(0x7FFFFFFF));
    return _mm_or_si128(_mm_and_si128(overflow, bound), _mm_andnot_si128(overflow, diff));
}

} // namespace

} // namespace mrv::fk
