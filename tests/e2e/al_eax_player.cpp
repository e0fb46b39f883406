// Plays one EAX scene (scenes_eax.h) through mrv_oal.dll, loaded the way an
// application loads it, on the default endpoint:
//
//   al_eax_player <path of mrv_oal.dll> reverb|occlusion
//
// Exits 0 when every call succeeded and every burst played to its end.
#include "audio/include/mrv_oal/al.h"
#include "tests/support/al_loader.h"
#include "tests/e2e/scenes_eax.h"
#include "tests/support/wav_file.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Value-initialised, so every entry pointer starts null until mrvdemo::loadAl fills it.
mrvdemo::AlApi al{};

bool noError(const char* after) {
    const ALenum e = al.getError();
    if (e != AL_NO_ERROR) std::fprintf(stderr, "AL error 0x%04x after %s\n", unsigned(e), after);
    return e == AL_NO_ERROR;
}

// Passes the value's address with a size of 4; the static_assert rejects any other type at compile
// time, a double for one. A return code of 0 means success.
template <typename T>
bool eax(const MrvGuid& set, uint32_t id, ALuint source, T value) {
    static_assert(sizeof(T) == 4, "EAX 2.0 values here are 4-byte integers or floats");
    const ALenum code = al.eaxSet(&set, id, source, &value, 4);
    if (code != 0) std::fprintf(stderr, "EAXSet id %u gave 0x%04x\n", id, unsigned(code));
    return code == 0;
}

// Plays the buffer once and waits (at most 20 s) for the source to stop,
// then for `gapMs`.
bool playOnce(ALuint source, int gapMs) {
    // Each poll sleeps before it reads the state, so a burst gets at most about 20 s. The gap is
    // slept whether or not the source stopped.
    al.sourcePlay(source);
    if (!noError("starting a burst")) return false;
    ALint state = AL_PLAYING;
    for (int i = 0; i < 10000 && state == AL_PLAYING; ++i) {
        Sleep(2);
        al.getSourcei(source, AL_SOURCE_STATE, &state);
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
    HMODULE module = LoadLibraryA(mrvtest::hostPath(argv[1]).c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    // eaxSet is checked on its own, as the one entry this program needs beyond the base set.
    if (!mrvdemo::loadAl(module, al) || al.eaxSet == nullptr) {
        std::fprintf(stderr, "mrv_oal.dll lacks an entry point\n");
        return 1;
    }
    const std::string scene = argv[2];

    ALCdevice* device = al.openDevice(nullptr);
    // With no device, no context is created and the check below reports the failure.
    ALCcontext* context = device != nullptr ? al.createContext(device, nullptr) : nullptr;
    if (context == nullptr || !al.makeContextCurrent(context)) {
        std::fprintf(stderr, "no current context\n");
        return 1;
    }
    // A mono 48 kHz source 1 m ahead: on the 3D bus, where the reverb and
    // the voice's filters are.
    const std::vector<int16_t> samples = scene == "reverb" ? sceneEax::burst({sceneEax::kToneHz}, 8000)
                                                           : sceneEax::burst({sceneEax::kLowHz, sceneEax::kHighHz}, 12000);
    ALuint buffer = 0, source = 0;
    al.genBuffers(1, &buffer);
    // Bytes: two per mono 16-bit sample.
    al.bufferData(buffer, AL_FORMAT_MONO16, samples.data(), ALsizei(samples.size() * 2), sceneEax::kRate);
    al.genSources(1, &source);
    al.sourcei(source, AL_BUFFER, ALint(buffer));
    al.source3f(source, AL_POSITION, 0.0f, 0.0f, -1.0f);
    bool ok = noError("setting up the source");
    if (scene == "reverb") {
        // The environment is a listener property, so source 0 is passed. Generic and then hangar
        // are each followed by a burst, and the chain stops at the first failure.
        ok = ok && eax(sceneEax::kListener2, sceneEax::kEnvironmentId, 0, sceneEax::kGeneric) &&
             playOnce(source, sceneEax::kReverbGapMs) &&
             eax(sceneEax::kListener2, sceneEax::kEnvironmentId, 0, sceneEax::kHangar) &&
             playOnce(source, sceneEax::kReverbGapMs);
    } else if (scene == "occlusion") {
        // One burst plays unoccluded first, for comparison; then occlusion and its low-frequency
        // ratio are set on this source before the second burst.
        ok = ok && playOnce(source, sceneEax::kOcclusionGapMs) &&
             eax(sceneEax::kBuffer2, sceneEax::kOcclusionId, source, uint32_t(sceneEax::kFullOcclusion)) &&
             eax(sceneEax::kBuffer2, sceneEax::kOcclusionLfRatioId, source, sceneEax::kOcclusionLfRatio) &&
             playOnce(source, sceneEax::kOcclusionGapMs);
    } else {
        std::fprintf(stderr, "unknown scene %s\n", scene.c_str());
        ok = false;
    }

    al.deleteSources(1, &source);
    al.deleteBuffers(1, &buffer);
    // noError first, so the release is checked even after a failed scene.
    ok = noError("releasing the source and buffer") && ok;
    al.makeContextCurrent(nullptr);
    al.destroyContext(context);
    // A failed close turns the result into failure.
    ok = al.closeDevice(device) && ok;
    FreeLibrary(module);
    return ok ? 0 : 1;
}
