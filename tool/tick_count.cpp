// The threads runtime linked into the program calls GetTickCount64, which
// Windows has only since Vista. Imported, it would keep the program from
// loading at all on an older Windows, where it must still start far enough
// to tell the player that it needs Vista. So the runtime's import slot is
// filled here with a function that looks GetTickCount64 up at run time.
#include <windows.h>

namespace {

ULONGLONG WINAPI TickCount64() {
    using Fn = ULONGLONG(WINAPI*)();
    auto fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount64")));
    if (fn) return fn();
    // Only before Vista, where the program shows one message and ends.
    return GetTickCount();
}

}  // namespace

#if defined(__i386__)
#define ECHORA_TICK_SLOT "__imp__GetTickCount64@0"
#else
#define ECHORA_TICK_SLOT "__imp_GetTickCount64"
#endif
// Linked into the program ahead of kernel32's import library, so the
// runtime's reference ends here and GetTickCount64 is not imported.
extern "C" ULONGLONG(WINAPI* const echora_tick_slot)() __asm__(ECHORA_TICK_SLOT);
extern "C" ULONGLONG(WINAPI* const echora_tick_slot)() __asm__(ECHORA_TICK_SLOT) = TickCount64;
