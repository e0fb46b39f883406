// The end of a convolver block in one pass: both ears' valid halves times
// their gains (or crossfaded), rounded to 32-bit integers (saturated at the
// 32-bit limits) and interleaved into stereo frames; and the frames added
// into the owner's. Only the convolver names these.
#pragma once

#include <cstdint>

namespace mrv {

struct FftConvolverBlockEnd {
    const float* valid[2];   // L floats per ear: the new filters' output
    const float* old[2];     // L floats per ear: the old filters' output, or null without a crossfade
    float gain[2];
    float prevGain[2];
    const float* rampUp;     // L entries from the block's place in the crossfade
    const float* rampDown;
    int32_t length;          // L, a multiple of 4
    int32_t* frames;         // L stereo frames
};

// The SSE2 primitives' results: the float products of the generic steps
// (gain, or new x gain x up + old x previous gain x down), then the SSE2
// float-to-32-bit conversion (saturation, rounding to nearest). Only where
// the primitive slots are SSE2.
void fftConvolverBlockEndSse2(const FftConvolverBlockEnd& b);

// dst[i] += src[i] for n samples, wrapping; four a step where the primitive
// slots are SSE2, the generic form for the rest.
void fftConvolverAddGeneric(int32_t* dst, const int32_t* src, int32_t n);
void fftConvolverAddSse2(int32_t* dst, const int32_t* src, int32_t n);

} // namespace mrv
