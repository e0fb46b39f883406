// A DirectSound game that streams through one looping secondary buffer at
// the sound card's pace, for the end-to-end streaming tests. It links
// DSOUND.dll as games do; with the proxy beside it (WINEDLLOVERRIDES=
// dsound=n,b) the buffer is served by the audio library.
//
//   ds_cursor_game loop [options]    a looping tone written before Play
//   ds_cursor_game starts [options]  the same, played five times for 400 ms
//                                    with 300 ms stopped between (each start
//                                    finds the library's output buffer low)
//   ds_cursor_game writer [options]  the buffer starts silent; the game then
//                                    writes its tone only just past the
//                                    write cursor, a piece at a time, as
//                                    SDL2's DirectSound driver does
// options:
//   --3d             a mono 3D buffer in front of the listener (else stereo 2D)
//   --ring MS        the buffer's length (default 200)
//   --piece MS       the writer's piece (default 10)
//   --ahead N        the writer keeps N to N + 1 pieces past the write cursor
//                    (default 1)
//   --seconds S      seconds of tone (default 2)
//   --load N         N threads that keep the processor busy meanwhile
//   --any            take a buffer the system DirectSound serves too (to
//                    compare with Wine's own DirectSound)
//
// Prints one line of figures. Exit code 0 when every call succeeded and the
// writer never found the play cursor past what it had written (the proxy
// had read ring content the game had not written yet); 77 (a skipped test)
// when it did only after the writer itself had not run for 40 ms or more,
// which a busy machine does to a game (DirectSound would then have read on
// too).
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr DWORD kRate = 48000;
constexpr double kPi = 3.14159265358979323846;
// Not a divisor of any ring length the tests use, so stale content left in
// the ring from an earlier lap is out of phase with the tone.
constexpr double kToneHz = 997.0;
constexpr double kAmplitude = 12000.0;

bool ok(HRESULT hr, const char* what) {
    if (FAILED(hr)) std::fprintf(stderr, "%s failed: 0x%08lx\n", what, static_cast<unsigned long>(hr));
    return SUCCEEDED(hr);
}

struct Options {
    bool writer = false;
    int starts = 0; // 0: one play of `seconds`
    bool three = false;
    DWORD ringMs = 200;
    DWORD pieceMs = 10;
    DWORD ahead = 1;
    double seconds = 2;
    int load = 0;
    bool any = false;
};

std::atomic<bool> g_stopLoad{false};

DWORD WINAPI busy(void*) {
    volatile double x = 1;
    while (!g_stopLoad.load(std::memory_order_relaxed))
        for (int i = 0; i < 100000; ++i) x = x * 1.0000001 + 1e-9;
    return 0;
}

// The tone, continuing from one call to the next; after `frames` frames it
// writes silence.
class Tone {
public:
    Tone(WORD channels, ULONGLONG frames) : channels_(channels), left_(frames) {}
    void write(short* s, DWORD frameCount) {
        for (DWORD i = 0; i < frameCount; ++i) {
            short v = 0;
            if (left_ > 0) {
                v = static_cast<short>(std::lround(kAmplitude * std::sin(2 * kPi * kToneHz * n_ / kRate)));
                ++n_;
                --left_;
            }
            for (WORD c = 0; c < channels_; ++c) *s++ = v;
        }
    }
    bool done() const { return left_ == 0; }

private:
    WORD channels_;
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
    const DWORD ring = kRate * o.ringMs / 1000 * align;
    const DWORD piece = kRate * o.pieceMs / 1000 * align;
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | (o.three ? DSBCAPS_CTRL3D : DSBCAPS_CTRLVOLUME);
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
    const ULONGLONG toneFrames = static_cast<ULONGLONG>(o.seconds * kRate);
    // The loop scene's tone is a whole number of cycles of the ring, so it
    // loops without a seam; the writer's is a stream.
    Tone tone(f.nChannels, o.writer ? toneFrames : ~0ULL);
    if (o.writer) {
        Tone silence(f.nChannels, 0);
        if (!put(b, 0, ring, silence, align)) return 3;
    } else {
        const double cycles = std::round(kToneHz * o.ringMs / 1000.0);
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

    std::vector<HANDLE> load;
    for (int i = 0; i < o.load; ++i) load.push_back(CreateThread(nullptr, 0, busy, nullptr, 0, nullptr));

    if (o.starts > 0) {
        for (int i = 0; i < o.starts; ++i) {
            if (!ok(b->Play(0, 0, DSBPLAY_LOOPING), "Play")) return 4;
            Sleep(400);
            if (!ok(b->Stop(), "Stop")) return 4;
            Sleep(300);
        }
    } else if (!ok(b->Play(0, 0, DSBPLAY_LOOPING), "Play")) {
        return 4;
    }
    int late = 0, lost = 0, stalled = 0;
    ULONGLONG skipped = 0;
    DWORD maxLead = 0;
    if (o.writer) {
        // Linear positions (bytes from the start of the first poll's lap),
        // from the ring offsets.
        DWORD lastPlay = 0, lastWrite = 0;
        ULONGLONG playLinear = 0, writeLinear = 0, gameLinear = 0;
        bool first = true;
        // After the tone, silence until the tone's last lap has been read.
        ULONGLONG endLinear = ~0ULL;
        ULONGLONG lastPoll = GetTickCount64();
        while (writeLinear < endLinear) {
            DWORD play = 0, write = 0;
            if (!ok(b->GetCurrentPosition(&play, &write), "GetCurrentPosition")) return 5;
            const ULONGLONG now = GetTickCount64();
            const bool wasStalled = now - lastPoll >= 40;
            lastPoll = now;
            const DWORD lead = (write + ring - play) % ring;
            if (lead > maxLead) maxLead = lead;
            if (first) {
                playLinear = play;
                writeLinear = gameLinear = play + lead;
                first = false;
            } else {
                playLinear += (play + ring - lastPlay) % ring;
                writeLinear += (write + ring - lastWrite) % ring;
            }
            lastPlay = play;
            lastWrite = write;
            // Stalled (the machine is busy): what it writes next is due
            // already. It goes on from where it was; only what lies behind
            // the play cursor is gone, for that has been read.
            if (gameLinear < writeLinear) ++late;
            if (gameLinear < playLinear) {
                ++(wasStalled ? stalled : lost);
                skipped += playLinear - gameLinear;
                gameLinear = playLinear;
            }
            // Only just past the write cursor: with one piece ahead, the
            // piece it stands in and the next, as SDL2's driver writes.
            while (gameLinear < writeLinear + o.ahead * piece) {
                if (!put(b, static_cast<DWORD>(gameLinear % ring), piece, tone, align)) return 5;
                gameLinear += piece;
            }
            if (tone.done() && endLinear == ~0ULL) endLinear = gameLinear + ring;
            Sleep(1);
        }
        Sleep(300);
    } else if (o.starts == 0) {
        Sleep(static_cast<DWORD>(o.seconds * 1000));
    }
    ok(b->Stop(), "Stop");
    g_stopLoad = true;
    for (HANDLE h : load) {
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
    std::printf("scene=%s 3d=%d ring_ms=%lu piece_ms=%lu late=%d lost=%d stalled=%d lost_ms=%.1f "
                "max_write_lead_ms=%.1f\n",
                o.writer ? "writer" : o.starts > 0 ? "starts" : "loop", o.three ? 1 : 0,
                static_cast<unsigned long>(o.ringMs), static_cast<unsigned long>(o.pieceMs), late, lost, stalled,
                skipped * 1000.0 / f.nAvgBytesPerSec, maxLead * 1000.0 / f.nAvgBytesPerSec);
    b->Release();
    ds->Release();
    if (lost != 0) return 6;
    if (stalled != 0) {
        std::printf("the game itself stalled for 40 ms or more: inconclusive\n");
        return 77;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (argc < 2) return 2;
    o.writer = std::strcmp(argv[1], "writer") == 0;
    if (std::strcmp(argv[1], "starts") == 0) o.starts = 5;
    if (!o.writer && o.starts == 0 && std::strcmp(argv[1], "loop") != 0) return 2;
    for (int i = 2; i < argc; ++i) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "0";
        if (!std::strcmp(a, "--3d")) o.three = true;
        else if (!std::strcmp(a, "--ring")) o.ringMs = std::strtoul(v, nullptr, 10), ++i;
        else if (!std::strcmp(a, "--piece")) o.pieceMs = std::strtoul(v, nullptr, 10), ++i;
        else if (!std::strcmp(a, "--ahead")) o.ahead = std::strtoul(v, nullptr, 10), ++i;
        else if (!std::strcmp(a, "--seconds")) o.seconds = std::strtod(v, nullptr), ++i;
        else if (!std::strcmp(a, "--load")) o.load = std::atoi(v), ++i;
        else if (!std::strcmp(a, "--any")) o.any = true;
        else return 2;
    }
    if (o.ringMs < 20 || o.pieceMs == 0 || o.ahead == 0 || o.pieceMs * (o.ahead + 1) * 2 > o.ringMs || o.seconds <= 0)
        return 2;
    return run(o);
}
