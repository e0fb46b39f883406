// A hostile game: seeded random calls through every interface of the proxy,
// with null and short records, wrong sizes, random flags and values (NaN
// included), objects whose device is gone, and buffers released at random.
// Nothing may crash, every refused QueryInterface leaves null behind, and
// when everything is released no system object or library is left.
#include "proxy/tests/proxy_fixture.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace quillon::test {
namespace {

// Draws every value from one seeded generator, so a seed replays the same sequence of calls. The
// helpers favour boundary values half of the time.
class Hostile : public ProxyTest {
protected:
    std::mt19937 rng;
    // n must be positive, since it is the divisor. The modulo makes low values slightly more
    // likely when n does not divide the generator's range.
    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
    bool coin() { return rng() & 1; }
    DWORD anyDword() {
        static const DWORD special[] = {0, 1, 2, 3, 4, 100, 360, 361, 10000, 0x7fffffff, 0x80000000, 0xffffffff};
        // Half the draws come from edge values such as 0, limits and sign boundaries; the rest are
        // raw 32-bit values.
        return coin() ? special[pick(12)] : rng();
    }
    // Reinterprets the same bits, so 0xffffffff becomes -1 and 0x80000000 the most negative value.
    LONG anyLong() { return static_cast<LONG>(anyDword()); }
    float anyFloat() {
        static const float special[] = {0.0f, -0.0f, 1.0f, -1.0f, 10.0f, 10.5f, 1e9f, -1e9f,
                                        std::numeric_limits<float>::infinity(),
                                        std::numeric_limits<float>::quiet_NaN(), 1e-40f, 3.4e38f};
        // Non-special draws are an integer in -1000..1000 scaled by a power of two from 2^-10 to
        // 2^9. For example, 500 with exponent 3 gives 4000.
        return coin() ? special[pick(12)] : std::ldexp(static_cast<float>(rng() % 2001) - 1000.0f, pick(20) - 10);
    }
    GUID anyGuid() {
        static const GUID sets[] = {
            {0x4a4e6fc1, 0xc341, 0x11d1, {0xb7, 0x3a, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}},
            {0x4a4e6fc0, 0xc341, 0x11d1, {0xb7, 0x3a, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}},
            {0x0306a6a8, 0xb224, 0x11d2, {0x99, 0xe5, 0x00, 0x00, 0xe8, 0xd8, 0xc7, 0x22}},
            {0x0306a6a7, 0xb224, 0x11d2, {0x99, 0xe5, 0x00, 0x00, 0xe8, 0xd8, 0xc7, 0x22}},
            GUID_NULL};
        return sets[pick(5)];
    }
    const IID& anyIid() {
        static const IID* iids[] = {&IID_IUnknown,          &IID_IDirectSoundBuffer,   &IID_IDirectSoundBuffer8,
                                    &IID_IDirectSound3DBuffer, &IID_IDirectSound3DListener, &IID_IDirectSoundNotify,
                                    &IID_IKsPropertySet,    &IID_IDirectSound,         &IID_IDirectSound8,
                                    &IID_IMyDirectSoundBufferConfig, &IID_IClassFactory};
        // Eleven interfaces, including ones a buffer may or may not answer, so refusals are
        // exercised too.
        return *iids[pick(11)];
    }
    WAVEFORMATEX anyFormat() {
        // Mostly formats a game would use, now and then a broken one.
        static const WORD channels[] = {1, 1, 1, 2, 2, 4, 6, 8, 0, 3};
        // Repeated entries weight the usual values. The zero, one and all-ones rates test
        // rejection.
        static const DWORD rates[] = {22050, 44100, 48000, 8000, 11025, 192000, 0, 1, 0xffffffff, 44100};
        WAVEFORMATEX f = pcm(channels[pick(10)], rates[pick(10)], pick(4) ? 16 : 8);
        // Each of these fields is corrupted independently about one time in eight.
        if (pick(8) == 0) f.nAvgBytesPerSec = anyDword();
        if (pick(8) == 0) f.nBlockAlign = static_cast<WORD>(anyDword());
        if (pick(8) == 0) f.wFormatTag = static_cast<WORD>(anyDword());
        if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) f.cbSize = 0; // the game's block is 18 bytes here
        return f;
    }

    // References the game holds. Each entry is released exactly once, either during the run or at
    // teardown.
    std::vector<IDirectSound8*> devices;
    std::vector<IDirectSoundBuffer*> buffers;
    // Event handles used as notification targets. They are created at the start of run and closed
    // at its end.
    HANDLE events[4] = {};

    void createBufferOn(IDirectSound8* ds) {
        static const DWORD flagBits[] = {DSBCAPS_PRIMARYBUFFER, DSBCAPS_CTRL3D,     DSBCAPS_LOCHARDWARE,
                                         DSBCAPS_LOCSOFTWARE,   DSBCAPS_LOCDEFER,   DSBCAPS_CTRLFX,
                                         DSBCAPS_CTRLPOSITIONNOTIFY, DSBCAPS_CTRLVOLUME};
        DWORD flags = 0;
        // Each flag is set independently with chance 1/6, so conflicting combinations such as
        // primary with 3D or hardware with software come up.
        for (DWORD bit : flagBits)
            if (pick(6) == 0) flags |= bit;
        WAVEFORMATEX f = anyFormat();
        DSBUFFERDESC d{};
        d.dwSize = sizeof d;
        d.dwFlags = flags;
        // Half the sizes are large, up to 69999; the other half are below 64, zero included.
        d.dwBufferBytes = coin() ? static_cast<DWORD>(pick(70000)) : static_cast<DWORD>(pick(64));
        // One creation in sixteen passes no format.
        d.lpwfxFormat = pick(16) ? &f : nullptr;
        // A non-null marker, so the check below can see whether a failure cleared the output.
        IDirectSoundBuffer* b = reinterpret_cast<IDirectSoundBuffer*>(1);
        HRESULT hr = ds->CreateSoundBuffer(&d, &b, nullptr);
        if (SUCCEEDED(hr)) {
            buffers.push_back(b);
        } else if (hr != DSERR_UNINITIALIZED) {
            EXPECT_EQ(b, nullptr) << "a failed creation leaves no buffer behind";
        }
    }

    void bufferCall(IDirectSoundBuffer* b) {
        Ptr<IDirectSoundBuffer8> b8;
        // Asked again on every call. Buffers that lack version 8 leave b8 null, and case 14 then
        // skips.
        b->QueryInterface(IID_IDirectSoundBuffer8, b8.outv());
        void *p1 = nullptr, *p2 = nullptr;
        DWORD n1 = 0, n2 = 0, d = 0;
        switch (pick(16)) {
        case 0: b->Play(0, anyDword(), anyDword() & 0xf); break;
        case 1: b->Stop(); break;
        case 2: b->SetCurrentPosition(anyDword()); break;
        case 3: {
            // Keeps only the two lock flags, so every mix of FROMWRITECURSOR and ENTIREBUFFER is
            // tried.
            DWORD flags = anyDword() & 3;
            if (SUCCEEDED(b->Lock(anyDword() % 80000, anyDword() % 80000, &p1, &n1, coin() ? &p2 : nullptr,
                                  coin() ? &n2 : nullptr, flags))) {
                // Writing the last byte of each returned region checks that the reported lengths
                // really are writable.
                if (p1 != nullptr && n1 != 0) static_cast<BYTE*>(p1)[n1 - 1] = 0x55;
                if (p2 != nullptr && n2 != 0) static_cast<BYTE*>(p2)[n2 - 1] = 0x55;
                b->Unlock(p1, n1, p2, n2);
            }
            break;
        }
        // Null outputs must be refused, not written through.
        case 4: b->Lock(0, 10, nullptr, nullptr, nullptr, nullptr, 0); break;
        case 5: b->SetVolume(anyLong()), b->SetPan(anyLong()), b->SetFrequency(anyDword()); break;
        case 6: b->GetCurrentPosition(coin() ? &d : nullptr, coin() ? &n1 : nullptr); break;
        case 7: {
            auto caps = sized<DSBCAPS>();
            caps.dwSize = coin() ? anyDword() % 64 : sizeof caps;
            b->GetCaps(coin() ? &caps : nullptr);
            break;
        }
        case 8: {
            BYTE format[64];
            b->GetFormat(coin() ? reinterpret_cast<WAVEFORMATEX*>(format) : nullptr, anyDword() % 65,
                         coin() ? &d : nullptr);
            break;
        }
        case 9: {
            Ptr<IDirectSoundNotify> n;
            if (SUCCEEDED(b->QueryInterface(IID_IDirectSoundNotify, n.outv()))) {
                DSBPOSITIONNOTIFY marks[8];
                // Half the marks can land past any buffer's end; the event for each mark is picked
                // at random.
                for (auto& m : marks) m = {coin() ? anyDword() : anyDword() % 70000, events[pick(4)]};
                // Counts go up to 8, the size of the array, and half the calls pass no array at
                // all.
                n->SetNotificationPositions(static_cast<DWORD>(pick(9)), coin() ? marks : nullptr);
            }
            break;
        }
        case 10: {
            Ptr<IDirectSound3DBuffer> b3;
            if (SUCCEEDED(b->QueryInterface(IID_IDirectSound3DBuffer, b3.outv()))) {
                DWORD apply = anyDword() & 1;
                b3->SetPosition(anyFloat(), anyFloat(), anyFloat(), apply);
                b3->SetConeAngles(anyDword(), anyDword(), apply);
                b3->SetConeOutsideVolume(anyLong(), apply);
                b3->SetMinDistance(anyFloat(), apply);
                b3->SetMaxDistance(anyFloat(), apply);
                b3->SetMode(anyDword(), apply);
                b3->SetConeOrientation(anyFloat(), anyFloat(), anyFloat(), apply);
                auto all = sized<DS3DBUFFER>();
                // A random dwSize must be refused before the record is read or written.
                all.dwSize = coin() ? anyDword() : sizeof all;
                if (SUCCEEDED(b3->GetAllParameters(coin() ? &all : nullptr))) {
                    all.dwMode = anyDword();
                    all.flMinDistance = anyFloat();
                    b3->SetAllParameters(&all, apply);
                }
                D3DVECTOR v;
                b3->GetPosition(coin() ? &v : nullptr);
            }
            break;
        }
        case 11: {
            Ptr<IKsPropertySet> ks;
            if (SUCCEEDED(b->QueryInterface(IID_IKsPropertySet, ks.outv()))) {
                BYTE data[64] = {};
                ULONG returned = 0, support = 0;
                GUID set = anyGuid();
                // The high bit is set on half the IDs.
                ULONG id = anyDword() % 20 | (coin() ? 0x80000000 : 0);
                ks->Set(set, id, nullptr, 0, coin() ? data : nullptr, anyDword() % 65);
                ks->Get(set, id, nullptr, 0, coin() ? data : nullptr, anyDword() % 65, coin() ? &returned : nullptr);
                ks->QuerySupport(set, id, coin() ? &support : nullptr);
            }
            break;
        }
        case 12: {
            Ptr<IDirectSound3DListener> l;
            if (SUCCEEDED(b->QueryInterface(IID_IDirectSound3DListener, l.outv()))) {
                DWORD apply = anyDword() & 1;
                l->SetPosition(anyFloat(), anyFloat(), anyFloat(), apply);
                l->SetDistanceFactor(anyFloat(), apply);
                l->SetDopplerFactor(anyFloat(), apply);
                l->SetRolloffFactor(anyFloat(), apply);
                l->SetOrientation(anyFloat(), anyFloat(), anyFloat(), anyFloat(), anyFloat(), anyFloat(), apply);
                l->SetAllParameters(nullptr, apply);
                l->CommitDeferredSettings();
            }
            break;
        }
        case 13: {
            // Preset to non-null so the check below shows whether a refusal clears the output.
            void* out = reinterpret_cast<void*>(1);
            if (SUCCEEDED(b->QueryInterface(anyIid(), &out)))
                static_cast<IUnknown*>(out)->Release();
            else
                EXPECT_EQ(out, nullptr) << "QueryInterface nulls its output";
            break;
        }
        case 14:
            if (b8.p != nullptr) {
                b8->SetFX(0, nullptr, nullptr);
                b8->AcquireResources(anyDword(), 0, nullptr);
                b8->Restore();
                WAVEFORMATEX f = anyFormat();
                b8->SetFormat(coin() ? &f : nullptr);
                b8->Initialize(nullptr, nullptr);
            }
            break;
        default:
            // Only draw 15 lands here, about one buffer call in sixteen.
            advanceClock(pick(50));
            // As many draws whenever the library deletes a released
            // buffer's source: the calls that follow do not hang on it.
            for (auto& s : spy_->sources) {
                const bool chosen = coin();
                const int chunks = 1 + pick(5);
                if (chosen && !s.deleted) play_(s.name, chunks);
            }
            break;
        }
    }

    void run(unsigned seed, int steps) {
        rng.seed(seed);
        // Auto-reset, initially unsignalled events.
        for (HANDLE& e : events) e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        for (int step = 0; step < steps; ++step) {
            int what = pick(20);
            // Devices are created on draw 0, and whenever none exist; so every branch below runs
            // with at least one device, and pick never gets zero.
            if (what == 0 || devices.empty()) {
                IDirectSound8* ds = nullptr;
                if (coin()) {
                    // Half the direct creations ask for the enumerated device GUID instead of the
                    // default.
                    if (SUCCEEDED(DirectSoundCreate8(coin() ? nullptr : &fake::kDeviceGuid, &ds, nullptr)))
                        devices.push_back(ds);
                } else {
                    // The other half goes through the class factory, covering a second way to make
                    // a device.
                    Ptr<IClassFactory> f;
                    if (SUCCEEDED(DllGetClassObject(CLSID_DirectSound8, IID_IClassFactory, f.outv())) &&
                        SUCCEEDED(f->CreateInstance(nullptr, IID_IDirectSound8, reinterpret_cast<void**>(&ds))))
                        devices.push_back(ds);
                }
            } else if (what == 1 && !devices.empty()) {
                size_t i = static_cast<size_t>(pick(static_cast<int>(devices.size())));
                devices[i]->Release(); // its buffers stay in the game's hands
                devices.erase(devices.begin() + static_cast<std::ptrdiff_t>(i));
            } else if (what == 2) {
                IDirectSound8* ds = devices[static_cast<size_t>(pick(static_cast<int>(devices.size())))];
                ds->Initialize(nullptr);
                ds->SetCooperativeLevel(GetDesktopWindow(), anyDword() % 5);
                auto caps = sized<DSCAPS>();
                caps.dwSize = coin() ? anyDword() : sizeof caps;
                ds->GetCaps(coin() ? &caps : nullptr);
            } else if (what <= 5) {
                createBufferOn(devices[static_cast<size_t>(pick(static_cast<int>(devices.size())))]);
            } else if (what == 7 && !buffers.empty()) {
                IDirectSound8* ds = devices[static_cast<size_t>(pick(static_cast<int>(devices.size())))];
                IDirectSoundBuffer* dup = nullptr;
                if (SUCCEEDED(ds->DuplicateSoundBuffer(
                        buffers[static_cast<size_t>(pick(static_cast<int>(buffers.size())))], &dup)))
                    buffers.push_back(dup);
            } else if (what == 8 && !buffers.empty()) {
                size_t i = static_cast<size_t>(pick(static_cast<int>(buffers.size())));
                buffers[i]->Release();
                buffers.erase(buffers.begin() + static_cast<std::ptrdiff_t>(i));
            } else if (!buffers.empty()) {
                bufferCall(buffers[static_cast<size_t>(pick(static_cast<int>(buffers.size())))]);
            }
            // Stops the run once a fatal assertion has fired, so later steps do not run on broken
            // state.
            if (HasFatalFailure()) return;
        }
        // Tear down in a random order.
        while (!devices.empty() || !buffers.empty()) {
            // While both kinds remain, a coin chooses between them, so devices are sometimes
            // released before their buffers and sometimes after.
            bool device = !devices.empty() && (buffers.empty() || coin());
            if (device) {
                devices.back()->Release();
                devices.pop_back();
            } else {
                size_t i = static_cast<size_t>(pick(static_cast<int>(buffers.size())));
                buffers[i]->Release();
                buffers.erase(buffers.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        for (HANDLE e : events) CloseHandle(e);
    }
};

TEST_F(Hostile, RandomCallsThroughTheInterfaces) {
    // Three seeds, each on a fresh fixture. The first failing seed ends the loop so later seeds do
    // not pile up follow-on failures.
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        // Clears whatever the previous seed left before start builds the next one.
        TearDown();
        // Seed 2 runs with a non-empty configuration; the other seeds use the defaults.
        start(seed == 2 ? "BUFFERS=3\nBUFSIZE=5\nMAXBUFS=3" : "");
        run(seed, 1500);
        // The run reached the streams, not only the argument checks: sources
        // made and played.
        size_t played = 0;
        for (const spy::SourceState& s : spy_->sources) played += s.heard.size();
        EXPECT_GT(spy_->sources.size(), 10u);
        EXPECT_GT(played, 100000u);
        std::printf("seed %u: %zu streams, %zu bytes played\n", seed, spy_->sources.size(), played);
        // With every game reference gone, no system object may remain, the system library must be
        // unloaded, and the module must agree to unload.
        EXPECT_EQ(CSystemDirectSound::refCount(), 0);
        EXPECT_FALSE(systemLoaded());
        EXPECT_EQ(spy_->contexts, 0);
        EXPECT_EQ(spy_->devicesOpen, 0);
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
        if (HasFailure()) break;
    }
}

} // namespace
} // namespace quillon::test
