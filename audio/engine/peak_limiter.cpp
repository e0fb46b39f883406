#include "audio/engine/peak_limiter.h"

namespace mrv {

namespace {

int64_t magnitude(int32_t v) { return v < 0 ? -int64_t(v) : int64_t(v); }

} // namespace

void CPeakLimiter::Process(int32_t* frames, int32_t count, int32_t channels) {
    if (frames == nullptr || count <= 0 || channels < 1 || channels > 8) return;
    const int64_t ceiling = ceiling_;
    if (gain_ == kUnity) {
        // The common case: nothing near the ceiling, nothing to do.
        bool over = false;
        for (int32_t i = 0; i < count * channels && !over; ++i) over = magnitude(frames[i]) > ceiling;
        if (!over) return;
    }
    const int64_t limit = ceiling << 30, reached = limit - (limit >> 10);
    for (int32_t f = 0; f < count; ++f, frames += channels) {
        if (hold_ > 0) --hold_;
        else if (gain_ < kUnity) gain_ += (kUnity - gain_ + (int64_t(1) << kReleaseShift) - 1) >> kReleaseShift;
        int64_t peak = 0;
        for (int32_t c = 0; c < channels; ++c) {
            const int64_t m = magnitude(frames[c]);
            if (m > peak) peak = m;
        }
        // p g <= c 2^30 keeps every (v g) >> 30 within -c..c.
        if (peak * gain_ > limit) {
            gain_ = limit / peak;
            hold_ = kHoldFrames;
        } else if (peak * gain_ > reached) {
            hold_ = kHoldFrames;
        }
        if (gain_ == kUnity) continue;
        for (int32_t c = 0; c < channels; ++c) frames[c] = int32_t((int64_t(frames[c]) * gain_) >> 30);
    }
}

} // namespace mrv
