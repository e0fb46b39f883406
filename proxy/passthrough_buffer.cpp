// CMyDirectSoundBuffer: a system DirectSound buffer behind the proxy's views.
// Every call goes to the system interface of the same name; the listener
// setters are mirrored into the device's engine afterwards, so that the
// OpenAL-served buffers hear the listener the game sets here.
#include "proxy/buffer_base.h"
#include "proxy/engine.h"
#include "proxy/system_dsound.h"

#include <new>

namespace quillon {
namespace {

// Holds a system IDirectSoundBuffer, made on the device state's system DirectSound either by
// CreateBuffer through Initialize or by DuplicateBuffer, together with the system views that
// QueryInterface fetches into views_ for the 3D, notify, property-set, buffer8 and listener calls.
// Until the system buffer or the matching view exists, every forwarding method answers E_FAIL. The
// listener interface is a view embedded in the buffer: its reference counts go to the outer object
// under kListenerView, its getters read the system listener only, and its setters reach the
// device's engine as well. The game's own flags stay in the kept description, while the system
// buffer is made and played without the hardware location flags. The buffer holds a reference on
// CSystemDirectSound from construction to destruction.
class CMyDirectSoundBuffer;

// The listener view is an embedded object: its SetPosition, GetPosition,
// SetVelocity and GetVelocity have the same signatures as the 3D buffer's.
class CListenerView final : public IDirectSound3DListener {
public:
    // outer_ is the buffer this view is embedded in, so it lives exactly as long as the view and
    // takes no reference.
    explicit CListenerView(CMyDirectSoundBuffer* outer) : outer_(outer) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    // The view has no count of its own; AddRef and Release go to the outer buffer under
    // kListenerView.
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetAllParameters(LPDS3DLISTENER p) override;
    HRESULT STDMETHODCALLTYPE GetDistanceFactor(D3DVALUE* f) override;
    HRESULT STDMETHODCALLTYPE GetDopplerFactor(D3DVALUE* f) override;
    HRESULT STDMETHODCALLTYPE GetOrientation(D3DVECTOR* front, D3DVECTOR* top) override;
    HRESULT STDMETHODCALLTYPE GetPosition(D3DVECTOR* v) override;
    HRESULT STDMETHODCALLTYPE GetRolloffFactor(D3DVALUE* f) override;
    HRESULT STDMETHODCALLTYPE GetVelocity(D3DVECTOR* v) override;
    HRESULT STDMETHODCALLTYPE SetAllParameters(LPCDS3DLISTENER p, DWORD apply) override;
    HRESULT STDMETHODCALLTYPE SetDistanceFactor(D3DVALUE f, DWORD apply) override;
    HRESULT STDMETHODCALLTYPE SetDopplerFactor(D3DVALUE f, DWORD apply) override;
    HRESULT STDMETHODCALLTYPE SetOrientation(D3DVALUE fx, D3DVALUE fy, D3DVALUE fz, D3DVALUE tx, D3DVALUE ty,
                                             D3DVALUE tz, DWORD apply) override;
    HRESULT STDMETHODCALLTYPE SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
    HRESULT STDMETHODCALLTYPE SetRolloffFactor(D3DVALUE f, DWORD apply) override;
    HRESULT STDMETHODCALLTYPE SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
    HRESULT STDMETHODCALLTYPE CommitDeferredSettings() override;

private:
    CMyDirectSoundBuffer* outer_;
};

class CMyDirectSoundBuffer final : public CBufferBase {
public:
    // The reference taken on CSystemDirectSound here is given back as the destructor's last step.
    CMyDirectSoundBuffer() : listenerView_(this) { CSystemDirectSound::AddRef(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // Once a system buffer exists, an interface it cannot supply through views_.Fetch is
        // refused before the proxy's own answer is looked at; before that nothing is fetched and
        // the check is skipped.
        if (system_ != nullptr && FAILED(views_.Fetch(system_, iid))) return E_NOINTERFACE;
        // The listener interface is answered with the embedded view rather than the system
        // listener, so that the setters pass through the mirror into the engine.
        if (IsEqualIID(iid, IID_IDirectSound3DListener)) {
            *out = static_cast<IDirectSound3DListener*>(&listenerView_);
            viewAddRef(kListenerView);
            return S_OK;
        }
        // Every other interface is answered by the base class.
        return answer(iid, out);
    }

    // Null until Initialize or DuplicateBuffer succeeds; DuplicateBuffer on another pass-through
    // buffer reads the system buffer from here.
    IDirectSoundBuffer* systemBuffer() override { return system_; }

    // IDirectSoundBuffer8
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS caps) override {
        if (system_ == nullptr) return E_FAIL;
        HRESULT hr = system_->GetCaps(caps);
        // Initialize asks the system for the buffer without LOCHARDWARE, so when the kept
        // description had that flag the caps say hardware again and the software flag is cleared.
        // Example: the system reports LOCSOFTWARE|CTRL3D and the game sees LOCHARDWARE|CTRL3D.
        if (SUCCEEDED(hr) && (desc_.dwFlags & DSBCAPS_LOCHARDWARE))
            caps->dwFlags = (caps->dwFlags | DSBCAPS_LOCHARDWARE) & ~DWORD(DSBCAPS_LOCSOFTWARE);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD play, LPDWORD write) override {
        return system_ ? system_->GetCurrentPosition(play, write) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX f, DWORD size, LPDWORD written) override {
        return system_ ? system_->GetFormat(f, size, written) : E_FAIL;
    }
    // The arguments are judged here, as the other buffer classes judge them;
    // the controls by the system buffer. A rate no DirectSound takes never
    // reaches the system's mixer.
    HRESULT STDMETHODCALLTYPE GetVolume(LPLONG v) override {
        // The null test comes before the system buffer test, so a null pointer gets
        // DSERR_INVALIDPARAM even before initialization.
        if (v == nullptr) return DSERR_INVALIDPARAM;
        return system_ ? system_->GetVolume(v) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetPan(LPLONG p) override {
        if (p == nullptr) return DSERR_INVALIDPARAM;
        return system_ ? system_->GetPan(p) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD f) override {
        if (f == nullptr) return DSERR_INVALIDPARAM;
        return system_ ? system_->GetFrequency(f) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD s) override { return system_ ? system_->GetStatus(s) : E_FAIL; }
    HRESULT STDMETHODCALLTYPE Initialize(LPDIRECTSOUND device, LPCDSBUFFERDESC desc) override {
        // system_ is the mark of initialization, so a second call, or one after DuplicateBuffer,
        // is refused.
        if (system_ != nullptr) return DSERR_ALREADYINITIALIZED;
        if (state_ == nullptr) return E_FAIL;
        if (device == nullptr || desc == nullptr) return E_INVALIDARG;
        // Only a primary buffer may come without a format.
        if (!(desc->dwFlags & DSBCAPS_PRIMARYBUFFER) && desc->lpwfxFormat == nullptr) return E_INVALIDARG;
        // The description is kept as the game gave it, before any flag is removed, and a failure
        // here ends the call before a system buffer is made.
        HRESULT hr = keepDescription(desc);
        if (FAILED(hr)) return hr;
        DSBUFFERDESC system = *desc;
        // The system buffer is requested from a copy without LOCHARDWARE; GetCaps puts the flag
        // back for the game.
        system.dwFlags &= ~DWORD(DSBCAPS_LOCHARDWARE);
        hr = state_->system()->CreateSoundBuffer(&system, &system_, nullptr);
        // A failed create leaves system_ null, so the forwarding methods keep answering E_FAIL.
        if (FAILED(hr)) system_ = nullptr;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD n1, LPVOID* p2, LPDWORD n2,
                                   DWORD flags) override {
        return system_ ? system_->Lock(offset, bytes, p1, n1, p2, n2, flags) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE Play(DWORD reserved, DWORD priority, DWORD flags) override {
        // Play's location flags are removed before the call reaches the system buffer, which was
        // made without LOCHARDWARE.
        return system_ ? system_->Play(reserved, priority, flags & ~DWORD(DSBPLAY_LOCHARDWARE | DSBPLAY_LOCSOFTWARE))
                       : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD p) override {
        return system_ ? system_->SetCurrentPosition(p) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE SetFormat(LPCWAVEFORMATEX f) override { return system_ ? system_->SetFormat(f) : E_FAIL; }
    HRESULT STDMETHODCALLTYPE SetVolume(LONG v) override {
        // The range is judged before the system buffer test, so a bad value gets
        // DSERR_INVALIDPARAM even before initialization.
        if (!validVolume(v)) return DSERR_INVALIDPARAM;
        return system_ ? system_->SetVolume(v) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE SetPan(LONG p) override {
        if (!validPan(p)) return DSERR_INVALIDPARAM;
        return system_ ? system_->SetPan(p) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE SetFrequency(DWORD f) override {
        if (!validFrequency(f)) return DSERR_INVALIDPARAM;
        return system_ ? system_->SetFrequency(f) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE Stop() override { return system_ ? system_->Stop() : E_FAIL; }
    HRESULT STDMETHODCALLTYPE Unlock(LPVOID p1, DWORD n1, LPVOID p2, DWORD n2) override {
        return system_ ? system_->Unlock(p1, n1, p2, n2) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE Restore() override { return system_ ? system_->Restore() : E_FAIL; }
    HRESULT STDMETHODCALLTYPE SetFX(DWORD n, LPDSEFFECTDESC d, LPDWORD r) override {
        // These three go through the IDirectSoundBuffer8 view in views_ and answer E_FAIL while
        // that view is null.
        return views_.buffer8 ? views_.buffer8->SetFX(n, d, r) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE AcquireResources(DWORD f, DWORD n, LPDWORD r) override {
        return views_.buffer8 ? views_.buffer8->AcquireResources(f, n, r) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetObjectInPath(REFGUID o, DWORD i, REFGUID iid, LPVOID* out) override {
        return views_.buffer8 ? views_.buffer8->GetObjectInPath(o, i, iid, out) : E_FAIL;
    }

    // IDirectSound3DBuffer
#define QUILLON_FORWARD_3D(name, params, args) \
    HRESULT STDMETHODCALLTYPE name params override { return views_.buffer3d ? views_.buffer3d->name args : E_FAIL; }
    // Each IDirectSound3DBuffer method goes to the fetched 3D view, or answers E_FAIL while it is
    // null.
    QUILLON_3D_BUFFER_METHODS(QUILLON_FORWARD_3D)
#undef QUILLON_FORWARD_3D

    // IDirectSoundNotify
    HRESULT STDMETHODCALLTYPE SetNotificationPositions(DWORD n, LPCDSBPOSITIONNOTIFY p) override {
        // Notifications go to the fetched notify view, not to the buffer itself.
        return views_.notify ? views_.notify->SetNotificationPositions(n, p) : E_FAIL;
    }

    // IKsPropertySet
#define QUILLON_FORWARD_PROPERTY(name, params, args) \
    HRESULT STDMETHODCALLTYPE name params override { return views_.properties ? views_.properties->name args : E_FAIL; }
    QUILLON_PROPERTY_SET_METHODS(QUILLON_FORWARD_PROPERTY)
#undef QUILLON_FORWARD_PROPERTY

    // IMyDirectSoundBufferConfig
    HRESULT STDMETHODCALLTYPE CreateBuffer(CDeviceState* state, LPCDSBUFFERDESC desc) override {
        if (state == nullptr || desc == nullptr) return E_INVALIDARG;
        attach(state);
        // Initialize only tests the device argument for null, so the system device fills that
        // place here.
        return Initialize(reinterpret_cast<LPDIRECTSOUND>(state->system()), desc);
    }
    HRESULT STDMETHODCALLTYPE DuplicateBuffer(CDeviceState* state, IDirectSoundBuffer* original) override {
        // Duplication fills an empty buffer only; one that already has a system buffer gets
        // E_FAIL.
        if (system_ != nullptr) return E_FAIL;
        if (state == nullptr || original == nullptr) return E_INVALIDARG;
        CProxyBuffer* source = proxyBufferOf(original);
        // The source must be a proxy buffer with a system buffer of its own; any other original
        // gets E_FAIL.
        if (source == nullptr || source->systemBuffer() == nullptr) return E_FAIL;
        attach(state);
        // The copy is made by the system device, so it shares the source's sound data as
        // DirectSound duplicates do.
        HRESULT hr = state->system()->DuplicateSoundBuffer(source->systemBuffer(), &system_);
        if (FAILED(hr)) {
            // On failure system_ is reset so the buffer stays uninitialized.
            system_ = nullptr;
            return hr;
        }
        // The source's description is copied when it has one; otherwise the device is held here
        // with its own reference, taken once only. Either way the answer is that of the
        // duplication.
        if (source->description() != nullptr) keepDescription(source->description());
        else if (systemDevice_ == nullptr) {
            systemDevice_ = state->system();
            systemDevice_->AddRef();
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetBufferType(DWORD* type) override {
        if (type == nullptr) return E_INVALIDARG;
        *type = kPassThroughBuffer;
        return S_OK;
    }

    // Null until Fetch has supplied the system listener, which makes every listener call answer
    // E_FAIL.
    IDirectSound3DListener* systemListener() const { return views_.listener; }
    // Null without an attached state or without an engine, in which case the listener setters skip
    // the mirror.
    COpenALEngine* engine() const { return state_ != nullptr ? state_->engine() : nullptr; }

private:
    ~CMyDirectSoundBuffer() override {
        // The views are released before the system buffer they came from, and the reference on
        // CSystemDirectSound goes last.
        views_.Release();
        if (system_ != nullptr) system_->Release();
        CSystemDirectSound::Release();
    }

    CListenerView listenerView_;
    IDirectSoundBuffer* system_ = nullptr;
    SystemViews views_;
};

// The view shares the buffer's QueryInterface, so asking it for any interface gives the same
// answers as asking the buffer.
HRESULT CListenerView::QueryInterface(REFIID iid, void** out) { return outer_->QueryInterface(iid, out); }
ULONG CListenerView::AddRef() { return outer_->viewAddRef(kListenerView); }
ULONG CListenerView::Release() { return outer_->viewRelease(kListenerView); }

#define QUILLON_LISTENER_GET(call)                        \
    IDirectSound3DListener* l = outer_->systemListener(); \
    return l ? l->call : E_FAIL;
// Getters read the system listener only; the engine's mirror is never consulted.
HRESULT CListenerView::GetAllParameters(LPDS3DLISTENER p) { QUILLON_LISTENER_GET(GetAllParameters(p)) }
HRESULT CListenerView::GetDistanceFactor(D3DVALUE* f) { QUILLON_LISTENER_GET(GetDistanceFactor(f)) }
HRESULT CListenerView::GetDopplerFactor(D3DVALUE* f) { QUILLON_LISTENER_GET(GetDopplerFactor(f)) }
HRESULT CListenerView::GetOrientation(D3DVECTOR* f, D3DVECTOR* t) { QUILLON_LISTENER_GET(GetOrientation(f, t)) }
HRESULT CListenerView::GetPosition(D3DVECTOR* v) { QUILLON_LISTENER_GET(GetPosition(v)) }
HRESULT CListenerView::GetRolloffFactor(D3DVALUE* f) { QUILLON_LISTENER_GET(GetRolloffFactor(f)) }
HRESULT CListenerView::GetVelocity(D3DVECTOR* v) { QUILLON_LISTENER_GET(GetVelocity(v)) }
#undef QUILLON_LISTENER_GET

// The system listener first; the engine's mirror whatever the system said.
#define QUILLON_LISTENER_SET(systemCall, mirrorCall)      \
    IDirectSound3DListener* l = outer_->systemListener(); \
    if (l == nullptr) return E_FAIL;                      \
    HRESULT hr = l->systemCall;                           \
    if (COpenALEngine* e = outer_->engine()) e->mirrorCall; \
    return hr;
// Without a system listener the call fails with E_FAIL and the engine hears nothing; otherwise
// both receive the same arguments and apply flag, and the result is the system's. Example:
// SetPosition(1, 2, 3, DS3D_DEFERRED) defers on the system and reaches the engine unchanged, and a
// later CommitDeferredSettings reaches both.
HRESULT CListenerView::SetAllParameters(LPCDS3DLISTENER p, DWORD a) {
    QUILLON_LISTENER_SET(SetAllParameters(p, a), SetAllParameters(p, a))
}
HRESULT CListenerView::SetDistanceFactor(D3DVALUE f, DWORD a) {
    QUILLON_LISTENER_SET(SetDistanceFactor(f, a), SetDistanceFactor(f, a))
}
HRESULT CListenerView::SetDopplerFactor(D3DVALUE f, DWORD a) {
    QUILLON_LISTENER_SET(SetDopplerFactor(f, a), SetDopplerFactor(f, a))
}
HRESULT CListenerView::SetOrientation(D3DVALUE fx, D3DVALUE fy, D3DVALUE fz, D3DVALUE tx, D3DVALUE ty, D3DVALUE tz,
                                      DWORD a) {
    QUILLON_LISTENER_SET(SetOrientation(fx, fy, fz, tx, ty, tz, a), SetOrientation(fx, fy, fz, tx, ty, tz, a))
}
HRESULT CListenerView::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD a) {
    QUILLON_LISTENER_SET(SetPosition(x, y, z, a), SetPosition(x, y, z, a))
}
HRESULT CListenerView::SetRolloffFactor(D3DVALUE f, DWORD a) {
    QUILLON_LISTENER_SET(SetRolloffFactor(f, a), SetRolloffFactor(f, a))
}
HRESULT CListenerView::SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD a) {
    QUILLON_LISTENER_SET(SetVelocity(x, y, z, a), SetVelocity(x, y, z, a))
}
HRESULT CListenerView::CommitDeferredSettings() {
    QUILLON_LISTENER_SET(CommitDeferredSettings(), CommitDeferredSettings())
}
#undef QUILLON_LISTENER_SET

} // namespace

// With std::nothrow a failed allocation yields null instead of throwing.
IMyDirectSoundBufferConfig* newPassThroughBuffer() {
    return new (std::nothrow) CMyDirectSoundBuffer;
}

} // namespace quillon
