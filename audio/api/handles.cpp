#include "audio/api/handles.h"

#include "audio/api/context_base.h"
#include "audio/api/device.h"
#include "audio/api/device_manager.h"
#include "audio/api/os/lock_annotations.h"
#include "audio/api/os/os.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

namespace mrv {
namespace {
std::atomic<ALCcontext*> gCurrentContext{nullptr};
std::atomic<ALCenum> gAlcError{ALC_NO_ERROR};

// The object of the current context as alcMakeContextCurrent validated it;
// null once that context is retired.
std::atomic<CContextBase*> gCurrentObject{nullptr};
// Callers between reading gCurrentObject and entering its lock, counted in
// one of two slots by phase: retireContext flips the phase and waits for the
// old slot to drain, so a steady stream of new callers cannot hold it off.
std::atomic<uint32_t> gPhase{0};
struct alignas(64) ReaderSlot {
    std::atomic<uint32_t> count{0};
};
ReaderSlot gReaders[2];
// What ThreadSanitizer sees of the two slots: one gate that every caller
// passes shared from counting itself to entering the context lock, and that
// retireContext takes while it waits for them (lock_annotations.h). Without
// it a wait for these callers would be invisible to its lock-order check.
void* readerGate() noexcept { return &gReaders; }

// Serialises the writers of the word and the object, so that the two always
// name the same context.
os::CRecursiveLock& currentWriteLock() {
    static os::CRecursiveLock lock;
    return lock;
}
} // namespace

uint32_t currentCallerSlot() noexcept {
    os::tsan::beforeShared(readerGate());
    os::tsan::afterShared(readerGate());
    return gPhase.load() & 1u;
}

void countCurrentCaller(uint32_t slot) noexcept { gReaders[slot].count.fetch_add(1); }

void uncountCurrentCaller(uint32_t slot) noexcept {
    gReaders[slot].count.fetch_sub(1);
    os::tsan::leaveShared(readerGate());
}

CCurrentLock::CCurrentLock() noexcept {
    const uint32_t slot = currentCallerSlot();
    countCurrentCaller(slot);
    context_ = gCurrentObject.load();
    if (context_ != nullptr) context_->EnterForCall();
    uncountCurrentCaller(slot);
}

CCurrentLock::~CCurrentLock() {
    if (context_ != nullptr) context_->Lock().Leave();
}

void setCurrentContext(ALCcontext* handle, CContextBase* object) noexcept {
    os::CLockHold hold(currentWriteLock());
    if (object != nullptr) object->MarkPublished();
    gCurrentContext.store(handle);
    gCurrentObject.store(object);
}

void retireContext(CContextBase* object) noexcept {
    // One retirement at a time, so that the phase flips of two do not
    // interleave. Callers waited for hold no lock that this thread holds.
    os::CLockHold hold(currentWriteLock());
    // A context that was never current was never read by a caller: nobody
    // to wait for (a context made and destroyed at once, the common churn).
    if (!object->WasPublished()) return;
    CContextBase* expected = object;
    gCurrentObject.compare_exchange_strong(expected, nullptr);
    // A caller that read the object before it was cleared has counted itself
    // in the slot of its phase first; two flips wait out both slots. A
    // caller that counts itself after a flip reads the cleared object.
    os::tsan::beforeShared(readerGate());
    for (int round = 0; round < 2; ++round) {
        const uint32_t old = gPhase.fetch_add(1) & 1u;
        while (gReaders[old].count.load() != 0) std::this_thread::yield();
    }
    os::tsan::afterShared(readerGate());
    os::tsan::leaveShared(readerGate());
}

CContextHold::CContextHold(CDevice* device, HandleCell* cell) noexcept
    : device_(device), cell_(cell), context_(static_cast<CContextBase*>(cell->object)) {}

CContextHold::CContextHold(CContextHold&& other) noexcept
    : device_(other.device_), cell_(other.cell_), context_(other.context_) {
    other.device_ = nullptr;
    other.cell_ = nullptr;
    other.context_ = nullptr;
}

CContextHold::~CContextHold() {
    if (device_ != nullptr) device_->Lock().Leave();
}

CContextHold holdContext(const ALCcontext* handle) noexcept {
    if (handle == nullptr) return {};
    auto* cell = reinterpret_cast<HandleCell*>(const_cast<ALCcontext*>(handle));
    os::CLockHold hold(deviceListLock());
    for (CDevice* device : deviceLists().render) {
        if (!device->IsOpen()) continue;
        device->Lock().Enter();
        if (device->HasContextCell(cell)) return CContextHold(device, cell);  // keeps the device lock
        device->Lock().Leave();
    }
    return {};
}

CContextHold holdCurrentContext() noexcept { return holdContext(gCurrentContext.load()); }

CDevice* findDeviceByHandle(const ALCdevice* handle) noexcept {
    if (handle == nullptr) return nullptr;
    os::CLockHold hold(deviceListLock());
    for (auto* list : {&deviceLists().render, &deviceLists().capture})
        for (CDevice* device : *list)
            if (device->IsOpen() && reinterpret_cast<const ALCdevice*>(device->OwnCell()) == handle) return device;
    return nullptr;
}

ALCcontext* currentContextHandle() noexcept { return gCurrentContext.load(); }
void setAlError(ALenum code) noexcept {
    if (CCurrentLock context; context) context->RecordError(code);
}

void setAlcError(ALCenum code) noexcept {
    ALCenum expected = ALC_NO_ERROR;
    gAlcError.compare_exchange_strong(expected, code);
}

ALCenum takeAlcError() noexcept { return gAlcError.exchange(ALC_NO_ERROR); }

void resetErrorState() noexcept {
    setCurrentContext(nullptr, nullptr);
    gAlcError.store(ALC_NO_ERROR);
}

bool lockAllContexts(std::vector<CContextBase*>& held) noexcept {
    held.clear();
    os::CLockHold hold(deviceListLock());
    // Every device lock before any context lock: a thread that holds a
    // device lock (a context being destroyed) may wait for a context lock,
    // through the callers retireContext waits for, so a later device's lock
    // taken while holding an earlier device's contexts closed a cycle.
    const std::vector<CDevice*>& devices = deviceLists().render;
    for (CDevice* device : devices) device->Lock().Enter();
    bool complete = true;
    for (CDevice* device : devices) {
        if (!device->LockContexts(held)) {
            complete = false;
            break;
        }
    }
    // The contexts outlive the device locks: their destruction enters
    // their own locks first.
    for (auto it = devices.rbegin(); it != devices.rend(); ++it) (*it)->Lock().Leave();
    if (!complete) unlockAllContexts(held);
    return complete;
}

void unlockAllContexts(std::vector<CContextBase*>& held) noexcept {
    // Leaving needs no device lock: a context cannot be destroyed while its
    // lock is held, since its destruction enters that lock.
    for (auto it = held.rbegin(); it != held.rend(); ++it) (*it)->Lock().Leave();
    held.clear();
}

namespace {
bool arrayBytes(long long count, std::size_t size, std::size_t& bytes) {
    if (count < 0) return false;
    unsigned long long total = static_cast<unsigned long long>(count) * size;
    if (size != 0 && total / size != static_cast<unsigned long long>(count)) return false;
    if (total > SIZE_MAX) return false;
    bytes = static_cast<std::size_t>(total);
    return true;
}
} // namespace

bool badReadArray(const void* p, long long count, std::size_t size) noexcept {
    std::size_t bytes = 0;
    return !arrayBytes(count, size, bytes) || os::isBadReadPtr(p, bytes);
}

bool badWriteArray(void* p, long long count, std::size_t size) noexcept {
    std::size_t bytes = 0;
    return !arrayBytes(count, size, bytes) || os::isBadWritePtr(p, bytes);
}

} // namespace mrv
