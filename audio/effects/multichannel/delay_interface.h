// The delay interface that the delay effect and the surround delay share, and
// the factory helper of the multichannel modules.
//
// Contract of the interface (each module's header adds its own rules):
// - Init(maxDelayMs): 0 or an NT-style failure; the factories destroy an
//   object whose Init failed.
// - SetChannels(channels) is SetFormat(channels, current rate).
// - Process*: in place allowed; no allocation, no locks.
// - SetChannelDelay(channel, ms): channels above 7 ignored with result 0.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

class CDelayInterface : public alignAllocator {
public:
    virtual ~CDelayInterface() = default;
    virtual int32_t Init(int32_t maxDelayMs) = 0;
    virtual int32_t SetChannels(int32_t channels) = 0;
    virtual int32_t SetFormat(int32_t channels, uint32_t sampleRate) = 0;
    virtual void ProcessPlanar(const float* const* in, float* const* out, int32_t frames) = 0;
    virtual void ProcessInterleaved(const float* in, float* out, int32_t frames) = 0;
    virtual int32_t SetChannelDelay(uint32_t channel, int32_t ms) = 0;
};

// Allocates a T from the tagged allocator and runs its Init(args...); null
// when either fails (the half-made object is destroyed).
template <class T, class... Args>
T* createModule(uint32_t tag, Args... args) {
    T* m = new (0, tag) T();
    if (m == nullptr) return nullptr;
    if (m->Init(args...) != 0) {
        delete m;
        return nullptr;
    }
    return m;
}

} // namespace mrv
