// The source lifecycle, playback and queue entry points.
//
// Each works on the valid current context and holds its device lock (the
// hold) and its context lock while it works; the source operations take the
// source lock inside. Errors are recorded through the hold after the source
// lock is left.
#include "mrv_oal/exports.h"
#include "audio/api/context.h"
#include "audio/api/handles.h"
#include "audio/api/source.h"
#include "audio/api/source_exports.h"
#include "audio/api/source_names.h"

#include <new>
#include <vector>

namespace mrv {

// Null both when no context is current and when the held object is not a CContext, since
// dynamic_cast yields null on a mismatch. Every entry point below returns without recording an
// error when it gets null.
CContext* contextOf(const CContextHold& hold) noexcept {
    return hold ? dynamic_cast<CContext*>(hold.get()) : nullptr;
}

} // namespace mrv

using namespace mrv;

namespace {

// The caller's names, copied once: the array is read exactly once.
bool copyNames(const ALuint* names, ALsizei n, std::vector<ALuint>& out) {
    // The assign can throw std::bad_alloc. Catching it turns an allocation failure into false,
    // which callers report as AL_OUT_OF_MEMORY, so no exception leaves the extern "C" functions.
    try {
        out.assign(names, names + n);
    } catch (...) {
        return false;
    }
    return true;
}

template <class Op> void onSources(ALsizei n, const ALuint* names, Op op) {
    // The array is probed before the context is looked up, so this error goes through setAlError
    // rather than a hold.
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
        // All names are resolved before any operation runs. The loop stops at the first unknown
        // name, and then no source is touched, so a batch applies either to every source or to
        // none.
        for (std::size_t i = 0; i < copy.size() && error == AL_NO_ERROR; ++i)
            if ((sources[i] = findSourceOfContext(*context, copy[i])) == nullptr) error = AL_INVALID_NAME;
        if (error == AL_NO_ERROR)
            for (CSource* s : sources) op(*s);
    }
    // Recorded only after the context lock is released, as the file's rule for errors requires.
    if (error != AL_NO_ERROR) hold->RecordError(error);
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
        // The limit is the sum of the context's stereo and mono budgets, in 64 bits. For example,
        // budgets 2 and 30 give 32; with 30 sources already present, a request for 3 is refused
        // with AL_OUT_OF_MEMORY and nothing is created.
        const uint64_t budget = uint64_t(uint32_t(context->stereoBudget)) + uint32_t(context->monoBudget);
        if (uint64_t(n) + context->SourceCount() > budget) {
            error = AL_OUT_OF_MEMORY;
        } else {
            std::vector<CSource*> made;
            std::vector<CContextSource*> listed;
            // made and listed grow in step; both are reserved up front, so the push_backs inside
            // the loop need no further allocation.
            try {
                made.reserve(std::size_t(n));
                listed.reserve(std::size_t(n));
                for (ALsizei i = 0; i < n; ++i) {
                    CSource* s = new (std::nothrow) CSource(*context);
                    // A source whose name cannot be registered is destroyed here, because it is
                    // not yet in made and the cleanup below would miss it.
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
            // Sources join the context only after all n were created. On any failure every created
            // source is deleted and the caller's names array is left unwritten.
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
        // The first pass only checks, so one unknown name fails the whole call before any source
        // is stopped or deleted.
        for (ALuint name : copy)
            if (findSourceOfContext(*context, name) == nullptr) error = AL_INVALID_VALUE;
        if (error == AL_NO_ERROR) {
            for (ALuint name : copy) {
                CSource* s = findSourceOfContext(*context, name);  // a name given twice goes once
                if (s == nullptr) continue;
                // Each source is stopped, then unlinked from the context, then destroyed, in that
                // order.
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
    // With no current context the answer is false and no error is recorded.
    if (context == nullptr) return AL_FALSE;
    os::CLockHold contextLock(context->Lock());
    return findSourceOfContext(*context, name) != nullptr ? AL_TRUE : AL_FALSE;
}

extern "C" void alSourcePlay(ALuint name) {
    // onSource finds the source and records the code the lambda returns; these four operations
    // always return success themselves.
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

// The vector forms go through onSources, so every name is checked before any source changes state,
// all under one context lock.
extern "C" void alSourcePlayv(ALsizei n, const ALuint* names) { onSources(n, names, [](CSource& s) { s.Play(); }); }
extern "C" void alSourceStopv(ALsizei n, const ALuint* names) { onSources(n, names, [](CSource& s) { s.Stop(); }); }
extern "C" void alSourceRewindv(ALsizei n, const ALuint* names) {
    onSources(n, names, [](CSource& s) { s.Rewind(); });
}
extern "C" void alSourcePausev(ALsizei n, const ALuint* names) { onSources(n, names, [](CSource& s) { s.Pause(); }); }

extern "C" void alSourceQueueBuffers(ALuint name, ALsizei n, const ALuint* buffers) {
    onSource(name, [&](CSource& s) {
        // The probe and copy run inside the source callback, so an unknown source name is reported
        // ahead of a bad array. The source then queues from the copy rather than from the caller's
        // memory.
        if (badReadArray(buffers, n, sizeof(ALuint))) return ALenum(AL_INVALID_NAME);
        std::vector<ALuint> copy;
        if (!copyNames(buffers, n, copy)) return ALenum(AL_OUT_OF_MEMORY);
        return s.QueueBuffers(n, copy.data());
    });
}

extern "C" void alSourceUnqueueBuffers(ALuint name, ALsizei n, ALuint* buffers) {
    onSource(name, [&](CSource& s) {
        // A count of 0 succeeds before the output array is probed, so any array pointer is
        // accepted then.
        if (n == 0) return ALenum(AL_NO_ERROR);
        if (badWriteArray(buffers, n, sizeof(ALuint))) return ALenum(AL_INVALID_VALUE);
        return s.UnqueueBuffers(n, buffers);
    });
}

extern "C" void alMrvSourceEvent(ALuint name, void* event) {
    onSource(name, [&](CSource& s) {
        // The opaque pointer is cast to os::Event and passed on unchanged.
        s.SetEvent(static_cast<os::Event*>(event));
        return ALenum(AL_NO_ERROR);
    });
}
