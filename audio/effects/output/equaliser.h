// The engine's own ten-band float equaliser.
//
// This object passes sound through unchanged until the equaliser is built:
// it accepts the rate and channel count, has no active band, and ProcessFloat
// copies in to out. The engine runs it only while its enable word is set,
// which no operation sets.
//
// No locks; the engine's caller serialises every call.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

class CEqualiser : public alignAllocator {
public:
    virtual ~CEqualiser() = default;
    int32_t Init() { return 0; }
    // 3 unless 8000 <= rate <= 192000.
    int32_t SetSampleRate(int32_t rate);
    // 2, 4, 6, 8; others 5.
    int32_t SetChannels(int32_t channels);
    int32_t DesignBands(int32_t) { return 0; }
    bool IsActive() const { return false; }
    void ProcessFloat(const float* in, float* out, int32_t frames);

    int32_t pending = 0; // set when bands wait for DesignBands
    int32_t rate = 48000;
    int32_t channels = 2;
};

// Allocates (tag "EQL0") and initialises; null on failure.
CEqualiser* createEqualiser();

} // namespace mrv
