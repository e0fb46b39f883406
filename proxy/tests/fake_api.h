// The fake system DirectSound of the proxy's tests: a stand-in for the
// system dsound.dll that records what the proxy forwards to it. Shared by
// the fake and the tests.
#pragma once

#include <windows.h>

namespace fake {

// The fake device's GUID as its enumeration reports it.
inline constexpr GUID kDeviceGuid = {0x1234abcd, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr const char* kDeviceDescription = "Fake Speakers";

struct State {
    LONG liveObjects;          // devices, buffers and capture objects not yet released
    DWORD lastBufferFlags;     // dwFlags of the last CreateSoundBuffer
    DWORD lastPlayFlags;       // dwFlags of the last Play
    DWORD buffersCreated;
    DWORD playing;             // buffers now playing
    DWORD writeAhead;          // write cursor = play cursor + this
    float listenerPosition[3]; // last listener SetPosition
    DWORD listenerCommits;
    DWORD lastLockOffset;      // offset of the last Lock as the fake applied it
    BOOL fullDuplexWorks;      // DirectSoundFullDuplexCreate succeeds (else DSERR_NODRIVER)
};

} // namespace fake

extern "C" {
typedef fake::State* (*FakeStateFn)();
}
