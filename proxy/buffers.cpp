// Shared parts of the buffer classes and their creation.
#include "proxy/buffer_base.h"

#include "proxy/objects.h"

#include <cstring>
#include <new>

namespace quillon {

// Shared parts of the proxy's buffer classes: copying a format block, teardown, reference counts
// kept per interface view, the interface answers, and creation by type. newBufferObject picks the
// class from a BufferType, and createBufferObject asks the new object for the wanted interface and
// then drops the creation reference, so the caller holds only the reference QueryInterface added.
// A primary buffer ties its life to its device record: a reference after none takes a record
// reference, and its last release gives that reference back.
IMyDirectSoundBufferConfig* newPassThroughBuffer();
IMyDirectSoundBufferConfig* newOpenALBuffer();
IMyDirectSoundBufferConfig* newDeferredBuffer();

DWORD formatSize(const WAVEFORMATEX* format) {
    // An extensible block with cbSize 22 is 40 bytes; every other tag counts as the bare 18-byte
    // header.
    return format->wFormatTag == WAVE_FORMAT_EXTENSIBLE ? 18u + format->cbSize : 18u;
}

WAVEFORMATEX* copyFormat(const WAVEFORMATEX* format) {
    // A PCM block may be the 16-byte PCMWAVEFORMAT that old games pass
    // (cbSize exists only in other formats' blocks): nothing past it is read.
    const DWORD size = format->wFormatTag == WAVE_FORMAT_PCM ? sizeof(PCMWAVEFORMAT) : formatSize(format);
    // Never smaller than the extensible block, zero-filled: whoever reads the
    // copy as WAVEFORMATEXTENSIBLE (its tag says so) stays inside it.
    size_t room = size < sizeof(WAVEFORMATEXTENSIBLE) ? sizeof(WAVEFORMATEXTENSIBLE) : size;
    auto* copy = static_cast<WAVEFORMATEX*>(operator new(room, std::nothrow));
    if (copy == nullptr) return nullptr;
    std::memset(copy, 0, room);
    std::memcpy(copy, format, size);
    // An 18-byte copy of a block whose cbSize is, say, 32 holds none of those extra bytes, so its
    // cbSize must not claim them.
    if (format->wFormatTag != WAVE_FORMAT_EXTENSIBLE) copy->cbSize = 0;
    return copy;
}

CBufferBase::~CBufferBase() {
    operator delete(format_);
    if (systemDevice_ != nullptr) systemDevice_->Release();
    // A primary buffer gave its record back at its last release.
    if (state_ != nullptr && !primary_) state_->Release();
}

ULONG CBufferBase::viewAddRef(int view) {
    bool revived = false;
    LONG n = counts_.add(view, &revived);
    // A primary buffer brought back from zero references takes the record reference it gave up at
    // its last release.
    if (revived && primary_) state_->AddRef();
    return static_cast<ULONG>(n);
}

ULONG CBufferBase::viewRelease(int view) {
    bool last = false;
    // A release on a view already at 0 answers 0 and leaves the object alone.
    LONG n = counts_.release(view, last);
    if (last) {
        if (!primary_) {
            delete this;
        } else {
            // The record may delete this object when it goes; nothing of it
            // is touched afterwards.
            state_->Release();
        }
    }
    return static_cast<ULONG>(n);
}

void CBufferBase::destroyPrimary(CBufferBase* primary) { delete primary; }

// Only the first record attached is kept, with one reference; later calls change nothing.
void CBufferBase::attach(CDeviceState* state) {
    if (state_ == nullptr) {
        state_ = state;
        state_->AddRef();
    }
}

HRESULT CBufferBase::keepDescription(LPCDSBUFFERDESC desc) {
    // The format is copied before anything is replaced, so a failed copy leaves the old
    // description and format intact.
    WAVEFORMATEX* format = nullptr;
    if (desc->lpwfxFormat != nullptr) {
        format = copyFormat(desc->lpwfxFormat);
        if (format == nullptr) return E_OUTOFMEMORY;
    }
    operator delete(format_);
    format_ = format;
    desc_ = *desc;
    desc_.dwSize = sizeof(DSBUFFERDESC);
    // The kept description points at the buffer's own copy of the format, not at the caller's
    // memory.
    desc_.lpwfxFormat = format_;
    // The system device is taken once, and only when the record already has one.
    if (systemDevice_ == nullptr && state_ != nullptr && state_->system() != nullptr) {
        systemDevice_ = state_->system();
        systemDevice_->AddRef();
    }
    return S_OK;
}

HRESULT CBufferBase::answer(REFIID iid, void** out) {
    int view;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDirectSoundBuffer) ||
        IsEqualIID(iid, IID_IDirectSoundBuffer8)) {
        *out = static_cast<IDirectSoundBuffer8*>(this);
        // The 3D and notify views are answered only when the buffer was described with that
        // control.
        view = kBufferView;
    } else if (IsEqualIID(iid, IID_IDirectSound3DBuffer) && control(DSBCAPS_CTRL3D) == S_OK) {
        *out = static_cast<IDirectSound3DBuffer*>(this);
        view = k3DBufferView;
    } else if (IsEqualIID(iid, IID_IDirectSoundNotify) && control(DSBCAPS_CTRLPOSITIONNOTIFY) == S_OK) {
        *out = static_cast<IDirectSoundNotify*>(this);
        view = kNotifyView;
    } else if (IsEqualIID(iid, IID_IKsPropertySet)) {
        *out = static_cast<IKsPropertySet*>(this);
        view = kPropertySetView;
    } else if (IsEqualIID(iid, IID_IMyDirectSoundBufferConfig)) {
        *out = static_cast<IMyDirectSoundBufferConfig*>(this);
        view = kConfigView;
    } else {
        return E_NOINTERFACE;
    }
    viewAddRef(view);
    return S_OK;
}

IMyDirectSoundBufferConfig* newBufferObject(DWORD type) {
    switch (type) {
    case kPassThroughBuffer:
        return newPassThroughBuffer();
    case kOpenALBuffer:
        return newOpenALBuffer();
    case kDeferredBuffer:
        return newDeferredBuffer();
    default:
        return nullptr;
    }
}

CProxyBuffer* proxyBufferOf(IDirectSoundBuffer* buffer) {
    IMyDirectSoundBufferConfig* config = nullptr;
    if (buffer == nullptr ||
        FAILED(buffer->QueryInterface(IID_IMyDirectSoundBufferConfig, reinterpret_cast<void**>(&config))) ||
        config == nullptr)
        return nullptr;
    CProxyBuffer* object = nullptr;
    // No reference is taken on the object: it stays valid only while the caller holds `buffer`.
    if (FAILED(config->GetBufferObject(&object))) object = nullptr;
    config->Release();
    return object;
}

HRESULT createBufferObject(DWORD type, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    IMyDirectSoundBufferConfig* object = newBufferObject(type);
    if (object == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(iid, out);
    // Dropping the creation reference frees the object when QueryInterface failed and added none.
    object->Release();
    return hr;
}

} // namespace quillon
