// Generic pair of first-order sections.
#include "audio/primitives/vector_forms.h"

namespace mrv::gen {

int mrvsIIR1Pair_32f(MrvIIR1Pair* record, int /*sections*/, int len) {
    if (len <= 0) return kMrvStsNoErr;
    const float a0 = record->coefA[0], a1 = record->coefA[1], a2 = record->coefA[2];
    const float b0 = record->coefB[0], b1 = record->coefB[1], b2 = record->coefB[2];
    float sa = *record->stateA, sb = *record->stateB;
    const float* srcA = record->srcA;
    const float* srcB = record->srcB;
    float* dstA = record->dstA;
    float* dstB = record->dstB;
    for (int n = 0; n < len; ++n) {
        // Both inputs are read before either output is written, so a source
        // may be either destination.
        const float xa = srcA[n];
        const float xb = srcB[n];
        const float ya = a0 * xa + sa;
        const float yb = b0 * xb + sb;
        sa = a2 * xa + a1 * ya;
        sb = b2 * xb + b1 * yb;
        dstA[n] = ya;
        dstB[n] = yb;
    }
    *record->stateA = sa;
    *record->stateB = sb;
    return kMrvStsNoErr;
}

} // namespace mrv::gen
