// A small DirectSound game for the end-to-end tests: it links DSOUND.dll as
// games do, so with the proxy beside it (and WINEDLLOVERRIDES=dsound=n,b) it
// plays through the proxy, the audio library and Wine's DirectSound.
//
//   ds_game 3d           a 3D tone to the right of the listener, then to the
//                        left, with the marker voice beside it (ds_marker.h)
//   ds_game passthrough  a software buffer beside the primary buffer (run from
//                        a folder without the audio library)
//   ds_game stream       a streaming 3D buffer refilled from its position
//                        notifications (which must come in order), with the
//                        marker voice beside it (ds_marker.h)
//   ds_game two          two device objects at once, each playing a 3D tone,
//                        released device first
//   ds_game formats      each format, rate and SetFrequency of ds_formats.h in
//                        turn: refused, or served by the library or the
//                        system DirectSound as the table says, and played
//
// Exit code 0 when every DirectSound call gave what the scene expects.
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>

#include "tests/e2e/ds_formats.h"
#include "tests/e2e/ds_marker.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr DWORD kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

bool ok(HRESULT hr, const char* what) {
    if (FAILED(hr)) std::fprintf(stderr, "%s failed: 0x%08lx\n", what, static_cast<unsigned long>(hr));
    return SUCCEEDED(hr);
}

WAVEFORMATEX mono16() { return dsgame::pcm16(1, kRate); }

// A tone buffer: `seconds` of `hz` at `amplitude`, a whole number of cycles
// so that it loops without a click.
IDirectSoundBuffer* toneBuffer(IDirectSound8* ds, DWORD flags, double hz, double amplitude, double seconds,
                               WORD channels = 1) {
    WAVEFORMATEX f = dsgame::pcm16(channels, kRate);
    DWORD frames = static_cast<DWORD>(kRate * seconds);
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = flags;
    d.dwBufferBytes = frames * f.nBlockAlign;
    d.lpwfxFormat = &f;
    IDirectSoundBuffer* b = nullptr;
    if (!ok(ds->CreateSoundBuffer(&d, &b, nullptr), "CreateSoundBuffer")) return nullptr;
    void* p = nullptr;
    DWORD n = 0;
    if (!ok(b->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), "Lock")) return b;
    auto* s = static_cast<short*>(p);
    for (DWORD i = 0; i < frames; ++i)
        for (WORD c = 0; c < channels; ++c)
            s[i * channels + c] = static_cast<short>(32767 * amplitude * std::sin(2 * kPi * hz * i / kRate));
    b->Unlock(p, n, nullptr, 0);
    return b;
}

template <class T> T* query(IUnknown* u, REFIID iid) {
    void* p = nullptr;
    return SUCCEEDED(u->QueryInterface(iid, &p)) ? static_cast<T*>(p) : nullptr;
}

IDirectSound8* device() {
    IDirectSound8* ds = nullptr;
    if (!ok(DirectSoundCreate8(nullptr, &ds, nullptr), "DirectSoundCreate8")) return nullptr;
    if (!ok(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), "SetCooperativeLevel")) return nullptr;
    return ds;
}

bool hardware(IDirectSoundBuffer* b) {
    DSBCAPS c{};
    c.dwSize = sizeof c;
    return SUCCEEDED(b->GetCaps(&c)) && (c.dwFlags & DSBCAPS_LOCHARDWARE);
}

int scene3d() {
    IDirectSound8* ds = device();
    if (ds == nullptr) return 1;
    IDirectSoundBuffer* b = toneBuffer(ds, DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, 1000, 0.5, 0.5);
    if (b == nullptr || !hardware(b)) return 2; // a hardware (library-served) buffer
    IDirectSound3DBuffer* b3 = query<IDirectSound3DBuffer>(b, IID_IDirectSound3DBuffer);
    if (b3 == nullptr) return 3;
    // DirectSound's frame: +x right, +z ahead of the listener.
    ok(b3->SetPosition(2, 0, 0.5f, DS3D_IMMEDIATE), "SetPosition right");
    dsgame::Marker marker;
    if (!marker.start(ds, false)) return 4;
    ok(b->Play(0, 0, DSBPLAY_LOOPING), "Play");
    Sleep(1000);
    ok(b->Stop(), "Stop");
    Sleep(300);
    ok(b3->SetPosition(-2, 0, 0.5f, DS3D_IMMEDIATE), "SetPosition left");
    ok(b->Play(0, 0, DSBPLAY_LOOPING), "Play");
    Sleep(1000);
    ok(b->Stop(), "Stop");
    Sleep(200);
    marker.release();
    Sleep(300);
    // Released device first: the buffer keeps what it uses.
    ds->Release();
    b3->Release();
    b->Release();
    return 0;
}

int passthrough() {
    IDirectSound8* ds = device();
    if (ds == nullptr) return 1;
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DSBCAPS_PRIMARYBUFFER;
    IDirectSoundBuffer* primary = nullptr;
    if (!ok(ds->CreateSoundBuffer(&d, &primary, nullptr), "primary buffer")) return 2;
    WAVEFORMATEX f = dsgame::pcm16(2, kRate);
    ok(primary->SetFormat(&f), "SetFormat");
    IDirectSoundBuffer* b = toneBuffer(ds, DSBCAPS_LOCSOFTWARE, 500, 0.5, 0.5, 2);
    if (b == nullptr || hardware(b)) return 3;
    // No audio library beside the proxy here (the one in the current folder
    // must not be taken): a hardware 3D request has nothing to serve it.
    WAVEFORMATEX m = mono16();
    DSBUFFERDESC hd{};
    hd.dwSize = sizeof hd;
    hd.dwFlags = DSBCAPS_CTRL3D | DSBCAPS_LOCHARDWARE;
    hd.dwBufferBytes = kRate;
    hd.lpwfxFormat = &m;
    IDirectSoundBuffer* hw = nullptr;
    HRESULT hr = ds->CreateSoundBuffer(&hd, &hw, nullptr);
    if (hr != DSERR_CONTROLUNAVAIL) {
        std::fprintf(stderr, "a hardware buffer without the library: 0x%08lx\n", static_cast<unsigned long>(hr));
        if (hw != nullptr) hw->Release();
        return 4;
    }
    ok(b->Play(0, 0, DSBPLAY_LOOPING), "Play");
    Sleep(1500);
    ok(b->Stop(), "Stop");
    Sleep(300);
    b->Release();
    primary->Release();
    ds->Release();
    return 0;
}

// A 3D buffer of eight segments of 125 ms; each notification at the start
// of a segment refills the one before it with the continuing sine.
int stream() {
    IDirectSound8* ds = device();
    if (ds == nullptr) return 1;
    const DWORD segments = 8;
    const DWORD segment = kRate / 8 * 2; // one segment: 125 ms of mono 16-bit
    WAVEFORMATEX f = mono16();
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DSBCAPS_CTRL3D | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GETCURRENTPOSITION2;
    d.dwBufferBytes = segments * segment;
    d.lpwfxFormat = &f;
    IDirectSoundBuffer* b = nullptr;
    if (!ok(ds->CreateSoundBuffer(&d, &b, nullptr), "CreateSoundBuffer") || !hardware(b)) return 2;
    double phase = 0;
    auto fill = [&](DWORD offset) {
        void* p = nullptr;
        DWORD n = 0;
        if (FAILED(b->Lock(offset, segment, &p, &n, nullptr, nullptr, 0))) return;
        auto* s = static_cast<short*>(p);
        for (DWORD i = 0; i < n / 2; ++i) {
            s[i] = static_cast<short>(16000 * std::sin(phase));
            phase += 2 * kPi * 440.0 / kRate;
        }
        b->Unlock(p, n, nullptr, 0);
    };
    for (DWORD q = 0; q < segments; ++q) fill(q * segment);
    HANDLE events[segments];
    DSBPOSITIONNOTIFY n[segments];
    for (DWORD i = 0; i < segments; ++i) {
        events[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        n[i] = {i * segment, events[i]};
    }
    IDirectSoundNotify* notify = query<IDirectSoundNotify>(b, IID_IDirectSoundNotify);
    IDirectSound3DBuffer* b3 = query<IDirectSound3DBuffer>(b, IID_IDirectSound3DBuffer);
    if (notify == nullptr || b3 == nullptr || !ok(notify->SetNotificationPositions(segments, n), "notifications")) return 3;
    ok(b3->SetPosition(0, 0, 1, DS3D_IMMEDIATE), "SetPosition");
    dsgame::Marker marker;
    if (!marker.start(ds, false)) return 3;
    ok(b->Play(0, 0, DSBPLAY_LOOPING), "Play");
    int expected = 0, refills = 0, faults = 0;
    while (refills < 24) {
        DWORD w = WaitForMultipleObjects(segments, events, FALSE, 2000);
        if (w == WAIT_TIMEOUT) {
            std::fprintf(stderr, "no notification for 2 s\n");
            return 4;
        }
        int i = static_cast<int>(w - WAIT_OBJECT_0);
        if (i != expected) {
            std::fprintf(stderr, "notification %d came when %d was due\n", i, expected);
            ++faults;
        }
        expected = (i + 1) % segments;
        // The segment before the one now playing has been heard: refill it.
        fill(static_cast<DWORD>((i + segments - 1) % segments) * segment);
        ++refills;
    }
    // The notifications come as the buffer is read, which is ahead of what
    // is heard by the queue of the audio library's stream: let that play.
    Sleep(250);
    ok(b->Stop(), "Stop");
    // The marker until the stream's end has been heard (the library holds
    // its output buffer's worth when Stop comes).
    Sleep(200);
    marker.release();
    Sleep(300);
    notify->Release();
    b3->Release();
    ds->Release();
    b->Release();
    for (HANDLE e : events) CloseHandle(e);
    return faults == 0 ? 0 : 5;
}

int two() {
    IDirectSound8* a = device();
    IDirectSound8* c = device();
    if (a == nullptr || c == nullptr) return 1;
    IDirectSoundBuffer* ba = toneBuffer(a, DSBCAPS_CTRL3D, 600, 0.3, 0.5);
    IDirectSoundBuffer* bc = toneBuffer(c, DSBCAPS_CTRL3D, 900, 0.3, 0.5);
    if (ba == nullptr || bc == nullptr) return 2;
    ok(ba->Play(0, 0, DSBPLAY_LOOPING), "Play a");
    ok(bc->Play(0, 0, DSBPLAY_LOOPING), "Play c");
    Sleep(1000);
    a->Release();
    c->Release();
    ba->Release();
    Sleep(100);
    bc->Release();
    return 0;
}

// The format block of a case of ds_formats.h.
WAVEFORMATEXTENSIBLE formatOf(const dsformats::Case& c) {
    using dsformats::Sample;
    static const GUID pcmSub = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    static const GUID floatSub = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    WAVEFORMATEXTENSIBLE x{};
    WAVEFORMATEX& f = x.Format;
    f.wFormatTag = c.sample == Sample::Pcm ? WAVE_FORMAT_PCM
                   : c.sample == Sample::Float ? WAVE_FORMAT_IEEE_FLOAT
                                               : WAVE_FORMAT_EXTENSIBLE;
    f.nChannels = c.channels;
    f.nSamplesPerSec = c.rate;
    f.wBitsPerSample = c.bits;
    f.nBlockAlign = static_cast<WORD>(c.channels * (c.bits / 8));
    f.nAvgBytesPerSec = c.rate * f.nBlockAlign;
    if (c.sample == Sample::ExtensiblePcm || c.sample == Sample::ExtensibleFloat) {
        f.cbSize = sizeof x - sizeof f;
        x.Samples.wValidBitsPerSample = c.bits;
        x.dwChannelMask = c.channels == 1 ? SPEAKER_FRONT_CENTER : SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
        x.SubFormat = c.sample == Sample::ExtensibleFloat ? floatSub : pcmSub;
    }
    return x;
}

// `frames` of the case's tone at half of full scale, on every channel.
void writeTone(const dsformats::Case& c, BYTE* p, DWORD frames) {
    const bool isFloat = c.sample == dsformats::Sample::Float || c.sample == dsformats::Sample::ExtensibleFloat;
    const int bytes = c.bits / 8;
    for (DWORD i = 0; i < frames; ++i) {
        const double x = 0.5 * std::sin(2 * kPi * c.toneHz * i / c.rate);
        for (WORD ch = 0; ch < c.channels; ++ch, p += bytes) {
            if (isFloat && bytes == 8) {
                std::memcpy(p, &x, 8);
            } else if (isFloat) {
                const float v = static_cast<float>(x);
                std::memcpy(p, &v, 4);
            } else if (bytes == 1) {
                *p = static_cast<BYTE>(std::lround(128 + 127 * x));
            } else {
                // Little-endian, the top bytes of a 32-bit sample.
                const long v = std::lround(x * 2147483647.0);
                for (int j = 0; j < bytes; ++j) p[j] = static_cast<BYTE>(v >> (8 * (4 - bytes + j)));
            }
        }
    }
}

// Each case of ds_formats.h in turn: made or refused as the table says,
// served by the library (a hardware buffer) or by the system, and played
// for its time. Exit code 2 when any answer differs from the table.
int formats() {
    IDirectSound8* ds = device();
    if (ds == nullptr) return 1;
    int faults = 0;
    auto expect = [&](const dsformats::Case& c, const char* call, HRESULT got, HRESULT want) {
        if (got == want) return;
        std::fprintf(stderr, "%s: %s answered 0x%08lx, not 0x%08lx\n", c.what, call, static_cast<unsigned long>(got),
                     static_cast<unsigned long>(want));
        ++faults;
    };
    for (const dsformats::Case& c : dsformats::kCases) {
        WAVEFORMATEXTENSIBLE x = formatOf(c);
        // Two seconds: longer than a tone lasts at its highest pitch.
        const DWORD frames = 2 * c.rate;
        DSBUFFERDESC d{};
        d.dwSize = sizeof d;
        d.dwFlags = c.flags;
        d.dwBufferBytes = frames * x.Format.nBlockAlign;
        d.lpwfxFormat = &x.Format;
        IDirectSoundBuffer* b = nullptr;
        const HRESULT made = ds->CreateSoundBuffer(&d, &b, nullptr);
        expect(c, "CreateSoundBuffer", made, c.created);
        if (FAILED(made) || b == nullptr) continue;
        void* p = nullptr;
        DWORD n = 0;
        if (ok(b->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), "Lock")) {
            writeTone(c, static_cast<BYTE*>(p), n / x.Format.nBlockAlign);
            b->Unlock(p, n, nullptr, 0);
        }
        if (c.flags & DSBCAPS_CTRL3D) {
            IDirectSound3DBuffer* b3 = query<IDirectSound3DBuffer>(b, IID_IDirectSound3DBuffer);
            if (b3 != nullptr) ok(b3->SetPosition(0, 0, 1, DS3D_IMMEDIATE), "SetPosition"), b3->Release();
        }
        if (c.frequency != 0) expect(c, "SetFrequency", b->SetFrequency(c.frequency), c.frequencySet);
        expect(c, "Play", b->Play(0, 0, DSBPLAY_LOOPING), S_OK);
        if (hardware(b) != (c.served == dsformats::Served::Library)) {
            std::fprintf(stderr, "%s: served by the %s\n", c.what, hardware(b) ? "library" : "system");
            ++faults;
        }
        Sleep(dsformats::kToneMs);
        b->Stop();
        b->Release();
        Sleep(c.served == dsformats::Served::System ? dsformats::kSystemGapMs : dsformats::kGapMs);
    }
    ds->Release();
    return faults == 0 ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    const char* scene = argc > 1 ? argv[1] : "3d";
    int r = 1;
    if (!std::strcmp(scene, "3d")) r = scene3d();
    else if (!std::strcmp(scene, "passthrough")) r = passthrough();
    else if (!std::strcmp(scene, "stream")) r = stream();
    else if (!std::strcmp(scene, "two")) r = two();
    else if (!std::strcmp(scene, "formats")) r = formats();
    if (r != 0) std::fprintf(stderr, "scene %s failed: %d\n", scene, r);
    return r;
}
