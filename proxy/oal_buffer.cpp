// COalDirectSoundBuffer: a secondary buffer played by the audio library. It
// owns one stream and presents it through the DirectSound buffer views;
// nothing of it reaches the system DirectSound.
#include "proxy/buffer_base.h"
#include "proxy/engine.h"
#include "proxy/stream.h"

#include <new>

namespace quillon {
namespace {

// Wraps one COpenALStream and forwards the buffer, 3D, notify and property-set calls to it by
// name, answering E_FAIL while no stream exists. A stream comes from one of two paths.
// CreateBuffer attaches the device state and calls Initialize, so the engine builds the stream
// from the description. DuplicateBuffer instead copies the parameters of another proxy buffer's
// stream into a new one. Volume, pan and frequency calls are first judged by their argument test
// and capability flag through checked, and the stream goes to deleteStream when the buffer is
// destroyed.
class COalDirectSoundBuffer final : public CBufferBase {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // A null out gets E_POINTER; otherwise *out is cleared first, so a refused interface
        // leaves it null.
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        return answer(iid, out);
    }

    COpenALStream* stream() override { return stream_; }
    // The shadow is the stream's own sample block, so it is null until Initialize or
    // DuplicateBuffer has made a stream.
    CSharedSampleBlock* shadow() override { return stream_ != nullptr ? stream_->block() : nullptr; }

// Every forwarding method answers E_FAIL until a stream exists, so calls made before CreateBuffer
// or DuplicateBuffer reach nothing.
#define QUILLON_STREAM(call) return stream_ != nullptr ? stream_->call : E_FAIL;
// The argument test and the capability flag go to checked first; a failed result is returned
// unchanged and the stream is not called.
#define QUILLON_CONTROL(valid, flag, call)             \
    if (HRESULT hr = checked(valid, flag); FAILED(hr)) \
        return hr;                                     \
    QUILLON_STREAM(call)
    // IDirectSoundBuffer8
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS c) override { QUILLON_STREAM(GetCaps(c)) }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD p, LPDWORD w) override {
        QUILLON_STREAM(GetCurrentPosition(p, w))
    }
    HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX f, DWORD n, LPDWORD w) override {
        QUILLON_STREAM(GetFormat(f, n, w))
    }
    HRESULT STDMETHODCALLTYPE GetVolume(LPLONG v) override {
        // For the getters the argument test is only that the out pointer is not null.
        QUILLON_CONTROL(v != nullptr, DSBCAPS_CTRLVOLUME, GetVolume(v))
    }
    HRESULT STDMETHODCALLTYPE GetPan(LPLONG p) override { QUILLON_CONTROL(p != nullptr, DSBCAPS_CTRLPAN, GetPan(p)) }
    HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD f) override {
        QUILLON_CONTROL(f != nullptr, DSBCAPS_CTRLFREQUENCY, GetFrequency(f))
    }
    HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD s) override { QUILLON_STREAM(GetStatus(s)) }
    HRESULT STDMETHODCALLTYPE Initialize(LPDIRECTSOUND device, LPCDSBUFFERDESC desc) override {
        // stream_ is the mark of initialization, so a second Initialize, or one after
        // DuplicateBuffer, is refused.
        if (stream_ != nullptr) return DSERR_ALREADYINITIALIZED;
        // Without an attached device state there is no engine to build the stream; CreateBuffer
        // attaches one before calling here.
        if (state_ == nullptr) return E_FAIL;
        // The device pointer is only tested, never used; the format is required because the stream
        // is made from the description.
        if (device == nullptr || desc == nullptr || desc->lpwfxFormat == nullptr) return E_INVALIDARG;
        if (state_->engine() == nullptr) return E_FAIL;
        HRESULT hr = state_->engine()->CreateStream(&stream_, desc);
        // The description is kept only once the stream exists, and keepDescription's result
        // becomes the answer.
        return SUCCEEDED(hr) ? keepDescription(desc) : hr;
    }
    HRESULT STDMETHODCALLTYPE Lock(DWORD o, DWORD n, LPVOID* p1, LPDWORD n1, LPVOID* p2, LPDWORD n2,
                                   DWORD f) override {
        QUILLON_STREAM(Lock(o, n, p1, n1, p2, n2, f))
    }
    HRESULT STDMETHODCALLTYPE Play(DWORD r, DWORD p, DWORD f) override { QUILLON_STREAM(Play(r, p, f)) }
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD p) override { QUILLON_STREAM(SetCurrentPosition(p)) }
    // The format stays the one the stream was made from; changing it is refused with E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE SetFormat(LPCWAVEFORMATEX) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetVolume(LONG v) override {
        QUILLON_CONTROL(validVolume(v), DSBCAPS_CTRLVOLUME, SetVolume(v))
    }
    HRESULT STDMETHODCALLTYPE SetPan(LONG p) override { QUILLON_CONTROL(validPan(p), DSBCAPS_CTRLPAN, SetPan(p)) }
    HRESULT STDMETHODCALLTYPE SetFrequency(DWORD f) override {
        QUILLON_CONTROL(validFrequency(f), DSBCAPS_CTRLFREQUENCY, SetFrequency(f))
    }
    HRESULT STDMETHODCALLTYPE Stop() override { QUILLON_STREAM(Stop()) }
    // Unlock and Restore report success without touching the stream.
    HRESULT STDMETHODCALLTYPE Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Restore() override { return S_OK; }
    // No effects are offered, so SetFX reports the control as unavailable and GetObjectInPath
    // finds nothing.
    HRESULT STDMETHODCALLTYPE SetFX(DWORD, LPDSEFFECTDESC, LPDWORD) override { return DSERR_CONTROLUNAVAIL; }
    HRESULT STDMETHODCALLTYPE AcquireResources(DWORD, DWORD, LPDWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetObjectInPath(REFGUID, DWORD, REFGUID, LPVOID*) override {
        return DSERR_OBJECTNOTFOUND;
    }

    // IDirectSound3DBuffer
#define QUILLON_STREAM_METHOD(name, params, args) \
    HRESULT STDMETHODCALLTYPE name params override { QUILLON_STREAM(name args) }
    // Each IDirectSound3DBuffer method comes from the shared list and forwards to the stream
    // method of the same name.
    QUILLON_3D_BUFFER_METHODS(QUILLON_STREAM_METHOD)

    // IDirectSoundNotify
    HRESULT STDMETHODCALLTYPE SetNotificationPositions(DWORD n, LPCDSBPOSITIONNOTIFY p) override {
        QUILLON_STREAM(SetNotificationPositions(n, p))
    }

    // IKsPropertySet
    QUILLON_PROPERTY_SET_METHODS(QUILLON_STREAM_METHOD)
#undef QUILLON_STREAM_METHOD
#undef QUILLON_CONTROL
#undef QUILLON_STREAM

    // IMyDirectSoundBufferConfig
    HRESULT STDMETHODCALLTYPE CreateBuffer(CDeviceState* state, LPCDSBUFFERDESC desc) override {
        if (state == nullptr || desc == nullptr) return E_INVALIDARG;
        attach(state);
        // Initialize only tests the device argument for null, so the system device fills that
        // place here.
        return Initialize(reinterpret_cast<LPDIRECTSOUND>(state->system()), desc);
    }
    HRESULT STDMETHODCALLTYPE DuplicateBuffer(CDeviceState* state, IDirectSoundBuffer* original) override {
        // Duplication fills an empty buffer only; one that already has a stream gets E_FAIL.
        if (stream_ != nullptr) return E_FAIL;
        if (state == nullptr || original == nullptr) return E_INVALIDARG;
        CProxyBuffer* source = proxyBufferOf(original);
        // The source must be a proxy buffer that owns a stream, and the new device state must have
        // an engine; anything else gets E_FAIL.
        if (source == nullptr || source->stream() == nullptr || state->engine() == nullptr) return E_FAIL;
        attach(state);
        StreamParams params{};
        // The source stream's parameters, its description among them, are copied into params; the
        // engine builds the new stream from them and the copy keeps params.desc as its
        // description.
        source->stream()->params(params);
        HRESULT hr = state->engine()->CreateStreamFrom(&params, &stream_);
        return SUCCEEDED(hr) ? keepDescription(params.desc) : hr;
    }
    HRESULT STDMETHODCALLTYPE GetBufferType(DWORD* type) override {
        if (type == nullptr) return E_INVALIDARG;
        *type = kOpenALBuffer;
        return S_OK;
    }

private:
    ~COalDirectSoundBuffer() override { deleteStream(stream_); }

    COpenALStream* stream_ = nullptr;
};

} // namespace

// With std::nothrow a failed allocation yields null instead of throwing.
IMyDirectSoundBufferConfig* newOpenALBuffer() { return new (std::nothrow) COalDirectSoundBuffer; }

} // namespace quillon
