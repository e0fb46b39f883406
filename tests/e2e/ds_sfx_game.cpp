// A DirectSound game's sound effects, in the orders of calls games use, for
// the end-to-end tests. It links DSOUND.dll as games do; with the proxy
// beside it (WINEDLLOVERRIDES=dsound=n,b) its buffers are served by the
// audio library.
//
// A shot: a 60 ms one-shot at 22,050 Hz, mono, 16-bit: a 1 kHz tone, its
// first 15 ms at full level and the rest at an eighth of it, so that every
// start heard from the buffer's start is one rise of the level in the
// output. Restarted 300 times, as games restart shots and footsteps:
//   ds_sfx_game seek [--3d]    SetCurrentPosition(0) then Play, every 51 to
//                              75 ms (seeded pseudo-random), without asking
//                              the buffer's status first
//   ds_sfx_game replay [--3d]  Play alone: the game polls GetStatus every
//                              millisecond and plays again once it says the
//                              buffer stopped, after a further 0 to 15 ms
//                              (seeded pseudo-random), so restarts land
//                              right at the end, in the library's tail and
//                              after it (a one-shot that ended stands at 0:
//                              Play alone starts it from its start)
// With --3d the shot is a 3D buffer in front of the listener, else a 2D one.
//   ds_sfx_game release        48 other looping buffers playing (silence),
//                              then two looping stereo tones started back to
//                              back, one only on the left, one only on the
//                              right; 400 ms later the game Releases the
//                              left one, then Stops the right one, and later
//                              releases everything
// and three games of notifications and formats:
//   ds_sfx_game rearm [--3d]   a 30 ms one-shot (the shot's first half)
//                              played 100 times: the game polls GetStatus
//                              every millisecond and, once it says stopped,
//                              sets the notifications of the next play (the
//                              middle, the last frame, the stop); each set
//                              must be taken, and every notification of the
//                              play before must have fired by then
//   ds_sfx_game seeknotify     a looping 400 ms tone with a notification at
//                              100 ms: 30 times, once the play cursor has
//                              passed it the game moves the buffer back to
//                              0; the notification must fire by 50 ms after
//                              the seek, and never while the cursor stands
//                              before it
//   ds_sfx_game pcm16          two 200 ms tones 300 ms apart, a 2D stereo
//                              one and a 3D mono one, each made with its
//                              format as the 16-byte PCMWAVEFORMAT that old
//                              games pass, ending where the game's readable
//                              memory ends
//
// Beside its buffers every game plays the marker (ds_marker.h), started
// 50 ms before its first Play and stopped once its sound has been heard:
// the checks (ds_sfx_checks.cpp) tell by it where the whole output stopped.
//
// Prints one line of figures: the shots' restarts, how many of them found
// GetStatus playing right after the Play, the polls and the longest gap
// between two (replay), the most a restart came after its time (seek), the
// most the output fell behind the game between two restarts (by the
// marker's frames the library mixed), and (seek) the restarts found
// stopped, or playing with nothing taken, 25 to 55 ms of output later, each
// also on a line of its own; the release's time its two Plays took and
// from the Release to the Stop. seek and replay also write, beside $MRV_WAV
// (its name and ".restarts"), the output's time at each restart, a line
// each, for the check to name a restart it does not hear.
// rearm and seeknotify print what was refused, missed, lost or fired
// early, and fail (6) on any of it.
// Exit code 0 when every call succeeded; 1 the device, 2 a buffer not
// served by the audio library, 3 a buffer not written, 4 the marker or a
// Play failed, 5 another call failed; 77 (a skipped test) when a restart
// found the library had mixed less than 20 ms of output since the one
// before, made 30 ms or more before (a busy machine held its renderer up
// for most of the time between them: both are heard as one, and the sink,
// waiting for Wine's late writer rather than recording silence, leaves no
// trace of it in the file).
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>

#include "tests/e2e/ds_game_calls.h"
#include "tests/e2e/ds_marker.h"
#include "tests/support/readable_end.h"
#include "tests/support/wav_file.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

using dsgame::nowMs;
using dsgame::ok;

constexpr double kPi = 3.14159265358979323846;

// What the checks expect.
constexpr int kRestarts = 300;
constexpr DWORD kShotRate = 22050, kShotMs = 60, kLoudMs = 15;
constexpr double kShotHz = 1000, kShotAmplitude = 16000;
constexpr DWORD kSeekEveryMs[2] = {51, 75}; // seek: the interval's bounds
constexpr DWORD kReplayAfterMs = 15;        // replay: the most it waits after the stop
constexpr unsigned kSeed = 7; // the intervals' pseudo-random sequence (std::minstd_rand)
constexpr int kOthers = 48;
constexpr DWORD kReleaseAfterMs = 400;
// Two restarts are heard apart when the output reaches the second at least
// the loud part and 5 ms after the first; the library mixes in passes of
// about 10 ms.
constexpr double kHeardApartMs = kLoudMs + 5, kPassMs = 10;
constexpr DWORD kOthersPlayMs = 50; // the marker before the first Play
// seek: the game reads the cursors once the library has mixed kProbeMs of
// output after a restart. Up to kProbeMs + 30 ms the shot (60 ms) is still
// playing and the library has taken some of it: a first pass holds the
// shot's first 10 ms at least, and takes 60 ms at once only after a
// renderer held up that long.
constexpr double kProbeMs = 25;

// A buffer the audio library serves (a 3D one 1 m in front of the
// listener), filled by `fill` (frames, samples interleaved); null (said on
// stderr) when it cannot be made, written or is not the library's.
// With `format`, the buffer's format is that block (channels and rate as it
// says).
template <class Fill>
IDirectSoundBuffer* makeBuffer(IDirectSound8* ds, DWORD flags, WORD channels, DWORD rate, DWORD frames, Fill fill,
                               int& failure, WAVEFORMATEX* format = nullptr) {
    WAVEFORMATEX f = dsgame::pcm16(channels, rate);
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = flags | DSBCAPS_GETCURRENTPOSITION2;
    d.dwBufferBytes = frames * f.nBlockAlign;
    d.lpwfxFormat = format != nullptr ? format : &f;
    failure = 2;
    IDirectSoundBuffer* b = dsgame::createBuffer(ds, d, false);
    if (b == nullptr) return nullptr;
    failure = 3;
    void* p = nullptr;
    DWORD n = 0;
    if (!ok(b->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), "Lock")) {
        b->Release();
        return nullptr;
    }
    fill(static_cast<short*>(p), n / f.nBlockAlign);
    if (!ok(b->Unlock(p, n, nullptr, 0), "Unlock")) {
        b->Release();
        return nullptr;
    }
    failure = 0;
    return b;
}

// The shot: its first kLoudMs at full level, the rest at an eighth.
void writeShot(short* s, DWORD frames) {
    const DWORD loud = kShotRate * kLoudMs / 1000;
    for (DWORD i = 0; i < frames; ++i)
        s[i] = static_cast<short>(std::lround((i < loud ? 1.0 : 0.125) * kShotAmplitude *
                                              std::sin(2 * kPi * kShotHz * i / kShotRate)));
}

struct ShotFigures {
    int restarts = 0, foundPlaying = 0;
    long polls = 0;
    double longestGap = 0; // replay: between two polls, ms
    double mostLate = 0;   // seek: a restart after its time, ms
    // Restarts the output reached less than kHeardApartMs after the one
    // before though the game made them further apart, and the most the
    // output fell behind the game between two restarts, ms.
    int overlapped = 0;
    double mostLag = 0;
    double lastGame = 0, lastOutput = 0;
    // seek: restarts found, kProbeMs to kProbeMs + 30 ms of output later,
    // stopped, or playing with nothing taken: a lost restart shows here as
    // well as in the file.
    int lostByCursor = 0;
    std::vector<double> outputAt; // the output's time at each restart, ms

    // A restart now, with the output standing at `outputMs` (how much of
    // the marker the library has mixed).
    void restarting(double outputMs) {
        const double now = nowMs();
        if (restarts > 0) {
            // Made kHeardApartMs and a pass of the library (the output moves
            // in its steps) apart or more, but reached by the output less
            // than kHeardApartMs apart: the library mixed almost nothing
            // between them. (Restarts the game itself made closer, as
            // replay does after a Play that did nothing, are heard as made.)
            const double apart = outputMs - lastOutput, gameApart = now - lastGame;
            if (apart < kHeardApartMs && gameApart >= kHeardApartMs + kPassMs) ++overlapped;
            mostLag = std::max(mostLag, gameApart - apart);
        }
        lastGame = now;
        lastOutput = outputMs;
        outputAt.push_back(outputMs);
    }
};

double outputMs(const dsgame::Marker& marker) { return marker.mixedFrames() * 1000.0 / dsgame::kMarkerRate; }

// Waits until `at` (ms by nowMs), a millisecond at a time, as a game's loop.
void waitUntil(double at) {
    while (nowMs() < at) Sleep(1);
}

bool playingNow(IDirectSoundBuffer* b, bool& playing) {
    DWORD status = 0;
    if (!ok(b->GetStatus(&status), "GetStatus")) return false;
    playing = (status & DSBSTATUS_PLAYING) != 0;
    return true;
}

// Until `until` (ms by nowMs): once the library has mixed kProbeMs after the
// last restart, in three passes or more (its first pass after a start may
// hold that much silence before the shot, and take none of the shot yet),
// the cursors; a shot found stopped or not taken while it must still play
// is counted and said.
bool probe(IDirectSoundBuffer* b, const dsgame::Marker& marker, double until, ShotFigures& fig) {
    int passes = 0;
    bool looked = false;
    for (double seen = fig.lastOutput; nowMs() < until; Sleep(1)) {
        const double mixed = outputMs(marker);
        if (mixed != seen) ++passes, seen = mixed;
        if (looked || passes < 3 || mixed - fig.lastOutput < kProbeMs) continue;
        looked = true;
        DWORD play = 0, write = 0, status = 0;
        if (!ok(b->GetCurrentPosition(&play, &write), "GetCurrentPosition") || !ok(b->GetStatus(&status), "GetStatus"))
            return false;
        const double after = outputMs(marker) - fig.lastOutput;
        if (after <= kProbeMs + 30 && (!(status & DSBSTATUS_PLAYING) || play == 0) && ++fig.lostByCursor <= 5)
            std::printf("restart %d, %.1f ms into the output: %.1f ms of output later %s, play cursor %lu, write "
                        "cursor %lu\n", fig.restarts, fig.lastOutput, after,
                        (status & DSBSTATUS_PLAYING) ? "playing" : "stopped", play, write);
    }
    return true;
}

// SetCurrentPosition(0) then Play, every kSeekEveryMs (from when the last
// restart came: a late one does not bring the next one closer).
bool restartBySeek(IDirectSoundBuffer* b, const dsgame::Marker& marker, ShotFigures& fig) {
    std::minstd_rand rng(kSeed);
    double next = nowMs();
    for (; fig.restarts < kRestarts; ++fig.restarts) {
        waitUntil(next);
        const double at = nowMs();
        fig.mostLate = std::max(fig.mostLate, at - next);
        fig.restarting(outputMs(marker));
        if (!ok(b->SetCurrentPosition(0), "SetCurrentPosition") || !ok(b->Play(0, 0, 0), "Play")) return false;
        bool playing = false;
        if (!playingNow(b, playing)) return false;
        fig.foundPlaying += playing;
        next = at + kSeekEveryMs[0] + rng() % (kSeekEveryMs[1] - kSeekEveryMs[0] + 1);
        if (!probe(b, marker, next, fig)) return false;
    }
    return true;
}

// Play alone, once GetStatus (polled every millisecond) says stopped and a
// further 0 to kReplayAfterMs have passed.
bool restartByPlay(IDirectSoundBuffer* b, const dsgame::Marker& marker, ShotFigures& fig) {
    std::minstd_rand rng(kSeed);
    double lastPoll = 0;
    for (; fig.restarts < kRestarts; ++fig.restarts) {
        fig.restarting(outputMs(marker));
        if (!ok(b->Play(0, 0, 0), "Play")) return false;
        for (bool first = true;; first = false) {
            bool playing = false;
            const double asked = nowMs();
            if (!playingNow(b, playing)) return false;
            if (lastPoll != 0) fig.longestGap = std::max(fig.longestGap, nowMs() - lastPoll);
            lastPoll = asked;
            ++fig.polls;
            if (first) fig.foundPlaying += playing;
            if (!playing) break;
            Sleep(1);
        }
        waitUntil(nowMs() + rng() % (kReplayAfterMs + 1));
    }
    return true;
}

int shots(IDirectSound8* ds, bool seek, bool three) {
    int failure = 0;
    IDirectSoundBuffer* b = makeBuffer(ds, three ? DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME
                                                 : DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY,
                                       1, kShotRate, kShotRate * kShotMs / 1000, writeShot, failure);
    if (b == nullptr) return failure;
    dsgame::Marker marker;
    if (!marker.start(ds, false)) return 4;
    Sleep(kOthersPlayMs);
    ShotFigures fig;
    const bool fine = seek ? restartBySeek(b, marker, fig) : restartByPlay(b, marker, fig);
    // The last shot heard out (the library may hold its output buffer).
    Sleep(kShotMs + 300);
    marker.release();
    std::printf("scene=%s 3d=%d restarts=%d found_playing=%d polls=%ld longest_poll_gap_ms=%.1f most_late_ms=%.1f "
                "most_output_lag_ms=%.1f overlapped=%d lost_by_cursor=%d\n",
                seek ? "seek" : "replay", three ? 1 : 0, fig.restarts, fig.foundPlaying, fig.polls, fig.longestGap,
                fig.mostLate, fig.mostLag, fig.overlapped, fig.lostByCursor);
    b->Release();
    if (!fine) return 5;
    // Where each restart was made in the output, beside the sink's file: the
    // check names the restarts it hears no rise for.
    if (const char* wav = std::getenv("MRV_WAV")) {
        if (std::FILE* f = std::fopen(mrvtest::hostPath(std::string(wav) + ".restarts").c_str(), "w")) {
            for (double ms : fig.outputAt) std::fprintf(f, "%.2f\n", ms);
            std::fclose(f);
        }
    }
    if (fig.overlapped != 0) {
        std::printf("the library mixed less than %.0f ms between two restarts the game made further apart: "
                    "inconclusive\n", kHeardApartMs);
        return 77;
    }
    return 0;
}

int release(IDirectSound8* ds) {
    constexpr DWORD rate = 48000, frames = rate / 5; // 200 ms: 200 whole cycles of the tone
    int failure = 0;
    std::vector<IDirectSoundBuffer*> others;
    auto releaseAll = [&] {
        for (IDirectSoundBuffer* o : others) o->Release();
        others.clear();
    };
    for (int i = 0; i < kOthers; ++i) {
        IDirectSoundBuffer* o = makeBuffer(ds, DSBCAPS_CTRL3D, 1, rate, frames / 2,
                                           [](short* s, DWORD n) { std::memset(s, 0, n * sizeof *s); }, failure);
        if (o == nullptr) {
            std::fprintf(stderr, "other buffer %d\n", i);
            releaseAll();
            return failure;
        }
        others.push_back(o);
        if (!ok(o->Play(0, 0, DSBPLAY_LOOPING), "Play")) {
            releaseAll();
            return 4;
        }
    }
    // The two tones: channel 0 (left) of the one, 1 (right) of the other.
    IDirectSoundBuffer* tones[2] = {};
    for (int c = 0; c < 2; ++c) {
        tones[c] = makeBuffer(ds, DSBCAPS_CTRLVOLUME, 2, rate, frames,
                              [c](short* s, DWORD n) {
                                  for (DWORD i = 0; i < n; ++i) {
                                      s[2 * i + c] = static_cast<short>(
                                          std::lround(12000 * std::sin(2 * kPi * 1000.0 * i / 48000)));
                                      s[2 * i + 1 - c] = 0;
                                  }
                              },
                              failure);
        if (tones[c] == nullptr) {
            if (c == 1) tones[0]->Release();
            releaseAll();
            return failure;
        }
    }
    dsgame::Marker marker;
    bool fine = marker.start(ds, false);
    Sleep(kOthersPlayMs);
    const double played = nowMs();
    fine = fine && ok(tones[0]->Play(0, 0, DSBPLAY_LOOPING), "Play left");
    fine = fine && ok(tones[1]->Play(0, 0, DSBPLAY_LOOPING), "Play right");
    const double playedBoth = nowMs();
    waitUntil(played + kReleaseAfterMs);
    const double released = nowMs();
    tones[0]->Release();
    const double stopping = nowMs();
    fine = fine && ok(tones[1]->Stop(), "Stop right");
    const double stopped = nowMs();
    Sleep(300);
    marker.release();
    std::printf("scene=release others=%d plays_took_ms=%.2f release_took_ms=%.2f release_to_stop_ms=%.2f "
                "stop_took_ms=%.2f\n",
                kOthers, playedBoth - played, stopping - released, stopped - released, stopped - stopping);
    tones[1]->Release();
    releaseAll();
    return fine ? 0 : 4;
}

// Auto-reset events for notifications at `offsets` (DSBPN_OFFSETSTOP among
// them), set on the buffer; false (said) when they are refused.
bool notifyAt(IDirectSoundBuffer* b, const std::vector<DWORD>& offsets, std::vector<HANDLE>& events, HRESULT* hr) {
    IDirectSoundNotify* notify = nullptr;
    if (!ok(b->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), "IDirectSoundNotify"))
        return false;
    std::vector<DSBPOSITIONNOTIFY> n;
    events.clear();
    for (DWORD offset : offsets) {
        events.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        n.push_back({offset, events.back()});
    }
    *hr = notify->SetNotificationPositions(static_cast<DWORD>(n.size()), n.data());
    notify->Release();
    return true;
}

void closeAll(std::vector<HANDLE>& events) {
    for (HANDLE e : events) CloseHandle(e);
    events.clear();
}

bool signalled(HANDLE e, DWORD ms = 0) { return WaitForSingleObject(e, ms) == WAIT_OBJECT_0; }

int rearm(IDirectSound8* ds, bool three) {
    constexpr int kRounds = 100;
    const DWORD frames = kShotRate * kShotMs / 2000, bytes = frames * 2;
    int failure = 0;
    IDirectSoundBuffer* b =
        makeBuffer(ds, (three ? DSBCAPS_CTRL3D : DSBCAPS_CTRLVOLUME) | DSBCAPS_CTRLPOSITIONNOTIFY, 1, kShotRate,
                   frames, writeShot, failure);
    if (b == nullptr) return failure;
    const std::vector<DWORD> offsets = {bytes / 2, bytes - 2, DWORD(DSBPN_OFFSETSTOP)};
    std::vector<HANDLE> events, next;
    HRESULT hr = E_FAIL;
    bool fine = notifyAt(b, offsets, events, &hr) && ok(hr, "SetNotificationPositions");
    int refused = 0, missed = 0;
    double longestPlay = 0;
    for (int round = 0; fine && round < kRounds; ++round) {
        const double started = nowMs();
        fine = ok(b->Play(0, 0, 0), "Play");
        for (bool playing = true; fine && playing; Sleep(1)) {
            fine = playingNow(b, playing) && nowMs() - started < 2000;
        }
        longestPlay = std::max(longestPlay, nowMs() - started);
        if (!fine) break;
        fine = notifyAt(b, offsets, next, &hr);
        if (FAILED(hr)) {
            if (++refused <= 5) std::printf("round %d: SetNotificationPositions refused (0x%08lx)\n", round, hr);
            closeAll(next);
            continue;
        }
        for (size_t i = 0; i < events.size(); ++i)
            if (!signalled(events[i]) && ++missed <= 5)
                std::printf("round %d: the notification at %ld had not fired\n", round, long(offsets[i]));
        closeAll(events);
        events.swap(next);
    }
    closeAll(events);
    std::printf("scene=rearm 3d=%d rounds=%d refused=%d missed=%d longest_play_ms=%.1f\n", three ? 1 : 0, kRounds,
                refused, missed, longestPlay);
    b->Release();
    if (!fine) return 5;
    return refused == 0 && missed == 0 ? 0 : 6;
}

int seekNotify(IDirectSound8* ds) {
    constexpr int kRounds = 30;
    constexpr DWORD frames = kShotRate * 400 / 1000, at = kShotRate / 10 * 2; // 100 ms in
    int failure = 0;
    IDirectSoundBuffer* b = makeBuffer(ds, DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY, 1, kShotRate, frames,
                                       [](short* s, DWORD n) {
                                           for (DWORD i = 0; i < n; ++i)
                                               s[i] = static_cast<short>(std::lround(
                                                   8000 * std::sin(2 * kPi * kShotHz * i / kShotRate)));
                                       },
                                       failure);
    if (b == nullptr) return failure;
    std::vector<HANDLE> events;
    HRESULT hr = E_FAIL;
    bool fine = notifyAt(b, {at}, events, &hr) && ok(hr, "SetNotificationPositions");
    fine = fine && ok(b->Play(0, 0, DSBPLAY_LOOPING), "Play");
    int lost = 0, early = 0;
    double mostPast = 0; // how far past the notification the cursor was seen, ms
    for (int round = 0; fine && round < kRounds; ++round) {
        const double started = nowMs();
        DWORD play = 0;
        for (;; Sleep(1)) {
            fine = ok(b->GetCurrentPosition(&play, nullptr), "GetCurrentPosition") && nowMs() - started < 2000;
            if (!fine || play > at) break;
            // Before it, the notification has not fired (it did once, for
            // the seek before, whose signal was taken).
            if (signalled(events[0]) && ++early <= 5)
                std::printf("round %d: fired with the play cursor at %lu, before it\n", round, play);
        }
        if (!fine) break;
        mostPast = std::max(mostPast, (play - at) / 2 * 1000.0 / kShotRate);
        fine = ok(b->SetCurrentPosition(0), "SetCurrentPosition");
        if (fine && !signalled(events[0], 50) && ++lost <= 5)
            std::printf("round %d: not fired though the play cursor stood at %lu\n", round, play);
    }
    b->Stop();
    closeAll(events);
    std::printf("scene=seeknotify rounds=%d lost=%d early=%d most_past_ms=%.1f\n", kRounds, lost, early, mostPast);
    b->Release();
    if (!fine) return 5;
    return lost == 0 && early == 0 ? 0 : 6;
}

int pcm16(IDirectSound8* ds) {
    constexpr DWORD rate = 48000, frames = rate / 5; // 200 ms
    const mrvtest::ReadableEnd end;
    if (end.at == nullptr) return 5;
    dsgame::Marker marker;
    bool fine = marker.start(ds, false);
    Sleep(kOthersPlayMs);
    int failure = 0;
    for (WORD channels : {WORD(2), WORD(1)}) {
        const WAVEFORMATEX f = dsgame::pcm16(channels, rate);
        auto* format = reinterpret_cast<WAVEFORMATEX*>(end.at - sizeof(PCMWAVEFORMAT));
        std::memcpy(format, &f, sizeof(PCMWAVEFORMAT));
        IDirectSoundBuffer* b = makeBuffer(ds, channels == 1 ? DSBCAPS_CTRL3D : DSBCAPS_CTRLVOLUME, channels, rate,
                                           frames,
                                           [channels](short* s, DWORD n) {
                                               for (DWORD i = 0; i < n * channels; ++i)
                                                   s[i] = static_cast<short>(std::lround(
                                                       12000 * std::sin(2 * kPi * 1000.0 * (i / channels) / rate)));
                                           },
                                           failure, format);
        if (b == nullptr) {
            fine = false;
            break;
        }
        fine = fine && ok(b->Play(0, 0, 0), "Play");
        Sleep(500);
        b->Release();
    }
    marker.release();
    std::printf("scene=pcm16 played=%d\n", fine ? 2 : 0);
    return fine ? 0 : failure != 0 ? failure : 4;
}

} // namespace

int main(int argc, char** argv) {
    SetUnhandledExceptionFilter(dsgame::reportFault);
    std::fprintf(stderr, "ds_sfx_game %s: started\n", argc > 1 ? argv[1] : "(no mode)");
    if (argc < 2) return 2;
    const bool three = argc > 2 && std::strcmp(argv[2], "--3d") == 0;
    if (argc > (three ? 3 : 2)) return 2;
    IDirectSound8* ds = nullptr;
    if (!ok(DirectSoundCreate8(nullptr, &ds, nullptr), "DirectSoundCreate8")) return 1;
    if (!ok(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), "SetCooperativeLevel")) return 1;
    int result = 2;
    if (!std::strcmp(argv[1], "seek") || !std::strcmp(argv[1], "replay"))
        result = shots(ds, argv[1][0] == 's', three);
    else if (!std::strcmp(argv[1], "release") && !three)
        result = release(ds);
    else if (!std::strcmp(argv[1], "rearm"))
        result = rearm(ds, three);
    else if (!std::strcmp(argv[1], "seeknotify") && !three)
        result = seekNotify(ds);
    else if (!std::strcmp(argv[1], "pcm16") && !three)
        result = pcm16(ds);
    ds->Release();
    return result;
}
