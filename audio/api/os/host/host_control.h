// Test controls of the host operating-system layer (native build only).
//
// The host layer stands in for Windows with state a test scripts: the system
// version, the DirectSound device lists, the pointer probes, COM on each
// thread, and virtual audio endpoints. A virtual endpoint has an id, a state,
// an optional DirectSound GUID and a mix format; its audio clients behave
// like shared-mode, event-driven ones: frames released to a client are queued
// (the padding) until the test consumes them, which appends their bytes to the
// endpoint's rendered bytes and sets the client's event. Failures of single
// calls are scripted per endpoint.
//
// Threading: every control may be called from any thread; the state is
// guarded by one lock. reset() must not run while objects of the layer live.
#pragma once

#include "audio/api/os/os.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mrv::os::host {

// Back to the defaults: version 6.1, DirectSound present with no devices, no
// endpoints, the default probes (null and the lowest 64 KiB are bad).
void reset();

void setOsVersion(uint32_t major, uint32_t minor);
void failOsVersionQuery(bool fail);

// probe(p, bytes, write) returns true for a bad range; an empty function
// restores the default probes.
void setPointerProbe(std::function<bool(const void*, std::size_t, bool)> probe);

// The lists the two DirectSound enumerations report; `available` false makes
// the library (both functions) missing.
void setDirectSound(bool available, std::vector<DirectSoundDevice> render, std::vector<DirectSoundDevice> capture);
// How many times either enumeration function was called.
int directSoundCalls();

// Balance of comInitialize results to be paired minus comUninitialize calls,
// over all threads.
int comBalance();

// Calls of a virtual endpoint that a test can make fail.
enum Fail : uint32_t {
    kFailActivate = 1u << 0,
    kFailGetState = 1u << 1,
    kFailMixFormat = 1u << 2,
    kFailDevicePeriod = 1u << 3,
    kFailInitialize = 1u << 4,
    kFailSetEvent = 1u << 5,
    kFailBufferSize = 1u << 6,
    kFailPadding = 1u << 7,
    kFailRenderService = 1u << 8,
    kFailGetBuffer = 1u << 9,
    kFailStart = 1u << 10,
    kFailWatch = 1u << 11,
};

struct EndpointConfig {
    std::wstring id;
    bool render = true;
    uint32_t state = kEndpointActive;
    bool hasGuid = false;
    Guid guid{};
    WaveFormatExtensible mixFormat{};
    int64_t devicePeriod = 100000;  // 10 ms
    uint32_t failures = 0;          // Fail bits
    // The rendered bytes keep the first this many bytes consumed and drop
    // the rest, so a long run (a benchmark) holds bounded memory.
    std::size_t renderedLimit = std::size_t(256) << 20;
    // Off: consume sets the client's event on every call, so a test can take
    // a few frames and see the client refill at once. On: consume sets it
    // once per device period of frames taken, as a sound card does, however
    // finely the consumer takes them.
    bool eventPerPeriod = false;
};

// Endpoints are listed in the order they were added.
void addEndpoint(const EndpointConfig& config);
// Makes the render (capture) collection unobtainable.
void failEndpointList(bool render, bool fail);
void setEndpointState(const std::wstring& id, uint32_t state);
void setEndpointFailures(const std::wstring& id, uint32_t failures);
// Changes the mix format and notifies the endpoint's format watches.
void setMixFormat(const std::wstring& id, const WaveFormatExtensible& format);

// Consumes up to `frames` queued frames of the endpoint's most recently
// initialised client into its rendered bytes and sets that client's event
// (see eventPerPeriod).
// Returns the frames consumed.
uint32_t consume(const std::wstring& id, uint32_t frames);
// Blocks until the endpoint's most recently initialised client holds at least
// `frames` queued frames, or `timeoutMs` has passed; returns the frames queued
// then (0 when there is no such client). Lets a consumer drain an endpoint as
// fast as it is filled without polling.
uint32_t waitQueued(const std::wstring& id, uint32_t frames, uint32_t timeoutMs);
std::vector<uint8_t> renderedBytes(const std::wstring& id);
// For benchmarks: called, under the layer's lock, each time a client releases
// a buffer, with the nanoseconds since it last got its render service and
// since consume last set its event (-1 when consume has not set it since the
// previous release). Null stops the calls; reset() stops them too.
using ServiceTimer = void (*)(void* user, int64_t sinceServiceNs, int64_t sinceEventNs);
void setServiceTimer(ServiceTimer timer, void* user);
// Of the most recently initialised client: frames queued, buffer frames,
// whether it runs, the format and duration it was initialised with.
uint32_t queuedFrames(const std::wstring& id);
uint32_t bufferFrames(const std::wstring& id);
bool isStarted(const std::wstring& id);
WaveFormatExtensible initialisedFormat(const std::wstring& id);
// Audio clients of the endpoint alive now.
int liveClients(const std::wstring& id);
// Threads blocked in Enter on this lock now (tests wait for it to prove that
// another thread has reached a lock).
int lockWaiters(CRecursiveLock& lock);
int liveWatches(const std::wstring& id);

} // namespace mrv::os::host
