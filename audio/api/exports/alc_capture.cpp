// Capture entry points. Capture devices are listed (alcGetString) but cannot
// be opened, so every call on a capture device does nothing.
#include "mrv_oal/exports.h"
#include "audio/api/device_manager.h"

using namespace mrv;

extern "C" ALCdevice* alcCaptureOpenDevice(const ALCchar*, ALCuint, ALCenum, ALCsizei) {
    enumerateDevicesOnce();
    return nullptr;
}

extern "C" ALCboolean alcCaptureCloseDevice(ALCdevice*) { return ALC_TRUE; }
extern "C" void alcCaptureSamples(ALCdevice*, ALCvoid*, ALCsizei) {}
extern "C" void alcCaptureStart(ALCdevice*) {}
extern "C" void alcCaptureStop(ALCdevice*) {}
