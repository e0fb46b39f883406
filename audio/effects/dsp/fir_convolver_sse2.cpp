/*
 * Sums a[j]·b[j] in two four-lane accumulators eight elements per step, then in one four-element
 * step, then in a scalar tail, with unaligned loads; n = 13 takes one eight-step, one four-step
 * and one scalar term.
 */
#include <emmintrin.h>

#include "audio/effects/dsp/fir_convolver.h"

namespace mrv {

float firDotSse2(const float* a, const float* b, int32_t n) {
    __m128 acc0 = _mm_setzero_ps();
    __m128 acc1 = _mm_setzero_ps();
    int32_t j = 0;
    for (; j + 8 <= n; j += 8) {
        acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_loadu_ps(a + j), _mm_loadu_ps(b + j)));
        acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_loadu_ps(a + j + 4), _mm_loadu_ps(b + j + 4)));
    }
    if (j + 4 <= n) {
        acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_loadu_ps(a + j), _mm_loadu_ps(b + j)));
        j += 4;
    }
    acc0 = _mm_add_ps(acc0, acc1);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, acc0);
    float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; j < n; ++j) sum += a[j] * b[j];
    return sum;
}

} // namespace mrv
