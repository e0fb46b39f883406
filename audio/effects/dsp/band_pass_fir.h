// Windowed-sinc band-pass filter, single-precision float, run by a
// CFirConvolver that it owns.
//
// Contract, edges as fractions of the sample rate:
// - Design(lowEdge, highEdge, length, window): 0xC0000001 (nothing changed)
//   when the edges are NaN or highEdge < lowEdge, before or after clamping
//   lowEdge to >= 0 and highEdge to <= 0.5, or when designBandPass refuses the
//   length. The whole band 0..0.5 makes a pass-through. 0xC000009A when a
//   temporary array cannot be allocated (nothing changed) or the convolver
//   cannot take the taps (then a pass-through). The filter is active only
//   after a design that succeeded.
// - Process(src, dst, frames): pass-through copy or the convolution, in
//   chunks of 32; src may equal dst.
// - designBandPass(taps, centre, width, length, window): odd lengths only
//   (0xC0000001 otherwise); sinc band-pass of `width` around `centre`,
//   multiplied by designWindow(type window, beta 6); 0xC000009A when the
//   window array cannot be allocated; 0xC0000001 when designWindow refuses
//   the window type (taps unwindowed then).
// - Allocation only in the design calls; no locks; one thread at a time.
#pragma once

#include <cstdint>

#include "audio/effects/dsp/fir_convolver.h"
#include "audio/primitives/alloc.h"

namespace mrv {

class CBandPassFir : public alignAllocator {
public:
    virtual ~CBandPassFir();
    virtual int32_t Init();
    virtual int32_t Design(float lowEdge, float highEdge, int32_t length, int32_t window);
    virtual void Process(const float* src, float* dst, int32_t frames);

    CFirConvolver* convolver = nullptr;
    int32_t active = 0;
};

// Constructs and runs Init; null when either fails (tag "BPW0").
CBandPassFir* createBandPassFir();

int32_t designBandPass(float* taps, float centre, float width, int32_t length, int32_t window);

} // namespace mrv
