// The device objects (CMyDirectSound, CMyDirectSound8) and their record.
#include "proxy/device.h"

#include "proxy/buffer_base.h"
#include "proxy/com_views.h"
#include "proxy/engine.h"
#include "proxy/formats.h"
#include "proxy/module.h"
#include "proxy/objects.h"
#include "proxy/system_dsound.h"

#include <cstring>
#include <new>

namespace quillon {
namespace {

const wchar_t* g_settingsPath = nullptr;
volatile LONG g_engineCreations = 0;

} // namespace

void CDeviceState::SetSettingsPathForTesting(const wchar_t* path) { g_settingsPath = path; }

CDeviceState* CDeviceState::Create() {
    SystemDirectSoundCall call; // loaded even for an object made by a class factory
    auto* state = new (std::nothrow) CDeviceState;
    if (state == nullptr) return nullptr;
    state->settings_ = readSettings(g_settingsPath != nullptr ? std::wstring(g_settingsPath) : settingsPath());
    return state;
}

void CDeviceState::Release() {
    if (InterlockedDecrement(&ref_) == 0) delete this;
}

CDeviceState::~CDeviceState() {
    if (primary_ != nullptr) CBufferBase::destroyPrimary(primary_);
    if (engine_ != nullptr) engine_->Release();
    if (system_ != nullptr) system_->Release();
    if (holdsLoader_) CSystemDirectSound::Release();
}

namespace {

// A default-device alias names the device it stands for only through the
// system's GetDeviceID; the engine looks its device up by that GUID.
LPCGUID deviceOfAlias(LPCGUID device, GUID& resolved) {
    if (device == nullptr ||
        (!IsEqualGUID(*device, DSDEVID_DefaultPlayback) && !IsEqualGUID(*device, DSDEVID_DefaultVoicePlayback)))
        return device;
    auto getDeviceId = CSystemDirectSound::entries().getDeviceId;
    return getDeviceId != nullptr && SUCCEEDED(getDeviceId(device, &resolved)) ? &resolved : device;
}

} // namespace

HRESULT CDeviceState::Initialize(LPCGUID device, bool version8) {
    if (system_ != nullptr) return DSERR_ALREADYINITIALIZED;
    SystemDirectSoundCall call;
    if (!call.ok()) return E_FAIL;
    const SystemEntryPoints& system = CSystemDirectSound::entries();
    if (version8 ? system.create8 == nullptr : system.create == nullptr) return E_FAIL;
    version8_ = version8;
    HRESULT hr = version8 ? system.create8(device, &system_, nullptr)
                          : system.create(device, reinterpret_cast<LPDIRECTSOUND*>(&system_), nullptr);
    if (FAILED(hr)) {
        system_ = nullptr;
        return hr;
    }
    // The system device is the library's object: keep the library while
    // this record holds it.
    CSystemDirectSound::AddRef();
    holdsLoader_ = true;
    // NOOAL is the player's A/B switch: the audio library is not even
    // loaded (so it opens no output device), and every buffer, a deferred
    // one too, is the system DirectSound's.
    if (settings_.noOal) return hr;
    // One engine at a time: a device that initialises while another one
    // binds the library gets none and passes everything through.
    if (InterlockedIncrement(&g_engineCreations) == 1) {
        GUID resolved;
        COpenALEngine* engine = nullptr;
        if (SUCCEEDED(COpenALEngine::Create(deviceOfAlias(device, resolved), settings_.maxBufs, settings_.buffers,
                                            settings_.bufSize, settings_.oalBufSize, settings_.oalLowSize, &engine)))
            engine_ = engine;
    }
    InterlockedDecrement(&g_engineCreations);
    return hr;
}

HRESULT CDeviceState::GetCaps(LPDSCAPS caps) {
    if (system_ == nullptr) return DSERR_UNINITIALIZED;
    HRESULT hr = system_->GetCaps(caps);
    // Hardware buffers are advertised only where the library serves them.
    if (FAILED(hr) || engine_ == nullptr) return hr;
    caps->dwFlags |= DSCAPS_CERTIFIED;
    DWORD max = settings_.maxBufs;
    DWORD free = static_cast<DWORD>(engine_->freeVoices());
    caps->dwMaxHwMixingAllBuffers += max;
    caps->dwMaxHwMixingStaticBuffers += max;
    caps->dwMaxHwMixingStreamingBuffers += max;
    caps->dwMaxHw3DAllBuffers += max;
    caps->dwMaxHw3DStaticBuffers += max;
    caps->dwMaxHw3DStreamingBuffers += max;
    caps->dwFreeHwMixingAllBuffers += free;
    caps->dwFreeHwMixingStaticBuffers += free;
    caps->dwFreeHwMixingStreamingBuffers += free;
    caps->dwFreeHw3DAllBuffers += free;
    caps->dwFreeHw3DStaticBuffers += free;
    caps->dwFreeHw3DStreamingBuffers += free;
    return hr;
}

namespace {

HRESULT setUp(IMyDirectSoundBufferConfig* object, CDeviceState* state, LPCDSBUFFERDESC desc,
              LPDIRECTSOUNDBUFFER* out) {
    HRESULT hr = object->CreateBuffer(state, desc);
    if (SUCCEEDED(hr)) hr = object->QueryInterface(IID_IDirectSoundBuffer, reinterpret_cast<void**>(out));
    object->Release();
    return hr;
}

} // namespace

HRESULT CDeviceState::CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* out, LPUNKNOWN outer) {
    if (system_ == nullptr) return DSERR_UNINITIALIZED;
    // The output is cleared first, so a refused call never leaves a stale
    // pointer in the game's variable.
    if (out != nullptr) *out = nullptr;
    if (desc == nullptr || out == nullptr || outer != nullptr) return E_INVALIDARG;
    // A description is DirectSound 6's, which ends before guid3DAlgorithm,
    // or the later one; its size is all that is read of any other.
    if (desc->dwSize != sizeof(DSBUFFERDESC1) && desc->dwSize != sizeof(DSBUFFERDESC)) return DSERR_INVALIDPARAM;
    // The game's description as the buffer classes get it.
    DSBUFFERDESC game{};
    std::memcpy(&game, desc, desc->dwSize);
    // DirectSound ignores the location flags of the primary buffer.
    if (game.dwFlags & DSBCAPS_PRIMARYBUFFER) {
        game.dwFlags &= ~DWORD(DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE | DSBCAPS_LOCDEFER);
        return CreatePrimaryBuffer(game, out);
    }
    if (game.lpwfxFormat == nullptr) return E_INVALIDARG;
    if (HRESULT hr = checkSecondaryBuffer(game, version8_); FAILED(hr)) return hr;
    // Whole frames, as DirectSound makes them: a looping buffer must wrap
    // between two frames, not inside one.
    game.dwBufferBytes = wholeFrames(game.dwBufferBytes, *game.lpwfxFormat);
    DWORD f = game.dwFlags;
    bool deferred = (f & DSBCAPS_LOCDEFER) && !settings_.noDefer;
    bool openal = !(f & (DSBCAPS_CTRLFX | DSBCAPS_LOCSOFTWARE | DSBCAPS_LOCDEFER)) && engine_ != nullptr;
    // A format the library takes but does not play stays with the system
    // DirectSound, which plays it, rather than being streamed as silence.
    if (openal) {
        WAVEFORMATEX* copy = copyFormat(game.lpwfxFormat);
        openal = copy != nullptr && libraryPlays(*engine_, *copy, (f & DSBCAPS_CTRL3D) != 0);
        operator delete(copy);
    }
    IMyDirectSoundBufferConfig* object = nullptr;
    if (deferred)
        object = newBufferObject(kDeferredBuffer);
    else if (openal)
        object = newBufferObject(kOpenALBuffer);
    if (object != nullptr) {
        HRESULT hr = setUp(object, this, &game, out);
        if (SUCCEEDED(hr)) return hr;
        *out = nullptr;
    }
    if (f & DSBCAPS_LOCHARDWARE) return DSERR_CONTROLUNAVAIL;
    object = newBufferObject(kPassThroughBuffer);
    if (object == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = setUp(object, this, &game, out);
    if (FAILED(hr)) *out = nullptr;
    return hr;
}

// DirectSound keeps one primary buffer per device: every request answers it
// with one more reference. A later request still reaches the system device,
// which keeps its own primary buffer's rules (its flags) the same way.
HRESULT CDeviceState::CreatePrimaryBuffer(const DSBUFFERDESC& desc, LPDIRECTSOUNDBUFFER* out) {
    Locked l(primaryLock_);
    if (primary_ != nullptr) {
        IDirectSoundBuffer* again = nullptr;
        HRESULT hr = system_->CreateSoundBuffer(&desc, &again, nullptr);
        if (FAILED(hr)) return hr;
        if (again != nullptr) again->Release();
        return static_cast<IDirectSoundBuffer8*>(primary_)->QueryInterface(IID_IDirectSoundBuffer,
                                                                          reinterpret_cast<void**>(out));
    }
    IMyDirectSoundBufferConfig* object = newBufferObject(kPassThroughBuffer);
    if (object == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = object->CreateBuffer(this, &desc);
    if (SUCCEEDED(hr)) hr = object->QueryInterface(IID_IDirectSoundBuffer, reinterpret_cast<void**>(out));
    if (SUCCEEDED(hr)) {
        primary_ = static_cast<CBufferBase*>(object);
        primary_->keepAsPrimary();
    } else {
        *out = nullptr;
    }
    object->Release();
    return hr;
}

HRESULT CDeviceState::DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original, LPDIRECTSOUNDBUFFER* out) {
    if (system_ == nullptr) return DSERR_UNINITIALIZED;
    if (out != nullptr) *out = nullptr;
    if (original == nullptr || out == nullptr) return E_INVALIDARG;
    DWORD type = kPassThroughBuffer;
    IMyDirectSoundBufferConfig* config = nullptr;
    if (SUCCEEDED(original->QueryInterface(IID_IMyDirectSoundBufferConfig, reinterpret_cast<void**>(&config))) &&
        config != nullptr) {
        config->GetBufferType(&type);
        config->Release();
    }
    *out = nullptr;
    IMyDirectSoundBufferConfig* object = newBufferObject(type == kDeferredBuffer ? kDeferredBuffer
                                                         : type == kOpenALBuffer ? kOpenALBuffer
                                                                                 : kPassThroughBuffer);
    if (object == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = object->DuplicateBuffer(this, original);
    if (SUCCEEDED(hr)) hr = object->QueryInterface(IID_IDirectSoundBuffer, reinterpret_cast<void**>(out));
    object->Release();
    if (FAILED(hr)) *out = nullptr;
    return hr;
}

// CMyDirectSound answers IDirectSound, CMyDirectSound8 IDirectSound8; the
// latter's table begins with the former's, so one view serves both. Its
// IUnknown is a view of its own, with its own count (com_views.h).
enum DeviceView : int { kDeviceUnknownView, kDeviceView, kDeviceViewCount };

class CMyDirectSound final : public CCountedObject<kDeviceViewCount, CCountedView<IUnknown, kDeviceUnknownView>,
                                                  CCountedView<IDirectSound8, kDeviceView>> {
public:
    // A new object holds the reference of its creation on its device view.
    explicit CMyDirectSound(bool version8) : CCountedObject(kDeviceView), version8_(version8) {
        CSystemDirectSound::AddRef();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown))
            return answer(out, static_cast<CCountedView<IUnknown, kDeviceUnknownView>*>(this), kDeviceUnknownView);
        // A DirectSound 8 object answers both, a DirectSound 7 one only the
        // former.
        if (IsEqualIID(iid, IID_IDirectSound) || (version8_ && IsEqualIID(iid, IID_IDirectSound8)))
            return answer(out, static_cast<IDirectSound8*>(this), kDeviceView);
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* out,
                                                LPUNKNOWN outer) override {
        if (!ready()) return DSERR_UNINITIALIZED;
        return state_->CreateSoundBuffer(desc, out, outer);
    }
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCAPS caps) override {
        if (!ready()) return DSERR_UNINITIALIZED;
        return state_->GetCaps(caps);
    }
    HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original,
                                                   LPDIRECTSOUNDBUFFER* duplicate) override {
        if (!ready()) return DSERR_UNINITIALIZED;
        return state_->DuplicateSoundBuffer(original, duplicate);
    }
    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND window, DWORD level) override {
        if (!ready()) return DSERR_UNINITIALIZED;
        return state_->system()->SetCooperativeLevel(window, level);
    }
    HRESULT STDMETHODCALLTYPE Compact() override {
        if (!ready()) return DSERR_UNINITIALIZED;
        return state_->system()->Compact();
    }
    HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD config) override {
        if (!ready()) return DSERR_UNINITIALIZED;
        return state_->system()->GetSpeakerConfig(config);
    }
    HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD config) override {
        if (!ready()) return DSERR_UNINITIALIZED;
        return state_->system()->SetSpeakerConfig(config);
    }
    HRESULT STDMETHODCALLTYPE Initialize(LPCGUID device) override {
        if (state_ != nullptr) return DSERR_ALREADYINITIALIZED;
        state_ = CDeviceState::Create();
        if (state_ == nullptr) return E_OUTOFMEMORY;
        return state_->Initialize(device, version8_);
    }
    HRESULT STDMETHODCALLTYPE VerifyCertification(LPDWORD certified) override {
        if (!ready()) return DSERR_UNINITIALIZED;
        return state_->system()->VerifyCertification(certified);
    }

private:
    ~CMyDirectSound() override {
        if (state_ != nullptr) state_->Release();
        CSystemDirectSound::Release();
    }
    bool ready() const { return state_ != nullptr && state_->system() != nullptr; }

    ModuleObject module_;
    bool version8_;
    CDeviceState* state_ = nullptr;
};

HRESULT createDeviceObject(bool version8, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    auto* object = new (std::nothrow) CMyDirectSound(version8);
    if (object == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(iid, out);
    object->viewRelease(kDeviceView);
    return hr;
}

} // namespace quillon
