// SSE2 end of a convolver block: gains or crossfade, 32-bit rounding and
// interleaving in one pass, four frames a step.
#include "audio/engine/fft_convolver_kernels.h"

#include <emmintrin.h>

namespace mrv {

void fftConvolverBlockEndSse2(const FftConvolverBlockEnd& b) {
    // The limits of the SSE2 float-to-32-bit conversion primitive: the
    // conversion of 2^31 or more would come back as the most negative
    // integer, so values are saturated in float first.
    const __m128 lo = _mm_set1_ps(-2147483648.0f), hi = _mm_set1_ps(2147483520.0f);
    const __m128 g0 = _mm_set1_ps(b.gain[0]), g1 = _mm_set1_ps(b.gain[1]);
    const __m128 p0 = _mm_set1_ps(b.prevGain[0]), p1 = _mm_set1_ps(b.prevGain[1]);
    const bool fading = b.old[0] != nullptr;
    for (int32_t i = 0; i < b.length; i += 4) {
        __m128 l = _mm_loadu_ps(b.valid[0] + i), r = _mm_loadu_ps(b.valid[1] + i);
        if (!fading) {
            l = _mm_mul_ps(l, g0);
            r = _mm_mul_ps(r, g1);
        } else {
            // (new x gain) x up + (old x previous gain) x down, as the generic loop.
            const __m128 up = _mm_loadu_ps(b.rampUp + i), down = _mm_loadu_ps(b.rampDown + i);
            l = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(l, g0), up), _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(b.old[0] + i), p0), down));
            r = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(r, g1), up), _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(b.old[1] + i), p1), down));
        }
        const __m128i li = _mm_cvtps_epi32(_mm_max_ps(_mm_min_ps(l, hi), lo));
        const __m128i ri = _mm_cvtps_epi32(_mm_max_ps(_mm_min_ps(r, hi), lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b.frames + 2 * i), _mm_unpacklo_epi32(li, ri));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b.frames + 2 * i + 4), _mm_unpackhi_epi32(li, ri));
    }
}

void fftConvolverAddSse2(int32_t* dst, const int32_t* src, int32_t n) {
    auto add = [&](int32_t i) {
        __m128i* d = reinterpret_cast<__m128i*>(dst + i);
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(d, _mm_add_epi32(_mm_loadu_si128(d), s));
    };
    int32_t i = 0;
    for (; i + 7 < n; i += 8) {
        add(i);
        add(i + 4);
    }
    for (; i + 3 < n; i += 4) add(i);
    fftConvolverAddGeneric(dst + i, src + i, n - i);
}

} // namespace mrv
