// Global state entry points of the current context: alGetError, the Doppler
// and distance settings, alGetString, the alGet* value queries, alEnable,
// alDisable, alIsEnabled, alGetProcAddress, alGetEnumValue and
// alIsExtensionPresent.
#include "mrv_oal/exports.h"
#include "audio/api/context.h"
#include "audio/api/context_base.h"
#include "audio/api/exports/on_context.h"
#include "audio/api/handles.h"
#include "audio/api/os/os.h"
#include "audio/api/queries.h"

#include <cmath>

using namespace mrv;

namespace {

// Used for both error codes and the string parameters. Returns null for anything else, which
// alGetString records as AL_INVALID_ENUM.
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
    // The EAX names are listed only when kEaxExported is set; otherwise the list is empty.
    case AL_EXTENSIONS: return kEaxExported ? "EAX EAX2.0 EAX3.0 EAX4.0 EAX3.0EMULATED EAX4.0EMULATED" : "";
    default: return nullptr;
    }
}

// One global state value of the current context.
struct StateValue {
    float value;    // the value as a float (the distance model's enum too)
    // true when the value is non-zero, except for the distance model, where it is true only for
    // AL_INVERSE_DISTANCE_CLAMPED.
    bool truth;     // what alGetBoolean reports
    // When set, the integer and float readers use model rather than value.
    bool isModel;   // the distance model: an integer enum
    ALenum model;
};

// Under the context's lock; false for an unknown parameter.
bool readState(CContextBase& c, ALenum parameter, StateValue& out) {
    // The lock is held across the whole switch, so the Doppler pair and the other fields are read
    // together.
    os::CLockHold hold(c.Lock());
    float factor = 0, speed = 0;
    // The Doppler values are read for every parameter. When the call returns false, the defaults
    // of 1.0 and 343.3 are used, and both count as true.
    bool block = c.ListenerDoppler(factor, speed);
    switch (parameter) {
    case AL_DOPPLER_FACTOR:
        out = {block ? factor : 1.0f, block ? !(factor == 0) : true, false, 0};
        return true;
    case AL_SPEED_OF_SOUND:
        out = {block ? speed : 343.3f, block ? !(speed == 0) : true, false, 0};
        return true;
    case AL_DOPPLER_VELOCITY:
        out = {c.dopplerVelocity, !(c.dopplerVelocity == 0), false, 0};
        return true;
    case AL_DISTANCE_MODEL:
        out = {float(c.distanceModel), c.distanceModel == AL_INVERSE_DISTANCE_CLAMPED, true, c.distanceModel};
        return true;
    default:
        return false;
    }
}

// Toward zero, clamped first: an out-of-range conversion is undefined.
ALint truncateToInt(float v) {
    if (std::isnan(v)) return 0;
    // 2147483647 has no exact float; the nearest float is 2147483648, so the upper bound is tested
    // with >= on that value. E.g. 3e9 gives 2147483647, and -2.5 gives -2.
    if (v >= 2147483648.0f) return 2147483647;
    if (v <= -2147483648.0f) return ALint(-2147483647 - 1);
    return ALint(v);
}

// The scalar forms: 0 without a valid current context or for an unknown
// parameter (recorded).
template <class T, class F> T scalarQuery(ALenum parameter, F convert) {
    CCurrentLock context;
    // Without a valid current context the result is 0 and nothing is recorded.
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
    CCurrentLock context;
    if (!context) return;
    // The probe runs after the context is taken, so an unwritable output is recorded on that
    // context.
    if (os::isBadWritePtr(out, sizeof(T))) return context->RecordError(AL_INVALID_VALUE);
    StateValue v;
    // For an unknown parameter the output is not written.
    if (!readState(*context.get(), parameter, v)) return context->RecordError(AL_INVALID_ENUM);
    *out = convert(v);
}

ALboolean asBoolean(const StateValue& v) { return v.truth ? AL_TRUE : AL_FALSE; }
// The distance model is returned as its enum, not passed through truncateToInt.
ALint asInteger(const StateValue& v) { return v.isModel ? v.model : truncateToInt(v.value); }
ALfloat asFloat(const StateValue& v) { return v.isModel ? ALfloat(v.model) : v.value; }
ALdouble asDouble(const StateValue& v) { return v.isModel ? ALdouble(v.model) : ALdouble(v.value); }

} // namespace

extern "C" ALenum alGetError(void) {
    CCurrentLock context;
    // Without a current context the result is AL_INVALID_OPERATION, and no context is touched.
    if (!context) return AL_INVALID_OPERATION;
    return context->TakeError();
}

extern "C" void alDopplerFactor(ALfloat value) {
    CCurrentLock hold;
    if (!hold) return;
    CContext* context = contextOf(hold);
    // NaN is refused before the setter is called, and a refusal from the setter is also
    // AL_INVALID_VALUE. If the hold's context does not resolve, the error is recorded through the
    // hold.
    if (context == nullptr || std::isnan(value) || !context->SetDopplerFactor(value))
        hold->RecordError(AL_INVALID_VALUE);
}

extern "C" void alSpeedOfSound(ALfloat value) {
    CCurrentLock hold;
    if (!hold) return;
    CContext* context = contextOf(hold);
    if (context == nullptr || std::isnan(value) || !context->SetSpeedOfSound(value))
        hold->RecordError(AL_INVALID_VALUE);
}

extern "C" void alDopplerVelocity(ALfloat value) {
    CCurrentLock hold;
    if (!hold) return;
    CContext* context = contextOf(hold);
    // Zero is refused here as well as NaN.
    if (context == nullptr || std::isnan(value) || value == 0.0f || !context->SetDopplerVelocity(value))
        hold->RecordError(AL_INVALID_VALUE);
}

extern "C" void alDistanceModel(ALenum model) {
    CCurrentLock hold;
    if (!hold) return;
    // AL_NONE is accepted, or any enum from AL_INVERSE_DISTANCE to AL_EXPONENT_DISTANCE_CLAMPED;
    // the range test counts on those values being consecutive.
    const bool known = model == AL_NONE || (model >= AL_INVERSE_DISTANCE && model <= AL_EXPONENT_DISTANCE_CLAMPED);
    if (!known) {
        hold->RecordError(AL_INVALID_VALUE);
        return;
    }
    // The write takes the context's lock, as readState does for its reads.
    os::CLockHold lock(hold->Lock());
    hold->distanceModel = model;
}

extern "C" const ALchar* alGetString(ALenum parameter) {
    const char* text = alErrorText(parameter);
    // Needs no context; the text for a known parameter is returned without any lock.
    if (text == nullptr) setAlError(AL_INVALID_ENUM);
    return text;
}
extern "C" ALboolean alGetBoolean(ALenum p) { return scalarQuery<ALboolean>(p, asBoolean); }
extern "C" ALint alGetInteger(ALenum p) { return scalarQuery<ALint>(p, asInteger); }
extern "C" ALfloat alGetFloat(ALenum p) { return scalarQuery<ALfloat>(p, asFloat); }
extern "C" ALdouble alGetDouble(ALenum p) { return scalarQuery<ALdouble>(p, asDouble); }

extern "C" void alGetBooleanv(ALenum p, ALboolean* v) { vectorQuery(p, v, asBoolean); }

extern "C" void alGetIntegerv(ALenum p, ALint* v) { vectorQuery(p, v, asInteger); }

extern "C" void alGetFloatv(ALenum p, ALfloat* v) { vectorQuery(p, v, asFloat); }

extern "C" void alGetDoublev(ALenum p, ALdouble* v) { vectorQuery(p, v, asDouble); }

extern "C" void alEnable(ALenum) {
    // Every capability is refused as AL_INVALID_ENUM; nothing is recorded without a current
    // context.
    if (CCurrentLock context; context) context->RecordError(AL_INVALID_ENUM);
}

extern "C" void alDisable(ALenum) {
    if (CCurrentLock context; context) context->RecordError(AL_INVALID_ENUM);
}

extern "C" ALboolean alIsEnabled(ALenum) {
    if (CCurrentLock context; context) context->RecordError(AL_INVALID_ENUM);
    // AL_FALSE for every capability, with or without a context.
    return AL_FALSE;
}

extern "C" void* alGetProcAddress(const ALchar* name) {
    // A null name gives null and records nothing.
    return name == nullptr ? nullptr : findProc(kAlProcTable, name);
}

extern "C" ALenum alGetEnumValue(const ALchar* name) { return name == nullptr ? 0 : findEnum(name); }

extern "C" ALboolean alIsExtensionPresent(const ALchar* name) {
    if (name == nullptr) {
        // Unlike alGetProcAddress and alGetEnumValue, a null name here is recorded as an error.
        setAlError(AL_INVALID_VALUE);
        return AL_FALSE;
    }
    // The EAX names are reported only when kEaxExported is set; the other three extensions are
    // reported either way.
    if (kEaxExported && inList(name, {"EAX", "EAX2.0"})) return AL_TRUE;
    return inList(name, {"AL_EXT_OFFSET", "AL_EXT_LINEAR_DISTANCE", "AL_EXT_EXPONENT_DISTANCE"}) ? AL_TRUE : AL_FALSE;
}
