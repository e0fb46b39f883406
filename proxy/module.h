// Module-wide state of the proxy: the process-wide audio lock held around
// every call into the audio library, the count of live COM objects that
// DllCanUnloadNow reads, and the proxy's own module handle.
#pragma once

#include <windows.h>

namespace quillon {

// The audio lock: taken before a stream's own lock and before an engine's
// stream-list lock, never while either is held. Created on first use and kept
// until the process ends (a worker thread may still wait on it at exit).
CRITICAL_SECTION& audioLock();

class AudioLockGuard {
public:
    AudioLockGuard() { EnterCriticalSection(&audioLock()); }
    ~AudioLockGuard() { LeaveCriticalSection(&audioLock()); }
    AudioLockGuard(const AudioLockGuard&) = delete;
    AudioLockGuard& operator=(const AudioLockGuard&) = delete;
};

// Plain critical section owned by an object; deleted with it.
class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&cs_); }
    ~CriticalSection() { DeleteCriticalSection(&cs_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void enter() { EnterCriticalSection(&cs_); }
    void leave() { LeaveCriticalSection(&cs_); }

private:
    CRITICAL_SECTION cs_;
};

class Locked {
public:
    explicit Locked(CriticalSection& cs) : cs_(cs) { cs_.enter(); }
    ~Locked() { cs_.leave(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    CriticalSection& cs_;
};

// Live COM objects and LockServer locks: DllCanUnloadNow answers S_OK at 0.
void moduleLock();
void moduleUnlock();
LONG moduleLockCount();

// Every COM object of the proxy holds one module lock for its lifetime.
struct ModuleObject {
    ModuleObject() { moduleLock(); }
    ~ModuleObject() { moduleUnlock(); }
    ModuleObject(const ModuleObject&) = delete;
    ModuleObject& operator=(const ModuleObject&) = delete;
};

// The module that holds the proxy's code (the DLL, or a test program that
// links the proxy's objects directly).
HMODULE ownModule();

// DllMain's work, callable by tests that link the proxy's objects.
BOOL processAttach(HINSTANCE instance);
void processDetach(bool processExit);

} // namespace quillon
