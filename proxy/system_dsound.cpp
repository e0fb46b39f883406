/*
 * Loads the system DirectSound library by full path, resolves its ten exports into one
 * process-wide record, and counts references so that the library is freed when the count falls
 * back to zero. Load takes a reference and loads and resolves the library when needed. AddRef and
 * Release adjust the count, and ProcessDetach clears the record when the module unloads outside
 * process exit. Every change to the record happens under loaderLock, while entries, refCount and
 * loaded read it without the lock.
 */
#include "proxy/system_dsound.h"

#include "proxy/module.h"

#include <cwchar>

namespace quillon {
namespace {

// loaded becomes 1 only once all ten entry points resolve; a failed resolve resets module and
// entries.
struct Record {
    HMODULE module = nullptr;
    SystemEntryPoints entries{};
    LONG loaded = 0;
    LONG count = 0;
};

Record g_record;
const wchar_t* g_testPath = nullptr;

CRITICAL_SECTION& loaderLock() {
    // Never deleted: an export may still run on another thread while the
    // process ends.
    static CRITICAL_SECTION* cs = [] {
        auto* c = new CRITICAL_SECTION;
        InitializeCriticalSection(c);
        return c;
    }();
    return *cs;
}

// Casting through void* turns the FARPROC into the typed pointer; a missing export leaves it null.
template <class F> void resolve(HMODULE module, const char* name, F& out) {
    out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

bool resolveAll(HMODULE m, SystemEntryPoints& e) {
    resolve(m, "DirectSoundFullDuplexCreate", e.fullDuplexCreate);
    resolve(m, "DirectSoundCreate8", e.create8);
    resolve(m, "DirectSoundCreate", e.create);
    resolve(m, "DirectSoundEnumerateA", e.enumerateA);
    resolve(m, "DirectSoundEnumerateW", e.enumerateW);
    resolve(m, "DirectSoundCaptureCreate", e.captureCreate);
    resolve(m, "DirectSoundCaptureEnumerateA", e.captureEnumerateA);
    resolve(m, "DirectSoundCaptureEnumerateW", e.captureEnumerateW);
    resolve(m, "DirectSoundCaptureCreate8", e.captureCreate8);
    resolve(m, "GetDeviceID", e.getDeviceId);
    // A partial set counts as failure, so Load frees the library.
    return e.fullDuplexCreate && e.create8 && e.create && e.enumerateA && e.enumerateW && e.captureCreate &&
           e.captureEnumerateA && e.captureEnumerateW && e.captureCreate8 && e.getDeviceId;
}

HMODULE loadSystemLibrary() {
    // The 16 extra characters hold "\Dsound.dll" and its terminator after a directory of up to
    // MAX_PATH - 1 characters.
    wchar_t path[MAX_PATH + 16];
    if (g_testPath != nullptr) {
        if (wcslen(g_testPath) >= MAX_PATH) return nullptr;
        wcscpy(path, g_testPath);
    } else {
        UINT n = GetSystemDirectoryW(path, MAX_PATH);
        // Zero means the call failed; MAX_PATH or more means the buffer was too small for the
        // directory.
        if (n == 0 || n >= MAX_PATH) return nullptr;
        wcscat(path, L"\\Dsound.dll");
    }
    HMODULE m = LoadLibraryW(path);
    // When the game's folder is the system directory (or the proxy was put
    // there), the "system" library would be the proxy itself, whose exports
    // would then call themselves forever.
    if (m != nullptr && m == ownModule()) {
        FreeLibrary(m);
        return nullptr;
    }
    return m;
}

} // namespace

int CSystemDirectSound::Load() {
    EnterCriticalSection(&loaderLock());
    // Once loaded, only the count rises and the library is not loaded or resolved again.
    if (g_record.loaded) {
        InterlockedIncrement(&g_record.count);
        LeaveCriticalSection(&loaderLock());
        return 1;
    }
    HMODULE m = loadSystemLibrary();
    if (m == nullptr) {
        LeaveCriticalSection(&loaderLock());
        return 0;
    }
    g_record.module = m;
    if (!resolveAll(m, g_record.entries)) {
        FreeLibrary(m);
        g_record.module = nullptr;
        g_record.entries = {};
        LeaveCriticalSection(&loaderLock());
        return 0;
    }
    g_record.loaded = 1;
    InterlockedIncrement(&g_record.count);
    LeaveCriticalSection(&loaderLock());
    return 1;
}

LONG CSystemDirectSound::AddRef() {
    EnterCriticalSection(&loaderLock());
    LONG n = InterlockedIncrement(&g_record.count);
    LeaveCriticalSection(&loaderLock());
    return n;
}

LONG CSystemDirectSound::Release() {
    EnterCriticalSection(&loaderLock());
    LONG n = InterlockedDecrement(&g_record.count);
    if (n < 0) n = g_record.count = 0; // an unbalanced release must not wrap the count
    if (n == 0 && g_record.module != nullptr && g_record.loaded) {
        FreeLibrary(g_record.module);
        // Resetting clears loaded, so the next Load loads and resolves the library anew.
        g_record = Record{};
    }
    LeaveCriticalSection(&loaderLock());
    return n;
}

const SystemEntryPoints& CSystemDirectSound::entries() { return g_record.entries; }

LONG CSystemDirectSound::refCount() { return g_record.count; }

bool CSystemDirectSound::loaded() { return g_record.loaded != 0; }

void CSystemDirectSound::ProcessDetach(bool processExit) {
    if (processExit) return;
    EnterCriticalSection(&loaderLock());
    if (g_record.module != nullptr && g_record.loaded) FreeLibrary(g_record.module);
    // The record is cleared even when nothing was loaded, which drops any count left over.
    g_record = Record{};
    LeaveCriticalSection(&loaderLock());
}

// Only the pointer is kept, so the string must outlive every later Load.
void CSystemDirectSound::SetPathForTesting(const wchar_t* path) { g_testPath = path; }

} // namespace quillon
