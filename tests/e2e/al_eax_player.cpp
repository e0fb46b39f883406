// Plays one EAX scene (scenes_eax.h) through mrv_oal.dll, loaded the way an
// application loads it, on the default endpoint:
//
//   al_eax_player <path of mrv_oal.dll> reverb|occlusion
//
// Exits 0 when every call succeeded and every burst played to its end.
#include "audio/include/mrv_oal/al.h"
#include "tests/e2e/scenes_eax.h"
#include "tests/support/wav_file.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

using EaxCall = ALenum (*)(const sceneEax::Guid*, ALuint, ALuint, void*, ALuint);

struct Al {
    HMODULE module = nullptr;
    bool ok = true;
    template <class F> F get(const char* name) {
        auto f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
        if (f == nullptr) {
            std::fprintf(stderr, "mrv_oal.dll does not export %s\n", name);
            ok = false;
        }
        return f;
    }
};

Al al;
ALenum (*alGetError)();
void (*alSourcePlay)(ALuint);
void (*alGetSourcei)(ALuint, ALenum, ALint*);
EaxCall eaxSet;

bool noError(const char* after) {
    const ALenum e = alGetError();
    if (e != AL_NO_ERROR) std::fprintf(stderr, "AL error 0x%04x after %s\n", unsigned(e), after);
    return e == AL_NO_ERROR;
}

bool eax(const sceneEax::Guid& set, uint32_t id, ALuint source, uint32_t value) {
    const ALenum code = eaxSet(&set, id, source, &value, 4);
    if (code != 0) std::fprintf(stderr, "EAXSet id %u gave 0x%04x\n", id, unsigned(code));
    return code == 0;
}

// Plays the buffer once and waits (at most 20 s) for the source to stop,
// then for `gapMs`.
bool playOnce(ALuint source, int gapMs) {
    alSourcePlay(source);
    if (!noError("starting a burst")) return false;
    ALint state = AL_PLAYING;
    for (int i = 0; i < 10000 && state == AL_PLAYING; ++i) {
        Sleep(2);
        alGetSourcei(source, AL_SOURCE_STATE, &state);
    }
    Sleep(gapMs);
    if (state != AL_STOPPED) std::fprintf(stderr, "the source never stopped\n");
    return state == AL_STOPPED;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: al_eax_player <mrv_oal.dll> reverb|occlusion\n");
        return 2;
    }
    al.module = LoadLibraryA(mrvtest::hostPath(argv[1]).c_str());
    if (al.module == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    auto alcOpenDevice = al.get<ALCdevice* (*)(const ALCchar*)>("alcOpenDevice");
    auto alcCloseDevice = al.get<ALCboolean (*)(ALCdevice*)>("alcCloseDevice");
    auto alcCreateContext = al.get<ALCcontext* (*)(ALCdevice*, const ALCint*)>("alcCreateContext");
    auto alcDestroyContext = al.get<void (*)(ALCcontext*)>("alcDestroyContext");
    auto alcMakeContextCurrent = al.get<ALCboolean (*)(ALCcontext*)>("alcMakeContextCurrent");
    auto alGenBuffers = al.get<void (*)(ALsizei, ALuint*)>("alGenBuffers");
    auto alDeleteBuffers = al.get<void (*)(ALsizei, const ALuint*)>("alDeleteBuffers");
    auto alBufferData = al.get<void (*)(ALuint, ALenum, const ALvoid*, ALsizei, ALsizei)>("alBufferData");
    auto alGenSources = al.get<void (*)(ALsizei, ALuint*)>("alGenSources");
    auto alDeleteSources = al.get<void (*)(ALsizei, const ALuint*)>("alDeleteSources");
    auto alSourcei = al.get<void (*)(ALuint, ALenum, ALint)>("alSourcei");
    auto alSource3f = al.get<void (*)(ALuint, ALenum, ALfloat, ALfloat, ALfloat)>("alSource3f");
    alGetError = al.get<ALenum (*)()>("alGetError");
    alSourcePlay = al.get<void (*)(ALuint)>("alSourcePlay");
    alGetSourcei = al.get<void (*)(ALuint, ALenum, ALint*)>("alGetSourcei");
    eaxSet = al.get<EaxCall>("EAXSet");
    if (!al.ok) return 1;
    const std::string scene = argv[2];

    ALCdevice* device = alcOpenDevice(nullptr);
    ALCcontext* context = device != nullptr ? alcCreateContext(device, nullptr) : nullptr;
    if (context == nullptr || !alcMakeContextCurrent(context)) {
        std::fprintf(stderr, "no current context\n");
        return 1;
    }
    // A mono 48 kHz source 1 m ahead: on the 3D bus, where the reverb and
    // the voice's filters are.
    const std::vector<int16_t> samples = scene == "reverb" ? sceneEax::burst({sceneEax::kToneHz}, 8000)
                                                           : sceneEax::burst({sceneEax::kLowHz, sceneEax::kHighHz}, 12000);
    ALuint buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), ALsizei(samples.size() * 2), sceneEax::kRate);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, ALint(buffer));
    alSource3f(source, AL_POSITION, 0.0f, 0.0f, -1.0f);
    bool ok = noError("setting up the source");
    if (scene == "reverb") {
        ok = ok && eax(sceneEax::kListener2, sceneEax::kEnvironmentId, 0, sceneEax::kGeneric) &&
             playOnce(source, sceneEax::kReverbGapMs) &&
             eax(sceneEax::kListener2, sceneEax::kEnvironmentId, 0, sceneEax::kHangar) &&
             playOnce(source, sceneEax::kReverbGapMs);
    } else if (scene == "occlusion") {
        ok = ok && playOnce(source, sceneEax::kOcclusionGapMs) &&
             eax(sceneEax::kBuffer2, sceneEax::kOcclusionId, source, uint32_t(sceneEax::kFullOcclusion)) &&
             eax(sceneEax::kBuffer2, sceneEax::kOcclusionLfRatioId, source, 0) &&
             playOnce(source, sceneEax::kOcclusionGapMs);
    } else {
        std::fprintf(stderr, "unknown scene %s\n", scene.c_str());
        ok = false;
    }

    alDeleteSources(1, &source);
    alDeleteBuffers(1, &buffer);
    ok = noError("releasing the source and buffer") && ok;
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    ok = alcCloseDevice(device) && ok;
    FreeLibrary(al.module);
    return ok ? 0 : 1;
}
