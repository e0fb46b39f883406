// SSE2 pair of first-order sections: section A in lane 0, B in lane 1, four
// samples per step; the last len % 4 samples go to the generic form.
#include "audio/primitives/vector_sse2_util.h"

namespace mrv::sse2 {

int mrvsIIR1Pair_32f(MrvIIR1Pair* record, int sections, int len) {
    if (len <= 0) return kMrvStsNoErr;
    const float* ca = record->coefA;
    const float* cb = record->coefB;
    // Lane 0 carries section A and lane 1 section B. The upper two lanes stay zero in
    // coefficients, state and input.
    const __m128 c0 = _mm_setr_ps(ca[0], cb[0], 0.0f, 0.0f);
    const __m128 c1 = _mm_setr_ps(ca[1], cb[1], 0.0f, 0.0f);
    const __m128 c2 = _mm_setr_ps(ca[2], cb[2], 0.0f, 0.0f);
    __m128 s = _mm_setr_ps(*record->stateA, *record->stateB, 0.0f, 0.0f);
    const float* srcA = record->srcA;
    const float* srcB = record->srcB;
    float* dstA = record->dstA;
    float* dstB = record->dstB;
    const int n4 = len & ~3;
    alignas(16) float y[4];
    for (int n = 0; n < n4; n += 4) {
        for (int k = 0; k < 4; ++k) {
            const __m128 x = _mm_setr_ps(srcA[n + k], srcB[n + k], 0.0f, 0.0f);
            // Per sample, y = c0*x + s and then s = c2*x + c1*y, the generic recurrence. Samples
            // within a step therefore still run one after another.
            const __m128 out = _mm_add_ps(_mm_mul_ps(c0, x), s);
            s = _mm_add_ps(_mm_mul_ps(c2, x), _mm_mul_ps(c1, out));
            _mm_store_ps(y, out);
            dstA[n + k] = y[0];
            dstB[n + k] = y[1];
        }
    }
    // The state goes back to the record before the tail runs, because rest shares the state
    // pointers and the generic form starts from them.
    alignas(16) float st4[4];
    _mm_store_ps(st4, s);
    *record->stateA = st4[0];
    *record->stateB = st4[1];
    if (len > n4) {
        // A copy leaves the caller's pointers unmoved. For example, len 10 runs 8 samples here and
        // 2 in the generic form.
        MrvIIR1Pair rest = *record;
        rest.srcA += n4;
        rest.srcB += n4;
        rest.dstA += n4;
        rest.dstB += n4;
        gen::mrvsIIR1Pair_32f(&rest, sections, len - n4);
    }
    return kMrvStsNoErr;
}

} // namespace mrv::sse2
