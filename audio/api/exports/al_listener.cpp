// Listener entry points: alListener* and alGetListener*. Order of checks as
// for the source properties: the scalar and 3-vector getters probe their
// outputs first, then the context, the parameter (AL_INVALID_ENUM), the
// vector forms' probes of the bytes their parameter uses, and the operation
// (a refusal is AL_INVALID_VALUE).
#include "mrv_oal/exports.h"
#include "audio/api/exports/on_context.h"
#include "audio/api/listener.h"
#include "audio/api/source/source_units.h"

using namespace mrv;

namespace {

// Bytes a listener vector form uses for its parameter; 0 for an unknown one.
std::size_t listenerBytes(ALenum p, bool gainToo) {
    switch (p) {
    case AL_GAIN: return gainToo ? 4 : 0;
    case AL_POSITION: case AL_VELOCITY: return 12;
    case AL_ORIENTATION: return 24;
    default: return 0;
    }
}

ALenum listenerSet3(CContext& c, ALenum p, float x, float y, float z) {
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

extern "C" void alListenerf(ALenum p, ALfloat v) {
    onContext([&](CContext& c) {
        if (p != AL_GAIN) return ALenum(AL_INVALID_ENUM);
        return check(CListener(c).SetGain(v));
    });
}

extern "C" void alListener3f(ALenum p, ALfloat x, ALfloat y, ALfloat z) {
    onContext([&](CContext& c) { return listenerSet3(c, p, x, y, z); });
}

extern "C" void alListenerfv(ALenum p, const ALfloat* values) {
    onContext([&](CContext& c) {
        const std::size_t bytes = listenerBytes(p, true);
        if (bytes == 0) return ALenum(AL_INVALID_ENUM);
        if (badRead(values, bytes)) return ALenum(AL_INVALID_VALUE);
        if (p == AL_GAIN) return check(CListener(c).SetGain(values[0]));
        if (p == AL_ORIENTATION) return check(CListener(c).SetOrientation(values));
        return listenerSet3(c, p, values[0], values[1], values[2]);
    });
}

extern "C" void alListeneri(ALenum, ALint) {
    onContext([](CContext&) { return ALenum(AL_INVALID_ENUM); });
}

extern "C" void alListener3i(ALenum p, ALint x, ALint y, ALint z) {
    onContext([&](CContext& c) { return listenerSet3(c, p, float(x), float(y), float(z)); });
}

extern "C" void alListeneriv(ALenum p, const ALint* values) {
    onContext([&](CContext& c) {
        const std::size_t bytes = listenerBytes(p, false);
        if (bytes == 0) return ALenum(AL_INVALID_ENUM);
        if (badRead(values, bytes)) return ALenum(AL_INVALID_VALUE);
        if (p == AL_ORIENTATION) {
            float six[6];
            for (int i = 0; i < 6; ++i) six[i] = float(values[i]);
            return check(CListener(c).SetOrientation(six));
        }
        return listenerSet3(c, p, float(values[0]), float(values[1]), float(values[2]));
    });
}

extern "C" void alGetListenerf(ALenum p, ALfloat* value) {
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
        float f[6];
        const ALenum e = p == AL_ORIENTATION ? check(CListener(c).GetOrientation(f))
                                             : listenerGet3(c, p, f, f + 1, f + 2);
        if (e == AL_NO_ERROR)
            for (std::size_t i = 0; i < bytes / 4; ++i) values[i] = truncToInt(f[i]);
        return e;
    });
}
