// Capture and full duplex: proxy objects that pass everything to the system
// DirectSound; the audio library plays no part in them.
#include "proxy/module.h"
#include "proxy/objects.h"
#include "proxy/system_dsound.h"

#include "proxy/platform.h"

#include <new>

namespace quillon {
namespace {

// The capture and full-duplex buffers go to the game unwrapped: the proxy
// cannot see when they are released, so once one has been handed out the
// system library stays loaded for the rest of the process rather than being
// freed under a live buffer.
volatile LONG g_kept = 0;

void keepSystemLibraryForever() {
    if (InterlockedExchange(&g_kept, 1) == 0) CSystemDirectSound::Load();
}

// CMyDirectSoundCapture and CMyDirectSoundCapture8: both answer
// IDirectSoundCapture (IDirectSoundCapture8 is the same interface).
class CMyDirectSoundCapture final : public IDirectSoundCapture {
public:
    CMyDirectSoundCapture() { CSystemDirectSound::AddRef(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDirectSoundCapture)) {
            *out = static_cast<IDirectSoundCapture*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    QUILLON_REFCOUNT(CMyDirectSoundCapture)

    HRESULT STDMETHODCALLTYPE CreateCaptureBuffer(LPCDSCBUFFERDESC desc, LPDIRECTSOUNDCAPTUREBUFFER* out,
                                                  LPUNKNOWN outer) override {
        if (system_ == nullptr) return DSERR_UNINITIALIZED;
        HRESULT hr = system_->CreateCaptureBuffer(desc, out, outer);
        if (SUCCEEDED(hr)) keepSystemLibraryForever();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCCAPS caps) override {
        if (system_ == nullptr) return DSERR_UNINITIALIZED;
        return system_->GetCaps(caps);
    }
    HRESULT STDMETHODCALLTYPE Initialize(LPCGUID device) override {
        if (initialized_) return DSERR_ALREADYINITIALIZED;
        SystemDirectSoundCall call;
        if (!call.ok() || CSystemDirectSound::entries().captureCreate8 == nullptr) return E_FAIL;
        initialized_ = true;
        HRESULT hr = CSystemDirectSound::entries().captureCreate8(device, &system_, nullptr);
        if (FAILED(hr)) system_ = nullptr;
        return hr;
    }

private:
    ~CMyDirectSoundCapture() {
        if (system_ != nullptr) system_->Release();
        CSystemDirectSound::Release();
    }

    ModuleObject module_;
    bool initialized_ = false;
    IDirectSoundCapture8* system_ = nullptr;
    volatile LONG ref_ = 1;
};

class CMyDirectSoundFullDuplex final : public IDirectSoundFullDuplex {
public:
    CMyDirectSoundFullDuplex() { CSystemDirectSound::AddRef(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDirectSoundFullDuplex)) {
            *out = static_cast<IDirectSoundFullDuplex*>(this);
            AddRef();
            return S_OK;
        }
        // Once initialised, a full-duplex object answers the render device
        // and the capture object it made: the system's own, unwrapped, like
        // its buffers (IDirectSoundCapture8 is IDirectSoundCapture).
        if (system_ != nullptr && (IsEqualIID(iid, IID_IDirectSound) || IsEqualIID(iid, IID_IDirectSound8) ||
                                   IsEqualIID(iid, IID_IDirectSoundCapture))) {
            HRESULT hr = system_->QueryInterface(iid, out);
            if (FAILED(hr)) *out = nullptr;
            return hr;
        }
        return E_NOINTERFACE;
    }
    QUILLON_REFCOUNT(CMyDirectSoundFullDuplex)

    HRESULT STDMETHODCALLTYPE Initialize(LPCGUID captureDevice, LPCGUID renderDevice, LPCDSCBUFFERDESC captureDesc,
                                         LPCDSBUFFERDESC renderDesc, HWND window, DWORD level,
                                         LPLPDIRECTSOUNDCAPTUREBUFFER8 captureBuffer,
                                         LPLPDIRECTSOUNDBUFFER8 renderBuffer) override {
        if (system_ != nullptr) return DSERR_ALREADYINITIALIZED;
        SystemDirectSoundCall call;
        if (!call.ok() || CSystemDirectSound::entries().fullDuplexCreate == nullptr) return E_FAIL;
        HRESULT hr = CSystemDirectSound::entries().fullDuplexCreate(captureDevice, renderDevice, captureDesc,
                                                                    renderDesc, window, level, &system_,
                                                                    captureBuffer, renderBuffer, nullptr);
        if (FAILED(hr))
            system_ = nullptr;
        else
            keepSystemLibraryForever();
        return hr;
    }

private:
    ~CMyDirectSoundFullDuplex() {
        if (system_ != nullptr) system_->Release();
        CSystemDirectSound::Release();
    }

    ModuleObject module_;
    IDirectSoundFullDuplex* system_ = nullptr;
    volatile LONG ref_ = 1;
};

template <class T> HRESULT create(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    auto* object = new (std::nothrow) T;
    if (object == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

} // namespace

void dropSystemLibraryHoldForTesting() {
    if (InterlockedExchange(&g_kept, 0) != 0) CSystemDirectSound::Release();
}

HRESULT createCaptureObject(bool, REFIID iid, void** out) { return create<CMyDirectSoundCapture>(iid, out); }

HRESULT createFullDuplexObject(REFIID iid, void** out) { return create<CMyDirectSoundFullDuplex>(iid, out); }

} // namespace quillon
