/*
 * Hands out the compiled-in preset table and, when count is not null, its entry count from the
 * array's size.
 */
#include "audio/effects/multichannel/virtualiser_preset.h"

namespace mrv {

namespace {
#include "audio/data/virtualiser_presets.inc"
} // namespace

const VirtualiserPresetBlob* storedVirtualiserPresets(int32_t* count) {
    if (count != nullptr) *count = int32_t(sizeof kStoredPresets / sizeof kStoredPresets[0]);
    return kStoredPresets;
}

} // namespace mrv
