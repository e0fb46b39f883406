// Float high-pass of order 0, 1 or 2 per channel for interleaved stereo,
// built from first-order all-pass sections: each stage outputs half the
// difference between its input and its all-pass, which is -3 dB at the
// cutoff and 1 at half the rate.
//
// Contract:
// - Samples are floats of any scale; in and out may be the same buffer,
//   other overlaps are not allowed.
// - Order 0 on both channels copies (nothing when in == out); a channel of
//   order 0 passes unchanged.
// - No allocation, no locks; the engine's caller serialises every call.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

class CStereoHighPass : public alignAllocator {
public:
    struct Channel {
        int32_t cutoff = 0;
        int32_t order = 0;
        float coefficient = 0.0f;
        float in1 = 0.0f;  // stage-1 input state
        float in2 = 0.0f;  // stage-2 input state
        float out1 = 0.0f; // stage-1 output state
        float out2 = 0.0f; // stage-2 output state
    };

    // 0xC0000001 unless 8000 <= rate <= 192000 and channels == 2. A new rate
    // redesigns both channels (0xC0000001 when either refuses it).
    int32_t SetFormat(int32_t rate, int32_t channels);
    // channel 0, 1 or -1 for both. 0xC0000001, with both orders set to 0,
    // for a cutoff outside 0..rate / 2, an order outside 0..2 or another
    // channel; otherwise the channels take cutoff and order with cleared
    // states; 0.
    int32_t SetChannel(int32_t cutoff, int32_t order, int32_t channel);
    bool IsActive() const { return ch[0].order > 0 || ch[1].order > 0; }
    // Nothing unless channels is 2.
    void Process(const float* in, float* out, int32_t frames);

    int32_t rate = 0; // read as 48000 while 0
    int32_t channels = 2;
    Channel ch[2];
};

// Null on allocation failure (tag "P003").
CStereoHighPass* createStereoHighPass();

} // namespace mrv
