// The audio library's entry points as the proxy binds them: the OpenAL types
// and vendor enums, and one function-pointer type per name, taken from the
// library's own public declarations so that a signature change there shows up
// here as a compile error. This is the only file of the proxy that includes
// the audio library's header.
#pragma once

#include "mrv_oal/al.h"
#include "mrv_oal/exports.h"

namespace quillon::oal {

// alMrvBufferData and the EAX pair take the Windows blocks in the library's
// packed mirror types; the proxy hands over WAVEFORMATEX and GUID, which have
// the same bytes.
using WaveFormat = ::MrvWaveFormatEx;
// The property-set GUID, byte for byte as Windows lays it out.
struct Guid {
    uint32_t data1;
    uint16_t data2, data3;
    uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16);

#define QUILLON_OAL_TYPE(name) using name##_t = decltype(&::name);
QUILLON_OAL_TYPE(alcCreateContext)
QUILLON_OAL_TYPE(alcMakeContextCurrent)
QUILLON_OAL_TYPE(alcProcessContext)
QUILLON_OAL_TYPE(alcSuspendContext)
QUILLON_OAL_TYPE(alcDestroyContext)
QUILLON_OAL_TYPE(alcGetCurrentContext)
QUILLON_OAL_TYPE(alcGetContextsDevice)
QUILLON_OAL_TYPE(alcOpenDevice)
QUILLON_OAL_TYPE(alcCloseDevice)
QUILLON_OAL_TYPE(alcGetError)
QUILLON_OAL_TYPE(alcIsExtensionPresent)
QUILLON_OAL_TYPE(alcGetProcAddress)
QUILLON_OAL_TYPE(alcGetEnumValue)
QUILLON_OAL_TYPE(alcGetString)
QUILLON_OAL_TYPE(alcGetIntegerv)
QUILLON_OAL_TYPE(alcCaptureOpenDevice)
QUILLON_OAL_TYPE(alcCaptureCloseDevice)
QUILLON_OAL_TYPE(alcCaptureStart)
QUILLON_OAL_TYPE(alcCaptureStop)
QUILLON_OAL_TYPE(alcCaptureSamples)
QUILLON_OAL_TYPE(alcMrvSetInteger)
QUILLON_OAL_TYPE(alGetError)
QUILLON_OAL_TYPE(alIsExtensionPresent)
QUILLON_OAL_TYPE(alListenerfv)
QUILLON_OAL_TYPE(alDopplerFactor)
QUILLON_OAL_TYPE(alDopplerVelocity)
QUILLON_OAL_TYPE(alGenSources)
QUILLON_OAL_TYPE(alDeleteSources)
QUILLON_OAL_TYPE(alSourcef)
QUILLON_OAL_TYPE(alSourcefv)
QUILLON_OAL_TYPE(alSourcei)
QUILLON_OAL_TYPE(alGetSourcei)
QUILLON_OAL_TYPE(alSourcePlay)
QUILLON_OAL_TYPE(alSourceStop)
QUILLON_OAL_TYPE(alSourceStopv)
QUILLON_OAL_TYPE(alSourceQueueBuffers)
QUILLON_OAL_TYPE(alSourceUnqueueBuffers)
QUILLON_OAL_TYPE(alGenBuffers)
QUILLON_OAL_TYPE(alDeleteBuffers)
QUILLON_OAL_TYPE(alMrvBufferData)
QUILLON_OAL_TYPE(alMrvSourceEvent)
#undef QUILLON_OAL_TYPE
// The EAX pair returns its result code (0 success) instead of an AL error.
using EAXGet_t = ALenum (*)(const Guid* set, ALuint property, ALuint source, ALvoid* value, ALuint size);
using EAXSet_t = EAXGet_t;

} // namespace quillon::oal
