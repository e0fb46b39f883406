// What the DirectSound games of the end-to-end tests share about their
// calls: a failed call said on stderr, the buffer a game tests, the time as
// a game measures its poll gaps, and a fault reported where it happened.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cstdio>

namespace dsgame {

// Whether `hr` succeeded; a failure is said on stderr with `what`.
inline bool ok(HRESULT hr, const char* what) {
    if (FAILED(hr)) std::fprintf(stderr, "%s failed: 0x%08lx\n", what, static_cast<unsigned long>(hr));
    return SUCCEEDED(hr);
}

// A buffer made from `d` that the audio library serves (with `any`, one the
// system DirectSound serves too), a 3D one placed 1 m in front of the
// listener; null, said on stderr, when it cannot be made or is not the
// library's.
inline IDirectSoundBuffer* createBuffer(IDirectSound8* ds, const DSBUFFERDESC& d, bool any) {
    IDirectSoundBuffer* b = nullptr;
    if (!ok(ds->CreateSoundBuffer(&d, &b, nullptr), "CreateSoundBuffer")) return nullptr;
    DSBCAPS caps{};
    caps.dwSize = sizeof caps;
    if (!ok(b->GetCaps(&caps), "GetCaps") || (!any && !(caps.dwFlags & DSBCAPS_LOCHARDWARE))) {
        std::fprintf(stderr, "the buffer is not served by the audio library\n");
        b->Release();
        return nullptr;
    }
    if (d.dwFlags & DSBCAPS_CTRL3D) {
        IDirectSound3DBuffer* b3 = nullptr;
        if (!ok(b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)), "3D view")) {
            b->Release();
            return nullptr;
        }
        ok(b3->SetPosition(0, 0, 1, DS3D_IMMEDIATE), "SetPosition");
        b3->Release();
    }
    return b;
}

// Milliseconds by the performance counter: GetTickCount64 moves in steps as
// long as the poll gaps it would measure.
inline double nowMs() {
    static const double perMs = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / perMs;
}

// The unhandled-exception filter a game sets first: a fault in the game or
// in what it loaded says what and where before the process ends (Wine's own
// report may be off or cut short).
inline LONG WINAPI reportFault(EXCEPTION_POINTERS* e) {
    const EXCEPTION_RECORD* r = e->ExceptionRecord;
    HMODULE module = nullptr;
    wchar_t name[MAX_PATH] = L"?";
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(r->ExceptionAddress), &module))
        GetModuleFileNameW(module, name, MAX_PATH);
    std::fprintf(stderr, "fault 0x%08lx at %p (%ls+0x%llx) in thread %lu\n", static_cast<unsigned long>(r->ExceptionCode),
                 r->ExceptionAddress, name,
                 static_cast<unsigned long long>(static_cast<const char*>(r->ExceptionAddress) -
                                                 reinterpret_cast<const char*>(module)),
                 static_cast<unsigned long>(GetCurrentThreadId()));
    std::fflush(stderr);
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace dsgame
