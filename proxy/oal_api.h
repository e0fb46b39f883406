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
using Guid = ::MrvGuid;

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
QUILLON_OAL_TYPE(alSourcePause)
QUILLON_OAL_TYPE(alSourceQueueBuffers)
QUILLON_OAL_TYPE(alGenBuffers)
QUILLON_OAL_TYPE(alDeleteBuffers)
QUILLON_OAL_TYPE(alMrvBufferData)
QUILLON_OAL_TYPE(alMrvBufferDataStatic)
QUILLON_OAL_TYPE(alMrvSourceEvent)
QUILLON_OAL_TYPE(alMrvSourcePlayed)
QUILLON_OAL_TYPE(alMrvSourceStopFlag)
QUILLON_OAL_TYPE(EAXGet)
QUILLON_OAL_TYPE(EAXSet)
#undef QUILLON_OAL_TYPE

} // namespace quillon::oal
