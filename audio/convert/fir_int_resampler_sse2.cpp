// SSE2 inner loop of FastFIRSRC_SSE2. Only this file is compiled for SSE2.
#include "audio/convert/fir_kernels.h"

#include <emmintrin.h>

namespace mrv {

void firIntFrameSse2(const int16_t* rings, int channels, int ringIndex, const int16_t* mergedRows,
                     uint32_t phase, int32_t* out) {
    const int k = int(phase >> 12);
    const int f = int(phase & 4095);
    const __m128i* row = reinterpret_cast<const __m128i*>(mergedRows + k * 80);
    // (low weight, high weight) in every pair of 16-bit lanes.
    const __m128i weights = _mm_set1_epi32(int32_t((uint32_t(f) << 16) | uint32_t(4096 - f)));

    // The 40-frame window starts at slot ringIndex + 24; the coefficients are
    // moved to that start's offset within its 16-byte block so that every
    // window load is aligned.
    const int start = ringIndex + 24;
    const int rot = start & 7;
    alignas(16) int16_t coef[48];
    const __m128i zero = _mm_setzero_si128();
    for (int v = 0; v < 6; ++v) _mm_store_si128(reinterpret_cast<__m128i*>(coef) + v, zero);
    for (int v = 0; v < 5; ++v) {
        const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_load_si128(row + 2 * v), weights), 12);
        const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_load_si128(row + 2 * v + 1), weights), 12);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coef + rot + 8 * v), _mm_packs_epi32(lo, hi));
    }
    const __m128i* cv = reinterpret_cast<const __m128i*>(coef);

    // Each 32-bit lane sums 10 products; their coefficients' magnitudes add
    // up to less than 50000 in every set and phase, so a lane cannot
    // overflow. The lanes are added in 64 bits.
    alignas(16) int32_t lanes[4];
    for (int c = 0; c < channels; ++c) {
        const __m128i* x = reinterpret_cast<const __m128i*>(rings + c * 128 + (start - rot));
        __m128i acc = _mm_madd_epi16(_mm_load_si128(x), cv[0]);
        for (int v = 1; v < 6; ++v) acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_load_si128(x + v), cv[v]));
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
        const int64_t sum = int64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
        out[c] = firAddSat32(out[c], sum >> 15);
    }
}

} // namespace mrv
