#include "audio/engine/hrtf_engine.h"

namespace mrv {

namespace {

// KEMAR dummy-head measurements, resampled to 48000 Hz and trimmed to 128
// points; see tools/hrtf_table for the recipe and the rows it synthesises.
const float kMeasuredCells[kHrtfCells][kHrtfCellFloats] = {
#include "audio/data/hrtf_kemar.inc"
};

CHrtfSet makeSet() {
    CHrtfSet set{};
    int cell = 0;
    for (int r = 0; r < kHrtfRows; ++r) {
        set.rows[r] = kMeasuredCells[cell];
        cell += kHrtfRowCounts[r] / 2 + 1;
    }
    return set;
}

} // namespace

const CHrtfSet* hrtfSetForSelector(int32_t /*selector*/) {
    static const CHrtfSet set = makeSet();
    return &set;
}

} // namespace mrv
