// OpenAL-served buffers: chunking, the cursors and what is heard, the
// notifications, Lock regions, the setters' ranges, 3D and EAX through the
// spy library.
#include "proxy/stream.h"
#include "proxy/tests/proxy_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quillon::test {
namespace {

// 44.1 kHz mono 16-bit at the default settings: 10 ms chunks of 882 bytes;
// the write cursor starts BUFFERS (4) chunks past the play cursor, but 20 ms
// at most: 1764 bytes. The library's first pass after a start takes no more
// than that lead less 10 ms of the game's bytes: 882.
constexpr DWORD kChunk = 882;
constexpr DWORD kLead = 2 * kChunk;
constexpr DWORD kFirstPass = kChunk;
constexpr DWORD kLong = 40000;

class Stream : public ProxyTest {
protected:
    // An OpenAL-served buffer of 44.1 kHz mono 16-bit (882-byte chunks of
    // 10 ms at the default settings), filled with a pattern.
    void make(DWORD bytes, DWORD flags = DSBCAPS_CTRL3D | DSBCAPS_CTRLPOSITIONNOTIFY) {
        createDevice(ds_);
        WAVEFORMATEX f = pcm(1, 44100);
        ASSERT_EQ(createBuffer(ds_.p, flags, &f, bytes, b_), S_OK);
        ASSERT_EQ(typeOf(b_.p), 2u);
        source_ = lastSource().name;
        void* p = nullptr;
        DWORD n = 0;
        ASSERT_EQ(b_->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), S_OK);
        ASSERT_EQ(n, bytes);
        for (DWORD i = 0; i < n; ++i) static_cast<BYTE*>(p)[i] = pattern(i);
        ASSERT_EQ(b_->Unlock(p, n, nullptr, 0), S_OK);
    }
    static BYTE pattern(DWORD i) { return static_cast<BYTE>((i * 7 + 3) % 251); }
    spy::SourceState& source() {
        for (auto& s : spy_->sources)
            if (s.name == source_) return s;
        return spy_->sources.back();
    }
    // What the library played of the game's bytes: without the silence it
    // played where it had run dry.
    std::vector<uint8_t> played() {
        const spy::SourceState& s = source();
        std::vector<uint8_t> out;
        size_t at = 0;
        for (const auto& [hole, length] : s.holes) {
            out.insert(out.end(), s.heard.begin() + static_cast<std::ptrdiff_t>(at),
                       s.heard.begin() + static_cast<std::ptrdiff_t>(hole));
            at = hole + length;
        }
        out.insert(out.end(), s.heard.begin() + static_cast<std::ptrdiff_t>(at), s.heard.end());
        return out;
    }
    // The bytes heard must be the buffer's bytes in order, wrapping at its end.
    // From byte `from` of what was heard, `count` bytes: from buffer offset
    // `start` on.
    void expectHeardInOrder(DWORD bufferBytes, size_t count, DWORD start = 0, size_t from = 0) {
        const auto heard = played();
        ASSERT_GE(heard.size(), from + count);
        for (size_t k = 0; k < count; ++k)
            if (heard[from + k] != pattern(static_cast<DWORD>((start + k) % bufferBytes))) {
                ADD_FAILURE() << "byte " << from + k << " of what was heard is not the buffer's byte "
                              << (start + k) % bufferBytes;
                return;
            }
    }
    // The worker looks at the library now (its own wake-up, or the
    // library's event) and the test waits until it has.
    void service() { waitServiced(source_); }
    // The clock moves on by `ms`, and the worker looks at the stream.
    void tick(ULONGLONG ms) {
        advanceClock(ms);
        service();
    }
    // The library's pass takes `bytes` of the source; the worker looks.
    void render(size_t bytes) {
        render_(source_, bytes);
        service();
    }
    void cursors(DWORD& play, DWORD& write) {
        play = write = 0xFFFFFFFF;
        ASSERT_EQ(b_->GetCurrentPosition(&play, &write), S_OK);
    }

    Ptr<IDirectSound8> ds_;
    Ptr<IDirectSoundBuffer> b_;
    uint32_t source_ = 0;
};

// The chunk: BUFSIZE ms, shorter in buffers too short for BUFFERS x 2 of
// them; the write cursor starts BUFFERS chunks (and at most half the
// buffer) past the play cursor, and the buffer plays round and round.
TEST_F(Stream, ChunkLengths) {
    struct Case {
        const char* ini;
        WORD channels;
        DWORD rate, bytes, chunk, lead;
    };
    const Case cases[] = {
        {"", 2, 44100, 176400, 1764, 2 * 1764},     // 1 s: 10 ms chunks, 20 ms at most
        {"", 2, 44100, 8820, 1056, 3528},           // 50 ms: 50 / 8 = 6 ms chunks, 20 ms at most
        {"BUFSIZE=30", 1, 48000, 96000, 2880, 2880}, // a chunk at least
        {"", 1, 22050, 40, 4, 16},                  // under a millisecond: whole frames, B / (2 x BUFFERS)
        {"", 1, 22050, 6, 2, 2},                    // shorter than one frame per chunk: one frame, half the buffer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes at " << c.rate << " Hz");
        TearDown();
        start(c.ini);
        Ptr<IDirectSound8> ds;
        createDevice(ds);
        WAVEFORMATEX f = pcm(c.channels, c.rate);
        Ptr<IDirectSoundBuffer> b;
        ASSERT_EQ(createBuffer(ds.p, 0, &f, c.bytes, b), S_OK);
        ASSERT_EQ(typeOf(b.p), 2u);
        EXPECT_EQ(proxyBufferOf(b.p)->stream()->chunkBytes(), c.chunk);
        BYTE* p = nullptr;
        DWORD n = 0;
        ASSERT_EQ(b->Lock(0, 0, reinterpret_cast<void**>(&p), &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), S_OK);
        for (DWORD i = 0; i < n; ++i) p[i] = pattern(i);
        ASSERT_EQ(b->Unlock(p, n, nullptr, 0), S_OK);
        source_ = lastSource().name;
        ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), S_OK);
        DWORD play = 1, write = 1;
        ASSERT_EQ(b->GetCurrentPosition(&play, &write), S_OK);
        EXPECT_EQ(play, 0u);
        EXPECT_EQ(write, c.lead);
        // The first pass takes no more than the lead (less 10 ms, at least a
        // frame) of the buffer; the later ones all they take.
        playChunks(source_, 5);
        const size_t heard = source().heard.size();
        EXPECT_GE(heard, 4 * (c.rate / 100) * f.nBlockAlign);
        expectHeardInOrder(c.bytes, heard);
    }
}

TEST_F(Stream, LoopingPlaysGapFreeAcrossTheEnd) {
    make(10000); // not a multiple of 882: the end falls inside a chunk
    ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    playChunks(source_, 30);
    expectHeardInOrder(10000, 30 * 882);
}

// The write cursor: BUFFERS chunks past the play cursor at Play (never more
// than half the buffer), then moving at the buffer's rate by the clock,
// whether or not the library plays.
TEST_F(Stream, TheWriteCursorStartsBuffersChunksAheadAndMovesAtTheBuffersRate) {
    struct Case {
        const char* ini;
        DWORD bytes, lead;
    } cases[] = {
        {"", kLong, kLead},
        {"BUFFERS=3", kLong, kLead},               // 30 ms: 20 at most
        {"BUFFERS=3\nBUFSIZE=5", kLong, 3 * 440}, // 220 frames of 5 ms
        {"BUFFERS=20", kLong, kLead},
        {"BUFSIZE=30", kLong, 3 * kChunk},         // a chunk at least
        {"", 8 * kChunk, kLead},                   // 80 ms: chunks of 10 ms
        {"", 6 * kChunk, kLead},                   // 60 ms: chunks of 60 / 8 = 7 ms, 308 frames
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ini << ", " << c.bytes << " bytes");
        TearDown();
        start(c.ini);
        make(c.bytes);
        DWORD play = 0, write = 0;
        cursors(play, write);
        EXPECT_EQ(play, 0u);
        EXPECT_EQ(write, 0u) << "stopped: the write cursor is the play cursor";
        ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
        cursors(play, write);
        EXPECT_EQ(play, 0u);
        EXPECT_EQ(write, c.lead);
        // 5 ms: 220.5 frames at 44.1 kHz, whole frames of it (a lead of half
        // the buffer already stands still).
        advanceClock(5);
        cursors(play, write);
        EXPECT_EQ(write, c.lead >= c.bytes / 2 ? c.lead : c.lead + 440);
        service();
        // The library takes nothing for a long while (its render thread is
        // late, or its device went away): the write cursor runs on at the
        // buffer's rate, and stops half the buffer ahead.
        for (int ms = 0; ms < 1000; ms += 10) {
            const DWORD before = write;
            tick(10); // the worker looks once a chunk
            cursors(play, write);
            ASSERT_GE(write, before) << "never back";
            ASSERT_LE(write - before, 882u * 102 / 100 + 2) << "at most 2 % faster than the buffer's rate";
        }
        EXPECT_EQ(play, 0u);
        // It stops once it is half the buffer ahead (seen once a chunk).
        EXPECT_GE(write, std::max(c.lead, c.bytes / 2));
        EXPECT_LE(write, std::max(c.lead, c.bytes / 2) + kChunk + 2);
    }
}

// The play cursor is what the library has taken of the game's bytes, to the
// byte; notifications fire as it passes their offsets, also those in the
// part of a chunk that wraps round to the buffer's start.
TEST_F(Stream, NotificationsFireAsThePlayCursorPassesThem) {
    const DWORD bytes = 10000; // not a multiple of 882: a chunk wraps
    make(bytes);
    const DWORD offsets[] = {0, 500, 881, 882, 9990, 9999, 5, 100}; // 5 and 100: in the wrapped part
    HANDLE events[std::size(offsets) + 1];
    DSBPOSITIONNOTIFY n[std::size(offsets) + 1];
    for (size_t i = 0; i < std::size(events); ++i) {
        events[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        n[i] = {i < std::size(offsets) ? offsets[i] : DWORD(DSBPN_OFFSETSTOP), events[i]};
    }
    Ptr<IDirectSoundNotify> notify;
    ASSERT_EQ(b_->QueryInterface(IID_IDirectSoundNotify, notify.outv()), S_OK);
    ASSERT_EQ(notify->SetNotificationPositions(DWORD(std::size(n)), n), S_OK);
    ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    EXPECT_EQ(notify->SetNotificationPositions(DWORD(std::size(n)), n), E_FAIL) << "not while playing";
    size_t fired[std::size(offsets)] = {};
    ULONGLONG heard = 0;
    // Passes of 300 bytes, a third of a chunk, for two laps of the buffer.
    for (int pass = 0; heard < 2 * bytes; ++pass) {
        tick(7);
        render(300);
        heard += 300;
        DWORD play = 0, write = 0;
        cursors(play, write);
        ASSERT_EQ(play, heard % bytes) << "pass " << pass;
        for (size_t i = 0; i < std::size(offsets); ++i) {
            if (WaitForSingleObject(events[i], 0) == WAIT_OBJECT_0) ++fired[i];
            // Laps in which the play cursor has passed the offset.
            const size_t due = heard > offsets[i] ? size_t((heard - offsets[i] - 1) / bytes + 1) : 0;
            ASSERT_EQ(fired[i], due) << "offset " << offsets[i] << " after " << heard << " bytes heard";
        }
        ASSERT_EQ(WaitForSingleObject(events[std::size(offsets)], 0), DWORD(WAIT_TIMEOUT)) << "no stop yet";
    }
    ASSERT_EQ(b_->Stop(), S_OK);
    EXPECT_EQ(WaitForSingleObject(events[std::size(offsets)], 0), WAIT_OBJECT_0) << "the stop notification";
    expectHeardInOrder(bytes, 2 * bytes);
    for (HANDLE e : events) CloseHandle(e);
}

// A one-shot plays to its end and stops there: its notifications fire as
// the play cursor passes them, the one at its last frame too, then the stop
// notification; both cursors are then 0.
TEST_F(Stream, AOneShotFiresEveryNotificationAndStopsAtItsEnd) {
    const DWORD bytes = 20 * kChunk;
    make(bytes);
    HANDLE ev[5];
    for (HANDLE& e : ev) e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const DWORD offsets[5] = {0, 900, 12 * kChunk + 5, bytes - 2, DWORD(DSBPN_OFFSETSTOP)};
    DSBPOSITIONNOTIFY n[5];
    for (int i = 0; i < 5; ++i) n[i] = {offsets[i], ev[i]};
    Ptr<IDirectSoundNotify> notify;
    ASSERT_EQ(b_->QueryInterface(IID_IDirectSoundNotify, notify.outv()), S_OK);
    ASSERT_EQ(notify->SetNotificationPositions(5, n), S_OK);
    ASSERT_EQ(b_->Play(0, 0, 0), S_OK);
    for (DWORD played = 0; played <= 20; ++played) {
        if (played > 0) playChunks(source_, 1);
        for (int i = 0; i < 5; ++i) {
            const bool due = i < 4 ? offsets[i] < played * kChunk : played == 20;
            EXPECT_EQ(WaitForSingleObject(ev[i], 0) == WAIT_OBJECT_0, due)
                << "notification at " << offsets[i] << " after " << played << " chunks played";
        }
        DWORD status = 0;
        EXPECT_EQ(b_->GetStatus(&status), S_OK);
        EXPECT_EQ(status, played < 20 ? DWORD(DSBSTATUS_PLAYING) : 0u) << "stopped at its end, not before";
        DWORD play = 1, write = 1;
        cursors(play, write);
        if (played < 20) {
            EXPECT_EQ(play, played * kChunk);
            EXPECT_GT(write, play);
            EXPECT_LE(write, bytes - 2) << "a one-shot's write cursor stands at its last frame at most";
        } else {
            EXPECT_EQ(play, 0u);
            EXPECT_EQ(write, 0u);
        }
    }
    expectHeardInOrder(bytes, bytes);
    for (HANDLE e : ev) CloseHandle(e);
}

// The write cursor of a one-shot buffer stands at its last frame once it
// has passed the buffer's end.
TEST_F(Stream, AOneShotsWriteCursorStopsAtItsLastFrame) {
    const DWORD bytes = 20 * kChunk;
    make(bytes);
    ASSERT_EQ(b_->Play(0, 0, 0), S_OK);
    for (int i = 0; i < 100; ++i) tick(10);
    DWORD play = 1, write = 1;
    cursors(play, write);
    EXPECT_EQ(play, 0u);
    EXPECT_GE(write, bytes / 2) << "half the buffer ahead, seen once a chunk";
    EXPECT_LE(write, bytes / 2 + kChunk + 2);
    playChunks(source_, 14);
    cursors(play, write);
    EXPECT_EQ(play, 14 * kChunk);
    EXPECT_EQ(write, bytes - 2);
}

// Stop leaves the play cursor where the library stopped taking the game's
// bytes, to the byte, and the write cursor with it; the game may write from
// there on, and Play (or a seek to that same offset, then Play) goes on from
// there: nothing lost, nothing repeated.
TEST_F(Stream, StopThenPlayGoesOnWhereTheSoundStopped) {
    for (bool seek : {false, true}) {
        SCOPED_TRACE(seek ? "SetCurrentPosition to where it stopped, then Play" : "Play");
        TearDown();
        start();
        make(kLong);
        ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
        tick(10);
        render(kFirstPass);
        tick(20);
        render(kChunk + 300); // inside the third chunk
        {
            // The library's render thread runs between the proxy's last look
            // and its stop: what it took then counts too.
            AudioLockGuard lock;
            source().renderOnStop = 500;
        }
        ASSERT_EQ(b_->Stop(), S_OK);
        DWORD status = 1, play = 0, write = 0;
        EXPECT_EQ(b_->GetStatus(&status), S_OK);
        EXPECT_EQ(status, 0u);
        cursors(play, write);
        const DWORD stopped = 2 * kChunk + 300 + 500;
        EXPECT_EQ(play, stopped);
        EXPECT_EQ(write, play);
        EXPECT_EQ(source().heard.size(), stopped) << "what the library took, and no more";
        // The game writes at the write cursor while the buffer is stopped.
        BYTE *p1 = nullptr, *p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        ASSERT_EQ(b_->Lock(0, 100, reinterpret_cast<void**>(&p1), &n1, reinterpret_cast<void**>(&p2), &n2,
                           DSBLOCK_FROMWRITECURSOR),
                  S_OK);
        ASSERT_EQ(n1, 100u);
        std::memset(p1, 0xEE, n1);
        ASSERT_EQ(b_->Unlock(p1, n1, p2, n2), S_OK);
        if (seek) {
            ASSERT_EQ(b_->SetCurrentPosition(play), S_OK);
        }
        ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
        cursors(play, write);
        EXPECT_EQ(play, stopped);
        EXPECT_EQ(write, stopped + kLead);
        playChunks(source_, 3);
        const auto& heard = source().heard;
        ASSERT_GE(heard.size(), stopped + 3 * kChunk);
        for (size_t k = 0; k < stopped + 3 * kChunk; ++k) {
            const BYTE want = k >= stopped && k < stopped + 100 ? 0xEE : pattern(static_cast<DWORD>(k));
            if (heard[k] != want) {
                ADD_FAILURE() << "byte " << k << " heard as " << int(heard[k]) << ", not " << int(want);
                break;
            }
        }
    }
}

// A one-shot stopped after its end was read but before it was heard stands
// where the sound stopped, inside the buffer; one whose every byte was heard
// stands at 0.
TEST_F(Stream, AOneShotStoppedBeforeItsEndWasHeardStandsInsideTheBuffer) {
    const DWORD bytes = 20 * kChunk;
    for (DWORD taken : {18 * kChunk + 100, bytes - 2, bytes}) {
        SCOPED_TRACE(testing::Message() << taken << " bytes taken");
        TearDown();
        start();
        make(bytes);
        ASSERT_EQ(b_->Play(0, 0, 0), S_OK);
        for (DWORD done = 0; done < taken;) {
            tick(10);
            const DWORD pass = std::min<DWORD>(taken - done, kChunk);
            render(pass);
            done += pass;
        }
        DWORD play = 1, write = 1, status = 0;
        EXPECT_EQ(b_->GetStatus(&status), S_OK);
        if (status & DSBSTATUS_PLAYING) {
            ASSERT_EQ(b_->Stop(), S_OK);
        }
        cursors(play, write);
        EXPECT_EQ(play, taken < bytes ? taken : 0u);
        EXPECT_EQ(write, play);
    }
}

// The library's first pass after a start tops its output buffer up and so
// takes more than the time since Play, as much as 60 ms at once when its
// render thread was late: of the game's bytes it takes no more than the
// write cursor's lead less 10 ms, and the rest of the pass is silence
// before them, at every start. A pass within that takes them all.
TEST_F(Stream, AFirstPassTakesTheGamesBytesOnlyBehindTheWriteCursor) {
    make(kLong);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "Play" : "Play after Stop");
        const size_t heardBefore = source().heard.size();
        const size_t silencesBefore = source().silences.size();
        ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
        DWORD play = 0, write = 0;
        cursors(play, write);
        const DWORD from = play;
        render(60 * 441 * 2); // 60 ms
        EXPECT_EQ(source().heard.size() - heardBefore, kFirstPass);
        ASSERT_EQ(source().silences.size(), silencesBefore + 1);
        EXPECT_EQ(source().silences.back().first, heardBefore) << "the silence comes first";
        EXPECT_EQ(source().silences.back().second, 60 * 441 * 2 - kFirstPass);
        cursors(play, write);
        EXPECT_EQ(play, from + kFirstPass);
        EXPECT_EQ(write, from + kLead) << "ahead of what the library took";
        ASSERT_EQ(b_->Stop(), S_OK);
    }
    ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    const size_t silences = source().silences.size();
    render(kFirstPass);
    EXPECT_EQ(source().silences.size(), silences) << "a first pass within the lead takes the game's bytes";
    expectHeardInOrder(kLong, 3 * kFirstPass);
}

// While the worker cannot look (a busy machine holds it up), the library
// plays on all the same: only the play cursor and the notifications wait,
// and catch up when the worker looks again.
TEST_F(Stream, ALateWorkerDelaysTheCursorsNotTheSound) {
    // The worker stays away for 200 ms: less than a lap of the buffer, and
    // more than one (then the clock tells how many laps the library played).
    for (DWORD bytes : {kLong, 10000ul}) {
        SCOPED_TRACE(testing::Message() << bytes << " bytes");
        TearDown();
        start();
        make(bytes);
        HANDLE passed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        DSBPOSITIONNOTIFY n = {5000, passed};
        Ptr<IDirectSoundNotify> notify;
        ASSERT_EQ(b_->QueryInterface(IID_IDirectSoundNotify, notify.outv()), S_OK);
        ASSERT_EQ(notify->SetNotificationPositions(1, &n), S_OK);
        ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
        service();
        {
            AudioLockGuard late; // the worker waits meanwhile
            for (int pass = 0; pass < 20; ++pass) {
                advanceClock(10);
                render_(source_, kChunk);
            }
            EXPECT_EQ(source().starved, 0u);
            // Asked while the worker still waits: once the lock is let go it
            // may look at once.
            EXPECT_EQ(WaitForSingleObject(passed, 0), DWORD(WAIT_TIMEOUT)) << "not before the worker looks";
        }
        service();
        DWORD play = 0, write = 0;
        cursors(play, write);
        EXPECT_EQ(play, 20 * kChunk % bytes);
        EXPECT_EQ(write, (20 * kChunk + kLead) % bytes) << "the lead kept";
        EXPECT_EQ(WaitForSingleObject(passed, 0), WAIT_OBJECT_0);
        expectHeardInOrder(bytes, 20 * kChunk);
        CloseHandle(passed);
    }
}

// SetCurrentPosition while playing moves the library there at once: the
// bytes from there on are what is heard next, and the cursors start there.
TEST_F(Stream, ASeekWhilePlayingIsHeardAtOnce) {
    make(kLong);
    ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    playChunks(source_, 2);
    ASSERT_EQ(b_->SetCurrentPosition(20001), S_OK);
    DWORD play = 0, write = 0;
    cursors(play, write);
    EXPECT_EQ(play, 20000u) << "whole frames";
    EXPECT_EQ(write, 20000u + kLead);
    playChunks(source_, 2);
    cursors(play, write);
    EXPECT_EQ(play, 20000u + 2 * kChunk);
    expectHeardInOrder(kLong, 2 * kChunk);
    expectHeardInOrder(kLong, 2 * kChunk, 20000, 2 * kChunk);
}

// Notification events at `offsets` (DSBPN_OFFSETSTOP among them as the
// stop's), set on the buffer; closed by the test.
std::vector<HANDLE> notifyAt(IDirectSoundBuffer* b, std::initializer_list<DWORD> offsets) {
    std::vector<HANDLE> events;
    std::vector<DSBPOSITIONNOTIFY> n;
    for (DWORD offset : offsets) {
        events.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        n.push_back({offset, events.back()});
    }
    Ptr<IDirectSoundNotify> notify;
    EXPECT_EQ(b->QueryInterface(IID_IDirectSoundNotify, notify.outv()), S_OK);
    EXPECT_EQ(notify->SetNotificationPositions(DWORD(n.size()), n.data()), S_OK);
    return events;
}
bool fired(HANDLE e) { return WaitForSingleObject(e, 0) == WAIT_OBJECT_0; }

// A looping source the library stopped by itself (its device went away and
// came back) plays on from where it stood, whatever finds it first: the
// worker's look, a Play (looping still, or turned one-shot, which then ends
// with that lap), or a seek, which it plays on from. GetStatus says it plays
// throughout, so its notifications cannot be set meanwhile, and the stop
// notification fires only when the sound ends, never for the library's stop.
TEST_F(Stream, ALoopingSourceTheLibraryStoppedPlaysOn) {
    enum class First { kWorker, kPlay, kPlayOneShot, kSeek };
    for (First first : {First::kWorker, First::kPlay, First::kPlayOneShot, First::kSeek}) {
        SCOPED_TRACE(testing::Message() << "found first by " << static_cast<int>(first));
        TearDown();
        start();
        make(kLong);
        const auto ev = notifyAt(b_.p, {DWORD(DSBPN_OFFSETSTOP)});
        ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
        playChunks(source_, 3);
        // The library plays a chunk more, unseen by the worker, then stops.
        const DWORD stood = 4 * kChunk, from = first == First::kSeek ? 10000 : stood;
        {
            AudioLockGuard held; // the game's call comes before the worker's look
            render_(source_, kChunk);
            proc<void (*)(ALuint)>(spyModule_, "alSourceStop")(source_);
            DWORD status = 0;
            EXPECT_EQ(b_->GetStatus(&status), S_OK);
            EXPECT_EQ(status, DWORD(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING));
            Ptr<IDirectSoundNotify> notify;
            ASSERT_EQ(b_->QueryInterface(IID_IDirectSoundNotify, notify.outv()), S_OK);
            DSBPOSITIONNOTIFY n = {100, ev[0]};
            EXPECT_EQ(notify->SetNotificationPositions(1, &n), E_FAIL) << "it plays, as GetStatus says";
            if (first == First::kPlay) {
                ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
            } else if (first == First::kPlayOneShot) {
                ASSERT_EQ(b_->Play(0, 0, 0), S_OK);
            } else if (first == First::kSeek) {
                ASSERT_EQ(b_->SetCurrentPosition(from), S_OK);
            }
        }
        service();
        EXPECT_EQ(source().state, AL_PLAYING);
        EXPECT_EQ(source().plays, 2);
        EXPECT_FALSE(fired(ev[0])) << "the library's stop is not the game's";
        DWORD status = 0;
        EXPECT_EQ(b_->GetStatus(&status), S_OK);
        EXPECT_EQ(status, first == First::kPlayOneShot ? DWORD(DSBSTATUS_PLAYING)
                                                       : DWORD(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING));
        // From where it stood: the cursors go on, and nothing is lost or
        // played twice.
        DWORD play = 0, write = 0;
        cursors(play, write);
        EXPECT_EQ(play, from);
        playChunks(source_, 3);
        cursors(play, write);
        EXPECT_EQ(play, from + 3 * kChunk);
        EXPECT_EQ(played().size(), stood + 3 * kChunk);
        expectHeardInOrder(kLong, stood);
        expectHeardInOrder(kLong, 3 * kChunk, from, stood);
        if (first == First::kPlayOneShot) {
            render(kLong - stood - 3 * kChunk); // the rest of the lap: it ends there
            EXPECT_TRUE(fired(ev[0]));
            EXPECT_EQ(played().size(), kLong);
            expectHeardInOrder(kLong, kLong - stood, stood, stood);
        }
        CloseHandle(ev[0]);
    }
}

// A one-shot the library has taken to its end, before the worker has looked:
// it has stopped, at 0, for the game at once; and a restart then (Play
// alone, or SetCurrentPosition(0) and Play, as games restart a shot or a
// footstep without asking first) plays it again from its start at once,
// while the library's chain still rings out its tail or after the library
// stopped it. The notifications of the first play fire once, the stop's
// too, and none of a lap the library did not play.
TEST_F(Stream, AOneShotTheLibraryFinishedRestartsAtOnce) {
    const DWORD bytes = 20 * kChunk;
    for (bool seek : {false, true}) {
        for (bool inTail : {true, false}) {
            SCOPED_TRACE(testing::Message() << (seek ? "SetCurrentPosition(0) and Play" : "Play alone") << ", "
                                            << (inTail ? "the library in the tail" : "the library stopped"));
            TearDown();
            start();
            make(bytes);
            const auto ev = notifyAt(b_.p, {100, bytes - 2, DWORD(DSBPN_OFFSETSTOP)});
            {
                AudioLockGuard lock;
                source().tail = 3 * kChunk; // a positioned voice's chain rings on
            }
            ASSERT_EQ(b_->Play(0, 0, 0), S_OK);
            for (int i = 0; i < 10; ++i) tick(10), render(kChunk);
            EXPECT_TRUE(fired(ev[0]));
            {
                AudioLockGuard held; // the worker cannot look meanwhile
                render_(source_, 10 * kChunk + (inTail ? kChunk : 4 * kChunk));
                ASSERT_EQ(source().state, inTail ? AL_PLAYING : AL_STOPPED);
                DWORD status = 1, play = 1, write = 1;
                EXPECT_EQ(b_->GetStatus(&status), S_OK);
                EXPECT_EQ(status, 0u) << "stopped at its end";
                cursors(play, write);
                EXPECT_EQ(play, 0u);
                EXPECT_EQ(write, 0u);
                if (seek) {
                    ASSERT_EQ(b_->SetCurrentPosition(0), S_OK);
                }
                ASSERT_EQ(b_->Play(0, 0, 0), S_OK);
                EXPECT_EQ(b_->GetStatus(&status), S_OK);
                EXPECT_EQ(status, DWORD(DSBSTATUS_PLAYING));
                cursors(play, write);
                EXPECT_EQ(play, 0u);
                EXPECT_EQ(write, kLead);
                EXPECT_EQ(source().state, AL_PLAYING);
                EXPECT_TRUE(fired(ev[1])) << "the first play's last frame";
                EXPECT_TRUE(fired(ev[2])) << "the first play's end";
                EXPECT_FALSE(fired(ev[0])) << "nothing of the new play yet";
            }
            for (int i = 0; i < 20; ++i) tick(10), render(kChunk);
            expectHeardInOrder(bytes, bytes, 0, bytes); // the restart, from its start
            EXPECT_EQ(played().size(), 2u * bytes);
            EXPECT_TRUE(fired(ev[0]));
            EXPECT_TRUE(fired(ev[1]));
            render(3 * kChunk); // its tail, then the library stops it
            EXPECT_TRUE(fired(ev[2]));
            for (HANDLE e : ev) EXPECT_FALSE(fired(e)) << "each once a play";
            for (HANDLE e : ev) CloseHandle(e);
        }
    }
}

// A seek while a one-shot plays, which the library meets only after it
// has come to the end (its render pass ran between the stream's look and
// the seek): the sound plays from there all the same, as it was playing
// when the game moved it.
TEST_F(Stream, ASeekThatTheLibraryMeetsAfterItsEndStillPlays) {
    const DWORD bytes = 20 * kChunk;
    make(bytes);
    ASSERT_EQ(b_->Play(0, 0, 0), S_OK);
    for (int i = 0; i < 19; ++i) tick(10), render(kChunk);
    {
        AudioLockGuard lock;
        source().renderOnPause = kChunk; // the last chunk: the source stops
    }
    ASSERT_EQ(b_->SetCurrentPosition(0), S_OK);
    EXPECT_EQ(source().state, AL_PLAYING);
    for (int i = 0; i < 20; ++i) tick(10), render(kChunk);
    expectHeardInOrder(bytes, 2 * bytes);
}

// A game polls a one-shot until GetStatus says it has stopped, then sets its
// notifications again for the next play: they are taken at once, though the
// worker has not looked since the library took the sound to its end (its
// chain's tail still sounding, or stopped), and the old ones fired first,
// each once. While it plays they are refused.
TEST_F(Stream, NotificationsAreSetAgainOnceAOneShotHasEnded) {
    const DWORD bytes = 20 * kChunk;
    for (bool inTail : {true, false}) {
        SCOPED_TRACE(inTail ? "the library in the tail" : "the library stopped");
        TearDown();
        start();
        make(bytes);
        {
            AudioLockGuard lock;
            source().tail = 3 * kChunk;
        }
        Ptr<IDirectSoundNotify> notify;
        ASSERT_EQ(b_->QueryInterface(IID_IDirectSoundNotify, notify.outv()), S_OK);
        auto ev = notifyAt(b_.p, {100, bytes - 2, DWORD(DSBPN_OFFSETSTOP)});
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << "round " << round);
            ASSERT_EQ(b_->Play(0, 0, 0), S_OK);
            std::vector<HANDLE> next;
            std::vector<DSBPOSITIONNOTIFY> n;
            for (DWORD offset : {DWORD(100 + 100 * round), bytes - 2, DWORD(DSBPN_OFFSETSTOP)}) {
                next.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
                n.push_back({offset, next.back()});
            }
            EXPECT_EQ(notify->SetNotificationPositions(3, n.data()), E_FAIL) << "not while it plays";
            for (int i = 0; i < 10; ++i) tick(10), render(kChunk);
            EXPECT_TRUE(fired(ev[0]));
            {
                AudioLockGuard held; // the worker cannot look meanwhile
                render_(source_, 10 * kChunk + (inTail ? kChunk : 4 * kChunk));
                DWORD status = 1;
                EXPECT_EQ(b_->GetStatus(&status), S_OK);
                ASSERT_EQ(status, 0u);
                EXPECT_EQ(notify->SetNotificationPositions(3, n.data()), S_OK);
                EXPECT_TRUE(fired(ev[1])) << "the last play's last frame, before it was replaced";
                EXPECT_TRUE(fired(ev[2])) << "the last play's end";
            }
            for (HANDLE e : ev) EXPECT_FALSE(fired(e)) << "each once";
            for (HANDLE e : ev) CloseHandle(e);
            ev = next;
        }
        // The last positions set are those of the next play.
        ASSERT_EQ(b_->Play(0, 0, 0), S_OK);
        for (int i = 0; i < 24; ++i) tick(10), render(kChunk);
        for (HANDLE e : ev) EXPECT_TRUE(fired(e));
        for (HANDLE e : ev) CloseHandle(e);
    }
}

// A game moves a playing looping buffer back to its start just after its
// play cursor passed a notification: the notification fires, once, whenever
// the worker last looked; also when the library's pass that crossed it came
// right before the seek. Once the seek has begun the library takes nothing
// more of the old place: what it plays next comes from where the game sent
// it, and so no notification is owed for a place the library did not play.
TEST_F(Stream, ASeekFiresTheNotificationsThePlayCursorPassed) {
    const DWORD bytes = 40 * kChunk, at = 10 * kChunk + 50; // 400 ms, a notification at 100
    make(bytes);
    const auto ev = notifyAt(b_.p, {at, DWORD(DSBPN_OFFSETSTOP)});
    ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    enum class Crossing { kBeforeTheSeek, kAsTheSeekBegins, kOnceTheSeekHasBegun };
    size_t roundStart = 0;
    for (int round = 0; round < 30; ++round) {
        const auto crossing = static_cast<Crossing>(round % 3);
        SCOPED_TRACE(testing::Message() << "round " << round << ", the pass across it "
                                        << static_cast<int>(crossing));
        // Up to just short of it, the worker looking after each pass.
        while (played().size() - roundStart + kChunk < at) tick(10), render(kChunk);
        const size_t cross = at + 100 - (played().size() - roundStart);
        {
            AudioLockGuard held; // the worker cannot look before the seek
            if (crossing == Crossing::kBeforeTheSeek) render_(source_, cross);
            if (crossing == Crossing::kAsTheSeekBegins) source().renderOnPause = cross;
            if (crossing == Crossing::kOnceTheSeekHasBegun) source().renderOnOffset = cross;
            ASSERT_EQ(b_->SetCurrentPosition(0), S_OK);
        }
        const size_t taken = played().size() - roundStart;
        EXPECT_EQ(fired(ev[0]), taken > at) << taken << " bytes played before the seek";
        EXPECT_FALSE(fired(ev[1])) << "a seek is no stop";
        DWORD play = 1, write = 1;
        cursors(play, write);
        EXPECT_EQ(play, 0u);
        expectHeardInOrder(bytes, taken, 0, roundStart);
        roundStart += taken;
    }
    tick(10), render(kChunk);
    expectHeardInOrder(bytes, kChunk, 0, roundStart);
}

// The library stops a one-shot before its end by itself (its output went
// and came back): the sound plays on from where it stood as soon as the
// library can play it again (the worker tries at each look); no
// notification fires for what it did not play, and the stop notification
// only at the sound's end.
TEST_F(Stream, AOneShotTheLibraryStoppedEarlyPlaysOnFromWhereItStood) {
    const DWORD bytes = 20 * kChunk;
    for (int refused : {0, 2}) {
        SCOPED_TRACE(testing::Message() << refused << " plays refused");
        TearDown();
        start();
        make(bytes);
        const auto ev = notifyAt(b_.p, {5 * kChunk, 15 * kChunk, DWORD(DSBPN_OFFSETSTOP)});
        ASSERT_EQ(b_->Play(0, 0, 0), S_OK);
        for (int i = 0; i < 8; ++i) tick(10), render(kChunk);
        EXPECT_TRUE(fired(ev[0]));
        {
            AudioLockGuard lock;
            proc<void (*)(ALuint)>(spyModule_, "alSourceStop")(source_);
            source().refusePlays = refused;
        }
        for (int look = 0; look <= refused; ++look) {
            tick(10);
            DWORD status = 0, play = 0, write = 0;
            EXPECT_EQ(b_->GetStatus(&status), S_OK);
            EXPECT_EQ(status, DWORD(DSBSTATUS_PLAYING)) << "look " << look;
            cursors(play, write);
            EXPECT_EQ(play, 8 * kChunk);
            EXPECT_FALSE(fired(ev[1])) << "not played";
            EXPECT_FALSE(fired(ev[2])) << "not ended";
        }
        EXPECT_EQ(source().state, AL_PLAYING);
        for (int i = 0; i < 12; ++i) tick(10), render(kChunk);
        EXPECT_TRUE(fired(ev[1]));
        EXPECT_TRUE(fired(ev[2]));
        DWORD status = 1;
        EXPECT_EQ(b_->GetStatus(&status), S_OK);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(played().size(), bytes);
        expectHeardInOrder(bytes, bytes);
        for (HANDLE e : ev) CloseHandle(e);
    }
}

// The library cannot start the buffer's source (it has no voice for it, or
// its output has gone): Play says so, and the buffer stays stopped where it
// stood, with no stop notification; the next Play the library takes plays
// from there.
TEST_F(Stream, APlayTheLibraryCannotStartFails) {
    make(kLong);
    const auto ev = notifyAt(b_.p, {DWORD(DSBPN_OFFSETSTOP)});
    for (DWORD from : {0ul, 5000ul}) {
        SCOPED_TRACE(testing::Message() << "from " << from);
        ASSERT_EQ(b_->SetCurrentPosition(from), S_OK);
        {
            AudioLockGuard lock;
            source().refusePlays = 1;
        }
        EXPECT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), DSERR_OUTOFMEMORY);
        DWORD status = 1, play = 1, write = 1;
        EXPECT_EQ(b_->GetStatus(&status), S_OK);
        EXPECT_EQ(status, 0u);
        cursors(play, write);
        EXPECT_EQ(play, from);
        EXPECT_EQ(write, from);
        EXPECT_NE(source().state, AL_PLAYING);
        EXPECT_FALSE(fired(ev[0]));
        const size_t before = played().size();
        ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
        playChunks(source_, 2);
        expectHeardInOrder(kLong, 2 * kChunk, from, before);
        ASSERT_EQ(b_->Stop(), S_OK);
        EXPECT_TRUE(fired(ev[0]));
    }
    CloseHandle(ev[0]);
}

// A game thread moves a one-shot near its end to its middle while another
// thread reads its status and cursors: however long the move takes inside
// the library, the reader sees it playing, from where it was or from where
// it goes, never ended and never anywhere else.
TEST_F(Stream, ReadersNeverSeeAOneShotBeingMovedAsEnded) {
    const DWORD bytes = 20 * kChunk;
    make(bytes);
    ASSERT_EQ(b_->Play(0, 0, 0), S_OK);
    for (int i = 0; i < 19; ++i) tick(10), render(kChunk);
    HANDLE reached = CreateEventW(nullptr, TRUE, FALSE, nullptr), release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        AudioLockGuard lock;
        source().onOffset = {reached, release};
    }
    struct Seek {
        IDirectSoundBuffer* b;
        HRESULT hr;
    } seek{b_.p, E_FAIL};
    HANDLE mover = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            auto* s = static_cast<Seek*>(p);
            s->hr = s->b->SetCurrentPosition(10 * kChunk);
            return 0;
        },
        &seek, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(reached, 5000), WAIT_OBJECT_0);
    DWORD status = 0, play = 1, write = 1;
    EXPECT_EQ(b_->GetStatus(&status), S_OK);
    EXPECT_EQ(status, DWORD(DSBSTATUS_PLAYING));
    cursors(play, write);
    EXPECT_TRUE(play == 19 * kChunk || play == 10 * kChunk) << "play cursor at " << play;
    SetEvent(release);
    ASSERT_EQ(WaitForSingleObject(mover, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(seek.hr, S_OK);
    cursors(play, write);
    EXPECT_EQ(play, 10 * kChunk);
    for (int i = 0; i < 11; ++i) tick(10), render(kChunk);
    EXPECT_EQ(b_->GetStatus(&status), S_OK);
    EXPECT_EQ(status, 0u);
    expectHeardInOrder(bytes, 10 * kChunk, 10 * kChunk, 19 * kChunk);
    for (HANDLE h : {reached, release, mover}) CloseHandle(h);
}

// A one-shot played from inside the buffer plays from there to the end of
// the buffer: the notifications after that offset fire, those before it do
// not, and it stands at 0 once it has ended.
TEST_F(Stream, AOneShotFromInsideTheBufferPlaysToItsEnd) {
    const DWORD bytes = 20 * kChunk, from = 7 * kChunk + 10;
    make(bytes);
    const auto ev = notifyAt(b_.p, {100, from + 100, bytes - 2, DWORD(DSBPN_OFFSETSTOP)});
    ASSERT_EQ(b_->SetCurrentPosition(from), S_OK);
    ASSERT_EQ(b_->Play(0, 0, 0), S_OK);
    DWORD play = 0, write = 0;
    cursors(play, write);
    EXPECT_EQ(play, from);
    for (int i = 0; i < 20; ++i) tick(10), render(kChunk);
    EXPECT_EQ(played().size(), bytes - from);
    expectHeardInOrder(bytes, bytes - from, from);
    EXPECT_FALSE(fired(ev[0]));
    EXPECT_TRUE(fired(ev[1]));
    EXPECT_TRUE(fired(ev[2]));
    EXPECT_TRUE(fired(ev[3]));
    DWORD status = 1;
    EXPECT_EQ(b_->GetStatus(&status), S_OK);
    EXPECT_EQ(status, 0u);
    cursors(play, write);
    EXPECT_EQ(play, 0u);
    for (HANDLE e : ev) CloseHandle(e);
}

// Play without DSBPLAY_LOOPING on a looping buffer ends it at the end of the
// lap the library plays then, though the worker last looked in the lap
// before: the play cursor moves through that lap, its notifications fire,
// and the buffer stops at its end.
TEST_F(Stream, ALoopingBufferTurnedOneShotEndsWithTheLapTheLibraryPlays) {
    const DWORD bytes = 10 * kChunk;
    make(bytes);
    const auto ev = notifyAt(b_.p, {4 * kChunk, DWORD(DSBPN_OFFSETSTOP)});
    ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    for (int i = 0; i < 8; ++i) tick(10), render(kChunk);
    EXPECT_TRUE(fired(ev[0]));
    {
        AudioLockGuard held; // the library crosses the buffer's end unseen
        render_(source_, 3 * kChunk);
        ASSERT_EQ(b_->Play(0, 0, 0), S_OK);
    }
    DWORD play = 0, write = 0;
    for (int i = 0; i < 4; ++i) {
        tick(10), render(kChunk);
        cursors(play, write);
        EXPECT_EQ(play, (2 + i) * kChunk) << "it moves on through the last lap";
    }
    EXPECT_TRUE(fired(ev[0])) << "the last lap's notification";
    for (int i = 0; i < 5; ++i) tick(10), render(kChunk);
    EXPECT_TRUE(fired(ev[1]));
    EXPECT_EQ(played().size(), 2u * bytes) << "two laps, no more";
    expectHeardInOrder(bytes, 2 * bytes);
    cursors(play, write);
    EXPECT_EQ(play, 0u);
    for (HANDLE e : ev) CloseHandle(e);
}

// However late the worker and the library, the write cursor read stands
// between the play cursor and half the buffer past it, and it never moves
// faster than the buffer's rate (2 % more): not when it meets half the
// buffer, nor when the library takes again after a stall.
TEST_F(Stream, TheWriteCursorKeepsItsBoundsWhenTheWorkerIsLate) {
    make(kLong);
    ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    service();
    AudioLockGuard held; // the worker never looks
    ULONGLONG playLin = 0, writeLin = kLead;
    DWORD lastPlay = 0, lastWrite = kLead;
    // 88.2 bytes a millisecond, 2 % more, and a frame.
    const DWORD fastest = 92;
    auto read = [&](const char* when) {
        DWORD play = 0, write = 0;
        cursors(play, write);
        playLin += (play + kLong - lastPlay) % kLong;
        const DWORD step = (write + kLong - lastWrite) % kLong;
        writeLin += step;
        lastPlay = play, lastWrite = write;
        EXPECT_LE(playLin, writeLin) << when;
        EXPECT_LE(writeLin - playLin, kLong / 2) << when;
        return step;
    };
    // The library stalls for a second: the write cursor stops half the
    // buffer ahead.
    for (int ms = 0; ms < 1000 && !HasFailure(); ++ms) {
        advanceClock(1);
        EXPECT_LE(read("stalled"), fastest);
    }
    EXPECT_EQ(writeLin - playLin, kLong / 2);
    // It takes its whole output buffer at once, then at the card's pace.
    render_(source_, 60 * 88);
    for (int ms = 0; ms < 200 && !HasFailure(); ++ms) {
        advanceClock(1);
        if (ms % 10 == 0) render_(source_, 10 * 88);
        EXPECT_LE(read("taking again"), fastest) << "no jump at " << ms << " ms";
    }
    // A pass that takes more than the write cursor passed: the write cursor
    // stands at the play cursor.
    render_(source_, kLong / 2 + 4000);
    read("the library ahead");
    EXPECT_EQ(writeLin, playLin);
    // From there it goes on at the buffer's rate at least (it catches up),
    // not held back where it stood before the library took past it.
    advanceClock(5);
    read("after the library was ahead");
    EXPECT_GE(writeLin - playLin, 5 * 88u) << "5 ms after the play cursor stood on it";
}

// The write cursor's lead and the library's first pass after a start are
// times, as long at any rate the game sets, whatever the chunk: 20 ms at the
// defaults, the lead less 10 ms for the first pass, and at BUFSIZE 20 or 30
// the first pass takes that much of the buffer, not a frame.
TEST_F(Stream, TheLeadAndTheFirstPassAreTimesAtAnyRate) {
    struct Case {
        const char* ini;
        DWORD rate;          // set by SetFrequency (44100: none)
        DWORD leadMs, firstMs;
    } cases[] = {
        {"", 44100, 20, 10},          {"", 88200, 20, 10}, {"", 22050, 20, 10}, {"", 100, 20, 10},
        {"BUFSIZE=20", 44100, 20, 10}, {"BUFSIZE=30", 44100, 30, 20}, {"BUFSIZE=30", 88200, 30, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ini << " at " << c.rate << " Hz");
        TearDown();
        start(c.ini);
        make(kLong, DSBCAPS_CTRL3D | DSBCAPS_CTRLFREQUENCY);
        if (c.rate != 44100) {
            ASSERT_EQ(b_->SetFrequency(c.rate), S_OK);
        }
        // Frames of the buffer (2 bytes each) the library takes in a time.
        auto frames = [&](DWORD ms) { return c.rate * ms / 1000; };
        // The lead less 10 ms, in whole frames of each.
        const DWORD first = std::max<DWORD>(1, frames(c.leadMs) - frames(c.leadMs - c.firstMs));
        EXPECT_EQ(source().firstPass, static_cast<int>(first));
        ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
        DWORD play = 0, write = 0;
        cursors(play, write);
        EXPECT_EQ(write, std::max<DWORD>(2, 2 * frames(c.leadMs)));
        render_(source_, 60 * 88); // the whole output buffer at once
        EXPECT_EQ(played().size(), 2 * first);
    }
}

// The game lets a playing buffer go: the library's next pass plays nothing
// more of it, though the release waited for neither the library nor the
// worker (both busy: the audio lock is held throughout): the source's stop
// flag is up when Release returns. What the library played before, though
// the worker never looked, was heard: the notification it passed fires.
TEST_F(Stream, AReleasedBufferFallsSilentAtTheLibrarysNextPass) {
    make(kLong);
    const auto ev = notifyAt(b_.p, {3 * kChunk});
    ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    playChunks(source_, 2);
    volatile ALuint* flag = proc<volatile ALuint* (*)(ALuint)>(spyModule_, "alMrvSourceStopFlag")(source_);
    ASSERT_NE(flag, nullptr);
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr), done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    struct Hold {
        HANDLE held, done;
    } hold{held, done};
    HANDLE holder = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            auto* h = static_cast<Hold*>(p);
            AudioLockGuard lock;
            SetEvent(h->held);
            WaitForSingleObject(h->done, 5000);
            return 0;
        },
        &hold, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(held, 5000), WAIT_OBJECT_0);
    render_(source_, 2 * kChunk); // past the notification, unseen by the worker
    const size_t before = source().heard.size() - source().starved;
    b_.reset();
    EXPECT_EQ(WaitForSingleObject(done, 0), DWORD(WAIT_TIMEOUT)) << "the lock was held throughout the release";
    EXPECT_NE(*flag, 0u) << "the stop flag is up when Release returns";
    EXPECT_TRUE(fired(ev[0]));
    SetEvent(done);
    WaitForSingleObject(holder, 5000);
    for (HANDLE h : {holder, held, done, ev[0]}) CloseHandle(h);
    AudioLockGuard lock;
    spy::SourceState& s = source();
    if (s.deleted) return; // the pool's thread deleted it already: silent too
    render_(source_, 10 * 88);
    EXPECT_EQ(s.flagStops, 1);
    EXPECT_EQ(s.heard.size() - s.starved, before) << "nothing of it after the release";
}

// The game's final Release comes while the worker is inside its look of the
// buffer, about to play on a looping source the library stopped by itself
// (a play lowers the library's stop flag): the release stays final, and
// nothing of the buffer plays after the library's next pass.
TEST_F(Stream, AReleaseWhileTheWorkerLooksStaysFinal) {
    make(kLong);
    ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    playChunks(source_, 2);
    volatile ALuint* flag = proc<volatile ALuint* (*)(ALuint)>(spyModule_, "alMrvSourceStopFlag")(source_);
    ASSERT_NE(flag, nullptr);
    HANDLE reached = CreateEventW(nullptr, TRUE, FALSE, nullptr), release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE event = nullptr;
    {
        AudioLockGuard lock;
        proc<void (*)(ALuint)>(spyModule_, "alSourceStop")(source_);
        source().onStateQuery = {reached, release};
        event = source().event;
    }
    SetEvent(event); // the worker looks
    ASSERT_EQ(WaitForSingleObject(reached, 5000), WAIT_OBJECT_0);
    b_.reset();
    SetEvent(release);
    AudioLockGuard lock; // once the worker's look has ended
    const spy::SourceState& s = source();
    EXPECT_TRUE(s.state != AL_PLAYING || *flag != 0) << "played on after the release, its stop flag down";
    if (!s.deleted) {
        const size_t before = s.heard.size() - s.starved;
        render_(source_, 10 * 88);
        EXPECT_EQ(s.heard.size() - s.starved, before) << "nothing of it after the release";
    }
    CloseHandle(reached);
    CloseHandle(release);
}

// The library's count of what a source played is a 32-bit word that runs
// round every 2^32 bytes (6.2 hours of 48 kHz stereo): the play cursor and
// the notifications go on through it.
TEST_F(Stream, ThePlayedCountRunsRoundAt2To32) {
    make(kLong);
    const auto ev = notifyAt(b_.p, {1000});
    ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    playChunks(source_, 2);
    ULONGLONG total = source().heard.size();
    for (int i = 0; i < 5; ++i) {
        advanceClock(1000);
        skip_(source_, 1ull << 30);
        total += 1ull << 30;
        service();
        EXPECT_TRUE(fired(ev[0])) << "after " << total << " bytes";
    }
    playChunks(source_, 1);
    total += 441 * 2;
    DWORD play = 0, write = 0;
    cursors(play, write);
    EXPECT_EQ(play, total % kLong);
    CloseHandle(ev[0]);
}

TEST_F(Stream, LockRegions) {
    make(10000);
    BYTE* base = nullptr;
    DWORD n = 0;
    ASSERT_EQ(b_->Lock(0, 0, reinterpret_cast<void**>(&base), &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), S_OK);
    struct Case {
        DWORD offset, bytes, flags;
        HRESULT result;
        DWORD first, n1, n2; // first region's offset, sizes
    };
    const Case stopped[] = {
        {0, 100, 0, S_OK, 0, 100, 0},
        {9950, 100, 0, S_OK, 9950, 50, 50},
        {9900, 100, 0, S_OK, 9900, 100, 0}, // ends exactly at the end: no second region
        {0, 10000, 0, S_OK, 0, 10000, 0},
        {9999, 1, 0, S_OK, 9999, 1, 0},
        {123, 0, DSBLOCK_ENTIREBUFFER, S_OK, 0, 10000, 0},
        {10000, 10, 0, E_INVALIDARG, 0, 0, 0},
        {0, 10001, 0, E_INVALIDARG, 0, 0, 0},
        {5, 100, DSBLOCK_FROMWRITECURSOR, S_OK, 0, 100, 0}, // stopped: the write cursor is the play cursor
    };
    auto check = [&](const Case& c) {
        void *p1 = nullptr, *p2 = reinterpret_cast<void*>(1);
        DWORD n1 = 0, n2 = 99;
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " bytes " << c.bytes << " flags " << c.flags);
        ASSERT_EQ(b_->Lock(c.offset, c.bytes, &p1, &n1, &p2, &n2, c.flags), c.result);
        if (c.result != S_OK) return;
        EXPECT_EQ(p1, base + c.first);
        EXPECT_EQ(n1, c.n1);
        EXPECT_EQ(p2, c.n2 ? static_cast<void*>(base) : nullptr);
        EXPECT_EQ(n2, c.n2);
    };
    for (const Case& c : stopped) check(c);
    void* p1;
    EXPECT_EQ(b_->Lock(0, 10, &p1, nullptr, nullptr, nullptr, 0), E_INVALIDARG);
    ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    // Playing, the write cursor stands BUFFERS chunks (20 ms at most) past
    // the play cursor at first: 1764.
    check({0, 100, DSBLOCK_FROMWRITECURSOR, S_OK, kLead, 100, 0});
    check({0, 9000, DSBLOCK_FROMWRITECURSOR, S_OK, kLead, 10000 - kLead, 9000 - (10000 - kLead)});
}

// What reaches the library for a DirectSound volume (hundredths of a
// decibel), a cone's outside volume and a pan, against the gain computed
// here: 10^(v / 2000).
TEST_F(Stream, VolumesAndPansReachTheLibrary) {
    make(10000, DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN);
    WAVEFORMATEX f = pcm(1, 44100);
    Ptr<IDirectSoundBuffer> b3d;
    ASSERT_EQ(createBuffer(ds_.p, DSBCAPS_CTRL3D, &f, 10000, b3d), S_OK);
    auto& s3d = lastSource();
    auto& s = source(); // both made: the spy's records stay where they are
    Ptr<IDirectSound3DBuffer> b3;
    ASSERT_EQ(b3d->QueryInterface(IID_IDirectSound3DBuffer, b3.outv()), S_OK);
    for (LONG v : {0L, -1L, -50L, -600L, -1999L, -2000L, -2001L, -10000L}) {
        const double gain = std::pow(10.0, static_cast<double>(v) / 2000.0);
        ASSERT_EQ(b_->SetVolume(v), S_OK);
        EXPECT_NEAR(s.gain, gain, gain * 1e-6) << "volume " << v;
        LONG back = 1;
        EXPECT_EQ(b_->GetVolume(&back), S_OK);
        EXPECT_EQ(back, v);
        ASSERT_EQ(b3->SetConeOutsideVolume(v, DS3D_IMMEDIATE), S_OK);
        EXPECT_NEAR(s3d.outerGain, gain, gain * 1e-6) << "cone outside volume " << v;
    }
    for (LONG p : {0L, -1L, 1L, -50L, 600L, -2000L, 10000L, -10000L}) {
        ASSERT_EQ(b_->SetPan(p), S_OK);
        EXPECT_EQ(s.pan, p);
        LONG back = 1;
        EXPECT_EQ(b_->GetPan(&back), S_OK);
        EXPECT_EQ(back, p);
    }
}

TEST_F(Stream, SettersCheckTheirRanges) {
    make(10000, DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY);
    auto& s = source();
    EXPECT_EQ(b_->SetVolume(-10001), E_INVALIDARG);
    EXPECT_EQ(b_->SetVolume(1), E_INVALIDARG);
    EXPECT_EQ(b_->SetVolume(-2000), S_OK);
    EXPECT_NEAR(s.gain, 0.1, 1e-6);
    EXPECT_EQ(b_->SetFrequency(50), E_INVALIDARG);
    EXPECT_EQ(b_->SetFrequency(200001), E_INVALIDARG);
    EXPECT_EQ(b_->SetFrequency(22050), S_OK);
    EXPECT_FLOAT_EQ(s.pitch, 0.5f);
    EXPECT_EQ(b_->SetFrequency(DSBFREQUENCY_ORIGINAL), S_OK);
    DWORD freq = 0;
    EXPECT_EQ(b_->GetFrequency(&freq), S_OK);
    EXPECT_EQ(freq, 44100u);
    EXPECT_FLOAT_EQ(s.pitch, 1.0f);
    EXPECT_EQ(b_->SetPan(-10000), S_OK);
    EXPECT_EQ(s.pan, -10000);
    EXPECT_EQ(b_->GetVolume(nullptr), E_INVALIDARG);

    auto caps = sized<DSBCAPS>();
    caps.dwSize = 19;
    EXPECT_EQ(b_->GetCaps(&caps), DSERR_BUFFERTOOSMALL);
    caps.dwSize = sizeof caps;
    EXPECT_EQ(b_->GetCaps(&caps), S_OK);
    EXPECT_TRUE(caps.dwFlags & DSBCAPS_LOCHARDWARE);
    EXPECT_EQ(caps.dwBufferBytes, 10000u);
    DWORD size = 0;
    EXPECT_EQ(b_->GetFormat(nullptr, 0, &size), S_OK);
    EXPECT_EQ(size, 18u);
    WAVEFORMATEX f{};
    EXPECT_EQ(b_->GetFormat(&f, 17, &size), DSERR_BUFFERTOOSMALL);
    EXPECT_EQ(b_->GetFormat(nullptr, 0, nullptr), E_INVALIDARG);

    Ptr<IDirectSoundBuffer8> b8;
    ASSERT_EQ(b_->QueryInterface(IID_IDirectSoundBuffer8, b8.outv()), S_OK);
    EXPECT_EQ(b8->SetFormat(&f), E_NOTIMPL);
    EXPECT_EQ(b8->SetFX(0, nullptr, nullptr), DSERR_CONTROLUNAVAIL);
    void* obj = nullptr;
    EXPECT_EQ(b8->GetObjectInPath(GUID_NULL, 0, IID_IUnknown, &obj), DSERR_OBJECTNOTFOUND);
    EXPECT_EQ(b8->AcquireResources(0, 0, nullptr), S_OK);
    EXPECT_EQ(b8->Restore(), S_OK);
}

TEST_F(Stream, ThreeDSettings) {
    make(10000);
    Ptr<IDirectSound3DBuffer> b3;
    ASSERT_EQ(b_->QueryInterface(IID_IDirectSound3DBuffer, b3.outv()), S_OK);
    auto& s = source();
    EXPECT_EQ(s.is2d, 0);
    D3DVECTOR v{};
    EXPECT_EQ(b3->GetConeOrientation(&v), S_OK);
    EXPECT_EQ(v.z, 1.0f) << "DirectSound's default cone orientation";
    EXPECT_EQ(s.direction[2], -1.0f);
    EXPECT_EQ(b3->SetConeAngles(361, 90, DS3D_IMMEDIATE), E_INVALIDARG);
    EXPECT_EQ(b3->SetConeAngles(90, 180, DS3D_IMMEDIATE), S_OK);
    EXPECT_EQ(s.inner, 90.0f);
    EXPECT_EQ(s.outer, 180.0f);
    EXPECT_EQ(b3->SetConeOutsideVolume(100, DS3D_IMMEDIATE), E_INVALIDARG);
    EXPECT_EQ(b3->SetConeOutsideVolume(-2000, DS3D_IMMEDIATE), S_OK);
    EXPECT_NEAR(s.outerGain, 0.1, 1e-6);
    EXPECT_EQ(b3->SetMaxDistance(-1, DS3D_IMMEDIATE), E_INVALIDARG);
    EXPECT_EQ(b3->SetMinDistance(-1, DS3D_IMMEDIATE), E_INVALIDARG);
    EXPECT_EQ(b3->SetMinDistance(2, DS3D_IMMEDIATE), S_OK);
    EXPECT_EQ(s.refDistance, 2.0f);
    EXPECT_EQ(b3->SetMode(3, DS3D_IMMEDIATE), E_INVALIDARG);
    EXPECT_EQ(b3->SetPosition(1, 2, 3, DS3D_IMMEDIATE), S_OK);
    EXPECT_EQ(s.position[2], -3.0f);
    EXPECT_EQ(b3->GetPosition(&v), S_OK);
    EXPECT_EQ(v.z, 3.0f);
    auto all = sized<DS3DBUFFER>();
    all.dwSize = 63;
    EXPECT_EQ(b3->GetAllParameters(&all), E_INVALIDARG);
    all.dwSize = sizeof all;
    EXPECT_EQ(b3->GetAllParameters(&all), S_OK);
    EXPECT_EQ(all.dwInsideConeAngle, 90u);
    EXPECT_EQ(all.lConeOutsideVolume, -2000);
    EXPECT_EQ(b3->SetAllParameters(nullptr, DS3D_IMMEDIATE), E_INVALIDARG);
    // A record of any other size is refused, as DirectSound refuses it, and
    // nothing of it is applied (a zeroed one would move the source onto the
    // listener).
    for (DWORD size : {0u, 63u, 65u}) {
        auto other = all;
        other.dwSize = size;
        other.vPosition = {9, 9, 9};
        EXPECT_EQ(b3->SetAllParameters(&other, DS3D_IMMEDIATE), E_INVALIDARG) << size << " bytes";
    }
    EXPECT_EQ(s.position[0], 1.0f) << "nothing of it applied";
    EXPECT_EQ(b3->SetAllParameters(&all, DS3D_IMMEDIATE), S_OK);
    all.dwMode = 3;
    EXPECT_EQ(b3->SetAllParameters(&all, DS3D_IMMEDIATE), E_INVALIDARG);

    // Deferred settings wait for the listener's commit.
    EXPECT_EQ(b3->SetMode(DS3DMODE_DISABLE, DS3D_DEFERRED), S_OK);
    EXPECT_EQ(b3->SetPosition(7, 0, 0, DS3D_DEFERRED), S_OK);
    EXPECT_EQ(s.disabled3d, 0);
    EXPECT_EQ(s.position[0], 1.0f);
    Ptr<IDirectSoundBuffer> primary;
    ASSERT_EQ(createBuffer(ds_.p, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, nullptr, 0, primary), S_OK);
    Ptr<IDirectSound3DListener> listener;
    ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, listener.outv()), S_OK);
    EXPECT_EQ(listener->CommitDeferredSettings(), S_OK);
    EXPECT_EQ(s.disabled3d, 1);
    EXPECT_EQ(s.relative, 0);
    EXPECT_EQ(s.position[0], 7.0f);
    EXPECT_EQ(listener->SetRolloffFactor(2, DS3D_IMMEDIATE), S_OK);
    EXPECT_EQ(s.rolloff, 2.0f) << "the listener's rolloff goes to every stream";
}

// {0306A6A7-B224-11D2-99E5-0000E8D8C722} and its siblings.
const GUID kEax2Buffer = {0x0306a6a7, 0xb224, 0x11d2, {0x99, 0xe5, 0x00, 0x00, 0xe8, 0xd8, 0xc7, 0x22}};
const GUID kEax2Listener = {0x0306a6a8, 0xb224, 0x11d2, {0x99, 0xe5, 0x00, 0x00, 0xe8, 0xd8, 0xc7, 0x22}};
const GUID kEax1Listener = {0x4a4e6fc1, 0xc341, 0x11d1, {0xb7, 0x3a, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID kEax1Buffer = {0x4a4e6fc0, 0xc341, 0x11d1, {0xb7, 0x3a, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

TEST_F(Stream, EaxPropertySetsGoToTheLibrary) {
    make(10000);
    Ptr<IKsPropertySet> ks;
    ASSERT_EQ(b_->QueryInterface(IID_IKsPropertySet, ks.outv()), S_OK);
    BYTE data[64] = {};
    struct Case {
        const GUID* set;
        ULONG id, size;
        bool buffer;  // the stream's source is passed
        ULONG returned; // what a get reports
    };
    const Case cases[] = {
        {&kEax2Listener, 11, 4, false, 4},  {&kEax2Listener, 1, 56, false, 56}, {&kEax2Buffer, 7, 4, true, 4},
        {&kEax2Buffer, 1, 64, true, 52},    {&kEax1Listener, 0, 16, false, 16}, {&kEax1Buffer, 1, 4, true, 4},
        {&kEax2Buffer, 0x80000007, 4, true, 4},
    };
    for (const Case& c : cases) {
        spy_->eax.clear();
        ASSERT_EQ(ks->Set(*c.set, c.id, nullptr, 0, data, c.size), S_OK);
        ULONG returned = 0;
        ASSERT_EQ(ks->Get(*c.set, c.id, nullptr, 0, data, c.size, &returned), S_OK);
        ASSERT_EQ(spy_->eax.size(), 2u);
        for (const spy::EaxCall& call : spy_->eax) {
            EXPECT_TRUE(IsEqualGUID(call.guid, *c.set));
            EXPECT_EQ(call.id, c.id);
            EXPECT_EQ(call.source, c.buffer ? source_ : 0u);
            EXPECT_EQ(call.size, c.size);
        }
        EXPECT_TRUE(spy_->eax[0].set);
        EXPECT_EQ(returned, c.returned) << "the property's size, id " << c.id;
    }
    spy_->eaxResult = 0xA004;
    EXPECT_EQ(ks->Set(kEax2Listener, 11, nullptr, 0, data, 4), E_FAIL);
    spy_->eaxResult = 0;
    EXPECT_EQ(ks->Set(kEax2Listener, 11, nullptr, 0, nullptr, 4), E_POINTER);
    EXPECT_EQ(ks->Set(GUID_NULL, 1, nullptr, 0, data, 4), E_NOTIMPL);
    ULONG support = 0;
    EXPECT_EQ(ks->QuerySupport(kEax2Buffer, 15, &support), E_NOTIMPL);
    EXPECT_EQ(ks->QuerySupport(kEax2Buffer, 14, &support), S_OK);
    EXPECT_EQ(support, 3u);
    EXPECT_EQ(ks->QuerySupport(kEax1Listener, 5, &support), E_NOTIMPL);
}

TEST_F(Stream, WithoutEaxEveryPropertyCallIsNotImplemented) {
    TearDown();
    start("", L"spy_oal_plain.dll");
    make(10000);
    Ptr<IKsPropertySet> ks;
    ASSERT_EQ(b_->QueryInterface(IID_IKsPropertySet, ks.outv()), S_OK);
    BYTE data[4] = {};
    ULONG support = 0, returned = 0;
    EXPECT_EQ(ks->Set(kEax2Listener, 11, nullptr, 0, data, 4), E_NOTIMPL);
    EXPECT_EQ(ks->Get(kEax2Listener, 11, nullptr, 0, data, 4, &returned), E_NOTIMPL);
    EXPECT_EQ(ks->QuerySupport(kEax2Buffer, 1, &support), E_NOTIMPL);
}

// Without the library's event the worker still looks once a chunk by
// itself: the play cursor follows what was played.
TEST_F(Stream, WithoutTheSourceEventTheWorkerLooksByItself) {
    TearDown();
    start("", L"spy_oal_plain.dll");
    make(10000);
    ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    EXPECT_EQ(source().event, nullptr);
    playChunks(source_, 5);
    expectHeardInOrder(10000, 5 * 882);
    DWORD play = 0, write = 0;
    for (int i = 0; i < 2000 && play != 5 * 882u; ++i) {
        Sleep(1);
        cursors(play, write);
    }
    EXPECT_EQ(play, 5 * 882u);
}

TEST_F(Stream, DuplicateSharesTheSamplesAndOutlivesItsSource) {
    make(10000, DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME);
    ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    ASSERT_EQ(b_->SetVolume(-500), S_OK);
    Ptr<IDirectSoundBuffer> dup;
    ASSERT_EQ(ds_->DuplicateSoundBuffer(b_.p, dup.out()), S_OK);
    ASSERT_EQ(typeOf(dup.p), 2u);
    uint32_t dupSource = lastSource().name;
    DWORD status = 1;
    LONG volume = 1;
    EXPECT_EQ(dup->GetStatus(&status), S_OK);
    EXPECT_EQ(status, 0u) << "a duplicate starts stopped";
    EXPECT_EQ(dup->GetVolume(&volume), S_OK);
    EXPECT_EQ(volume, 0);
    b_.reset();
    ASSERT_EQ(dup->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    source_ = dupSource;
    playChunks(source_, 3);
    expectHeardInOrder(10000, 3 * 882);
}

} // namespace
} // namespace quillon::test
