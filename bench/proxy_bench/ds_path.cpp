// The load played as a DirectSound game streams it: one secondary buffer per
// sound (3D, hardware: the proxy serves it through the audio library), four
// position notifications on one event per buffer, and on each the game
// refills what the play cursor has left behind since its last refill.
#include "bench/proxy_bench/load.h"

#include <cstdio>
#include <memory>

namespace proxybench {
namespace {

template <class T> T* query(IUnknown* u, REFIID iid) {
    void* p = nullptr;
    return u != nullptr && SUCCEEDED(u->QueryInterface(iid, &p)) ? static_cast<T*>(p) : nullptr;
}

struct GameStream {
    IDirectSoundBuffer* buffer = nullptr;
    IDirectSound3DBuffer* b3d = nullptr;
    IDirectSoundNotify* notify = nullptr;
    HANDLE event = nullptr;
    std::unique_ptr<GameAudio> audio;
    DWORD refilled = 0; // the game has written everything up to here (exclusive) behind the play cursor

    GameStream() = default;
    GameStream(const GameStream&) = delete;
    GameStream& operator=(const GameStream&) = delete;
    ~GameStream() {
        if (notify) notify->Release();
        if (b3d) b3d->Release();
        if (buffer) buffer->Release();
        if (event) CloseHandle(event);
    }
};

// Writes `bytes` of the stream's audio at `offset`; false when Lock refuses.
bool write(GameStream& s, DWORD offset, DWORD bytes) {
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (FAILED(s.buffer->Lock(offset, bytes, &p1, &n1, &p2, &n2, 0))) return false;
    s.audio->copy(static_cast<int16_t*>(p1), n1 / 2);
    if (p2 != nullptr) s.audio->copy(static_cast<int16_t*>(p2), n2 / 2);
    return SUCCEEDED(s.buffer->Unlock(p1, n1, p2, n2));
}

} // namespace

RunResult runProxy(const Load& load, DirectSoundCreate8Fn create8, const std::string& serverStat) {
    RunResult result;
    Faults ok{result.faults, "proxy path"};
    IDirectSound8* ds = nullptr;
    if (!ok(create8(nullptr, &ds, nullptr), "DirectSoundCreate8")) return result;
    ok(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), "SetCooperativeLevel");

    WAVEFORMATEX f = monoFormat(load.rate);
    const DWORD size = load.gameBufferBytes();
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DSBCAPS_CTRL3D | DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLPOSITIONNOTIFY;
    d.dwBufferBytes = size;
    d.lpwfxFormat = &f;

    std::vector<GameStream> streams(static_cast<size_t>(load.streams));
    std::vector<HANDLE> events;
    for (int i = 0; i < load.streams && result.faults == 0; ++i) {
        GameStream& s = streams[static_cast<size_t>(i)];
        if (!ok(ds->CreateSoundBuffer(&d, &s.buffer, nullptr), "CreateSoundBuffer")) break;
        DSBCAPS caps{};
        caps.dwSize = sizeof caps;
        if (!ok(s.buffer->GetCaps(&caps), "GetCaps")) break;
        if (!(caps.dwFlags & DSBCAPS_LOCHARDWARE)) {
            // Wine's own DirectSound (without dsound=n,b) or a proxy without
            // mrv_oal.dll beside it makes software buffers.
            std::fprintf(stderr,
                         "proxy path: buffer %d is not served by the audio library (is DSOUND.dll the proxy, "
                         "under Wine with WINEDLLOVERRIDES=dsound=n,b, and mrv_oal.dll beside it?)\n",
                         i);
            ++result.faults;
            break;
        }
        s.b3d = query<IDirectSound3DBuffer>(s.buffer, IID_IDirectSound3DBuffer);
        s.notify = query<IDirectSoundNotify>(s.buffer, IID_IDirectSoundNotify);
        s.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (s.b3d == nullptr || s.notify == nullptr || s.event == nullptr) {
            std::fprintf(stderr, "proxy path: buffer %d lacks its 3D or notification interface\n", i);
            ++result.faults;
            break;
        }
        float at[3];
        streamPosition(i, at);
        ok(s.b3d->SetPosition(at[0], at[1], at[2], DS3D_IMMEDIATE), "SetPosition");
        s.audio = std::make_unique<GameAudio>(i, load.rate);
        if (!write(s, 0, size)) ok(E_FAIL, "Lock");
        DSBPOSITIONNOTIFY marks[4];
        for (DWORD q = 0; q < 4; ++q) marks[q] = {q * (size / 8) * 2, s.event};
        ok(s.notify->SetNotificationPositions(4, marks), "SetNotificationPositions");
        events.push_back(s.event);
    }

    if (result.faults == 0) {
        Meter meter(serverStat);
        meter.start();
        for (GameStream& s : streams) ok(s.buffer->Play(0, 0, DSBPLAY_LOOPING), "Play");
        feedUntilPlayed(
            load, events.data(),
            [&](int i) -> ULONGLONG {
                GameStream& s = streams[static_cast<size_t>(i)];
                DWORD play = 0;
                if (!ok(s.buffer->GetCurrentPosition(&play, nullptr), "GetCurrentPosition")) return 0;
                DWORD behind = (play + size - s.refilled) % size;
                if (behind != 0 && !write(s, s.refilled, behind)) ok(E_FAIL, "Lock");
                s.refilled = play;
                return behind;
            },
            result);
        meter.stop(result);
        for (GameStream& s : streams) ok(s.buffer->Stop(), "Stop");
    }
    streams.clear();
    ds->Release();
    return result;
}

} // namespace proxybench
