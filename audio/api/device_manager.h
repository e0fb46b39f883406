// The process-wide device manager: the render and capture device lists, the
// one-time endpoint enumeration, the device names and the four name buffers
// that alcGetString hands out, the output settings, and the library's
// attach/detach.
//
// Contract:
// - The device lists and names change only under the device-list lock. The
//   lists are filled once (the first enumeration) and kept until the library
//   is detached; devices are never deleted before that.
// - Name buffers are fixed arrays of the library: pointers into them stay
//   valid while it is loaded; their contents are rebuilt by every refresh.
//   Device names are interned strings that stay valid likewise.
// - enumerateDevicesOnce and refreshDeviceNames take the device-list lock
//   themselves: call them holding no lock of the front end.
// - The output settings are atomics: contexts read them when they set up or
//   rebuild their audio client.
#pragma once

#include "mrv_oal/al.h"
#include "audio/api/device.h"
#include "audio/api/os/os.h"

#include <atomic>
#include <string>
#include <vector>

namespace mrv {

inline constexpr std::size_t kNameListBytes = 2048;
inline constexpr std::size_t kDefaultNameBytes = 512;

struct DeviceLists {
    std::vector<CDevice*> render;
    std::vector<CDevice*> capture;
};

// The device-list lock and the lists it guards.
os::CRecursiveLock& deviceListLock() noexcept;
DeviceLists& deviceLists() noexcept;  // under deviceListLock()

// Runs the one-time enumeration on a thread of its own and waits for it;
// true when it has run, now or before. False (retried at the next call) when
// the version query or the thread start fails. Concurrent first callers wait
// for the one enumeration.
bool enumerateDevicesOnce() noexcept;
// Names the devices from the system DirectSound, picks the defaults and
// rebuilds the name buffers.
void refreshDeviceNames() noexcept;
// Under the device-list lock: the first render device whose name equals
// `name` exactly, or null.
CDevice* findDeviceByName(const char* name) noexcept;

// NUL-separated lists ending with an empty string, and single names.
const char* renderNameList() noexcept;
const char* defaultRenderName() noexcept;
const char* captureNameList() noexcept;
const char* defaultCaptureName() noexcept;

// Output settings (milliseconds): the audio client's buffer duration and the
// minimum fill a context uses, which is min(duration, fill setting).
int32_t outputBufferMs() noexcept;
int32_t minimumFillSettingMs() noexcept;
int32_t effectiveMinimumFillMs() noexcept;
// Sets ALC_BUFFER_MS_MRV (20..300) or ALC_MIN_FILL_MS_MRV (20..the buffer
// length); AL_NO_ERROR, AL_INVALID_VALUE out of range, AL_INVALID_ENUM for
// another parameter.
ALenum setOutputSetting(ALCenum parameter, ALCint value) noexcept;

// Library lifetime. Attach counts the process attaches. The last detach
// deletes every device (open ones are closed with force, deleting their
// contexts) and buffer, and returns the manager to its loaded state; at
// process exit (`processExit`) it does nothing, since the system is tearing
// the process down and threads and COM must not be touched under the loader
// lock.
void libraryAttach() noexcept;
void libraryDetach(bool processExit) noexcept;

} // namespace mrv
