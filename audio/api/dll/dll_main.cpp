// The library's entry point: counts process attaches and tears the device
// manager down at the last detach. At process exit (a non-null reserved
// argument) nothing is torn down: the system ends every other thread and
// reclaims the memory, and joining threads or calling COM under the loader
// lock could hang.
#include "audio/api/device_manager.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        mrv::libraryAttach();
        break;
    case DLL_PROCESS_DETACH:
        mrv::libraryDetach(reserved != nullptr);
        break;
    default:
        break;
    }
    return TRUE;
}
