// SSE2 kernel of the linear resampler: four channels per register (two for
// the last pair of a 2- or 6-channel frame); the frame difference is
// saturated to 16 bits before the product.
#include "audio/convert/linear_and_iir_src.h"

#include <emmintrin.h>

#include "audio/primitives/format_kernels_sse2.h"

namespace mrv {
namespace {

using fk::addSat32;
using fk::subSat32;

// One output lane group: out += a2 + (sat16(a1 - a2) * f >> 12).
inline __m128i lerp(__m128i out, __m128i a2, __m128i a1, __m128i f) {
    const __m128i d = subSat32(a1, a2);
    const __m128i d16 = _mm_unpacklo_epi16(_mm_packs_epi32(d, d), _mm_setzero_si128());
    const __m128i t = _mm_srai_epi32(_mm_madd_epi16(d16, f), 12);
    return addSat32(out, addSat32(a2, t));
}

} // namespace

void mrvLinearRunSse2(LinearRun& r) {
    while (r.pos <= r.endPos && r.framesLeft > 0) {
        const int32_t* p2 = r.in + (ptrdiff_t(r.pos) - 2) * r.stride;
        const int32_t* p1 = p2 + r.stride;
        const __m128i f = _mm_set1_epi32(int32_t(r.frac));
        int c = 0;
        for (; c + 3 < r.channels; c += 4) {
            const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + c));
            const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + c));
            __m128i* o = reinterpret_cast<__m128i*>(r.out + c);
            _mm_storeu_si128(o, lerp(_mm_loadu_si128(o), a2, a1, f));
        }
        for (; c + 1 < r.channels; c += 2) {
            const __m128i a2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p2 + c));
            const __m128i a1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1 + c));
            __m128i* o = reinterpret_cast<__m128i*>(r.out + c);
            _mm_storel_epi64(o, lerp(_mm_loadl_epi64(o), a2, a1, f));
        }
        r.out += r.channels;
        --r.framesLeft;
        r.frac += r.step;
        r.pos += r.frac >> 12;
        r.frac &= 4095;
    }
}

} // namespace mrv
