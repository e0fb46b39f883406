// The end of what a program may read: a page it may read followed by one it
// may not, so that a block placed to end at `at` faults when anything reads
// past it. For tests of what reads a block the game hands over.
#pragma once

#include <windows.h>

namespace mrvtest {

struct ReadableEnd {
    ReadableEnd() {
        SYSTEM_INFO system{};
        GetSystemInfo(&system);
        const DWORD page = system.dwPageSize;
        memory = static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD was = 0;
        if (memory != nullptr && VirtualProtect(memory + page, page, PAGE_NOACCESS, &was)) at = memory + page;
    }
    ~ReadableEnd() {
        if (memory != nullptr) VirtualFree(memory, 0, MEM_RELEASE);
    }
    ReadableEnd(const ReadableEnd&) = delete;
    ReadableEnd& operator=(const ReadableEnd&) = delete;
    BYTE* memory = nullptr;
    BYTE* at = nullptr; // null when the pages could not be had
};

} // namespace mrvtest
