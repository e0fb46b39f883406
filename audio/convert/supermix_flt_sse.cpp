/*
 * Adds float frames of N channels, weighted by the float gain table of CSupermixFlt, into float
 * frames of M channels with SSE. The lo vector carries outputs 0 to 3 and hi carries outputs 4 to
 * 7. Each input sample is broadcast and multiplied with its gain row before the sums are added
 * into the frame.
 */
#include "audio/convert/supermix_forms.h"

#include <xmmintrin.h>

namespace mrv {
namespace {

// One class per (N, M). Every output lane sums its products in input order,
// as the generic form does, then adds the sum into the frame.
template <int N, int M> class CSupermixFltSSEForm final : public CSupermixFltSSE {
public:
    void Mix(const void* in, void* out, int32_t frames) override {
        const float* x = static_cast<const float*>(in);
        float* o = static_cast<float*>(out);
        const float* g = gains_;
        for (int32_t f = 0; f < frames; ++f, x += N, o += M) {
            __m128 lo = _mm_setzero_ps();
            __m128 hi = _mm_setzero_ps();
            for (int j = 0; j < N; ++j) {
                const __m128 v = _mm_set1_ps(x[j]);
                // Row j starts at j x M; for M = 6, row 1 starts at gains_[6], so lo takes gains
                // 6..9 and hi takes gains 10..11.
                const float* row = g + j * M;
                if constexpr (M == 2) {
                    // Only two gains are read, and the upper lanes stay zero.
                    lo = _mm_add_ps(lo, _mm_mul_ps(v, _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(row))));
                } else {
                    lo = _mm_add_ps(lo, _mm_mul_ps(v, _mm_loadu_ps(row)));
                    if constexpr (M == 6)
                        hi = _mm_add_ps(hi, _mm_mul_ps(v, _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(row + 4))));
                    else if constexpr (M == 8)
                        hi = _mm_add_ps(hi, _mm_mul_ps(v, _mm_loadu_ps(row + 4)));
                }
            }
            if constexpr (M == 2) {
                // Only two floats are read and written, so the next frame is left untouched.
                __m128 d = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(o));
                _mm_storel_pi(reinterpret_cast<__m64*>(o), _mm_add_ps(d, lo));
            } else {
                _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), lo));
                if constexpr (M == 6) {
                    // Outputs 4 and 5 only, because a six-channel frame is six floats here.
                    __m128 d = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(o + 4));
                    _mm_storel_pi(reinterpret_cast<__m64*>(o + 4), _mm_add_ps(d, hi));
                } else if constexpr (M == 8) {
                    _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), hi));
                }
            }
        }
    }
};

} // namespace

// Returns null for N outside 1, 2, 4, 6, 8 or M outside 2, 4, 6, 8.
CSupermix* newSupermixFltSSE(int32_t n, int32_t m) { return newSupermixForm<CSupermixFltSSEForm>(n, m); }

} // namespace mrv
