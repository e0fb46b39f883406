// The module: DllMain, the twelve exports and the class factories of the
// object map.
#include "proxy/module.h"

#include "proxy/buffer_config.h"
#include "proxy/objects.h"
#include "proxy/system_dsound.h"

#include "proxy/platform.h"

#include <new>

namespace quillon {
namespace {

// A null REFCLSID cannot be tested through the reference itself: the
// compiler may assume a reference is never null.
__attribute__((noinline)) bool isNull(const void* p) { return p == nullptr; }

// Counts the factory references and LockServer locks that keep the module loaded; DllCanUnloadNow
// answers S_OK only when it is zero, and it is changed only by interlocked calls because any
// thread may take or drop a factory.
volatile LONG g_moduleLocks = 0;
// Counts process attaches; it is changed only from DllMain's attach and detach paths, so only the
// first attach pins the module and makes the two locks, and only the detach that brings it back to
// zero tears the system DirectSound down.
LONG g_attaches = 0;

// {C0687504-5865-4FD8-B2F2-03F8D98BA773}
constexpr GUID CLSID_DeferDirectSoundBuffer = {
    0xc0687504, 0x5865, 0x4fd8, {0xb2, 0xf2, 0x03, 0xf8, 0xd9, 0x8b, 0xa7, 0x73}};
// {6267AE65-969B-4FDD-AC57-BAD77C0A46FC}
constexpr GUID CLSID_MyDirectSoundBuffer = {
    0x6267ae65, 0x969b, 0x4fdd, {0xac, 0x57, 0xba, 0xd7, 0x7c, 0x0a, 0x46, 0xfc}};
// {44B81B02-343A-485D-98FA-165D6A05596A}
constexpr GUID CLSID_OalDirectSoundBuffer = {
    0x44b81b02, 0x343a, 0x485d, {0x98, 0xfa, 0x16, 0x5d, 0x6a, 0x05, 0x59, 0x6a}};

using Creator = HRESULT (*)(REFIID, void**);

// A class factory of the object map: made once, kept for the process.
class CClassFactory final : public IClassFactory {
public:
    // The count starts at zero: the map keeps the pointer without a reference, and the first
    // QueryInterface from DllGetClassObject brings it to one.
    explicit CClassFactory(Creator create) : create_(create) {}
    // The out pointer is cleared before the interface test, so an unknown iid leaves the caller
    // with null and E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // The factory lives as long as the module; its count only feeds the
    // module lock, as a client's hold on a factory keeps the server loaded.
    ULONG STDMETHODCALLTYPE AddRef() override {
        moduleLock();
        return static_cast<ULONG>(InterlockedIncrement(&ref_));
    }
    // The factory is never deleted, even at zero: the map entry keeps it and hands it out again,
    // so only the module lock follows the count.
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&ref_);
        moduleUnlock();
        return static_cast<ULONG>(left);
    }
    // Aggregation is refused before anything is made; the iid goes to the creator unchanged, and
    // no Initialize is called here, unlike the exports, which run it in createExport.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        return create_(iid, out);
    }
    // Each lock must be paired with an unlock, as both only move the same module count that
    // DllCanUnloadNow reads.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            moduleLock();
        else
            moduleUnlock();
        return S_OK;
    }

private:
    Creator create_;
    volatile LONG ref_ = 0;
};

// The creators of the object map, one for each class identifier in g_map.
HRESULT makeDefer(REFIID iid, void** out) { return createBufferObject(kDeferredBuffer, iid, out); }
HRESULT makeDevice(REFIID iid, void** out) { return createDeviceObject(false, iid, out); }
HRESULT makeDevice8(REFIID iid, void** out) { return createDeviceObject(true, iid, out); }
HRESULT makeCapture(REFIID iid, void** out) { return createCaptureObject(false, iid, out); }
HRESULT makeCapture8(REFIID iid, void** out) { return createCaptureObject(true, iid, out); }
HRESULT makeFullDuplex(REFIID iid, void** out) { return createFullDuplexObject(iid, out); }
HRESULT makePassThrough(REFIID iid, void** out) { return createBufferObject(kPassThroughBuffer, iid, out); }
HRESULT makeOal(REFIID iid, void** out) { return createBufferObject(kOpenALBuffer, iid, out); }

// One class the module serves: its identifier, how its object is made, and its factory, null until
// the first DllGetClassObject asks for that identifier.
struct MapEntry {
    const GUID* clsid;
    Creator create;
    CClassFactory* factory;
};

MapEntry g_map[] = {
    {&CLSID_DeferDirectSoundBuffer, makeDefer, nullptr},
    {&CLSID_DirectSound, makeDevice, nullptr},
    {&CLSID_DirectSound8, makeDevice8, nullptr},
    {&CLSID_DirectSoundCapture, makeCapture, nullptr},
    {&CLSID_DirectSoundCapture8, makeCapture8, nullptr},
    {&CLSID_DirectSoundFullDuplex, makeFullDuplex, nullptr},
    {&CLSID_MyDirectSoundBuffer, makePassThrough, nullptr},
    {&CLSID_OalDirectSoundBuffer, makeOal, nullptr},
};

// Made on the first call and never deleted, so it stays valid through process detach;
// processAttach calls it at the first attach, before any factory can be asked for.
CRITICAL_SECTION& mapLock() {
    static CRITICAL_SECTION* cs = [] {
        auto* c = new CRITICAL_SECTION;
        InitializeCriticalSection(c);
        return c;
    }();
    return *cs;
}

// The creation exports: a loader reference for the call, the system entry
// that the object will need, then the object and its Initialize.
// Calls one entry point of the system DirectSound, holding the library for
// the length of the call; E_FAIL when it cannot be loaded.
template <class Call> HRESULT forwardToSystem(Call call) {
    SystemDirectSoundCall hold;
    if (!hold.ok()) return E_FAIL;
    return call(CSystemDirectSound::entries());
}

// The order of checks sets the answer: a system DirectSound that cannot be loaded, or lacks the
// export's entry, gives E_FAIL even for a null out pointer, and only then do a null out pointer or
// an outer object give E_INVALIDARG.
template <class I>
HRESULT createExport(bool available, LPCGUID device, I** out, IUnknown* outer, REFIID iid,
                     HRESULT (*create)(REFIID, void**)) {
    SystemDirectSoundCall call;
    if (!call.ok() || !available) return E_FAIL;
    if (out == nullptr || outer != nullptr) return E_INVALIDARG;
    *out = nullptr;
    I* object = nullptr;
    HRESULT hr = create(iid, reinterpret_cast<void**>(&object));
    if (FAILED(hr)) return hr;
    // On a failed Initialize the object is released and the caller's pointer stays null, so the
    // caller is handed only an initialised object.
    hr = object->Initialize(device);
    if (FAILED(hr)) {
        object->Release();
        return hr;
    }
    *out = object;
    return S_OK;
}

} // namespace

// The audio lock every engine takes around its library calls; made at the first attach and kept
// for the process, like the map lock.
CRITICAL_SECTION& audioLock() {
    static CRITICAL_SECTION* cs = [] {
        auto* c = new CRITICAL_SECTION;
        InitializeCriticalSection(c);
        return c;
    }();
    return *cs;
}

void moduleLock() { InterlockedIncrement(&g_moduleLocks); }
void moduleUnlock() { InterlockedDecrement(&g_moduleLocks); }
LONG moduleLockCount() { return g_moduleLocks; }

// Finds this module from the address of one of its own functions; the reference count is left
// unchanged, so nothing has to be freed after, and the result is null when the lookup fails.
HMODULE ownModule() {
    HMODULE m = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ownModule), &m);
    return m;
}

BOOL processAttach(HINSTANCE instance) {
    if (g_attaches == 0) {
        // Pinned: a game may free the proxy while a worker thread or a
        // system callback still runs its code.
        wchar_t name[MAX_PATH];
        // A path cut at MAX_PATH makes GetModuleFileNameW return MAX_PATH itself, so a return of
        // 260 skips the pin rather than pinning by a truncated name.
        DWORD n = instance != nullptr ? GetModuleFileNameW(instance, name, MAX_PATH) : 0;
        if (n != 0 && n < MAX_PATH) {
            HMODULE pinned = nullptr;
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &pinned);
        }
        audioLock();
        mapLock();
    }
    ++g_attaches;
    return TRUE;
}

// A detach without a matching attach leaves the count at zero and does nothing.
void processDetach(bool processExit) {
    if (g_attaches > 0 && --g_attaches == 0) CSystemDirectSound::ProcessDetach(processExit);
}

HRESULT enumerateDevicesA(LPDSENUMCALLBACKA callback, LPVOID context) {
    return forwardToSystem([&](const auto& system) { return system.enumerateA(callback, context); });
}

} // namespace quillon

using namespace quillon;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return processAttach(instance);
    case DLL_PROCESS_DETACH:
        // The loader passes a non-null reserved pointer when the whole process is ending, rather
        // than when the module is freed.
        processDetach(reserved != nullptr);
        break;
    default:
        break;
    }
    return TRUE;
}

// The system's own creation entry is not called here; whether it exists only decides if the
// proxy's device object may be made, as the object will need it.
extern "C" HRESULT WINAPI DirectSoundCreate(LPCGUID device, LPDIRECTSOUND* out, LPUNKNOWN outer) {
    SystemDirectSoundCall call;
    return createExport(call.ok() && CSystemDirectSound::entries().create != nullptr, device, out, outer,
                        IID_IDirectSound, [](REFIID iid, void** o) { return createDeviceObject(false, iid, o); });
}

extern "C" HRESULT WINAPI DirectSoundCreate8(LPCGUID device, LPDIRECTSOUND8* out, LPUNKNOWN outer) {
    SystemDirectSoundCall call;
    return createExport(call.ok() && CSystemDirectSound::entries().create8 != nullptr, device, out, outer,
                        IID_IDirectSound8, [](REFIID iid, void** o) { return createDeviceObject(true, iid, o); });
}

extern "C" HRESULT WINAPI DirectSoundCaptureCreate(LPCGUID device, LPDIRECTSOUNDCAPTURE* out, LPUNKNOWN outer) {
    SystemDirectSoundCall call;
    return createExport(call.ok() && CSystemDirectSound::entries().captureCreate != nullptr, device, out, outer,
                        IID_IDirectSoundCapture,
                        [](REFIID iid, void** o) { return createCaptureObject(false, iid, o); });
}

// DirectSound declares IID_IDirectSoundCapture8 as the same identifier as IID_IDirectSoundCapture,
// so the capture 8 object is asked for the one interface.
extern "C" HRESULT WINAPI DirectSoundCaptureCreate8(LPCGUID device, LPDIRECTSOUNDCAPTURE8* out, LPUNKNOWN outer) {
    SystemDirectSoundCall call;
    return createExport(call.ok() && CSystemDirectSound::entries().captureCreate8 != nullptr, device, out, outer,
                        IID_IDirectSoundCapture,
                        [](REFIID iid, void** o) { return createCaptureObject(true, iid, o); });
}

extern "C" HRESULT WINAPI DirectSoundFullDuplexCreate(LPCGUID captureDevice, LPCGUID renderDevice,
                                                      LPCDSCBUFFERDESC captureDesc, LPCDSBUFFERDESC renderDesc,
                                                      HWND window, DWORD level, LPDIRECTSOUNDFULLDUPLEX* out,
                                                      LPDIRECTSOUNDCAPTUREBUFFER8* captureBuffer,
                                                      LPDIRECTSOUNDBUFFER8* renderBuffer, LPUNKNOWN outer) {
    // Unlike createExport, every output pointer is checked and cleared before the object is made,
    // and the two buffers are left for Initialize to set.
    SystemDirectSoundCall call;
    if (!call.ok() || CSystemDirectSound::entries().fullDuplexCreate == nullptr) return E_FAIL;
    if (captureDesc == nullptr || renderDesc == nullptr || out == nullptr || captureBuffer == nullptr ||
        renderBuffer == nullptr || outer != nullptr)
        return E_INVALIDARG;
    *out = nullptr;
    *captureBuffer = nullptr;
    *renderBuffer = nullptr;
    IDirectSoundFullDuplex* object = nullptr;
    HRESULT hr = createFullDuplexObject(IID_IDirectSoundFullDuplex, reinterpret_cast<void**>(&object));
    if (FAILED(hr)) return hr;
    hr = object->Initialize(captureDevice, renderDevice, captureDesc, renderDesc, window, level, captureBuffer,
                            renderBuffer);
    if (FAILED(hr)) {
        object->Release();
        return hr;
    }
    *out = object;
    return S_OK;
}

// The ANSI enumeration goes through enumerateDevicesA, which forwards it to the system DirectSound
// the same way the other enumerations are forwarded below.
extern "C" HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
    return enumerateDevicesA(callback, context);
}

extern "C" HRESULT WINAPI DirectSoundEnumerateW(LPDSENUMCALLBACKW callback, LPVOID context) {
    return forwardToSystem([&](const auto& system) { return system.enumerateW(callback, context); });
}

extern "C" HRESULT WINAPI DirectSoundCaptureEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context) {
    return forwardToSystem([&](const auto& system) { return system.captureEnumerateA(callback, context); });
}

extern "C" HRESULT WINAPI DirectSoundCaptureEnumerateW(LPDSENUMCALLBACKW callback, LPVOID context) {
    return forwardToSystem([&](const auto& system) { return system.captureEnumerateW(callback, context); });
}

extern "C" HRESULT WINAPI GetDeviceID(LPCGUID source, LPGUID destination) {
    return forwardToSystem([&](const auto& system) { return system.getDeviceId(source, destination); });
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return moduleLockCount() == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
    // The reference is tested through its address in a call that is not inlined, so a null
    // identifier still gives E_INVALIDARG.
    if (isNull(&clsid)) return E_INVALIDARG;
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    for (MapEntry& e : g_map) {
        if (!IsEqualCLSID(*e.clsid, clsid)) continue;
        // The factory is made under the map lock, so two threads asking for the same class get one
        // factory; a failed allocation leaves the entry null, and the next call tries again.
        EnterCriticalSection(&mapLock());
        if (e.factory == nullptr) e.factory = new (std::nothrow) CClassFactory(e.create);
        CClassFactory* factory = e.factory;
        LeaveCriticalSection(&mapLock());
        if (factory == nullptr) return E_OUTOFMEMORY;
        // QueryInterface takes the caller's reference and the module lock; for an unsupported iid
        // the factory stays in the map with no reference.
        return factory->QueryInterface(iid, out);
    }
    // Reached only when no map entry has the identifier.
    return CLASS_E_CLASSNOTAVAILABLE;
}
