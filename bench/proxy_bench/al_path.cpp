// The same load played through the audio library's OpenAL entry points: one
// source per sound with the proxy's queue (BUFFERS chunks of BUFSIZE ms),
// refilled chunk by chunk when the library's per-source event
// (alMrvSourceEvent, the signal the proxy's workers wait for) says a chunk
// has played, restarting a source that ran dry. Fed one of two ways:
// - by one thread that waits for every source's event: the least an
//   application can do to keep the library fed, so the difference to the
//   proxy path is what the proxy adds;
// - by a thread per source at time-critical priority, each call made under
//   one process-wide lock after making the context current: the proxy's
//   workers without DirectSound, so the difference to the proxy path is
//   what its DirectSound side (the game's buffers, notifications and
//   locks, the system DirectSound device) costs.
#include "bench/proxy_bench/load.h"

#include "tests/support/al_loader.h"

#include <atomic>
#include <cstdio>
#include <memory>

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

// The per-source feeding of the proxy's shape: each thread waits for its
// source's event and serves it under the one lock, with the context made
// current, as the proxy's stream workers do.
template <class Serve> class Workers {
public:
    Workers(const Load& load, const std::vector<HANDLE>& events, Serve& serve, const mrvdemo::AlApi& al,
            ALCcontext* context)
        : serve_(serve), al_(al), context_(context), played_(static_cast<size_t>(load.streams)) {
        InitializeCriticalSection(&lock_);
        quit_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        for (size_t i = 0; i < played_.size(); ++i) {
            auto* start = new Start{this, i, events[i]};
            HANDLE t = CreateThread(nullptr, 0, main, start, 0, nullptr);
            if (t == nullptr) {
                delete start;
                continue;
            }
            SetThreadPriority(t, THREAD_PRIORITY_TIME_CRITICAL);
            threads_.push_back(t);
        }
    }
    ~Workers() {
        SetEvent(quit_);
        for (HANDLE t : threads_) WaitForSingleObject(t, INFINITE), CloseHandle(t);
        CloseHandle(quit_);
        DeleteCriticalSection(&lock_);
    }
    bool allStarted() const { return threads_.size() == played_.size(); }
    CRITICAL_SECTION& lock() { return lock_; }
    // Waits until every source has played `target` bytes; false after two
    // seconds without progress.
    bool waitPlayed(ULONGLONG target, ULONGLONG& total) {
        ULONGLONG last = 0;
        DWORD still = GetTickCount();
        for (;;) {
            ULONGLONG sum = 0;
            bool all = true;
            for (const auto& p : played_) {
                ULONGLONG v = p.load();
                sum += v;
                all = all && v >= target;
            }
            total = sum;
            if (all) return true;
            if (sum != last) last = sum, still = GetTickCount();
            else if (GetTickCount() - still > 2000) return false;
            Sleep(5);
        }
    }

private:
    struct Start {
        Workers* self;
        size_t i;
        HANDLE event;
    };
    static DWORD WINAPI main(void* p) {
        Start start = *static_cast<Start*>(p);
        delete static_cast<Start*>(p);
        Workers& w = *start.self;
        HANDLE wait[2] = {w.quit_, start.event};
        while (WaitForMultipleObjects(2, wait, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
            EnterCriticalSection(&w.lock_);
            w.al_.makeContextCurrent(w.context_);
            w.played_[start.i] += w.serve_(static_cast<int>(start.i));
            LeaveCriticalSection(&w.lock_);
        }
        return 0;
    }
    Serve& serve_;
    const mrvdemo::AlApi& al_;
    ALCcontext* context_;
    std::vector<std::atomic<ULONGLONG>> played_;
    std::vector<HANDLE> threads_;
    HANDLE quit_ = nullptr;
    CRITICAL_SECTION lock_;
};

RunResult runDirect(const Load& load, HMODULE dll, const std::string& serverStat, bool threadPerSource) {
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

    auto serve = [&](int stream) -> ULONGLONG {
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
    };
    if (result.faults == 0 && !threadPerSource) {
        Meter meter(serverStat);
        meter.start();
        for (ALuint s : sources) al.sourcePlay(s);
        check("alSourcePlay");
        feedUntilPlayed(load, events.data(), serve, result);
        meter.stop(result);
    } else if (result.faults == 0) {
        Workers<decltype(serve)> workers(load, events, serve, al, context);
        if (!workers.allStarted()) {
            std::fprintf(stderr, "direct path: cannot start the feeding threads\n");
            ++result.faults;
        } else {
            Meter meter(serverStat);
            meter.start();
            EnterCriticalSection(&workers.lock());
            for (ALuint s : sources) al.sourcePlay(s);
            LeaveCriticalSection(&workers.lock());
            if (!workers.waitPlayed(load.targetBytes(), result.bytesPlayed)) {
                std::fprintf(stderr, "direct path: a source stopped advancing\n");
                ++result.faults;
            }
            meter.stop(result);
        }
        // The workers are joined here, before the sources go.
    }
    if (result.faults == 0) check("feeding");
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
