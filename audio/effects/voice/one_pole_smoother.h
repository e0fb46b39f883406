// One-pole recursive section y = b*x + a*y1, single-precision float: the
// float path of the obstruction filter, behind the filter-section face.
//
// Contract:
// - SetPole stores the feedback coefficient a, SetGain the input
//   coefficient b; every other setter is ignored. Reset clears y.
// - Process: src may equal dst; other overlaps are not allowed. With a = 0 it
//   is a plain scaling by b. No allocation, no locks.
#pragma once

#include <cstdint>

#include "audio/effects/dsp/iir_section.h"

namespace mrv {

class COnePoleSmoother : public CIirSection {
public:
    void SetGain(float g) override { b = g; }
    void SetPole(float value) override { a = value; }
    void Reset() override { y = 0.0f; }
    float Tick(float x) override;
    void Process(const float* src, float* dst, int32_t frames) override;

    float a = 0.0f;
    float b = 1.0f;
    float y = 0.0f;
};

// a = 0, b = 1, y = 0; null when the allocation fails (tag "ZPF1").
COnePoleSmoother* createSmoother();

} // namespace mrv
