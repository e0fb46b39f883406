/*
 * Small helpers the buses use on a sample-rate converter, the mixing-operation table and a bus. A
 * converter is fed by writing at its write pointer and then committing, and is drained with
 * process. The commit and process helpers make no converter call when the count is not positive.
 */
#include "audio/engine/bus_support.h"

#include <cstring>

#include "audio/convert/mix_ops.h"
#include "audio/convert/sample_rate_converter.h"
#include "audio/engine/bus.h"

namespace mrv {

int32_t* converterWritePointer(CSampleRateConverter* c) {
    return reinterpret_cast<int32_t*>(c->InputBuffer()->WritePointer());
}

void converterCommit(CSampleRateConverter* c, int32_t frames) {
    if (frames > 0) c->InputBuffer()->CommitWritten(uint32_t(frames));
}

int32_t converterProcess(CSampleRateConverter* c, void* out, int32_t samples) {
    return samples > 0 ? c->Process(out, samples) : 0;
}

void mixExpandStereo(const CMixOps* ops, int32_t channels, int32_t* dst, const int32_t* src, int32_t frames) {
    switch (channels) {
    case 4: ops->table->expandStereoTo4(dst, src, frames); break;
    case 6: ops->table->expandStereoTo6(dst, src, frames); break;
    case 8: ops->table->expandStereoTo8(dst, src, frames); break;
    default:
        // Any channel count other than 4, 6 or 8 copies the stereo frames unchanged at two int32
        // per frame (240 frames = 1920 bytes); an in-place call needs no copy.
        if (dst != src && frames > 0) std::memcpy(dst, src, size_t(frames) * 2 * sizeof(int32_t));
        break;
    }
}

bool lowerFramesBy(CMixBus& bus, bool enabled, int32_t* frames) {
    if (!enabled) return false;
    int32_t any = 0;
    const int32_t n = bus.FramesAvailable(*frames, &any);
    // A bus with nothing available leaves *frames as the caller set it.
    if (any == 0) return false;
    *frames = n;
    return true;
}

} // namespace mrv
