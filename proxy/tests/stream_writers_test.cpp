// Games that stream through one looping buffer, each in its own way, against
// a model of the library that renders as at a sound card's pace: what each
// game writes must be heard exactly as written, and the cursors must keep
// the rules a game relies on.
#include "proxy/stream.h"
#include "proxy/tests/proxy_fixture.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace quillon::test {
namespace {

constexpr DWORD kRate = 48000;
constexpr DWORD kBytesPerMs = 96; // 48 kHz mono 16-bit

// The game's sound: never a zero byte, so that silence in what is heard
// shows where nothing was played, and never the same byte twice in a row
// of a few hundred, so that old ring content shows.
BYTE streamByte(ULONGLONG k) { return static_cast<BYTE>(1 + (k * 7 + 3) % 250); }

// What a game sees of the buffer and does with it, once a millisecond.
class Game {
public:
    virtual ~Game() = default;
    // Before Play: the ring as the game fills it.
    virtual void prefill() {}
    virtual void poll(int ms) = 0;
    void attach(IDirectSoundBuffer* b, DWORD ring) { b_ = b, ring_ = ring; }
    // A second of sound, then silence.
    static constexpr ULONGLONG kSound = kRate * 2;

protected:
    // Writes the next `bytes` of the sound at `offset` (wrapping).
    void put(DWORD offset, DWORD bytes) {
        BYTE *p1 = nullptr, *p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        ASSERT_EQ(b_->Lock(offset % ring_, bytes, reinterpret_cast<void**>(&p1), &n1, reinterpret_cast<void**>(&p2),
                           &n2, 0),
                  S_OK);
        for (DWORD i = 0; i < n1; ++i) p1[i] = next();
        for (DWORD i = 0; i < n2; ++i) p2[i] = next();
        ASSERT_EQ(b_->Unlock(p1, n1, p2, n2), S_OK);
    }
    BYTE next() { return written_ < kSound ? streamByte(written_++) : 0; }
    IDirectSoundBuffer* b_ = nullptr;
    DWORD ring_ = 0;
    ULONGLONG written_ = 0;
};

// A game that writes only just past the write cursor, a 2 ms piece at a
// time, from where it wrote last.
class JustPastWriter : public Game {
public:
    void poll(int) override {
        DWORD play = 0, write = 0;
        ASSERT_EQ(b_->GetCurrentPosition(&play, &write), S_OK);
        if (first_) game_ = write, first_ = false;
        const DWORD piece = 2 * kBytesPerMs;
        // How far the cursor is into what the game wrote (its own offset
        // stands at most a lap ahead).
        while ((game_ + ring_ - write) % ring_ < piece) {
            put(game_, piece);
            game_ = (game_ + piece) % ring_;
        }
    }

private:
    bool first_ = true;
    DWORD game_ = 0;
};

// SDL2's DirectSound driver: a ring of 8 chunks of 2048 frames; it writes
// the chunk after the one that holds the write cursor, then polls until the
// write cursor leaves that chunk.
class ChunkWriter : public Game {
public:
    static constexpr DWORD kChunk = 2048 * 2;
    void poll(int) override {
        DWORD play = 0, write = 0;
        ASSERT_EQ(b_->GetCurrentPosition(&play, &write), S_OK);
        const DWORD chunk = write / kChunk;
        if (chunk == last_) return;
        last_ = chunk;
        put((chunk + 1) % (ring_ / kChunk) * kChunk, kChunk);
    }

private:
    DWORD last_ = ~0u;
};

// PortAudio's DirectSound host: the ring filled before Play, then every few
// milliseconds it fills what lies between its own write offset and the play
// cursor.
class PlayCursorWriter : public Game {
public:
    void prefill() override { put(0, ring_); }
    void poll(int ms) override {
        if (ms % 3 != 0) return;
        DWORD play = 0, write = 0;
        ASSERT_EQ(b_->GetCurrentPosition(&play, &write), S_OK);
        const DWORD free = (play + ring_ - offset_) % ring_;
        if (free == 0) return;
        put(offset_, free);
        offset_ = (offset_ + free) % ring_;
    }

private:
    DWORD offset_ = 0;
};

// A game that fills the ring before Play and refills each quarter when the
// notification at its last byte fires.
class NotifyWriter : public Game {
public:
    ~NotifyWriter() override {
        for (HANDLE e : events_) CloseHandle(e);
    }
    void prefill() override {
        Ptr<IDirectSoundNotify> notify;
        ASSERT_EQ(b_->QueryInterface(IID_IDirectSoundNotify, notify.outv()), S_OK);
        DSBPOSITIONNOTIFY n[4];
        for (DWORD i = 0; i < 4; ++i) {
            events_[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            n[i] = {(i + 1) * ring_ / 4 - 1, events_[i]};
        }
        ASSERT_EQ(notify->SetNotificationPositions(4, n), S_OK);
        put(0, ring_);
    }
    void poll(int) override {
        for (int k = 0; k < 4; ++k) {
            if (WaitForSingleObject(events_[next_], 0) != WAIT_OBJECT_0) return;
            put(next_ * ring_ / 4, ring_ / 4);
            next_ = (next_ + 1) % 4;
        }
    }

private:
    HANDLE events_[4] = {};
    DWORD next_ = 0; // the quarter written next
};

enum class Writer { JustPast, Chunk, PlayCursor, Notify };

std::unique_ptr<Game> makeGame(Writer w) {
    switch (w) {
    case Writer::JustPast: return std::make_unique<JustPastWriter>();
    case Writer::Chunk: return std::make_unique<ChunkWriter>();
    case Writer::PlayCursor: return std::make_unique<PlayCursorWriter>();
    case Writer::Notify: return std::make_unique<NotifyWriter>();
    }
    return nullptr;
}

const char* nameOf(Writer w) {
    switch (w) {
    case Writer::JustPast: return "just past the write cursor";
    case Writer::Chunk: return "chunk writer";
    case Writer::PlayCursor: return "play-cursor writer";
    case Writer::Notify: return "notification-driven";
    }
    return "";
}

// Each writer's ring: SDL2's 8 x 2048 frames, the others a few hundred ms.
DWORD ringOf(Writer w) {
    switch (w) {
    case Writer::Chunk: return 8 * ChunkWriter::kChunk;
    case Writer::PlayCursor: return 200 * kBytesPerMs;
    default: return 400 * kBytesPerMs;
    }
}

// A stretch of the run in which the library's render thread does not run.
struct Stall {
    int from, ms;
};

class StreamWriters : public ProxyTest {
protected:
    // The library as it plays at a sound card's pace: its output buffer
    // (OALBUFSIZE) drains a millisecond a millisecond, and its render
    // thread tops it up every 10 ms, unless stalled; before the source
    // starts it holds the minimum fill (OALLOWSIZE) that its silent voice
    // keeps, so the first pass takes what the output buffer lacks of full.
    struct Library {
        int bufferMs = 60, minFillMs = 30;
        int fill = 0;
    };

    // Runs `game` on a fresh looping buffer for `ms` milliseconds, checking
    // the cursors each millisecond; returns what the library played.
    std::vector<uint8_t> run(Game& game, DWORD ring, const Library& model, const std::vector<Stall>& stalls, int ms,
                             int holdWorkerFrom = -1, int holdWorkerMs = 0) {
        Ptr<IDirectSound8> ds;
        createDevice(ds);
        WAVEFORMATEX f = pcm(1, kRate);
        Ptr<IDirectSoundBuffer> b;
        EXPECT_EQ(createBuffer(ds.p, DSBCAPS_CTRL3D | DSBCAPS_CTRLPOSITIONNOTIFY, &f, ring, b), S_OK);
        if (b.p == nullptr || typeOf(b.p) != 2u) {
            ADD_FAILURE() << "not served by the library";
            return {};
        }
        const uint32_t src = lastSource().name;
        COpenALStream* stream = proxyBufferOf(b.p)->stream();
        game.attach(b.p, ring);
        game.prefill();
        Library lib = model;
        lib.fill = lib.minFillMs;
        EXPECT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), S_OK);
        ULONGLONG playLin = 0, writeLin = 0, rendered = 0;
        DWORD lastPlay = 0, lastWrite = 0;
        std::unique_ptr<AudioLockGuard> worker; // held: the worker cannot service
        for (int t = 0; t < ms; ++t) {
            if (t == holdWorkerFrom) worker = std::make_unique<AudioLockGuard>();
            if (t == holdWorkerFrom + holdWorkerMs) worker.reset(), service(src);
            advanceClock(1);
            if (lib.fill > 0) --lib.fill;
            bool stalled = false;
            for (const Stall& s : stalls) stalled |= t >= s.from && t < s.from + s.ms;
            if (t % 10 == 0 && !stalled) {
                // A finished buffer sets the stream's event: the worker
                // services at once.
                const int before = queries(src);
                const size_t bytes = static_cast<size_t>(lib.bufferMs - lib.fill) * kBytesPerMs;
                if (render_(src, bytes) > 0 && !worker) waitQueries(src, before);
                rendered += bytes;
                lib.fill = lib.bufferMs;
            }
            // The worker's own wake-up, when the event would not come.
            const ULONGLONG due = stream->wakeTimeForTesting();
            if (!worker && due != 0 && testClock() >= due) service(src);

            DWORD play = 0, write = 0;
            EXPECT_EQ(b->GetCurrentPosition(&play, &write), S_OK);
            EXPECT_LT(play, ring);
            EXPECT_LT(write, ring);
            if (t > 0) {
                playLin += (play + ring - lastPlay) % ring;
                const DWORD step = (write + ring - lastWrite) % ring;
                // Twice the buffer's rate for the millisecond, and a frame.
                EXPECT_LE(step, 2 * kBytesPerMs + 2) << "the write cursor jumped at " << t << " ms";
                writeLin += step;
            } else {
                playLin = play;
                writeLin = play + (write + ring - play) % ring;
            }
            lastPlay = play;
            lastWrite = write;
            EXPECT_LE(playLin, writeLin) << "the play cursor ran ahead of the write cursor at " << t << " ms";
            EXPECT_LE(writeLin - playLin, ring / 2) << "more than half the buffer queued at " << t << " ms";
            if (HasFailure()) return {};
            game.poll(t);
            if (HasFatalFailure()) return {};
        }
        // The play cursor is what the library played, to the chunk it
        // plays now (30 ms at most).
        AudioLockGuard lock;
        for (auto& s : spy_->sources) {
            if (s.name != src) continue;
            EXPECT_LE(playLin, rendered - s.starved);
            EXPECT_GE(playLin + 30 * kBytesPerMs, rendered - s.starved);
            return s.heard;
        }
        return {};
    }

    // The worker's services so far (each asks how many buffers were played).
    int queries(uint32_t src) {
        AudioLockGuard lock;
        for (auto& s : spy_->sources)
            if (s.name == src) return s.queries;
        return 0;
    }
    // Waits until the worker has serviced the stream since `before`.
    void waitQueries(uint32_t src, int before) {
        for (int i = 0; i < 2000000; ++i) {
            if (queries(src) > before) return;
            Sleep(0);
        }
        ADD_FAILURE() << "the worker never serviced the stream";
    }
    // Sets the stream's event and waits until the worker has serviced it.
    void service(uint32_t src) {
        const int before = queries(src);
        HANDLE event = nullptr;
        {
            AudioLockGuard lock;
            for (auto& s : spy_->sources)
                if (s.name == src) event = s.event;
        }
        if (event == nullptr) return;
        SetEvent(event);
        waitQueries(src, before);
    }

    // What was heard, from the game's first byte on: the game's sound as it
    // wrote it. `whole`: in one piece, with silence only after it; else
    // silence may break it (the library took more than the queue held), but
    // nothing may be missing, repeated or old.
    static void expectHeard(const std::vector<uint8_t>& heard, bool whole) {
        const ULONGLONG written = Game::kSound;
        size_t k = 0;
        while (k < heard.size() && heard[k] == 0) ++k;
        ULONGLONG n = 0;
        for (; k < heard.size() && n < written; ++k) {
            if (heard[k] == 0 && !whole) continue;
            if (heard[k] != streamByte(n)) {
                ADD_FAILURE() << "byte " << n << " of the " << written << " the game wrote is heard as "
                              << int(heard[k]) << (heard[k] == 0 ? " (silence)" : "");
                return;
            }
            ++n;
        }
        EXPECT_EQ(n, written) << "the end of what the game wrote was not heard";
        for (; k < heard.size(); ++k)
            if (heard[k] != 0) {
                ADD_FAILURE() << "heard after the game's sound: byte " << int(heard[k]);
                return;
            }
    }
};

// At the defaults, with the library's first pass (its output buffer topped
// up from the minimum fill), three late passes 20 ms apart, and a stall
// that drains its whole output buffer: each writer is heard in one piece.
TEST_F(StreamWriters, EveryKindOfWriterIsHeardInOnePieceAtTheDefaults) {
    const std::vector<Stall> late = {{600, 20}, {640, 20}, {680, 20}, {800, 70}};
    for (Writer w : {Writer::JustPast, Writer::Chunk, Writer::PlayCursor, Writer::Notify}) {
        SCOPED_TRACE(nameOf(w));
        TearDown();
        start("");
        auto game = makeGame(w);
        const auto heard = run(*game, ringOf(w), Library{}, late, 2000);
        ASSERT_FALSE(HasFailure());
        expectHeard(heard, true);
    }
}

// The settings at their ends: every writer's sound is heard exactly once and
// in order, and in one piece wherever the queue can hold the library's
// largest pass within half the buffer.
TEST_F(StreamWriters, AtTheSettingsEndsNothingIsLostOrRepeated) {
    struct Case {
        const char* ini;
        Library lib;
    };
    const Case cases[] = {
        {"BUFFERS=3", {}},
        {"BUFFERS=20", {}},
        {"BUFSIZE=5", {}},
        {"BUFSIZE=30", {}},
        {"OALBUFSIZE=20\nOALLOWSIZE=20", {20, 20}},
        {"OALBUFSIZE=300\nOALLOWSIZE=20", {300, 20}},
        {"BUFFERS=20\nBUFSIZE=30\nOALBUFSIZE=300", {300, 30}},
        {"BUFFERS=3\nBUFSIZE=5\nOALBUFSIZE=20\nOALLOWSIZE=20", {20, 20}},
    };
    const std::vector<Stall> late = {{600, 20}, {640, 20}, {680, 20}};
    for (const Case& c : cases) {
        for (Writer w : {Writer::JustPast, Writer::Chunk, Writer::PlayCursor, Writer::Notify}) {
            SCOPED_TRACE(testing::Message() << nameOf(w) << " with " << c.ini);
            TearDown();
            start(c.ini);
            auto game = makeGame(w);
            const DWORD ring = ringOf(w);
            const auto heard = run(*game, ring, c.lib, late, 2000);
            ASSERT_FALSE(HasFailure());
            // The largest pass (the output buffer, when the render thread
            // was late) and a chunk fit in half the ring.
            const bool whole = static_cast<DWORD>(c.lib.bufferMs + 30) * kBytesPerMs <= ring / 2;
            expectHeard(heard, whole);
        }
    }
}

// The worker cannot service for longer than the queue lasts: the source
// runs dry. Its restart reads only what lies behind the write cursor the
// game was given, so the game that writes just past it hears what it wrote,
// after a silence.
TEST_F(StreamWriters, ASourceThatRanDryRestartsAtTheWriteCursor) {
    for (const char* ini : {"", "BUFFERS=3\nBUFSIZE=30"}) {
        SCOPED_TRACE(ini);
        TearDown();
        start(ini);
        JustPastWriter game;
        const auto heard = run(game, 400 * kBytesPerMs, Library{}, {{600, 20}, {640, 20}, {680, 20}}, 2000, 700, 250);
        ASSERT_FALSE(HasFailure());
        expectHeard(heard, false);
        size_t first = 0;
        while (first < heard.size() && heard[first] == 0) ++first;
        EXPECT_TRUE(std::find(heard.begin() + first, heard.end() - 2000, 0) != heard.end() - 2000)
            << "the source never ran dry: the test shows nothing";
    }
}

// A buffer shorter than the library's passes: an 80 ms ring of eight 10 ms
// chunks. Play reads no more than half of it, so what a chunk writer puts
// into the chunks after the write cursor is heard, not the ring's last lap.
TEST_F(StreamWriters, AShortRingIsNeverReadIntoItsNextLap) {
    class ShortChunkWriter : public Game {
    public:
        void poll(int) override {
            DWORD play = 0, write = 0;
            ASSERT_EQ(b_->GetCurrentPosition(&play, &write), S_OK);
            const DWORD chunk = 10 * kBytesPerMs;
            if (write / chunk == last_) return;
            last_ = write / chunk;
            put((last_ + 1) % 8 * chunk, chunk);
        }
        DWORD last_ = ~0u;
    } game;
    const auto heard = run(game, 80 * kBytesPerMs, Library{}, {}, 2000);
    ASSERT_FALSE(HasFailure());
    expectHeard(heard, false);
}

// The library took all that was queued and its event came once: the source
// stands dry and no event will come again. The worker looks again by itself
// once the write cursor lets the stream read, and restarts the source.
TEST_F(StreamWriters, ADrySourceRestartsWithoutAnEvent) {
    Ptr<IDirectSound8> ds;
    createDevice(ds);
    WAVEFORMATEX f = pcm(1, kRate);
    Ptr<IDirectSoundBuffer> b;
    ASSERT_EQ(createBuffer(ds.p, DSBCAPS_CTRL3D, &f, 400 * kBytesPerMs, b), S_OK);
    const uint32_t src = lastSource().name;
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    render_(src, 200 * kBytesPerMs);
    waitServiced(src);
    int plays = 0, state = 0;
    {
        AudioLockGuard lock;
        plays = lastSource().plays;
        state = lastSource().state;
    }
    ASSERT_EQ(state, AL_STOPPED) << "the source is dry";
    advanceClock(50);
    for (int i = 0; i < 2000 && plays < 2; ++i) {
        Sleep(1);
        AudioLockGuard lock;
        plays = lastSource().plays;
    }
    EXPECT_EQ(plays, 2) << "restarted once the write cursor had moved on";
}

} // namespace
} // namespace quillon::test
