// CDeviceState: one game device object's record: the system IDirectSound8,
// the settings of MRDSOUND.INI and, when the audio library could be bound
// and NOOAL does not switch it off, its COpenALEngine. It decides per buffer
// which class serves a request; without an engine every buffer is the
// system DirectSound's.
//
// Reference-counted: the device object holds one reference and every buffer
// made for it holds one, so buffers outlive a device the game released first.
// The record owns the device's one primary buffer, which holds a reference
// only while the game holds it.
#pragma once

#include "proxy/module.h"
#include "proxy/settings.h"

#include <windows.h>
#include "proxy/platform.h"

namespace quillon {

class CBufferBase;
class COpenALEngine;

class CDeviceState {
public:
    // Reads the settings (with a loader reference for the time it takes).
    static CDeviceState* Create();
    void AddRef() { InterlockedIncrement(&ref_); }
    void Release();

    // The system device is made as the game's device object was: with
    // DirectSoundCreate8, or with DirectSoundCreate for a DirectSound 7
    // object (which takes stereo 3D buffers). Its table is IDirectSound's in
    // both cases, plus VerifyCertification for the former.
    HRESULT Initialize(LPCGUID device, bool version8);
    HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer, LPUNKNOWN outer);
    HRESULT GetCaps(LPDSCAPS caps);
    HRESULT DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original, LPDIRECTSOUNDBUFFER* duplicate);

    IDirectSound8* system() const { return system_; }
    COpenALEngine* engine() const { return engine_; }
    const ProxySettings& settings() const { return settings_; }

    // Tests read their own settings file.
    static void SetSettingsPathForTesting(const wchar_t* path);

private:
    CDeviceState() = default;
    ~CDeviceState();
    HRESULT CreatePrimaryBuffer(const DSBUFFERDESC& desc, LPDIRECTSOUNDBUFFER* buffer);

    IDirectSound8* system_ = nullptr;
    COpenALEngine* engine_ = nullptr;
    bool version8_ = true; // made by DirectSoundCreate8, not DirectSoundCreate
    ProxySettings settings_;
    bool holdsLoader_ = false;
    CBufferBase* primary_ = nullptr; // made at the first request, kept to the end
    CriticalSection primaryLock_;
    volatile LONG ref_ = 1;
};

} // namespace quillon
