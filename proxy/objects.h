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

// The proxy's own DirectSoundEnumerateA, which the engine uses to find the
// description of its device.
HRESULT enumerateDevicesA(LPDSENUMCALLBACKA callback, LPVOID context);

} // namespace quillon
