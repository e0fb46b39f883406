// The device's voices and its pool of workers: a released buffer's voice is
// free for the next buffer when its Release returns, GetCaps's free count is
// what the next creation gets, waves of buffers take the same workers, and
// no stream is left behind whatever the system refused the workers.
#include "proxy/tests/proxy_fixture.h"

#include <atomic>
#include <deque>
#include <optional>
#include <vector>

namespace quillon::test {
namespace {

// The default MAXBUFS; the spy makes 66 sources a context, as the library.
constexpr int kMaxBufs = 64;
// A buffer the library must serve: one it refuses fails its creation
// (DSERR_CONTROLUNAVAIL) instead of going to the system.
constexpr DWORD kHardware3D = DSBCAPS_CTRL3D | DSBCAPS_LOCHARDWARE;

class Voices : public ProxyTest {
protected:
    void SetUp() override {
        ProxyTest::SetUp();
        createDevice(ds_);
    }
    HRESULT make(Ptr<IDirectSoundBuffer>& b, DWORD flags = kHardware3D, DWORD bytes = 22050) {
        WAVEFORMATEX f = pcm(1, 22050);
        return createBuffer(ds_.p, flags, &f, bytes, b);
    }
    // The sources the library holds (the spy's, not yet deleted).
    int liveSources() {
        AudioLockGuard lock;
        int n = 0;
        for (const spy::SourceState& s : spy_->sources) n += s.deleted ? 0 : 1;
        return n;
    }
    // The library plays a chunk of every playing source, as its render
    // thread does, so that the workers are busy while the game makes and
    // releases buffers.
    void playAll() {
        advanceClock(20);
        AudioLockGuard lock;
        for (const spy::SourceState& s : spy_->sources)
            if (!s.deleted && s.state == AL_PLAYING) play_(s.name, 1);
    }
    // GetCaps's free count is exactly what the next creations get: that many
    // buffers the library must serve are made, and one more is refused.
    void expectFreeVoicesMade(std::deque<Ptr<IDirectSoundBuffer>>& extra) {
        const LONG free = freeVoices(ds_.p);
        for (LONG i = 0; i < free; ++i) {
            extra.emplace_back();
            ASSERT_EQ(make(extra.back()), S_OK) << i << " of the " << free << " voices GetCaps said were free";
        }
        Ptr<IDirectSoundBuffer> more;
        EXPECT_EQ(make(more), DSERR_CONTROLUNAVAIL) << "one more than GetCaps said";
        EXPECT_EQ(freeVoices(ds_.p), 0);
    }
public:
    IDirectSound8* device() const { return ds_.p; }
    using ProxyTest::createBuffer;

protected:
    Ptr<IDirectSound8> ds_;
};

// Rounds of MAXBUFS buffers, all playing, released one after another and
// made again at once: each release leaves its voice free, and the next
// round is made whole. In every other round the test holds the audio lock
// meanwhile, as when the pool's thread has not yet deleted a source of the
// released buffers: the creations must not wait for it.
TEST_F(Voices, RoundsOfMaxBufsAreReleasedAndMadeAgainAtOnce) {
    std::vector<Ptr<IDirectSoundBuffer>> b(kMaxBufs);
    for (auto& one : b) {
        ASSERT_EQ(make(one), S_OK);
        ASSERT_EQ(one->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    }
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        playAll();
        std::optional<AudioLockGuard> beforeThePool;
        if (round % 2 == 0) beforeThePool.emplace();
        for (int i = 0; i < kMaxBufs; ++i) {
            b[i].reset();
            EXPECT_EQ(freeVoices(ds_.p), i + 1) << "after release " << i;
        }
        for (int i = 0; i < kMaxBufs; ++i) {
            ASSERT_EQ(make(b[i]), S_OK) << "buffer " << i;
            ASSERT_EQ(b[i]->Play(0, 0, DSBPLAY_LOOPING), S_OK);
        }
        std::deque<Ptr<IDirectSoundBuffer>> none;
        expectFreeVoicesMade(none);
    }
    for (auto& one : b) one.reset();
    EXPECT_TRUE(eventually([&] { return liveSources() == 0; })) << "the released buffers' sources are deleted";
}

// At the budget, one buffer released and another made in its place, over
// and over (half the time before the pool's thread can run): GetCaps says
// one is free after each release, and it is.
TEST_F(Voices, OneAtATimeReplacementAtTheBudget) {
    std::vector<Ptr<IDirectSoundBuffer>> b(kMaxBufs);
    for (auto& one : b) {
        ASSERT_EQ(make(one), S_OK);
        ASSERT_EQ(one->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    }
    for (int n = 0; n < 5 * kMaxBufs; ++n) {
        Ptr<IDirectSoundBuffer>& one = b[static_cast<size_t>(n % kMaxBufs)];
        std::optional<AudioLockGuard> beforeThePool;
        if (n % 2 == 0) beforeThePool.emplace();
        one.reset();
        ASSERT_EQ(freeVoices(ds_.p), 1) << "replacement " << n;
        ASSERT_EQ(make(one), S_OK) << "replacement " << n;
        ASSERT_EQ(one->Play(0, 0, DSBPLAY_LOOPING), S_OK);
        EXPECT_EQ(freeVoices(ds_.p), 0);
        beforeThePool.reset();
        if (n % 4 == 0) playAll();
    }
}

// A deferred buffer's one-shot that played to its end gives its voice back
// but keeps its source until the game plays or releases the buffer again:
// GetCaps counts no voice the library has no source left for.
TEST_F(Voices, EndedDeferredOneShotsKeepTheirSourcesCounted) {
    constexpr int kEnded = 3; // with them, 64 voices would need 67 sources
    constexpr DWORD kBytes = 4410; // 10 chunks of 10 ms
    std::vector<Ptr<IDirectSoundBuffer>> deferred(kEnded);
    for (auto& d : deferred) {
        ASSERT_EQ(make(d, DSBCAPS_LOCDEFER | DSBCAPS_CTRL3D, kBytes), S_OK);
        ASSERT_EQ(d->Play(0, 0, 0), S_OK);
        playChunks(lastSource().name, 12);
        DWORD status = 1;
        ASSERT_EQ(d->GetStatus(&status), S_OK);
        ASSERT_EQ(status, 0u) << "the one-shot has ended";
    }
    EXPECT_EQ(freeVoices(ds_.p), spy::kSourcesPerContext - kEnded);
    std::deque<Ptr<IDirectSoundBuffer>> b;
    expectFreeVoicesMade(b);
    EXPECT_EQ(spy_->sourcesRefused, 0) << "the library was asked for no source it could not make";
}

class VoicesAtTheLastSource : public Voices {
protected:
    // Two deferred one-shots that ended keep two of the library's sources;
    // with `held` hardware buffers beside them, the library has 64 - `held`
    // sources to spare, and the device as many voices.
    void fill(int held) {
        for (int i = 0; i < 2; ++i) {
            ended_.emplace_back();
            ASSERT_EQ(make(ended_.back(), DSBCAPS_LOCDEFER | DSBCAPS_CTRL3D, 2205), S_OK);
            ASSERT_EQ(ended_.back()->Play(0, 0, 0), S_OK);
            playChunks(lastSource().name, 12);
            DWORD status = 1;
            ASSERT_EQ(ended_.back()->GetStatus(&status), S_OK);
            ASSERT_EQ(status, 0u) << "the one-shot has ended";
        }
        for (int i = 0; i < held; ++i) {
            held_.emplace_back();
            ASSERT_EQ(make(held_.back()), S_OK);
        }
        ASSERT_EQ(freeVoices(ds_.p), kMaxBufs - held);
    }
    // A format no buffer of the device had yet: the library is asked to try it.
    static WAVEFORMATEX untried() { return pcm(1, 44100); }
    std::deque<Ptr<IDirectSoundBuffer>> ended_, held_;
};

// A deferred buffer first played when the library had no source to spare
// for a trial of its format plays on the system then; played again once
// the library has one, it takes a voice, as a new buffer of that format does.
TEST_F(VoicesAtTheLastSource, ADeferredBufferTakesAVoiceOnceTheLibraryHasASourceForIt) {
    fill(kMaxBufs);
    WAVEFORMATEX f = untried();
    Ptr<IDirectSoundBuffer> d;
    ASSERT_EQ(createBuffer(ds_.p, DSBCAPS_LOCDEFER | DSBCAPS_CTRL3D, &f, 44100, d), S_OK);
    ASSERT_EQ(d->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    EXPECT_EQ(fakeState()->playing, 1u) << "no source to spare: the system plays it";
    ASSERT_EQ(d->Stop(), S_OK);
    held_.back().reset(); // a voice, and its source, free again
    ASSERT_EQ(d->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    EXPECT_EQ(fakeState()->playing, 0u) << "the library plays it";
    EXPECT_EQ(freeVoices(ds_.p), 0);
    ASSERT_EQ(d->Stop(), S_OK);
}

// A format trial holds one of the library's sources for a moment; at the
// last voice, a creation beside it gets that voice all the same, as GetCaps
// says meanwhile.
TEST_F(VoicesAtTheLastSource, AFormatTrialLeavesTheLastVoiceToACreationBesideIt) {
    fill(kMaxBufs - 1);
    HANDLE reached = CreateEventW(nullptr, TRUE, FALSE, nullptr), release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        AudioLockGuard lock;
        spy_->onQueue = {reached, release};
    }
    struct Create {
        Voices* test;
        DWORD flags;
        WAVEFORMATEX format;
        Ptr<IDirectSoundBuffer> buffer;
        HRESULT hr = E_FAIL;
    };
    auto run = [](void* p) -> DWORD {
        auto* c = static_cast<Create*>(p);
        c->hr = c->test->createBuffer(c->test->device(), c->flags, &c->format, 22050, c->buffer);
        return 0;
    };
    Create trial{this, DSBCAPS_CTRL3D, untried(), {}}, beside{this, kHardware3D, pcm(1, 22050), {}};
    HANDLE trialThread = CreateThread(nullptr, 0, run, &trial, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(reached, 5000), WAIT_OBJECT_0) << "the trial of the new format";
    EXPECT_EQ(freeVoices(ds_.p), 1) << "the trial's source is no buffer's";
    HANDLE besideThread = CreateThread(nullptr, 0, run, &beside, 0, nullptr);
    // Refused, it would be done at once; taken, it waits for the trial.
    WaitForSingleObject(besideThread, 200);
    SetEvent(release);
    ASSERT_EQ(WaitForSingleObject(trialThread, 5000), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(besideThread, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(beside.hr, S_OK) << "the last voice";
    EXPECT_EQ(trial.hr, S_OK);
    EXPECT_EQ(typeOf(trial.buffer.p), 1u) << "no voice left for it: the system's";
    EXPECT_EQ(freeVoices(ds_.p), 0);
    for (HANDLE h : {reached, release, trialThread, besideThread}) CloseHandle(h);
}

// Workers the system refuses a thread or whose wait fails.
std::atomic<int> g_refuseThreads{0}, g_threadsRefused{0};
std::atomic<int> g_failWaits{0}, g_waitsFailed{0};

bool take(std::atomic<int>& count) {
    for (int n = count.load(); n > 0;)
        if (count.compare_exchange_weak(n, n - 1)) return true;
    return false;
}

HANDLE WINAPI refusingCreateThread(LPSECURITY_ATTRIBUTES a, SIZE_T stack, LPTHREAD_START_ROUTINE start, LPVOID arg,
                                   DWORD flags, LPDWORD id) {
    if (take(g_refuseThreads)) {
        ++g_threadsRefused;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return CreateThread(a, stack, start, arg, flags, id);
}

DWORD WINAPI failingWait(HANDLE h, DWORD ms) {
    if (take(g_failWaits)) {
        ++g_waitsFailed;
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return WaitForSingleObject(h, ms);
}

const WorkerSystem kRefusingSystem = {refusingCreateThread, failingWait};

class Workers : public Voices {
protected:
    void SetUp() override {
        ProxyTest::SetUp();
        {
            // What the process keeps once a first device has made it is
            // not the device's, nor the thread with which GoogleTest
            // watches this one from its first trace on.
            Ptr<IDirectSound8> first;
            createDevice(first);
            SCOPED_TRACE("");
        }
        threadsWithout_ = threadCount();
        g_refuseThreads = g_threadsRefused = g_failWaits = g_waitsFailed = 0;
        CWorkerPool::SetSystemForTesting(&kRefusingSystem);
        createDevice(ds_);
    }
    void TearDown() override {
        CWorkerPool::SetSystemForTesting(nullptr);
        Voices::TearDown();
    }
    // The device goes first, then the buffer that keeps its engine: at that
    // release the engine closes, with every stream its pool served destroyed
    // and its workers ended. (Their handles are not counted here: the first
    // contention on a lock the process keeps makes a handle of its own.)
    void expectAllGoneAtClose(Ptr<IDirectSoundBuffer>& last) {
        ds_.reset();
        EXPECT_EQ(spy_->contexts, 1) << "the buffer keeps the engine";
        last.reset();
        EXPECT_EQ(spy_->contexts, 0);
        EXPECT_EQ(liveSources(), 0) << "every stream's source was deleted";
        EXPECT_EQ(spy_->callsWithoutContext, 0);
        EXPECT_TRUE(eventually([&] { return threadCount() == threadsWithout_; }))
            << threadCount() - threadsWithout_ << " threads left";
    }
    uint32_t sourceOf(IDirectSoundBuffer* b) {
        CProxyBuffer* object = proxyBufferOf(b);
        return object != nullptr && object->stream() != nullptr ? object->stream()->source() : 0;
    }
    bool deleted(uint32_t source) {
        AudioLockGuard lock;
        for (const spy::SourceState& s : spy_->sources)
            if (s.name == source) return s.deleted;
        return false;
    }
    LONG threadsWithout_ = 0;
};

// Waves of buffers, a level's worth and then another, the next wave made
// after the last one went or as it goes, buffer by buffer: each wave takes
// the workers the last one left, so the device's threads and handles stay
// where the first wave took them.
TEST_F(Workers, WavesOfBuffersTakeTheSameWorkers) {
    constexpr int kWave = 24;
    const LONG threadsBefore = threadCount();
    std::vector<Ptr<IDirectSoundBuffer>> b(kWave);
    auto madeAndPlayed = [&](Ptr<IDirectSoundBuffer>& one) {
        ASSERT_EQ(make(one), S_OK);
        ASSERT_EQ(one->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    };
    for (auto& one : b) ASSERT_NO_FATAL_FAILURE(madeAndPlayed(one));
    // The pool's thread starts the first wave's threads.
    ASSERT_TRUE(eventually([&] { return threadCount() == threadsBefore + kWave; }))
        << threadCount() - threadsBefore << " threads for " << kWave << " buffers";
    const LONG threads = threadCount(), handles = handleCount();
    for (int wave = 1; wave < 5; ++wave) {
        SCOPED_TRACE(testing::Message() << "wave " << wave);
        playAll();
        if (wave % 2 == 0) {
            for (auto& one : b) one.reset();
            for (auto& one : b) ASSERT_NO_FATAL_FAILURE(madeAndPlayed(one));
        } else {
            for (auto& one : b) {
                one.reset();
                ASSERT_NO_FATAL_FAILURE(madeAndPlayed(one));
            }
        }
        EXPECT_EQ(handleCount(), handles) << "an event and a thread per worker";
        Sleep(50); // a new worker's thread would be started by now
        EXPECT_EQ(threadCount(), threads);
    }
    for (auto& one : b) one.reset();
    Ptr<IDirectSoundBuffer> last;
    ASSERT_EQ(make(last), S_OK);
    expectAllGoneAtClose(last);
}

// A worker the system refuses a thread leaves its stream silent, but the
// stream still goes with its buffer, and no later buffer gets that worker.
TEST_F(Workers, ARefusedThreadLeavesNoStreamBehind) {
    const LONG threadsBefore = threadCount();
    g_refuseThreads = 1;
    Ptr<IDirectSoundBuffer> silent, b;
    ASSERT_EQ(make(silent), S_OK);
    ASSERT_EQ(make(b), S_OK);
    // The pool's thread starts the workers' threads in turn: once the
    // second runs, the first was refused.
    ASSERT_TRUE(eventually([&] { return threadCount() == threadsBefore + 1; }));
    ASSERT_EQ(g_threadsRefused.load(), 1);
    ASSERT_EQ(silent->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    const uint32_t source = sourceOf(silent.p);
    silent.reset();
    EXPECT_TRUE(eventually([&] { return deleted(source); })) << "the stream went with its buffer";

    Ptr<IDirectSoundBuffer> next;
    ASSERT_EQ(make(next), S_OK);
    ASSERT_EQ(next->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    playChunks(sourceOf(next.p), 3); // served by a worker whose thread runs
    b.reset();
    expectAllGoneAtClose(next);
}

// A worker whose wait fails goes on serving its stream by the clock, and
// the stream goes at the engine's close.
TEST_F(Workers, AFailedWaitLeavesTheStreamServed) {
    Ptr<IDirectSoundBuffer> b;
    ASSERT_EQ(make(b), S_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    const uint32_t source = sourceOf(b.p);
    playChunks(source, 2);
    g_failWaits = 1;
    playChunks(source, 1); // wakes the worker, whose next wait fails
    ASSERT_TRUE(eventually([] { return g_waitsFailed.load() == 1; }));
    playChunks(source, 3);
    expectAllGoneAtClose(b);
}

} // namespace
} // namespace quillon::test
