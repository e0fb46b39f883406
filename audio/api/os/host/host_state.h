// The host layer's scripted state, shared by its files. Internal.
#pragma once

#include "audio/api/os/host/host_control.h"

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace mrv::os::host::detail {

struct ClientState {
    std::wstring endpointId;
    bool initialised = false;
    uint64_t serial = 0;  // order of initialisation
    WaveFormatExtensible format{};
    uint32_t bufferFrames = 0;
    uint32_t blockAlign = 0;
    // Released bytes not yet consumed: a ring of the whole buffer, sized once
    // at Initialize so serving the client allocates nothing.
    std::vector<uint8_t> ring;
    std::size_t head = 0;    // oldest queued byte
    std::size_t queued = 0;  // bytes queued
    std::vector<uint8_t> scratch;  // what GetBuffer hands out, as large as the buffer
    uint32_t outstanding = 0;  // frames handed out by the last GetBuffer
    bool started = false;
    Event* event = nullptr;
    std::chrono::steady_clock::time_point servedAt{};  // the last GetRenderService
    std::chrono::steady_clock::time_point eventAt{};   // the last event consume set
    bool eventPending = false;                         // set since the last release
    uint64_t framesSinceEvent = 0;                     // consumed since consume last set the event
};

struct WatchRecord {
    std::wstring endpointId;
    Event* event;
    uint64_t key;
};

struct EndpointState {
    EndpointConfig config;
    std::vector<uint8_t> rendered;
};

struct HostState {
    std::mutex m;
    std::condition_variable queuedGrew;  // signalled under m when a client queues frames
    OsVersion version{6, 1};
    bool versionFails = false;
    std::shared_ptr<std::function<bool(const void*, std::size_t, bool)>> probe;
    // Whether probe is set, readable without m: the probes of every AL call
    // then do not queue behind the render thread's client calls on m.
    std::atomic<bool> hasProbe{false};
    bool dsAvailable = true;
    std::vector<DirectSoundDevice> dsRender, dsCapture;
    int dsCalls = 0;
    int comBalance = 0;
    std::vector<EndpointState> endpoints;
    bool failList[2] = {false, false};  // [render]
    std::vector<std::shared_ptr<ClientState>> clients;
    std::vector<WatchRecord> watches;
    uint64_t serial = 0;
    ServiceTimer timer = nullptr;
    void* timerUser = nullptr;
};

HostState& state();
// Keeps an event alive past its owner's close, so that it can be set once the
// host lock is left: a thread woken while the setter still holds that lock
// would only wake to wait for it. Every hold is given back by releaseEvent.
void holdEvent(Event* event) noexcept;
void releaseEvent(Event* event) noexcept;
std::function<bool(const void*, std::size_t, bool)> probe();
// Under state().m: the endpoint of that id or null.
EndpointState* findEndpoint(HostState& s, const std::wstring& id);

} // namespace mrv::os::host::detail
