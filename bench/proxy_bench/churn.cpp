// What a game waits for when it loads and drops its sound effects: the time
// of each CreateSoundBuffer and of each buffer's final Release, through the
// proxy (its buffers served by the audio library) and through the system
// DirectSound (Wine's own, loaded from the system directory as the proxy
// loads it), in rounds as a level's start makes them: a round creates its
// buffers one after another (3D, mono 16-bit, each filled and placed), plays
// them all, lets them play a while (the library renders and the proxy's
// workers stream meanwhile), and releases them one after another.
#include "bench/proxy_bench/churn.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace proxybench {
namespace {

double nowMs() {
    static const double perMs = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER t{};
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / perMs;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

} // namespace

ChurnResult runChurn(const ChurnLoad& load, DirectSoundCreate8Fn create8, bool expectLibrary) {
    ChurnResult result;
    IDirectSound8* ds = nullptr;
    const double made0 = nowMs();
    const HRESULT made = create8(nullptr, &ds, nullptr);
    result.deviceCreateMs = nowMs() - made0;
    Faults ok{result.faults, "churn"};
    if (!ok(made, "DirectSoundCreate8")) return result;
    ok(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), "SetCooperativeLevel");
    WAVEFORMATEX f = monoFormat(load.rate);
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY | DSBCAPS_GETCURRENTPOSITION2;
    d.dwBufferBytes = load.rate * 2; // a second
    d.lpwfxFormat = &f;

    std::vector<IDirectSoundBuffer*> buffers(static_cast<size_t>(load.buffers), nullptr);
    for (int round = 0; round < load.rounds && result.faults == 0; ++round) {
        for (int i = 0; i < load.buffers; ++i) {
            const double t0 = nowMs();
            HRESULT hr = ds->CreateSoundBuffer(&d, &buffers[static_cast<size_t>(i)], nullptr);
            const double t1 = nowMs();
            result.createMs.push_back(t1 - t0);
            IDirectSoundBuffer* b = buffers[static_cast<size_t>(i)];
            if (FAILED(hr) || b == nullptr) {
                std::fprintf(stderr, "churn: round %d, buffer %d refused: 0x%08lx\n", round, i,
                             static_cast<unsigned long>(hr));
                ++result.refused;
                buffers[static_cast<size_t>(i)] = nullptr;
                continue;
            }
            DSBCAPS caps{};
            caps.dwSize = sizeof caps;
            if (expectLibrary && (FAILED(b->GetCaps(&caps)) || !(caps.dwFlags & DSBCAPS_LOCHARDWARE))) {
                std::fprintf(stderr, "churn: round %d, buffer %d is not served by the audio library\n", round, i);
                ++result.refused;
            }
            GameAudio audio(i, load.rate);
            void *p1 = nullptr, *p2 = nullptr;
            DWORD n1 = 0, n2 = 0;
            if (ok(b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), "Lock")) {
                audio.copy(static_cast<int16_t*>(p1), n1 / 2);
                ok(b->Unlock(p1, n1, p2, n2), "Unlock");
            }
            IDirectSound3DBuffer* b3 = nullptr;
            if (ok(b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)), "3D view")) {
                float at[3];
                streamPosition(i, at);
                ok(b3->SetPosition(at[0], at[1], at[2], DS3D_IMMEDIATE), "SetPosition");
                b3->Release();
            }
        }
        for (IDirectSoundBuffer* b : buffers)
            if (b != nullptr) ok(b->Play(0, 0, DSBPLAY_LOOPING), "Play");
        Sleep(static_cast<DWORD>(load.playMs));
        for (IDirectSoundBuffer*& b : buffers) {
            if (b == nullptr) continue;
            const double t0 = nowMs();
            b->Release();
            const double t1 = nowMs();
            result.releaseMs.push_back(t1 - t0);
            b = nullptr;
        }
    }
    const double released0 = nowMs();
    ds->Release();
    result.deviceReleaseMs = nowMs() - released0;
    return result;
}

void printChurn(const char* path, const ChurnLoad& load, const ChurnResult& r) {
    // Every round, then the first (right after the device was made) and the
    // others apart.
    auto line = [&](const char* call, const std::vector<double>& all) {
        const size_t first = std::min(all.size(), static_cast<size_t>(load.buffers));
        const struct {
            const char* rounds;
            std::vector<double> ms;
        } parts[] = {{"all", all},
                     {"first", std::vector<double>(all.begin(), all.begin() + first)},
                     {"later", std::vector<double>(all.begin() + first, all.end())}};
        for (const auto& part : parts) {
            if (part.ms.empty()) continue;
            double sum = 0;
            for (double v : part.ms) sum += v;
            std::printf("churn path=%s call=%s buffers=%d rounds=%s calls=%zu mean_ms=%.3f median_ms=%.3f "
                        "p90_ms=%.3f p99_ms=%.3f max_ms=%.3f\n",
                        path, call, load.buffers, part.rounds, part.ms.size(), sum / part.ms.size(),
                        percentile(part.ms, 0.5), percentile(part.ms, 0.9), percentile(part.ms, 0.99),
                        percentile(part.ms, 1.0));
        }
    };
    line("CreateSoundBuffer", r.createMs);
    line("Release", r.releaseMs);
    std::printf("churn path=%s device_create_ms=%.3f device_release_ms=%.3f refused=%d faults=%d\n", path,
                r.deviceCreateMs, r.deviceReleaseMs, r.refused, r.faults);
    std::fflush(stdout);
}

} // namespace proxybench
