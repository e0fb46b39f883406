// Shared by the entry points that work on the current context: its full
// context class, and running an operation on one of its sources or on the
// context itself under the context lock.
#pragma once

#include "audio/api/context.h"
#include "audio/api/handles.h"
#include "audio/api/source/source.h"
#include "audio/api/source/source_names.h"

namespace mrv {

// The context of a hold when it is a full context (the class every device
// makes); null for an empty hold.
inline CContext* contextOf(const CContextHold& hold) noexcept {
    return hold ? hold->FullContext() : nullptr;
}

inline CContext* contextOf(const CCurrentLock& current) noexcept {
    return current ? current->FullContext() : nullptr;
}

// A refused operation is AL_INVALID_VALUE.
inline ALenum check(bool ok) noexcept { return ok ? ALenum(AL_NO_ERROR) : ALenum(AL_INVALID_VALUE); }

inline bool badWrite(void* p, std::size_t bytes) noexcept { return os::isBadWritePtr(p, bytes); }
inline bool badRead(const void* p, std::size_t bytes) noexcept { return os::isBadReadPtr(p, bytes); }

// Runs op(source) -> ALenum on the named source of the valid current context
// under its context lock (the only lock the call itself takes); an unknown
// name is AL_INVALID_NAME. No context: nothing.
template <class Op> void onSource(ALuint name, Op op) {
    CCurrentLock current;
    CContext* context = current ? current->FullContext() : nullptr;
    if (context == nullptr) return;
    CSource* source = findSourceOfContext(*context, name);
    const ALenum error = source == nullptr ? ALenum(AL_INVALID_NAME) : op(*source);
    if (error != AL_NO_ERROR) context->RecordError(error);
}

// The same for the listener: op(context) -> ALenum.
template <class Op> void onContext(Op op) {
    CCurrentLock current;
    CContext* context = current ? current->FullContext() : nullptr;
    if (context == nullptr) return;
    const ALenum error = op(*context);
    if (error != AL_NO_ERROR) context->RecordError(error);
}

} // namespace mrv
