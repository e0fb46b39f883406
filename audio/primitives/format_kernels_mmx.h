// Inline MMX helpers shared by the MMX kernels here and in audio/convert.
// Include only from files compiled for MMX (named *_mmx.cpp).
#pragma once

#include <mmintrin.h>

#include <cstring>

namespace mrv::fk {

// Internal linkage: every file keeps the copy built with its own
// instruction set, so the linker can never hand one file's copy to another.
namespace {

// 8-byte accesses at any alignment.
inline __m64 loadM64(const void* p) {
    __m64 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void storeM64(void* p, __m64 v) { std::memcpy(p, &v, sizeof v); }

// a + b per 32-bit lane, saturated (MMX has no saturating 32-bit add).
inline __m64 addSat32(__m64 a, __m64 b) {
    const __m64 sum = _mm_add_pi32(a, b);
    const __m64 overflow = _mm_srai_pi32(_mm_andnot_si64(_mm_xor_si64(a, b), _mm_xor_si64(a, sum)), 31);
    const __m64 bound = _mm_xor_si64(_mm_srai_pi32(a, 31), _mm_set1_pi32(0x7FFFFFFF));
    return _mm_or_si64(_mm_and_si64(overflow, bound), _mm_andnot_si64(overflow, sum));
}

// a - b per 32-bit lane, saturated.
inline __m64 subSat32(__m64 a, __m64 b) {
    const __m64 diff = _mm_sub_pi32(a, b);
    const __m64 overflow = _mm_srai_pi32(_mm_and_si64(_mm_xor_si64(a, b), _mm_xor_si64(a, diff)), 31);
    const __m64 bound = _mm_xor_si64(_mm_srai_pi32(a, 31), _mm_set1_pi32(0x7FFFFFFF));
    return _mm_or_si64(_mm_and_si64(overflow, bound), _mm_andnot_si64(overflow, diff));
}

} // namespace

} // namespace mrv::fk
