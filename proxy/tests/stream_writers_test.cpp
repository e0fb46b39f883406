// Games that stream through one buffer, each in the order of calls of a real
// program, against a model of the library that renders as at a sound card's
// pace: what each game writes must be heard exactly as written, and the
// cursors must keep the rules a game relies on.
#include "proxy/stream.h"
#include "proxy/tests/proxy_fixture.h"

#include <algorithm>
#include <cmath>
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
    // The buffer it plays through.
    virtual DWORD ring() const = 0;
    virtual DWORD flags() const { return DSBCAPS_CTRL3D | DSBCAPS_CTRLPOSITIONNOTIFY; }
    // Its bytes of sound (a second, unless set); silence after them.
    virtual ULONGLONG sound() const { return sound_; }
    void setSound(ULONGLONG bytes) { sound_ = bytes; }
    // Up to Play, and Play.
    virtual void start() { ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK); }
    virtual void poll(int ms) = 0;
    // Whether the buffer plays on from start to end (no Stop and Play of
    // the game's own), so that its cursors move on throughout.
    virtual bool continuous() const { return true; }
    void attach(IDirectSoundBuffer* b) { b_ = b; }

protected:
    // Writes the next `bytes` of the sound at `offset` (wrapping).
    void put(DWORD offset, DWORD bytes) {
        BYTE *p1 = nullptr, *p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        ASSERT_EQ(b_->Lock(offset % ring(), bytes, reinterpret_cast<void**>(&p1), &n1, reinterpret_cast<void**>(&p2),
                           &n2, 0),
                  S_OK);
        for (DWORD i = 0; i < n1; ++i) p1[i] = next();
        for (DWORD i = 0; i < n2; ++i) p2[i] = next();
        ASSERT_EQ(b_->Unlock(p1, n1, p2, n2), S_OK);
    }
    BYTE next() { return written_ < sound() ? streamByte(written_++) : 0; }
    void cursors(DWORD& play, DWORD& write) { ASSERT_EQ(b_->GetCurrentPosition(&play, &write), S_OK); }
    IDirectSoundBuffer* b_ = nullptr;
    ULONGLONG written_ = 0;
    ULONGLONG sound_ = kRate * 2;
};

// A game that writes only just past the write cursor, a 2 ms piece at a
// time, from where it wrote last.
class JustPastWriter : public Game {
public:
    explicit JustPastWriter(DWORD ring = 400 * kBytesPerMs) : ring_(ring) {}
    DWORD ring() const override { return ring_; }
    void poll(int) override {
        DWORD play = 0, write = 0;
        cursors(play, write);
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
    DWORD ring_;
    bool first_ = true;
    DWORD game_ = 0;
};

// SDL2's DirectSound driver: a looping ring of 8 chunks, silent at first.
// Before Play it writes the chunk after the one that holds the write cursor
// (0 then: the second chunk); after Play it polls until the write cursor
// leaves the chunk it stood in, and writes the chunk after the one it
// stands in now.
class Sdl2Writer : public Game {
public:
    // `firstLook`: ms after Play of its first look (a busy machine holds it).
    explicit Sdl2Writer(DWORD frames, int firstLook = 0) : chunk_(2 * frames), firstLook_(firstLook) {}
    DWORD ring() const override { return 8 * chunk_; }
    void start() override {
        writeNext();
        ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    }
    void poll(int ms) override {
        if (ms < firstLook_) return;
        DWORD play = 0, write = 0;
        cursors(play, write);
        if (write / chunk_ != last_) writeNext();
    }

private:
    void writeNext() {
        DWORD play = 0, write = 0;
        cursors(play, write);
        last_ = write / chunk_;
        put((last_ + 1) % 8 * chunk_, chunk_);
    }
    DWORD chunk_;
    int firstLook_;
    DWORD last_ = 0;
};

// PortAudio's DirectSound host: the ring filled before Play, then every few
// milliseconds it fills what lies between its own write offset and the play
// cursor.
class PlayCursorWriter : public Game {
public:
    DWORD ring() const override { return 200 * kBytesPerMs; }
    void start() override {
        put(0, ring());
        Game::start();
    }
    void poll(int ms) override {
        if (ms % 3 != 0) return;
        DWORD play = 0, write = 0;
        cursors(play, write);
        const DWORD free = (play + ring() - offset_) % ring();
        if (free == 0) return;
        put(offset_, free);
        offset_ = (offset_ + free) % ring();
    }

private:
    DWORD offset_ = 0;
};

// A game that fills the ring before Play and refills each quarter when the
// notification at its last frame fires.
class NotifyWriter : public Game {
public:
    ~NotifyWriter() override {
        for (HANDLE e : events_) CloseHandle(e);
    }
    DWORD ring() const override { return 400 * kBytesPerMs; }
    void start() override {
        Ptr<IDirectSoundNotify> notify;
        ASSERT_EQ(b_->QueryInterface(IID_IDirectSoundNotify, notify.outv()), S_OK);
        DSBPOSITIONNOTIFY n[4];
        for (DWORD i = 0; i < 4; ++i) {
            events_[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            n[i] = {(i + 1) * ring() / 4 - 2, events_[i]};
        }
        ASSERT_EQ(notify->SetNotificationPositions(4, n), S_OK);
        put(0, ring());
        Game::start();
    }
    void poll(int) override {
        for (int k = 0; k < 4; ++k) {
            if (WaitForSingleObject(events_[next_], 0) != WAIT_OBJECT_0) return;
            put(next_ * ring() / 4, ring() / 4);
            next_ = (next_ + 1) % 4;
        }
    }

private:
    HANDLE events_[4] = {};
    DWORD next_ = 0; // the quarter written next
};

// A one-shot of 500 ms with a notification at its last frame: the game
// stops the buffer when it fires. All of it must have been heard.
class StopAtNotification : public Game {
public:
    ~StopAtNotification() override {
        if (last_ != nullptr) CloseHandle(last_);
    }
    DWORD ring() const override { return 500 * kBytesPerMs; }
    ULONGLONG sound() const override { return ring(); }
    bool continuous() const override { return false; }
    void start() override {
        last_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        Ptr<IDirectSoundNotify> notify;
        ASSERT_EQ(b_->QueryInterface(IID_IDirectSoundNotify, notify.outv()), S_OK);
        DSBPOSITIONNOTIFY n = {ring() - 2, last_};
        ASSERT_EQ(notify->SetNotificationPositions(1, &n), S_OK);
        put(0, ring());
        ASSERT_EQ(b_->Play(0, 0, 0), S_OK);
    }
    void poll(int) override {
        if (WaitForSingleObject(last_, 0) == WAIT_OBJECT_0) {
            ASSERT_EQ(b_->Stop(), S_OK);
        }
    }

private:
    HANDLE last_ = nullptr;
};

// A one-shot of a second, paused part way by Stop, GetCurrentPosition, and
// then (with `seek`) SetCurrentPosition to that position, and Play.
class PausingGame : public Game {
public:
    explicit PausingGame(bool seek) : seek_(seek) {}
    DWORD ring() const override { return 1000 * kBytesPerMs; }
    ULONGLONG sound() const override { return ring(); }
    bool continuous() const override { return false; }
    void start() override {
        put(0, ring());
        ASSERT_EQ(b_->Play(0, 0, 0), S_OK);
    }
    void poll(int ms) override {
        DWORD play = 0, write = 0;
        if (ms == 380) {
            ASSERT_EQ(b_->Stop(), S_OK);
            cursors(play, write);
            ASSERT_LT(play, ring()) << "inside the buffer";
            ASSERT_EQ(write, play);
            stoppedAt_ = play;
        } else if (ms == 680) {
            if (seek_) {
                ASSERT_EQ(b_->SetCurrentPosition(stoppedAt_), S_OK);
            }
            ASSERT_EQ(b_->Play(0, 0, 0), S_OK);
            cursors(play, write);
            ASSERT_EQ(play, stoppedAt_) << "Play goes on where it stopped";
        }
    }

private:
    bool seek_;
    DWORD stoppedAt_ = 0;
};

// A stretch of the run in which the library's render thread does not run.
struct Stall {
    int from, ms;
};

class StreamWriters : public ProxyTest {
protected:
    // The library as it plays at a sound card's pace: the card drains its
    // output buffer (OALBUFSIZE) `cardRate` ms a millisecond of the
    // stream's clock (the two clocks drift apart), and its render thread
    // tops it up every 10 ms, unless stalled. At the start it holds
    // `startFill` ms: the minimum fill (OALLOWSIZE) that its silent voice
    // keeps while no source plays (-1), so the first pass takes what the
    // output buffer lacks of full; all of it when another source already
    // played; nothing when its render thread was late just then.
    enum { kMinimumFill = -1 };
    struct Library {
        int bufferMs = 60, minFillMs = 30;
        double cardRate = 1.0;
        int startFill = kMinimumFill;
        // Times (ms) at which the card takes `gulpMs` more at once and then
        // that long nothing: Wine's audio thread, late on a busy machine,
        // moves all it holds on to the card at once, so that the library's
        // next pass takes several passes' worth.
        std::vector<int> gulps = {};
        int gulpMs = 20;
        // From `rushFrom` ms for `rushMs` the card takes `rushRate` times the
        // clock: its queue filling up again after a stall.
        int rushFrom = 0, rushMs = 0;
        double rushRate = 1.0;
    };

    // Runs `game` on a fresh buffer for `ms` milliseconds, checking the
    // cursors each millisecond; returns what the library played.
    // `startLead`: where the write cursor may stand at Play, at most.
    std::vector<uint8_t> run(Game& game, const Library& model, const std::vector<Stall>& stalls, int ms,
                             DWORD startLead, int holdWorkerFrom = -1, int holdWorkerMs = 0) {
        Ptr<IDirectSound8> ds;
        createDevice(ds);
        WAVEFORMATEX f = pcm(1, kRate);
        const DWORD ring = game.ring();
        Ptr<IDirectSoundBuffer> b;
        EXPECT_EQ(createBuffer(ds.p, game.flags(), &f, ring, b), S_OK);
        if (b.p == nullptr || typeOf(b.p) != 2u) {
            ADD_FAILURE() << "not served by the library";
            return {};
        }
        const uint32_t src = lastSource().name;
        COpenALStream* stream = proxyBufferOf(b.p)->stream();
        const DWORD chunk = stream->chunkBytes();
        const int chunkMs = std::max(1, static_cast<int>(chunk / kBytesPerMs));
        game.attach(b.p);
        game.start();
        if (testing::Test::HasFatalFailure()) return {};
        double fill = model.startFill == kMinimumFill ? model.minFillMs : model.startFill;
        double taken = 0; // ms the library has taken, rendered as whole frames
        ULONGLONG rendered = 0;
        ULONGLONG playLin = 0, writeLin = 0;
        DWORD lastPlay = 0, lastWrite = 0, status = 0, lastStatus = 0;
        std::unique_ptr<AudioLockGuard> worker; // held: the worker cannot service
        int held = 0; // ms the card takes nothing after a gulp
        for (int t = 0; t < ms; ++t) {
            if (t == holdWorkerFrom) worker = std::make_unique<AudioLockGuard>();
            if (t == holdWorkerFrom + holdWorkerMs) worker.reset(), service(src);
            if (t > 0) advanceClock(1);
            const bool rushing = t >= model.rushFrom && t < model.rushFrom + model.rushMs;
            double drain = t > 0 ? (rushing ? model.rushRate : model.cardRate) : 0;
            if (held > 0) drain = 0, --held;
            for (int g : model.gulps)
                if (t == g) drain += model.gulpMs, held = model.gulpMs;
            fill = std::max(0.0, fill - drain);
            bool stalled = false;
            for (const Stall& s : stalls) stalled |= t >= s.from && t < s.from + s.ms;
            if (t % 10 == 0 && !stalled) {
                // A finished buffer sets the stream's event: the worker
                // services at once.
                taken += model.bufferMs - fill;
                const ULONGLONG due = static_cast<ULONGLONG>(taken * kBytesPerMs) / 2 * 2;
                const int before = queries(src);
                if (render_(src, due - rendered) > 0 && !worker) waitQueries(src, before);
                rendered = due;
                fill = model.bufferMs;
            }
            // The worker's own look, once a chunk.
            const bool looked = !worker && t % chunkMs == 0;
            if (looked) service(src);

            DWORD play = 0, write = 0;
            EXPECT_EQ(b->GetCurrentPosition(&play, &write), S_OK);
            EXPECT_EQ(b->GetStatus(&status), S_OK);
            EXPECT_LT(play, ring);
            EXPECT_LT(write, ring);
            const bool playing = (status & DSBSTATUS_PLAYING) != 0;
            if (t == 0 || (playing && !(lastStatus & DSBSTATUS_PLAYING))) {
                // Played (again): the cursors from where they stand (a game's
                // Play comes after the cursors were looked at, a millisecond
                // before they are looked at again).
                playLin = play;
                writeLin = play + (write + ring - play) % ring;
                EXPECT_LE(writeLin - playLin, startLead + (t == 0 ? 0 : kBytesPerMs))
                    << "the write cursor's lead at Play, " << t << " ms";
            } else if (playing && (lastStatus & DSBSTATUS_PLAYING)) {
                const ULONGLONG leadBefore = writeLin - playLin;
                playLin += (play + ring - lastPlay) % ring;
                const DWORD step = (write + ring - lastWrite) % ring;
                // The buffer's rate for the millisecond, 2 % more, and a
                // frame; 20 % more at most while it catches up with a
                // library that took the lead down below its 10 ms pass
                // (until the worker's next look, at most a chunk and a pass
                // later: never with the lead of Play or more, whatever
                // lead the stream keeps after such passes).
                EXPECT_LE(step, kBytesPerMs * 120 / 100 + 2) << "the write cursor jumped at " << t << " ms";
                if (leadBefore >= startLead) {
                    EXPECT_LE(step, kBytesPerMs * 102 / 100 + 2)
                        << "the write cursor hurried with a lead of " << leadBefore << " at " << t << " ms";
                }
                writeLin += step;
            }
            lastPlay = play;
            lastWrite = write;
            lastStatus = status;
            if (playing) {
                EXPECT_LE(playLin, writeLin) << "the play cursor ran ahead of the write cursor at " << t << " ms";
                // Half the ring, and what it may run on before the worker looks.
                EXPECT_LE(writeLin - playLin, ring / 2 + chunk + 2) << "the write cursor ran ahead at " << t << " ms";
            }
            if (game.continuous()) {
                // The play cursor is what the library has taken of the
                // game's bytes, as of the worker's last look.
                AudioLockGuard lock;
                const spy::SourceState& s = sourceOf(src);
                const ULONGLONG consumed = s.heard.size() - s.starved;
                EXPECT_LE(playLin, consumed) << "the play cursor passed what was heard at " << t << " ms";
                if (looked) {
                    EXPECT_EQ(playLin, consumed) << "the play cursor after a look at " << t << " ms";
                }
            }
            if (HasFailure()) return {};
            game.poll(t);
            if (HasFatalFailure()) return {};
        }
        if (game.continuous() && holdWorkerMs == 0) {
            EXPECT_GE(writeLin, static_cast<ULONGLONG>(ms) * kBytesPerMs * 98 / 100)
                << "the write cursor moved at the buffer's rate";
        }
        AudioLockGuard lock;
        heard_ = sourceOf(src);
        return heard_.heard;
    }

    const spy::SourceState& sourceOf(uint32_t src) {
        for (auto& s : spy_->sources)
            if (s.name == src) return s;
        return spy_->sources.back();
    }
    // The worker's services so far (each asks how many buffers were played).
    int queries(uint32_t src) {
        AudioLockGuard lock;
        return sourceOf(src).queries;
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
            event = sourceOf(src).event;
        }
        if (event == nullptr) return;
        SetEvent(event);
        waitQueries(src, before);
    }

    // What was heard, from the game's first byte on: the game's sound as it
    // wrote it. `whole`: in one piece: from its first byte to its last the
    // library never ran dry and the stream never restarted; else silence
    // may break it, but nothing may be missing, repeated or old.
    void expectHeard(const Game& game, const std::vector<uint8_t>& heard, bool whole) {
        const ULONGLONG written = game.sound();
        size_t k = 0;
        while (k < heard.size() && heard[k] == 0) ++k;
        const size_t first = k;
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
        if (whole) {
            for (const auto& [at, bytes] : heard_.holes)
                EXPECT_FALSE(at > first && at < k) << "the library ran dry for " << bytes << " bytes";
            for (const auto& [at, bytes] : heard_.silences)
                EXPECT_FALSE(at > first && at < k) << "the stream restarted, with " << bytes << " bytes of silence";
        }
        for (; k < heard.size(); ++k)
            if (heard[k] != 0) {
                ADD_FAILURE() << "heard after the game's sound: byte " << int(heard[k]);
                return;
            }
    }

    // What the library played of the last run.
    spy::SourceState heard_;
};

// BUFFERS chunks at the defaults, 4 x 10 ms, but 20 ms at most.
constexpr DWORD kLead = 20 * kBytesPerMs;

enum class Kind { JustPast, Sdl2Long, Sdl2Short, Sdl2ShortLate, PlayCursor, Notify };

std::unique_ptr<Game> makeGame(Kind k) {
    switch (k) {
    case Kind::JustPast: return std::make_unique<JustPastWriter>();
    case Kind::Sdl2Long: return std::make_unique<Sdl2Writer>(2048);
    case Kind::Sdl2Short: return std::make_unique<Sdl2Writer>(1024);
    // Its first look after Play within its chunk (21.3 ms), where the
    // chunk after the first it wrote must still be ahead of the write cursor.
    case Kind::Sdl2ShortLate: return std::make_unique<Sdl2Writer>(1024, 20);
    case Kind::PlayCursor: return std::make_unique<PlayCursorWriter>();
    case Kind::Notify: return std::make_unique<NotifyWriter>();
    }
    return nullptr;
}

const char* nameOf(Kind k) {
    switch (k) {
    case Kind::JustPast: return "just past the write cursor";
    case Kind::Sdl2Long: return "SDL2, 2048 frames";
    case Kind::Sdl2Short: return "SDL2, 1024 frames";
    case Kind::Sdl2ShortLate: return "SDL2, 1024 frames, first looking 20 ms after Play";
    case Kind::PlayCursor: return "play-cursor writer";
    case Kind::Notify: return "notification-driven";
    }
    return "";
}

constexpr Kind kKinds[] = {Kind::JustPast, Kind::Sdl2Long, Kind::Sdl2Short, Kind::PlayCursor, Kind::Notify};

// At the defaults, whether the library's output buffer was low at the start
// (its first pass tops it up), full (another source played) or empty (its
// render thread was late), with late passes 20 ms apart and a stall that
// drains its whole output buffer: each writer is heard in one piece.
TEST_F(StreamWriters, EveryKindOfWriterIsHeardInOnePieceAtTheDefaults) {
    const std::vector<Stall> late = {{600, 20}, {640, 20}, {680, 20}, {800, 70}};
    struct Case {
        const char* what;
        Library lib;
    } cases[] = {
        {"output buffer low at the start", {}},
        {"output buffer full at the start", {60, 30, 1.0, 60}},
        {"output buffer empty at the start (the render thread was late)", {60, 30, 1.0, 0}},
    };
    for (const Case& c : cases) {
        for (Kind k : {Kind::JustPast, Kind::Sdl2Long, Kind::Sdl2Short, Kind::Sdl2ShortLate, Kind::PlayCursor,
                       Kind::Notify}) {
            SCOPED_TRACE(testing::Message() << nameOf(k) << ", " << c.what);
            TearDown();
            start("");
            auto game = makeGame(k);
            const auto heard = run(*game, c.lib, late, 2500, kLead);
            ASSERT_FALSE(HasFailure());
            expectHeard(*game, heard, true);
        }
    }
}

// The sound card's clock runs apart from the stream's: the write cursor
// keeps its lead over what the library takes, up to 2 % faster or slower, so
// that over seconds the queue neither runs dry nor grows.
TEST_F(StreamWriters, TheWriteCursorFollowsACardWhoseClockRunsApart) {
    const std::vector<Stall> late = {{2000, 20}, {4000, 70}};
    for (double rate : {1.015, 0.985}) {
        for (Kind k : {Kind::JustPast, Kind::Sdl2Short, Kind::Notify}) {
            SCOPED_TRACE(testing::Message() << nameOf(k) << ", the card at " << rate << " times the clock");
            TearDown();
            start("");
            auto game = makeGame(k);
            game->setSound(5500 * kBytesPerMs);
            const auto heard = run(*game, {60, 30, rate}, late, 6000, kLead);
            ASSERT_FALSE(HasFailure());
            expectHeard(*game, heard, true);
        }
    }
}

// A card that takes faster than the clock for a while, as Wine's audio
// thread does on a busy machine: late, it moves all it holds on to the card
// at once (and then nothing for as long), so that the library's next pass
// takes two passes' worth; or the card's queue fills up again after a stall,
// at 1.18 times the rate for a few hundred ms (seen right after a start with
// a 20 ms output buffer), and later takes 22 ms more at once. What
// the library takes must still lie behind the write cursor, which hurries
// after it without jumping and keeps more lead from then on.
TEST_F(StreamWriters, ACardThatTakesFasterThanTheClockStaysBehindTheWriteCursor) {
    struct Case {
        const char* what;
        const char* ini;
        Library lib;
        int holdWorkerMs; // from 1000 ms on, the worker cannot look
    };
    Library gulping, rushing, rushingLater;
    gulping.gulps = {1000, 1500, 2000};
    rushing.bufferMs = rushing.minFillMs = 20;
    rushing.rushMs = 400;
    rushing.rushRate = 1.18;
    rushingLater = rushing;
    rushingLater.rushFrom = 1000;
    Library rushedThenGulping = rushing; // and later 22 ms more at once
    rushedThenGulping.rushFrom = 500;
    rushedThenGulping.rushMs = 300;
    rushedThenGulping.gulps = {1500, 2000};
    rushedThenGulping.gulpMs = 22;
    rushedThenGulping.bufferMs = 60; // which can take that much
    rushedThenGulping.minFillMs = 30;
    const Case cases[] = {
        {"two passes at once", "", gulping, 0},
        {"1.18 times the clock from the start", "OALBUFSIZE=20\nOALLOWSIZE=20", rushing, 0},
        {"1.18 times the clock after a second", "OALBUFSIZE=20\nOALLOWSIZE=20", rushingLater, 0},
        {"1.18 times the clock, the worker held up", "OALBUFSIZE=20\nOALLOWSIZE=20", rushingLater, 300},
        {"1.18 times the clock, later 22 ms more at once", "", rushedThenGulping, 0},
    };
    for (const Case& c : cases) {
        for (Kind k : {Kind::JustPast, Kind::Sdl2Short, Kind::PlayCursor}) {
            SCOPED_TRACE(testing::Message() << nameOf(k) << ", " << c.what);
            TearDown();
            start(c.ini);
            auto game = makeGame(k);
            const auto heard = run(*game, c.lib, {}, 2500, kLead, c.holdWorkerMs > 0 ? 1000 : -1, c.holdWorkerMs);
            ASSERT_FALSE(HasFailure());
            expectHeard(*game, heard, true);
        }
    }
}

// The settings at their ends: every writer's sound is heard exactly once and
// in order, and in one piece wherever the queue can hold the library's
// largest pass within half the buffer.
TEST_F(StreamWriters, AtTheSettingsEndsNothingIsLostOrRepeated) {
    struct Case {
        const char* ini;
        Library lib;
        DWORD lead; // BUFFERS chunks, at most 20 ms, at least a chunk
    };
    const Case cases[] = {
        {"BUFFERS=3", {}, kLead},  // 30 ms: 20 at most
        {"BUFFERS=20", {}, kLead},
        {"BUFSIZE=5", {}, 20 * kBytesPerMs},
        {"BUFSIZE=30", {}, 30 * kBytesPerMs}, // a chunk
        {"OALBUFSIZE=20\nOALLOWSIZE=20", {20, 20}, kLead},
        {"OALBUFSIZE=300\nOALLOWSIZE=20", {300, 20}, kLead},
        {"BUFFERS=20\nBUFSIZE=30\nOALBUFSIZE=300", {300, 30}, 30 * kBytesPerMs},
        {"BUFFERS=3\nBUFSIZE=5\nOALBUFSIZE=20\nOALLOWSIZE=20", {20, 20}, 15 * kBytesPerMs},
    };
    const std::vector<Stall> late = {{600, 20}, {640, 20}, {680, 20}};
    for (const Case& c : cases) {
        for (Kind k : kKinds) {
            SCOPED_TRACE(testing::Message() << nameOf(k) << " with " << c.ini);
            TearDown();
            start(c.ini);
            auto game = makeGame(k);
            const DWORD ring = game->ring();
            const auto heard = run(*game, c.lib, late, 2500, std::min(c.lead, ring / 2));
            ASSERT_FALSE(HasFailure());
            expectHeard(*game, heard, true);
        }
    }
}

// A game that stops a one-shot when the notification at its last frame
// fires has heard all of it; one that pauses by Stop, reads the position
// and plays again from there (by SetCurrentPosition to it, or by Play
// alone) hears every byte once.
TEST_F(StreamWriters, StoppingAtTheLastNotificationAndPausingLoseNothing) {
    for (int g = 0; g < 3; ++g) {
        for (int fill : {int(kMinimumFill), 60, 0}) {
            SCOPED_TRACE(testing::Message() << (g == 0 ? "stopped at the last notification"
                                                : g == 1 ? "paused"
                                                         : "paused with a seek")
                                            << ", output buffer at " << fill << " ms at the start");
            TearDown();
            start("");
            std::unique_ptr<Game> game;
            if (g == 0)
                game = std::make_unique<StopAtNotification>();
            else
                game = std::make_unique<PausingGame>(g == 2);
            const auto heard = run(*game, {60, 30, 1.0, fill}, {}, g == 0 ? 1000 : 1800, kLead);
            ASSERT_FALSE(HasFailure());
            expectHeard(*game, heard, g == 0);
        }
    }
}

// The worker cannot look at the library for a long while (a busy machine
// holds it up): the library plays the game's buffer all the same, and the
// game that writes just past the write cursor hears what it wrote, whole.
TEST_F(StreamWriters, AWorkerHeldUpDelaysOnlyTheCursors) {
    const struct {
        const char* ini;
        DWORD lead;
    } cases[] = {{"", kLead}, {"BUFFERS=3\nBUFSIZE=30", 30 * kBytesPerMs}}; // a chunk at least
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        TearDown();
        start(c.ini);
        JustPastWriter game;
        const auto heard = run(game, {}, {{600, 20}, {640, 20}, {680, 20}}, 2500, c.lead, 700, 250);
        ASSERT_FALSE(HasFailure());
        expectHeard(game, heard, true);
    }
}

// A buffer shorter than the library's passes: an 80 ms ring of eight 10 ms
// chunks. The write cursor leads by half of it, so what a chunk writer puts
// into the chunks after the write cursor is heard, not the ring's last lap.
TEST_F(StreamWriters, AShortRingIsNeverReadIntoItsNextLap) {
    class ShortChunkWriter : public Game {
    public:
        DWORD ring() const override { return 80 * kBytesPerMs; }
        void poll(int) override {
            DWORD play = 0, write = 0;
            cursors(play, write);
            const DWORD chunk = 10 * kBytesPerMs;
            if (write / chunk == last_) return;
            last_ = write / chunk;
            put((last_ + 1) % 8 * chunk, chunk);
        }
        DWORD last_ = ~0u;
    } game;
    const auto heard = run(game, {}, {}, 2500, kLead);
    ASSERT_FALSE(HasFailure());
    expectHeard(game, heard, true);
}

} // namespace
} // namespace quillon::test
