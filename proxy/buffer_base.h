// What the three buffer classes share: one object with the buffer's COM views
// (IDirectSoundBuffer and IDirectSoundBuffer8 are one view: the latter's
// table begins with the former's), one reference count, the device record
// and system device it holds, and the game's description and format.
#pragma once

#include "proxy/buffer_config.h"
#include "proxy/com_views.h"
#include "proxy/device.h"
#include "proxy/formats.h"
#include "proxy/module.h"

#include <initializer_list>

#include <windows.h>
#include "proxy/platform.h"

namespace quillon {

// The methods of IDirectSound3DBuffer and IKsPropertySet as (name,
// parameters, arguments): every buffer class forwards all of them to one
// place and writes only where that is.
#define QUILLON_3D_BUFFER_METHODS(X)                                                    \
    X(GetAllParameters, (LPDS3DBUFFER p), (p))                                          \
    X(GetConeAngles, (LPDWORD i, LPDWORD o), (i, o))                                    \
    X(GetConeOrientation, (D3DVECTOR * v), (v))                                         \
    X(GetConeOutsideVolume, (LPLONG v), (v))                                            \
    X(GetMaxDistance, (D3DVALUE * d), (d))                                              \
    X(GetMinDistance, (D3DVALUE * d), (d))                                              \
    X(GetMode, (LPDWORD m), (m))                                                        \
    X(GetPosition, (D3DVECTOR * v), (v))                                                \
    X(GetVelocity, (D3DVECTOR * v), (v))                                                \
    X(SetAllParameters, (LPCDS3DBUFFER p, DWORD a), (p, a))                             \
    X(SetConeAngles, (DWORD i, DWORD o, DWORD a), (i, o, a))                            \
    X(SetConeOrientation, (D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD a), (x, y, z, a))  \
    X(SetConeOutsideVolume, (LONG v, DWORD a), (v, a))                                  \
    X(SetMaxDistance, (D3DVALUE d, DWORD a), (d, a))                                    \
    X(SetMinDistance, (D3DVALUE d, DWORD a), (d, a))                                    \
    X(SetMode, (DWORD m, DWORD a), (m, a))                                              \
    X(SetPosition, (D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD a), (x, y, z, a))         \
    X(SetVelocity, (D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD a), (x, y, z, a))

#define QUILLON_PROPERTY_SET_METHODS(X)                                                                  \
    X(Get, (REFGUID s, ULONG id, LPVOID i, ULONG ni, LPVOID d, ULONG nd, PULONG r), (s, id, i, ni, d, nd, r)) \
    X(Set, (REFGUID s, ULONG id, LPVOID i, ULONG ni, LPVOID d, ULONG nd), (s, id, i, ni, d, nd))         \
    X(QuerySupport, (REFGUID s, ULONG id, PULONG support), (s, id, support))

// The views of a system buffer that a game has asked for through one of our
// buffers, each fetched the first time it is asked for and kept (one
// reference each) until the buffer's final release.
struct SystemViews {
    IDirectSoundBuffer8* buffer8 = nullptr;
    IDirectSound3DBuffer* buffer3d = nullptr;
    IDirectSound3DListener* listener = nullptr;
    IDirectSoundNotify* notify = nullptr;
    IKsPropertySet* properties = nullptr;

    // Fetches the view `iid` names from `system` unless it is kept already;
    // S_OK for an interface that is not one of these views, E_NOINTERFACE
    // when the system buffer refuses.
    HRESULT Fetch(IDirectSoundBuffer* system, REFIID iid) {
        if (IsEqualIID(iid, IID_IDirectSoundBuffer8)) return keep(system, iid, buffer8);
        if (IsEqualIID(iid, IID_IDirectSound3DBuffer)) return keep(system, iid, buffer3d);
        if (IsEqualIID(iid, IID_IDirectSound3DListener)) return keep(system, iid, listener);
        if (IsEqualIID(iid, IID_IDirectSoundNotify)) return keep(system, iid, notify);
        if (IsEqualIID(iid, IID_IKsPropertySet)) return keep(system, iid, properties);
        return S_OK;
    }
    void Release() {
        for (IUnknown* i : {static_cast<IUnknown*>(buffer8), static_cast<IUnknown*>(buffer3d),
                            static_cast<IUnknown*>(listener), static_cast<IUnknown*>(notify),
                            static_cast<IUnknown*>(properties)})
            if (i != nullptr) i->Release();
        *this = SystemViews{};
    }

private:
    template <class I> static HRESULT keep(IDirectSoundBuffer* system, REFIID iid, I*& slot) {
        if (slot != nullptr) return S_OK;
        I* got = nullptr;
        HRESULT hr = system->QueryInterface(iid, reinterpret_cast<void**>(&got));
        if (FAILED(hr) || got == nullptr) return E_NOINTERFACE;
        // Two threads may ask at once: keep the first answer.
        if (InterlockedCompareExchangePointer(reinterpret_cast<void**>(&slot), got, nullptr) != nullptr)
            got->Release();
        return S_OK;
    }
};

// The COM views of a buffer, each with its own reference count
// (com_views.h).
enum BufferView : int {
    kBufferView, // IDirectSoundBuffer, IDirectSoundBuffer8 and IUnknown
    k3DBufferView,
    kNotifyView,
    kPropertySetView,
    kConfigView,
    kListenerView,
    kViewCount
};

class CBufferBase : public CCountedView<IDirectSoundBuffer8, kBufferView>,
                    public CCountedView<IDirectSound3DBuffer, k3DBufferView>,
                    public CCountedView<IDirectSoundNotify, kNotifyView>,
                    public CCountedView<IKsPropertySet, kPropertySetView>,
                    public CCountedView<IMyDirectSoundBufferConfig, kConfigView>,
                    public CProxyBuffer {
public:
    ULONG viewAddRef(int view) override;
    ULONG viewRelease(int view) override;

    HRESULT STDMETHODCALLTYPE GetBufferObject(CProxyBuffer** object) override {
        if (object == nullptr) return E_INVALIDARG;
        *object = this;
        return S_OK;
    }
    const DSBUFFERDESC* description() override { return desc_.dwSize != 0 ? &desc_ : nullptr; }

    // The device's primary buffer belongs to its device record, which keeps
    // it across the game's releases: at 0 references it lets the record go,
    // an AddRef takes the record again, and the record deletes it last.
    void keepAsPrimary() { primary_ = true; }
    static void destroyPrimary(CBufferBase* primary);

protected:
    CBufferBase() = default;
    virtual ~CBufferBase();

    // The answer for the views every class has; `extra` answers the rest.
    // A 3D or notification view is refused for a buffer created without
    // the control, as DirectSound refuses it.
    HRESULT answer(REFIID iid, void** out);
    // Records the device (one reference on the record and on its system
    // device, held to the final release).
    void attach(CDeviceState* state);
    // Keeps the game's description and a copy of its format.
    HRESULT keepDescription(LPCDSBUFFERDESC desc);
    // DSERR_CONTROLUNAVAIL unless the buffer was created with the control.
    HRESULT control(DWORD flag) const {
        return desc_.dwSize == 0 || (desc_.dwFlags & flag) ? S_OK : DSERR_CONTROLUNAVAIL;
    }
    // DirectSound judges a volume, pan or frequency call by its argument
    // before the buffer's control: a null pointer or a value out of range
    // (formats.h) is DSERR_INVALIDPARAM with or without the control.
    HRESULT checked(bool argumentValid, DWORD flag) const {
        return argumentValid ? control(flag) : DSERR_INVALIDPARAM;
    }

    ModuleObject module_;
    CDeviceState* state_ = nullptr;
    IDirectSound8* systemDevice_ = nullptr;
    DSBUFFERDESC desc_{};
    WAVEFORMATEX* format_ = nullptr;

private:
    // A new object holds the reference of its creation on its config view.
    CViewCounts<kViewCount> counts_{kConfigView};
    bool primary_ = false;
};

} // namespace quillon
