// The part of a context that the front end's shared rules need: its lock, its
// AL error slot, its device, and the values the queries report. The context
// class proper derives from it and adds the engine, listener, sources and
// output (it is made by the device's context factory, see device.h).
//
// Contract:
// - Allocated through the tagged allocator (alignAllocator) and deleted only
//   by its device (CDevice::DestroyContext, or a forced close), under the
//   device lock. So a caller that holds the device lock (a CContextHold, see
//   handles.h) may use it.
// - Every field below is guarded by Lock(). The render thread takes Lock() for
//   each render pass.
#pragma once

#include <atomic>

#include "mrv_oal/al.h"
#include "audio/api/os/os.h"
#include "audio/primitives/wave_format.h"
#include "audio/primitives/alloc.h"

namespace mrv {

class CDevice;
class CContext;

class CContextBase : public alignAllocator {
public:
    explicit CContextBase(CDevice* device) noexcept : device_(device) {}
    virtual ~CContextBase();
    CContextBase(const CContextBase&) = delete;
    CContextBase& operator=(const CContextBase&) = delete;

    os::CRecursiveLock& Lock() noexcept { return lock_; }

    // The render thread's entry of Lock(): callers that enter through
    // EnterForCall stand back while it waits, so that a render pass waits for
    // at most the call in progress, not for a stream of calls from many
    // threads that would win the lock over and over.
    void EnterForRender() noexcept {
        renderWaiting_.fetch_add(1);
        lock_.Enter();
        renderWaiting_.fetch_sub(1);
    }
    // An application call's entry of Lock(): first lets a waiting render pass
    // in. Bounded, so that a thread that already holds the lock (which the
    // render thread then waits for) goes on after a few dozen yields.
    void EnterForCall() noexcept {
        for (int i = 0; i < kRenderYields && renderWaiting_.load() != 0; ++i) os::yieldThread();
        lock_.Enter();
    }
    CDevice* Device() const noexcept { return device_; }
    // Whether the context was ever published as the current context (so a
    // caller may have read it): set and read under the current-context
    // writers' lock (handles.cpp) only.
    void MarkPublished() noexcept { published_ = true; }
    bool WasPublished() const noexcept { return published_; }

    // Keeps the first error since the last read.
    void RecordError(ALenum code) noexcept;
    // The recorded error, leaving AL_NO_ERROR behind.
    ALenum TakeError() noexcept;

    // This context as the full context class, or null (the base class).
    virtual CContext* FullContext() noexcept { return nullptr; }

    // The listener block's Doppler factor and speed of sound; false while the
    // context has no listener block (the base class never has one).
    virtual bool ListenerDoppler(float& dopplerFactor, float& speedOfSound) const noexcept;

    // Reported by the queries; written by the context class.
    float dopplerVelocity = 1.0f;
    ALenum distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    int32_t refresh = 20;
    int32_t stereoBudget = 16;
    int32_t monoBudget = 50;
    WaveFormatExtensible outputFormat{};

private:
    static constexpr int kRenderYields = 32;
    os::CRecursiveLock lock_;
    std::atomic<int> renderWaiting_{0};
    CDevice* device_;
    bool published_ = false;
    ALenum error_ = AL_NO_ERROR;
};

} // namespace mrv
