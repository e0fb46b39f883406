// CSystemDirectSound: the reference-counted loader of the real system
// DirectSound (dsound.dll from the system directory, by full path). Every
// export holds a reference for the length of its call, and every object that
// uses a system interface holds one from construction to its final release,
// so the library is never freed under a live system object.
#pragma once

#include <windows.h>
#include "proxy/platform.h"

namespace quillon {

struct SystemEntryPoints {
    decltype(&::DirectSoundFullDuplexCreate) fullDuplexCreate;
    decltype(&::DirectSoundCreate8) create8;
    decltype(&::DirectSoundCreate) create;
    decltype(&::DirectSoundEnumerateA) enumerateA;
    decltype(&::DirectSoundEnumerateW) enumerateW;
    decltype(&::DirectSoundCaptureCreate) captureCreate;
    decltype(&::DirectSoundCaptureEnumerateA) captureEnumerateA;
    decltype(&::DirectSoundCaptureEnumerateW) captureEnumerateW;
    decltype(&::DirectSoundCaptureCreate8) captureCreate8;
    decltype(&::GetDeviceID) getDeviceId;
};

class CSystemDirectSound {
public:
    // Loads the library when needed and takes one reference: 1 on success,
    // 0 when the library or one of its ten entry points is missing.
    static int Load();
    // One more reference on a library that a caller's reference already
    // keeps loaded (or on nothing, while none is loaded); the new count.
    static LONG AddRef();
    // Gives one reference back; frees the library when none is left.
    // Returns the remaining count.
    static LONG Release();
    // The entry points; valid while the caller holds a reference.
    static const SystemEntryPoints& entries();
    static LONG refCount();
    static bool loaded();

    // At process exit nothing is freed: FreeLibrary from the detach of a
    // terminating process may run code of a library already torn down.
    static void ProcessDetach(bool processExit);

    // Tests point the loader at a stand-in of the system library.
    static void SetPathForTesting(const wchar_t* path);
};

// Holds one loader reference for a scope (Load on entry).
class SystemDirectSoundCall {
public:
    SystemDirectSoundCall() : ok_(CSystemDirectSound::Load() != 0) {}
    ~SystemDirectSoundCall() {
        if (ok_) CSystemDirectSound::Release();
    }
    SystemDirectSoundCall(const SystemDirectSoundCall&) = delete;
    SystemDirectSoundCall& operator=(const SystemDirectSoundCall&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

} // namespace quillon
