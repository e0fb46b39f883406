// The engine's master volume: one linear gain per output channel, taken
// from a level in dB per speaker slot.
//
// Speaker slots: 0 front left, 1 front right, 2 centre, 3 LFE, 4 back left,
// 5 back right, 6 side left, 7 side right. Output channel i of an n-channel
// layout takes its level from a fixed slot map; layout flag 1 feeds the back
// pair of a 6-channel output from the side slots (6, 7) instead of 4, 5.
//
// Contract:
// - Levels are dB x 65536, at most 0 (higher levels are clamped to 0, never
//   refused); gains are min(1, 10^(level / (20 x 65536))).
// - Apply scales interleaved float frames in place for 2, 4, 6 or 8
//   channels and passes any other count unchanged; it does nothing while
//   bypassed, which is the initial state. Any alignment; the generic and
//   SSE2 forms give identical results.
// - Refused arguments return 0xC0000001 and change no level.
// - Not thread-safe: the engine's caller holds the context lock.
#pragma once

#include "audio/primitives/alloc.h"

#include <cstdint>

namespace mrv {

inline constexpr int32_t kVolumeBadArgument = int32_t(0xC0000001u);

class CVolumeControl : public alignAllocator {
public:
    virtual ~CVolumeControl() = default;
    // Stores flag != 0. Returns 0.
    virtual int32_t SetLayout(int32_t flag) = 0;
    // 0..8 channels: stores the count and recomputes the gains, 0.
    // Other counts: the count becomes 0 (Apply passes samples) and
    // kVolumeBadArgument is returned.
    virtual int32_t SetChannels(int32_t count) = 0;
    // Slot 0..7, or -1 for all eight. A level above 0 is set to 0 and
    // written back. 0, or kVolumeBadArgument for another slot.
    virtual int32_t SetLevel(int32_t slot, int32_t* level) = 0;
    // Slot 0..7, else kVolumeBadArgument.
    virtual int32_t GetLevel(int32_t slot, int32_t* out) = 0;
    virtual void Apply(float* frames, int32_t frameCount) = 0;
    virtual void SetBypass(int32_t flag) = 0;
    virtual int32_t GetBypass() = 0;
};

// The SSE2 form when the processor has SSE2, else the generic form, with
// the given layout flag; null when it cannot be allocated.
CVolumeControl* createVolumeControl(int32_t layoutFlag);

} // namespace mrv
