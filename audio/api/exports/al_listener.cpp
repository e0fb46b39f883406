// Listener entry points: alListener* and alGetListener*, driven by one table
// of the listener's parameters. Order of checks: the scalar and 3-vector
// getters probe their outputs first, then the context, the parameter
// (AL_INVALID_ENUM), the probes of the vector forms (fv, iv) and of
// alGetListener3i over the bytes their parameter uses, and the operation (a
// refusal is AL_INVALID_VALUE).
#include "mrv_oal/exports.h"
#include "audio/api/exports/on_context.h"
#include "audio/api/exports/property_table.h"
#include "audio/api/listener.h"
#include "audio/api/source/source_units.h"

using namespace mrv;

namespace {

// One listener parameter of `components` floats: 1 (the gain), 3 (a vector)
// or 6 (the orientation, at then up). The setter reads them from `values`;
// the getter writes a vector to x, y and z, anything else to x onward.
struct ListenerProperty {
    ALenum name;
    uint32_t forms;  // PropertyForm bits
    int components;
    ALenum (*set)(CListener&, const float* values);
    ALenum (*get)(CListener&, float* x, float* y, float* z);
};

inline constexpr uint32_t kListenerVector = kSet3F | kSetFV | kSet3I | kSetIV | kGet3F | kGetFV | kGet3I | kGetIV;

const ListenerProperty kListenerProperties[] = {
    {AL_GAIN, kSetF | kSetFV | kGetF | kGetFV, 1,
     [](CListener& l, const float* v) { return check(l.SetGain(v[0])); },
     [](CListener& l, float* x, float*, float*) { return check(l.GetGain(x)); }},
    {AL_POSITION, kListenerVector, 3,
     [](CListener& l, const float* v) { return check(l.SetPosition(v[0], v[1], v[2])); },
     [](CListener& l, float* x, float* y, float* z) { return check(l.GetPosition(x, y, z)); }},
    {AL_VELOCITY, kListenerVector, 3,
     [](CListener& l, const float* v) { return check(l.SetVelocity(v[0], v[1], v[2])); },
     [](CListener& l, float* x, float* y, float* z) { return check(l.GetVelocity(x, y, z)); }},
    {AL_ORIENTATION, kSetFV | kSetIV | kGetFV | kGetIV, 6,
     [](CListener& l, const float* v) { return check(l.SetOrientation(v)); },
     [](CListener& l, float* six, float*, float*) { return check(l.GetOrientation(six)); }},
};

const ListenerProperty* listenerProperty(ALenum p, uint32_t form) noexcept {
    static const CPropertyIndex index(kListenerProperties);
    return index.Find(p, form);
}

std::size_t bytesOf(const ListenerProperty& row) noexcept { return 4 * std::size_t(row.components); }

// Reads a row's components from the caller's integers.
template <class Int> ALenum setFromInts(CListener l, const ListenerProperty& row, const Int* values) {
    float f[6];
    for (int i = 0; i < row.components; ++i) f[i] = float(values[i]);
    return row.set(l, f);
}

// Reads a row's components down toward zero into the caller's integers.
ALenum getAsInts(CListener l, const ListenerProperty& row, ALint* const* outs) {
    float f[6];
    const ALenum e = row.get(l, f, f + 1, f + 2);
    if (e == AL_NO_ERROR)
        for (int i = 0; i < row.components; ++i) *outs[i] = truncToInt(f[i]);
    return e;
}

} // namespace

extern "C" void alListenerf(ALenum p, ALfloat v) {
    onContext([&](CContext& c) {
        const ListenerProperty* row = listenerProperty(p, kSetF);
        if (row == nullptr) return ALenum(AL_INVALID_ENUM);
        CListener l(c);
        return row->set(l, &v);
    });
}

extern "C" void alListener3f(ALenum p, ALfloat x, ALfloat y, ALfloat z) {
    onContext([&](CContext& c) {
        const ListenerProperty* row = listenerProperty(p, kSet3F);
        if (row == nullptr) return ALenum(AL_INVALID_ENUM);
        const float v[3] = {x, y, z};
        CListener l(c);
        return row->set(l, v);
    });
}

extern "C" void alListenerfv(ALenum p, const ALfloat* values) {
    onContext([&](CContext& c) {
        const ListenerProperty* row = listenerProperty(p, kSetFV);
        if (row == nullptr) return ALenum(AL_INVALID_ENUM);
        if (badRead(values, bytesOf(*row))) return ALenum(AL_INVALID_VALUE);
        CListener l(c);
        return row->set(l, values);
    });
}

extern "C" void alListeneri(ALenum p, ALint v) {
    onContext([&](CContext& c) {
        const ListenerProperty* row = listenerProperty(p, kSetI);
        return row == nullptr ? ALenum(AL_INVALID_ENUM) : setFromInts(CListener(c), *row, &v);
    });
}

extern "C" void alListener3i(ALenum p, ALint x, ALint y, ALint z) {
    onContext([&](CContext& c) {
        const ListenerProperty* row = listenerProperty(p, kSet3I);
        const ALint v[3] = {x, y, z};
        return row == nullptr ? ALenum(AL_INVALID_ENUM) : setFromInts(CListener(c), *row, v);
    });
}

extern "C" void alListeneriv(ALenum p, const ALint* values) {
    onContext([&](CContext& c) {
        const ListenerProperty* row = listenerProperty(p, kSetIV);
        if (row == nullptr) return ALenum(AL_INVALID_ENUM);
        if (badRead(values, bytesOf(*row))) return ALenum(AL_INVALID_VALUE);
        return setFromInts(CListener(c), *row, values);
    });
}

extern "C" void alGetListenerf(ALenum p, ALfloat* value) {
    if (badWrite(value, 4)) return setAlError(AL_INVALID_VALUE);
    onContext([&](CContext& c) {
        const ListenerProperty* row = listenerProperty(p, kGetF);
        if (row == nullptr) return ALenum(AL_INVALID_ENUM);
        CListener l(c);
        return row->get(l, value, nullptr, nullptr);
    });
}

extern "C" void alGetListener3f(ALenum p, ALfloat* x, ALfloat* y, ALfloat* z) {
    if (badWrite(x, 4) || badWrite(y, 4) || badWrite(z, 4)) return setAlError(AL_INVALID_VALUE);
    onContext([&](CContext& c) {
        const ListenerProperty* row = listenerProperty(p, kGet3F);
        if (row == nullptr) return ALenum(AL_INVALID_ENUM);
        CListener l(c);
        return row->get(l, x, y, z);
    });
}

extern "C" void alGetListenerfv(ALenum p, ALfloat* values) {
    onContext([&](CContext& c) {
        const ListenerProperty* row = listenerProperty(p, kGetFV);
        if (row == nullptr) return ALenum(AL_INVALID_ENUM);
        if (badWrite(values, bytesOf(*row))) return ALenum(AL_INVALID_VALUE);
        CListener l(c);
        return row->get(l, values, values + 1, values + 2);
    });
}

extern "C" void alGetListeneri(ALenum p, ALint* value) {
    onContext([&](CContext& c) {
        const ListenerProperty* row = listenerProperty(p, kGetI);
        if (row == nullptr) return ALenum(AL_INVALID_ENUM);
        if (badWrite(value, 4)) return ALenum(AL_INVALID_VALUE);
        ALint* const outs[1] = {value};
        return getAsInts(CListener(c), *row, outs);
    });
}

extern "C" void alGetListener3i(ALenum p, ALint* x, ALint* y, ALint* z) {
    onContext([&](CContext& c) {
        const ListenerProperty* row = listenerProperty(p, kGet3I);
        if (row == nullptr) return ALenum(AL_INVALID_ENUM);
        if (badWrite(x, 4) || badWrite(y, 4) || badWrite(z, 4)) return ALenum(AL_INVALID_VALUE);
        ALint* const outs[3] = {x, y, z};
        return getAsInts(CListener(c), *row, outs);
    });
}

extern "C" void alGetListeneriv(ALenum p, ALint* values) {
    onContext([&](CContext& c) {
        const ListenerProperty* row = listenerProperty(p, kGetIV);
        if (row == nullptr) return ALenum(AL_INVALID_ENUM);
        if (badWrite(values, bytesOf(*row))) return ALenum(AL_INVALID_VALUE);
        ALint* const outs[6] = {values, values + 1, values + 2, values + 3, values + 4, values + 5};
        return getAsInts(CListener(c), *row, outs);
    });
}
