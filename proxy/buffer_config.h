// IMyDirectSoundBufferConfig: the proxy's own interface on every buffer
// object, through which a device object sets a new buffer up or makes it a
// duplicate of another one, and through which one buffer finds the proxy
// object behind another buffer's interface pointer.
#pragma once

#include <windows.h>
#include "proxy/platform.h"

namespace quillon {

class CDeviceState;
class COpenALStream;
class CSharedSampleBlock;

// {2D2CDF15-B1F3-4445-996E-AD852747CFED}
inline constexpr GUID IID_IMyDirectSoundBufferConfig = {
    0x2d2cdf15, 0xb1f3, 0x4445, {0x99, 0x6e, 0xad, 0x85, 0x27, 0x47, 0xcf, 0xed}};

enum BufferType : DWORD { kPassThroughBuffer = 1, kOpenALBuffer = 2, kDeferredBuffer = 3 };

// What a duplicate needs of the buffer it copies. No reference is taken: the
// caller holds the source buffer's interface for the length of the call.
class CProxyBuffer {
public:
    virtual IDirectSoundBuffer* systemBuffer() { return nullptr; }
    virtual COpenALStream* stream() { return nullptr; }
    virtual CSharedSampleBlock* shadow() { return nullptr; }
    virtual const DSBUFFERDESC* description() { return nullptr; }

protected:
    ~CProxyBuffer() = default;
};

struct IMyDirectSoundBufferConfig : public IUnknown {
    // The proxy object itself; no reference taken.
    virtual HRESULT STDMETHODCALLTYPE GetBufferObject(CProxyBuffer** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateBuffer(CDeviceState* device, LPCDSBUFFERDESC desc) = 0;
    virtual HRESULT STDMETHODCALLTYPE DuplicateBuffer(CDeviceState* device, IDirectSoundBuffer* original) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferType(DWORD* type) = 0;
};

// A new, unset buffer object of the class of `type` holding one reference,
// or null when memory runs out.
IMyDirectSoundBufferConfig* newBufferObject(DWORD type);

// The proxy object behind a game's buffer pointer, or null when the pointer
// is not one of the proxy's buffers.
CProxyBuffer* proxyBufferOf(IDirectSoundBuffer* buffer);

// A copy of a format block, read as far as its tag says: 16 bytes of PCM,
// 18 + cbSize of an extensible format, 18 of any other; the copy is 18 bytes
// or more, its cbSize 0 but for an extensible format. Null when out of memory.
WAVEFORMATEX* copyFormat(const WAVEFORMATEX* format);
DWORD formatSize(const WAVEFORMATEX* format);

} // namespace quillon
