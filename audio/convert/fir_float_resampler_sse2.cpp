// SSE2 inner loop of FltFilterSRCSSE2. Only this file is compiled for SSE2.
#include "audio/convert/fir_kernels.h"

#include <emmintrin.h>

namespace mrv {

namespace {

// Moves the 44 interpolated taps (11 vectors) up by Rot lanes into 12
// vectors, zeros filling in, so that they line up with a window whose start
// lies Rot lanes into its 16-byte block.
template <int Rot> void rotate(const __m128i (&c)[11], __m128i (&r)[12]) {
    if constexpr (Rot == 0) {
        for (int v = 0; v < 11; ++v) r[v] = c[v];
        r[11] = _mm_setzero_si128();
    } else {
        __m128i carry = _mm_setzero_si128();
        for (int v = 0; v < 11; ++v) {
            r[v] = _mm_or_si128(_mm_slli_si128(c[v], 4 * Rot), carry);
            carry = _mm_srli_si128(c[v], 16 - 4 * Rot);
        }
        r[11] = carry;
    }
}

} // namespace

void firFltFrameSse2(const float* rings, int channels, int ringIndex, const float* rows, uint32_t phase,
                     float*, float* out) {
    const int p = int(phase >> 9);
    const float* cur = rows + p * 44;
    const float* prev = rows + (p == 0 ? 64 : p - 1) * 44;
    const __m128 t = _mm_set1_ps(float(phase & 511) * (1.0f / 512.0f));
    __m128i c[11];
    for (int v = 0; v < 11; ++v) {
        const __m128 a = _mm_load_ps(prev + 4 * v);
        const __m128 b = _mm_load_ps(cur + 4 * v);
        c[v] = _mm_castps_si128(_mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), t)));
    }
    // The 44-sample window starts at slot ringIndex + 20.
    const int start = ringIndex + 20;
    const int rot = start & 3;
    __m128i r[12];
    switch (rot) {
    case 0: rotate<0>(c, r); break;
    case 1: rotate<1>(c, r); break;
    case 2: rotate<2>(c, r); break;
    default: rotate<3>(c, r); break;
    }
    for (int ch = 0; ch < channels; ++ch) {
        const float* x = rings + ch * 128 + (start - rot);
        __m128 acc = _mm_mul_ps(_mm_load_ps(x), _mm_castsi128_ps(r[0]));
        for (int v = 1; v < 12; ++v)
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_load_ps(x + 4 * v), _mm_castsi128_ps(r[v])));
        alignas(16) float part[4];
        _mm_store_ps(part, acc);
        out[ch] += (part[0] + part[1]) + (part[2] + part[3]);
    }
}

} // namespace mrv
