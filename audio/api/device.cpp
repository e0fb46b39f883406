/*
 * Keeps each device's open state and its context handle cells under the device's recursive lock,
 * and opens Windows endpoints for CDeviceVista. A Vista open initialises COM, reads the endpoint's
 * mix format through a short-lived audio client and refuses formats that playableMixFormat
 * rejects. CreateContext gets a context from the installed factory and stores it through
 * AddContext. Contexts leave through DestroyContext or a forced close, each retiring the context
 * before deleting it and its cell, and a device counts as closed only when it holds no context
 * cells.
 */
#include "audio/api/device.h"

#include "audio/api/context_base.h"
#include "audio/api/handles.h"

#include <algorithm>
#include <new>

namespace mrv {

namespace {
// Atomic so setContextFactory and CreateContext may run on different threads without a lock; while
// it is null, CreateContext fails.
std::atomic<ContextFactory> gContextFactory{nullptr};
} // namespace

void setContextFactory(ContextFactory factory) noexcept { gContextFactory.store(factory); }

CDevice::CDevice(std::wstring endpointId, bool render, bool hasGuid, const Guid& guid)
    : endpointId_(std::move(endpointId)), render_(render), hasGuid_(hasGuid), guid_(hasGuid ? guid : kNullGuid) {}

// CloseBase is not virtual, so this runs the base close even for a CDeviceVista: remaining
// contexts are deleted, and COM is left alone.
CDevice::~CDevice() { CloseBase(true); }

bool CDevice::Open(ALCenum*) {
    open_.store(true);
    return true;
}

bool CDevice::Close(bool force) { return CloseBase(force); }

bool CDevice::CloseBase(bool force) {
    // Closing a closed device succeeds with nothing to do.
    if (!open_.load()) return true;
    bool empty;
    {
        os::CLockHold hold(lock_);
        if (force) {
            // Retiring waits for callers of the current context under this
            // lock, as DestroyContext does; the lock order allows it (no
            // thread holding a context lock waits for a device lock).
            for (HandleCell* cell : contextCells_) {
                retireContext(static_cast<CContextBase*>(cell->object));
                delete static_cast<CContextBase*>(cell->object);
                cell->object = nullptr;
                delete cell;
            }
            contextCells_.clear();
        }
        // Without force, any remaining cell keeps the device open and Close returns false having
        // changed nothing.
        empty = contextCells_.empty();
        if (empty) open_.store(false);
    }
    if (empty) {
        delete ownCell_;
        ownCell_ = nullptr;
    }
    return empty;
}

bool CDevice::CreateContext(HandleCell**, ALCenum*) { return false; }

bool CDevice::AddContext(CContextBase* context, HandleCell** out) {
    os::CLockHold hold(lock_);
    // Allocation failures are caught here rather than thrown, so on false the caller still owns
    // the context and must delete it, as CreateContext does.
    auto* cell = new (std::nothrow) HandleCell{context};
    if (cell == nullptr) return false;
    try {
        contextCells_.push_back(cell);
    } catch (...) {
        delete cell;
        return false;
    }
    *out = cell;
    return true;
}

bool CDevice::HasContextCell(const HandleCell* cell) {
    os::CLockHold hold(lock_);
    // Checking open_ first means a closed device never claims a cell.
    return open_.load() && std::find(contextCells_.begin(), contextCells_.end(), cell) != contextCells_.end();
}

bool CDevice::DestroyContext(HandleCell* cell) {
    os::CLockHold hold(lock_);
    auto it = std::find(contextCells_.begin(), contextCells_.end(), cell);
    if (it == contextCells_.end()) return false;
    contextCells_.erase(it);
    // Retired before deletion, matching the forced close, so callers of the context are waited for
    // under the device lock.
    retireContext(static_cast<CContextBase*>(cell->object));
    delete static_cast<CContextBase*>(cell->object);
    cell->object = nullptr;
    delete cell;
    return true;
}

bool CDevice::LockContexts(std::vector<CContextBase*>& held) {
    // A closed device locks nothing and reports success.
    if (!open_.load()) return true;
    os::CLockHold hold(lock_);
    for (HandleCell* cell : contextCells_) {
        auto* context = static_cast<CContextBase*>(cell->object);
        try {
            // Recorded before its lock is entered, so when push_back throws, `held` lists exactly
            // the contexts already entered, for the caller to leave.
            held.push_back(context);
        } catch (...) {
            return false;
        }
        context->Lock().Enter();
    }
    return true;
}

// ---- CDeviceVista ------------------------------------------------------------

bool playableMixFormat(const WaveFormatEx& mix) noexcept {
    // Both tests must pass: 48000 Hz with 6 channels plays, 48000 Hz with 1 channel or 22050 Hz
    // with 2 channels does not.
    const bool rate = mix.samplesPerSec == 44100 || mix.samplesPerSec == 48000 || mix.samplesPerSec == 96000 ||
                      mix.samplesPerSec == 192000;
    const bool channels = mix.channels == 2 || mix.channels == 4 || mix.channels == 6 || mix.channels == 8;
    return rate && channels;
}

// COM stays as it is: a device deleted at unload runs on the unloading thread,
// which is not the thread that initialised COM for it.
CDeviceVista::~CDeviceVista() = default;

bool CDeviceVista::Open(ALCenum* refusal) {
    if (IsOpen()) return true;
    os::ComInit com = os::comInitialize(os::ComModel::Multithreaded);
    if (com == os::ComInit::Failed) return false;
    // Both outcomes count as owning one COM initialisation, which a failed open or a later Close
    // balances with one comUninitialize.
    bool ownsCom = com == os::ComInit::Initialised || com == os::ComInit::AlreadyInitialised;

    bool ok = false;
    WaveFormatExtensible mix{};
    // Endpoint and client are released when this block ends; only the mix format read through them
    // is kept.
    if (std::unique_ptr<os::CEndpoint> endpoint = os::openEndpoint(EndpointId().c_str())) {
        uint32_t state = 0;
        if (endpoint->GetState(state) && state == os::kEndpointActive) {
            if (std::unique_ptr<os::CAudioClient> client = endpoint->Activate()) ok = client->GetMixFormat(mix);
        }
    }
    // The refusal code is set only for an unplayable format; an inactive or unreadable endpoint
    // fails without touching *refusal.
    if (ok && !playableMixFormat(mix.format)) {
        ok = false;
        if (refusal != nullptr) *refusal = ALC_INVALID_DEVICE;
    }
    if (!ok || !CDevice::Open()) {
        // A failed open leaves COM as it found it.
        if (ownsCom) os::comUninitialize();
        return false;
    }
    // Stored only on success, so a failed open keeps the values of the last successful one.
    mixFormat_ = mix;
    comInitialised_ = ownsCom;
    return true;
}

bool CDeviceVista::Close(bool force) {
    if (!IsOpen()) return true;
    // While contexts remain (without force), COM stays initialised so the open device keeps
    // working.
    if (!CloseBase(force)) return false;
    if (comInitialised_) os::comUninitialize();
    comInitialised_ = false;
    return true;
}

bool CDeviceVista::CreateContext(HandleCell** out, ALCenum* refusal) {
    if (out == nullptr) return false;
    ContextFactory factory = gContextFactory.load();
    if (factory == nullptr || !IsOpen()) return false;
    CContextBase* context = factory(*this, refusal);
    if (context == nullptr) return false;
    // AddContext leaves the context untouched on failure, so it is deleted here.
    if (!AddContext(context, out)) {
        delete context;
        return false;
    }
    return true;
}

} // namespace mrv
