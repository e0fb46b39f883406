// A game that reopens its DirectSound device (a menu, a switch away from the
// game and back, a new level), through the proxy beside it and the audio
// library it loads for each device, with Wine's own DirectSound as the
// system one (WINEDLLOVERRIDES=dsound=n,b): each round leaves nothing in
// the process, neither a handle nor a thread nor a byte of the C runtime's
// heap (the one the proxy and the library allocate from).
#include "tests/e2e/ds_marker.h"
#include "tests/support/process_census.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cmath>

namespace {

template <class T> T* query(IUnknown* u, REFIID iid) {
    void* p = nullptr;
    return SUCCEEDED(u->QueryInterface(iid, &p)) ? static_cast<T*>(p) : nullptr;
}

// One round as a game plays it: the device, its cooperative level, the
// primary buffer's listener, a 3D buffer served by the library that plays a
// short tone to its end, then every object released, the device last.
void playOnceThroughTheProxy() {
    IDirectSound8* ds = nullptr;
    ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
    ASSERT_EQ(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), DS_OK);
    EXPECT_NE(GetModuleHandleW(L"mrv_oal.dll"), nullptr) << "the device binds the library beside the proxy";

    DSBUFFERDESC primaryDesc{};
    primaryDesc.dwSize = sizeof primaryDesc;
    primaryDesc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    IDirectSoundBuffer* primary = nullptr;
    ASSERT_EQ(ds->CreateSoundBuffer(&primaryDesc, &primary, nullptr), DS_OK);
    IDirectSound3DListener* listener = query<IDirectSound3DListener>(primary, IID_IDirectSound3DListener);
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(listener->SetPosition(0, 0, 0, DS3D_IMMEDIATE), DS_OK);

    // 150 ms of a 1 kHz tone at 22050 Hz.
    WAVEFORMATEX format = dsgame::pcm16(1, 22050);
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2;
    desc.dwBufferBytes = 3308 * format.nBlockAlign;
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer* buffer = nullptr;
    ASSERT_EQ(ds->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
    DSBCAPS caps{};
    caps.dwSize = sizeof caps;
    ASSERT_EQ(buffer->GetCaps(&caps), DS_OK);
    EXPECT_NE(caps.dwFlags & DSBCAPS_LOCHARDWARE, 0u) << "served by the library, not by the system";
    void* data = nullptr;
    DWORD bytes = 0;
    ASSERT_EQ(buffer->Lock(0, 0, &data, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
    auto* samples = static_cast<short*>(data);
    for (DWORD i = 0; i < bytes / 2; ++i) samples[i] = short(8000 * std::sin(2 * 3.14159265358979 * 1000 * i / 22050.0));
    buffer->Unlock(data, bytes, nullptr, 0);
    IDirectSound3DBuffer* buffer3d = query<IDirectSound3DBuffer>(buffer, IID_IDirectSound3DBuffer);
    ASSERT_NE(buffer3d, nullptr);
    EXPECT_EQ(buffer3d->SetPosition(1, 0, 1, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    // Played to its end: the buffer's stream and the library's output ran.
    DWORD status = DSBSTATUS_PLAYING;
    for (int waited = 0; (status & DSBSTATUS_PLAYING) != 0 && waited < 3000; waited += 10) {
        Sleep(10);
        buffer->GetStatus(&status);
    }
    EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u);

    buffer3d->Release();
    buffer->Release();
    listener->Release();
    primary->Release();
    ds->Release();
    EXPECT_EQ(GetModuleHandleW(L"mrv_oal.dll"), nullptr) << "the device's release unloads the library";
}

// The first round may leave what a process keeps once it has been served:
// the proxy pins itself and keeps its process-wide locks, Wine's audio
// endpoint services keep the notification thread they start at the first
// endpoint-notification registration (a thread handle and an event), and
// the COM and audio driver libraries stay loaded.
TEST(DsDeviceCycles, EachRoundLeavesNothingBehind) { mrvtest::expectRoundsLeaveNothing(playOnceThroughTheProxy); }

} // namespace
