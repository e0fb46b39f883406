// Sparse ternary dither: a shift register turned into values 0, +level, 0
// or -level, written into a float buffer of fixed length.
//
// Contract:
// - The register starts at 1 and runs on across calls; nothing resets it.
//   Its sequence repeats every 4095 values.
// - Generate(count) fills the first count values of the buffer (count is
//   clamped to 0..capacity) and returns the buffer, which stays owned by the
//   generator and is overwritten by the next call.
// - No allocation after Init, no locks; the engine's caller serialises every
//   call.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

class CNoiseGenerator : public alignAllocator {
public:
    virtual ~CNoiseGenerator();
    // 0xC0000001 when capacity <= 0; 0xC000009A when the buffer fails.
    int32_t Init(int32_t capacity);
    // 0xC0000001 when level <= 0 or NaN (the level stays); otherwise 0.
    int32_t SetLevel(float level);
    // count values in the buffer, which is returned.
    const float* Generate(int32_t count);

    float* buffer = nullptr;
    int32_t capacity = 0;
    int32_t lastCount = 0;
    float level = 1e-10f;
    uint32_t state = 1;
};

// Null when allocation or Init fails (tag "NOG0").
CNoiseGenerator* createNoiseGenerator(int32_t capacity);

} // namespace mrv
