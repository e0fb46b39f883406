// A DirectSound game that streams through one secondary buffer at the sound
// card's pace, for the end-to-end streaming tests. It links DSOUND.dll as
// games do; with the proxy beside it (WINEDLLOVERRIDES=dsound=n,b) the
// buffer is served by the audio library.
//
//   ds_cursor_game loop [options]    a looping tone written before Play
//   ds_cursor_game starts [options]  the same, played five times for 400 ms
//                                    with 300 ms stopped between (each start
//                                    finds the library's output buffer low)
//   ds_cursor_game lead [options]    the same, its cursors polled every
//                                    millisecond for --seconds: the write
//                                    cursor must stay between the play cursor
//                                    and half the buffer past it
// four ways of streaming a tone (seconds of it, then silence) through a
// looping buffer that starts silent:
//   ds_cursor_game writer [options]  only just past the write cursor, a piece
//                                    at a time
//   ds_cursor_game chunk [options]   as SDL2's DirectSound driver, but from
//                                    its first poll after Play: a ring of 8
//                                    chunks of 2048 frames; it writes the
//                                    chunk after the one that holds the
//                                    write cursor, then polls every
//                                    millisecond until the cursor leaves it
//   ds_cursor_game playcursor [options]  as PortAudio's DirectSound host: the
//                                    ring filled before Play, then every 3 ms
//                                    what lies between its own write offset
//                                    and the play cursor
//   ds_cursor_game notify [options]  the ring filled before Play, each quarter
//                                    refilled when the notification at its
//                                    last byte fires
//   ds_cursor_game sdl2 [options]    SDL2's DirectSound driver in its own
//                                    order: the ring of 8 chunks silent at
//                                    creation; before Play it asks the
//                                    position and writes the chunk after the
//                                    write cursor's (chunk 1); then Play and
//                                    the chunk game's loop
// and two ways of stopping a one-shot tone that fills its buffer:
//   ds_cursor_game stopnotify [options]  500 ms, stopped when the
//                                    notification at its last frame fires
//                                    (the DSBPN_OFFSETSTOP one must fire then,
//                                    or first if the buffer ends by itself)
//   ds_cursor_game pause [options]   1 s, stopped after 380 ms; the position
//                                    read then (inside the buffer) is where
//                                    it plays on from after 300 ms, by Play
//                                    alone (with --seek: SetCurrentPosition
//                                    to it, then Play)
// Two seconds of tone at 48 kHz, 16-bit, in a buffer of 200 ms (notify: 400;
// chunk and sdl2: 8 chunks); the writer writes 10 ms pieces and keeps 5 to 6
// of them past the write cursor.
// options:
//   --3d             a mono 3D buffer in front of the listener (else stereo 2D)
//   --any            take a buffer the system DirectSound serves too (to
//                    compare with Wine's own DirectSound)
//   --frames N       sdl2: frames per chunk (default 2048)
//   --rate R         sdl2: the buffer's rate (default 48000)
//   --seek           pause: SetCurrentPosition before the second Play
//   --quiet          the game's buffer starts with the output quiet (else
//                    the marker plays 50 ms before it)
//   --seconds N      lead: how long it polls (default 3)
//
// Beside its buffer every game plays the marker (ds_marker.h), started 50 ms
// before its Play (starts: right before each, from a quiet output) and
// stopped after its sound: the checks tell by it where the whole output
// stopped.
//
// Prints one line of figures. Exit code 0 when every call succeeded and,
// for the writer, chunk, sdl2 and playcursor games, the write cursor never
// passed the end of what the game had written while it kept up (it looked
// again within the time of its margin: writer, its pieces ahead; chunk and
// sdl2, a chunk; playcursor, the ring less the write cursor's lead); 77 (a
// skipped test) when the cursor passed it only after the game itself had
// not run for that long, which a busy machine does to a game (DirectSound's
// cursor would have moved on too); 8 when the proxy's write cursor moved
// faster between two polls than the buffer's rate allows (Wine's own moves
// in its mixer's steps), other than with the play cursor where the library
// took past it (counted in the figures). The one-shot games fail (7) when a notification or
// a position breaks DirectSound's rules as they see them. The lead game
// fails (9) when a poll read the write cursor more than half the buffer
// past the play cursor, or behind it (its lead, read modulo the buffer,
// then exceeds half the buffer).
// It says when it has started; a fault in the game (or in what it loaded)
// is reported before it ends.
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>

#include "tests/e2e/ds_game_calls.h"
#include "tests/e2e/ds_marker.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

using dsgame::nowMs;
using dsgame::ok;

constexpr double kPi = 3.14159265358979323846;
// Not a divisor of any ring length the tests use, so stale content left in
// the ring from an earlier lap is out of phase with the tone.
constexpr double kToneHz = 997.0;
constexpr double kAmplitude = 12000.0;

enum class Mode { Loop, Starts, Writer, Chunk, PlayCursor, Notify, Sdl2, StopNotify, Pause, Lead };

struct Options {
    Mode mode = Mode::Loop;
    bool three = false;
    bool any = false;
    DWORD frames = 2048; // sdl2's chunk
    DWORD rate = 48000;
    bool seek = false;
    bool quiet = false; // the game's Play finds the output quiet
    DWORD seconds = 3;  // lead's polling
};

const char* const kModes[] = {"loop",   "starts", "writer",     "chunk", "playcursor",
                              "notify", "sdl2",   "stopnotify", "pause", "lead"};

// What the checks (ds_cursor_checks.cpp) expect.
constexpr double kSeconds = 2;
constexpr DWORD kOneShotMs[] = {500, 1000}; // stopnotify's, pause's
constexpr DWORD kPauseAfterMs = 380, kPauseMs = 300;
// How long other sounds (the marker) play before a game's buffer starts,
// but in `starts`, whose every start finds the output quiet.
constexpr DWORD kOthersPlayMs = 50;
// The write cursor moves at the buffer's rate, 2 % faster (1.2 times while
// it catches up with a library that took faster than the clock): a step
// faster than this is a fault, but where the library took past the write
// cursor (past where it stood at the poll before): the write cursor then
// stands at the play cursor (the proxy's stated rule) and goes on from
// there, so it stepped with the library, not at its own pace. Those steps
// are counted, with the times the library was held up before (the play
// cursor standing still kLibraryStallMs while the game polled, twice the
// most lead of Play, or the write cursor, going on at the clock, leading it
// by more than the most lead the proxy keeps: 20 ms of Play, 30 more after
// a rush, a pass): what is left to tell is whether that only follows a
// hold-up, as at the defaults, or also a whole refill of a 20 ms output.
constexpr double kFastestWrite = 1.25;
constexpr double kLibraryStallMs = 40, kHeldUpLeadMs = 60, kMakeUpMs = 1000;
// The writer's pieces, and how many it keeps past the write cursor: as a
// game that writes from its frame loop keeps sound for three frames at 60 Hz
// (a Sleep(1) loop under Wine sees gaps of 13-17 ms on a machine at moderate
// load, and of 50 ms in one run of ten at twice as many busy threads as
// cores).
constexpr DWORD kPieceMs = 10;
constexpr DWORD kAhead = 5;

// The tone, continuing from one call to the next; after `frames` frames it
// writes silence.
class Tone {
public:
    Tone(WORD channels, DWORD rate, ULONGLONG frames) : channels_(channels), rate_(rate), left_(frames) {}
    void write(short* s, DWORD frameCount) {
        for (DWORD i = 0; i < frameCount; ++i) {
            short v = 0;
            if (left_ > 0) {
                v = static_cast<short>(std::lround(kAmplitude * std::sin(2 * kPi * kToneHz * n_ / rate_)));
                ++n_;
                --left_;
            }
            for (WORD c = 0; c < channels_; ++c) *s++ = v;
        }
    }
    bool done() const { return left_ == 0; }

private:
    WORD channels_;
    DWORD rate_;
    ULONGLONG n_ = 0;
    ULONGLONG left_;
};

bool put(IDirectSoundBuffer* b, DWORD offset, DWORD bytes, Tone& tone, WORD align) {
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (!ok(b->Lock(offset, bytes, &p1, &n1, &p2, &n2, 0), "Lock")) return false;
    tone.write(static_cast<short*>(p1), n1 / align);
    if (p2 != nullptr) tone.write(static_cast<short*>(p2), n2 / align);
    return ok(b->Unlock(p1, n1, p2, n2), "Unlock");
}

// The game's writing after Play, each mode in its own way; false when a
// call failed. `lost`/`stalled`: the writer's own view of what it lost.
struct Figures {
    int lost = 0, stalled = 0;
    ULONGLONG skipped = 0;
    ULONGLONG lateBy = 0; // the most the write cursor was past the game's data...
    double lateGap = 0;   // ...and the poll gap then, ms
    DWORD maxLead = 0; // the write cursor's lead over the play cursor, modulo the ring
    ULONGLONG polls = 0;
    double longestGap = 0, longestGapAt = 0; // the longest poll gap, and when it ended (ms after the first poll)
    // The write cursor's fastest step between two polls, as a multiple of the
    // buffer's rate: at least what it was, since the gap is the most time
    // that can have passed between the two reads (less a frame, which the
    // cursor's rounding to frames can add).
    double bytesPerMs = 0, frame = 0, fastestWrite = 0;
    // Around that step: the gap, how far each cursor moved and the lead
    // before it, ms (what a failure is read by).
    double fastestGap = 0, fastestStep = 0, fastestPlayStep = 0, fastestLeadBefore = 0;
    // The times the library was held up (above), the longest it stood still,
    // ms, and the steps faster than kFastestWrite that it made by taking
    // past the write cursor, of them within kMakeUpMs after a hold-up.
    int heldUp = 0, overtaken = 0, overtakenAfterHeldUp = 0;
    double longestStall = 0;

    // The write cursor has passed the end of what the game wrote by `by`
    // bytes: that may have been read. Lost, if the game kept up (it looked
    // again within the time of its margin, `marginMs`); else the game
    // itself was stalled, as a busy machine does to a game (DirectSound's
    // cursor would have moved on too), and the run says nothing.
    void passed(ULONGLONG by, double gapMs, double marginMs) {
        ++(gapMs >= marginMs ? stalled : lost);
        skipped += by;
        if (by > lateBy) lateBy = by, lateGap = gapMs;
    }
};

// The cursors as positions from the start of the first poll's lap, from
// their ring offsets (each poll must come within a lap of the last), with
// the time since the poll before (for the first, since `lookedAt`, when the
// game looked before Play; 0: it did not). The cursors are read somewhere
// inside the call, and a busy machine can hold the game up inside it: the
// time between two reads is at most from the start of the one call to the
// return of the next, and that is the gap.
class Cursors {
public:
    explicit Cursors(DWORD ring, double lookedAt = 0) : ring_(ring), lastPoll_(lookedAt) {}
    bool poll(IDirectSoundBuffer* b, Figures& fig) {
        DWORD play = 0, write = 0;
        const double asked = nowMs();
        if (!ok(b->GetCurrentPosition(&play, &write), "GetCurrentPosition")) return false;
        const double now = nowMs();
        if (polls_ == 0) firstPoll_ = now;
        gapMs_ = polls_ == 0 && lastPoll_ == 0 ? 0 : now - lastPoll_;
        const double lastPoll = lastPoll_;
        lastPoll_ = asked;
        if (gapMs_ > fig.longestGap) fig.longestGap = gapMs_, fig.longestGapAt = now - firstPoll_;
        ++fig.polls;
        lead_ = (write + ring_ - play) % ring_;
        if (lead_ > fig.maxLead) fig.maxLead = lead_;
        if (polls_++ == 0) {
            stillSince_ = now;
            play_ = play;
            write_ = play_ + lead_;
        } else {
            const DWORD playStep = (play + ring_ - playOffset_) % ring_;
            play_ += playStep;
            const DWORD step = (write + ring_ - writeOffset_) % ring_;
            write_ += step;
            const double ratio = gapMs_ >= 1 && fig.bytesPerMs > 0
                                     ? (step - std::min<double>(step, fig.frame)) / (gapMs_ * fig.bytesPerMs)
                                     : 0;
            // Whether the library was held up (above), and whether this
            // step is it taking past the write cursor as it made up for that.
            bool stood = false;
            if (playStep != 0) {
                const double stoodMs = lastPoll - stillSince_;
                stood = stoodMs >= kLibraryStallMs;
                fig.longestStall = std::max(fig.longestStall, stood ? stoodMs : 0.0);
                stillSince_ = now;
            }
            const bool heldUp = stood || lead_ > kHeldUpLeadMs * fig.bytesPerMs;
            if (heldUp && !heldUp_) ++fig.heldUp;
            heldUp_ = heldUp;
            if (heldUp) heldUpAt_ = now;
            // Past where the write cursor stood at the last poll: it was
            // overtaken in between (and stood at the play cursor then).
            const DWORD leadBefore = (writeOffset_ + ring_ - playOffset_) % ring_;
            if (ratio > kFastestWrite && playStep > leadBefore) {
                ++fig.overtaken;
                if (heldUpAt_ > 0 && now - heldUpAt_ <= kMakeUpMs) ++fig.overtakenAfterHeldUp;
            } else if (ratio > fig.fastestWrite) {
                fig.fastestWrite = ratio;
                fig.fastestGap = gapMs_;
                fig.fastestStep = step / fig.bytesPerMs;
                fig.fastestPlayStep = playStep / fig.bytesPerMs;
                fig.fastestLeadBefore = leadBefore / fig.bytesPerMs;
            }
        }
        playOffset_ = play;
        writeOffset_ = write;
        return true;
    }
    ULONGLONG play() const { return play_; }
    ULONGLONG write() const { return write_; }
    DWORD lead() const { return lead_; }
    double gapMs() const { return gapMs_; }
    bool first() const { return polls_ == 1; }

private:
    DWORD ring_;
    DWORD playOffset_ = 0, writeOffset_ = 0, lead_ = 0;
    double lastPoll_;
    ULONGLONG play_ = 0, write_ = 0, polls_ = 0;
    double firstPoll_ = 0, gapMs_ = 0;
    double stillSince_ = 0; // when a poll first read the play cursor where it stands
    bool heldUp_ = false;   // at the last poll
    double heldUpAt_ = 0;   // the last poll that found the library held up
};

double bytesToMs(ULONGLONG bytes, DWORD bytesPerSecond) { return bytes * 1000.0 / bytesPerSecond; }

// Only just past the write cursor: it keeps kAhead to kAhead + 1 pieces past
// it. Its margin: kAhead pieces.
bool writeJustPast(IDirectSoundBuffer* b, DWORD ring, DWORD piece, Tone& tone, WORD align,
                   Figures& fig) {
    Cursors c(ring);
    ULONGLONG gameLinear = 0;
    // After the tone, silence until the tone's last lap has been read.
    ULONGLONG endLinear = ~0ULL;
    do {
        if (!c.poll(b, fig)) return false;
        if (c.first()) gameLinear = c.write();
        // It goes on from the write cursor.
        if (gameLinear < c.write()) {
            fig.passed(c.write() - gameLinear, c.gapMs(), kAhead * kPieceMs);
            gameLinear = c.write();
        }
        while (gameLinear < c.write() + kAhead * piece) {
            if (!put(b, static_cast<DWORD>(gameLinear % ring), piece, tone, align)) return false;
            gameLinear += piece;
        }
        if (tone.done() && endLinear == ~0ULL) endLinear = gameLinear + ring;
        Sleep(1);
    } while (c.write() < endLinear);
    return true;
}

// SDL2's DirectSound driver: the chunk after the write cursor's is written
// before Play (SDL2: chunk 1, the write cursor standing at 0); returns where
// what it wrote ends, and when it looked.
ULONGLONG writeFirstChunk(IDirectSoundBuffer* b, DWORD ring, DWORD chunk, Tone& tone, WORD align, double& lookedAt,
                          bool& fine) {
    DWORD play = 0, write = 0;
    lookedAt = nowMs();
    fine = ok(b->GetCurrentPosition(&play, &write), "GetCurrentPosition") &&
           put(b, (write / chunk + 1) * chunk % ring, chunk, tone, align);
    return (write / chunk + 2) * static_cast<ULONGLONG>(chunk);
}

// SDL2's way after Play: the chunk after the one that holds the write
// cursor. Its margin: a chunk (the chunk it writes starts a chunk or less
// past the write cursor, which must not reach the one after before it looks
// again). `before`: where what it wrote before Play ends, and `lookedAt`
// when (0: nothing, and its first poll writes the chunk after the cursor's).
bool writeChunks(IDirectSoundBuffer* b, DWORD ring, DWORD chunk, DWORD bytesPerSecond, Tone& tone, WORD align,
                 ULONGLONG before, double lookedAt, Figures& fig) {
    const DWORD chunks = ring / chunk;
    Cursors c(ring, lookedAt);
    ULONGLONG written = before; // the end of what the game wrote
    DWORD silent = 0;
    while (silent < chunks + 1) {
        if (!c.poll(b, fig)) return false;
        const ULONGLONG at = c.write() / chunk;
        if (c.first() && before == 0) written = (at + 1) * chunk;
        // The cursor in a chunk it never wrote (even at its first byte): the
        // game writes only the chunk after the cursor's, so that one is
        // heard stale.
        if (c.write() >= written) {
            fig.passed(c.write() - written, c.gapMs(), bytesToMs(chunk, bytesPerSecond));
            written = at * chunk + chunk;
        }
        if (written == (at + 1) * chunk) {
            if (tone.done()) ++silent;
            if (!put(b, static_cast<DWORD>((at + 1) % chunks * chunk), chunk, tone, align)) return false;
            written += chunk;
        }
        Sleep(1);
    }
    return true;
}

// PortAudio's way: what lies between its own offset and the play cursor.
// Its margin: the ring less the write cursor's lead over the play cursor
// (what it wrote up to the play cursor is read once the write cursor
// has gone that far).
bool writeToPlayCursor(IDirectSoundBuffer* b, DWORD ring, DWORD bytesPerSecond, Tone& tone, WORD align,
                       Figures& fig) {
    Cursors c(ring);
    ULONGLONG written = ring; // the ring was filled before Play
    double marginMs = 0;
    ULONGLONG silentBytes = 0;
    while (silentBytes < 2ULL * ring) {
        if (!c.poll(b, fig)) return false;
        if (c.write() > written) fig.passed(c.write() - written, c.gapMs(), marginMs);
        const ULONGLONG end = c.play() + ring;
        if (end > written) {
            const DWORD free = static_cast<DWORD>(end - written < ring ? end - written : ring);
            if (tone.done()) silentBytes += free;
            if (!put(b, static_cast<DWORD>((end - free) % ring), free, tone, align)) return false;
            written = end;
        }
        marginMs = bytesToMs(ring - c.lead(), bytesPerSecond);
        Sleep(3);
    }
    return true;
}

// Only the cursors, every millisecond for `seconds`, as a game that times
// its frames by the play cursor or checks how far it may write.
bool pollCursors(IDirectSoundBuffer* b, DWORD ring, DWORD seconds, Figures& fig) {
    Cursors c(ring);
    for (const double end = nowMs() + seconds * 1000.0; nowMs() < end; Sleep(1))
        if (!c.poll(b, fig)) return false;
    return true;
}

// Notifications at each quarter's last byte; each refills its quarter.
bool writeOnNotifications(HANDLE (&events)[4], IDirectSoundBuffer* b, DWORD ring, Tone& tone, WORD align) {
    DWORD next = 0, silent = 0;
    while (silent < 5) {
        const DWORD r = WaitForSingleObject(events[next], 2000);
        if (r != WAIT_OBJECT_0) {
            std::fprintf(stderr, "no notification for quarter %lu\n", static_cast<unsigned long>(next));
            return false;
        }
        if (tone.done()) ++silent;
        if (!put(b, next * ring / 4, ring / 4, tone, align)) return false;
        next = (next + 1) % 4;
    }
    return true;
}

// Where a stopped buffer stands; false when the call failed or the position
// is not inside the buffer.
bool stoppedAt(IDirectSoundBuffer* b, DWORD bytes, DWORD& play) {
    DWORD write = 0;
    if (!ok(b->GetCurrentPosition(&play, &write), "GetCurrentPosition")) return false;
    if (play < bytes && write < bytes) return true;
    std::fprintf(stderr, "stopped, the buffer of %lu bytes answers play %lu, write %lu\n",
                 static_cast<unsigned long>(bytes), static_cast<unsigned long>(play), static_cast<unsigned long>(write));
    return false;
}

// The one-shot stopped at the notification of its last frame: that fires
// once the frame has been played, and Stop then sets the DSBPN_OFFSETSTOP
// event. A buffer that stops at its end first sets that event by itself
// (Wine's own DirectSound fires no notification in a one-shot's last
// millisecond). 0, or 7 when the buffer broke those rules, 5 when a call
// failed; `firedMs`: when the last frame's notification came after Play (0:
// it did not).
int stopAtLastFrame(IDirectSoundBuffer* b, DWORD bytes, HANDLE (&events)[4], ULONGLONG& firedMs) {
    const ULONGLONG start = GetTickCount64();
    if (!ok(b->Play(0, 0, 0), "Play")) return 5;
    const DWORD r = WaitForMultipleObjects(2, events, FALSE, 2000);
    if (r != WAIT_OBJECT_0 && r != WAIT_OBJECT_0 + 1) {
        std::fprintf(stderr, "neither the last frame's nor the stop notification 2 s after Play\n");
        return 7;
    }
    if (r == WAIT_OBJECT_0) {
        firedMs = GetTickCount64() - start;
        if (!ok(b->Stop(), "Stop")) return 5;
        if (WaitForSingleObject(events[1], 500) != WAIT_OBJECT_0) {
            std::fprintf(stderr, "no DSBPN_OFFSETSTOP notification after Stop\n");
            return 7;
        }
    }
    DWORD play = 0;
    return stoppedAt(b, bytes, play) ? 0 : 7;
}

// The one-shot paused: Stop, the position read, a pause, then Play again
// from there (after SetCurrentPosition to it, with `seek`), until it ends.
// 0, or 7 when the buffer broke DirectSound's rules, 5 when a call failed.
int pauseAndPlayOn(IDirectSoundBuffer* b, DWORD bytes, bool seek, DWORD& pausedAt) {
    if (!ok(b->Play(0, 0, 0), "Play")) return 5;
    Sleep(kPauseAfterMs);
    if (!ok(b->Stop(), "Stop")) return 5;
    if (!stoppedAt(b, bytes, pausedAt)) return 7;
    Sleep(kPauseMs);
    if (seek && !ok(b->SetCurrentPosition(pausedAt), "SetCurrentPosition")) return 5;
    if (!ok(b->Play(0, 0, 0), "Play")) return 5;
    // The rest of the tone, then the buffer stops by itself.
    for (ULONGLONG deadline = GetTickCount64() + 3000;;) {
        DWORD status = 0;
        if (!ok(b->GetStatus(&status), "GetStatus")) return 5;
        if (!(status & DSBSTATUS_PLAYING)) break;
        if (GetTickCount64() > deadline) {
            std::fprintf(stderr, "the one-shot still plays 3 s after it was played on\n");
            return 7;
        }
        Sleep(5);
    }
    DWORD end = 0;
    return stoppedAt(b, bytes, end) ? 0 : 7;
}

int run(const Options& o) {
    IDirectSound8* ds = nullptr;
    if (!ok(DirectSoundCreate8(nullptr, &ds, nullptr), "DirectSoundCreate8")) return 1;
    if (!ok(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), "SetCooperativeLevel")) return 1;
    const bool sdl = o.mode == Mode::Sdl2;
    const bool oneShot = o.mode == Mode::StopNotify || o.mode == Mode::Pause;
    const bool notified = o.mode == Mode::Notify || o.mode == Mode::StopNotify;
    WAVEFORMATEX f = dsgame::pcm16(o.three ? 1 : 2, o.rate);
    const WORD align = f.nBlockAlign;
    const DWORD sdlChunk = (sdl ? o.frames : 2048) * align;
    const DWORD ringMs = o.mode == Mode::Notify       ? 400
                         : o.mode == Mode::StopNotify ? kOneShotMs[0]
                         : o.mode == Mode::Pause      ? kOneShotMs[1]
                                                      : 200;
    const DWORD ring = o.mode == Mode::Chunk || sdl ? 8 * sdlChunk : o.rate * ringMs / 1000 * align;
    const DWORD piece = o.rate * kPieceMs / 1000 * align;
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    // SDL2 asks for a plain buffer that goes on playing in the background.
    d.dwFlags = DSBCAPS_GETCURRENTPOSITION2 |
                (sdl ? DSBCAPS_GLOBALFOCUS : o.three ? DSBCAPS_CTRL3D : DSBCAPS_CTRLVOLUME);
    if (notified) d.dwFlags |= DSBCAPS_CTRLPOSITIONNOTIFY;
    d.dwBufferBytes = ring;
    d.lpwfxFormat = &f;
    IDirectSoundBuffer* b = dsgame::createBuffer(ds, d, o.any);
    if (b == nullptr) return 2;
    const bool streams = o.mode != Mode::Loop && o.mode != Mode::Starts && o.mode != Mode::Lead && !oneShot;
    // The loop scene's tone is a whole number of cycles of the ring, so it
    // loops without a seam; the writers' is a stream; a one-shot's fills
    // its buffer.
    const ULONGLONG toneFrames = oneShot ? ring / align : static_cast<ULONGLONG>(kSeconds * o.rate);
    Tone tone(f.nChannels, o.rate, streams || oneShot ? toneFrames : ~0ULL);
    // notify: each quarter's last byte; stopnotify: the last frame, and the stop.
    HANDLE events[4] = {};
    if (notified) {
        IDirectSoundNotify* notify = nullptr;
        if (!ok(b->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), "notify view")) return 3;
        DSBPOSITIONNOTIFY n[4];
        const DWORD count = o.mode == Mode::Notify ? 4 : 2;
        for (DWORD i = 0; i < count; ++i) {
            events[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            n[i] = {(i + 1) * ring / 4 - align, events[i]};
        }
        if (o.mode == Mode::StopNotify) n[0].dwOffset = ring - align, n[1].dwOffset = DSBPN_OFFSETSTOP;
        const bool set = ok(notify->SetNotificationPositions(count, n), "SetNotificationPositions");
        notify->Release();
        if (!set) return 3;
    }
    if (o.mode == Mode::PlayCursor || notified || oneShot) {
        if (!put(b, 0, ring, tone, align)) return 3;
    } else if (streams) {
        Tone silence(f.nChannels, o.rate, 0);
        if (!put(b, 0, ring, silence, align)) return 3;
    } else {
        const double cycles = std::round(kToneHz * ringMs / 1000.0);
        void* p = nullptr;
        DWORD n = 0;
        if (!ok(b->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), "Lock")) return 3;
        auto* s = static_cast<short*>(p);
        const DWORD frames = n / align;
        for (DWORD i = 0; i < frames; ++i)
            for (WORD c = 0; c < f.nChannels; ++c)
                *s++ = static_cast<short>(std::lround(kAmplitude * std::sin(2 * kPi * cycles * i / frames)));
        if (!ok(b->Unlock(p, n, nullptr, 0), "Unlock")) return 3;
    }

    // The marker plays from before the game's Play (in `starts`, right before
    // each) until the sound has been heard after the buffer's Stop (the
    // library may hold as much as its output buffer, up to 300 ms, when Stop
    // comes).
    dsgame::Marker marker;
    auto stopMarker = [&] {
        Sleep(200);
        marker.stop();
    };
    Figures fig;
    fig.bytesPerMs = f.nAvgBytesPerSec / 1000.0;
    fig.frame = align;
    bool fine = true;
    int broke = 0;
    ULONGLONG before = 0; // sdl2: where what it wrote before Play ends...
    double lookedAt = 0;  // ...and when it looked
    ULONGLONG firedMs = 0;
    DWORD pausedAt = 0;
    if (o.mode == Mode::Starts) {
        for (int i = 0; i < 5 && fine; ++i) {
            fine = marker.start(ds, o.any) && ok(b->Play(0, 0, DSBPLAY_LOOPING), "Play");
            Sleep(400);
            fine = fine && ok(b->Stop(), "Stop");
            stopMarker();
            Sleep(100);
        }
        if (!fine) return 4;
    } else {
        // The others start while other sounds play (the marker, for 50 ms),
        // the output running steadily: from a quiet output, Wine's own
        // DirectSound moves its cursors by its whole first mix (72 ms) a few
        // milliseconds after Play, which a game writing just past the write
        // cursor, or SDL2's with chunks of 1024 frames, loses there.
        // With --quiet the game starts as the first sound of an output that
        // has played nothing for half a second (the marker right after it): the library then keeps only its minimum fill queued, and its
        // first pass tops its whole output buffer up at once.
        if (!o.quiet) {
            if (!marker.start(ds, o.any)) return 4;
            Sleep(kOthersPlayMs);
        } else {
            Sleep(500);
        }
        if (sdl) before = writeFirstChunk(b, ring, sdlChunk, tone, align, lookedAt, fine);
        if (!fine) return 3;
        if (!oneShot && !ok(b->Play(0, 0, DSBPLAY_LOOPING), "Play")) return 4;
        if (o.quiet && !marker.start(ds, o.any)) return 4;
    }
    switch (o.mode) {
    case Mode::Loop: Sleep(static_cast<DWORD>(kSeconds * 1000)); break;
    case Mode::Lead: fine = pollCursors(b, ring, o.seconds, fig); break;
    case Mode::Starts: break;
    case Mode::Writer: fine = writeJustPast(b, ring, piece, tone, align, fig); break;
    case Mode::Chunk:
    case Mode::Sdl2:
        fine = writeChunks(b, ring, sdlChunk, f.nAvgBytesPerSec, tone, align, before, lookedAt, fig);
        break;
    case Mode::PlayCursor: fine = writeToPlayCursor(b, ring, f.nAvgBytesPerSec, tone, align, fig); break;
    case Mode::Notify: fine = writeOnNotifications(events, b, ring, tone, align); break;
    case Mode::StopNotify: broke = stopAtLastFrame(b, ring, events, firedMs); break;
    case Mode::Pause: broke = pauseAndPlayOn(b, ring, o.seek, pausedAt); break;
    }
    if (streams) Sleep(300);
    if (o.mode != Mode::Starts) {
        ok(b->Stop(), "Stop");
        stopMarker();
    }
    Sleep(300);
    for (HANDLE e : events)
        if (e != nullptr) CloseHandle(e);
    std::printf("scene=%s 3d=%d ring_ms=%.1f piece_ms=%lu lost=%d stalled=%d lost_ms=%.1f "
                "max_write_lead_ms=%.1f most_passed_ms=%.1f its_poll_gap_ms=%.1f polls=%llu longest_poll_gap_ms=%.1f "
                "at_ms=%.0f fastest_write=%.2f library_held_up=%d longest_library_stall_ms=%.1f "
                "overtaken=%d overtaken_after_held_up=%d",
                kModes[static_cast<int>(o.mode)], o.three ? 1 : 0, ring * 1000.0 / f.nAvgBytesPerSec,
                static_cast<unsigned long>(kPieceMs), fig.lost, fig.stalled,
                fig.skipped * 1000.0 / f.nAvgBytesPerSec, fig.maxLead * 1000.0 / f.nAvgBytesPerSec,
                fig.lateBy * 1000.0 / f.nAvgBytesPerSec, fig.lateGap, static_cast<unsigned long long>(fig.polls),
                fig.longestGap, fig.longestGapAt,
                fig.fastestWrite, fig.heldUp, fig.longestStall, fig.overtaken, fig.overtakenAfterHeldUp);
    if (o.mode == Mode::StopNotify) std::printf(" last_frame_event_ms=%llu", static_cast<unsigned long long>(firedMs));
    if (o.mode == Mode::Pause) std::printf(" paused_at_ms=%.1f", pausedAt * 1000.0 / f.nAvgBytesPerSec);
    std::printf("\n");
    marker.release();
    b->Release();
    ds->Release();
    if (!fine || broke == 5) return 5;
    if (broke != 0) return broke;
    if (fig.lost != 0) return 6;
    if (o.mode == Mode::Lead && fig.maxLead > ring / 2) {
        std::printf("the write cursor stood %.1f ms past the play cursor (modulo the buffer), more than half the "
                    "buffer\n", fig.maxLead * 1000.0 / f.nAvgBytesPerSec);
        return 9;
    }
    if (!o.any && fig.fastestWrite > kFastestWrite) {
        std::printf("the write cursor moved at %.2f times the buffer's rate: %.1f ms in %.1f ms, the play cursor "
                    "%.1f ms, from a lead of %.1f ms\n",
                    fig.fastestWrite, fig.fastestStep, fig.fastestGap, fig.fastestPlayStep, fig.fastestLeadBefore);
        return 8;
    }
    if (fig.stalled != 0) {
        std::printf("the game itself did not look again within its margin: inconclusive\n");
        return 77;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    SetUnhandledExceptionFilter(dsgame::reportFault);
    // A run that ends without even this line never reached the game: Wine
    // could not start it (its loader's errors are silent under WINEDEBUG=-all).
    std::fprintf(stderr, "ds_cursor_game %s: started\n", argc > 1 ? argv[1] : "(no mode)");
    Options o;
    if (argc < 2) return 2;
    bool known = false;
    for (int m = 0; m < int(std::size(kModes)); ++m)
        if (std::strcmp(argv[1], kModes[m]) == 0) o.mode = static_cast<Mode>(m), known = true;
    if (!known) return 2;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--3d")) o.three = true;
        else if (!std::strcmp(argv[i], "--any")) o.any = true;
        else if (!std::strcmp(argv[i], "--seek")) o.seek = true;
        else if (!std::strcmp(argv[i], "--quiet")) o.quiet = true;
        else if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) o.frames = std::strtoul(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--rate") && i + 1 < argc) o.rate = std::strtoul(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) o.seconds = std::strtoul(argv[++i], nullptr, 10);
        else return 2;
    }
    if (o.frames == 0 || o.rate < 8000 || o.rate > 192000) return 2;
    return run(o);
}
