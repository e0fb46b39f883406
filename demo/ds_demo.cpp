// A small DirectSound game: it links DSOUND.dll as games do, so with the
// proxy and the audio library beside it (and, under Wine,
// WINEDLLOVERRIDES=dsound=n,b) its hardware buffers are played by
// mrv_oal.dll. All sound is made here; no sample files.
//
// The scene (about 9 seconds of play):
//   0.0 s  a 2D music bed loops: a stereo A minor chord pulsing twice a second;
//   0.5 s  a 3D "drone" (a 1.6 kHz whine) starts 3 m to the left and circles the
//          listener once in 6 s (in front, right, behind, left);
//   1.0 s  a 3D "beacon" (1 kHz blips) starts to the right and swings from
//          right to left and back along an arc in front of the listener;
//   2.0 s  a streaming 3D buffer plays a little tune that the game writes
//          bar by bar when its position notifications fire, straight ahead;
//   6.5 s  the drone stops, back on the left;
//   7.0 s  the room changes to a hangar through the EAX 2.0 listener property
//          set (only when the library offers EAX): the beacon's blips and the
//          tune ring on in it. The drone has gone by then, so its circle is
//          heard (and plotted) dry: a hangar's reverberation of a steady tone
//          would soon be as loud as the tone and blur which side it is on;
//   8.0 s  the tune stops; 8.5 s the beacon; 9.0 s the music.
// Exits 0 when every DirectSound call succeeded. Releases in DirectSound's
// order, every buffer before its device (only the proxy tolerates the other
// order: Wine's own DirectSound crashes on it).
#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr DWORD kRate = 44100;
constexpr double kTwoPi = 6.283185307179586;
int g_faults = 0;

bool ok(HRESULT hr, const char* what) {
    if (FAILED(hr)) {
        std::fprintf(stderr, "%s failed: 0x%08lx\n", what, static_cast<unsigned long>(hr));
        ++g_faults;
    }
    return SUCCEEDED(hr);
}

short sample(double v) { return static_cast<short>(std::lrint(std::fmax(-1.0, std::fmin(1.0, v)) * 32767.0)); }

WAVEFORMATEX format(WORD channels) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = kRate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = static_cast<WORD>(2 * channels);
    f.nAvgBytesPerSec = kRate * f.nBlockAlign;
    return f;
}

IDirectSoundBuffer* makeBuffer(IDirectSound8* ds, DWORD flags, WORD channels, const std::vector<short>& samples) {
    WAVEFORMATEX f = format(channels);
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = flags;
    d.dwBufferBytes = static_cast<DWORD>(samples.size() * 2);
    d.lpwfxFormat = &f;
    IDirectSoundBuffer* b = nullptr;
    if (!ok(ds->CreateSoundBuffer(&d, &b, nullptr), "CreateSoundBuffer")) return nullptr;
    void* p = nullptr;
    DWORD n = 0;
    if (ok(b->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), "Lock")) {
        std::memcpy(p, samples.data(), n);
        b->Unlock(p, n, nullptr, 0);
    }
    return b;
}

// Two seconds of the chord (220, 261.5, 329.5 Hz: whole cycles in the loop,
// so it joins without a click), stereo.
std::vector<short> musicBed() {
    const DWORD frames = 2 * kRate;
    std::vector<short> out(frames * 2);
    for (DWORD i = 0; i < frames; ++i) {
        double t = double(i) / kRate, pulse = 0.6 + 0.4 * std::cos(kTwoPi * 2.0 * t);
        double a = std::sin(kTwoPi * 220.0 * t), c = std::sin(kTwoPi * 261.5 * t), e = std::sin(kTwoPi * 329.5 * t);
        out[2 * i] = sample(0.08 * pulse * (a + 0.8 * c + e));
        out[2 * i + 1] = sample(0.08 * pulse * (a + 1.0 * c + 0.8 * e));
    }
    return out;
}

// One second of a whining 1.6 kHz drone (high enough for the head to shade
// the far ear clearly), mono.
std::vector<short> drone() {
    std::vector<short> out(kRate);
    for (DWORD i = 0; i < kRate; ++i) {
        double t = double(i) / kRate;
        out[i] = sample(0.3 * (std::sin(kTwoPi * 1600 * t) + 0.3 * std::sin(kTwoPi * 3200 * t)));
    }
    return out;
}

// Half a second: a 100 ms 1 kHz blip, then silence.
std::vector<short> beacon() {
    std::vector<short> out(kRate / 2);
    for (DWORD i = 0; i < kRate / 10; ++i) {
        double env = std::sin(kTwoPi * 0.5 * i / (kRate / 10.0));
        out[i] = sample(0.5 * env * std::sin(kTwoPi * 1000.0 * i / kRate));
    }
    return out;
}

// The tune, written bar by bar into a streaming buffer of four quarters.
struct Tune {
    static constexpr DWORD kQuarter = kRate / 4; // frames: 250 ms, one note
    double phase = 0;
    int note = 0;
    void write(short* out, DWORD frames) {
        static const double notes[] = {523.25, 587.33, 659.26, 783.99, 659.26, 587.33, 523.25, 392.00};
        double hz = notes[note++ % 8];
        for (DWORD i = 0; i < frames; ++i) {
            double env = std::fmin(1.0, std::fmin(i / 200.0, (frames - i) / 2000.0));
            out[i] = sample(0.35 * env * std::sin(phase));
            phase += kTwoPi * hz / kRate;
        }
    }
};

template <class T> T* query(IUnknown* u, REFIID iid) {
    void* p = nullptr;
    return u != nullptr && SUCCEEDED(u->QueryInterface(iid, &p)) ? static_cast<T*>(p) : nullptr;
}

// {0306A6A8-B224-11D2-99E5-0000E8D8C722}: the EAX 2.0 listener property set.
const GUID kEax2Listener = {0x0306a6a8, 0xb224, 0x11d2, {0x99, 0xe5, 0x00, 0x00, 0xe8, 0xd8, 0xc7, 0x22}};
constexpr ULONG kEaxEnvironment = 11;
constexpr DWORD kEnvironmentHangar = 10;

} // namespace

int main() {
    IDirectSound8* ds = nullptr;
    if (!ok(DirectSoundCreate8(nullptr, &ds, nullptr), "DirectSoundCreate8")) return 1;
    ok(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), "SetCooperativeLevel");
    DSBUFFERDESC pd{};
    pd.dwSize = sizeof pd;
    pd.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    IDirectSoundBuffer* primary = nullptr;
    ok(ds->CreateSoundBuffer(&pd, &primary, nullptr), "primary buffer");
    IDirectSound3DListener* listener = query<IDirectSound3DListener>(primary, IID_IDirectSound3DListener);

    IDirectSoundBuffer* music = makeBuffer(ds, DSBCAPS_CTRLVOLUME, 2, musicBed());
    IDirectSoundBuffer* droneBuffer = makeBuffer(ds, DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, 1, drone());
    IDirectSoundBuffer* beaconBuffer = makeBuffer(ds, DSBCAPS_CTRL3D, 1, beacon());
    IDirectSound3DBuffer* drone3d = query<IDirectSound3DBuffer>(droneBuffer, IID_IDirectSound3DBuffer);
    IDirectSound3DBuffer* beacon3d = query<IDirectSound3DBuffer>(beaconBuffer, IID_IDirectSound3DBuffer);
    if (!music || !drone3d || !beacon3d || !listener) return 2;

    // The tune's stream: four notes' room, a notification at each quarter.
    WAVEFORMATEX mono = format(1);
    DSBUFFERDESC td{};
    td.dwSize = sizeof td;
    td.dwFlags = DSBCAPS_CTRL3D | DSBCAPS_CTRLPOSITIONNOTIFY;
    td.dwBufferBytes = 4 * Tune::kQuarter * 2;
    td.lpwfxFormat = &mono;
    IDirectSoundBuffer* tuneBuffer = nullptr;
    ok(ds->CreateSoundBuffer(&td, &tuneBuffer, nullptr), "tune buffer");
    Tune tune;
    auto writeQuarter = [&](DWORD q) {
        void* p = nullptr;
        DWORD n = 0;
        if (ok(tuneBuffer->Lock(q * Tune::kQuarter * 2, Tune::kQuarter * 2, &p, &n, nullptr, nullptr, 0), "Lock")) {
            tune.write(static_cast<short*>(p), n / 2);
            tuneBuffer->Unlock(p, n, nullptr, 0);
        }
    };
    for (DWORD q = 0; q < 4; ++q) writeQuarter(q);
    HANDLE quarterEvents[4];
    DSBPOSITIONNOTIFY marks[4];
    for (DWORD q = 0; q < 4; ++q) {
        quarterEvents[q] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        marks[q] = {q * Tune::kQuarter * 2, quarterEvents[q]};
    }
    IDirectSoundNotify* notify = query<IDirectSoundNotify>(tuneBuffer, IID_IDirectSoundNotify);
    IDirectSound3DBuffer* tune3d = query<IDirectSound3DBuffer>(tuneBuffer, IID_IDirectSound3DBuffer);
    if (!notify || !tune3d) return 3;
    ok(notify->SetNotificationPositions(4, marks), "SetNotificationPositions");
    ok(tune3d->SetPosition(0, 0, 2, DS3D_IMMEDIATE), "tune position");

    // EAX through the beacon's property set, when the library has it.
    IKsPropertySet* eax = query<IKsPropertySet>(beaconBuffer, IID_IKsPropertySet);
    ULONG support = 0;
    bool haveEax = eax && SUCCEEDED(eax->QuerySupport(kEax2Listener, kEaxEnvironment, &support)) &&
                   (support & KSPROPERTY_SUPPORT_SET);
    std::printf("EAX %s\n", haveEax ? "available: the room changes at 7 s" : "not offered by the library: no room change");

    ok(listener->SetPosition(0, 0, 0, DS3D_DEFERRED), "listener position");
    ok(listener->SetOrientation(0, 0, 1, 0, 1, 0, DS3D_DEFERRED), "listener orientation");
    ok(listener->CommitDeferredSettings(), "CommitDeferredSettings");
    ok(music->Play(0, 0, DSBPLAY_LOOPING), "music");

    const DWORD step = 20; // ms between updates at most
    bool droneOn = false, beaconOn = false, tuneOn = false, roomChanged = false;
    DWORD expectedQuarter = 0;
    // The scene's clock is the wall clock: an update loop that counted its
    // waits would run fast whenever a notification ended a wait early, and
    // the drone would turn faster than it says.
    LARGE_INTEGER frequency, start;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    auto seconds = [&] {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
    };
    for (double s = 0.0; s <= 9.0; s = seconds()) {
        if (!droneOn && s >= 0.5) droneOn = ok(droneBuffer->Play(0, 0, DSBPLAY_LOOPING), "drone");
        if (!beaconOn && s >= 1.0) beaconOn = ok(beaconBuffer->Play(0, 0, DSBPLAY_LOOPING), "beacon");
        if (!tuneOn && s >= 2.0) tuneOn = ok(tuneBuffer->Play(0, 0, DSBPLAY_LOOPING), "tune");
        if (haveEax && !roomChanged && s >= 7.0) {
            DWORD environment = kEnvironmentHangar;
            roomChanged = ok(eax->Set(kEax2Listener, kEaxEnvironment, nullptr, 0, &environment, sizeof environment),
                             "EAX environment");
        }
        // The drone circles once in 6 s from the left: left, front, right, behind.
        double a = kTwoPi * (s - 0.5) / 6.0;
        drone3d->SetPosition(static_cast<float>(-3 * std::cos(a)), 0, static_cast<float>(3 * std::sin(a)),
                             DS3D_DEFERRED);
        // The beacon swings along an arc in front, right to left and back.
        double b = 1.2 * std::sin(kTwoPi * (s - 1.0) / 4.0);
        beacon3d->SetPosition(static_cast<float>(4 * std::cos(b)), 0, static_cast<float>(2 + std::sin(b)),
                              DS3D_DEFERRED);
        listener->CommitDeferredSettings();
        if (s >= 6.5 && droneOn) droneOn = !ok(droneBuffer->Stop(), "drone stop");
        if (s >= 8.0 && tuneOn) tuneOn = !ok(tuneBuffer->Stop(), "tune stop");
        if (s >= 8.5 && beaconOn) beaconOn = !ok(beaconBuffer->Stop(), "beacon stop");
        // Refill the quarter the tune has just left.
        DWORD w = WaitForMultipleObjects(4, quarterEvents, FALSE, step);
        if (w < WAIT_OBJECT_0 + 4 && tuneOn) {
            DWORD q = w - WAIT_OBJECT_0;
            if (q != expectedQuarter) std::fprintf(stderr, "quarter %lu came when %lu was due\n", q, expectedQuarter);
            expectedQuarter = (q + 1) % 4;
            writeQuarter((q + 3) % 4);
        }
    }
    ok(music->Stop(), "music stop");
    Sleep(500);

    // DirectSound's order: each buffer's interfaces, the buffers, the
    // listener and the primary buffer, and the device last.
    if (eax) eax->Release();
    for (IUnknown* u : {static_cast<IUnknown*>(notify), static_cast<IUnknown*>(tune3d),
                        static_cast<IUnknown*>(tuneBuffer), static_cast<IUnknown*>(drone3d),
                        static_cast<IUnknown*>(droneBuffer), static_cast<IUnknown*>(beacon3d),
                        static_cast<IUnknown*>(beaconBuffer), static_cast<IUnknown*>(music),
                        static_cast<IUnknown*>(listener), static_cast<IUnknown*>(primary)})
        if (u) u->Release();
    ds->Release();
    for (HANDLE e : quarterEvents) CloseHandle(e);
    return g_faults == 0 ? 0 : 4;
}
