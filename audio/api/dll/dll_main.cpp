// The library's entry point: counts process attaches and tears the device
// manager down at the last detach. At process exit (a non-null reserved
// argument) nothing is torn down: the system ends every other thread and
// reclaims the memory, and joining threads or calling COM under the loader
// lock could hang.
#include "audio/api/device_manager.h"

#include <windows.h>

namespace __gnu_cxx {
// The C++ runtime's own release of its emergency exception arena.
void __freeres() noexcept;
} // namespace __gnu_cxx

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        mrv::libraryAttach();
        break;
    case DLL_PROCESS_DETACH:
        mrv::libraryDetach(reserved != nullptr);
        // The C++ runtime linked into this library takes an arena for
        // exceptions thrown short of memory when the library is loaded and
        // never gives it back: on an unload it would stay in the process
        // heap, some 70 KB each time a game reopens its device.
        if (reserved == nullptr) __gnu_cxx::__freeres();
        break;
    default:
        break;
    }
    return TRUE;
}
