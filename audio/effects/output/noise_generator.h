// Dither source added before the engine's float equaliser.
//
// This object passes sound through unchanged until the noise generator is
// built: its buffer holds zeros, so adding a block changes nothing. The
// engine adds it only on the equaliser's path, which no operation enables.
//
// No locks; the engine's caller serialises every call.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

class CNoiseGenerator : public alignAllocator {
public:
    virtual ~CNoiseGenerator();
    // 0xC0000001 when capacity <= 0; 0xC000009A when the buffer fails.
    int32_t Init(int32_t capacity);
    // 0xC0000001 when level <= 0 (the level stays).
    int32_t SetLevel(float level);
    // count values (at most the capacity) in the buffer, which is returned.
    const float* Generate(int32_t count);

    float* buffer = nullptr;
    int32_t capacity = 0;
    float level = 1e-10f;
};

// Null when allocation or Init fails (tag "NOG0").
CNoiseGenerator* createNoiseGenerator(int32_t capacity);

} // namespace mrv
