// Plays one scripted 3D scene (scenes_3d.h) through mrv_oal.dll, loaded the
// way an application loads it, on the default endpoint:
//
//   al_3d_player <path of mrv_oal.dll> circle|sides|cone
//
// Exits 0 when every call succeeded and every burst played to its end.
#include "audio/include/mrv_oal/al.h"
#include "tests/e2e/scenes_3d.h"
#include "tests/support/wav_file.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

namespace {

// Each line pairs an exported name with its function pointer type. Al expands the list twice, once
// to declare the fields and once to look them up, so one added line here keeps both in step.
#define MRV_AL_ENTRIES(X)                                                                                  \
    X(alGetError, ALenum (*)())                                                                           \
    X(alcOpenDevice, ALCdevice* (*)(const ALCchar*))                                                      \
    X(alcCloseDevice, ALCboolean (*)(ALCdevice*))                                                         \
    X(alcCreateContext, ALCcontext* (*)(ALCdevice*, const ALCint*))                                       \
    X(alcDestroyContext, void (*)(ALCcontext*))                                                           \
    X(alcMakeContextCurrent, ALCboolean (*)(ALCcontext*))                                                 \
    X(alGenBuffers, void (*)(ALsizei, ALuint*))                                                           \
    X(alDeleteBuffers, void (*)(ALsizei, const ALuint*))                                                  \
    X(alBufferData, void (*)(ALuint, ALenum, const ALvoid*, ALsizei, ALsizei))                            \
    X(alGenSources, void (*)(ALsizei, ALuint*))                                                           \
    X(alDeleteSources, void (*)(ALsizei, const ALuint*))                                                  \
    X(alSourcePlay, void (*)(ALuint))                                                                     \
    X(alSourceStop, void (*)(ALuint))                                                                     \
    X(alSourcef, void (*)(ALuint, ALenum, ALfloat))                                                       \
    X(alSourcefv, void (*)(ALuint, ALenum, const ALfloat*))                                               \
    X(alSourcei, void (*)(ALuint, ALenum, ALint))                                                         \
    X(alGetSourcei, void (*)(ALuint, ALenum, ALint*))                                                     \
    X(alListenerfv, void (*)(ALenum, const ALfloat*))

// The entry points, looked up by name in the loaded library.
struct Al {
// std::type_identity_t lets a pointer type written as R (*)(Args) stand before the field name,
// where the raw spelling would not parse. Every field starts null, so an entry that fails to
// resolve stays null.
#define MRV_AL_FIELD(name, type) std::type_identity_t<type> name = nullptr;
    MRV_AL_ENTRIES(MRV_AL_FIELD)
#undef MRV_AL_FIELD
    HMODULE module = nullptr;

    // Loads the library at the path after mrvtest::hostPath maps it, then resolves every listed
    // entry. It returns false when the load fails or any entry is missing.
    bool Load(const std::string& path) {
        module = LoadLibraryA(mrvtest::hostPath(path).c_str());
        if (module == nullptr) {
            std::fprintf(stderr, "cannot load %s (error %lu)\n", path.c_str(), GetLastError());
            return false;
        }
        // The lookups go on after a missing entry, so one run names every missing export rather
        // than only the first.
        bool ok = true;
// GetProcAddress's result is cast through void* to the entry's own pointer type, and #name turns
// the macro argument into the exported name it searches for.
#define MRV_AL_LOOKUP(name, type)                                                                           \
    name = reinterpret_cast<type>(reinterpret_cast<void*>(GetProcAddress(module, #name)));                \
    if (name == nullptr) {                                                                                  \
        std::fprintf(stderr, "mrv_oal.dll does not export " #name "\n");                                    \
        ok = false;                                                                                         \
    }
        MRV_AL_ENTRIES(MRV_AL_LOOKUP)
#undef MRV_AL_LOOKUP
        return ok;
    }
};

// Shared by every helper below; main must call Load before any of them, since each call goes
// through these pointers.
Al al;

// False (with the call named) when the library recorded an error.
bool noError(const char* after) {
    // The error read here covers all the calls made since the previous check, so one check after a
    // group of calls names that whole group by `after`.
    const ALenum e = al.alGetError();
    if (e != AL_NO_ERROR) std::fprintf(stderr, "AL error 0x%04x after %s\n", unsigned(e), after);
    return e == AL_NO_ERROR;
}

ALint state(ALuint source) {
    // Stays 0 if the query does not write it, a value equal to neither AL_PLAYING nor AL_STOPPED.
    ALint s = 0;
    al.alGetSourcei(source, AL_SOURCE_STATE, &s);
    return s;
}

// Waits (at most 20 s) until the source has left AL_PLAYING.
bool waitStopped(ALuint source) {
    // 10000 polls, each after a sleep of at least 2 ms, bound the wait at roughly 20 s. Leaving
    // AL_PLAYING for any state but AL_STOPPED (paused, initial) counts as failure.
    for (int i = 0; i < 10000; ++i) {
        if (state(source) != AL_PLAYING) return state(source) == AL_STOPPED;
        Sleep(2);
    }
    std::fprintf(stderr, "the source never stopped\n");
    return false;
}

// One burst of the whole buffer at a fixed place, then the silent gap.
bool burst(ALuint source, const float* position, const float* direction) {
    // Position and direction are set before play, so the whole burst is mixed from this one place.
    al.alSourcefv(source, AL_POSITION, position);
    al.alSourcefv(source, AL_DIRECTION, direction);
    al.alSourcePlay(source);
    if (!noError("placing and starting a burst")) return false;
    const bool ok = waitStopped(source);
    // The gap is slept even when the source never stopped, so consecutive bursts stay kGapMs
    // apart.
    Sleep(scene3d::kGapMs);
    return ok;
}

// The source goes once around the listener while the buffer plays; every few
// milliseconds its azimuth is set from the sample the engine has reached.
bool circle(ALuint source) {
    float p[3];
    // The source starts at the circle's azimuth for offset 0, so the first samples mixed are
    // already in place.
    scene3d::circlePosition(0.0, p);
    al.alSourcefv(source, AL_POSITION, p);
    al.alSourcePlay(source);
    if (!noError("starting the circle")) return false;
    // The loop ends as soon as the source stops, or after 20000 steps of at least 1 ms. The
    // azimuth comes from AL_SAMPLE_OFFSET rather than wall time, so a late engine still hears each
    // sample at its own place on the circle.
    for (int i = 0; i < 20000 && state(source) == AL_PLAYING; ++i) {
        ALint offset = 0;
        al.alGetSourcei(source, AL_SAMPLE_OFFSET, &offset);
        scene3d::circlePosition(scene3d::circleAzimuth(offset), p);
        al.alSourcefv(source, AL_POSITION, p);
        Sleep(1);
    }
    // One check covers every position update in the loop.
    if (!noError("moving the source")) return false;
    // This still matters when the loop ran out of steps with the source playing.
    const bool ok = waitStopped(source);
    Sleep(scene3d::kGapMs);
    return ok;
}

bool playScene(const std::string& scene, ALuint source) {
    // In OpenAL a zero direction makes the source omnidirectional, so the sides bursts have no
    // cone.
    const float none[3] = {0, 0, 0};
    if (scene == "circle") return circle(source);
    if (scene == "sides") {
        // With the listener at the origin facing -z, y up, +x is the listener's right; both bursts
        // are 2 units out.
        const float right[3] = {2, 0, 0}, left[3] = {-2, 0, 0};
        return burst(source, right, none) && burst(source, left, none);
    }
    if (scene == "cone") {
        // The cone is set once for both bursts.
        al.alSourcef(source, AL_CONE_INNER_ANGLE, scene3d::kConeInner);
        al.alSourcef(source, AL_CONE_OUTER_ANGLE, scene3d::kConeOuter);
        al.alSourcef(source, AL_CONE_OUTER_GAIN, scene3d::kConeOuterGain);
        if (!noError("setting the cone")) return false;
        const float behind[3] = {0, 0, 2};
        // Both bursts come from z = 2, behind the listener. The first points at the listener,
        // inside the cone; the second points away, so AL_CONE_OUTER_GAIN applies there.
        const float atListener[3] = {0, 0, -1}, away[3] = {0, 0, 1};
        return burst(source, behind, atListener) && burst(source, behind, away);
    }
    std::fprintf(stderr, "unknown scene %s\n", scene.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: al_3d_player <mrv_oal.dll> circle|sides|cone\n");
        return 2;
    }
    if (!al.Load(argv[1])) return 1;
    const std::string scene = argv[2];

    ALCdevice* device = al.alcOpenDevice(nullptr);
    if (device == nullptr) {
        std::fprintf(stderr, "alcOpenDevice failed\n");
        return 1;
    }
    ALCcontext* context = al.alcCreateContext(device, nullptr);
    if (context == nullptr || !al.alcMakeContextCurrent(context)) {
        std::fprintf(stderr, "no current context\n");
        return 1;
    }
    // The default listener, stated: at the origin facing -z, y up.
    const float orientation[6] = {0, 0, -1, 0, 1, 0};
    al.alListenerfv(AL_ORIENTATION, orientation);

    // The circle is one play of the buffer, so its length sets how long the circle takes; the
    // other scenes use the burst length.
    const int frames = scene == "circle" ? scene3d::kCircleFrames : scene3d::kBurstFrames;
    const std::vector<int16_t> samples = scene3d::noise(frames);
    ALuint buffer = 0, source = 0;
    al.alGenBuffers(1, &buffer);
    // The size is in bytes: two per mono 16-bit sample.
    al.alBufferData(buffer, AL_FORMAT_MONO16, samples.data(), ALsizei(samples.size() * 2), scene3d::kRate);
    al.alGenSources(1, &source);
    al.alSourcei(source, AL_BUFFER, ALint(buffer));
    al.alSourcef(source, AL_REFERENCE_DISTANCE, 1.0f);
    // The && skips the scene when setup already recorded an error.
    bool ok = noError("setting up the source") && playScene(scene, source);

    // Stopping first also covers a scene that failed with the source still playing.
    al.alSourceStop(source);
    al.alDeleteSources(1, &source);
    al.alDeleteBuffers(1, &buffer);
    // noError comes first so the check always runs, even when ok is already false.
    ok = noError("releasing the source and buffer") && ok;
    // The context is made non-current before it is destroyed.
    al.alcMakeContextCurrent(nullptr);
    al.alcDestroyContext(context);
    if (!al.alcCloseDevice(device)) {
        std::fprintf(stderr, "alcCloseDevice failed\n");
        ok = false;
    }
    // Freed last, after the final call into the library.
    FreeLibrary(al.module);
    return ok ? 0 : 1;
}
