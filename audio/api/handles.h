// Handles, validation, error state and the current context: the rules every
// entry point shares.
//
// Handles: an ALCdevice* is the address of the device's HandleCell, an
// ALCcontext* that of the context's. A handle is validated by finding that
// cell address in the device manager's lists; nothing behind a handle is read
// before it is found, so a stale or garbage handle is never dereferenced.
//
// Lock order (a thread holding a later lock never waits for an earlier one):
//   device-list lock, device locks (several only in device-list order),
//   current-context writers' lock, the callers of the current context
//   (retireContext waits for them, and each of them for one context lock),
//   context lock, source lock, buffer-registry lock, buffer lock. A source's
//   lock is its context's (source.h), entered again inside it.
// So a thread takes every device lock it needs before any context lock
// (lockAllContexts enters all device locks first), and a thread that holds
// a context lock never waits for a device or device-list lock.
// Devices live until the library is unloaded; a context lives while its
// device lock is held (it is destroyed only under that lock). So:
// - CContextHold keeps the device lock of a validated context for its life,
//   and the context may be used while the hold lives.
// - setAlError, holdContext and holdCurrentContext take the device-list lock:
//   never call them while holding a CContextHold or any context, source,
//   buffer-registry or buffer lock. Inside a hold, record errors with
//   hold->RecordError.
//
// The current-context word and the ALC error slot are atomics.
//
// The hot path (CCurrentLock): alcMakeContextCurrent also publishes the
// validated context object beside the word, and every context is retired
// (retireContext) before its device deletes it: the published object is
// cleared and the deleting thread waits until no caller is between reading
// it and entering its lock. So a caller may enter the current context's lock
// with no device-list or device lock at all, and the context lives while it
// holds that lock (its destructor enters the lock first).
#pragma once

#include "mrv_oal/al.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mrv {

class CDevice;
class CContextBase;

// The heap cell behind a device or context handle.
struct HandleCell {
    void* object;
};

inline ALCdevice* toHandle(HandleCell* cell) { return reinterpret_cast<ALCdevice*>(cell); }
inline ALCcontext* toContextHandle(HandleCell* cell) { return reinterpret_cast<ALCcontext*>(cell); }

// A validated context and the device lock that keeps it alive.
class CContextHold {
public:
    CContextHold() noexcept = default;
    CContextHold(CDevice* device, HandleCell* cell) noexcept;  // device lock already entered
    CContextHold(CContextHold&& other) noexcept;
    CContextHold& operator=(CContextHold&&) = delete;
    CContextHold(const CContextHold&) = delete;
    ~CContextHold();

    explicit operator bool() const noexcept { return context_ != nullptr; }
    CContextBase* operator->() const noexcept { return context_; }
    CContextBase* get() const noexcept { return context_; }
    CDevice* device() const noexcept { return device_; }
    HandleCell* cell() const noexcept { return cell_; }

private:
    CDevice* device_ = nullptr;
    HandleCell* cell_ = nullptr;
    CContextBase* context_ = nullptr;
};

// The context whose cell is `handle`, when it belongs to an open render
// device; an empty hold otherwise.
CContextHold holdContext(const ALCcontext* handle) noexcept;
// The valid current context, or an empty hold.
CContextHold holdCurrentContext() noexcept;

// The valid current context's lock, entered for the life of the object,
// taken without the device-list or device lock. Empty when there is no valid
// current context. Inside it, record errors with RecordError; never take the
// device-list or device lock (no setAlError, holdContext or
// holdCurrentContext).
class CCurrentLock {
public:
    CCurrentLock() noexcept;
    ~CCurrentLock();
    CCurrentLock(const CCurrentLock&) = delete;
    CCurrentLock& operator=(const CCurrentLock&) = delete;

    explicit operator bool() const noexcept { return context_ != nullptr; }
    CContextBase* operator->() const noexcept { return context_; }
    CContextBase* get() const noexcept { return context_; }

private:
    CContextBase* context_;
};

// CCurrentLock's steps as a caller of the current context takes them: the
// slot of the phase it reads, its count in that slot (then it reads the
// current object and enters its lock), its count taken back. Named so that
// a test can hold a caller between them; nothing else calls them.
uint32_t currentCallerSlot() noexcept;
void countCurrentCaller(uint32_t slot) noexcept;
void uncountCurrentCaller(uint32_t slot) noexcept;

// Makes `handle` current with its validated object (both null: none). The
// caller holds the object's device lock.
void setCurrentContext(ALCcontext* handle, CContextBase* object) noexcept;
// Called by the device, with its device lock held and no context lock,
// before it deletes `object`: no CCurrentLock reaches the object afterwards.
// Waits for the callers of the current context only when `object` was ever
// current; otherwise none can have read it.
void retireContext(CContextBase* object) noexcept;

// The device whose cell is `handle`, or null. The caller holds the
// device-list lock and keeps it while it uses the device's cell.
CDevice* findDeviceByHandle(const ALCdevice* handle) noexcept;

// The current-context word: a context handle or null. Unvalidated.
ALCcontext* currentContextHandle() noexcept;

// Records an AL error in the valid current context (first error kept);
// dropped without one.
void setAlError(ALenum code) noexcept;
// Records an ALC error in the process-wide slot (first error kept).
void setAlcError(ALCenum code) noexcept;
// Returns the ALC slot and clears it.
ALCenum takeAlcError() noexcept;
// No current context, no ALC error: the state of a freshly loaded library.
void resetErrorState() noexcept;

// Enters the lock of every context of every open render device (under the
// device-list lock, every device lock, then the context locks; the device
// locks are left before it returns) and returns the contexts whose locks it
// entered; unlockAllContexts leaves exactly those, taking no other
// lock, so contexts made or destroyed in between are handled safely. False
// (nothing held) when the record cannot be allocated.
bool lockAllContexts(std::vector<CContextBase*>& held) noexcept;
void unlockAllContexts(std::vector<CContextBase*>& held) noexcept;

// Probe helpers: n elements of `size` bytes; a negative or overflowing count
// is bad.
bool badReadArray(const void* p, long long count, std::size_t size) noexcept;
bool badWriteArray(void* p, long long count, std::size_t size) noexcept;

} // namespace mrv
