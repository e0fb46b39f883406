// A cascade of float second-order sections loaded from coefficient rows.
//
// Contract:
// - A row is b0, b1, b2, a0, a1, a2; a0 is carried and not used (rows hold
//   1.0 there). Each section computes e = gain*x;
//   y = b0*e + b1*x1 + b2*x2 - a1*y1 - a2*y2 (x1, x2 past values of e): the
//   gain scales the input of every section, not only the first.
// - Sections run one after the other, each over the whole block.
// - Allocate(maxSections): 0; 0xC0000001 for maxSections <= 0; 0xC000009A
//   when a table cannot be allocated (the cascade then has no capacity).
// - SetCoefficients(rows, sections, gain): 0xC0000001 (nothing changed) for
//   sections outside 0..capacity or null rows; otherwise stores the rows and
//   the gain and clears the state of the whole capacity; 0.
// - Process: src may equal dst; other overlaps are not allowed. With no
//   sections in use it copies. No allocation while processing, no locks.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

class CBiquadCascade : public alignAllocator {
public:
    virtual ~CBiquadCascade();
    virtual int32_t Allocate(int32_t maxSections);
    virtual int32_t SetCoefficients(const float* rows, int32_t sections, float gain);
    virtual void ProcessInPlace(float* values, int32_t frames);
    virtual void Process(const float* src, float* dst, int32_t frames);

    float gain = 1.0f;
    int32_t capacity = 0;
    int32_t sectionCount = 0;
    float* coefficients = nullptr; // capacity rows of 6
    float* state = nullptr;        // capacity rows of y1, y2, x1, x2
};

// Constructs and allocates maxSections; null when either fails (tag "BIIR").
CBiquadCascade* createBiquadCascade(int32_t maxSections);

} // namespace mrv
