// Four outputs of the inverse DFT in the four lanes of a register, several
// blocks of four per pass.
// Each lane follows the generic form's arithmetic step for step (a multiply,
// then an add, in bin order; the closing sums in the same order), which SSE
// rounds exactly as scalar SSE code does.
#include "audio/convert/dft_resampler_sse2.h"

#include <emmintrin.h>

#include <algorithm>

namespace mrv {
namespace {

// The generic form's saturation on four lanes: NaN gives 0, at or beyond
// the 16-bit range the range's end, otherwise truncation toward zero.
inline __m128i saturate16(__m128 v) {
    const __m128 number = _mm_and_ps(v, _mm_cmpord_ps(v, v));
    const __m128 clamped = _mm_min_ps(_mm_max_ps(number, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
    const __m128i w = _mm_cvttps_epi32(clamped);
    return _mm_packs_epi32(w, w);
}

struct Closing {
    __m128 dc0;     // re[0]
    __m128 nyquist; // re[N / 2] (even N)
    __m128 two, n, ratio, gain;
    bool odd;
    int32_t pairs;
};

// Rows 4b .. 4b + 3 from the two dot products and the block's Nyquist column.
inline void finishBlock(const Closing& k, const float* block, __m128 dc, __m128 ds, int16_t* out, int32_t rows) {
    __m128 sum = k.dc0;
    if (!k.odd) sum = _mm_add_ps(sum, _mm_mul_ps(k.nyquist, _mm_load_ps(block + 4 * k.pairs)));
    sum = _mm_sub_ps(_mm_add_ps(sum, _mm_mul_ps(k.two, dc)), _mm_mul_ps(k.two, ds));
    const __m128 v = _mm_mul_ps(k.gain, _mm_mul_ps(k.ratio, _mm_div_ps(sum, k.n)));
    const __m128i s = saturate16(v);
    if (rows == 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), s);
        return;
    }
    alignas(16) int16_t tail[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(tail), s);
    std::copy(tail, tail + rows, out);
}

// B blocks (4B outputs) in one pass over the bins: each bin's broadcasts
// serve them all, and 2B independent sums keep the adder busy.
template <int B>
inline void blockPass(const Closing& k, const float* lanes, std::size_t stride, int32_t sines, const float* r,
                      const float* m, int32_t n, int32_t b, int16_t* out) {
    const float* c[B];
    __m128 dc[B], ds[B];
    for (int q = 0; q < B; ++q) {
        c[q] = lanes + std::size_t(b + q) * stride;
        dc[q] = ds[q] = _mm_setzero_ps();
    }
    for (int32_t j = 0; j < k.pairs; ++j) {
        const __m128 rj = _mm_set1_ps(r[j]);
        const __m128 mj = _mm_set1_ps(m[j]);
        for (int q = 0; q < B; ++q) {
            dc[q] = _mm_add_ps(dc[q], _mm_mul_ps(rj, _mm_load_ps(c[q] + 4 * j)));
            ds[q] = _mm_add_ps(ds[q], _mm_mul_ps(mj, _mm_load_ps(c[q] + sines + 4 * j)));
        }
    }
    for (int q = 0; q < B; ++q)
        finishBlock(k, c[q], dc[q], ds[q], out + 4 * (b + q), std::min(4, n - 4 * (b + q)));
}

} // namespace

void dftInverseTransformSse2(const float* lanes, int32_t n, const float* re, const float* im, int16_t* out,
                             float ratio, float gain) {
    const bool odd = (n & 1) != 0;
    const int32_t pairs = odd ? (n - 1) / 2 : n / 2 - 1;
    const std::size_t stride = dftLaneBlockFloats(n);
    const int32_t sines = 4 * (pairs + (odd ? 0 : 1));
    Closing k;
    k.dc0 = _mm_set1_ps(re[0]);
    k.nyquist = odd ? _mm_setzero_ps() : _mm_set1_ps(re[n / 2]);
    k.two = _mm_set1_ps(2.0f);
    k.n = _mm_set1_ps(float(n));
    k.ratio = _mm_set1_ps(ratio);
    k.gain = _mm_set1_ps(gain);
    k.odd = odd;
    k.pairs = pairs;
    const float* r = re + 1;
    const float* m = im + 1;
    const int32_t blocks = (n + 3) / 4;
    int32_t b = 0;
#if defined(__x86_64__) || defined(_M_X64)
    // Sixteen registers hold eight sums and the two broadcasts.
    for (; b + 4 <= blocks; b += 4) blockPass<4>(k, lanes, stride, sines, r, m, n, b, out);
#endif
    for (; b + 2 <= blocks; b += 2) blockPass<2>(k, lanes, stride, sines, r, m, n, b, out);
    if (b < blocks) blockPass<1>(k, lanes, stride, sines, r, m, n, b, out);
}

} // namespace mrv
