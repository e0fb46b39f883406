// Float enhancer for 2, 4, 6 or 8 interleaved channels.
//
// This object passes sound through unchanged until the enhancer is built:
// it keeps its channel count, rate and settings, and Process copies in to
// out. The engine runs it only while its enable word is set, which no
// operation sets.
//
// No locks; the engine's caller serialises every call.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

struct EnhancerSettings {
    float lowBoostDb = 7.0f;
    float highBoostDb = 5.0f;
    float mix = 0.3f;
    float frequencyHz = 80.0f;
};

class CEnhancer : public alignAllocator {
public:
    virtual ~CEnhancer() = default;
    int32_t SetChannels(int32_t n);
    int32_t SetSampleRate(int32_t rate);
    void GetSettings(EnhancerSettings* out) const { *out = settings; }
    void SetSettings(const EnhancerSettings* in) { settings = *in; }
    void Process(const float* in, float* out, int32_t frames);

    int32_t channels = 2;
    float rate = 48000.0f;
    EnhancerSettings settings;
};

// Null for a count other than 2, 4, 6, 8 or on allocation failure (tag "BBE0").
CEnhancer* createEnhancer(int32_t channels);

} // namespace mrv
