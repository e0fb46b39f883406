// The same load played through the audio library's OpenAL entry points: one
// source per sound with the proxy's queue (BUFFERS chunks of BUFSIZE ms),
// fed by one thread that waits for the library's per-source events
// (alMrvSourceEvent, the signal the proxy's workers wait for) and refills
// each played chunk, restarting a source that ran dry. This is the least an
// application can do to keep the library fed, so the difference to the
// proxy path is what the proxy adds.
#include "bench/proxy_bench/load.h"

#include "tests/support/al_loader.h"

#include <cstdio>

namespace proxybench {
namespace {

struct Library {
    mrvdemo::AlApi al{};
    void (*unqueue)(ALuint, ALsizei, ALuint*) = nullptr;
    void (*sourceEvent)(ALuint, void*) = nullptr;
    void (*setInteger)(ALCenum, ALCint) = nullptr;

    bool Load(HMODULE dll) {
        return mrvdemo::loadAl(dll, al) && mrvdemo::findEntry(dll, "alSourceUnqueueBuffers", unqueue) &&
               mrvdemo::findEntry(dll, "alMrvSourceEvent", sourceEvent) &&
               mrvdemo::findEntry(dll, "alcMrvSetInteger", setInteger);
    }
};

} // namespace

RunResult runDirect(const Load& load, HMODULE dll) {
    RunResult result;
    Library lib;
    if (!lib.Load(dll)) {
        ++result.faults;
        return result;
    }
    const mrvdemo::AlApi& al = lib.al;
    auto check = [&](const char* what) {
        ALenum e = al.getError();
        if (e == AL_NO_ERROR) return true;
        std::fprintf(stderr, "direct path: %s: error 0x%04x\n", what, static_cast<unsigned>(e));
        ++result.faults;
        return false;
    };
    // The output settings the proxy gives the device it opens.
    lib.setInteger(ALC_BUFFER_MS_MRV, load.outputMs);
    lib.setInteger(ALC_MIN_FILL_MS_MRV, load.minFillMs);
    ALCdevice* device = al.openDevice(nullptr);
    ALCcontext* context = device != nullptr ? al.createContext(device, nullptr) : nullptr;
    if (context == nullptr || !al.makeContextCurrent(context)) {
        std::fprintf(stderr, "direct path: no device or context\n");
        ++result.faults;
        if (device != nullptr) al.closeDevice(device);
        return result;
    }
    al.getError();

    const size_t n = static_cast<size_t>(load.streams);
    const DWORD chunk = load.chunkBytes();
    std::vector<ALuint> sources(n), names(n * load.queued);
    std::vector<HANDLE> events(n);
    std::vector<GameAudio> audio;
    std::vector<int16_t> scratch(chunk / 2);
    al.genSources(static_cast<ALsizei>(n), sources.data());
    al.genBuffers(static_cast<ALsizei>(names.size()), names.data());
    auto fill = [&](size_t i, ALuint name) {
        audio[i].copy(scratch.data(), scratch.size());
        al.bufferData(name, AL_FORMAT_MONO16, scratch.data(), static_cast<ALsizei>(chunk),
                      static_cast<ALsizei>(load.rate));
    };
    if (check("alGenSources/alGenBuffers")) {
        for (size_t i = 0; i < n; ++i) {
            audio.emplace_back(static_cast<int>(i), load.rate);
            float at[3];
            streamPosition(static_cast<int>(i), at);
            // OpenAL's frame is right-handed: DirectSound's +z ahead is -z.
            al.source3f(sources[i], AL_POSITION, at[0], at[1], -at[2]);
            const ALuint* queue = &names[i * load.queued];
            for (UINT k = 0; k < load.queued; ++k) fill(i, queue[k]);
            al.sourceQueueBuffers(sources[i], static_cast<ALsizei>(load.queued), queue);
            events[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            lib.sourceEvent(sources[i], events[i]);
        }
        check("setting up the sources");
    }

    if (result.faults == 0) {
        Meter meter;
        meter.start();
        for (ALuint s : sources) al.sourcePlay(s);
        check("alSourcePlay");
        feedUntilPlayed(
            load, events.data(),
            [&](int stream) -> ULONGLONG {
                size_t i = static_cast<size_t>(stream);
                ALint processed = 0;
                al.getSourcei(sources[i], AL_BUFFERS_PROCESSED, &processed);
                for (ALint k = 0; k < processed; ++k) {
                    ALuint name = 0;
                    lib.unqueue(sources[i], 1, &name);
                    fill(i, name);
                    al.sourceQueueBuffers(sources[i], 1, &name);
                }
                if (processed > 0) {
                    ALint state = 0;
                    al.getSourcei(sources[i], AL_SOURCE_STATE, &state);
                    if (state != AL_PLAYING) al.sourcePlay(sources[i]), ++result.restarts;
                }
                return processed > 0 ? static_cast<ULONGLONG>(processed) * chunk : 0;
            },
            result);
        meter.stop(result);
        check("feeding");
    }
    for (size_t i = 0; i < n; ++i) {
        al.sourceStop(sources[i]);
        lib.sourceEvent(sources[i], nullptr);
        if (events[i] != nullptr) CloseHandle(events[i]);
    }
    al.deleteSources(static_cast<ALsizei>(n), sources.data());
    al.deleteBuffers(static_cast<ALsizei>(names.size()), names.data());
    al.makeContextCurrent(nullptr);
    al.destroyContext(context);
    al.closeDevice(device);
    return result;
}

} // namespace proxybench
