// A DirectSound game that plays a sound right after it made its device, as
// a game plays its first effect or menu sound: DirectSoundCreate8,
// SetCooperativeLevel, one 300 ms one-shot (48 kHz, 16-bit, a 997 Hz
// tone) with notifications at 10, 150 and 250 ms and DSBPN_OFFSETSTOP,
// written and played at once. It links DSOUND.dll as games do; with the
// proxy beside it (WINEDLLOVERRIDES=dsound=n,b) the buffer is served by the
// audio library.
//
//   ds_first_play_game [--3d] [--any] [--plays N]
//     --3d        a mono 3D buffer in front of the listener (else stereo 2D)
//     --any       take a buffer the system DirectSound serves too (to
//                 compare with Wine's own DirectSound)
//     --plays N   after the first play has ended, plays the same buffer
//                 again, N plays in all (default 2): a later play is the
//                 comparison the first is measured against
//
// For each play it prints one line: when each notification fired, ms after
// Play was called (-1: it did not within 2 s), how long Play took, and how
// the cursors moved over the first 100 ms (polled every millisecond): when
// the play cursor first left 0, the longest it stood still, and the write
// cursor's largest lead over the play cursor. The first line also says how
// long the device and the buffer took to make.
//
// Exit code 0 when every call succeeded and every play fired its
// notifications in the buffer's order, the stop one last; 1 the device, 2 a
// buffer not served by the audio library, 3 a buffer not written, 4 a Play
// failed, 5 another call failed, 7 a notification missing or out of order.
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>

#include "tests/e2e/ds_game_calls.h"
#include "tests/e2e/ds_marker.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using dsgame::nowMs;
using dsgame::ok;

constexpr double kPi = 3.14159265358979323846;
constexpr DWORD kRate = 48000, kSoundMs = 300;
constexpr double kToneHz = 997.0, kAmplitude = 12000.0;
// The notifications' offsets, ms into the buffer (none in its last
// milliseconds, where Wine's own DirectSound fires none), then the stop.
constexpr DWORD kOffsetsMs[] = {10, 150, 250};
constexpr int kEvents = 4;
constexpr double kTraceMs = 100; // the cursors are polled this long after Play
constexpr DWORD kWaitMs = 2000;

struct Options {
    bool three = false;
    bool any = false;
    int plays = 2;
};

// Waits for the notifications of one play and keeps when each fired.
struct Waiter {
    HANDLE events[kEvents] = {};
    HANDLE ready = nullptr; // set once the thread runs
    HANDLE go = nullptr;    // set before each Play
    HANDLE done = nullptr; // set when a play's notifications came or timed out
    std::atomic<double> playAt{0};
    double firedMs[kEvents] = {};
    int order[kEvents] = {};
    int fired = 0;
    volatile LONG quit = 0;

    static DWORD WINAPI main(void* self) {
        auto* w = static_cast<Waiter*>(self);
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
        SetEvent(w->ready);
        for (;;) {
            WaitForSingleObject(w->go, INFINITE);
            if (w->quit) return 0;
            w->fired = 0;
            std::fill(std::begin(w->firedMs), std::end(w->firedMs), -1.0);
            const double deadline = nowMs() + kWaitMs;
            while (w->fired < kEvents) {
                const double left = deadline - nowMs();
                if (left <= 0) break;
                const DWORD r = WaitForMultipleObjects(kEvents, w->events, FALSE, static_cast<DWORD>(left) + 1);
                if (r >= WAIT_OBJECT_0 + kEvents) continue;
                const int i = static_cast<int>(r - WAIT_OBJECT_0);
                const double at = nowMs() - w->playAt.load();
                if (w->firedMs[i] < 0) {
                    w->firedMs[i] = at;
                    w->order[w->fired++] = i;
                }
            }
            SetEvent(w->done);
        }
    }
};

struct Trace {
    double playTookMs = 0;
    double firstMoveMs = -1;   // the play cursor first read off its start
    double longestStillMs = 0; // the longest the play cursor read the same
    double mostLeadMs = 0;     // the write cursor's largest lead
    double leadAtFirstMoveMs = 0;
    int polls = 0;
};

int measure(const Options& o, Waiter& w) {
    const double began = nowMs();
    IDirectSound8* ds = nullptr;
    if (!ok(DirectSoundCreate8(nullptr, &ds, nullptr), "DirectSoundCreate8")) return 1;
    if (!ok(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), "SetCooperativeLevel")) return 1;
    const double deviceMade = nowMs();
    WAVEFORMATEX f = dsgame::pcm16(o.three ? 1 : 2, kRate);
    const WORD align = f.nBlockAlign;
    const DWORD bytes = kRate * kSoundMs / 1000 * align;
    const double bytesPerMs = f.nAvgBytesPerSec / 1000.0;
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLPOSITIONNOTIFY |
                (o.three ? DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME : DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN);
    d.dwBufferBytes = bytes;
    d.lpwfxFormat = &f;
    IDirectSoundBuffer* b = dsgame::createBuffer(ds, d, o.any);
    if (b == nullptr) return 2;
    {
        IDirectSoundNotify* notify = nullptr;
        if (!ok(b->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), "notify view")) return 5;
        DSBPOSITIONNOTIFY n[kEvents];
        for (int i = 0; i < kEvents - 1; ++i) n[i] = {kRate * kOffsetsMs[i] / 1000 * align, w.events[i]};
        n[kEvents - 1] = {static_cast<DWORD>(DSBPN_OFFSETSTOP), w.events[kEvents - 1]};
        const bool set = ok(notify->SetNotificationPositions(kEvents, n), "SetNotificationPositions");
        notify->Release();
        if (!set) return 5;
    }
    {
        void* p = nullptr;
        DWORD got = 0;
        if (!ok(b->Lock(0, 0, &p, &got, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), "Lock")) return 3;
        auto* s = static_cast<short*>(p);
        for (DWORD i = 0; i < got / align; ++i)
            for (WORD c = 0; c < f.nChannels; ++c)
                *s++ = static_cast<short>(std::lround(kAmplitude * std::sin(2 * kPi * kToneHz * i / kRate)));
        if (!ok(b->Unlock(p, got, nullptr, 0), "Unlock")) return 3;
    }
    const double bufferMade = nowMs();

    int result = 0;
    for (int play = 0; play < o.plays && result == 0; ++play) {
        if (play > 0) Sleep(200);
        Trace t;
        w.playAt = nowMs();
        SetEvent(w.go);
        const double at = w.playAt.load();
        if (!ok(b->Play(0, 0, 0), "Play")) {
            result = 4;
            break;
        }
        t.playTookMs = nowMs() - at;
        // The cursors over the first kTraceMs, ms after Play.
        DWORD lastPlay = 0;
        double stillSince = 0, read = 0;
        while (read < kTraceMs) {
            DWORD pc = 0, wc = 0;
            if (!ok(b->GetCurrentPosition(&pc, &wc), "GetCurrentPosition")) {
                result = 5;
                break;
            }
            read = nowMs() - at;
            ++t.polls;
            const double lead = ((wc + bytes - pc) % bytes) / bytesPerMs;
            t.mostLeadMs = std::max(t.mostLeadMs, lead);
            if (pc != lastPlay) {
                if (t.firstMoveMs < 0) t.firstMoveMs = read, t.leadAtFirstMoveMs = lead;
                t.longestStillMs = std::max(t.longestStillMs, read - stillSince);
                stillSince = read;
                lastPlay = pc;
            }
            Sleep(1);
        }
        t.longestStillMs = std::max(t.longestStillMs, read - stillSince);
        if (WaitForSingleObject(w.done, kWaitMs + 1000) != WAIT_OBJECT_0) result = 5;
        std::printf("play=%d 3d=%d", play + 1, o.three ? 1 : 0);
        if (play == 0)
            std::printf(" device_made_ms=%.1f buffer_made_ms=%.1f", deviceMade - began, bufferMade - deviceMade);
        std::printf(" play_took_ms=%.2f", t.playTookMs);
        for (int i = 0; i < kEvents - 1; ++i) std::printf(" n%lu_ms=%.1f", kOffsetsMs[i], w.firedMs[i]);
        std::printf(" stop_ms=%.1f first_move_ms=%.1f longest_still_ms=%.1f lead_at_first_move_ms=%.1f "
                    "most_lead_ms=%.1f polls=%d\n",
                    w.firedMs[kEvents - 1], t.firstMoveMs, t.longestStillMs, t.leadAtFirstMoveMs, t.mostLeadMs,
                    t.polls);
        std::fflush(stdout);
        // Each notification once, in the buffer's order, the stop last.
        bool inOrder = w.fired == kEvents;
        for (int i = 0; i < w.fired && inOrder; ++i) inOrder = w.order[i] == i;
        if (result == 0 && !inOrder) {
            std::printf("play %d: %d of %d notifications, order", play + 1, w.fired, kEvents);
            for (int i = 0; i < w.fired; ++i) std::printf(" %d", w.order[i]);
            std::printf("\n");
            result = 7;
        }
        DWORD status = 0;
        if (result == 0 && ok(b->GetStatus(&status), "GetStatus") && (status & DSBSTATUS_PLAYING)) {
            // The stop notification came; the buffer has ended.
            std::printf("play %d: the stop notification came while GetStatus says playing\n", play + 1);
            result = 7;
        }
    }
    b->Release();
    ds->Release();
    return result;
}

int run(const Options& o) {
    // The thread that waits for the notifications runs before the device
    // is made: a thread started under load can take tens of milliseconds
    // to run, which would be measured as a late notification.
    Waiter w;
    for (HANDLE& e : w.events) e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    w.ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    w.go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    w.done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE waiter = CreateThread(nullptr, 0, Waiter::main, &w, 0, nullptr);
    if (waiter == nullptr || WaitForSingleObject(w.ready, INFINITE) != WAIT_OBJECT_0) return 5;
    const int result = measure(o, w);
    InterlockedExchange(&w.quit, 1);
    SetEvent(w.go);
    WaitForSingleObject(waiter, INFINITE);
    CloseHandle(waiter);
    for (HANDLE e : w.events) CloseHandle(e);
    CloseHandle(w.ready);
    CloseHandle(w.go);
    CloseHandle(w.done);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    SetUnhandledExceptionFilter(dsgame::reportFault);
    // A run that ends without even this line never reached the game.
    std::fprintf(stderr, "ds_first_play_game: started\n");
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--3d")) o.three = true;
        else if (!std::strcmp(argv[i], "--any")) o.any = true;
        else if (!std::strcmp(argv[i], "--plays") && i + 1 < argc) o.plays = std::atoi(argv[++i]);
        else return 2;
    }
    if (o.plays < 1) return 2;
    return run(o);
}
