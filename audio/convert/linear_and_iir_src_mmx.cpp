// MMX kernel of the linear resampler: two channels per register; the frame
// difference is saturated to 16 bits before the product.
#include "audio/convert/linear_and_iir_src.h"

#include <mmintrin.h>

#include "audio/primitives/format_kernels_mmx.h"

namespace mrv {
namespace {

using fk::addSat32;
using fk::subSat32;

// p[0] goes to the low 32-bit lane, the same order store2 writes back.
inline __m64 load2(const int32_t* p) { return _mm_set_pi32(p[1], p[0]); }
inline void store2(int32_t* p, __m64 v) {
    p[0] = _mm_cvtsi64_si32(v);
    p[1] = _mm_cvtsi64_si32(_mm_srli_si64(v, 32));
}

} // namespace

void mrvLinearRunMmx(LinearRun& r) {
    const __m64 zero = _mm_setzero_si64();
    while (r.pos <= r.endPos && r.framesLeft > 0) {
        const int32_t* p2 = r.in + (ptrdiff_t(r.pos) - 2) * r.stride;
        const int32_t* p1 = p2 + r.stride;
        // frac < 4096 fits in 16 bits. It sits in the low half of each 32-bit lane, so madd yields
        // d * frac per lane.
        const __m64 f = _mm_set_pi16(0, int16_t(r.frac), 0, int16_t(r.frac));
        for (int c = 0; c + 1 < r.channels; c += 2) {
            const __m64 a2 = load2(p2 + c);
            const __m64 d = subSat32(load2(p1 + c), a2);
            // Packs the differences to 16 bits with signed saturation, then interleaves zeros so
            // each 32-bit lane is (sat16(d), 0).
            const __m64 d16 = _mm_unpacklo_pi16(_mm_packs_pi32(d, d), zero);
            const __m64 t = _mm_srai_pi32(_mm_madd_pi16(d16, f), 12);
            store2(r.out + c, addSat32(load2(r.out + c), addSat32(a2, t)));
        }
        r.out += r.channels;
        --r.framesLeft;
        r.frac += r.step;
        r.pos += r.frac >> 12;
        r.frac &= 4095;
    }
    // Clears the MMX state so that later x87 floating-point code works.
    _mm_empty();
}

} // namespace mrv
