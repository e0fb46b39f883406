// Direct-form FIR convolver, single-precision float.
//
// Contract:
// - SetCoefficients(taps, length): 0; 0xC0000001 for null taps or a length
//   below 1 (coefficients unchanged); 0xC000009A when a buffer cannot be
//   allocated (the convolver is then empty). The history restarts at zero.
// - ConvolveChunk(src, dst, frames) with 1 <= frames <= 32 is the causal
//   convolution y[i] = sum over j of taps[j] * x[i - j], continuing the
//   signal of earlier chunks. src may equal dst. An empty convolver writes
//   zeros; frames outside 1..32 do nothing.
// - createFirConvolver records for all convolvers whether the processor has
//   SSE2; then the dot products run four wide, which may differ from the
//   generic form in the last bits (another summation order).
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

inline constexpr int32_t kFirMaxChunk = 32;

class CFirConvolver : public alignAllocator {
public:
    virtual ~CFirConvolver();
    int32_t SetCoefficients(const float* taps, int32_t length);
    void ConvolveChunk(const float* src, float* dst, int32_t frames);

    int32_t lastTap = -1;
    float* taps = nullptr;    // reversed: taps[i] = given[length - 1 - i]
    float* history = nullptr; // length + 31 floats
};

// Null when the allocation fails (tag "CVF0").
CFirConvolver* createFirConvolver();

// The four-wide dot product of the convolver (fir_convolver_sse2.cpp):
// sum of a[j] * b[j] for j < n. Exposed for the tests that compare the forms.
float firDotSse2(const float* a, const float* b, int32_t n);
// Selects the form for all convolvers (what createFirConvolver records).
void firConvolverUseSse2(bool on);

} // namespace mrv
