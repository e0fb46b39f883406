// The float coefficient sets (designed by tools/fir_design) and their
// expanded 44-tap form.
#include "audio/convert/fir_tables.h"
#include "audio/primitives/build_once.h"

namespace mrv {

const float kFirFloatSourceRows[kFirSetCount][kFirFloatRows][kFirFloatSourceTaps] = {
#include "audio/data/fir_float_tables.inc"
};

namespace {

alignas(32) float gExpandedRows[kFirSetCount][kFirFloatRows + 1][kFirFloatTaps];

void buildExpandedRows() {
    for (int s = 0; s < kFirSetCount; ++s) {
        for (int k = 0; k < kFirFloatRows; ++k) {
            gExpandedRows[s][k][0] = 0.0f;
            for (int i = 0; i < kFirFloatSourceTaps; ++i) gExpandedRows[s][k][i + 1] = kFirFloatSourceRows[s][k][i];
        }
        // Row 63 one tap older: what row 0 interpolates from at the start of a frame.
        for (int i = 0; i < kFirFloatSourceTaps; ++i)
            gExpandedRows[s][kFirFloatRows][i] = kFirFloatSourceRows[s][kFirFloatRows - 1][i];
        gExpandedRows[s][kFirFloatRows][kFirFloatTaps - 1] = 0.0f;
    }
}

} // namespace

int32_t firFloatAudibleTail(FirSet set) {
    // Source tap t of row k reaches the frame 42 - t frames older than the
    // newest (the expanded rows put a 0 before it); row 63 is read one frame
    // older too (the expanded row 64).
    float weight[kFirFloatTaps] = {};
    const int s = int(set);
    for (int k = 0; k < kFirFloatRows; ++k)
        for (int t = 0; t < kFirFloatSourceTaps; ++t) {
            const float v = kFirFloatSourceRows[s][k][t] < 0.0f ? -kFirFloatSourceRows[s][k][t]
                                                                 : kFirFloatSourceRows[s][k][t];
            const int age = kFirFloatSourceTaps - 1 - t;
            if (v > weight[age]) weight[age] = v;
            if (k == kFirFloatRows - 1 && v > weight[age + 1]) weight[age + 1] = v;
        }
    return firAudibleTail(weight, kFirFloatTaps);
}

const float* firFloatExpandedRows(FirSet set) {
    buildOnce<buildExpandedRows>();
    return gExpandedRows[int(set)][0];
}

} // namespace mrv
