// The guards of function-local statics (the C++ ABI's __cxa_guard_*), on
// kernel32's slim reader/writer lock and condition variable, in place of the
// C++ runtime's own.
//
// Why: the runtime's guards go through the static POSIX thread layer linked
// into this library, which keeps a record (a duplicated thread handle, an
// event and some memory) for every thread that enters it and frees a
// thread's record only when that thread ends. The thread that loads and
// frees the library (a game's, through the DirectSound proxy) outlives it,
// so each load and unload left its record behind. The lock and condition
// variable here are plain words: nothing to create, nothing left behind.
//
// Contract (the ABI's): byte 0 of the guard is set, with release order, once
// the object is built; the compiler's inline check reads it with acquire
// order and calls in only while it is clear. Byte 1 marks a build in
// progress. acquire returns 1 to the one caller that builds, which then
// calls release (built) or abort (its initialiser threw); every other
// caller waits until then and returns 0 once the object is built, or builds
// it itself after an abort. A static that another static's initialiser
// needs is built meanwhile: the lock is not held while an initialiser runs.
#include <windows.h>

#include <cstdint>

namespace {

SRWLOCK g_guardLock = SRWLOCK_INIT;
CONDITION_VARIABLE g_guardDone = CONDITION_VARIABLE_INIT;

unsigned char* bytesOf(int64_t* guard) { return reinterpret_cast<unsigned char*>(guard); }

bool built(const unsigned char* bytes) { return __atomic_load_n(bytes, __ATOMIC_ACQUIRE) != 0; }

} // namespace

extern "C" int __cxa_guard_acquire(int64_t* guard) {
    unsigned char* bytes = bytesOf(guard);
    if (built(bytes)) return 0;
    AcquireSRWLockExclusive(&g_guardLock);
    for (;;) {
        if (built(bytes)) {
            ReleaseSRWLockExclusive(&g_guardLock);
            return 0;
        }
        if (bytes[1] == 0) {
            bytes[1] = 1;
            ReleaseSRWLockExclusive(&g_guardLock);
            return 1;
        }
        SleepConditionVariableSRW(&g_guardDone, &g_guardLock, INFINITE, 0);
    }
}

extern "C" void __cxa_guard_release(int64_t* guard) {
    unsigned char* bytes = bytesOf(guard);
    AcquireSRWLockExclusive(&g_guardLock);
    bytes[1] = 0;
    __atomic_store_n(bytes, static_cast<unsigned char>(1), __ATOMIC_RELEASE);
    ReleaseSRWLockExclusive(&g_guardLock);
    WakeAllConditionVariable(&g_guardDone);
}

extern "C" void __cxa_guard_abort(int64_t* guard) {
    unsigned char* bytes = bytesOf(guard);
    AcquireSRWLockExclusive(&g_guardLock);
    bytes[1] = 0;
    ReleaseSRWLockExclusive(&g_guardLock);
    WakeAllConditionVariable(&g_guardDone);
}
