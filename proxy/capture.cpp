// Capture and full duplex: proxy objects that pass everything to the system
// DirectSound; the audio library plays no part in them.
#include "proxy/com_views.h"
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
// IDirectSoundCapture (IDirectSoundCapture8 is the same interface). Like
// every object a game reaches, each has an IUnknown view of its own, with
// its own count (com_views.h).
enum CaptureView : int { kCaptureUnknownView, kCaptureView, kCaptureViewCount };

class CMyDirectSoundCapture final
    : public CCountedObject<kCaptureViewCount, CCountedView<IUnknown, kCaptureUnknownView>,
                            CCountedView<IDirectSoundCapture, kCaptureView>> {
public:
    static constexpr int kCreationView = kCaptureView;
    CMyDirectSoundCapture() : CCountedObject(kCreationView) { CSystemDirectSound::AddRef(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown))
            return answer(out, static_cast<CCountedView<IUnknown, kCaptureUnknownView>*>(this), kCaptureUnknownView);
        if (IsEqualIID(iid, IID_IDirectSoundCapture))
            return answer(out, static_cast<IDirectSoundCapture*>(this), kCaptureView);
        return E_NOINTERFACE;
    }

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
    ~CMyDirectSoundCapture() override {
        if (system_ != nullptr) system_->Release();
        CSystemDirectSound::Release();
    }

    ModuleObject module_;
    bool initialized_ = false;
    IDirectSoundCapture8* system_ = nullptr;
};

// A full-duplex object answers, once initialised, the render device and
// the capture object it was made with, as views of itself: the same
// IUnknown from each of them. The views forward to the system's objects,
// and what they make (buffers) goes to the game unwrapped, as the
// full-duplex buffers do.
enum FullDuplexView : int {
    kDuplexUnknownView,
    kDuplexView,
    kDuplexDeviceView,  // IDirectSound and IDirectSound8
    kDuplexCaptureView, // IDirectSoundCapture (and IDirectSoundCapture8)
    kDuplexViewCount
};

class CMyDirectSoundFullDuplex final
    : public CCountedObject<kDuplexViewCount, CCountedView<IUnknown, kDuplexUnknownView>,
                            CCountedView<IDirectSoundFullDuplex, kDuplexView>,
                            CCountedView<IDirectSound8, kDuplexDeviceView>,
                            CCountedView<IDirectSoundCapture, kDuplexCaptureView>> {
public:
    static constexpr int kCreationView = kDuplexView;
    CMyDirectSoundFullDuplex() : CCountedObject(kCreationView) { CSystemDirectSound::AddRef(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown))
            return answer(out, static_cast<CCountedView<IUnknown, kDuplexUnknownView>*>(this), kDuplexUnknownView);
        if (IsEqualIID(iid, IID_IDirectSoundFullDuplex))
            return answer(out, static_cast<IDirectSoundFullDuplex*>(this), kDuplexView);
        if (device_ != nullptr && (IsEqualIID(iid, IID_IDirectSound) || IsEqualIID(iid, IID_IDirectSound8)))
            return answer(out, static_cast<IDirectSound8*>(this), kDuplexDeviceView);
        if (capture_ != nullptr && IsEqualIID(iid, IID_IDirectSoundCapture))
            return answer(out, static_cast<IDirectSoundCapture*>(this), kDuplexCaptureView);
        return E_NOINTERFACE;
    }

    // IDirectSoundFullDuplex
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
        if (FAILED(hr)) {
            system_ = nullptr;
            return hr;
        }
        keepSystemLibraryForever();
        // The system's device and capture object, for the views that
        // forward to them; one the system does not answer is not answered.
        if (FAILED(system_->QueryInterface(IID_IDirectSound8, reinterpret_cast<void**>(&device_))))
            device_ = nullptr;
        if (FAILED(system_->QueryInterface(IID_IDirectSoundCapture, reinterpret_cast<void**>(&capture_))))
            capture_ = nullptr;
        return hr;
    }

    // IDirectSound8: the system's render device.
    HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* out,
                                                LPUNKNOWN outer) override {
        return device_->CreateSoundBuffer(desc, out, outer);
    }
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCAPS caps) override { return device_->GetCaps(caps); }
    HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original,
                                                   LPDIRECTSOUNDBUFFER* duplicate) override {
        return device_->DuplicateSoundBuffer(original, duplicate);
    }
    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD level) override {
        return device_->SetCooperativeLevel(window, level);
    }
    HRESULT STDMETHODCALLTYPE Compact() override { return device_->Compact(); }
    HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD config) override { return device_->GetSpeakerConfig(config); }
    HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD config) override { return device_->SetSpeakerConfig(config); }
    // IDirectSound8::Initialize and IDirectSoundCapture::Initialize: the
    // system made both objects initialised.
    HRESULT STDMETHODCALLTYPE Initialize(LPCGUID) override { return DSERR_ALREADYINITIALIZED; }
    HRESULT STDMETHODCALLTYPE VerifyCertification(LPDWORD certified) override {
        return device_->VerifyCertification(certified);
    }

    // IDirectSoundCapture: the system's capture object.
    HRESULT STDMETHODCALLTYPE CreateCaptureBuffer(LPCDSCBUFFERDESC desc, LPDIRECTSOUNDCAPTUREBUFFER* out,
                                                  LPUNKNOWN outer) override {
        return capture_->CreateCaptureBuffer(desc, out, outer);
    }
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCCAPS caps) override { return capture_->GetCaps(caps); }

private:
    ~CMyDirectSoundFullDuplex() override {
        if (capture_ != nullptr) capture_->Release();
        if (device_ != nullptr) device_->Release();
        if (system_ != nullptr) system_->Release();
        CSystemDirectSound::Release();
    }

    ModuleObject module_;
    IDirectSoundFullDuplex* system_ = nullptr;
    IDirectSound8* device_ = nullptr;
    IDirectSoundCapture* capture_ = nullptr;
};

template <class T> HRESULT create(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    auto* object = new (std::nothrow) T;
    if (object == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(iid, out);
    object->viewRelease(T::kCreationView);
    return hr;
}

} // namespace

void dropSystemLibraryHoldForTesting() {
    if (InterlockedExchange(&g_kept, 0) != 0) CSystemDirectSound::Release();
}

HRESULT createCaptureObject(bool, REFIID iid, void** out) { return create<CMyDirectSoundCapture>(iid, out); }

HRESULT createFullDuplexObject(REFIID iid, void** out) { return create<CMyDirectSoundFullDuplex>(iid, out); }

} // namespace quillon
