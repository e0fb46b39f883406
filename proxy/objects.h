// Creation of the proxy's COM objects, for the exports and the class
// factories. Each returns the asked-for interface with one reference, or an
// error with *out null.
#pragma once

#include <windows.h>
#include "proxy/platform.h"

namespace quillon {

HRESULT createDeviceObject(bool version8, REFIID iid, void** out);
HRESULT createCaptureObject(bool version8, REFIID iid, void** out);
HRESULT createFullDuplexObject(REFIID iid, void** out);
HRESULT createBufferObject(DWORD type, REFIID iid, void** out);

// Objects of the system DirectSound that went to the game unwrapped (capture
// and full-duplex ones) keep the system library loaded for the rest of the
// process. Tests that made some give that hold back.
void dropSystemLibraryHoldForTesting();

// The proxy's own DirectSoundEnumerateA, which the engine uses to find the
// description of its device.
HRESULT enumerateDevicesA(LPDSENUMCALLBACKA callback, LPVOID context);

} // namespace quillon
