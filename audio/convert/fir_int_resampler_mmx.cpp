// MMX inner loop of CONFILTERSRCMMX. Only this file is compiled for MMX.
#include "audio/convert/fir_kernels.h"

#include <cstring>
#include <mmintrin.h>

namespace mrv {

namespace {

// 32 taps as two 32-bit accumulators (taps 0..15 and 16..31) whose four lanes
// are added in 64 bits. A lane sums 8 products of 16-bit samples with
// coefficients whose magnitudes add up to less than 40000 in every set, so no
// lane can overflow; the whole row (up to 75524) could, for a loud input.
inline int64_t dot32(const int16_t* window, const int16_t* row) {
    const __m64* c = reinterpret_cast<const __m64*>(row);
    __m64 lo = _mm_setzero_si64();
    __m64 hi = _mm_setzero_si64();
    for (int q = 0; q < 4; ++q) {
        __m64 x;
        std::memcpy(&x, window + 4 * q, 8); // the window start is not aligned
        lo = _mm_add_pi32(lo, _mm_madd_pi16(x, c[q]));
    }
    for (int q = 4; q < 8; ++q) {
        __m64 x;
        std::memcpy(&x, window + 4 * q, 8);
        hi = _mm_add_pi32(hi, _mm_madd_pi16(x, c[q]));
    }
    return int64_t(_mm_cvtsi64_si32(lo)) + _mm_cvtsi64_si32(_mm_srli_si64(lo, 32)) + _mm_cvtsi64_si32(hi) +
           _mm_cvtsi64_si32(_mm_srli_si64(hi, 32));
}

} // namespace

void firIntFrameMmx(const int16_t* rings, int channels, int ringIndex, const int16_t* rows, uint32_t phase,
                    int32_t* out) {
    const int k = int(phase >> 12);
    const int64_t f = phase & 4095;
    const int16_t* rowA = rows + k * 32;
    const int16_t* rowB = rows + ((k - 1) & 7) * 32;
    const int olderB = k == 0 ? 1 : 0; // phase 0 pairs with phase 7 one frame older
    for (int c = 0; c < channels; ++c) {
        const int16_t* winA = rings + c * 128 + ringIndex + 32;
        const int64_t a = dot32(winA, rowA) >> 15;
        const int64_t b = dot32(winA - olderB, rowB) >> 15;
        const int64_t d = firSat16(a - b);
        out[c] = firAddSat32(out[c], b + ((d * f) >> 12));
    }
    _mm_empty();
}

} // namespace mrv
