// Game threads and the streams' workers together: several threads create,
// fill, place (at once and deferred, committed through the listener), play,
// stop and release OpenAL-served and deferred 3D buffers, and set EAX
// properties and the listener, while a player thread stands in for the
// library's render thread. A watchdog ends the program when no call has
// returned for three seconds (a deadlock); every sample written is heard
// once, in order; the threads and handles the streams made are gone with
// the device, and no more of them are kept while it lives than it uses.
#include "proxy/stream.h"
#include "proxy/tests/proxy_fixture.h"

#include <atomic>
#include <cstdio>
#include <vector>

namespace quillon::test {
namespace {

// {0306A6A7-B224-11D2-99E5-0000E8D8C722}, {0306A6A8-...}: EAX 2.0 buffer and listener.
const GUID kEax2Buffer = {0x0306a6a7, 0xb224, 0x11d2, {0x99, 0xe5, 0x00, 0x00, 0xe8, 0xd8, 0xc7, 0x22}};
const GUID kEax2Listener = {0x0306a6a8, 0xb224, 0x11d2, {0x99, 0xe5, 0x00, 0x00, 0xe8, 0xd8, 0xc7, 0x22}};

constexpr int kGameThreads = 4;
constexpr DWORD kChunk = 882; // 10 ms of 44.1 kHz mono 16-bit
constexpr ULONGLONG kRunMs = 2000;
constexpr ULONGLONG kHangMs = 3000;

// What one buffer was given to play, to compare with what its source heard.
struct Played {
    uint32_t source;
    std::vector<BYTE> data;
    bool looping;
};

class Threads : public ProxyTest {
protected:
    struct Game {
        Threads* test;
        int index;
        std::vector<Played> played;
        int calls = 0;
    };

    // Marks that a call has returned, for the watchdog.
    void alive(int index) { progress_[index].store(GetTickCount64()); }

    static BYTE pattern(DWORD tag, DWORD k) { return static_cast<BYTE>((k * 7 + tag * 13 + 3) % 251 + 1); }

    template <class T> static T* view(IDirectSoundBuffer* b, REFIID iid) {
        void* p = nullptr;
        return SUCCEEDED(b->QueryInterface(iid, &p)) ? static_cast<T*>(p) : nullptr;
    }

    void play(Game& g, int round) {
        const int kind = round % 3; // a one-shot, a deferred one-shot, a looping buffer stopped early
        const DWORD tag = static_cast<DWORD>(g.index * 1000 + round);
        const DWORD bytes = (10 + (tag * 7) % 10) * kChunk;
        WAVEFORMATEX f = pcm(1, 44100);
        Ptr<IDirectSoundBuffer> b;
        DWORD flags = DSBCAPS_CTRL3D | (kind == 1 ? DSBCAPS_LOCDEFER : DSBCAPS_CTRLVOLUME);
        HRESULT hr = createBuffer(ds_.p, flags, &f, bytes, b);
        alive(g.index);
        if (FAILED(hr)) {
            ADD_FAILURE() << "CreateSoundBuffer: " << std::hex << hr;
            return;
        }
        Played p{0, std::vector<BYTE>(bytes), kind == 2};
        BYTE* at = nullptr;
        DWORD n = 0;
        if (SUCCEEDED(b->Lock(0, 0, reinterpret_cast<void**>(&at), &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER))) {
            for (DWORD k = 0; k < n; ++k) at[k] = p.data[k] = pattern(tag, k);
            b->Unlock(at, n, nullptr, 0);
        }
        alive(g.index);
        Ptr<IDirectSound3DBuffer> b3(view<IDirectSound3DBuffer>(b.p, IID_IDirectSound3DBuffer));
        if (b3.p != nullptr) {
            b3->SetPosition(float(g.index), 0, 1, DS3D_IMMEDIATE);
            b3->SetPosition(0, float(round % 5), 2, DS3D_DEFERRED);
            b3->SetMinDistance(2, DS3D_DEFERRED);
        }
        listener_->SetPosition(0, 0, float(round % 3), DS3D_DEFERRED);
        listener_->SetOrientation(0, 0, 1, 0, 1, 0, DS3D_DEFERRED);
        listener_->CommitDeferredSettings();
        listener_->SetVelocity(float(g.index), 0, 0, DS3D_IMMEDIATE);
        alive(g.index);
        if (FAILED(b->Play(0, 0, p.looping ? DSBPLAY_LOOPING : 0))) {
            ADD_FAILURE() << "Play";
            return;
        }
        if (CProxyBuffer* object = proxyBufferOf(b.p); object != nullptr && object->stream() != nullptr)
            p.source = object->stream()->source();
        Ptr<IKsPropertySet> ks(view<IKsPropertySet>(b.p, IID_IKsPropertySet));
        if (ks.p != nullptr) {
            LONG occlusion = -1000, room = -500;
            ks->Set(kEax2Buffer, 7, nullptr, 0, &occlusion, sizeof occlusion);
            ks->Set(kEax2Listener, 2, nullptr, 0, &room, sizeof room);
        }
        alive(g.index);
        // A one-shot until it has played to its end (a few seconds at most),
        // a looping buffer for 20 to 50 ms; the game watches its cursors
        // meanwhile.
        const ULONGLONG stopAt = GetTickCount64() + (p.looping ? 20 + tag % 30 : kHangMs);
        for (DWORD status = DSBSTATUS_PLAYING; status & DSBSTATUS_PLAYING;) {
            DWORD play = 0, write = 0;
            if (FAILED(b->GetStatus(&status)) || FAILED(b->GetCurrentPosition(&play, &write))) break;
            alive(g.index);
            if (GetTickCount64() >= stopAt) {
                if (!p.looping) ADD_FAILURE() << "a one-shot of " << bytes << " bytes never ended";
                break;
            }
            Sleep(1);
        }
        if (p.looping) b->Stop();
        alive(g.index);
        ks.reset();
        b3.reset();
        b.reset();
        alive(g.index);
        if (p.source != 0) g.played.push_back(std::move(p));
    }

    static DWORD WINAPI gameMain(void* arg) {
        auto* g = static_cast<Game*>(arg);
        const ULONGLONG end = GetTickCount64() + kRunMs;
        for (int round = 0; GetTickCount64() < end; ++round) g->test->play(*g, round);
        g->test->progress_[g->index].store(0); // done: the watchdog leaves it be
        return 0;
    }

    // The library's render thread: every millisecond each playing source
    // plays one chunk (which sets its event, so its worker refills it), the
    // streams' clock moving on by as much, and now and then, as after the
    // render thread was late, a pass long enough to run the source dry (its
    // worker restarts it).
    static DWORD WINAPI playerMain(void* arg) {
        auto* t = static_cast<Threads*>(arg);
        for (int pass = 1; !t->stop_.load(); ++pass) {
            {
                AudioLockGuard lock;
                advanceClock(10);
                for (const spy::SourceState& s : t->spy_->sources)
                    if (!s.deleted && s.state == 0x1012) t->play_(s.name, pass % 40 == 0 ? 100 : 1);
            }
            Sleep(1);
        }
        return 0;
    }

    static DWORD WINAPI watchdogMain(void* arg) {
        auto* t = static_cast<Threads*>(arg);
        while (!t->stop_.load()) {
            Sleep(50);
            const ULONGLONG now = GetTickCount64();
            for (int i = 0; i < kGameThreads; ++i) {
                ULONGLONG last = t->progress_[i].load();
                if (last != 0 && now > last + kHangMs) {
                    std::fprintf(stderr, "game thread %d: no call returned for %llu ms (a deadlock)\n", i,
                                 static_cast<unsigned long long>(now - last));
                    std::fflush(stderr);
                    TerminateProcess(GetCurrentProcess(), 3);
                }
            }
        }
        return 0;
    }

    Ptr<IDirectSound8> ds_;
    Ptr<IDirectSoundBuffer> primary_;
    Ptr<IDirectSound3DListener> listener_;
    std::atomic<ULONGLONG> progress_[kGameThreads] = {};
    std::atomic<bool> stop_{false};
};

TEST_F(Threads, GameThreadsAndWorkersTogether) {
    {
        // What the process keeps once a first device has made it (the
        // system's own handles, made on first use) is not the device's.
        Ptr<IDirectSound8> first;
        createDevice(first);
    }
    const LONG threadsWithout = threadCount(), handlesWithout = handleCount();
    createDevice(ds_);
    ASSERT_EQ(createBuffer(ds_.p, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, nullptr, 0, primary_), S_OK);
    ASSERT_EQ(primary_->QueryInterface(IID_IDirectSound3DListener, listener_.outv()), S_OK);
    const LONG threadsBefore = threadCount(), handlesBefore = handleCount();
    ASSERT_GT(threadsBefore, 0);
    ASSERT_GT(handlesBefore, 0);

    Game games[kGameThreads];
    HANDLE threads[kGameThreads + 2];
    for (int i = 0; i < kGameThreads; ++i) {
        games[i].test = this;
        games[i].index = i;
        alive(i);
        threads[i] = CreateThread(nullptr, 0, gameMain, &games[i], 0, nullptr);
        ASSERT_NE(threads[i], nullptr);
    }
    threads[kGameThreads] = CreateThread(nullptr, 0, playerMain, this, 0, nullptr);
    threads[kGameThreads + 1] = CreateThread(nullptr, 0, watchdogMain, this, 0, nullptr);
    WaitForMultipleObjects(kGameThreads, threads, TRUE, INFINITE);
    stop_.store(true);
    WaitForMultipleObjects(2, threads + kGameThreads, TRUE, INFINITE);
    for (HANDLE h : threads) CloseHandle(h);

    // Every buffer played what was written, once and in order: a one-shot
    // its bytes and then only the silence of its last chunk, a looping
    // buffer its bytes round and round.
    size_t buffers = 0;
    {
        AudioLockGuard lock;
        for (const Game& g : games)
            for (const Played& p : g.played) {
                ++buffers;
                const spy::SourceState* s = nullptr;
                for (const spy::SourceState& x : spy_->sources)
                    if (x.name == p.source) s = &x;
                ASSERT_NE(s, nullptr);
                const size_t bytes = p.data.size();
                if (!p.looping) {
                    ASSERT_GE(s->heard.size(), bytes) << "a one-shot played to its end";
                }
                for (size_t k = 0; k < s->heard.size(); ++k) {
                    const BYTE want = k < bytes || p.looping ? p.data[k % bytes] : 0;
                    if (s->heard[k] != want) {
                        ADD_FAILURE() << "source " << p.source << ": byte " << k << " of what it played";
                        break;
                    }
                }
            }
    }
    EXPECT_GE(buffers, size_t(kGameThreads * 3)) << "each thread played buffers of every kind";
    EXPECT_FALSE(spy_->eax.empty());

    // The device keeps its workers between buffers: no more than the
    // buffers the games held at once (one each: a released buffer's worker
    // is ready again when its Release returns), where a worker kept per
    // buffer would be hundreds.
    const LONG most = kGameThreads;
    EXPECT_LE(threadCount() - threadsBefore, most);
    EXPECT_LE(handleCount() - handlesBefore, 2 * most) << "a thread and an event each";
    // With the device, its workers and their events go (a thread that has
    // ended may stay listed a moment).
    listener_.reset();
    primary_.reset();
    ds_.reset();
    LONG threadsAfter = threadCount();
    for (int wait = 0; wait < 100 && threadsAfter != threadsWithout; ++wait) {
        Sleep(10);
        threadsAfter = threadCount();
    }
    EXPECT_EQ(threadsAfter, threadsWithout);
    EXPECT_EQ(handleCount(), handlesWithout);
}

} // namespace
} // namespace quillon::test
