// The common base of the listener and of every source: a gain and the
// position and velocity interface that both offer.
//
// Contract: vectors are in OpenAL's coordinates (right-handed, z towards the
// listener); the derived classes turn them into the engine's frame. Getters
// and setters return false when refused, leaving everything unchanged.
// Threading: the derived classes take the locks they need.
#pragma once

#include <cmath>

namespace mrv {

class CSoundElement {
public:
    CSoundElement() noexcept = default;
    virtual ~CSoundElement() = default;
    CSoundElement(const CSoundElement&) = delete;
    CSoundElement& operator=(const CSoundElement&) = delete;

    virtual bool GetPosition(float* x, float* y, float* z) = 0;
    // The base refuses only NaN components and stores nothing.
    virtual bool SetPosition(float x, float y, float z) { return !hasNan(x, y, z); }
    virtual bool GetVelocity(float* x, float* y, float* z) = 0;
    virtual bool SetVelocity(float x, float y, float z) { return !hasNan(x, y, z); }
    virtual bool GetGain(float* out) {
        *out = gain_;
        return true;
    }
    // NaN, infinite or negative: false. Otherwise stored.
    virtual bool SetGain(float g) {
        if (!std::isfinite(g) || g < 0.0f) return false;
        gain_ = g;
        return true;
    }

protected:
    static bool hasNan(float x, float y, float z) { return std::isnan(x) || std::isnan(y) || std::isnan(z); }
    float gain_ = 1.0f;
};

} // namespace mrv
