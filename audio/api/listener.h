// The listener of a context: its position, velocity and orientation live in
// the context's listener block (the engine's), its gain in the context, which
// turns it into the engine's master volume (CContext::SetListenerGain).
//
// Contract:
// - A CListener is a view of one context, made for the duration of a call
//   while that context is held. Every read and write takes the context lock.
// - Vectors are in OpenAL's coordinates; z is negated into the engine's frame
//   on the way in and back on the way out.
// - Setters return false when refused (no listener block, NaN or infinite
//   components, a zero orientation vector, a negative gain), changing nothing.
#pragma once

#include "audio/api/source/sound_element.h"

namespace mrv {

class CContext;

class CListener : public CSoundElement {
public:
    explicit CListener(CContext& context) noexcept : context_(context) {}

    bool GetPosition(float* x, float* y, float* z) override;
    bool SetPosition(float x, float y, float z) override;
    bool GetVelocity(float* x, float* y, float* z) override;
    bool SetVelocity(float x, float y, float z) override;
    bool GetGain(float* out) override;
    // Above 1 the gain is stored and the output stays at 0 dB.
    bool SetGain(float g) override;
    // at[3] then up[3].
    bool GetOrientation(float* six);
    bool SetOrientation(const float* six);

private:
    CContext& context_;
};

} // namespace mrv
