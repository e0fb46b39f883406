// The few render-cycle steps that take more than one call on a group or
// engine converter, or on the mixing-operation table. Everything else the
// buses call directly on the converter, mixer and 3D engine objects.
//
// Contract: null objects are not accepted.
#pragma once

#include <cstdint>

namespace mrv {

class CSampleRateConverter;
class CMixOps;
class CMixBus;

// Where producers add the next input frame of a converter.
int32_t* converterWritePointer(CSampleRateConverter* c);
// Commits `frames` written frames (nothing for frames <= 0).
void converterCommit(CSampleRateConverter* c, int32_t frames);
// Process for samples > 0; 0 otherwise.
int32_t converterProcess(CSampleRateConverter* c, void* out, int32_t samples);

// 2-channel frames to 4, 6 or 8 channels, new channels zero (mixing
// operations 28, 29, 30); channels 2 copies.
void mixExpandStereo(const CMixOps* ops, int32_t channels, int32_t* dst, const int32_t* src, int32_t frames);

// Lowers *frames to what an enabled bus can deliver; whether it has data.
bool lowerFramesBy(CMixBus& bus, bool enabled, int32_t* frames);

} // namespace mrv
