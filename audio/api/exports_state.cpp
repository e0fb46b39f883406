// Error state, current context and devices: alGetError, alcGetError,
// alcMakeContextCurrent, alcGetCurrentContext, alcGetContextsDevice,
// alcOpenDevice, alcCloseDevice.
#include "mrv_oal/exports.h"
#include "audio/api/context_base.h"
#include "audio/api/device.h"
#include "audio/api/device_manager.h"
#include "audio/api/handles.h"

#include <new>

using namespace mrv;

extern "C" ALenum alGetError(void) {
    // holdCurrentContext checks the current-context word against the open render devices. Without
    // a valid context there is no error slot to read, so AL_INVALID_OPERATION is reported.
    // Otherwise the kept device lock keeps the context alive while its error is taken.
    CContextHold context = holdCurrentContext();
    if (!context) return AL_INVALID_OPERATION;
    return context->TakeError();
}

// The device argument is ignored, because ALC errors share one process-wide slot, read and reset
// to ALC_NO_ERROR in one exchange.
extern "C" ALCenum alcGetError(ALCdevice*) { return takeAlcError(); }

extern "C" ALCboolean alcMakeContextCurrent(ALCcontext* context) {
    if (context == nullptr) {
        setCurrentContextHandle(nullptr);
        return ALC_TRUE;
    }
    // Stored while the context's device lock is held, so that it cannot be
    // destroyed between the check and the store.
    CContextHold hold = holdContext(context);
    // An unknown or stale handle leaves the current context unchanged and records no ALC error.
    if (!hold) return ALC_FALSE;
    setCurrentContextHandle(context);
    return ALC_TRUE;
}

extern "C" ALCcontext* alcGetCurrentContext(void) { return currentContextHandle(); }

extern "C" ALCdevice* alcGetContextsDevice(ALCcontext* context) {
    ALCdevice* result = nullptr;
    {
        CContextHold hold = holdContext(context);
        // The hold lives only in this block, so the device lock is left before the error is
        // recorded.
        if (hold) result = toHandle(hold.device()->OwnCell());
    }
    if (result == nullptr) setAlcError(ALC_INVALID_CONTEXT);
    return result;
}

extern "C" ALCdevice* alcOpenDevice(const ALCchar* name) {
    enumerateDevicesOnce();
    refreshDeviceNames();
    os::CLockHold hold(deviceListLock());
    // A null name selects the default render device. A name that matches no device returns null
    // without setting an ALC error.
    CDevice* device = findDeviceByName(name != nullptr ? name : defaultRenderName());
    if (device == nullptr) return nullptr;
    // Opening an already open device returns its existing handle rather than making a second cell.
    if (device->IsOpen()) return toHandle(device->OwnCell());
    if (!device->Open()) return nullptr;
    auto* cell = new (std::nothrow) HandleCell{device};
    if (cell == nullptr) {
        // An open device without a handle could never be closed.
        device->Close(false);
        return nullptr;
    }
    device->SetOwnCell(cell);
    return toHandle(cell);
}

extern "C" ALCboolean alcCloseDevice(ALCdevice* handle) {
    bool valid = false, closed = false;
    {
        os::CLockHold hold(deviceListLock());
        if (CDevice* device = findDeviceByHandle(handle)) {
            valid = true;
            // The device-list lock stays held while the device is used, as findDeviceByHandle
            // requires. A valid device whose Close fails returns ALC_FALSE and sets no error.
            closed = device->Close(false);
        }
    }
    if (!valid) setAlcError(ALC_INVALID_DEVICE);
    return closed ? ALC_TRUE : ALC_FALSE;
}
