// Shared parts of the buffer classes and their creation.
#include "proxy/buffer_base.h"

#include "proxy/objects.h"

#include <cstring>
#include <new>

namespace quillon {

IMyDirectSoundBufferConfig* newPassThroughBuffer();
IMyDirectSoundBufferConfig* newOpenALBuffer();
IMyDirectSoundBufferConfig* newDeferredBuffer();

DWORD formatSize(const WAVEFORMATEX* format) {
    return format->wFormatTag == WAVE_FORMAT_EXTENSIBLE ? 18u + format->cbSize : 18u;
}

WAVEFORMATEX* copyFormat(const WAVEFORMATEX* format) {
    DWORD size = formatSize(format);
    // Never smaller than the extensible block, zero-filled: whoever reads the
    // copy as WAVEFORMATEXTENSIBLE (its tag says so) stays inside it.
    size_t room = size < sizeof(WAVEFORMATEXTENSIBLE) ? sizeof(WAVEFORMATEXTENSIBLE) : size;
    auto* copy = static_cast<WAVEFORMATEX*>(operator new(room, std::nothrow));
    if (copy == nullptr) return nullptr;
    std::memset(copy, 0, room);
    std::memcpy(copy, format, size);
    if (format->wFormatTag != WAVE_FORMAT_EXTENSIBLE) copy->cbSize = 0;
    return copy;
}

CBufferBase::~CBufferBase() {
    operator delete(format_);
    if (systemDevice_ != nullptr) systemDevice_->Release();
    if (state_ != nullptr) state_->Release();
}

void CBufferBase::attach(CDeviceState* state) {
    if (state_ == nullptr) {
        state_ = state;
        state_->AddRef();
    }
}

HRESULT CBufferBase::keepDescription(LPCDSBUFFERDESC desc) {
    WAVEFORMATEX* format = nullptr;
    if (desc->lpwfxFormat != nullptr) {
        format = copyFormat(desc->lpwfxFormat);
        if (format == nullptr) return E_OUTOFMEMORY;
    }
    operator delete(format_);
    format_ = format;
    desc_ = *desc;
    desc_.dwSize = sizeof(DSBUFFERDESC);
    desc_.lpwfxFormat = format_;
    if (systemDevice_ == nullptr && state_ != nullptr && state_->system() != nullptr) {
        systemDevice_ = state_->system();
        systemDevice_->AddRef();
    }
    return S_OK;
}

HRESULT CBufferBase::answer(REFIID iid, void** out) {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDirectSoundBuffer) ||
        IsEqualIID(iid, IID_IDirectSoundBuffer8))
        *out = static_cast<IDirectSoundBuffer8*>(this);
    else if (IsEqualIID(iid, IID_IDirectSound3DBuffer))
        *out = static_cast<IDirectSound3DBuffer*>(this);
    else if (IsEqualIID(iid, IID_IDirectSoundNotify))
        *out = static_cast<IDirectSoundNotify*>(this);
    else if (IsEqualIID(iid, IID_IKsPropertySet))
        *out = static_cast<IKsPropertySet*>(this);
    else if (IsEqualIID(iid, IID_IMyDirectSoundBufferConfig))
        *out = static_cast<IMyDirectSoundBufferConfig*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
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
    object->Release();
    return hr;
}

} // namespace quillon
