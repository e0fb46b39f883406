// What the audio library's front end needs of the operating system, and
// nothing more. Two implementations: win32/ (kernel32, COM, MMDevice, WASAPI)
// for the Windows builds and host/ (portable C++ with scriptable virtual
// endpoints, see host/host_control.h) for the native build.
//
// Contract:
// - Nothing here throws. Creation functions return null on failure; queries
//   return false and leave their outputs unspecified.
// - Objects handed out belong to the caller and come as std::unique_ptr
//   (endpoints, clients, render services, format watches, and EventPtr and
//   ThreadPtr, whose deleters close the handle): none can leak or be closed
//   twice. Release never fails. Calls that only use an event or a thread
//   take it as a plain pointer and never keep it.
// - Locks are recursive: the thread that holds one may enter it again and
//   must leave it as often as it entered.
// - Events are auto-reset: a wait that returns an event clears it.
// - The endpoint calls need COM on the calling thread (comInitialize); their
//   objects may be used from any thread of the process afterwards.
#pragma once

#include "audio/primitives/wave_format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mrv::os {

// ---- locks -------------------------------------------------------------

class CRecursiveLock {
public:
    CRecursiveLock() noexcept;
    ~CRecursiveLock();
    CRecursiveLock(const CRecursiveLock&) = delete;
    CRecursiveLock& operator=(const CRecursiveLock&) = delete;
    void Enter() noexcept;
    void Leave() noexcept;

private:
    alignas(16) unsigned char storage_[64];
};

// Holds a lock for a scope.
class CLockHold {
public:
    explicit CLockHold(CRecursiveLock& lock) noexcept : lock_(lock) { lock_.Enter(); }
    ~CLockHold() { lock_.Leave(); }
    CLockHold(const CLockHold&) = delete;
    CLockHold& operator=(const CLockHold&) = delete;

private:
    CRecursiveLock& lock_;
};

// ---- events and waits --------------------------------------------------

struct Event;  // opaque; on Windows the event handle itself
struct Thread; // opaque

// Only the owning pointers below close a handle, so none is closed twice.
// Both accept null; a thread still running goes on by itself.
namespace detail {
void closeEvent(Event* event) noexcept;
void closeThread(Thread* thread) noexcept;

template <class T, void (*Close)(T*) noexcept> struct HandleClose {
    void operator()(T* handle) const noexcept { Close(handle); }
};
} // namespace detail

using EventPtr = std::unique_ptr<Event, detail::HandleClose<Event, detail::closeEvent>>;
using ThreadPtr = std::unique_ptr<Thread, detail::HandleClose<Thread, detail::closeThread>>;

// An unnamed auto-reset event, initially clear; null on failure.
EventPtr createEvent() noexcept;
void setEvent(Event* event) noexcept;

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
inline constexpr int kWaitTimedOut = -1;
inline constexpr int kWaitFailed = -2;
// Waits until one of `count` (1 to 64) events is set and returns the index of
// the first set one in array order, clearing it; kWaitTimedOut after
// `timeoutMs`; kWaitFailed for a bad argument.
int waitAny(Event* const* events, uint32_t count, uint32_t timeoutMs) noexcept;

// ---- threads -------------------------------------------------------------

using ThreadProc = uint32_t (*)(void* argument);
// Starts proc(argument) on a new thread at normal priority; null on failure.
ThreadPtr startThread(ThreadProc proc, void* argument) noexcept;
// True when the thread has ended, waiting up to timeoutMs for it.
bool waitThread(Thread* thread, uint32_t timeoutMs) noexcept;
// Gives the rest of this thread's time slice to another ready thread.
void yieldThread() noexcept;

// ---- pointer probes ------------------------------------------------------

// True when some of the `bytes` bytes at p cannot be read (written). Zero
// bytes are never bad; a null pointer with bytes > 0 always is.
bool isBadReadPtr(const void* p, std::size_t bytes) noexcept;
bool isBadWritePtr(void* p, std::size_t bytes) noexcept;

// ---- system information --------------------------------------------------

struct OsVersion {
    uint32_t major;
    uint32_t minor;
};
// The running system's version; false when it cannot be queried.
bool queryOsVersion(OsVersion& out) noexcept;

// One device as the system DirectSound reports it.
struct DirectSoundDevice {
    bool hasGuid;             // false for the primary device's null GUID
    Guid guid;
    bool hasDescription;      // false for a null description
    std::string description;  // ANSI code page, as reported
};
// The devices reported by DirectSoundEnumerateA (render) or
// DirectSoundCaptureEnumerateA (capture) of the DirectSound in the system
// directory, in reported order. False when that library or function is
// missing (out is then empty).
bool listDirectSoundDevices(bool capture, std::vector<DirectSoundDevice>& out) noexcept;

// ---- COM -----------------------------------------------------------------

enum class ComModel { Apartment, Multithreaded };
enum class ComInit {
    Initialised,         // S_OK: pair with comUninitialize
    AlreadyInitialised,  // S_FALSE: pair with comUninitialize
    ChangedMode,         // usable, but not ours to uninitialise
    Failed,
};
ComInit comInitialize(ComModel model) noexcept;
void comUninitialize() noexcept;

// ---- audio endpoints -------------------------------------------------------

inline constexpr uint32_t kEndpointActive = 0x1;
inline constexpr uint32_t kEndpointDisabled = 0x2;
inline constexpr uint32_t kEndpointNotPresent = 0x4;
inline constexpr uint32_t kEndpointUnplugged = 0x8;

struct EndpointInfo {
    std::wstring id;  // what openEndpoint takes later
    bool hasGuid;     // the endpoint's GUID property was a GUID string
    Guid guid;        // the DirectSound GUID of the same hardware
};
// Render (or capture) endpoints in the states active and unplugged, in the
// system's order. Endpoints whose id cannot be read are left out. False when
// the enumerator or the collection cannot be had.
bool listEndpoints(bool render, std::vector<EndpointInfo>& out) noexcept;

// One pass's render service of an audio client.
class CRenderService {
public:
    virtual ~CRenderService() = default;
    // `frames` writable frames, or null.
    virtual uint8_t* GetBuffer(uint32_t frames) noexcept = 0;
    // Queues `frames` frames of the last GetBuffer to the endpoint.
    virtual bool ReleaseBuffer(uint32_t frames) noexcept = 0;
};

// A shared-mode audio client of one endpoint.
class CAudioClient {
public:
    virtual ~CAudioClient() = default;
    // The shared-mode mix format, copied as copyReportedFormat does.
    virtual bool GetMixFormat(WaveFormatExtensible& out) noexcept = 0;
    // The default device period in 100-ns units.
    virtual bool GetDevicePeriod(int64_t& defaultPeriod) noexcept = 0;
    // Shared mode, event-driven, buffer duration in 100-ns units, periodicity 0.
    virtual bool Initialize(int64_t bufferDuration, const WaveFormatExtensible& format) noexcept = 0;
    // The event is set each time the buffer can take data.
    virtual bool SetEventHandle(Event* event) noexcept = 0;
    virtual bool GetBufferSize(uint32_t& frames) noexcept = 0;
    virtual bool GetCurrentPadding(uint32_t& frames) noexcept = 0;
    // Null on failure.
    virtual std::unique_ptr<CRenderService> GetRenderService() noexcept = 0;
    virtual bool Start() noexcept = 0;
    virtual bool Stop() noexcept = 0;
};

class CEndpoint {
public:
    virtual ~CEndpoint() = default;
    virtual bool GetState(uint32_t& state) noexcept = 0;
    // Null on failure.
    virtual std::unique_ptr<CAudioClient> Activate() noexcept = 0;
};
// The endpoint of the given id, or null.
std::unique_ptr<CEndpoint> openEndpoint(const wchar_t* id) noexcept;

// While it lives, sets `event` each time the device format of the endpoint
// `id` changes; notifications about other endpoints or properties are
// ignored. Deleting it unregisters; no notification arrives afterwards.
class CFormatWatch {
public:
    virtual ~CFormatWatch() = default;
};
std::unique_ptr<CFormatWatch> watchEndpointFormat(const wchar_t* id, Event* event) noexcept;

} // namespace mrv::os
