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

const float* firFloatExpandedRows(FirSet set) {
    buildOnce<buildExpandedRows>();
    return gExpandedRows[int(set)][0];
}

} // namespace mrv
