// The gain ramp and mixing kernels of the speaker engines.
//
// Contract:
// - Gains are Q15 int16 per output channel; a mono 16-bit block is added
//   into `channels` interleaved 32-bit outputs as (gain x s) >> 15.
// - The ramp moves the current gains by their steps after each output frame
//   for 100 frames, then sets them to the targets (frame 101 on).
// - Every form (generic, MMX, SSE2) gives bit-identical results. The MMX and
//   SSE2 forms live in their own files and need those instruction sets.
// - channels is 4, 6 or 8. No alignment is required of samples or out.
#pragma once

#include <cstdint>

namespace mrv {

struct CGainRamp {
    int16_t current[8] = {};
    int16_t target[8] = {};
    int16_t step[8] = {};
    int32_t counter = 101;

    // Starts a ramp to new targets: steps of (t - c) / 100, an immediate jump
    // where that is 0.
    void Retarget(const int32_t* targets, int channels);
    // One output frame's advance.
    void Advance(int channels) {
        if (counter < 100) {
            for (int i = 0; i < channels; ++i) current[i] = int16_t(current[i] + step[i]);
            ++counter;
        } else if (counter == 100) {
            for (int i = 0; i < channels; ++i) current[i] = target[i];
            counter = 101;
        }
    }
};

void speakerMixGeneric(const int16_t* s, int32_t* out, int frames, int channels, CGainRamp& ramp);
void speakerMixMmx(const int16_t* s, int32_t* out, int frames, int channels, CGainRamp& ramp);
void speakerMixSse2(const int16_t* s, int32_t* out, int frames, int channels, CGainRamp& ramp);

} // namespace mrv
