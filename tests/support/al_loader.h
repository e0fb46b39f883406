// Finds the OpenAL entry points of a loaded mrv_oal.dll the way an
// application does (GetProcAddress for each), for the demo and the
// end-to-end players. A missing entry point is named on stderr.
#pragma once

#include "audio/include/mrv_oal/al.h"

#include <windows.h>

#include <cstdio>

namespace mrvdemo {

// Entry points of the loaded library, one per export, each filled in by loadAl from the export of
// the matching al/alc name; every field but eaxSet must be found for loadAl to succeed.
struct AlApi {
    ALCdevice* (*openDevice)(const ALCchar*);
    ALCboolean (*closeDevice)(ALCdevice*);
    ALCcontext* (*createContext)(ALCdevice*, const ALCint*);
    ALCboolean (*makeContextCurrent)(ALCcontext*);
    void (*destroyContext)(ALCcontext*);
    ALenum (*getError)();
    void (*genBuffers)(ALsizei, ALuint*);
    void (*deleteBuffers)(ALsizei, const ALuint*);
    void (*bufferData)(ALuint, ALenum, const ALvoid*, ALsizei, ALsizei);
    void (*genSources)(ALsizei, ALuint*);
    void (*deleteSources)(ALsizei, const ALuint*);
    void (*sourcei)(ALuint, ALenum, ALint);
    void (*sourcef)(ALuint, ALenum, ALfloat);
    void (*source3f)(ALuint, ALenum, ALfloat, ALfloat, ALfloat);
    void (*sourcePlay)(ALuint);
    void (*sourceStop)(ALuint);
    void (*getSourcei)(ALuint, ALenum, ALint*);
    void (*sourceQueueBuffers)(ALuint, ALsizei, const ALuint*);
    void (*listenerfv)(ALenum, const ALfloat*);
    // EAXSet (the property set's GUID as 16 bytes): optional, null when the
    // library does not export it.
    ALenum (*eaxSet)(const MrvGuid*, ALuint, ALuint, ALvoid*, ALuint);
};

// Casts through void* to turn GetProcAddress's result into the pointer type F of the field it
// fills. On a missing export `out` is set to null, the name goes to stderr, and false is returned.
template <class F> bool findEntry(HMODULE dll, const char* name, F& out) {
    out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    if (out == nullptr) std::fprintf(stderr, "%s is not exported\n", name);
    return out != nullptr;
}

// Always returns true, so a library without EAXSet still loads; eaxSet is then null, and callers
// test it before use.
inline bool findEaxSet(HMODULE dll, AlApi& al) {
    al.eaxSet = reinterpret_cast<decltype(al.eaxSet)>(reinterpret_cast<void*>(GetProcAddress(dll, "EAXSet")));
    return true;
}

// The && chain stops at the first missing export, so only that one is named on stderr, and the
// fields after it keep whatever they held before the call.
inline bool loadAl(HMODULE dll, AlApi& al) {
    return findEntry(dll, "alcOpenDevice", al.openDevice) && findEntry(dll, "alcCloseDevice", al.closeDevice) &&
           findEntry(dll, "alcCreateContext", al.createContext) &&
           findEntry(dll, "alcMakeContextCurrent", al.makeContextCurrent) &&
           findEntry(dll, "alcDestroyContext", al.destroyContext) && findEntry(dll, "alGetError", al.getError) &&
           findEntry(dll, "alGenBuffers", al.genBuffers) && findEntry(dll, "alDeleteBuffers", al.deleteBuffers) &&
           findEntry(dll, "alBufferData", al.bufferData) && findEntry(dll, "alGenSources", al.genSources) &&
           findEntry(dll, "alDeleteSources", al.deleteSources) && findEntry(dll, "alSourcei", al.sourcei) &&
           findEntry(dll, "alSourcef", al.sourcef) && findEntry(dll, "alSource3f", al.source3f) &&
           findEntry(dll, "alSourcePlay", al.sourcePlay) && findEntry(dll, "alSourceStop", al.sourceStop) &&
           findEntry(dll, "alGetSourcei", al.getSourcei) &&
           findEntry(dll, "alSourceQueueBuffers", al.sourceQueueBuffers) &&
           findEntry(dll, "alListenerfv", al.listenerfv) && findEaxSet(dll, al);
}

} // namespace mrvdemo
