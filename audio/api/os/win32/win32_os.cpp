// The system services on Windows: kernel32 locks, events, threads, probes and
// version, the system DirectSound's two enumeration functions, and COM.
#include "audio/api/os/os.h"

#include <windows.h>
#include <objbase.h>

#include <cstring>
#include <new>

namespace mrv::os {

// ---- locks -----------------------------------------------------------------

static_assert(sizeof(CRITICAL_SECTION) <= 64 && alignof(CRITICAL_SECTION) <= 16);

// The CRITICAL_SECTION lives inside storage_; the static_assert above guarantees it fits in 64
// bytes at 16-byte alignment. Critical sections are recursive, which os.h requires of these locks.
CRecursiveLock::CRecursiveLock() noexcept {
    InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
// The critical section must not be held by any thread when it is deleted.
CRecursiveLock::~CRecursiveLock() { DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
void CRecursiveLock::Enter() noexcept { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
void CRecursiveLock::Leave() noexcept { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

// ---- events ------------------------------------------------------------------

EventPtr createEvent() noexcept {
    // The first FALSE makes the event auto-reset, the second makes it start clear. A failed
    // CreateEventW gives a null handle and so a null EventPtr.
    return EventPtr(reinterpret_cast<Event*>(CreateEventW(nullptr, FALSE, FALSE, nullptr)));
}

void setEvent(Event* event) noexcept {
    // A null event is ignored.
    if (event != nullptr) SetEvent(reinterpret_cast<HANDLE>(event));
}

void detail::closeEvent(Event* event) noexcept {
    if (event != nullptr) CloseHandle(reinterpret_cast<HANDLE>(event));
}

int waitAny(Event* const* events, uint32_t count, uint32_t timeoutMs) noexcept {
    // MAXIMUM_WAIT_OBJECTS is 64, the upper bound in os.h.
    if (events == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS) return kWaitFailed;
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    for (uint32_t i = 0; i < count; ++i) {
        // A single null entry fails the whole call before any wait begins.
        if (events[i] == nullptr) return kWaitFailed;
        handles[i] = reinterpret_cast<HANDLE>(events[i]);
    }
    // With wait-all FALSE the lowest set index wins. Example: with events {a, b, c} where b and c
    // are set, the call returns 1 and clears only b.
    DWORD r = WaitForMultipleObjects(count, handles, FALSE, timeoutMs == kWaitForever ? INFINITE : timeoutMs);
    if (r == WAIT_TIMEOUT) return kWaitTimedOut;
    if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + count) return int(r - WAIT_OBJECT_0);
    // WAIT_FAILED, or any other code outside the index range, is reported as kWaitFailed.
    return kWaitFailed;
}

// ---- threads -----------------------------------------------------------------

namespace {
// Heap-allocated because it must outlive startThread's stack frame until the new thread reads it.
struct ThreadStart {
    ThreadProc proc;
    void* argument;
};

DWORD WINAPI threadTrampoline(LPVOID p) {
    // The start record is copied and freed before proc runs, so it is released even if proc never
    // returns.
    ThreadStart start = *static_cast<ThreadStart*>(p);
    delete static_cast<ThreadStart*>(p);
    return start.proc(start.argument);
}
} // namespace

ThreadPtr startThread(ThreadProc proc, void* argument) noexcept {
    if (proc == nullptr) return nullptr;
    auto* start = new (std::nothrow) ThreadStart{proc, argument};
    if (start == nullptr) return nullptr;
    HANDLE h = CreateThread(nullptr, 0, threadTrampoline, start, 0, nullptr);
    // If CreateThread fails, the trampoline never runs, so the start record is freed here.
    if (h == nullptr) {
        delete start;
        return nullptr;
    }
    return ThreadPtr(reinterpret_cast<Thread*>(h));
}

bool waitThread(Thread* thread, uint32_t timeoutMs) noexcept {
    // A null thread counts as already ended.
    if (thread == nullptr) return true;
    HANDLE h = reinterpret_cast<HANDLE>(thread);
    DWORD code = 0;
    // A thread whose exit code is already final returns true without waiting. With timeoutMs 0 the
    // call becomes a poll.
    if (GetExitCodeThread(h, &code) && code != STILL_ACTIVE) return true;
    return WaitForSingleObject(h, timeoutMs == kWaitForever ? INFINITE : timeoutMs) == WAIT_OBJECT_0;
}

void detail::closeThread(Thread* thread) noexcept {
    // Only closes the handle; a thread that is still running goes on by itself.
    if (thread != nullptr) CloseHandle(reinterpret_cast<HANDLE>(thread));
}

// The result of SwitchToThread (whether another thread ran) is ignored.
void yieldThread() noexcept { SwitchToThread(); }

// ---- probes and version --------------------------------------------------------

bool isBadReadPtr(const void* p, std::size_t bytes) noexcept {
    // Zero bytes is checked before null, so (nullptr, 0) is not bad.
    if (bytes == 0) return false;
    if (p == nullptr) return true;
    return IsBadReadPtr(p, bytes) != FALSE;
}

bool isBadWritePtr(void* p, std::size_t bytes) noexcept {
    if (bytes == 0) return false;
    if (p == nullptr) return true;
    return IsBadWritePtr(p, bytes) != FALSE;
}

bool queryOsVersion(OsVersion& out) noexcept {
    // GetVersionExW requires dwOSVersionInfoSize to be set before the call.
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExW(&info)) return false;
#pragma GCC diagnostic pop
    out = {uint32_t(info.dwMajorVersion), uint32_t(info.dwMinorVersion)};
    return true;
}

// ---- DirectSound descriptions ----------------------------------------------------

namespace {
using DsEnumCallbackA = BOOL(CALLBACK*)(GUID*, LPCSTR, LPCSTR, LPVOID);
using DsEnumerateA = HRESULT(WINAPI*)(DsEnumCallbackA, LPVOID);

// Passed through the enumeration's context pointer to carry the output vector and the failure
// flag.
struct Collect {
    std::vector<DirectSoundDevice>* out;
    bool failed;
};

// The module-name argument is ignored. An exception must not cross this C callback, so an
// allocation failure sets `failed` and returns FALSE, which stops the enumeration.
BOOL CALLBACK collectDevice(GUID* guid, LPCSTR description, LPCSTR, LPVOID context) {
    auto* c = static_cast<Collect*>(context);
    try {
        DirectSoundDevice d{};
        d.hasGuid = guid != nullptr;
        if (guid != nullptr) std::memcpy(&d.guid, guid, sizeof d.guid);
        d.hasDescription = description != nullptr;
        if (description != nullptr) d.description = description;
        c->out->push_back(std::move(d));
    } catch (...) {
        c->failed = true;
        return FALSE;
    }
    return TRUE;
}
} // namespace

bool listDirectSoundDevices(bool capture, std::vector<DirectSoundDevice>& out) noexcept {
    out.clear();
    // Always the system's own DirectSound, never a proxy beside the program.
    wchar_t path[MAX_PATH + 16];
    // GetSystemDirectoryW returns the length it needs when the buffer is too small, so n >=
    // MAX_PATH means the path did not fit.
    UINT n = GetSystemDirectoryW(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    // The 16 spare characters hold the suffix: n < MAX_PATH, plus 11 characters and a terminator,
    // is 12 characters, which fits.
    lstrcpyW(path + n, L"\\dsound.dll");
    HMODULE dsound = LoadLibraryW(path);
    if (dsound == nullptr) return false;
    // The function pointer is cast through void* from FARPROC to the enumerate signature.
    auto enumerate = reinterpret_cast<DsEnumerateA>(reinterpret_cast<void*>(
        GetProcAddress(dsound, capture ? "DirectSoundCaptureEnumerateA" : "DirectSoundEnumerateA")));
    bool ok = false;
    if (enumerate != nullptr) {
        Collect c{&out, false};
        // The returned HRESULT is not checked; success is judged only by whether the callback
        // failed.
        enumerate(collectDevice, &c);
        ok = !c.failed;
        if (!ok) out.clear();
    }
    // Each description was copied into a std::string, so nothing in `out` points into the unloaded
    // library.
    FreeLibrary(dsound);
    return ok;
}

// ---- COM -----------------------------------------------------------------------

ComInit comInitialize(ComModel model) noexcept {
    HRESULT hr = CoInitializeEx(nullptr, model == ComModel::Multithreaded ? COINIT_MULTITHREADED
                                                                           : COINIT_APARTMENTTHREADED);
    if (hr == S_OK) return ComInit::Initialised;
    if (hr == S_FALSE) return ComInit::AlreadyInitialised;
    // COM is already initialised on this thread with the other model. It is usable, but this call
    // added no reference that comUninitialize could pair with.
    if (hr == RPC_E_CHANGED_MODE) return ComInit::ChangedMode;
    return ComInit::Failed;
}

void comUninitialize() noexcept { CoUninitialize(); }

} // namespace mrv::os
