// Queries, strings, extension tests, name tables and the capture entry points.
#include "audio/api/al_exports.h"
#include "audio/api/context_base.h"
#include "audio/api/device.h"
#include "audio/api/device_manager.h"
#include "audio/api/handles.h"
#include "audio/api/queries.h"

#include <cmath>
#include <cstring>

using namespace mrv;

namespace {

// Maps the AL error codes and the AL_VENDOR, AL_VERSION, AL_RENDERER and AL_EXTENSIONS strings.
// Anything else gives null, which alGetString records as AL_INVALID_ENUM.
const char* alErrorText(ALenum value) {
    switch (value) {
    case AL_NO_ERROR: return "There is no current error.";
    case AL_INVALID_NAME: return "Invalid name parameter.";
    case AL_INVALID_ENUM: return "Invalid enum parameter value.";
    case AL_INVALID_VALUE: return "Invalid parameter.";
    case AL_INVALID_OPERATION: return "Illegal call (Invalid operation).";
    case AL_OUT_OF_MEMORY: return "Unable to allocate memory.";
    case AL_VENDOR: return "Marvoth";
    case AL_VERSION: return "1.1";
    case AL_RENDERER: return "Software";
    // Without kEaxExported the extension string is empty, and alIsExtensionPresent then reports no
    // EAX name either.
    case AL_EXTENSIONS: return kEaxExported ? "EAX EAX2.0 EAX3.0 EAX4.0 EAX3.0EMULATED EAX4.0EMULATED" : "";
    default: return nullptr;
    }
}

// Gives null for anything but the ALC error codes and ALC_EXTENSIONS, and alcGetString records
// that as ALC_INVALID_ENUM.
const char* alcText(ALCenum value) {
    switch (value) {
    case ALC_NO_ERROR: return "There is no current error.";
    case ALC_INVALID_DEVICE: return "The device handle or specifier names an accessible driver/server.";
    case ALC_INVALID_CONTEXT: return "The Context argument does not name a valid context.";
    case ALC_INVALID_ENUM: return "A token used is not valid, or not applicable.";
    case ALC_INVALID_VALUE: return "A value (e.g. Attribute) is not valid, or not applicable.";
    case ALC_OUT_OF_MEMORY: return "Unable to allocate memory.";
    case ALC_EXTENSIONS: return "ALC_ENUMERATION_EXT ALC_EXT_CAPTURE";
    default: return nullptr;
    }
}

// Folds only ASCII A to Z, one byte at a time, and walks both strings until the first mismatch.
// Equality holds only when both strings end on the same step, so "eax" against "EAX2.0" is false
// and "al_ext_offset" against "AL_EXT_OFFSET" is true.
bool equalsIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

bool inList(const char* name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (equalsIgnoringCase(name, n)) return true;
    return false;
}

// Walks a table ended by a row with a null name. The match is exact and case-sensitive, and an
// absent name gives null.
void* findProc(const ProcEntry* table, const char* name) {
    for (; table->name != nullptr; ++table)
        if (std::strcmp(table->name, name) == 0) return table->function;
    return nullptr;
}

// Unknown names give 0, the same value alGetEnumValue returns for a null name, so 0 cannot tell
// the two apart.
int findEnum(const char* name) {
    for (const EnumEntry* e = kEnumTable; e->name != nullptr; ++e)
        if (std::strcmp(e->name, name) == 0) return e->value;
    return 0;
}

// One global state value of the current context.
struct StateValue {
    float value;    // the value as a float (the distance model's enum too)
    bool truth;     // what alGetBoolean reports
    bool isModel;   // the distance model: an integer enum
    // The distance model's enum itself. The integer, float and double forms return it when isModel
    // is set.
    ALenum model;
};

// Under the context's lock; false for an unknown parameter.
bool readState(CContextBase& c, ALenum parameter, StateValue& out) {
    // The context lock is held for the whole read, so the doppler block and the other fields come
    // from one moment.
    os::CLockHold hold(c.Lock());
    float factor = 0, speed = 0;
    // False when the listener has no doppler block. The factor then reads as 1.0 and the speed as
    // 343.3, and both are true for alGetBoolean.
    bool block = c.ListenerDoppler(factor, speed);
    switch (parameter) {
    case AL_DOPPLER_FACTOR:
        // A block with factor 0 gives value 0 and truth false, so alGetBoolean reports AL_FALSE.
        out = {block ? factor : 1.0f, block ? !(factor == 0) : true, false, 0};
        return true;
    case AL_SPEED_OF_SOUND:
        out = {block ? speed : 343.3f, block ? !(speed == 0) : true, false, 0};
        return true;
    case AL_DOPPLER_VELOCITY:
        out = {c.dopplerVelocity, !(c.dopplerVelocity == 0), false, 0};
        return true;
    case AL_DISTANCE_MODEL:
        // alGetBoolean is true only for AL_INVERSE_DISTANCE_CLAMPED; every other model reads as
        // false.
        out = {float(c.distanceModel), c.distanceModel == AL_INVERSE_DISTANCE_CLAMPED, true, c.distanceModel};
        return true;
    default:
        return false;
    }
}

// Toward zero, clamped first: an out-of-range conversion is undefined.
ALint truncateToInt(float v) {
    // NaN has no integer value, so it reads as 0.
    if (std::isnan(v)) return 0;
    // 2147483648.0f is exactly 2^31, so any float at or above it saturates to the largest ALint,
    // and any at or below the negative bound saturates to the smallest. For example, 1e10 gives
    // 2147483647 and -3.9 gives -3.
    if (v >= 2147483648.0f) return 2147483647;
    if (v <= -2147483648.0f) return ALint(-2147483647 - 1);
    return ALint(v);
}

// The scalar forms: 0 without a valid current context or for an unknown
// parameter (recorded).
template <class T, class F> T scalarQuery(ALenum parameter, F convert) {
    // Without a current context there is nowhere to record an error, so the result is 0 and
    // nothing is recorded. The hold keeps the context alive through readState.
    CContextHold context = holdCurrentContext();
    if (!context) return T(0);
    StateValue v;
    if (!readState(*context.get(), parameter, v)) {
        context->RecordError(AL_INVALID_ENUM);
        return T(0);
    }
    return convert(v);
}

// The vector forms: context, then the probe, then the parameter.
template <class T, class F> void vectorQuery(ALenum parameter, T* out, F convert) {
    CContextHold context = holdCurrentContext();
    if (!context) return;
    // The pointer is probed before the parameter is checked, so a bad pointer together with an
    // unknown parameter records AL_INVALID_VALUE. Only one element is probed and written.
    if (os::isBadWritePtr(out, sizeof(T))) return context->RecordError(AL_INVALID_VALUE);
    StateValue v;
    if (!readState(*context.get(), parameter, v)) return context->RecordError(AL_INVALID_ENUM);
    *out = convert(v);
}

ALboolean asBoolean(const StateValue& v) { return v.truth ? AL_TRUE : AL_FALSE; }
// The model is returned as its enum. Other values truncate toward zero, so the default speed of
// 343.3 reads as 343.
ALint asInteger(const StateValue& v) { return v.isModel ? v.model : truncateToInt(v.value); }
ALfloat asFloat(const StateValue& v) { return v.isModel ? ALfloat(v.model) : v.value; }
ALdouble asDouble(const StateValue& v) { return v.isModel ? ALdouble(v.model) : ALdouble(v.value); }

// Refreshes the name lists on each call. The default branch serves only
// ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER, the one other parameter alcGetString passes.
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

// Unknown parameters record AL_INVALID_ENUM through setAlError and return null.
extern "C" const ALchar* alGetString(ALenum parameter) {
    const char* text = alErrorText(parameter);
    if (text == nullptr) setAlError(AL_INVALID_ENUM);
    return text;
}

extern "C" const ALCchar* alcGetString(ALCdevice* device, ALCenum parameter) {
    switch (parameter) {
    case ALC_DEFAULT_DEVICE_SPECIFIER:
    case ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER:
        return deviceListString(parameter);
    case ALC_DEVICE_SPECIFIER:
    case ALC_CAPTURE_DEVICE_SPECIFIER: {
        // A null device gives the whole list. Otherwise the result is the device's own name, or
        // null without an error for an unknown handle.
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

// The scalar forms return 0 (AL_FALSE for booleans) when there is no context or the parameter is
// unknown. The vector forms leave *v untouched in those cases.
extern "C" ALboolean alGetBoolean(ALenum p) { return scalarQuery<ALboolean>(p, asBoolean); }
extern "C" ALint alGetInteger(ALenum p) { return scalarQuery<ALint>(p, asInteger); }
extern "C" ALfloat alGetFloat(ALenum p) { return scalarQuery<ALfloat>(p, asFloat); }
extern "C" ALdouble alGetDouble(ALenum p) { return scalarQuery<ALdouble>(p, asDouble); }
extern "C" void alGetBooleanv(ALenum p, ALboolean* v) { vectorQuery(p, v, asBoolean); }
extern "C" void alGetIntegerv(ALenum p, ALint* v) { vectorQuery(p, v, asInteger); }
extern "C" void alGetFloatv(ALenum p, ALfloat* v) { vectorQuery(p, v, asFloat); }
extern "C" void alGetDoublev(ALenum p, ALdouble* v) { vectorQuery(p, v, asDouble); }

extern "C" void alcGetIntegerv(ALCdevice* device, ALCenum parameter, ALCsizei size, ALCint* values) {
    CDevice* d = findDeviceByHandle(device);  // devices live until unload
    if (d == nullptr) return setAlcError(ALC_INVALID_DEVICE);
    if (values == nullptr || size <= 0 || badWriteArray(values, size, sizeof(ALCint)))
        return setAlcError(ALC_INVALID_VALUE);
    // A capture device returns silently with values untouched. The attributes come from the
    // current context, not from the device passed in.
    if (!d->IsRender()) return;
    CContextHold context = holdCurrentContext();
    if (!context) return setAlcError(ALC_INVALID_CONTEXT);
    switch (parameter) {
    case ALC_MAJOR_VERSION:
    case ALC_MINOR_VERSION:
        values[0] = 1;
        return;
    case ALC_ALL_ATTRIBUTES: {
        // Five (key, value) pairs and a closing 0 fill 11 words, so size must be at least 11.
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

// No capability is accepted, so every parameter records AL_INVALID_ENUM on the current context.
// With no context, nothing is recorded.
extern "C" void alEnable(ALenum) {
    if (CContextHold context = holdCurrentContext()) context->RecordError(AL_INVALID_ENUM);
}

extern "C" void alDisable(ALenum) {
    if (CContextHold context = holdCurrentContext()) context->RecordError(AL_INVALID_ENUM);
}

extern "C" ALboolean alIsEnabled(ALenum) {
    if (CContextHold context = holdCurrentContext()) context->RecordError(AL_INVALID_ENUM);
    // Always AL_FALSE, whatever the parameter and whether or not a context exists.
    return AL_FALSE;
}

extern "C" void* alGetProcAddress(const ALchar* name) {
    // A null name returns null without recording an error, unlike alcGetProcAddress.
    return name == nullptr ? nullptr : findProc(kAlProcTable, name);
}

extern "C" void* alcGetProcAddress(ALCdevice*, const ALCchar* name) {
    if (name == nullptr) {
        setAlcError(ALC_INVALID_VALUE);
        return nullptr;
    }
    return findProc(kAlcProcTable, name);
}

extern "C" ALenum alGetEnumValue(const ALchar* name) { return name == nullptr ? 0 : findEnum(name); }

extern "C" ALCenum alcGetEnumValue(ALCdevice*, const ALCchar* name) {
    if (name == nullptr) {
        setAlcError(ALC_INVALID_VALUE);
        return 0;
    }
    return findEnum(name);
}

extern "C" ALboolean alIsExtensionPresent(const ALchar* name) {
    if (name == nullptr) {
        setAlError(AL_INVALID_VALUE);
        return AL_FALSE;
    }
    // The match ignores case, so "eax2.0" is accepted as well.
    if (kEaxExported && inList(name, {"EAX", "EAX2.0"})) return AL_TRUE;
    return inList(name, {"AL_EXT_OFFSET", "AL_EXT_LINEAR_DISTANCE", "AL_EXT_EXPONENT_DISTANCE"}) ? AL_TRUE : AL_FALSE;
}

extern "C" ALCboolean alcIsExtensionPresent(ALCdevice*, const ALCchar* name) {
    if (name == nullptr) {
        setAlcError(ALC_INVALID_VALUE);
        return ALC_FALSE;
    }
    return inList(name, {"ALC_ENUMERATION_EXT", "ALC_EXT_CAPTURE"}) ? ALC_TRUE : ALC_FALSE;
}

// Capture devices are listed but cannot be opened.
extern "C" ALCdevice* alcCaptureOpenDevice(const ALCchar*, ALCuint, ALCenum, ALCsizei) {
    // Always null after running the one-time enumeration, and no ALC error is recorded.
    enumerateDevicesOnce();
    return nullptr;
}

extern "C" ALCboolean alcCaptureCloseDevice(ALCdevice*) { return ALC_TRUE; }
extern "C" void alcCaptureSamples(ALCdevice*, ALCvoid*, ALCsizei) {}
extern "C" void alcCaptureStart(ALCdevice*) {}
extern "C" void alcCaptureStop(ALCdevice*) {}
