// Obstruction and occlusion low-pass of a mono 3D voice.
//
// This object passes sound through unchanged until the filter is built: it
// keeps the rate, level and low-frequency ratio it is given, and its Process
// operations copy src to dst.
//
// Samples: unsigned 8-bit or signed 16-bit, src and dst may be the same.
// No locks; the engine's caller serialises every call.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

class CObstructionFilter : public alignAllocator {
public:
    virtual ~CObstructionFilter() = default;
    int32_t SetSampleRate(int32_t rate);
    // Clamped to -10000..0; returns the clamped value.
    int32_t SetLevel(int32_t millibels);
    // Clamped to 0..1; returns the clamped value.
    float SetLFRatio(float ratio);
    void ProcessU8(const uint8_t* src, uint8_t* dst, int32_t count);
    void ProcessS16(const int16_t* src, int16_t* dst, int32_t count);

    int32_t rate = 48000;
    float level = 0.0f;
    float lfRatio = 0.0f;
};

// Null on allocation failure (tag "MUF0").
CObstructionFilter* createObstructionFilter();

} // namespace mrv
