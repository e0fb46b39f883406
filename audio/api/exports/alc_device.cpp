// Device entry points: alcOpenDevice, alcCloseDevice, alcGetError,
// alcMrvSetInteger, alcGetString, alcGetIntegerv, alcGetProcAddress,
// alcGetEnumValue and alcIsExtensionPresent.
#include "mrv_oal/exports.h"
#include "audio/api/context_base.h"
#include "audio/api/device.h"
#include "audio/api/device_manager.h"
#include "audio/api/handles.h"
#include "audio/api/os/os.h"
#include "audio/api/queries.h"

#include <cstring>
#include <new>

using namespace mrv;

namespace {

// Maps the ALC error codes and ALC_EXTENSIONS to fixed text. Any other value gives null, which
// alcGetString turns into ALC_INVALID_ENUM.
const char* alcText(ALCenum value) {
    switch (value) {
    case ALC_NO_ERROR: return "There is no current error.";
    case ALC_INVALID_DEVICE: return "The device handle or specifier names an accessible driver/server.";
    case ALC_INVALID_CONTEXT: return "The Context argument does not name a valid context.";
    case ALC_INVALID_ENUM: return "A token used is not valid, or not applicable.";
    case ALC_INVALID_VALUE: return "A value (e.g. Attribute) is not valid, or not applicable.";
    case ALC_OUT_OF_MEMORY: return "Unable to allocate memory.";
    // These are the names alcIsExtensionPresent accepts, so the two lists must change together.
    case ALC_EXTENSIONS: return "ALC_ENUMERATION_EXT ALC_EXT_CAPTURE";
    default: return nullptr;
    }
}

// Runs the one-time enumeration, then refreshes the name lists on every call before reading one.
// Only alcGetString calls this, so the default branch is reached only for
// ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER.
const char* deviceListString(ALCenum parameter) {
    enumerateDevicesOnce();
    refreshDeviceNames();
    switch (parameter) {
    case ALC_DEFAULT_DEVICE_SPECIFIER: return defaultRenderName();
    case ALC_DEVICE_SPECIFIER: return renderNameList();
    case ALC_CAPTURE_DEVICE_SPECIFIER: return captureNameList();
    default: return defaultCaptureName();
    }
}

} // namespace

// A null name opens the default render device. Lookup, open and handle creation all run under the
// device-list lock. An already open device returns its existing handle rather than a second one.
extern "C" ALCdevice* alcOpenDevice(const ALCchar* name) {
    enumerateDevicesOnce();
    refreshDeviceNames();
    os::CLockHold hold(deviceListLock());
    CDevice* device = findDeviceByName(name != nullptr ? name : defaultRenderName());
    if (device == nullptr) return nullptr;
    if (device->IsOpen()) return toHandle(device->OwnCell());
    ALCenum refusal = ALC_NO_ERROR;
    if (!device->Open(&refusal)) {
        // Open may fail without naming a reason, and only a named reason is recorded.
        if (refusal != ALC_NO_ERROR) setAlcError(refusal);
        return nullptr;
    }
    auto* cell = new (std::nothrow) HandleCell{device};
    if (cell == nullptr) {
        // An open device without a handle could never be closed.
        device->Close(false);
        return nullptr;
    }
    // The device keeps its cell so that the already-open path above and alcGetContextsDevice
    // return this same handle.
    device->SetOwnCell(cell);
    return toHandle(cell);
}

// An unknown handle records ALC_INVALID_DEVICE. A known device whose Close refuses returns
// ALC_FALSE with no error. The error is recorded after the device-list lock is released.
extern "C" ALCboolean alcCloseDevice(ALCdevice* handle) {
    bool valid = false, closed = false;
    {
        os::CLockHold hold(deviceListLock());
        if (CDevice* device = findDeviceByHandle(handle)) {
            valid = true;
            closed = device->Close(false);
        }
    }
    if (!valid) setAlcError(ALC_INVALID_DEVICE);
    return closed ? ALC_TRUE : ALC_FALSE;
}

// The device argument is unnamed and ignored, so the result does not depend on which device is
// passed.
extern "C" ALCenum alcGetError(ALCdevice*) { return takeAlcError(); }

// A setting the output rejects is recorded as an AL error, not an ALC one.
extern "C" void alcMrvSetInteger(ALCenum parameter, ALCint value) {
    const ALenum error = setOutputSetting(parameter, value);
    if (error != AL_NO_ERROR) setAlError(error);
}

extern "C" const ALCchar* alcGetString(ALCdevice* device, ALCenum parameter) {
    switch (parameter) {
    case ALC_DEFAULT_DEVICE_SPECIFIER:
    case ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER:
        return deviceListString(parameter);
    case ALC_DEVICE_SPECIFIER:
    case ALC_CAPTURE_DEVICE_SPECIFIER: {
        // A null device gives the whole name list. With a device, its own name is read under the
        // list lock, and an unknown handle returns null without recording an error.
        if (device == nullptr) return deviceListString(parameter);
        os::CLockHold hold(deviceListLock());
        CDevice* d = findDeviceByHandle(device);
        return d != nullptr ? d->Name() : nullptr;
    }
    default:
        break;
    }
    const char* text = alcText(parameter);
    if (text == nullptr) setAlcError(ALC_INVALID_ENUM);
    return text;
}

// The attributes come from the current context under its lock, not from the device passed in,
// which only has to be a known render device. A capture device returns with values untouched and
// no error.
extern "C" void alcGetIntegerv(ALCdevice* device, ALCenum parameter, ALCsizei size, ALCint* values) {
    CDevice* d = findDeviceByHandle(device);  // devices live until unload
    if (d == nullptr) return setAlcError(ALC_INVALID_DEVICE);
    if (values == nullptr || size <= 0 || badWriteArray(values, size, sizeof(ALCint)))
        return setAlcError(ALC_INVALID_VALUE);
    if (!d->IsRender()) return;
    CContextHold context = holdCurrentContext();
    if (!context) return setAlcError(ALC_INVALID_CONTEXT);
    switch (parameter) {
    case ALC_MAJOR_VERSION:
    case ALC_MINOR_VERSION:
        // Both versions report 1, written to the first word only.
        values[0] = 1;
        return;
    case ALC_ALL_ATTRIBUTES: {
        // Five (key, value) pairs and the closing 0 take 11 words, so size must be at least 11.
        if (size <= 10) return setAlcError(ALC_INVALID_VALUE);
        os::CLockHold hold(context->Lock());
        const ALCint attributes[11] = {ALC_FREQUENCY, ALCint(context->outputFormat.format.samplesPerSec),
                                       ALC_REFRESH, context->refresh,
                                       ALC_SYNC, 0,
                                       ALC_MONO_SOURCES, context->monoBudget,
                                       ALC_STEREO_SOURCES, context->stereoBudget,
                                       0};
        std::memcpy(values, attributes, sizeof attributes);
        return;
    }
    default:
        return setAlcError(ALC_INVALID_ENUM);
    }
}

// The device is ignored. A null name records ALC_INVALID_VALUE, and an unknown name returns null.
extern "C" void* alcGetProcAddress(ALCdevice*, const ALCchar* name) {
    if (name == nullptr) {
        setAlcError(ALC_INVALID_VALUE);
        return nullptr;
    }
    return findProc(kAlcProcTable, name);
}

extern "C" ALCenum alcGetEnumValue(ALCdevice*, const ALCchar* name) {
    if (name == nullptr) {
        setAlcError(ALC_INVALID_VALUE);
        return 0;
    }
    return findEnum(name);
}

extern "C" ALCboolean alcIsExtensionPresent(ALCdevice*, const ALCchar* name) {
    if (name == nullptr) {
        setAlcError(ALC_INVALID_VALUE);
        return ALC_FALSE;
    }
    return inList(name, {"ALC_ENUMERATION_EXT", "ALC_EXT_CAPTURE"}) ? ALC_TRUE : ALC_FALSE;
}
