// Every entry point the audio library exports, with the C calling convention
// and OpenAL 1.1 signatures. Any thread may call any of them with stale or
// garbage arguments: they validate handles and names by membership, probe the
// caller's pointers for exactly the bytes they use, report failures through the
// AL or ALC error state and never throw.
#pragma once

#include "al.h"

#ifdef __cplusplus
#define MRV_AL_EXTERN extern "C"
#else
#define MRV_AL_EXTERN extern
#endif
#define MRV_AL_API MRV_AL_EXTERN

// Error state and current context.
MRV_AL_API ALenum alGetError(void);
MRV_AL_API ALCenum alcGetError(ALCdevice* device);
MRV_AL_API ALCboolean alcMakeContextCurrent(ALCcontext* context);
MRV_AL_API ALCcontext* alcGetCurrentContext(void);
MRV_AL_API ALCdevice* alcGetContextsDevice(ALCcontext* context);

// Output settings (vendor).
MRV_AL_API void alcMrvSetInteger(ALCenum parameter, ALCint value);

// Devices.
MRV_AL_API ALCdevice* alcOpenDevice(const ALCchar* deviceName);
MRV_AL_API ALCboolean alcCloseDevice(ALCdevice* device);

// Contexts and global 3D state.
MRV_AL_API ALCcontext* alcCreateContext(ALCdevice* device, const ALCint* attributes);
MRV_AL_API void alcDestroyContext(ALCcontext* context);
MRV_AL_API void alcProcessContext(ALCcontext* context);
MRV_AL_API void alcSuspendContext(ALCcontext* context);
MRV_AL_API void alDopplerFactor(ALfloat value);
MRV_AL_API void alDopplerVelocity(ALfloat value);
MRV_AL_API void alSpeedOfSound(ALfloat value);
MRV_AL_API void alDistanceModel(ALenum model);

// Buffers.
MRV_AL_API void alGenBuffers(ALsizei n, ALuint* buffers);
MRV_AL_API void alDeleteBuffers(ALsizei n, const ALuint* buffers);
MRV_AL_API ALboolean alIsBuffer(ALuint buffer);
MRV_AL_API void alBufferData(ALuint buffer, ALenum format, const ALvoid* data, ALsizei size, ALsizei frequency);
MRV_AL_API void alMrvBufferData(ALuint buffer, const MrvWaveFormatEx* format, const ALvoid* data, ALsizei size);
// As alMrvBufferData, but the buffer plays the caller's memory in place, as
// it is when each chunk is taken: the caller may write it while it plays and
// keeps it valid until the buffer is deleted or given other data.
MRV_AL_API void alMrvBufferDataStatic(ALuint buffer, const MrvWaveFormatEx* format, const ALvoid* data,
                                      ALsizei size);
MRV_AL_API void alBufferf(ALuint buffer, ALenum parameter, ALfloat value);
MRV_AL_API void alBuffer3f(ALuint buffer, ALenum parameter, ALfloat v1, ALfloat v2, ALfloat v3);
MRV_AL_API void alBufferfv(ALuint buffer, ALenum parameter, const ALfloat* values);
MRV_AL_API void alBufferi(ALuint buffer, ALenum parameter, ALint value);
MRV_AL_API void alBuffer3i(ALuint buffer, ALenum parameter, ALint v1, ALint v2, ALint v3);
MRV_AL_API void alBufferiv(ALuint buffer, ALenum parameter, const ALint* values);
MRV_AL_API void alGetBufferf(ALuint buffer, ALenum parameter, ALfloat* value);
MRV_AL_API void alGetBufferfv(ALuint buffer, ALenum parameter, ALfloat* values);
MRV_AL_API void alGetBuffer3f(ALuint buffer, ALenum parameter, ALfloat* v1, ALfloat* v2, ALfloat* v3);
MRV_AL_API void alGetBuffer3i(ALuint buffer, ALenum parameter, ALint* v1, ALint* v2, ALint* v3);
MRV_AL_API void alGetBufferi(ALuint buffer, ALenum parameter, ALint* value);
MRV_AL_API void alGetBufferiv(ALuint buffer, ALenum parameter, ALint* values);

// Sources: lifecycle, playback, queue.
MRV_AL_API void alGenSources(ALsizei n, ALuint* sources);
MRV_AL_API void alDeleteSources(ALsizei n, const ALuint* sources);
MRV_AL_API ALboolean alIsSource(ALuint source);
MRV_AL_API void alSourcePlay(ALuint source);
MRV_AL_API void alSourceStop(ALuint source);
MRV_AL_API void alSourceRewind(ALuint source);
MRV_AL_API void alSourcePause(ALuint source);
MRV_AL_API void alSourcePlayv(ALsizei n, const ALuint* sources);
MRV_AL_API void alSourceStopv(ALsizei n, const ALuint* sources);
MRV_AL_API void alSourceRewindv(ALsizei n, const ALuint* sources);
MRV_AL_API void alSourcePausev(ALsizei n, const ALuint* sources);
MRV_AL_API void alSourceQueueBuffers(ALuint source, ALsizei n, const ALuint* buffers);
MRV_AL_API void alSourceUnqueueBuffers(ALuint source, ALsizei n, ALuint* buffers);
MRV_AL_API void alMrvSourceEvent(ALuint source, void* event);
// The address of a 32-bit count of the bytes of its buffers the source has
// played since its last play from stopped or initial or its last offset set
// (counting round at 2^32): its render pass adds to it after each cycle, and
// a caller reads it at any time without a lock (an aligned 32-bit word,
// written whole). Valid while the source exists; null for an unknown name.
MRV_AL_API const volatile ALuint* alMrvSourcePlayed(ALuint source);
// The address of the source's 32-bit stop flag: any thread may write a
// non-zero value there at any time, without a lock, and the source stops (as
// alSourceStop stops it) at the start of the next render pass; a play
// lowers it. For a caller that may not wait for a render pass: a pass that
// begins after the flag was raised renders nothing more of the source.
// Valid while the
// source exists; null for an unknown name.
MRV_AL_API volatile ALuint* alMrvSourceStopFlag(ALuint source);

// Source and listener properties.
MRV_AL_API void alSourcef(ALuint source, ALenum parameter, ALfloat value);
MRV_AL_API void alSource3f(ALuint source, ALenum parameter, ALfloat v1, ALfloat v2, ALfloat v3);
MRV_AL_API void alSourcefv(ALuint source, ALenum parameter, const ALfloat* values);
MRV_AL_API void alSourcei(ALuint source, ALenum parameter, ALint value);
MRV_AL_API void alSource3i(ALuint source, ALenum parameter, ALint v1, ALint v2, ALint v3);
MRV_AL_API void alSourceiv(ALuint source, ALenum parameter, const ALint* values);
MRV_AL_API void alGetSourcef(ALuint source, ALenum parameter, ALfloat* value);
MRV_AL_API void alGetSource3f(ALuint source, ALenum parameter, ALfloat* v1, ALfloat* v2, ALfloat* v3);
MRV_AL_API void alGetSourcefv(ALuint source, ALenum parameter, ALfloat* values);
MRV_AL_API void alGetSourcei(ALuint source, ALenum parameter, ALint* value);
MRV_AL_API void alGetSource3i(ALuint source, ALenum parameter, ALint* v1, ALint* v2, ALint* v3);
MRV_AL_API void alGetSourceiv(ALuint source, ALenum parameter, ALint* values);
MRV_AL_API void alListenerf(ALenum parameter, ALfloat value);
MRV_AL_API void alListener3f(ALenum parameter, ALfloat v1, ALfloat v2, ALfloat v3);
MRV_AL_API void alListenerfv(ALenum parameter, const ALfloat* values);
MRV_AL_API void alListeneri(ALenum parameter, ALint value);
MRV_AL_API void alListener3i(ALenum parameter, ALint v1, ALint v2, ALint v3);
MRV_AL_API void alListeneriv(ALenum parameter, const ALint* values);
MRV_AL_API void alGetListenerf(ALenum parameter, ALfloat* value);
MRV_AL_API void alGetListener3f(ALenum parameter, ALfloat* v1, ALfloat* v2, ALfloat* v3);
MRV_AL_API void alGetListenerfv(ALenum parameter, ALfloat* values);
MRV_AL_API void alGetListeneri(ALenum parameter, ALint* value);
MRV_AL_API void alGetListener3i(ALenum parameter, ALint* v1, ALint* v2, ALint* v3);
MRV_AL_API void alGetListeneriv(ALenum parameter, ALint* values);

// EAX 1.0 and 2.0 property sets. Each returns its result instead of
// recording an AL error: 0 success, AL_INVALID_NAME (0xA001) a source that
// is not one of the current context's (buffer sets), AL_INVALID_VALUE
// (0xA003) an unknown property set (a null or unreadable GUID, EAX 3.0 and
// 4.0 included), AL_INVALID_OPERATION (0xA004) no current context or any
// refused property id, size, pointer or value. Bit 31 of the property id
// defers the value until an id-0 set of the same EAX 2.0 set commits it.
MRV_AL_API ALenum EAXGet(const MrvGuid* propertySet, ALuint property, ALuint source, ALvoid* value, ALuint size);
MRV_AL_API ALenum EAXSet(const MrvGuid* propertySet, ALuint property, ALuint source, ALvoid* value, ALuint size);

// Queries, strings, extensions, capture.
MRV_AL_API const ALchar* alGetString(ALenum parameter);
MRV_AL_API const ALCchar* alcGetString(ALCdevice* device, ALCenum parameter);
MRV_AL_API ALboolean alGetBoolean(ALenum parameter);
MRV_AL_API void alGetBooleanv(ALenum parameter, ALboolean* values);
MRV_AL_API ALint alGetInteger(ALenum parameter);
MRV_AL_API void alGetIntegerv(ALenum parameter, ALint* values);
MRV_AL_API ALfloat alGetFloat(ALenum parameter);
MRV_AL_API void alGetFloatv(ALenum parameter, ALfloat* values);
MRV_AL_API ALdouble alGetDouble(ALenum parameter);
MRV_AL_API void alGetDoublev(ALenum parameter, ALdouble* values);
MRV_AL_API void alcGetIntegerv(ALCdevice* device, ALCenum parameter, ALCsizei size, ALCint* values);
MRV_AL_API void alEnable(ALenum capability);
MRV_AL_API void alDisable(ALenum capability);
MRV_AL_API ALboolean alIsEnabled(ALenum capability);
MRV_AL_API void* alGetProcAddress(const ALchar* name);
MRV_AL_API void* alcGetProcAddress(ALCdevice* device, const ALCchar* name);
MRV_AL_API ALenum alGetEnumValue(const ALchar* name);
MRV_AL_API ALCenum alcGetEnumValue(ALCdevice* device, const ALCchar* name);
MRV_AL_API ALboolean alIsExtensionPresent(const ALchar* name);
MRV_AL_API ALCboolean alcIsExtensionPresent(ALCdevice* device, const ALCchar* name);
MRV_AL_API ALCdevice* alcCaptureOpenDevice(const ALCchar* deviceName, ALCuint frequency, ALCenum format,
                                           ALCsizei bufferSize);
MRV_AL_API ALCboolean alcCaptureCloseDevice(ALCdevice* device);
MRV_AL_API void alcCaptureSamples(ALCdevice* device, ALCvoid* buffer, ALCsizei samples);
MRV_AL_API void alcCaptureStart(ALCdevice* device);
MRV_AL_API void alcCaptureStop(ALCdevice* device);
