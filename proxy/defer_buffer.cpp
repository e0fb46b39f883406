// CDeferDirectSoundBuffer: a DSBCAPS_LOCDEFER buffer. It starts as a system
// buffer and keeps a shadow copy of everything the game writes; played
// without DSBPLAY_LOCSOFTWARE it takes an OpenAL voice (a stream playing the
// shadow copy) and gives it back at Stop.
//
// The deferred lock serialises the switch between system and stream with
// every method; it is taken outside the audio lock.
#include "proxy/buffer_base.h"
#include "proxy/engine.h"
#include "proxy/formats.h"
#include "proxy/stream.h"
#include "proxy/system_dsound.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quillon {
namespace {

class CDeferDirectSoundBuffer final : public CBufferBase {
public:
    CDeferDirectSoundBuffer() { CSystemDirectSound::AddRef(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IDirectSound3DListener)) return E_NOINTERFACE;
        Locked l(lock_);
        if (system_ != nullptr && FAILED(views_.Fetch(system_, iid))) return E_NOINTERFACE;
        return answer(iid, out);
    }

    IDirectSoundBuffer* systemBuffer() override { return system_; }
    CSharedSampleBlock* shadow() override { return shadow_; }

#define QUILLON_DISPATCH(iface, call)    \
    Locked l(lock_);                     \
    if (stream_ != nullptr) return stream_->call; \
    return iface != nullptr ? iface->call : E_FAIL;
#define QUILLON_DISPATCH_CONTROL(valid, flag, call)    \
    if (HRESULT hr = checked(valid, flag); FAILED(hr)) \
        return hr;                                     \
    QUILLON_DISPATCH(system_, call)

    // IDirectSoundBuffer8
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS c) override { QUILLON_DISPATCH(system_, GetCaps(c)) }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD p, LPDWORD w) override {
        QUILLON_DISPATCH(system_, GetCurrentPosition(p, w))
    }
    HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX f, DWORD n, LPDWORD w) override {
        QUILLON_DISPATCH(system_, GetFormat(f, n, w))
    }
    HRESULT STDMETHODCALLTYPE GetVolume(LPLONG v) override {
        QUILLON_DISPATCH_CONTROL(v != nullptr, DSBCAPS_CTRLVOLUME, GetVolume(v))
    }
    HRESULT STDMETHODCALLTYPE GetPan(LPLONG p) override {
        QUILLON_DISPATCH_CONTROL(p != nullptr, DSBCAPS_CTRLPAN, GetPan(p))
    }
    HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD f) override {
        QUILLON_DISPATCH_CONTROL(f != nullptr, DSBCAPS_CTRLFREQUENCY, GetFrequency(f))
    }
    HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD s) override { QUILLON_DISPATCH(system_, GetStatus(s)) }
    HRESULT STDMETHODCALLTYPE Initialize(LPDIRECTSOUND device, LPCDSBUFFERDESC desc) override {
        Locked l(lock_);
        if (system_ != nullptr) return DSERR_ALREADYINITIALIZED;
        if (state_ == nullptr) return E_FAIL;
        if (device == nullptr || desc == nullptr || desc->lpwfxFormat == nullptr) return E_INVALIDARG;
        if (desc->dwBufferBytes == 0) return E_INVALIDARG;
        HRESULT hr = keepDescription(desc);
        if (FAILED(hr)) return hr;
        if (shadow_ == nullptr) shadow_ = CSharedSampleBlock::Create(desc->dwBufferBytes);
        if (shadow_ == nullptr) return E_OUTOFMEMORY;
        hr = state_->system()->CreateSoundBuffer(desc, &system_, nullptr);
        if (FAILED(hr)) system_ = nullptr;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD n1, LPVOID* p2, LPDWORD n2,
                                   DWORD flags) override {
        Locked l(lock_);
        if (stream_ != nullptr) {
            HRESULT hr = stream_->Lock(offset, bytes, p1, n1, p2, n2, flags);
            if (SUCCEEDED(hr)) writtenWhileStreamed_ = true;
            return hr;
        }
        if (system_ == nullptr) return E_FAIL;
        // The shadow copy needs the offset the system really locks at: the
        // entire buffer starts at 0, and a lock at the write cursor is made
        // at the cursor's explicit offset.
        if (flags & DSBLOCK_ENTIREBUFFER) {
            offset = 0;
        } else if (flags & DSBLOCK_FROMWRITECURSOR) {
            DWORD write = 0;
            HRESULT hr = system_->GetCurrentPosition(nullptr, &write);
            if (FAILED(hr)) return hr;
            offset = write;
            flags &= ~DWORD(DSBLOCK_FROMWRITECURSOR);
        }
        HRESULT hr = system_->Lock(offset, bytes, p1, n1, p2, n2, flags);
        if (SUCCEEDED(hr)) {
            last_.offset = offset;
            last_.p1 = *p1;
            last_.n1 = *n1;
            last_.p2 = p2 != nullptr ? *p2 : nullptr;
            last_.n2 = n2 != nullptr ? *n2 : 0;
            last_.valid = true;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Play(DWORD reserved, DWORD priority, DWORD flags) override {
        Locked l(lock_);
        dropFinishedStream();
        if (!(flags & DSBPLAY_LOCSOFTWARE)) acquire();
        if (stream_ != nullptr) {
            const HRESULT hr = stream_->Play(reserved, priority, flags);
            if (hr != DSERR_OUTOFMEMORY) return hr;
            // The library could not start the voice: the system plays the
            // buffer, as when no voice was left.
            release();
        }
        if (system_ == nullptr) return E_FAIL;
        return system_->Play(reserved, priority, flags & ~DWORD(DSBPLAY_LOCHARDWARE | DSBPLAY_LOCSOFTWARE));
    }
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD p) override {
        QUILLON_DISPATCH(system_, SetCurrentPosition(p))
    }
    HRESULT STDMETHODCALLTYPE SetFormat(LPCWAVEFORMATEX f) override {
        Locked l(lock_);
        if (stream_ != nullptr) return E_NOTIMPL;
        return system_ != nullptr ? system_->SetFormat(f) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE SetVolume(LONG v) override {
        QUILLON_DISPATCH_CONTROL(validVolume(v), DSBCAPS_CTRLVOLUME, SetVolume(v))
    }
    HRESULT STDMETHODCALLTYPE SetPan(LONG p) override {
        QUILLON_DISPATCH_CONTROL(validPan(p), DSBCAPS_CTRLPAN, SetPan(p))
    }
    HRESULT STDMETHODCALLTYPE SetFrequency(DWORD f) override {
        QUILLON_DISPATCH_CONTROL(validFrequency(f), DSBCAPS_CTRLFREQUENCY, SetFrequency(f))
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        Locked l(lock_);
        if (stream_ == nullptr) return system_ != nullptr ? system_->Stop() : E_FAIL;
        HRESULT hr = stream_->Stop();
        release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Unlock(LPVOID p1, DWORD n1, LPVOID p2, DWORD n2) override {
        Locked l(lock_);
        if (stream_ != nullptr) return S_OK;
        if (system_ == nullptr) return E_FAIL;
        HRESULT hr = system_->Unlock(p1, n1, p2, n2);
        if (SUCCEEDED(hr)) updateShadow(p1, n1, p2, n2);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Restore() override {
        Locked l(lock_);
        if (stream_ != nullptr) return S_OK;
        return system_ != nullptr ? system_->Restore() : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE SetFX(DWORD n, LPDSEFFECTDESC d, LPDWORD r) override {
        Locked l(lock_);
        if (stream_ != nullptr) return DSERR_CONTROLUNAVAIL;
        return views_.buffer8 != nullptr ? views_.buffer8->SetFX(n, d, r) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE AcquireResources(DWORD f, DWORD n, LPDWORD r) override {
        Locked l(lock_);
        dropFinishedStream();
        acquire();
        if (stream_ != nullptr) return S_OK;
        return views_.buffer8 != nullptr ? views_.buffer8->AcquireResources(f, n, r) : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetObjectInPath(REFGUID o, DWORD i, REFGUID iid, LPVOID* out) override {
        Locked l(lock_);
        if (stream_ != nullptr) return DSERR_OBJECTNOTFOUND;
        return views_.buffer8 != nullptr ? views_.buffer8->GetObjectInPath(o, i, iid, out) : E_FAIL;
    }

    // IDirectSound3DBuffer
#define QUILLON_DISPATCH_3D(name, params, args) \
    HRESULT STDMETHODCALLTYPE name params override { QUILLON_DISPATCH(views_.buffer3d, name args) }
    QUILLON_3D_BUFFER_METHODS(QUILLON_DISPATCH_3D)
#undef QUILLON_DISPATCH_3D

    // IDirectSoundNotify: the positions are also kept here, so that they
    // follow the buffer between the system buffer and the stream.
    HRESULT STDMETHODCALLTYPE SetNotificationPositions(DWORD n, LPCDSBPOSITIONNOTIFY p) override {
        Locked l(lock_);
        HRESULT hr;
        if (stream_ != nullptr)
            hr = stream_->SetNotificationPositions(n, p);
        else
            hr = views_.notify != nullptr ? views_.notify->SetNotificationPositions(n, p) : E_FAIL;
        if (SUCCEEDED(hr)) keepNotifications(n, p, stream_ != nullptr);
        return hr;
    }

    // IKsPropertySet
#define QUILLON_DISPATCH_PROPERTY(name, params, args) \
    HRESULT STDMETHODCALLTYPE name params override { QUILLON_DISPATCH(views_.properties, name args) }
    QUILLON_PROPERTY_SET_METHODS(QUILLON_DISPATCH_PROPERTY)
#undef QUILLON_DISPATCH_PROPERTY
#undef QUILLON_DISPATCH_CONTROL
#undef QUILLON_DISPATCH

    // IMyDirectSoundBufferConfig
    HRESULT STDMETHODCALLTYPE CreateBuffer(CDeviceState* state, LPCDSBUFFERDESC desc) override {
        if (state == nullptr || desc == nullptr) return E_INVALIDARG;
        attach(state);
        return Initialize(reinterpret_cast<LPDIRECTSOUND>(state->system()), desc);
    }
    HRESULT STDMETHODCALLTYPE DuplicateBuffer(CDeviceState* state, IDirectSoundBuffer* original) override {
        Locked l(lock_);
        if (system_ != nullptr) return E_FAIL;
        if (state == nullptr || original == nullptr) return E_INVALIDARG;
        CProxyBuffer* source = proxyBufferOf(original);
        if (source == nullptr || source->systemBuffer() == nullptr || source->shadow() == nullptr) return E_FAIL;
        attach(state);
        HRESULT hr = state->system()->DuplicateSoundBuffer(source->systemBuffer(), &system_);
        if (FAILED(hr)) {
            system_ = nullptr;
            return hr;
        }
        shadow_ = source->shadow();
        shadow_->AddRef();
        if (source->description() != nullptr) hr = keepDescription(source->description());
        return SUCCEEDED(hr) ? S_OK : hr;
    }
    HRESULT STDMETHODCALLTYPE GetBufferType(DWORD* type) override {
        if (type == nullptr) return E_INVALIDARG;
        *type = kDeferredBuffer;
        return S_OK;
    }

private:
    ~CDeferDirectSoundBuffer() override {
        deleteStream(stream_);
        views_.Release();
        if (system_ != nullptr) system_->Release();
        if (shadow_ != nullptr) shadow_->Release();
        delete[] notifies_;
        CSystemDirectSound::Release();
    }


    // Copies what the game wrote through the last system lock into the
    // shadow copy, never outside it. Only regions of that lock are read.
    void updateShadow(LPVOID p1, DWORD n1, LPVOID p2, DWORD n2) {
        if (!last_.valid || shadow_ == nullptr) return;
        last_.valid = false;
        BYTE* s = shadow_->data();
        DWORD size = shadow_->size();
        DWORD o = last_.offset < size ? last_.offset : 0;
        if (p1 != nullptr && n1 != 0 && p1 == last_.p1) {
            n1 = std::min(n1, last_.n1);
            DWORD first = std::min(n1, size - o);
            std::memcpy(s + o, p1, first);
            DWORD rest = std::min(n1 - first, size);
            if (rest != 0) std::memcpy(s, static_cast<const BYTE*>(p1) + first, rest);
        }
        if (p2 != nullptr && n2 != 0 && p2 == last_.p2) std::memcpy(s, p2, std::min({n2, last_.n2, size}));
    }

    void keepNotifications(DWORD n, LPCDSBPOSITIONNOTIFY p, bool withStream) {
        delete[] notifies_;
        notifies_ = nullptr;
        notifyCount_ = 0;
        if (n != 0 && p != nullptr) {
            notifies_ = new (std::nothrow) DSBPOSITIONNOTIFY[n];
            if (notifies_ != nullptr) {
                std::memcpy(notifies_, p, sizeof(DSBPOSITIONNOTIFY) * n);
                notifyCount_ = n;
            }
        }
        notifiesMoved_ = withStream;
    }

    // Takes a voice when the buffer may have one; silent when it cannot.
    void acquire() {
        if (system_ == nullptr || stream_ != nullptr) return;
        if (desc_.dwFlags & (DSBCAPS_CTRLFX | DSBCAPS_LOCSOFTWARE)) return;
        COpenALEngine* engine = state_ != nullptr ? state_->engine() : nullptr;
        if (engine == nullptr || shadow_ == nullptr || format_ == nullptr) return;
        // A format the library does not play keeps the buffer with the
        // system; a rate set while the system played it, the voice plays by
        // pitch (every rate DirectSound takes). Asked at every acquisition:
        // the engine keeps what a trial found, but not a trial the library
        // had no source for, and the next Play may find one.
        if (!libraryPlays(*engine, *format_, (desc_.dwFlags & DSBCAPS_CTRL3D) != 0)) return;
        StreamParams params{};
        params.desc = &desc_;
        params.block = shadow_;
        params.buffers = engine->buffers();
        params.chunkMs = engine->bufSize();
        params.state3d = Stream3DState{};
        COpenALStream* stream = nullptr;
        if (FAILED(engine->CreateStreamFrom(&params, &stream))) return;
        // The system buffer falls silent while the voice plays, and the
        // voice continues where the system buffer stood, with its settings
        // and its notifications.
        DWORD play = 0, f = 0;
        const bool rated = SUCCEEDED(system_->GetFrequency(&f));
        system_->Stop();
        if (SUCCEEDED(system_->GetCurrentPosition(&play, nullptr)) && play < desc_.dwBufferBytes)
            stream->SetCurrentPosition(play);
        LONG v = 0;
        if (SUCCEEDED(system_->GetVolume(&v))) stream->SetVolume(v);
        if (SUCCEEDED(system_->GetPan(&v))) stream->SetPan(v);
        if (rated) stream->SetFrequency(f);
        if (views_.buffer3d != nullptr) {
            DS3DBUFFER p{};
            p.dwSize = sizeof p;
            if (SUCCEEDED(views_.buffer3d->GetAllParameters(&p))) stream->SetAllParameters(&p, DS3D_IMMEDIATE);
        }
        if (notifyCount_ != 0) stream->SetNotificationPositions(notifyCount_, notifies_);
        stream->giveVoiceBackAtEnd();
        stream_ = stream;
    }

    // A one-shot that played to its end gave its voice back; the buffer is
    // the system's again, as after a Stop.
    void dropFinishedStream() {
        if (stream_ != nullptr && stream_->voiceGivenBack()) release();
    }

    // At Stop: the voice goes back; the system buffer takes over at the
    // stream's position, with what the game wrote and the notifications it
    // set while the voice played.
    void release() {
        DWORD play = stream_->heardOffset();
        keepStreamSettings();
        deleteStream(stream_);
        stream_ = nullptr;
        if (writtenWhileStreamed_) {
            void* p = nullptr;
            DWORD n = 0;
            if (SUCCEEDED(system_->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER))) {
                std::memcpy(p, shadow_->data(), std::min(n, shadow_->size()));
                system_->Unlock(p, n, nullptr, 0);
            }
            writtenWhileStreamed_ = false;
        }
        system_->SetCurrentPosition(play);
        if (notifiesMoved_) {
            views_.Fetch(system_, IID_IDirectSoundNotify);
            if (views_.notify != nullptr) views_.notify->SetNotificationPositions(notifyCount_, notifies_);
            notifiesMoved_ = false;
        }
    }

    // The settings the game made while the voice played are the buffer's:
    // the system buffer takes them over, and the next voice takes them from
    // it. A control the buffer lacks was refused, so there is nothing to move.
    void keepStreamSettings() {
        LONG v = 0;
        DWORD f = 0;
        if (control(DSBCAPS_CTRLVOLUME) == S_OK && SUCCEEDED(stream_->GetVolume(&v))) system_->SetVolume(v);
        if (control(DSBCAPS_CTRLPAN) == S_OK && SUCCEEDED(stream_->GetPan(&v))) system_->SetPan(v);
        if (control(DSBCAPS_CTRLFREQUENCY) == S_OK && SUCCEEDED(stream_->GetFrequency(&f))) system_->SetFrequency(f);
        if (desc_.dwFlags & DSBCAPS_CTRL3D) {
            DS3DBUFFER p{};
            p.dwSize = sizeof p;
            if (SUCCEEDED(stream_->GetAllParameters(&p)) &&
                SUCCEEDED(views_.Fetch(system_, IID_IDirectSound3DBuffer)) && views_.buffer3d != nullptr)
                views_.buffer3d->SetAllParameters(&p, DS3D_IMMEDIATE);
        }
    }

    CriticalSection lock_;
    IDirectSoundBuffer* system_ = nullptr;
    SystemViews views_;
    COpenALStream* stream_ = nullptr;
    CSharedSampleBlock* shadow_ = nullptr;
    struct {
        DWORD offset = 0;
        LPVOID p1 = nullptr;
        DWORD n1 = 0;
        LPVOID p2 = nullptr;
        DWORD n2 = 0;
        bool valid = false;
    } last_;
    DSBPOSITIONNOTIFY* notifies_ = nullptr;
    DWORD notifyCount_ = 0;
    bool notifiesMoved_ = false;
    bool writtenWhileStreamed_ = false;
};

} // namespace

IMyDirectSoundBufferConfig* newDeferredBuffer() { return new (std::nothrow) CDeferDirectSoundBuffer; }

} // namespace quillon
