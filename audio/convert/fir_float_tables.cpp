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

// The expanded rows put a 0 before each source row, so source tap t reaches
// the frame 42 - t frames older than the newest; row 63 is read one frame
// older too (the expanded row 64).
int32_t gAudibleTails[kFirSetCount];

void buildAudibleTails() {
    for (int s = 0; s < kFirSetCount; ++s)
        gAudibleTails[s] = firAudibleTail<float>(kFirFloatRows, kFirFloatSourceTaps,
                                                 [s](int k, int t) { return kFirFloatSourceRows[s][k][t]; });
}

} // namespace

int32_t firFloatAudibleTail(FirSet set) {
    buildOnce<buildAudibleTails>();
    return gAudibleTails[int(set)];
}

const float* firFloatExpandedRows(FirSet set) {
    buildOnce<buildExpandedRows>();
    return gExpandedRows[int(set)][0];
}

} // namespace mrv
