// The source and listener property entry points: which parameter each form
// accepts, the probes of the caller's pointers, and the integer forms'
// conversions. Order of checks: the getters' output probes come first (an
// unwritable output is AL_INVALID_VALUE), then the context, the source name
// (AL_INVALID_NAME), the parameter (AL_INVALID_ENUM) and the operation (a
// refusal is AL_INVALID_VALUE unless the operation gives its own code). The
// vector forms probe the bytes their parameter uses, then pass on to the
// scalar or 3-vector form.
#include "mrv_oal/exports.h"
#include "audio/api/listener.h"
#include "audio/api/source_exports.h"
#include "audio/api/source_units.h"

using namespace mrv;

namespace {

// Maps an operation's false to AL_INVALID_VALUE. Operations that return their own ALenum are
// returned directly and do not pass through here.
inline ALenum check(bool ok) { return ok ? ALenum(AL_NO_ERROR) : ALenum(AL_INVALID_VALUE); }

// These are the three parameters of the 3-value forms. The fv and iv entry points use this test to
// probe 12 bytes and pass on to the 3-argument form.
bool isVector(ALenum p) { return p == AL_POSITION || p == AL_DIRECTION || p == AL_VELOCITY; }


// The alSourcef / alGetSourcef parameters.
bool isSourceFloat(ALenum p) {
    switch (p) {
    // These are exactly the cases setFloat and getFloat handle, so a parameter that passes this
    // test never reaches their AL_INVALID_ENUM default.
    case AL_CONE_INNER_ANGLE: case AL_CONE_OUTER_ANGLE: case AL_PITCH: case AL_GAIN: case AL_MIN_GAIN:
    case AL_MAX_GAIN: case AL_REFERENCE_DISTANCE: case AL_ROLLOFF_FACTOR: case AL_CONE_OUTER_GAIN:
    case AL_MAX_DISTANCE: case AL_SEC_OFFSET: case AL_SAMPLE_OFFSET: case AL_BYTE_OFFSET:
        return true;
    default:
        return false;
    }
}

// The alSourcei parameters.
bool isSourceInt(ALenum p) {
    switch (p) {
    // These are exactly the cases setInt handles.
    case AL_SOURCE_RELATIVE: case AL_CONE_INNER_ANGLE: case AL_CONE_OUTER_ANGLE: case AL_LOOPING: case AL_BUFFER:
    case AL_SOURCE_STATE: case AL_REFERENCE_DISTANCE: case AL_ROLLOFF_FACTOR: case AL_MAX_DISTANCE:
    case AL_SEC_OFFSET: case AL_SAMPLE_OFFSET: case AL_BYTE_OFFSET: case AL_PAN_MRV: case AL_2D_SOURCE_MRV:
    case AL_3D_DISABLED_MRV:
        return true;
    default:
        return false;
    }
}

// The alGetSourceiv scalar parameters.
bool isSourceIntVectorForm(ALenum p) {
    switch (p) {
    // This is a subset of getInt's cases. AL_BUFFERS_QUEUED, AL_BUFFERS_PROCESSED, AL_SOURCE_TYPE
    // and the two MRV flags are read through alGetSourcei but give AL_INVALID_ENUM through
    // alGetSourceiv.
    case AL_SOURCE_RELATIVE: case AL_CONE_INNER_ANGLE: case AL_CONE_OUTER_ANGLE: case AL_LOOPING: case AL_BUFFER:
    case AL_SOURCE_STATE: case AL_REFERENCE_DISTANCE: case AL_ROLLOFF_FACTOR: case AL_MAX_DISTANCE:
    case AL_SEC_OFFSET: case AL_SAMPLE_OFFSET: case AL_BYTE_OFFSET:
        return true;
    default:
        return false;
    }
}

ALenum setFloat(CSource& s, ALenum p, float v) {
    switch (p) {
    case AL_CONE_INNER_ANGLE: return check(s.SetConeInnerAngle(v));
    case AL_CONE_OUTER_ANGLE: return check(s.SetConeOuterAngle(v));
    case AL_PITCH: return check(s.SetPitch(v));
    case AL_GAIN: return check(s.SetGain(v));
    case AL_MIN_GAIN: return check(s.SetMinGain(v));
    case AL_MAX_GAIN: return check(s.SetMaxGain(v));
    case AL_REFERENCE_DISTANCE: return check(s.SetReferenceDistance(v));
    case AL_ROLLOFF_FACTOR: return check(s.SetRolloff(v));
    case AL_CONE_OUTER_GAIN: return check(s.SetConeOuterGain(v));
    case AL_MAX_DISTANCE: return check(s.SetMaxDistance(v));
    // The offset parameters are widened to double, and SetOffset receives the parameter too,
    // because the three share one setter.
    case AL_SEC_OFFSET: case AL_SAMPLE_OFFSET: case AL_BYTE_OFFSET: return check(s.SetOffset(p, double(v)));
    default: return AL_INVALID_ENUM;
    }
}

ALenum setVector(CSource& s, ALenum p, float x, float y, float z) {
    switch (p) {
    case AL_POSITION: return check(s.SetPosition(x, y, z));
    case AL_DIRECTION: return check(s.SetDirection(x, y, z));
    case AL_VELOCITY: return check(s.SetVelocity(x, y, z));
    default: return AL_INVALID_ENUM;
    }
}

ALenum setInt(CSource& s, ALenum p, ALint v) {
    switch (p) {
    case AL_SOURCE_RELATIVE: return check(s.SetSourceRelative(v));
    // Integer angles and distances become floats and go through setFloat, so they meet the same
    // checks: AL_ROLLOFF_FACTOR 2 is set as 2.0f.
    case AL_CONE_INNER_ANGLE: case AL_CONE_OUTER_ANGLE: case AL_REFERENCE_DISTANCE: case AL_ROLLOFF_FACTOR:
    case AL_MAX_DISTANCE:
        return setFloat(s, p, float(v));
    case AL_LOOPING:
        // Only 0 and 1 are accepted; any other value, such as 2, is AL_INVALID_VALUE.
        if (v != 0 && v != 1) return AL_INVALID_VALUE;
        s.SetLooping(v != 0);
        return AL_NO_ERROR;
    // SetBuffer gives its own error code, so its result is returned directly rather than through
    // check.
    case AL_BUFFER: return s.SetBuffer(ALuint(v));
    // The state cannot be set through this form: any value gives AL_INVALID_OPERATION.
    case AL_SOURCE_STATE: return AL_INVALID_OPERATION;
    case AL_SEC_OFFSET: case AL_SAMPLE_OFFSET: case AL_BYTE_OFFSET: return check(s.SetOffset(p, double(v)));
    case AL_PAN_MRV: return check(s.SetPan(v));
    case AL_2D_SOURCE_MRV: return check(s.Set2D(v));
    case AL_3D_DISABLED_MRV: return check(s.Set3DDisabled(v));
    default: return AL_INVALID_ENUM;
    }
}

ALenum getFloat(CSource& s, ALenum p, float* out) {
    switch (p) {
    case AL_CONE_INNER_ANGLE: *out = s.ConeInnerAngle(); break;
    case AL_CONE_OUTER_ANGLE: *out = s.ConeOuterAngle(); break;
    case AL_PITCH: *out = s.Pitch(); break;
    // GetGain writes the gain through the pointer rather than returning it.
    case AL_GAIN: s.GetGain(out); break;
    case AL_MIN_GAIN: *out = s.MinGain(); break;
    case AL_MAX_GAIN: *out = s.MaxGain(); break;
    case AL_REFERENCE_DISTANCE: *out = s.ReferenceDistance(); break;
    case AL_ROLLOFF_FACTOR: *out = s.Rolloff(); break;
    case AL_CONE_OUTER_GAIN: *out = s.ConeOuterGain(); break;
    case AL_MAX_DISTANCE: *out = s.MaxDistance(); break;
    case AL_SEC_OFFSET: case AL_SAMPLE_OFFSET: case AL_BYTE_OFFSET: *out = s.GetOffset(p); break;
    default: return AL_INVALID_ENUM;
    }
    return AL_NO_ERROR;
}

ALenum getVector(CSource& s, ALenum p, float* x, float* y, float* z) {
    switch (p) {
    case AL_POSITION: return check(s.GetPosition(x, y, z));
    case AL_DIRECTION: return check(s.GetDirection(x, y, z));
    case AL_VELOCITY: return check(s.GetVelocity(x, y, z));
    default: return AL_INVALID_ENUM;
    }
}

ALenum getInt(CSource& s, ALenum p, ALint* out) {
    switch (p) {
    case AL_SOURCE_RELATIVE: *out = s.SourceRelative() ? 1 : 0; break;
    case AL_LOOPING: *out = s.Looping() ? 1 : 0; break;
    case AL_BUFFER: *out = ALint(s.GetCurrentBuffer()); break;
    case AL_SOURCE_STATE: *out = s.State(); break;
    case AL_BUFFERS_QUEUED: *out = ALint(s.QueueLength()); break;
    case AL_BUFFERS_PROCESSED: *out = ALint(s.GetProcessed()); break;
    case AL_SOURCE_TYPE: *out = s.Type(); break;
    case AL_2D_SOURCE_MRV: *out = s.Is2D() ? 1 : 0; break;
    case AL_3D_DISABLED_MRV: *out = s.Is3DDisabled() ? 1 : 0; break;
    case AL_CONE_INNER_ANGLE: case AL_CONE_OUTER_ANGLE: case AL_REFERENCE_DISTANCE: case AL_ROLLOFF_FACTOR:
    // These parameters are read as floats and truncated toward zero by truncToInt: 2.9 gives 2,
    // -2.9 gives -2 and NaN gives 0. getFloat's result is ignored because it handles every
    // parameter listed here.
    case AL_MAX_DISTANCE: case AL_SEC_OFFSET: case AL_SAMPLE_OFFSET: case AL_BYTE_OFFSET: {
        float f = 0.0f;
        getFloat(s, p, &f);
        *out = truncToInt(f);
        break;
    }
    default: return AL_INVALID_ENUM;
    }
    return AL_NO_ERROR;
}

// Thin wrappers over the os pointer probes. A true result means the range failed the probe, and
// the entry points then report AL_INVALID_VALUE.
bool badWrite(void* p, std::size_t bytes) { return os::isBadWritePtr(p, bytes); }
bool badRead(const void* p, std::size_t bytes) { return os::isBadReadPtr(p, bytes); }

// Bytes a listener vector form uses for its parameter; 0 for an unknown one.
std::size_t listenerBytes(ALenum p, bool gainToo) {
    switch (p) {
    // The float forms accept the gain, one float of 4 bytes. The integer forms pass false, so
    // AL_GAIN there gives AL_INVALID_ENUM. Position and velocity take three values (12 bytes);
    // orientation takes two 3-vectors (24 bytes).
    case AL_GAIN: return gainToo ? 4 : 0;
    case AL_POSITION: case AL_VELOCITY: return 12;
    case AL_ORIENTATION: return 24;
    default: return 0;
    }
}

ALenum listenerSet3(CContext& c, ALenum p, float x, float y, float z) {
    // A CListener is built on the context for each call. Only position and velocity have a 3-value
    // form; the orientation goes through the array entry points.
    CListener l(c);
    switch (p) {
    case AL_POSITION: return check(l.SetPosition(x, y, z));
    case AL_VELOCITY: return check(l.SetVelocity(x, y, z));
    default: return AL_INVALID_ENUM;
    }
}

ALenum listenerGet3(CContext& c, ALenum p, float* x, float* y, float* z) {
    CListener l(c);
    switch (p) {
    case AL_POSITION: return check(l.GetPosition(x, y, z));
    case AL_VELOCITY: return check(l.GetVelocity(x, y, z));
    default: return AL_INVALID_ENUM;
    }
}

} // namespace

// ---- sources: setters -------------------------------------------------------------------

extern "C" void alSourcef(ALuint name, ALenum p, ALfloat v) {
    // onSource resolves the name first, so an unknown source is AL_INVALID_NAME before the
    // parameter is examined.
    onSource(name, [&](CSource& s) { return setFloat(s, p, v); });
}

extern "C" void alSource3f(ALuint name, ALenum p, ALfloat x, ALfloat y, ALfloat z) {
    onSource(name, [&](CSource& s) { return setVector(s, p, x, y, z); });
}

extern "C" void alSourcefv(ALuint name, ALenum p, const ALfloat* values) {
    // The input is probed before the context and source are looked up, and a probe failure is set
    // through setAlError. Vector parameters need 12 readable bytes, scalars 4.
    if (isVector(p)) {
        if (badRead(values, 12)) return setAlError(AL_INVALID_VALUE);
        return alSource3f(name, p, values[0], values[1], values[2]);
    }
    if (isSourceFloat(p)) {
        if (badRead(values, 4)) return setAlError(AL_INVALID_VALUE);
        return alSourcef(name, p, values[0]);
    }
    // An unsupported parameter still goes through onSource, so a bad source name is reported ahead
    // of AL_INVALID_ENUM.
    onSource(name, [](CSource&) { return ALenum(AL_INVALID_ENUM); });
}

extern "C" void alSourcei(ALuint name, ALenum p, ALint v) {
    onSource(name, [&](CSource& s) { return setInt(s, p, v); });
}

extern "C" void alSource3i(ALuint name, ALenum p, ALint x, ALint y, ALint z) {
    // Integer components are converted to float and validated by the same setters as alSource3f.
    onSource(name, [&](CSource& s) { return setVector(s, p, float(x), float(y), float(z)); });
}

extern "C" void alSourceiv(ALuint name, ALenum p, const ALint* values) {
    if (isVector(p)) {
        if (badRead(values, 12)) return setAlError(AL_INVALID_VALUE);
        return alSource3i(name, p, values[0], values[1], values[2]);
    }
    // AL_PAN_MRV is refused here even though alSourcei takes it. It falls through to the
    // AL_INVALID_ENUM path below.
    if (isSourceInt(p) && p != AL_PAN_MRV) {
        if (badRead(values, 4)) return setAlError(AL_INVALID_VALUE);
        return alSourcei(name, p, values[0]);
    }
    onSource(name, [](CSource&) { return ALenum(AL_INVALID_ENUM); });
}

// ---- sources: getters -------------------------------------------------------------------

extern "C" void alGetSourcef(ALuint name, ALenum p, ALfloat* value) {
    // The output is probed before the context check, so an unwritable pointer is AL_INVALID_VALUE
    // even when the source name is unknown.
    if (badWrite(value, 4)) return setAlError(AL_INVALID_VALUE);
    onSource(name, [&](CSource& s) { return getFloat(s, p, value); });
}

extern "C" void alGetSource3f(ALuint name, ALenum p, ALfloat* x, ALfloat* y, ALfloat* z) {
    // Each component is probed on its own, since the three pointers need not be adjacent.
    if (badWrite(x, 4) || badWrite(y, 4) || badWrite(z, 4)) return setAlError(AL_INVALID_VALUE);
    onSource(name, [&](CSource& s) { return getVector(s, p, x, y, z); });
}

extern "C" void alGetSourcefv(ALuint name, ALenum p, ALfloat* values) {
    if (isVector(p)) {
        if (badWrite(values, 12)) return setAlError(AL_INVALID_VALUE);
        return alGetSource3f(name, p, values, values + 1, values + 2);
    }
    // The scalar case gets its 4-byte probe inside alGetSourcef.
    if (isSourceFloat(p)) return alGetSourcef(name, p, values);
    onSource(name, [](CSource&) { return ALenum(AL_INVALID_ENUM); });
}

extern "C" void alGetSourcei(ALuint name, ALenum p, ALint* value) {
    if (badWrite(value, 4)) return setAlError(AL_INVALID_VALUE);
    onSource(name, [&](CSource& s) { return getInt(s, p, value); });
}

extern "C" void alGetSource3i(ALuint name, ALenum p, ALint* x, ALint* y, ALint* z) {
    if (badWrite(x, 4) || badWrite(y, 4) || badWrite(z, 4)) return setAlError(AL_INVALID_VALUE);
    onSource(name, [&](CSource& s) {
        // Components are fetched as floats into a local array and written only on success, so
        // after an error the caller's integers keep their values.
        float f[3];
        const ALenum e = getVector(s, p, f, f + 1, f + 2);
        if (e == AL_NO_ERROR) {
            *x = truncToInt(f[0]);
            *y = truncToInt(f[1]);
            *z = truncToInt(f[2]);
        }
        return e;
    });
}

extern "C" void alGetSourceiv(ALuint name, ALenum p, ALint* values) {
    if (isVector(p)) {
        if (badWrite(values, 12)) return setAlError(AL_INVALID_VALUE);
        return alGetSource3i(name, p, values, values + 1, values + 2);
    }
    // Only the parameters of isSourceIntVectorForm reach alGetSourcei, which does the 4-byte
    // probe.
    if (isSourceIntVectorForm(p)) return alGetSourcei(name, p, values);
    onSource(name, [](CSource&) { return ALenum(AL_INVALID_ENUM); });
}

// ---- listener ---------------------------------------------------------------------------

extern "C" void alListenerf(ALenum p, ALfloat v) {
    onContext([&](CContext& c) {
        // The listener has one float scalar parameter, its gain.
        if (p != AL_GAIN) return ALenum(AL_INVALID_ENUM);
        return check(CListener(c).SetGain(v));
    });
}

extern "C" void alListener3f(ALenum p, ALfloat x, ALfloat y, ALfloat z) {
    onContext([&](CContext& c) { return listenerSet3(c, p, x, y, z); });
}

extern "C" void alListenerfv(ALenum p, const ALfloat* values) {
    onContext([&](CContext& c) {
        // Unlike the source array forms, the parameter check and the input probe run inside the
        // context callback, so the context is checked before either of them.
        const std::size_t bytes = listenerBytes(p, true);
        if (bytes == 0) return ALenum(AL_INVALID_ENUM);
        if (badRead(values, bytes)) return ALenum(AL_INVALID_VALUE);
        if (p == AL_GAIN) return check(CListener(c).SetGain(values[0]));
        // The orientation array was probed for its 24 bytes, six floats, before SetOrientation
        // receives it.
        if (p == AL_ORIENTATION) return check(CListener(c).SetOrientation(values));
        return listenerSet3(c, p, values[0], values[1], values[2]);
    });
}

extern "C" void alListeneri(ALenum, ALint) {
    // No listener parameter has an integer scalar form, so every parameter gives AL_INVALID_ENUM
    // once the context is valid.
    onContext([](CContext&) { return ALenum(AL_INVALID_ENUM); });
}

extern "C" void alListener3i(ALenum p, ALint x, ALint y, ALint z) {
    // Integer components become floats, and the same two parameters as alListener3f are accepted.
    onContext([&](CContext& c) { return listenerSet3(c, p, float(x), float(y), float(z)); });
}

extern "C" void alListeneriv(ALenum p, const ALint* values) {
    onContext([&](CContext& c) {
        const std::size_t bytes = listenerBytes(p, false);
        if (bytes == 0) return ALenum(AL_INVALID_ENUM);
        if (badRead(values, bytes)) return ALenum(AL_INVALID_VALUE);
        if (p == AL_ORIENTATION) {
            // The six integers are converted one by one into a float array, because SetOrientation
            // takes floats.
            float six[6];
            for (int i = 0; i < 6; ++i) six[i] = float(values[i]);
            return check(CListener(c).SetOrientation(six));
        }
        return listenerSet3(c, p, float(values[0]), float(values[1]), float(values[2]));
    });
}

extern "C" void alGetListenerf(ALenum p, ALfloat* value) {
    // As with the source getters, the output is probed before the context is looked up.
    if (badWrite(value, 4)) return setAlError(AL_INVALID_VALUE);
    onContext([&](CContext& c) {
        if (p != AL_GAIN) return ALenum(AL_INVALID_ENUM);
        return check(CListener(c).GetGain(value));
    });
}

extern "C" void alGetListener3f(ALenum p, ALfloat* x, ALfloat* y, ALfloat* z) {
    if (badWrite(x, 4) || badWrite(y, 4) || badWrite(z, 4)) return setAlError(AL_INVALID_VALUE);
    onContext([&](CContext& c) { return listenerGet3(c, p, x, y, z); });
}

extern "C" void alGetListenerfv(ALenum p, ALfloat* values) {
    onContext([&](CContext& c) {
        const std::size_t bytes = listenerBytes(p, true);
        if (bytes == 0) return ALenum(AL_INVALID_ENUM);
        // AL_GAIN needs 4 writable bytes, position and velocity 12, and orientation 24.
        if (badWrite(values, bytes)) return ALenum(AL_INVALID_VALUE);
        if (p == AL_GAIN) return check(CListener(c).GetGain(values));
        if (p == AL_ORIENTATION) return check(CListener(c).GetOrientation(values));
        return listenerGet3(c, p, values, values + 1, values + 2);
    });
}

extern "C" void alGetListeneri(ALenum, ALint*) {
    onContext([](CContext&) { return ALenum(AL_INVALID_ENUM); });
}

extern "C" void alGetListener3i(ALenum p, ALint* x, ALint* y, ALint* z) {
    onContext([&](CContext& c) {
        // Here the parameter is checked before the outputs are probed, the reverse of
        // alGetListener3f, where the probe comes first.
        if (p != AL_POSITION && p != AL_VELOCITY) return ALenum(AL_INVALID_ENUM);
        if (badWrite(x, 4) || badWrite(y, 4) || badWrite(z, 4)) return ALenum(AL_INVALID_VALUE);
        float f[3];
        const ALenum e = listenerGet3(c, p, f, f + 1, f + 2);
        if (e == AL_NO_ERROR) {
            *x = truncToInt(f[0]);
            *y = truncToInt(f[1]);
            *z = truncToInt(f[2]);
        }
        return e;
    });
}

extern "C" void alGetListeneriv(ALenum p, ALint* values) {
    onContext([&](CContext& c) {
        const std::size_t bytes = listenerBytes(p, false);
        if (bytes == 0) return ALenum(AL_INVALID_ENUM);
        if (badWrite(values, bytes)) return ALenum(AL_INVALID_VALUE);
        // The array is sized for the orientation's six values. bytes / 4 gives how many to
        // convert: 3 for position or velocity and 6 for orientation, each truncated toward zero.
        // Nothing is written after an error.
        float f[6];
        const ALenum e = p == AL_ORIENTATION ? check(CListener(c).GetOrientation(f))
                                             : listenerGet3(c, p, f, f + 1, f + 2);
        if (e == AL_NO_ERROR)
            for (std::size_t i = 0; i < bytes / 4; ++i) values[i] = truncToInt(f[i]);
        return e;
    });
}
