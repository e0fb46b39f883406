/*
 * Holds the ramp's retargeting and the scalar mixing kernel. The kernel adds each mono sample
 * times each channel's current Q15 gain into interleaved outputs, then advances the ramp once per
 * frame.
 */
#include "audio/engine/speaker_mix.h"

namespace mrv {

void CGainRamp::Retarget(const int32_t* targets, int channels) {
    for (int i = 0; i < channels; ++i) {
        target[i] = int16_t(targets[i]);
        // Example: current 0 and target 1000 give step 10, so 100 advances land exactly on the
        // target. Any gap under 100 in size truncates to step 0 and jumps at once.
        step[i] = int16_t((int32_t(target[i]) - current[i]) / 100);
        if (step[i] == 0) current[i] = target[i];
    }
    counter = 0;
}

void speakerMixGeneric(const int16_t* s, int32_t* out, int frames, int channels, CGainRamp& ramp) {
    for (int n = 0; n < frames; ++n) {
        for (int i = 0; i < channels; ++i) out[i] += (int32_t(ramp.current[i]) * s[n]) >> 15;
        out += channels;
        ramp.Advance(channels);
    }
}

} // namespace mrv
