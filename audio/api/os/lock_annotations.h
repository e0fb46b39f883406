// Tells ThreadSanitizer about locks and waits that it cannot see by itself: a
// lock built on atomics (the host layer's recursive lock) and a wait for a
// count of readers (the current-context hand-off, handles.cpp). Annotated,
// they take part in its lock-order check, which reports a cycle of
// acquisitions (a possible deadlock) even in a run that did not hang.
//
// Every function compiles to nothing outside a ThreadSanitizer build, so the
// locks cost the same as without them.
//
// - Exclusive locks: annotate the outermost entry and the last leave only
//   (the lock-order check keeps no recursion count of its own).
// - Shared waits: a thread that counts itself as a reader "takes" the gate
//   shared; the thread that waits for the readers to drain takes it shared
//   as well, since the readers of a new phase may pass beside it. The order
//   check treats both as acquisitions of one lock, which is what a wait that
//   others may hold up is.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define MRV_TSAN_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MRV_TSAN_ANNOTATIONS 1
#endif
#endif

#if defined(MRV_TSAN_ANNOTATIONS)
#include <sanitizer/tsan_interface.h>
#endif

namespace mrv::os::tsan {

#if defined(MRV_TSAN_ANNOTATIONS)
inline void lockCreated(void* lock) noexcept { __tsan_mutex_create(lock, 0); }
inline void lockDestroyed(void* lock) noexcept { __tsan_mutex_destroy(lock, 0); }
// Around the code that waits for and takes an exclusive lock.
inline void beforeLock(void* lock) noexcept { __tsan_mutex_pre_lock(lock, 0); }
inline void afterLock(void* lock) noexcept { __tsan_mutex_post_lock(lock, 0, 0); }
// Around the code that lets it go.
inline void beforeUnlock(void* lock) noexcept { __tsan_mutex_pre_unlock(lock, 0); }
inline void afterUnlock(void* lock) noexcept { __tsan_mutex_post_unlock(lock, 0); }
// A shared gate: before and after the wait (or the count) that enters it,
// and its leave.
inline void beforeShared(void* gate) noexcept { __tsan_mutex_pre_lock(gate, __tsan_mutex_read_lock); }
inline void afterShared(void* gate) noexcept { __tsan_mutex_post_lock(gate, __tsan_mutex_read_lock, 0); }
inline void leaveShared(void* gate) noexcept {
    __tsan_mutex_pre_unlock(gate, __tsan_mutex_read_lock);
    __tsan_mutex_post_unlock(gate, __tsan_mutex_read_lock);
}
#else
inline void lockCreated(void*) noexcept {}
inline void lockDestroyed(void*) noexcept {}
inline void beforeLock(void*) noexcept {}
inline void afterLock(void*) noexcept {}
inline void beforeUnlock(void*) noexcept {}
inline void afterUnlock(void*) noexcept {}
inline void beforeShared(void*) noexcept {}
inline void afterShared(void*) noexcept {}
inline void leaveShared(void*) noexcept {}
#endif

} // namespace mrv::os::tsan
