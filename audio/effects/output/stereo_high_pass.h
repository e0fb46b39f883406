// Float high-pass of order 0, 1 or 2 per channel for interleaved stereo.
//
// This object passes sound through unchanged until the high-pass is built:
// it accepts its format and channel settings, stays inactive, and Process
// copies in to out. The engine configures it with order 0, so it never
// filters.
//
// No locks; the engine's caller serialises every call.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

class CStereoHighPass : public alignAllocator {
public:
    // 0xC0000001 unless 8000 <= rate <= 192000 and channels == 2.
    int32_t SetFormat(int32_t rate, int32_t channels);
    // channel 0, 1 or -1 for both; 0xC0000001 (both orders 0) for a cutoff
    // above rate / 2, order above 2 or another channel.
    int32_t SetChannel(int32_t cutoff, int32_t order, int32_t channel);
    bool IsActive() const { return order[0] > 0 || order[1] > 0; }
    void Process(const float* in, float* out, int32_t frames);

    int32_t rate = 0;
    int32_t channels = 2;
    int32_t cutoff[2] = {0, 0};
    int32_t order[2] = {0, 0};
};

// Null on allocation failure (tag "P003").
CStereoHighPass* createStereoHighPass();

} // namespace mrv
