/*
 * Keeps a level per speaker slot and turns it into one linear gain per output channel, then scales
 * interleaved float frames by those gains. SetChannels and SetLevel store their input and call
 * RecomputeGains, which maps each output channel through kSlotMap (row chosen by the layout flag)
 * to a slot. SetLayout only stores the flag, so a layout change reaches the gains at the next
 * SetChannels or SetLevel. The factory picks the SSE2 subclass when the processor supports it;
 * that subclass replaces only Apply.
 */
#include "audio/engine/volume_control.h"

#include "audio/engine/volume_control_impl.h"
#include "audio/primitives/cpu_features.h"
#include "audio/primitives/fastmath.h"

namespace mrv {
namespace {

// Speaker slot of output channel i for n channels, per layout flag.
constexpr int8_t kSlotMap[2][9][8] = {
    {
        {},
        {2},
        {0, 1},
        {0, 1, 4},
        {0, 1, 4, 5},
        {0, 1, 2, 3, 4},
        {0, 1, 2, 3, 4, 5},
        {0, 1, 2, 3, 4, 5, 6},
        {0, 1, 2, 3, 4, 5, 6, 7},
    },
    {
        {},
        {2},
        {0, 1},
        {0, 1, 4},
        {0, 1, 4, 5},
        {0, 1, 2, 3, 4},
        {0, 1, 2, 3, 6, 7},
        {0, 1, 2, 3, 4, 5, 6},
        {0, 1, 2, 3, 4, 5, 6, 7},
    },
};

} // namespace

int32_t CVolumeControlImpl::SetLayout(int32_t flag) {
    layout_ = flag != 0 ? 1 : 0;
    return 0;
}

int32_t CVolumeControlImpl::SetChannels(int32_t count) {
    // Negative counts are refused too: they would index outside the map.
    if (count < 0 || count > 8) {
        // Zeroing the count makes RecomputeGains do nothing and Apply leave samples unchanged
        // until a valid count is set.
        channels_ = 0;
        return kVolumeBadArgument;
    }
    channels_ = count;
    RecomputeGains();
    return 0;
}

int32_t CVolumeControlImpl::SetLevel(int32_t slot, int32_t* level) {
    // The clamped level is written back to the caller's variable.
    if (*level > 0) *level = 0;
    if (slot == -1) {
        for (int32_t& l : levels_) l = *level;
    } else if (slot >= 0 && slot < 8) {
        levels_[slot] = *level;
    } else {
        // An unknown slot leaves every level and gain as they were.
        return kVolumeBadArgument;
    }
    RecomputeGains();
    return 0;
}

int32_t CVolumeControlImpl::GetLevel(int32_t slot, int32_t* out) {
    if (slot < 0 || slot >= 8) return kVolumeBadArgument;
    *out = levels_[slot];
    return 0;
}

void CVolumeControlImpl::SetBypass(int32_t flag) { bypass_ = flag != 0 ? 1 : 0; }

int32_t CVolumeControlImpl::GetBypass() { return bypass_; }

void CVolumeControlImpl::RecomputeGains() {
    for (int32_t i = 0; i < channels_; ++i) {
        // With layout 1 and 6 channels, output channel 4 reads slot 6 and channel 5 reads slot 7.
        const int s = kSlotMap[layout_][channels_][i];
        // Levels are dB × 65536: -393216 is -6 dB, a gain of about 0.501; the cap keeps any gain
        // at or below 1.
        const float g = mrvDbToLinear(float(levels_[s]) / 65536.0f);
        gains_[i] = g < 1.0f ? g : 1.0f;
    }
}

void CVolumeControlImpl::Apply(float* frames, int32_t frameCount) {
    if (bypass_) return;
    const int32_t n = channels_;
    // Counts 0, 1, 3, 5 and 7 pass the frames through unscaled.
    if (n != 2 && n != 4 && n != 6 && n != 8) return;
    for (int32_t f = 0; f < frameCount; ++f, frames += n)
        for (int32_t c = 0; c < n; ++c) frames[c] *= gains_[c];
}

CVolumeControl* createVolumeControl(int32_t layoutFlag) {
    const CpuFeatures cpu;
    CVolumeControlImpl* v = nullptr;
    if (cpu.hasSse2())
        v = new (0, mrvTag("VOLC")) CVolumeControlSse2;
    else
        v = new (0, mrvTag("VOLC")) CVolumeControlImpl;
    // The tagged allocation may return null, so the layout is set only on a created object.
    if (v) v->SetLayout(layoutFlag);
    return v;
}

} // namespace mrv
