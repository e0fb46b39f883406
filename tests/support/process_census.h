// What a Windows process holds, as a game would look at it between two
// rounds of its own: its open handles, its threads and the bytes in use in
// the C runtime's heap (the one heap the mingw-built DLLs and programs of
// this project allocate from). A census allocates nothing, so taking one
// does not change the next.
//
// Handles: GetProcessHandleCount, and where that answers 0 (Wine does) the
// handle values that GetHandleInformation accepts (Wine hands out the lowest
// free values; a test process holds some tens). newHandles names the ones
// opened since an earlier census, with their object type, for a message.
//
// expectRoundsLeaveNothing: a program's round (load, play, let go) run once
// to let the system set up what it keeps once it has served one, then three
// times between two censuses, which must agree.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <malloc.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>

namespace mrvtest {

struct ProcessCensus {
    static constexpr UINT_PTR kHandleValues = 0x4000;
    long handles = 0;
    long threads = 0;
    std::size_t crtHeapBytes = 0;
    std::array<bool, kHandleValues / 4> open{}; // by handle value / 4
};

inline std::size_t crtHeapBytesInUse() {
    const HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle());
    std::size_t bytes = 0;
    if (!HeapLock(heap)) return 0;
    PROCESS_HEAP_ENTRY e{};
    while (HeapWalk(heap, &e))
        if ((e.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) bytes += e.cbData;
    HeapUnlock(heap);
    return bytes;
}

inline long threadsOfProcess() {
    const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 t{};
    t.dwSize = sizeof t;
    long n = 0;
    for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t))
        if (t.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snap);
    return n;
}

// The process's open handles; `open`, when given, marks the values found
// (kHandleValues / 4 entries, by handle value / 4).
inline long handlesOfProcess(bool* open = nullptr) {
    long probed = 0;
    for (UINT_PTR h = 4; h < ProcessCensus::kHandleValues; h += 4) {
        DWORD flags = 0;
        const bool found = GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags) != FALSE;
        if (open != nullptr) open[h / 4] = found;
        probed += found;
    }
    DWORD counted = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &counted) && counted != 0 ? long(counted) : probed;
}

inline ProcessCensus takeCensus() {
    ProcessCensus c;
    c.crtHeapBytes = crtHeapBytesInUse();
    c.threads = threadsOfProcess();
    c.handles = handlesOfProcess(c.open.data());
    return c;
}

// "0x94 Event, 0x98 Thread": the handles open in `now` that were not in
// `before`.
inline std::string newHandles(const ProcessCensus& before, const ProcessCensus& now) {
    using QueryObject = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    std::string out;
    for (std::size_t i = 0; i < now.open.size(); ++i) {
        if (!now.open[i] || before.open[i]) continue;
        const HANDLE h = reinterpret_cast<HANDLE>(UINT_PTR(i) * 4);
        char line[96];
        std::snprintf(line, sizeof line, "%s0x%zx", out.empty() ? "" : ", ", std::size_t(i * 4));
        out += line;
        alignas(8) unsigned char info[512];
        ULONG got = 0;
        constexpr int kObjectTypeInformation = 2;
        if (query != nullptr && query(h, kObjectTypeInformation, info, sizeof info, &got) == 0) {
            const auto* name = reinterpret_cast<const UNICODE_STRING*>(info);
            out += ' ';
            for (USHORT k = 0; k < name->Length / 2; ++k) out += char(name->Buffer[k]);
        }
    }
    return out;
}

template <class Round> void expectRoundsLeaveNothing(Round round) {
    ASSERT_NO_FATAL_FAILURE(round()) << "the first round";
    const ProcessCensus before = takeCensus();
    for (int n = 1; n <= 3; ++n) ASSERT_NO_FATAL_FAILURE(round()) << "round " << n << " after the first";
    const ProcessCensus after = takeCensus();
    EXPECT_EQ(after.handles, before.handles) << "opened and not closed: " << newHandles(before, after);
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.crtHeapBytes, before.crtHeapBytes);
}

} // namespace mrvtest
