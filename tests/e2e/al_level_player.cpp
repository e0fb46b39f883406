// Plays the level scene (scene_level.h) through mrv_oal.dll, loaded the way
// an application loads it, on the default endpoint:
//
//   al_level_player <path of mrv_oal.dll>
//
// Exits 0 when every call succeeded and every burst played to its end.
#include "audio/include/mrv_oal/al.h"
#include "tests/e2e/scene_level.h"
#include "tests/support/al_loader.h"
#include "tests/support/wav_file.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

mrvdemo::AlApi al{};
// A 2D source of silence that plays through each gap, and the library's
// count of what it has mixed of it (bytes).
ALuint gapSource = 0;
const volatile ALuint* gapPlayed = nullptr;
const volatile ALuint* (*sourcePlayed)(ALuint) = nullptr;

bool noError(const char* after) {
    const ALenum e = al.getError();
    if (e != AL_NO_ERROR) std::fprintf(stderr, "AL error 0x%04x after %s\n", unsigned(e), after);
    return e == AL_NO_ERROR;
}

// The gap: until the library has mixed kGapMs of silence (at most 20 s),
// not until the clock says so. The sink records only what the library
// mixed, and on a busy machine its render thread, held up through most of
// a gap, mixed less of it than passed: the next burst then followed closer
// than a late renderer's dropout and the two read as one.
bool leaveGap() {
    al.sourcePlay(gapSource);
    if (!noError("starting the gap")) return false;
    const ALuint bytes = ALuint(scenelevel::kRate) * scenelevel::kGapMs / 1000 * sizeof(int16_t); // mono
    for (int i = 0; i < 10000 && *gapPlayed < bytes; ++i) Sleep(2);
    al.sourceStop(gapSource);
    if (*gapPlayed < bytes) std::fprintf(stderr, "the gap was never mixed\n");
    return *gapPlayed >= bytes && noError("stopping the gap");
}

// Plays the source's buffer once, waits (at most 20 s) for it to stop, then
// leaves the gap.
bool playOnce(ALuint source) {
    al.sourcePlay(source);
    if (!noError("starting a burst")) return false;
    ALint state = AL_PLAYING;
    for (int i = 0; i < 10000 && state == AL_PLAYING; ++i) {
        Sleep(2);
        al.getSourcei(source, AL_SOURCE_STATE, &state);
    }
    if (state != AL_STOPPED) std::fprintf(stderr, "the source never stopped\n");
    return state == AL_STOPPED && leaveGap();
}

bool burstAt(ALuint source, int azimuth, double distance) {
    float p[3];
    scenelevel::position(azimuth, distance, p);
    al.source3f(source, AL_POSITION, p[0], p[1], p[2]);
    return noError("placing the source") && playOnce(source);
}

bool table(ALuint source) {
    for (int p = 0; p < scenelevel::kPlaces; ++p)
        if (!burstAt(source, scenelevel::azimuthOf(p), scenelevel::distanceOf(p))) return false;
    return true;
}

bool play(ALuint noise, ALuint silence) {
    ALuint source = 0, fillers[scenelevel::kFillers] = {};
    al.genSources(1, &gapSource);
    al.sourcei(gapSource, AL_BUFFER, ALint(silence));
    al.sourcei(gapSource, AL_LOOPING, 1);
    al.sourcei(gapSource, AL_2D_SOURCE_MRV, 1); // takes none of the 3D engines' places
    gapPlayed = sourcePlayed(gapSource);
    al.genSources(1, &source);
    al.sourcei(source, AL_BUFFER, ALint(noise));
    // The same sound unpositioned.
    al.sourcei(source, AL_2D_SOURCE_MRV, 1);
    if (!noError("setting up the source") || !playOnce(source)) return false;
    al.sourcei(source, AL_2D_SOURCE_MRV, 0);
    // Alone on the bus: the binaural engine.
    if (!table(source)) return false;
    // Seven positioned sources of silence take the remaining binaural places:
    // the source is panned.
    al.genSources(scenelevel::kFillers, fillers);
    for (ALuint f : fillers) {
        al.sourcei(f, AL_BUFFER, ALint(silence));
        al.sourcei(f, AL_LOOPING, 1);
        al.source3f(f, AL_POSITION, 0.0f, 0.0f, -1.0f);
        al.sourcePlay(f);
    }
    if (!noError("starting the silent sources") || !table(source)) return false;
    // One place again, panned; then one silent source stops and the source,
    // stopped and played again, takes the binaural place it left.
    if (!burstAt(source, scenelevel::kMoveAzimuth, scenelevel::kMoveDistance)) return false;
    al.sourceStop(fillers[scenelevel::kFillers - 1]);
    if (!burstAt(source, scenelevel::kMoveAzimuth, scenelevel::kMoveDistance)) return false;
    for (ALuint f : fillers) al.sourceStop(f);
    al.deleteSources(scenelevel::kFillers, fillers);
    al.deleteSources(1, &source);
    al.deleteSources(1, &gapSource);
    return noError("releasing the sources");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: al_level_player <mrv_oal.dll>\n");
        return 2;
    }
    HMODULE module = LoadLibraryA(mrvtest::hostPath(argv[1]).c_str());
    if (module == nullptr || !mrvdemo::loadAl(module, al) ||
        !mrvdemo::findEntry(module, "alMrvSourcePlayed", sourcePlayed)) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    ALCdevice* device = al.openDevice(nullptr);
    ALCcontext* context = device != nullptr ? al.createContext(device, nullptr) : nullptr;
    if (context == nullptr || !al.makeContextCurrent(context)) {
        std::fprintf(stderr, "no current context\n");
        return 1;
    }
    const std::vector<int16_t> noise = scenelevel::burst();
    const std::vector<int16_t> silence(static_cast<size_t>(scenelevel::kRate / 10), 0);
    ALuint buffers[2] = {};
    al.genBuffers(2, buffers);
    al.bufferData(buffers[0], AL_FORMAT_MONO16, noise.data(), ALsizei(noise.size() * 2), scenelevel::kRate);
    al.bufferData(buffers[1], AL_FORMAT_MONO16, silence.data(), ALsizei(silence.size() * 2), scenelevel::kRate);
    bool ok = noError("filling the buffers") && play(buffers[0], buffers[1]);
    al.deleteBuffers(2, buffers);
    ok = noError("releasing the buffers") && ok;
    al.makeContextCurrent(nullptr);
    al.destroyContext(context);
    if (!al.closeDevice(device)) ok = false;
    FreeLibrary(module);
    return ok ? 0 : 1;
}
