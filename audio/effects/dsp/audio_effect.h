// The common face of the small per-voice effects: created by a factory,
// started by Init, set by rate, level and low-frequency ratio, run on 8-bit
// or 16-bit mono samples. Only the destructor is implemented here.
//
// Contract for every effect of this face:
// - Init: 0, or 0xC000009A when an allocation fails (the factory then
//   destroys the object and returns null).
// - Setters clamp and never fail; SetLevel and SetLFRatio return the value
//   they stored.
// - ProcessU8 / ProcessS16: count samples from src to dst; src may equal dst,
//   other overlaps are not allowed. No allocation, no locks; one thread at a
//   time per object.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

class CAudioEffect : public alignAllocator {
public:
    virtual ~CAudioEffect() = default;
    virtual int32_t Init() = 0;
    virtual int32_t SetSampleRate(int32_t rate) = 0;
    virtual int32_t SetLevel(int32_t millibels) = 0;
    virtual float SetLFRatio(float ratio) = 0;
    virtual void ProcessU8(const uint8_t* src, uint8_t* dst, int32_t count) = 0;
    virtual void ProcessS16(const int16_t* src, int16_t* dst, int32_t count) = 0;
};

} // namespace mrv
