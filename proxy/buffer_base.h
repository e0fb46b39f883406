// What the three buffer classes share: one object with the buffer's COM views
// (IDirectSoundBuffer and IDirectSoundBuffer8 are one view: the latter's
// table begins with the former's), one reference count, the device record
// and system device it holds, and the game's description and format.
#pragma once

#include "proxy/buffer_config.h"
#include "proxy/device.h"
#include "proxy/module.h"

#include <windows.h>
#include "proxy/platform.h"

namespace quillon {

class CBufferBase : public IDirectSoundBuffer8,
                    public IDirectSound3DBuffer,
                    public IDirectSoundNotify,
                    public IKsPropertySet,
                    public IMyDirectSoundBufferConfig,
                    public CProxyBuffer {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&ref_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&ref_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE GetBufferObject(CProxyBuffer** object) override {
        if (object == nullptr) return E_INVALIDARG;
        *object = this;
        return S_OK;
    }
    const DSBUFFERDESC* description() override { return desc_.dwSize != 0 ? &desc_ : nullptr; }

protected:
    CBufferBase() = default;
    virtual ~CBufferBase();

    // The answer for the views every class has; `extra` answers the rest.
    HRESULT answer(REFIID iid, void** out);
    // Records the device (one reference on the record and on its system
    // device, held to the final release).
    void attach(CDeviceState* state);
    // Asks the system buffer for one of its interfaces the first time a game
    // asks for it, and keeps it; E_NOINTERFACE when the system refuses.
    template <class I> static HRESULT cache(IDirectSoundBuffer* system, REFIID iid, I*& slot) {
        if (slot != nullptr) return S_OK;
        I* got = nullptr;
        HRESULT hr = system->QueryInterface(iid, reinterpret_cast<void**>(&got));
        if (FAILED(hr) || got == nullptr) return E_NOINTERFACE;
        // Two threads may ask at once: keep the first answer.
        if (InterlockedCompareExchangePointer(reinterpret_cast<void**>(&slot), got, nullptr) != nullptr)
            got->Release();
        return S_OK;
    }
    // Keeps the game's description and a copy of its format.
    HRESULT keepDescription(LPCDSBUFFERDESC desc);

    ModuleObject module_;
    CDeviceState* state_ = nullptr;
    IDirectSound8* systemDevice_ = nullptr;
    DSBUFFERDESC desc_{};
    WAVEFORMATEX* format_ = nullptr;
    volatile LONG ref_ = 1;
};

} // namespace quillon
