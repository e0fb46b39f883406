// SSE inner loop of FltFilterSRCSSE. Only this file is compiled for SSE.
#include "audio/convert/fir_kernels.h"

#include <xmmintrin.h>

namespace mrv {

void firFltFrameSse(const float* rings, int channels, int ringIndex, const float* rows, uint32_t phase,
                    float* scratch, float* out) {
    const int p = int(phase >> 9);
    const float* cur = rows + p * 44;
    const float* prev = rows + (p == 0 ? 64 : p - 1) * 44;
    const __m128 t = _mm_set1_ps(float(phase & 511) * (1.0f / 512.0f));

    // The 44-sample window starts at slot ringIndex + 20; the row is written
    // at that start's offset within its 16-byte block (zeros around it, 48
    // taps in all) so that every window load is aligned.
    const int start = ringIndex + 20;
    const int rot = start & 3;
    const __m128 zero = _mm_setzero_ps();
    for (int v = 0; v < 12; ++v) _mm_store_ps(scratch + 4 * v, zero);
    for (int v = 0; v < 11; ++v) {
        const __m128 a = _mm_load_ps(prev + 4 * v);
        const __m128 b = _mm_load_ps(cur + 4 * v);
        _mm_storeu_ps(scratch + rot + 4 * v, _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t)));
    }
    for (int c = 0; c < channels; ++c) {
        const float* x = rings + c * 128 + (start - rot);
        __m128 acc = _mm_mul_ps(_mm_load_ps(x), _mm_load_ps(scratch));
        for (int v = 1; v < 12; ++v) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(x + 4 * v), _mm_load_ps(scratch + 4 * v)));
        alignas(16) float part[4];
        _mm_store_ps(part, acc);
        out[c] += (part[0] + part[1]) + (part[2] + part[3]);
    }
}

} // namespace mrv
