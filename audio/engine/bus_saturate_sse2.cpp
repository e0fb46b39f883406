// SSE2 forms of the render path's saturating block arithmetic, four samples
// per register; the tails take the generic forms. Results equal the generic
// forms' bit for bit.
#include "audio/engine/bus_saturate_forms.h"

#include <emmintrin.h>

#include "audio/primitives/format_kernels_sse2.h"

namespace mrv::sse2 {

namespace {

inline __m128i load(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(int32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Truncation toward zero; 2^31 and above give INT32_MAX, NaN gives 0 (the
// conversion itself already gives INT32_MIN at -2^31 and below).
inline __m128i toIntSat(__m128 x) {
    const __m128i r = _mm_cvttps_epi32(x);
    const __m128i big = _mm_castps_si128(_mm_cmpge_ps(x, _mm_set1_ps(2147483648.0f)));
    const __m128i nan = _mm_castps_si128(_mm_cmpunord_ps(x, x));
    const __m128i clipped = _mm_or_si128(_mm_and_si128(big, _mm_set1_epi32(0x7FFFFFFF)), _mm_andnot_si128(big, r));
    return _mm_andnot_si128(nan, clipped);
}

} // namespace

void floatToIntSat(int32_t* dst, const float* src, int32_t n) {
    int32_t i = 0;
    for (; i + 3 < n; i += 4) store(dst + i, toIntSat(_mm_loadu_ps(src + i)));
    generic::floatToIntSat(dst + i, src + i, n - i);
}

void shiftLeft8Sat(int32_t* dst, const int32_t* src, int32_t n) {
    const __m128i top = _mm_set1_epi32(0x7FFFFF), bottom = _mm_set1_epi32(-0x800000);
    int32_t i = 0;
    for (; i + 3 < n; i += 4) {
        const __m128i v = load(src + i);
        const __m128i hi = _mm_cmpgt_epi32(v, top), lo = _mm_cmplt_epi32(v, bottom);
        const __m128i bound = _mm_or_si128(_mm_and_si128(hi, _mm_set1_epi32(0x7FFFFFFF)),
                                           _mm_and_si128(lo, _mm_set1_epi32(INT32_MIN)));
        store(dst + i, _mm_or_si128(bound, _mm_andnot_si128(_mm_or_si128(hi, lo), _mm_slli_epi32(v, 8))));
    }
    generic::shiftLeft8Sat(dst + i, src + i, n - i);
}

void addSat(int32_t* dst, const int32_t* a, const int32_t* b, int32_t n) {
    int32_t i = 0;
    for (; i + 3 < n; i += 4) store(dst + i, fk::addSat32(load(a + i), load(b + i)));
    generic::addSat(dst + i, a + i, b + i, n - i);
}

void narrowTo16(int16_t* dst, const int32_t* src, int32_t n) {
    int32_t i = 0;
    for (; i + 7 < n; i += 8) {
        const __m128i v = _mm_packs_epi32(_mm_srai_epi32(load(src + i), 8), _mm_srai_epi32(load(src + i + 4), 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
    }
    generic::narrowTo16(dst + i, src + i, n - i);
}

} // namespace mrv::sse2
