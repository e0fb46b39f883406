// Source entry points: lifecycle, playback and queue, then the property
// forms (alSource*, alGetSource*).
//
// Each works on the valid current context and holds its device lock (the
// hold) and its context lock while it works; the source operations take the
// source lock inside. Errors are recorded through the hold after the source
// lock is left.
#include "mrv_oal/exports.h"
#include "audio/api/exports/on_context.h"
#include "audio/api/exports/property_table.h"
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
    // The assignment can throw while it allocates; catching every exception turns that into false,
    // so callers can report AL_OUT_OF_MEMORY instead of letting an exception cross the C entry
    // point.
    try {
        out.assign(names, names + n);
    } catch (...) {
        return false;
    }
    return true;
}

// Runs op on every named source of the current context, or on none: each name is looked up before
// any source is acted on.
template <class Op> void onSources(ALsizei n, const ALuint* names, Op op) {
    // The probe comes before the context is taken, so an unreadable array is AL_INVALID_VALUE even
    // with no current context.
    if (badReadArray(names, n, sizeof(ALuint))) return setAlError(AL_INVALID_VALUE);
    // An empty batch returns here, before the context is looked at, so nothing is recorded even
    // without a current context.
    if (n == 0) return;
    // Copied before the context lock, so that no render pass waits for the
    // allocations.
    std::vector<ALuint> copy;
    std::vector<CSource*> sources;
    // Both allocations are tried up front; a failure is only remembered here, because an error can
    // be recorded only once the context is held.
    bool copied = copyNames(names, n, copy);
    if (copied) {
        try {
            sources.resize(copy.size());
        } catch (...) {
            copied = false;
        }
    }
    // One hold across the batch: no render pass runs between two sources.
    CCurrentLock current;
    CContext* context = contextOf(current);
    // With no valid current context nothing is recorded and no source is touched.
    if (context == nullptr) return;
    if (!copied) return context->RecordError(AL_OUT_OF_MEMORY);
    ALenum error = AL_NO_ERROR;
    // The lookup stops at the first unknown name. Because of the check below, one bad name in the
    // batch means no op runs at all.
    for (std::size_t i = 0; i < copy.size() && error == AL_NO_ERROR; ++i)
        if ((sources[i] = findSourceOfContext(*context, copy[i])) == nullptr) error = AL_INVALID_NAME;
    // Every source is acted on; the first failure among them is recorded.
    if (error == AL_NO_ERROR)
        for (CSource* s : sources)
            if (const ALenum e = op(*s); error == AL_NO_ERROR) error = e;
    if (error != AL_NO_ERROR) context->RecordError(error);
}

// The property forms. Order of checks: the getters' output probes come first
// (an unwritable output is AL_INVALID_VALUE), then the context, the source
// name (AL_INVALID_NAME), the parameter (AL_INVALID_ENUM) and the operation
// (a refusal is AL_INVALID_VALUE unless the operation gives its own code).
// The vector forms (fv, iv) probe the bytes their parameter uses, then pass on
// to the scalar or 3-vector form.

// One source parameter. A scalar is float-valued (setScalar/getScalar; the
// integer forms convert, reading down toward zero) or integer-valued
// (setInt/getInt); a 3-vector has set3/get3.
struct SourceProperty {
    // The parameter enum that sourceProperty matches, together with one form bit.
    ALenum name;
    uint32_t forms;  // PropertyForm bits
    int components;  // 1 or 3: what the fv and iv forms read or write
    ALint minInt, maxInt;  // the integer setters' range (AL_INVALID_VALUE outside)
    // Gets the parameter too, so the offset rows can tell seconds, samples and bytes apart. The
    // value is a double so that alSourcei can pass any ALint without a float cast first.
    ALenum (*setScalar)(CSource&, ALenum, double);
    // Used by the f and fv getters; alGetSourcei also uses it, truncating the float, when getInt
    // is null.
    ALenum (*getScalar)(CSource&, ALenum, float*);
    // When set, alSourcei prefers it to setScalar. minInt and maxInt have already been checked.
    ALenum (*setInt)(CSource&, ALint);
    ALenum (*getInt)(CSource&, ALint*);
    // The 3-vector pair; alSource3i and alGetSource3i convert to and from float around it.
    ALenum (*set3)(CSource&, float, float, float);
    ALenum (*get3)(CSource&, float*, float*, float*);
};

// Float-only scalars: the integer forms find no row for these parameters.
inline constexpr uint32_t kFloatScalar = kSetF | kSetFV | kGetF | kGetFV;
// Float-valued scalars that also accept the integer forms. Those forms convert, since such rows
// have no setInt or getInt.
inline constexpr uint32_t kBothScalar = kFloatScalar | kSetI | kSetIV | kGetI | kGetIV;
inline constexpr uint32_t kIntScalar = kSetI | kSetIV | kGetI | kGetIV;
// 3-vectors take every 3-component and vector form but no scalar form.
inline constexpr uint32_t kVector = kSet3F | kSetFV | kSet3I | kSetIV | kGet3F | kGetFV | kGet3I | kGetIV;
// Written as -2147483647 - 1 because the literal 2147483648 does not fit an int. With the full
// range no integer can be refused, so only the AL_LOOPING row narrows it.
inline constexpr ALint kIntMin = ALint(-2147483647 - 1);
inline constexpr ALint kIntMax = 2147483647;

// Fills the six function fields in order: the float setter narrows the double to float, the getter
// always reports success, and the integer and vector fields are null.
#define MRV_SCALAR(setter, getter)                                                   \
    [](CSource& s, ALenum, double v) { return check(s.setter(float(v))); },          \
        [](CSource& s, ALenum, float* out) {                                         \
            *out = s.getter();                                                       \
            return ALenum(AL_NO_ERROR);                                              \
        },                                                                           \
        nullptr, nullptr, nullptr, nullptr
// Hands the parameter and the full double on to SetOffset and GetOffset, so one pair serves all
// three offset units.
#define MRV_OFFSET                                                                   \
    [](CSource& s, ALenum p, double v) { return check(s.SetOffset(p, v)); },         \
        [](CSource& s, ALenum p, float* out) {                                       \
            *out = s.GetOffset(p);                                                   \
            return ALenum(AL_NO_ERROR);                                              \
        },                                                                           \
        nullptr, nullptr, nullptr, nullptr
// Fills only setInt and getInt; the scalar and vector fields stay null.
#define MRV_INT(setter, getter) nullptr, nullptr, setter, getter, nullptr, nullptr
// The lambda names its source s, so the expression passed in may refer to s directly.
#define MRV_GET_INT(expression)                                                      \
    [](CSource& s, ALint* out) {                                                     \
        *out = ALint(expression);                                                    \
        return ALenum(AL_NO_ERROR);                                                  \
    }
// Leaves the four scalar and integer fields null and fills set3 and get3.
#define MRV_VECTOR(setter, getter)                                                   \
    nullptr, nullptr, nullptr, nullptr,                                              \
        [](CSource& s, float x, float y, float z) { return check(s.setter(x, y, z)); }, \
        [](CSource& s, float* x, float* y, float* z) { return check(s.getter(x, y, z)); }

// Each row's forms bits must match the fields it fills. For example, a kSetI row with a null
// setInt falls back to setScalar in alSourcei, so it needs MRV_SCALAR or MRV_OFFSET.
const SourceProperty kSourceProperties[] = {
    {AL_CONE_INNER_ANGLE, kBothScalar, 1, kIntMin, kIntMax, MRV_SCALAR(SetConeInnerAngle, ConeInnerAngle)},
    {AL_CONE_OUTER_ANGLE, kBothScalar, 1, kIntMin, kIntMax, MRV_SCALAR(SetConeOuterAngle, ConeOuterAngle)},
    {AL_PITCH, kFloatScalar, 1, kIntMin, kIntMax, MRV_SCALAR(SetPitch, Pitch)},
    {AL_GAIN, kFloatScalar, 1, kIntMin, kIntMax,
     [](CSource& s, ALenum, double v) { return check(s.SetGain(float(v))); },
     [](CSource& s, ALenum, float* out) {
         // GetGain writes through out itself; this getter reports success whatever GetGain does.
         s.GetGain(out);
         return ALenum(AL_NO_ERROR);
     },
     nullptr, nullptr, nullptr, nullptr},
    {AL_MIN_GAIN, kFloatScalar, 1, kIntMin, kIntMax, MRV_SCALAR(SetMinGain, MinGain)},
    {AL_MAX_GAIN, kFloatScalar, 1, kIntMin, kIntMax, MRV_SCALAR(SetMaxGain, MaxGain)},
    {AL_REFERENCE_DISTANCE, kBothScalar, 1, kIntMin, kIntMax, MRV_SCALAR(SetReferenceDistance, ReferenceDistance)},
    {AL_ROLLOFF_FACTOR, kBothScalar, 1, kIntMin, kIntMax, MRV_SCALAR(SetRolloff, Rolloff)},
    {AL_CONE_OUTER_GAIN, kFloatScalar, 1, kIntMin, kIntMax, MRV_SCALAR(SetConeOuterGain, ConeOuterGain)},
    {AL_MAX_DISTANCE, kBothScalar, 1, kIntMin, kIntMax, MRV_SCALAR(SetMaxDistance, MaxDistance)},
    {AL_SEC_OFFSET, kBothScalar, 1, kIntMin, kIntMax, MRV_OFFSET},
    {AL_SAMPLE_OFFSET, kBothScalar, 1, kIntMin, kIntMax, MRV_OFFSET},
    {AL_BYTE_OFFSET, kBothScalar, 1, kIntMin, kIntMax, MRV_OFFSET},
    {AL_POSITION, kVector, 3, kIntMin, kIntMax, MRV_VECTOR(SetPosition, GetPosition)},
    {AL_DIRECTION, kVector, 3, kIntMin, kIntMax, MRV_VECTOR(SetDirection, GetDirection)},
    {AL_VELOCITY, kVector, 3, kIntMin, kIntMax, MRV_VECTOR(SetVelocity, GetVelocity)},
    {AL_SOURCE_RELATIVE, kIntScalar, 1, kIntMin, kIntMax,
     MRV_INT([](CSource& s, ALint v) { return check(s.SetSourceRelative(v)); },
             MRV_GET_INT(s.SourceRelative() ? 1 : 0))},
    {AL_LOOPING, kIntScalar, 1, 0, 1,
     MRV_INT(
         [](CSource& s, ALint v) {
             // Only 0 and 1 reach here, because the row's range is 0 to 1 and alSourcei checks it
             // first; e.g. alSourcei(AL_LOOPING, 2) is AL_INVALID_VALUE.
             s.SetLooping(v != 0);
             return ALenum(AL_NO_ERROR);
         },
         MRV_GET_INT(s.Looping() ? 1 : 0))},
    {AL_BUFFER, kIntScalar, 1, kIntMin, kIntMax,
     MRV_INT([](CSource& s, ALint v) { return s.SetBuffer(ALuint(v)); }, MRV_GET_INT(s.GetCurrentBuffer()))},
    // Read-only: the integer setters refuse it as an operation, not a name.
    {AL_SOURCE_STATE, kIntScalar, 1, kIntMin, kIntMax,
     MRV_INT([](CSource&, ALint) { return ALenum(AL_INVALID_OPERATION); }, MRV_GET_INT(s.State()))},
    {AL_BUFFERS_QUEUED, kGetI, 1, kIntMin, kIntMax, MRV_INT(nullptr, MRV_GET_INT(s.QueueLength()))},
    {AL_BUFFERS_PROCESSED, kGetI, 1, kIntMin, kIntMax, MRV_INT(nullptr, MRV_GET_INT(s.GetProcessed()))},
    {AL_SOURCE_TYPE, kGetI, 1, kIntMin, kIntMax, MRV_INT(nullptr, MRV_GET_INT(s.Type()))},
    {AL_PAN_MRV, kSetI, 1, kIntMin, kIntMax,
     MRV_INT([](CSource& s, ALint v) { return check(s.SetPan(v)); }, nullptr)},
    {AL_2D_SOURCE_MRV, kIntScalar, 1, kIntMin, kIntMax,
     MRV_INT([](CSource& s, ALint v) { return check(s.Set2D(v)); }, MRV_GET_INT(s.Is2D() ? 1 : 0))},
    {AL_3D_DISABLED_MRV, kIntScalar, 1, kIntMin, kIntMax,
     MRV_INT([](CSource& s, ALint v) { return check(s.Set3DDisabled(v)); }, MRV_GET_INT(s.Is3DDisabled() ? 1 : 0))},
    {AL_FIRST_PASS_MRV, kIntScalar, 1, kIntMin, kIntMax,
     MRV_INT([](CSource& s, ALint v) { return s.SetFirstPassLimit(v) ? ALenum(AL_NO_ERROR) : ALenum(AL_INVALID_VALUE); },
             MRV_GET_INT(s.FirstPassLimit()))},
};

#undef MRV_SCALAR
#undef MRV_OFFSET
#undef MRV_INT
#undef MRV_GET_INT
#undef MRV_VECTOR

const SourceProperty* sourceProperty(ALenum p, uint32_t form) noexcept {
    // Built from the table on first use and shared by every later call; C++ makes this static
    // initialisation thread-safe.
    static const CPropertyIndex index(kSourceProperties);
    return index.Find(p, form);
}

// Lets the vector forms send an unknown parameter through onSource, so a missing context or a bad
// source name is found before AL_INVALID_ENUM is returned.
ALenum unknownParameter(CSource&) { return AL_INVALID_ENUM; }

} // namespace

extern "C" void alGenSources(ALsizei n, ALuint* names) {
    CContextHold hold = holdCurrentContext();
    CContext* context = contextOf(hold);
    // With no context, or with n zero, the call returns before the names array is probed.
    if (context == nullptr || n == 0) return;
    if (badWriteArray(names, n, sizeof(ALuint))) return hold->RecordError(AL_INVALID_VALUE);
    ALenum error = AL_NO_ERROR;
    {
        os::CLockHold contextLock(context->Lock());
        // Both budgets are widened to 64 bits before they are added, as is n below, so neither the
        // sum nor n plus SourceCount can wrap. E.g. stereo 4 and mono 28 give 32; with 30 sources,
        // n = 3 makes 33 and the whole call is AL_OUT_OF_MEMORY with nothing made.
        const uint64_t budget = uint64_t(uint32_t(context->stereoBudget)) + uint32_t(context->monoBudget);
        if (uint64_t(n) + context->SourceCount() > budget) {
            error = AL_OUT_OF_MEMORY;
        } else {
            std::vector<CSource*> made;
            std::vector<CContextSource*> listed;
            // Reserving first lets the push_backs below add without growing either vector; a throw
            // from reserve lands in the catch.
            try {
                made.reserve(std::size_t(n));
                listed.reserve(std::size_t(n));
                for (ALsizei i = 0; i < n; ++i) {
                    CSource* s = new (std::nothrow) CSource(*context);
                    // A source whose name cannot be registered is deleted at once. The sources
                    // made before it are deleted below, so a failure leaves no new source behind.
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
            // made owns the sources; listed holds the same pointers as the type AddSources takes.
            if (error == AL_NO_ERROR && !context->AddSources(listed.data(), listed.size())) error = AL_OUT_OF_MEMORY;
            if (error != AL_NO_ERROR) {
                for (CSource* s : made) delete s;
            } else {
                // Names are written only when every source was made and added. On a failure the
                // caller's array is left as it was.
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
    // The names are copied before the context lock is taken, so the allocation happens outside it.
    if (!copyNames(names, n, copy)) return hold->RecordError(AL_OUT_OF_MEMORY);
    ALenum error = AL_NO_ERROR;
    {
        os::CLockHold contextLock(context->Lock());
        // First pass: if any name is unknown the call is AL_INVALID_VALUE and no source is
        // deleted.
        for (ALuint name : copy)
            if (findSourceOfContext(*context, name) == nullptr) error = AL_INVALID_VALUE;
        if (error == AL_NO_ERROR) {
            for (ALuint name : copy) {
                CSource* s = findSourceOfContext(*context, name);  // a name given twice goes once
                if (s == nullptr) continue;
                // Each source is stopped before it leaves the context's list and is destroyed.
                s->Stop();
                context->RemoveSource(s);
                delete s;
            }
        }
    }
    if (error != AL_NO_ERROR) hold->RecordError(error);
}

extern "C" ALboolean alIsSource(ALuint name) {
    CCurrentLock current;
    CContext* context = contextOf(current);
    if (context == nullptr) return AL_FALSE;
    // Only looks the name up; an unknown name returns AL_FALSE and records nothing.
    return findSourceOfContext(*context, name) != nullptr ? AL_TRUE : AL_FALSE;
}

extern "C" void alSourcePlay(ALuint name) {
    // Play's own code is the result; stop, rewind and pause always report success.
    onSource(name, [](CSource& s) { return s.Play(); });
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

extern "C" void alSourcePlayv(ALsizei n, const ALuint* names) {
    onSources(n, names, [](CSource& s) { return s.Play(); });
}
extern "C" void alSourceStopv(ALsizei n, const ALuint* names) {
    onSources(n, names, [](CSource& s) { s.Stop(); return ALenum(AL_NO_ERROR); });
}
extern "C" void alSourceRewindv(ALsizei n, const ALuint* names) {
    onSources(n, names, [](CSource& s) { s.Rewind(); return ALenum(AL_NO_ERROR); });
}
extern "C" void alSourcePausev(ALsizei n, const ALuint* names) {
    onSources(n, names, [](CSource& s) { s.Pause(); return ALenum(AL_NO_ERROR); });
}

extern "C" void alSourceQueueBuffers(ALuint name, ALsizei n, const ALuint* buffers) {
    onSource(name, [&](CSource& s) {
        // An unreadable buffer array is AL_INVALID_NAME here, not AL_INVALID_VALUE.
        if (badReadArray(buffers, n, sizeof(ALuint))) return ALenum(AL_INVALID_NAME);
        std::vector<ALuint> copy;
        // QueueBuffers gets the copy, so the caller's array is read only once.
        if (!copyNames(buffers, n, copy)) return ALenum(AL_OUT_OF_MEMORY);
        return s.QueueBuffers(n, copy.data());
    });
}

extern "C" void alSourceUnqueueBuffers(ALuint name, ALsizei n, ALuint* buffers) {
    onSource(name, [&](CSource& s) {
        // A zero count succeeds before the probe, so a null array with n zero is accepted.
        if (n == 0) return ALenum(AL_NO_ERROR);
        if (badWriteArray(buffers, n, sizeof(ALuint))) return ALenum(AL_INVALID_VALUE);
        return s.UnqueueBuffers(n, buffers);
    });
}

extern "C" void alMrvSourceEvent(ALuint name, void* event) {
    onSource(name, [&](CSource& s) {
        // The opaque pointer is handed on as an os::Event*; nothing here checks it.
        s.SetEvent(static_cast<os::Event*>(event));
        return ALenum(AL_NO_ERROR);
    });
}

extern "C" const volatile ALuint* alMrvSourcePlayed(ALuint name) {
    // Stays null unless onSource runs the lambda, e.g. with no current context or an unknown name.
    const volatile ALuint* played = nullptr;
    onSource(name, [&](CSource& s) {
        // The word the source keeps its count in, whole (source.h).
        played = reinterpret_cast<const volatile ALuint*>(&s.Played());
        return ALenum(AL_NO_ERROR);
    });
    return played;
}

extern "C" volatile ALuint* alMrvSourceStopFlag(ALuint name) {
    volatile ALuint* flag = nullptr;
    onSource(name, [&](CSource& s) {
        // Like alMrvSourcePlayed: returns null unless the source was found.
        flag = reinterpret_cast<volatile ALuint*>(&s.StopFlag());
        return ALenum(AL_NO_ERROR);
    });
    return flag;
}

// ---- sources: setters -------------------------------------------------------------------

extern "C" void alSourcef(ALuint name, ALenum p, ALfloat v) {
    onSource(name, [&](CSource& s) {
        const SourceProperty* row = sourceProperty(p, kSetF);
        // Each kSetF row is a float or offset scalar, so setScalar is filled in for it.
        return row == nullptr ? ALenum(AL_INVALID_ENUM) : row->setScalar(s, p, double(v));
    });
}

extern "C" void alSource3f(ALuint name, ALenum p, ALfloat x, ALfloat y, ALfloat z) {
    onSource(name, [&](CSource& s) {
        const SourceProperty* row = sourceProperty(p, kSet3F);
        return row == nullptr ? ALenum(AL_INVALID_ENUM) : row->set3(s, x, y, z);
    });
}

// Every row that a vector form accepts is accepted by the scalar or 3-vector
// form it passes on to (the fv rows by f or 3f, the iv rows by i or 3i), so the
// vector forms run that form's operation on the row they found.
extern "C" void alSourcefv(ALuint name, ALenum p, const ALfloat* values) {
    // The row is looked up before any context is taken, because its component count sets the probe
    // size: 4 bytes for a scalar, 12 for a vector.
    const SourceProperty* row = sourceProperty(p, kSetFV);
    if (row == nullptr) return onSource(name, unknownParameter);
    if (badRead(values, 4 * std::size_t(row->components))) return setAlError(AL_INVALID_VALUE);
    if (row->components == 3) {
        // The floats are read into locals before onSource, so the lambda never reads the caller's
        // array.
        const float x = values[0], y = values[1], z = values[2];
        return onSource(name, [&](CSource& s) { return row->set3(s, x, y, z); });
    }
    const double v = double(values[0]);
    onSource(name, [&](CSource& s) { return row->setScalar(s, p, v); });
}

extern "C" void alSourcei(ALuint name, ALenum p, ALint v) {
    onSource(name, [&](CSource& s) {
        const SourceProperty* row = sourceProperty(p, kSetI);
        if (row == nullptr) return ALenum(AL_INVALID_ENUM);
        // The range check runs before either setter; only AL_LOOPING narrows it.
        if (v < row->minInt || v > row->maxInt) return ALenum(AL_INVALID_VALUE);
        // A float-valued scalar row has no setInt, so the integer goes to setScalar as a double;
        // e.g. AL_CONE_INNER_ANGLE 90 is set as 90.0.
        return row->setInt != nullptr ? row->setInt(s, v) : row->setScalar(s, p, double(v));
    });
}

extern "C" void alSource3i(ALuint name, ALenum p, ALint x, ALint y, ALint z) {
    onSource(name, [&](CSource& s) {
        const SourceProperty* row = sourceProperty(p, kSet3I);
        // Each integer is cast to float; beyond 2^24 it rounds, e.g. 16777217 becomes 16777216.
        return row == nullptr ? ALenum(AL_INVALID_ENUM) : row->set3(s, float(x), float(y), float(z));
    });
}

extern "C" void alSourceiv(ALuint name, ALenum p, const ALint* values) {
    const SourceProperty* row = sourceProperty(p, kSetIV);
    if (row == nullptr) return onSource(name, unknownParameter);
    if (badRead(values, 4 * std::size_t(row->components))) return setAlError(AL_INVALID_VALUE);
    // Passes on to the public integer forms, which take the context again and repeat the lookup
    // and, for i, the range check.
    if (row->components == 3) return alSource3i(name, p, values[0], values[1], values[2]);
    alSourcei(name, p, values[0]);
}

// ---- sources: getters -------------------------------------------------------------------

extern "C" void alGetSourcef(ALuint name, ALenum p, ALfloat* value) {
    // The output is probed before the context is taken, so an unwritable pointer is
    // AL_INVALID_VALUE even with no current context.
    if (badWrite(value, 4)) return setAlError(AL_INVALID_VALUE);
    onSource(name, [&](CSource& s) {
        const SourceProperty* row = sourceProperty(p, kGetF);
        return row == nullptr ? ALenum(AL_INVALID_ENUM) : row->getScalar(s, p, value);
    });
}

extern "C" void alGetSource3f(ALuint name, ALenum p, ALfloat* x, ALfloat* y, ALfloat* z) {
    if (badWrite(x, 4) || badWrite(y, 4) || badWrite(z, 4)) return setAlError(AL_INVALID_VALUE);
    onSource(name, [&](CSource& s) {
        const SourceProperty* row = sourceProperty(p, kGet3F);
        return row == nullptr ? ALenum(AL_INVALID_ENUM) : row->get3(s, x, y, z);
    });
}

extern "C" void alGetSourcefv(ALuint name, ALenum p, ALfloat* values) {
    const SourceProperty* row = sourceProperty(p, kGetFV);
    if (row == nullptr) return onSource(name, unknownParameter);
    // A scalar goes to alGetSourcef, which probes its own 4 bytes.
    if (row->components == 1) return alGetSourcef(name, p, values);
    // A 3-vector is probed here as 12 bytes, and alGetSource3f probes each of the three outputs
    // again.
    if (badWrite(values, 12)) return setAlError(AL_INVALID_VALUE);
    alGetSource3f(name, p, values, values + 1, values + 2);
}

extern "C" void alGetSourcei(ALuint name, ALenum p, ALint* value) {
    if (badWrite(value, 4)) return setAlError(AL_INVALID_VALUE);
    onSource(name, [&](CSource& s) {
        const SourceProperty* row = sourceProperty(p, kGetI);
        if (row == nullptr) return ALenum(AL_INVALID_ENUM);
        // The integer getter is tried first; otherwise the float value is read and cut toward
        // zero.
        if (row->getInt != nullptr) return row->getInt(s, value);
        float f = 0.0f;
        // f starts at zero, so the output is 0 if getScalar writes nothing; getScalar's return
        // value is not checked. E.g. a seconds offset of 2.75 reads as 2.
        row->getScalar(s, p, &f);
        *value = truncToInt(f);
        return ALenum(AL_NO_ERROR);
    });
}

extern "C" void alGetSource3i(ALuint name, ALenum p, ALint* x, ALint* y, ALint* z) {
    if (badWrite(x, 4) || badWrite(y, 4) || badWrite(z, 4)) return setAlError(AL_INVALID_VALUE);
    onSource(name, [&](CSource& s) {
        const SourceProperty* row = sourceProperty(p, kGet3I);
        if (row == nullptr) return ALenum(AL_INVALID_ENUM);
        float f[3];
        const ALenum e = row->get3(s, f, f + 1, f + 2);
        // The outputs are written only when get3 succeeds.
        if (e == AL_NO_ERROR) {
            *x = truncToInt(f[0]);
            *y = truncToInt(f[1]);
            *z = truncToInt(f[2]);
        }
        return e;
    });
}

extern "C" void alGetSourceiv(ALuint name, ALenum p, ALint* values) {
    const SourceProperty* row = sourceProperty(p, kGetIV);
    if (row == nullptr) return onSource(name, unknownParameter);
    // A scalar goes to alGetSourcei, which probes its own 4 bytes; a 3-vector is probed as 12
    // bytes here.
    if (row->components == 1) return alGetSourcei(name, p, values);
    if (badWrite(values, 12)) return setAlError(AL_INVALID_VALUE);
    alGetSource3i(name, p, values, values + 1, values + 2);
}
