// A DirectSound game that streams through one looping secondary buffer at
// the sound card's pace, for the end-to-end streaming tests. It links
// DSOUND.dll as games do; with the proxy beside it (WINEDLLOVERRIDES=
// dsound=n,b) the buffer is served by the audio library.
//
//   ds_cursor_game loop [options]    a looping tone written before Play
//   ds_cursor_game starts [options]  the same, played five times for 400 ms
//                                    with 300 ms stopped between (each start
//                                    finds the library's output buffer low)
// and four ways of streaming a tone (seconds of it, then silence) through a
// buffer that starts silent:
//   ds_cursor_game writer [options]  only just past the write cursor, a piece
//                                    at a time
//   ds_cursor_game chunk [options]   as SDL2's DirectSound driver: a ring of
//                                    8 chunks of 2048 frames; it writes the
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
// Two seconds of tone at 48 kHz, 16-bit, in a buffer of 200 ms (notify: 400;
// chunk: 8 x 2048 frames); the writer writes 10 ms pieces and keeps 2 to 3
// of them past the write cursor.
// options:
//   --3d             a mono 3D buffer in front of the listener (else stereo 2D)
//   --any            take a buffer the system DirectSound serves too (to
//                    compare with Wine's own DirectSound)
//
// Prints one line of figures. Exit code 0 when every call succeeded and,
// for the writer, chunk and playcursor games, the write cursor never passed
// the end of what the game had written while it kept up (it looked again
// within the time of its margin: writer, its pieces ahead; chunk, a chunk;
// playcursor, the ring less the write cursor's lead); 77 (a skipped test)
// when the cursor passed it only after the game itself had not run for that
// long, which a busy machine does to a game (DirectSound's cursor would have
// moved on too).
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Not a divisor of any ring length the tests use, so stale content left in
// the ring from an earlier lap is out of phase with the tone.
constexpr double kToneHz = 997.0;
constexpr double kAmplitude = 12000.0;

bool ok(HRESULT hr, const char* what) {
    if (FAILED(hr)) std::fprintf(stderr, "%s failed: 0x%08lx\n", what, static_cast<unsigned long>(hr));
    return SUCCEEDED(hr);
}

enum class Mode { Loop, Starts, Writer, Chunk, PlayCursor, Notify };

struct Options {
    Mode mode = Mode::Loop;
    bool three = false;
    bool any = false;
};

const char* const kModes[] = {"loop", "starts", "writer", "chunk", "playcursor", "notify"};

// What the checks (ds_cursor_checks.cpp) expect.
constexpr DWORD kRate = 48000;
constexpr double kSeconds = 2;
// The writer's pieces, and how many it keeps past the write cursor.
constexpr DWORD kPieceMs = 10;
constexpr DWORD kAhead = 2;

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
    ULONGLONG lateBy = 0, lateGap = 0; // the most the write cursor was past the game's data, and the poll gap then
    DWORD maxLead = 0;
    ULONGLONG longestGap = 0, longestGapAt = 0; // the longest poll gap, and when it ended (ms after the first poll)

    // The write cursor has passed the end of what the game wrote by `by`
    // bytes: that may have been read. Lost, if the game kept up (it looked
    // again within the time of its margin, `marginMs`); else the game
    // itself was stalled, as a busy machine does to a game (DirectSound's
    // cursor would have moved on too), and the run says nothing.
    void passed(ULONGLONG by, ULONGLONG gapMs, ULONGLONG marginMs) {
        ++(gapMs >= marginMs ? stalled : lost);
        skipped += by;
        if (by > lateBy) lateBy = by, lateGap = gapMs;
    }
};

// The cursors as positions from the start of the first poll's lap, from
// their ring offsets (each poll must come within a lap of the last), with
// the time since the poll before.
class Cursors {
public:
    explicit Cursors(DWORD ring) : ring_(ring) {}
    bool poll(IDirectSoundBuffer* b, Figures& fig) {
        DWORD play = 0, write = 0;
        if (!ok(b->GetCurrentPosition(&play, &write), "GetCurrentPosition")) return false;
        const ULONGLONG now = GetTickCount64();
        if (polls_ == 0) firstPoll_ = now;
        gapMs_ = polls_ == 0 ? 0 : now - lastPoll_;
        lastPoll_ = now;
        if (gapMs_ > fig.longestGap) fig.longestGap = gapMs_, fig.longestGapAt = now - firstPoll_;
        lead_ = (write + ring_ - play) % ring_;
        if (lead_ > fig.maxLead) fig.maxLead = lead_;
        if (polls_++ == 0) {
            play_ = play;
            write_ = play_ + lead_;
        } else {
            play_ += (play + ring_ - playOffset_) % ring_;
            write_ += (write + ring_ - writeOffset_) % ring_;
        }
        playOffset_ = play;
        writeOffset_ = write;
        return true;
    }
    ULONGLONG play() const { return play_; }
    ULONGLONG write() const { return write_; }
    DWORD lead() const { return lead_; }
    ULONGLONG gapMs() const { return gapMs_; }
    bool first() const { return polls_ == 1; }

private:
    DWORD ring_;
    DWORD playOffset_ = 0, writeOffset_ = 0, lead_ = 0;
    ULONGLONG play_ = 0, write_ = 0, firstPoll_ = 0, lastPoll_ = 0, gapMs_ = 0, polls_ = 0;
};

ULONGLONG bytesToMs(ULONGLONG bytes, DWORD bytesPerSecond) { return bytes * 1000 / bytesPerSecond; }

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

// SDL2's way: the chunk after the one that holds the write cursor. Its
// margin: a chunk (the chunk it writes starts a chunk or less past the
// write cursor, which must not reach the one after before it looks again).
bool writeChunks(IDirectSoundBuffer* b, DWORD ring, DWORD chunk, DWORD bytesPerSecond, Tone& tone, WORD align,
                 Figures& fig) {
    const DWORD chunks = ring / chunk;
    Cursors c(ring);
    ULONGLONG written = 0; // the end of what the game wrote
    DWORD silent = 0;
    while (silent < chunks + 1) {
        if (!c.poll(b, fig)) return false;
        const ULONGLONG at = c.write() / chunk;
        if (c.first()) written = (at + 1) * chunk;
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
    ULONGLONG marginMs = 0;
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

int run(const Options& o) {
    IDirectSound8* ds = nullptr;
    if (!ok(DirectSoundCreate8(nullptr, &ds, nullptr), "DirectSoundCreate8")) return 1;
    if (!ok(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), "SetCooperativeLevel")) return 1;
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = o.three ? 1 : 2;
    f.nSamplesPerSec = kRate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = static_cast<WORD>(f.nChannels * 2);
    f.nAvgBytesPerSec = kRate * f.nBlockAlign;
    const WORD align = f.nBlockAlign;
    const DWORD sdlChunk = 2048 * align;
    const DWORD ringMs = o.mode == Mode::Notify ? 400 : 200;
    const DWORD ring = o.mode == Mode::Chunk ? 8 * sdlChunk : kRate * ringMs / 1000 * align;
    const DWORD piece = kRate * kPieceMs / 1000 * align;
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | (o.three ? DSBCAPS_CTRL3D : DSBCAPS_CTRLVOLUME);
    if (o.mode == Mode::Notify) d.dwFlags |= DSBCAPS_CTRLPOSITIONNOTIFY;
    d.dwBufferBytes = ring;
    d.lpwfxFormat = &f;
    IDirectSoundBuffer* b = nullptr;
    if (!ok(ds->CreateSoundBuffer(&d, &b, nullptr), "CreateSoundBuffer")) return 2;
    DSBCAPS caps{};
    caps.dwSize = sizeof caps;
    if (!ok(b->GetCaps(&caps), "GetCaps") || (!o.any && !(caps.dwFlags & DSBCAPS_LOCHARDWARE))) {
        std::fprintf(stderr, "the buffer is not served by the audio library\n");
        return 2;
    }
    if (o.three) {
        IDirectSound3DBuffer* b3 = nullptr;
        if (!ok(b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)), "3D view")) return 2;
        ok(b3->SetPosition(0, 0, 1, DS3D_IMMEDIATE), "SetPosition");
        b3->Release();
    }
    const bool streams = o.mode != Mode::Loop && o.mode != Mode::Starts;
    const ULONGLONG toneFrames = static_cast<ULONGLONG>(kSeconds * kRate);
    // The loop scene's tone is a whole number of cycles of the ring, so it
    // loops without a seam; the writers' is a stream.
    Tone tone(f.nChannels, kRate, streams ? toneFrames : ~0ULL);
    HANDLE events[4] = {};
    if (o.mode == Mode::Notify) {
        IDirectSoundNotify* notify = nullptr;
        if (!ok(b->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), "notify view")) return 3;
        DSBPOSITIONNOTIFY n[4];
        for (DWORD i = 0; i < 4; ++i) {
            events[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            n[i] = {(i + 1) * ring / 4 - align, events[i]};
        }
        const bool set = ok(notify->SetNotificationPositions(4, n), "SetNotificationPositions");
        notify->Release();
        if (!set) return 3;
    }
    if (o.mode == Mode::PlayCursor || o.mode == Mode::Notify) {
        if (!put(b, 0, ring, tone, align)) return 3;
    } else if (streams) {
        Tone silence(f.nChannels, kRate, 0);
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

    Figures fig;
    bool fine = true;
    if (o.mode == Mode::Starts) {
        for (int i = 0; i < 5 && fine; ++i) {
            fine = ok(b->Play(0, 0, DSBPLAY_LOOPING), "Play");
            Sleep(400);
            fine = fine && ok(b->Stop(), "Stop");
            Sleep(300);
        }
    } else if (!ok(b->Play(0, 0, DSBPLAY_LOOPING), "Play")) {
        return 4;
    }
    switch (o.mode) {
    case Mode::Loop: Sleep(static_cast<DWORD>(kSeconds * 1000)); break;
    case Mode::Starts: break;
    case Mode::Writer: fine = writeJustPast(b, ring, piece, tone, align, fig); break;
    case Mode::Chunk: fine = writeChunks(b, ring, sdlChunk, f.nAvgBytesPerSec, tone, align, fig); break;
    case Mode::PlayCursor: fine = writeToPlayCursor(b, ring, f.nAvgBytesPerSec, tone, align, fig); break;
    case Mode::Notify: fine = writeOnNotifications(events, b, ring, tone, align); break;
    }
    if (streams) Sleep(300);
    ok(b->Stop(), "Stop");
    for (HANDLE e : events)
        if (e != nullptr) CloseHandle(e);
    std::printf("scene=%s 3d=%d ring_ms=%.1f piece_ms=%lu lost=%d stalled=%d lost_ms=%.1f "
                "max_write_lead_ms=%.1f most_passed_ms=%.1f its_poll_gap_ms=%llu longest_poll_gap_ms=%llu at_ms=%llu\n",
                kModes[static_cast<int>(o.mode)], o.three ? 1 : 0, ring * 1000.0 / f.nAvgBytesPerSec,
                static_cast<unsigned long>(kPieceMs), fig.lost, fig.stalled,
                fig.skipped * 1000.0 / f.nAvgBytesPerSec, fig.maxLead * 1000.0 / f.nAvgBytesPerSec,
                fig.lateBy * 1000.0 / f.nAvgBytesPerSec, static_cast<unsigned long long>(fig.lateGap),
                static_cast<unsigned long long>(fig.longestGap), static_cast<unsigned long long>(fig.longestGapAt));
    b->Release();
    ds->Release();
    if (!fine) return 5;
    if (fig.lost != 0) return 6;
    if (fig.stalled != 0) {
        std::printf("the game itself did not look again within its margin: inconclusive\n");
        return 77;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (argc < 2) return 2;
    bool known = false;
    for (int m = 0; m < int(std::size(kModes)); ++m)
        if (std::strcmp(argv[1], kModes[m]) == 0) o.mode = static_cast<Mode>(m), known = true;
    if (!known) return 2;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--3d")) o.three = true;
        else if (!std::strcmp(argv[i], "--any")) o.any = true;
        else return 2;
    }
    return run(o);
}
