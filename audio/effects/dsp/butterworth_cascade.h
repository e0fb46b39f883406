// Butterworth low-pass or high-pass of order 0 to 7, designed from cutoff and
// sample rate by the bilinear transform and run as a cascade of float
// sections: order / 2 second-order sections and, for an odd order, one
// first-order section.
//
// Contract:
// - Design(order, type, sampleRate, cutoffHz): type 0 low-pass, 1 high-pass.
//   0 on success. 0xC0000001 (object unchanged) when order is outside 0..7,
//   type outside 0..1, sampleRate <= 0, or cutoffHz is not within
//   1 <= cutoffHz < sampleRate / 2 (integer division; NaN refused).
//   0xC000009A when a section cannot be created: the old sections are gone
//   by then, so the cascade copies until the next good Design.
// - The response is -3 dB at the cutoff and 1 at DC (low-pass) or Nyquist
//   (high-pass); a new Design starts from zero state.
// - Process: src may equal dst; other overlaps are not allowed. Order 0, an
//   undesigned or a disabled cascade copies src to dst.
// - No allocation in Process, no locks; one thread at a time.
#pragma once

#include <cstdint>

#include "audio/effects/dsp/iir_section.h"
#include "audio/primitives/alloc.h"

namespace mrv {

class CButterworthCascade : public alignAllocator {
public:
    virtual ~CButterworthCascade();
    int32_t Design(int32_t order, int32_t type, int32_t sampleRate, float cutoffHz);
    void Process(const float* src, float* dst, int32_t frames);
    // Deletes every section and clears the pointers.
    void FreeSections();

    CSecondOrderSection* sections[4] = {nullptr, nullptr, nullptr, nullptr};
    CFirstOrderSection* firstOrder = nullptr;
    int32_t designed = 0;
    int32_t enabled = 1;
    int32_t order = 0;
    int32_t sectionCount = 0;
};

// Null when the allocation fails (tag "CAB2").
CButterworthCascade* createButterworthCascade();

} // namespace mrv
