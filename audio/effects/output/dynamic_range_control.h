// Limiter, compressor and expander for interleaved 32-bit frames.
//
// This object passes sound through unchanged until the dynamic-range control
// is built: it keeps its format, curve, gains and enable word so the engine
// can save and restore them across format changes, and Process leaves the
// frames as they are. The engine runs it only while its own enable word is
// set, which no operation sets.
//
// Values are 16.16 dB or 16.16 fixed point. No locks; the engine's caller
// serialises every call.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

struct DrcSettings {
    int32_t t1, t2, t3, t4, r1, r2;
    int32_t gainA, gainB;
    float lookAheadMs;
    float times[6];
};

class CDynamicRangeControl : public alignAllocator {
public:
    virtual ~CDynamicRangeControl() = default;
    int32_t Init();
    // 1 on success, 0 (nothing changes) unless t1 >= t2 >= t3 >= t4,
    // r1 >= 1.0 and 0 < r2 <= 1.0.
    int32_t SetCurve(int32_t t1, int32_t t2, int32_t t3, int32_t t4, int32_t r1, int32_t r2);
    // Output (make-up) gain, clamped to -20..+50 dB; above 0 dB enables.
    int32_t SetGainA(int32_t dB);
    int32_t SetEnabled(int32_t on);
    int32_t IsEnabled() const { return settingsEnabled; }
    void GetSettings(DrcSettings* out) const { *out = settings; }
    void SetSettings(const DrcSettings* in);
    int32_t SetFormat(int32_t channels, int32_t rate);
    int32_t Process(int32_t* frames, int32_t count);

    DrcSettings settings{};
    int32_t settingsEnabled = 0;
    int32_t channels = 2;
    int32_t rate = 48000;
};

// Null when Init or SetFormat fails (tag "DRC0"); curve neutral.
CDynamicRangeControl* createDynamicRangeControl(int32_t channels, int32_t rate);

} // namespace mrv
