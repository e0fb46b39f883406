// Several application threads calling the source, listener, buffer and
// context entry points on two devices (three contexts, one made and destroyed
// over and over) while every context's render thread serves a virtual
// endpoint that a consumer thread drains, and both endpoints change their mix
// format under the render threads (and under contexts being destroyed). Afterwards every buffer's counts must be
// exactly what the queues of all sources hold, and once the sources and
// buffers are deleted nothing may remain: no counts, no names, no clients.
//
// The run is bounded by operation counts (not by time) and each thread draws
// its operations from its own fixed seed; it is meant to be run under
// ThreadSanitizer (the `tsan` preset) as well as under the normal build.
#include "audio/api/context.h"
#include "audio/api/context_vista.h"
#include "audio/api/source/source.h"
#include "audio/api/tests/api_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mrv::test {
namespace {

const std::wstring kSpeakers = L"{r1}";
const std::wstring kHeadset = L"{r2}";

constexpr int kAppThreads = 4;
constexpr int kOperations = 1500;  // per application thread

CContext* fullContextOf(ALCcontext* handle) {
    return dynamic_cast<CContext*>(static_cast<CContextBase*>(reinterpret_cast<HandleCell*>(handle)->object));
}

// The counts the queues of every listed source imply for each buffer: one
// reference per entry, one pending mark per entry an active source has still
// to play (every entry while looping). Under lockAllContexts, so that no
// render pass moves a queue or a count while they are compared.
struct Counts {
    uint32_t refs = 0;
    uint32_t pending = 0;
};

void expectCountsMatchQueues(const std::vector<ALCcontext*>& contexts, const std::vector<ALuint>& buffers,
                             const char* when) {
    std::vector<CContextBase*> held;
    ASSERT_TRUE(lockAllContexts(held));
    std::map<const CBuffer*, Counts> implied;
    for (ALCcontext* handle : contexts) {
        CContext* context = fullContextOf(handle);
        for (CContextSource* listed : context->Sources()) {
            auto* s = dynamic_cast<CSource*>(listed);
            ASSERT_NE(s, nullptr);
            CSourceHold hold(*s);
            const CSourceQueue& q = s->Queue();
            const ALenum state = s->State();
            const bool active = state == AL_PLAYING || state == AL_PAUSED;
            EXPECT_LE(q.Index(), q.Length()) << when;
            for (std::size_t i = 0; i < q.Length(); ++i) {
                const CBuffer* b = q.Entry(i).buffer;
                if (b == nullptr) continue;
                ++implied[b].refs;
                if (active && (q.Looping() || i >= q.Index())) ++implied[b].pending;
            }
        }
    }
    {
        os::CLockHold registry(bufferRegistryLock());
        for (ALuint name : buffers) {
            CBuffer* b = findBuffer(name);
            if (b == nullptr) continue;  // deleted by its thread
            os::CLockHold hold(b->Lock());
            const Counts c = implied[b];
            EXPECT_EQ(b->QueueRefCount(), c.refs) << when << ": buffer " << name;
            EXPECT_EQ(b->PendingCount(), c.pending) << when << ": buffer " << name;
        }
    }
    unlockAllContexts(held);
}

// 16-bit mono at 48 kHz (short blocks, so that queues play out and stop by
// themselves during the run), or 16-bit stereo for a format the queues of
// mono buffers refuse.
void fill(ALuint name, uint32_t frames, bool stereo, uint32_t seed) {
    std::vector<int16_t> samples(frames * (stereo ? 2 : 1));
    uint32_t x = seed * 2654435761u + 1;
    for (auto& s : samples) {
        x = x * 1664525u + 1013904223u;
        s = int16_t(x >> 20);
    }
    alBufferData(name, stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, samples.data(),
                 ALsizei(samples.size() * sizeof(int16_t)), 48000);
}

class ConcurrencyTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        setContextFactory(createContextVista);
        os::host::addEndpoint(endpoint(kSpeakers.c_str(), true, 1));
        os::host::addEndpoint(endpoint(kHeadset.c_str(), true, 2));
        os::host::setDirectSound(true, {dsDevice(0, "Primary Sound Driver"), dsDevice(1, "Speakers"),
                                        dsDevice(2, "Headset")}, {});
    }

    // Drains the endpoint as fast as its render thread fills it; with
    // `formatChanges`, switches its mix format between 48 kHz stereo and
    // 44.1 kHz 5.1 that many times along the way.
    static void drain(const std::wstring& id, const std::atomic<bool>& stop, int formatChanges) {
        WaveFormatExtensible other = floatStereo48k();
        other.format.channels = 6;
        other.format.samplesPerSec = 44100;
        other.format.blockAlign = 24;
        other.format.avgBytesPerSec = 44100 * 24;
        other.channelMask = 0x3F;
        // The format changes all happen, however soon the other threads end.
        for (uint32_t round = 0; !stop.load() || formatChanges > 0; ++round) {
            // One engine cycle at a time, with a pause: paced (not timed), so
            // that the application threads get the context locks between
            // render passes even where rendering is slow (ThreadSanitizer).
            os::host::waitQueued(id, 1, 2);
            os::host::consume(id, 240);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (formatChanges > 0 && round % 50 == 49) {
                os::host::setMixFormat(id, formatChanges % 2 == 0 ? other : floatStereo48k());
                --formatChanges;
            }
        }
    }
};

TEST_F(ConcurrencyTest, EntryPointsAgainstRunningRenderThreadsKeepEveryCountExact) {
    ALCdevice* speakers = alcOpenDevice("Speakers");
    ALCdevice* headset = alcOpenDevice("Headset");
    ASSERT_NE(speakers, nullptr);
    ASSERT_NE(headset, nullptr);
    ALCcontext* a = alcCreateContext(speakers, nullptr);
    ALCcontext* b = alcCreateContext(headset, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const std::vector<ALCcontext*> contexts = {a, b};
    ASSERT_EQ(alcMakeContextCurrent(a), ALC_TRUE);

    // Shared buffers: mono blocks of 2.5 to 40 ms, one stereo, one without data.
    std::vector<ALuint> shared(6);
    alGenBuffers(ALsizei(shared.size()), shared.data());
    ASSERT_EQ(alGetError(), AL_NO_ERROR);
    const uint32_t frames[5] = {120, 480, 700, 1200, 1920};
    for (std::size_t i = 0; i < 5; ++i) fill(shared[i], frames[i], i == 4, uint32_t(i + 1));
    ASSERT_EQ(alGetError(), AL_NO_ERROR);

    std::atomic<bool> stopConsumers{false};
    std::thread drainSpeakers(drain, std::cref(kSpeakers), std::cref(stopConsumers), 6);
    std::thread drainHeadset(drain, std::cref(kHeadset), std::cref(stopConsumers), 4);

    std::mutex madeLock;
    std::vector<ALuint> made;  // every buffer name a thread made
    std::vector<os::EventPtr> events(kAppThreads);
    std::atomic<int> playingSeen{0};
    for (auto& e : events) {
        e = os::createEvent();
        ASSERT_NE(e, nullptr);
    }

    auto app = [&](int index) {
        std::mt19937 rng(1000u + uint32_t(index));
        auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
        std::vector<ALuint> sources;  // names made by this thread, in whichever context was current
        std::vector<ALuint> own;      // buffers this thread made and has not deleted
        auto anySource = [&]() -> ALuint { return sources.empty() ? 0 : sources[pick(uint32_t(sources.size()))]; };
        auto anyBuffer = [&]() -> ALuint {
            if (!own.empty() && pick(4) == 0) return own[pick(uint32_t(own.size()))];
            return shared[pick(uint32_t(shared.size()))];
        };
        for (int step = 0; step < kOperations; ++step) {
            const ALuint s = anySource();
            switch (pick(26)) {
            case 0:
                if (pick(3) == 0) alcMakeContextCurrent(pick(2) == 0 ? a : b);
                break;
            case 1:
                if (sources.size() < 8) {
                    ALuint name = 0;
                    alGenSources(1, &name);
                    if (name != 0) {
                        sources.push_back(name);
                        alSourcei(name, AL_BUFFER, ALint(shared[pick(4)]));
                    }
                }
                break;
            case 2:
                if (!sources.empty()) {
                    const std::size_t i = pick(uint32_t(sources.size()));
                    // Made in the other context it stays; the end deletes
                    // whatever the contexts still list.
                    alDeleteSources(1, &sources[i]);
                    sources.erase(sources.begin() + std::ptrdiff_t(i));
                }
                break;
            case 3: case 4: alSourcePlay(s); break;
            case 5: alSourceStop(s); break;
            case 6: alSourcePause(s); break;
            case 7: alSourceRewind(s); break;
            case 8: alSourcei(s, AL_BUFFER, ALint(pick(3) == 0 ? 0 : anyBuffer())); break;
            case 9: case 10: {
                ALuint q[2] = {anyBuffer(), anyBuffer()};
                alSourceQueueBuffers(s, ALsizei(1 + pick(2)), q);
                break;
            }
            case 11: {
                ALint processed = 0;
                alGetSourcei(s, AL_BUFFERS_PROCESSED, &processed);
                if (processed > 0) {
                    ALuint out[8];
                    alSourceUnqueueBuffers(s, std::min<ALint>(processed, 8), out);
                }
                break;
            }
            case 12: alSourcei(s, AL_LOOPING, ALint(pick(2))); break;
            case 13: alSource3f(s, AL_POSITION, float(pick(20)) - 10.0f, 1.0f, float(pick(20)) - 10.0f); break;
            case 14: alSourcef(s, AL_GAIN, float(pick(100)) / 100.0f); break;
            case 15: alSourcef(s, AL_PITCH, 0.5f + float(pick(100)) / 100.0f); break;
            case 16: alListener3f(AL_POSITION, float(pick(10)), 0.0f, float(pick(10))); break;
            case 17: alListenerf(AL_GAIN, float(pick(100)) / 100.0f); break;
            case 18: {
                ALint state = 0;
                ALfloat offset = 0;
                alGetSourcei(s, AL_SOURCE_STATE, &state);
                alGetSourcef(s, AL_SEC_OFFSET, &offset);
                if (state == AL_PLAYING) playingSeen.fetch_add(1);
                // A buffer query, now and then of a name that does not exist.
                ALint size = 0;
                alGetBufferiv(anyBuffer() + (pick(4) == 0 ? 100000u : 0u), AL_SIZE, &size);
                break;
            }
            case 19: alMrvSourceEvent(s, pick(2) == 0 ? nullptr : events[std::size_t(index)].get()); break;
            case 22: {
                // The device names: the list is rebuilt by every call while
                // other threads read what earlier calls handed out.
                const char* list = alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
                std::size_t total = 0;
                while (list != nullptr && *list != '\0') {
                    const std::size_t n = std::strlen(list);
                    total += n;
                    list += n + 1;
                }
                EXPECT_GT(total, 0u);
                alcGetString(alcGetContextsDevice(pick(2) == 0 ? a : b), ALC_DEVICE_SPECIFIER);
                break;
            }
            case 23: {
                ALCint attributes[11] = {};
                alcGetIntegerv(pick(2) == 0 ? speakers : headset, ALC_ALL_ATTRIBUTES, 11, attributes);
                alGetInteger(AL_DISTANCE_MODEL);
                alGetFloat(AL_DOPPLER_FACTOR);
                break;
            }
            case 24:
                alDistanceModel(pick(2) == 0 ? AL_INVERSE_DISTANCE : AL_LINEAR_DISTANCE);
                alDopplerFactor(float(pick(3)));
                alSpeedOfSound(300.0f + float(pick(100)));
                break;
            case 20:
                if (own.size() < 4) {
                    ALuint name = 0;
                    alGenBuffers(1, &name);
                    if (name != 0) {
                        own.push_back(name);
                        {
                            std::lock_guard<std::mutex> hold(madeLock);
                            made.push_back(name);
                        }
                        fill(name, 240 + pick(960), false, uint32_t(step));
                    }
                }
                break;
            default:
                if (!own.empty()) {
                    const std::size_t i = pick(uint32_t(own.size()));
                    // A buffer still queued somewhere stays; the end deletes it.
                    alDeleteBuffers(1, &own[i]);
                    own.erase(own.begin() + std::ptrdiff_t(i));
                }
                break;
            }
            if (step % 16 == 0) alGetError();
        }
    };

    // One more thread makes and destroys a third context on the speakers, so
    // that contexts come and go while buffers are deleted under every
    // context lock.
    std::atomic<bool> appsDone{false};
    std::thread churn([&] {
        for (int i = 0; i < 60 && !appsDone.load(); ++i) {
            if (ALCcontext* c = alcCreateContext(speakers, nullptr)) alcDestroyContext(c);
        }
    });
    std::vector<std::thread> apps;
    for (int i = 0; i < kAppThreads; ++i) apps.emplace_back(app, i);
    for (auto& t : apps) t.join();
    appsDone.store(true);
    churn.join();

    EXPECT_GT(playingSeen.load(), 0) << "the run never caught a source playing";

    std::vector<ALuint> allBuffers = shared;
    allBuffers.insert(allBuffers.end(), made.begin(), made.end());
    // The render threads still run: the counts must hold at any moment.
    expectCountsMatchQueues(contexts, allBuffers, "while rendering");

    // Stopped, no source holds a pending mark.
    for (ALCcontext* c : contexts) {
        ASSERT_EQ(alcMakeContextCurrent(c), ALC_TRUE);
        std::vector<ALuint> names;
        {
            CContext* context = fullContextOf(c);
            os::CLockHold hold(context->Lock());
            for (CContextSource* listed : context->Sources()) names.push_back(static_cast<CSource*>(listed)->Name());
        }
        if (names.empty()) continue;
        alGetError();  // whatever the threads left
        alSourceStopv(ALsizei(names.size()), names.data());
        ASSERT_EQ(alGetError(), AL_NO_ERROR);
        expectCountsMatchQueues(contexts, allBuffers, "after the stop");
        alDeleteSources(ALsizei(names.size()), names.data());
        ASSERT_EQ(alGetError(), AL_NO_ERROR);
        os::CLockHold hold(fullContextOf(c)->Lock());
        EXPECT_EQ(fullContextOf(c)->SourceCount(), 0u);
    }
    {
        os::CLockHold registry(bufferRegistryLock());
        for (ALuint name : allBuffers) {
            CBuffer* buffer = findBuffer(name);
            if (buffer == nullptr) continue;
            os::CLockHold hold(buffer->Lock());
            EXPECT_EQ(buffer->QueueRefCount(), 0u) << "buffer " << name;
            EXPECT_EQ(buffer->PendingCount(), 0u) << "buffer " << name;
        }
    }
    // Every buffer that is left goes now, and every name ever made is gone.
    alGetError();
    for (ALuint name : allBuffers) {
        if (alIsBuffer(name) != AL_TRUE) continue;
        alDeleteBuffers(1, &name);
        EXPECT_EQ(alGetError(), AL_NO_ERROR) << "buffer " << name;
    }
    for (ALuint name : allBuffers) EXPECT_EQ(alIsBuffer(name), AL_FALSE) << "buffer " << name;

    stopConsumers.store(true);
    drainSpeakers.join();
    drainHeadset.join();
    ASSERT_EQ(alcMakeContextCurrent(nullptr), ALC_TRUE);
    alcGetError(nullptr);
    for (ALCcontext* c : contexts) alcDestroyContext(c);
    EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
    EXPECT_EQ(alcCloseDevice(speakers), ALC_TRUE);
    EXPECT_EQ(alcCloseDevice(headset), ALC_TRUE);
    EXPECT_EQ(os::host::liveClients(kSpeakers), 0);
    EXPECT_EQ(os::host::liveClients(kHeadset), 0);
    EXPECT_EQ(os::host::liveWatches(kSpeakers), 0);
    EXPECT_EQ(os::host::liveWatches(kHeadset), 0);
}

} // namespace
} // namespace mrv::test

namespace mrv::test {
namespace {

// Calls on a source reach the current context through its lock alone, with
// no device lock: a context that stops being current and is destroyed at once
// must outlive every call that found it, and the calls after it find the new
// current context (where the doomed source's name is unknown). Meant for the
// `tsan` preset, where a call that touched the destroyed context is a report.
TEST_F(ConcurrencyTest, ContextDestroyedJustAfterLeavingCurrentOutlivesTheCallsOnIt) {
    ALCdevice* speakers = alcOpenDevice("Speakers");
    ASSERT_NE(speakers, nullptr);
    ALCcontext* stay = alcCreateContext(speakers, nullptr);
    ASSERT_NE(stay, nullptr);
    for (int round = 0; round < 12; ++round) {
        ALCcontext* doomed = alcCreateContext(speakers, nullptr);
        ASSERT_NE(doomed, nullptr);
        ASSERT_EQ(alcMakeContextCurrent(doomed), ALC_TRUE);
        ALuint source = 0;
        alGenSources(1, &source);
        ASSERT_EQ(alGetError(), AL_NO_ERROR);
        std::atomic<bool> stop{false};
        std::atomic<int> calls{0};
        std::vector<std::thread> callers;
        for (int t = 0; t < 3; ++t)
            callers.emplace_back([&, t] {
                const ALfloat position[3] = {float(t), 1.0f, -2.0f};
                while (!stop.load()) {
                    alSourcefv(source, AL_POSITION, position);
                    ALint state = 0;
                    alGetSourcei(source, AL_SOURCE_STATE, &state);
                    calls.fetch_add(1);
                }
            });
        while (calls.load() < 20) std::this_thread::yield();
        ASSERT_EQ(alcMakeContextCurrent(stay), ALC_TRUE);
        alcGetError(nullptr);
        alcDestroyContext(doomed);
        EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
        stop.store(true);
        for (auto& t : callers) t.join();
        alGetError();
        const ALfloat position[3] = {0, 0, 0};
        alSourcefv(source, AL_POSITION, position);
        EXPECT_EQ(alGetError(), AL_INVALID_NAME) << "round " << round;
    }
    ASSERT_EQ(alcMakeContextCurrent(nullptr), ALC_TRUE);
    alcDestroyContext(stay);
    EXPECT_EQ(alcCloseDevice(speakers), ALC_TRUE);
}

} // namespace
} // namespace mrv::test

namespace mrv::test {
namespace {

// The two-device pattern that once froze the library for good: contexts made
// and destroyed on the second device while calls run on the current context
// of the first, buffers are made and deleted (which takes every context
// lock) and the current context switches. A deadlock cannot be undone inside
// a process, so the pattern runs in a child process; this one watches each
// thread's count of finished operations in shared memory and fails the test
// (killing the child) when none moves for kStallMs, so that a deadlock fails
// this test and the run goes on. The child exits with the number of its own
// failed checks (and, under ThreadSanitizer, with its status when it
// reported a race or a lock-order inversion).
constexpr int kPatternThreads = 5;  // the child's main thread and four workers
constexpr auto kPatternRun = std::chrono::milliseconds(1500);
constexpr auto kStall = std::chrono::seconds(3);

struct PatternProgress {
    std::atomic<uint64_t> moves[kPatternThreads];
};
const char* const kPatternNames[kPatternThreads] = {"set-up and tear-down", "context churn on the headset",
                                                    "calls on the current context", "buffers made and deleted",
                                                    "current context switching"};

int runTwoDevicePattern(PatternProgress& progress) {
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "two-device pattern: %s\n", what);
            ++failures;
        }
    };
    auto moved = [&](int thread) { progress.moves[thread].fetch_add(1); };
    // The speakers come first in the device list, the headset after them.
    ALCdevice* speakers = alcOpenDevice("Speakers");
    ALCdevice* headset = alcOpenDevice("Headset");
    if (speakers == nullptr || headset == nullptr) return 1;
    ALCcontext* first = alcCreateContext(speakers, nullptr);
    ALCcontext* second = alcCreateContext(speakers, nullptr);
    ALCcontext* stay = alcCreateContext(headset, nullptr);
    if (first == nullptr || second == nullptr || stay == nullptr) return 1;
    std::vector<ALuint> sources;
    for (ALCcontext* c : {first, second}) {
        alcMakeContextCurrent(c);
        ALuint names[2] = {};
        alGenSources(2, names);
        sources.insert(sources.end(), names, names + 2);
    }
    check(alGetError() == AL_NO_ERROR, "sources could not be made");
    moved(0);

    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    workers.emplace_back([&] {
        for (uint32_t i = 0; !stop.load(); ++i) {
            if (ALCcontext* c = alcCreateContext(headset, nullptr)) {
                // Every other one is current for a moment, so that its
                // destruction has callers of it to wait for.
                if (i % 2 == 1 && alcMakeContextCurrent(c) == ALC_TRUE) alcMakeContextCurrent(first);
                alcDestroyContext(c);
            }
            moved(1);
        }
    });
    workers.emplace_back([&] {
        // Names of the other context are unknown in this one: a call that
        // fails still enters the context's lock.
        for (uint32_t i = 0; !stop.load(); ++i) {
            const ALuint s = sources[i % sources.size()];
            alSourcef(s, AL_GAIN, float(i % 100) / 100.0f);
            ALint state = 0;
            alGetSourcei(s, AL_SOURCE_STATE, &state);
            moved(2);
        }
    });
    workers.emplace_back([&] {
        const int16_t samples[64] = {};
        while (!stop.load()) {
            ALuint b = 0;
            alGenBuffers(1, &b);
            alBufferData(b, AL_FORMAT_MONO16, samples, sizeof samples, 22050);
            alDeleteBuffers(1, &b);
            moved(3);
        }
    });
    workers.emplace_back([&] {
        for (uint32_t i = 0; !stop.load(); ++i) {
            alcMakeContextCurrent(i % 2 == 0 ? first : second);
            moved(4);
        }
    });
    std::this_thread::sleep_for(kPatternRun);
    stop.store(true);
    for (auto& t : workers) t.join();
    moved(0);
    for (int t = 1; t < kPatternThreads; ++t) check(progress.moves[t].load() > 0, kPatternNames[t]);

    // Nothing is left behind: every churned context went, and both devices close.
    alcMakeContextCurrent(nullptr);
    alcGetError(nullptr);
    for (ALCcontext* c : {first, second, stay}) alcDestroyContext(c);
    check(alcGetError(nullptr) == ALC_NO_ERROR, "a context could not be destroyed");
    check(alcCloseDevice(speakers) == ALC_TRUE, "the speakers kept a context");
    check(alcCloseDevice(headset) == ALC_TRUE, "the headset kept a context");
    check(os::host::liveClients(kHeadset) == 0, "the headset kept an audio client");
    moved(0);
    return failures;
}

TEST_F(ConcurrencyTest, TwoDevicesContextChurnAgainstCallsBufferDeletionAndSwitchingNeverStall) {
    void* shared = mmap(nullptr, sizeof(PatternProgress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* progress = new (shared) PatternProgress{};
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) _exit(std::min(runTwoDevicePattern(*progress), 100));

    uint64_t seen[kPatternThreads] = {};
    auto lastMove = std::chrono::steady_clock::now();
    int status = 0;
    bool stalled = false;
    while (waitpid(child, &status, WNOHANG) == 0) {
        const auto now = std::chrono::steady_clock::now();
        for (int t = 0; t < kPatternThreads; ++t) {
            const uint64_t n = progress->moves[t].load();
            if (n != seen[t]) lastMove = now;
            seen[t] = n;
        }
        if (now - lastMove >= kStall) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            stalled = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (stalled) {
        std::string counts;
        for (int t = 0; t < kPatternThreads; ++t)
            counts += std::string("\n  ") + kPatternNames[t] + ": " + std::to_string(seen[t]) + " operations";
        ADD_FAILURE() << "no thread moved for " << std::chrono::seconds(kStall).count()
                      << " s: the library is deadlocked" << counts;
    } else {
        EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks, or a sanitizer report (above)";
        }
    }
    munmap(shared, sizeof(PatternProgress));
}

} // namespace
} // namespace mrv::test
