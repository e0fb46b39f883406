#include "audio/engine/peak_limiter.h"

#include "audio/engine/peak_limiter_kernels.h"
#include "audio/primitives/cpu_features.h"

namespace mrv {

namespace {

int64_t magnitude(int32_t v) { return v < 0 ? -int64_t(v) : int64_t(v); }

} // namespace

int32_t limiterLastBeyondGeneric(const int32_t* samples, int32_t n, int32_t bound) {
    for (int32_t i = n - 1; i >= 0; --i)
        if (samples[i] > bound || samples[i] < -bound) return i;
    return -1;
}

void limiterScaleGeneric(int32_t* frames, const int32_t* gains, int32_t count, int32_t channels) {
    for (int32_t f = 0; f < count; ++f, frames += channels)
        for (int32_t c = 0; c < channels; ++c) {
            const int64_t scaled = int64_t((uint64_t(magnitude(frames[c])) * uint64_t(gains[f])) >> 30);
            frames[c] = int32_t(frames[c] < 0 ? -scaled : scaled);
        }
}

CPeakLimiter::CPeakLimiter(int32_t ceiling)
    : ceiling_(ceiling > 0 ? ceiling : 1), limit_(int64_t(ceiling_) << 30), reached_(limit_ - (limit_ >> 10)) {
    const bool sse2 = CpuFeatures().hasSse2();
    lastBeyond_ = sse2 ? &limiterLastBeyondSse2 : &limiterLastBeyondGeneric;
    scale_ = sse2 ? &limiterScaleSse2 : &limiterScaleGeneric;
}

void CPeakLimiter::Process(int32_t* frames, int32_t count, int32_t channels) {
    if (frames == nullptr || count <= 0 || channels < 1 || channels > 8) return;
    // The common case: nothing near the ceiling, nothing to do.
    if (gain_ == kUnity && lastBeyond_(frames, count * channels, ceiling_) < 0) return;
    while (count > 0) {
        const int32_t n = count < kRunFrames ? count : kRunFrames;
        if (!RunSteady(frames, n, channels)) RunByFrame(frames, n, channels);
        frames += n * channels;
        count -= n;
    }
}

namespace {

// The largest magnitude whose product with the gain stays within `level`.
int32_t within(int64_t level, int32_t gain) {
    const int64_t m = level / gain;
    return m < INT32_MAX ? int32_t(m) : INT32_MAX;
}

} // namespace

bool CPeakLimiter::RunSteady(int32_t* frames, int32_t count, int32_t channels) {
    const int32_t samples = count * channels;
    int32_t gains[kRunFrames];
    int32_t g = gain_, f = 0;
    const int32_t held = hold_ < count ? hold_ : count;
    for (; f < held; ++f) gains[f] = g;
    if (held == count) {
        // Held through the run: frames that reach the ceiling only hold the
        // gain longer (from the last of them), so the run is steady unless
        // one would pass the ceiling.
        const int32_t reach = lastBeyond_(frames, samples, within(reached_, g));
        if (reach >= 0 && lastBeyond_(frames, samples, within(limit_, g)) >= 0) return false;
        if (g != kUnity) scale_(frames, gains, count, channels);
        hold_ = reach >= 0 ? kHoldFrames - (count - 1 - reach / channels) : hold_ - count;
        return true;
    }
    // At unity the gains are not needed; else four steps a turn (a step
    // leaves unity as it is).
    auto step = [&g] { return g += (kUnity - g + kReleaseRound) >> kReleaseShift; };
    if (g < kUnity) {
        for (; f + 3 < count; f += 4) {
            gains[f] = step();
            gains[f + 1] = step();
            gains[f + 2] = step();
            gains[f + 3] = step();
        }
        for (; f < count; ++f) gains[f] = step();
    }
    // Recovering, the gain only rises, so the run's last gain is its
    // largest: a frame whose peak times that stays within `reached` came
    // near the ceiling at no gain of the run.
    if (lastBeyond_(frames, samples, within(reached_, g)) >= 0) return false;
    if (gain_ != kUnity) scale_(frames, gains, count, channels);
    gain_ = g;
    hold_ -= held;
    return true;
}

void CPeakLimiter::RunByFrame(int32_t* frames, int32_t count, int32_t channels) {
    int32_t gains[kRunFrames];
    const int32_t* frame = frames;
    for (int32_t f = 0; f < count; ++f, frame += channels) {
        if (hold_ > 0) --hold_;
        else gain_ += (kUnity - gain_ + kReleaseRound) >> kReleaseShift;
        int64_t peak = 0;
        for (int32_t c = 0; c < channels; ++c) {
            const int64_t m = magnitude(frame[c]);
            if (m > peak) peak = m;
        }
        // p g <= c 2^30 keeps every magnitude times g, shifted down 30 bits,
        // within c.
        if (peak * gain_ > limit_) {
            gain_ = int32_t(limit_ / peak);
            hold_ = kHoldFrames;
        } else if (peak * gain_ > reached_) {
            hold_ = kHoldFrames;
        }
        gains[f] = gain_;
    }
    scale_(frames, gains, count, channels);
}

} // namespace mrv
