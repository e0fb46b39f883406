// The context class every device makes: plays the context's mix through a
// shared-mode, event-driven audio client on the device's endpoint, in the
// endpoint's mix format rendered as 16-bit PCM.
//
// One render thread per context waits for the client's buffer-ready event
// and runs a render pass: the client's free room is filled first from the
// last pass's surplus (the carry-over), then by engine cycles. While no
// source plays, the keep-alive voice plays silence and a pass only tops the
// client up to the minimum fill. A change of the endpoint's mix format
// rebuilds the client and the engine format, keeping sources and queues.
// A mix format that no context plays (playableMixFormat, device.h) fails
// Init; a running context whose endpoint changes to one feeds its client
// silence up to the minimum fill and holds its sources still (they keep
// their state and offsets) until the endpoint changes to one it plays.
//
// Contract:
// - Init (through the factory, see createContextVista) sets up everything or
//   fails; a context whose Init failed has nothing running and is deleted.
// - Each render pass, rebuild and Start runs under the context lock. The
//   render thread takes only that lock, then source locks, then buffer locks.
// - The output settings (outputBufferMs, effectiveMinimumFillMs) are read at
//   set-up and at each rebuild.
// - Destruction (under the device lock) stops the client, ends the render
//   thread (waiting 3000 ms, and past that only until a thread inside its
//   loop has let go of the context; a thread that has not started by then
//   returns at once when it does) and then tears the context down.
#pragma once

#include "audio/api/context.h"
#include "audio/api/os/os.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace mrv {

class CDeviceVista;

class CContextVista : public CContext {
public:
    explicit CContextVista(CDevice* device) noexcept;
    ~CContextVista() override;

    // Audio client set up and initialised, keep-alive voice attached, events
    // made, render thread running (the client is not started). False on any
    // failure of those.
    bool Init(CDevice* device) override;
    // Pre-fills the client with silence up to the minimum fill, starts it
    // and has the render thread run a pass at once; once.
    void Start() override;
    // True while the endpoint's mix format is one no context plays (under the
    // lock): the client then gets silence.
    bool OutputRefused() const noexcept { return outputRefused_; }

    // One service of the client's buffer; see the file comment.
    void RenderPass();
    // Rebuilds the client after a device-format change.
    void ReinitAfterFormatChange();

    // Bytes the client is kept filled to while no source plays (under the lock).
    uint32_t MinimumFill() const noexcept { return minimumFill_; }
    // Render passes and rebuilds finished so far (for tests and diagnostics).
    uint32_t PassCount() const noexcept { return passes_.load(); }
    uint32_t RebuildCount() const noexcept { return rebuilds_.load(); }

private:
    static uint32_t RenderThread(void* argument);
    // The bodies of RenderPass and ReinitAfterFormatChange, under the lock.
    void ServeClient();
    void Rebuild();
    bool SetUpClient();
    bool InitialiseClient();
    void ComputeMinimumFill();
    void ReleaseClient();

    std::unique_ptr<os::CFormatWatch> watch_;
    std::unique_ptr<os::CAudioClient> client_;
    os::EventPtr bufferReady_;
    os::EventPtr formatChanged_;
    os::EventPtr quit_;
    os::ThreadPtr thread_;
    struct ThreadLink;
    ThreadLink* threadLink_ = nullptr;
    uint32_t minimumFill_ = 0;
    bool outputRefused_ = false;
    // Set by the render thread as its last touch of the context.
    std::atomic<bool> threadLeft_{false};
    std::atomic<uint32_t> passes_{0};
    std::atomic<uint32_t> rebuilds_{0};
};

// The device's context factory: a CContextVista, initialised, or null (with
// *refusal set to ALC_INVALID_VALUE when the endpoint's mix format is one no
// context plays).
CContextBase* createContextVista(CDeviceVista& device, ALCenum* refusal);

} // namespace mrv
