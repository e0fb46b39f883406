// Source entry points: lifecycle, playback and queue, then the property
// forms (alSource*, alGetSource*).
//
// Each works on the valid current context and holds its device lock (the
// hold) and its context lock while it works; the source operations take the
// source lock inside. Errors are recorded through the hold after the source
// lock is left.
#include "mrv_oal/exports.h"
#include "audio/api/exports/on_context.h"
#include "audio/api/context.h"
#include "audio/api/handles.h"
#include "audio/api/source/source.h"
#include "audio/api/source/source_names.h"
#include "audio/api/source/source_units.h"

#include <new>
#include <vector>

using namespace mrv;

namespace {

// The caller's names, copied once: the array is read exactly once.
bool copyNames(const ALuint* names, ALsizei n, std::vector<ALuint>& out) {
    try {
        out.assign(names, names + n);
    } catch (...) {
        return false;
    }
    return true;
}

template <class Op> void onSources(ALsizei n, const ALuint* names, Op op) {
    if (badReadArray(names, n, sizeof(ALuint))) return setAlError(AL_INVALID_VALUE);
    CContextHold hold = holdCurrentContext();
    CContext* context = contextOf(hold);
    if (context == nullptr || n == 0) return;
    std::vector<ALuint> copy;
    if (!copyNames(names, n, copy)) return hold->RecordError(AL_OUT_OF_MEMORY);
    std::vector<CSource*> sources(copy.size());
    ALenum error = AL_NO_ERROR;
    {
        // One hold across the batch: no render pass runs between two sources.
        os::CLockHold contextLock(context->Lock());
        for (std::size_t i = 0; i < copy.size() && error == AL_NO_ERROR; ++i)
            if ((sources[i] = findSourceOfContext(*context, copy[i])) == nullptr) error = AL_INVALID_NAME;
        if (error == AL_NO_ERROR)
            for (CSource* s : sources) op(*s);
    }
    if (error != AL_NO_ERROR) hold->RecordError(error);
}

// The property forms: which parameter each form accepts, the probes of the
// caller's pointers, and the integer forms' conversions. Order of checks: the
// getters' output probes come first (an unwritable output is
// AL_INVALID_VALUE), then the context, the source name (AL_INVALID_NAME), the
// parameter (AL_INVALID_ENUM) and the operation (a refusal is
// AL_INVALID_VALUE unless the operation gives its own code). The vector forms
// probe the bytes their parameter uses, then pass on to the scalar or
// 3-vector form.


bool isVector(ALenum p) { return p == AL_POSITION || p == AL_DIRECTION || p == AL_VELOCITY; }

// The alSourcef / alGetSourcef parameters.
bool isSourceFloat(ALenum p) {
    switch (p) {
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
    case AL_CONE_INNER_ANGLE: case AL_CONE_OUTER_ANGLE: case AL_REFERENCE_DISTANCE: case AL_ROLLOFF_FACTOR:
    case AL_MAX_DISTANCE:
        return setFloat(s, p, float(v));
    case AL_LOOPING:
        if (v != 0 && v != 1) return AL_INVALID_VALUE;
        s.SetLooping(v != 0);
        return AL_NO_ERROR;
    case AL_BUFFER: return s.SetBuffer(ALuint(v));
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

} // namespace

extern "C" void alGenSources(ALsizei n, ALuint* names) {
    CContextHold hold = holdCurrentContext();
    CContext* context = contextOf(hold);
    if (context == nullptr || n == 0) return;
    if (badWriteArray(names, n, sizeof(ALuint))) return hold->RecordError(AL_INVALID_VALUE);
    ALenum error = AL_NO_ERROR;
    {
        os::CLockHold contextLock(context->Lock());
        const uint64_t budget = uint64_t(uint32_t(context->stereoBudget)) + uint32_t(context->monoBudget);
        if (uint64_t(n) + context->SourceCount() > budget) {
            error = AL_OUT_OF_MEMORY;
        } else {
            std::vector<CSource*> made;
            std::vector<CContextSource*> listed;
            try {
                made.reserve(std::size_t(n));
                listed.reserve(std::size_t(n));
                for (ALsizei i = 0; i < n; ++i) {
                    CSource* s = new (std::nothrow) CSource(*context);
                    if (s == nullptr || !registerSourceName(s)) {
                        delete s;
                        error = AL_OUT_OF_MEMORY;
                        break;
                    }
                    made.push_back(s);
                    listed.push_back(s);
                }
            } catch (...) {
                error = AL_OUT_OF_MEMORY;
            }
            if (error == AL_NO_ERROR && !context->AddSources(listed.data(), listed.size())) error = AL_OUT_OF_MEMORY;
            if (error != AL_NO_ERROR) {
                for (CSource* s : made) delete s;
            } else {
                for (std::size_t i = 0; i < made.size(); ++i) names[i] = made[i]->Name();
            }
        }
    }
    if (error != AL_NO_ERROR) hold->RecordError(error);
}

extern "C" void alDeleteSources(ALsizei n, const ALuint* names) {
    CContextHold hold = holdCurrentContext();
    CContext* context = contextOf(hold);
    if (context == nullptr || n == 0) return;
    if (badReadArray(names, n, sizeof(ALuint))) return hold->RecordError(AL_INVALID_VALUE);
    std::vector<ALuint> copy;
    if (!copyNames(names, n, copy)) return hold->RecordError(AL_OUT_OF_MEMORY);
    ALenum error = AL_NO_ERROR;
    {
        os::CLockHold contextLock(context->Lock());
        for (ALuint name : copy)
            if (findSourceOfContext(*context, name) == nullptr) error = AL_INVALID_VALUE;
        if (error == AL_NO_ERROR) {
            for (ALuint name : copy) {
                CSource* s = findSourceOfContext(*context, name);  // a name given twice goes once
                if (s == nullptr) continue;
                s->Stop();
                context->RemoveSource(s);
                delete s;
            }
        }
    }
    if (error != AL_NO_ERROR) hold->RecordError(error);
}

extern "C" ALboolean alIsSource(ALuint name) {
    CContextHold hold = holdCurrentContext();
    CContext* context = contextOf(hold);
    if (context == nullptr) return AL_FALSE;
    os::CLockHold contextLock(context->Lock());
    return findSourceOfContext(*context, name) != nullptr ? AL_TRUE : AL_FALSE;
}

extern "C" void alSourcePlay(ALuint name) {
    onSource(name, [](CSource& s) { s.Play(); return ALenum(AL_NO_ERROR); });
}
extern "C" void alSourceStop(ALuint name) {
    onSource(name, [](CSource& s) { s.Stop(); return ALenum(AL_NO_ERROR); });
}
extern "C" void alSourceRewind(ALuint name) {
    onSource(name, [](CSource& s) { s.Rewind(); return ALenum(AL_NO_ERROR); });
}
extern "C" void alSourcePause(ALuint name) {
    onSource(name, [](CSource& s) { s.Pause(); return ALenum(AL_NO_ERROR); });
}

extern "C" void alSourcePlayv(ALsizei n, const ALuint* names) { onSources(n, names, [](CSource& s) { s.Play(); }); }
extern "C" void alSourceStopv(ALsizei n, const ALuint* names) { onSources(n, names, [](CSource& s) { s.Stop(); }); }
extern "C" void alSourceRewindv(ALsizei n, const ALuint* names) {
    onSources(n, names, [](CSource& s) { s.Rewind(); });
}
extern "C" void alSourcePausev(ALsizei n, const ALuint* names) { onSources(n, names, [](CSource& s) { s.Pause(); }); }

extern "C" void alSourceQueueBuffers(ALuint name, ALsizei n, const ALuint* buffers) {
    onSource(name, [&](CSource& s) {
        if (badReadArray(buffers, n, sizeof(ALuint))) return ALenum(AL_INVALID_NAME);
        std::vector<ALuint> copy;
        if (!copyNames(buffers, n, copy)) return ALenum(AL_OUT_OF_MEMORY);
        return s.QueueBuffers(n, copy.data());
    });
}

extern "C" void alSourceUnqueueBuffers(ALuint name, ALsizei n, ALuint* buffers) {
    onSource(name, [&](CSource& s) {
        if (n == 0) return ALenum(AL_NO_ERROR);
        if (badWriteArray(buffers, n, sizeof(ALuint))) return ALenum(AL_INVALID_VALUE);
        return s.UnqueueBuffers(n, buffers);
    });
}

extern "C" void alMrvSourceEvent(ALuint name, void* event) {
    onSource(name, [&](CSource& s) {
        s.SetEvent(static_cast<os::Event*>(event));
        return ALenum(AL_NO_ERROR);
    });
}

// ---- sources: setters -------------------------------------------------------------------

extern "C" void alSourcef(ALuint name, ALenum p, ALfloat v) {
    onSource(name, [&](CSource& s) { return setFloat(s, p, v); });
}

extern "C" void alSource3f(ALuint name, ALenum p, ALfloat x, ALfloat y, ALfloat z) {
    onSource(name, [&](CSource& s) { return setVector(s, p, x, y, z); });
}

extern "C" void alSourcefv(ALuint name, ALenum p, const ALfloat* values) {
    if (isVector(p)) {
        if (badRead(values, 12)) return setAlError(AL_INVALID_VALUE);
        return alSource3f(name, p, values[0], values[1], values[2]);
    }
    if (isSourceFloat(p)) {
        if (badRead(values, 4)) return setAlError(AL_INVALID_VALUE);
        return alSourcef(name, p, values[0]);
    }
    onSource(name, [](CSource&) { return ALenum(AL_INVALID_ENUM); });
}

extern "C" void alSourcei(ALuint name, ALenum p, ALint v) {
    onSource(name, [&](CSource& s) { return setInt(s, p, v); });
}

extern "C" void alSource3i(ALuint name, ALenum p, ALint x, ALint y, ALint z) {
    onSource(name, [&](CSource& s) { return setVector(s, p, float(x), float(y), float(z)); });
}

extern "C" void alSourceiv(ALuint name, ALenum p, const ALint* values) {
    if (isVector(p)) {
        if (badRead(values, 12)) return setAlError(AL_INVALID_VALUE);
        return alSource3i(name, p, values[0], values[1], values[2]);
    }
    if (isSourceInt(p) && p != AL_PAN_MRV) {
        if (badRead(values, 4)) return setAlError(AL_INVALID_VALUE);
        return alSourcei(name, p, values[0]);
    }
    onSource(name, [](CSource&) { return ALenum(AL_INVALID_ENUM); });
}

// ---- sources: getters -------------------------------------------------------------------

extern "C" void alGetSourcef(ALuint name, ALenum p, ALfloat* value) {
    if (badWrite(value, 4)) return setAlError(AL_INVALID_VALUE);
    onSource(name, [&](CSource& s) { return getFloat(s, p, value); });
}

extern "C" void alGetSource3f(ALuint name, ALenum p, ALfloat* x, ALfloat* y, ALfloat* z) {
    if (badWrite(x, 4) || badWrite(y, 4) || badWrite(z, 4)) return setAlError(AL_INVALID_VALUE);
    onSource(name, [&](CSource& s) { return getVector(s, p, x, y, z); });
}

extern "C" void alGetSourcefv(ALuint name, ALenum p, ALfloat* values) {
    if (isVector(p)) {
        if (badWrite(values, 12)) return setAlError(AL_INVALID_VALUE);
        return alGetSource3f(name, p, values, values + 1, values + 2);
    }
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
    if (isSourceIntVectorForm(p)) return alGetSourcei(name, p, values);
    onSource(name, [](CSource&) { return ALenum(AL_INVALID_ENUM); });
}
