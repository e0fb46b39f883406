// The host layer's scripted state, shared by its files. Internal.
#pragma once

#include "audio/api/os/host/host_control.h"

#include <condition_variable>
#include <deque>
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
    std::deque<uint8_t> queued;
    std::vector<uint8_t> scratch;
    uint32_t outstanding = 0;  // frames handed out by the last GetBuffer
    bool started = false;
    Event* event = nullptr;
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
    bool dsAvailable = true;
    std::vector<DirectSoundDevice> dsRender, dsCapture;
    int dsCalls = 0;
    int comBalance = 0;
    std::vector<EndpointState> endpoints;
    bool failList[2] = {false, false};  // [render]
    std::vector<std::shared_ptr<ClientState>> clients;
    std::vector<WatchRecord> watches;
    uint64_t serial = 0;
};

HostState& state();
std::function<bool(const void*, std::size_t, bool)> probe();
// Under state().m: the endpoint of that id or null.
EndpointState* findEndpoint(HostState& s, const std::wstring& id);

} // namespace mrv::os::host::detail
