// The proxy under test with stand-ins beside the test program: the fake
// system DirectSound and one of the spy audio libraries.
#pragma once

#include "proxy/buffer_config.h"
#include "proxy/device.h"
#include "proxy/engine.h"
#include "proxy/module.h"
#include "proxy/platform.h"
#include "proxy/stream.h"
#include "proxy/system_dsound.h"
#include "proxy/tests/fake_api.h"
#include "proxy/tests/spy_api.h"
#include "tests/support/process_census.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace quillon::test {

inline LONG threadCount() { return mrvtest::threadsOfProcess(); }

inline LONG handleCount() { return mrvtest::handlesOfProcess(); }

inline std::wstring besideProgram(const wchar_t* file) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    dir.resize(dir.find_last_of(L"\\/") + 1);
    return dir + file;
}

// RAII holder of a COM pointer.
template <class T> struct Ptr {
    T* p = nullptr;
    Ptr() = default;
    explicit Ptr(T* q) : p(q) {}
    Ptr(const Ptr&) = delete;
    Ptr& operator=(const Ptr&) = delete;
    ~Ptr() { reset(); }
    void reset() {
        if (p != nullptr) p->Release();
        p = nullptr;
    }
    T* operator->() const { return p; }
    T** out() {
        reset();
        return &p;
    }
    void** outv() { return reinterpret_cast<void**>(out()); }
};

template <class F> F proc(HMODULE m, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// A DirectSound record with its dwSize set.
template <class T> T sized() {
    T t{};
    t.dwSize = sizeof t;
    return t;
}

inline WAVEFORMATEX pcm(WORD channels, DWORD rate, WORD bits = 16) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// The clock the streams' write cursors run on (microseconds): it stands
// still unless a test moves it, as the library's passes do not come unless
// a test plays.
inline std::atomic<ULONGLONG> g_testClock{1000000};
inline ULONGLONG testClock() { return g_testClock.load(); }

class ProxyTest : public ::testing::Test {
protected:
    // The settings file's lines (key=value), the spy to bind.
    void start(const char* ini = "", const wchar_t* spyName = L"spy_oal_eax.dll",
               const wchar_t* fakeName = L"fake_dsound.dll") {
        processAttach(nullptr);
        COpenALStream::SetClockForTesting(testClock);
        fakePath_ = besideProgram(fakeName);
        spyPath_ = besideProgram(spyName);
        iniPath_ = besideProgram(L"proxy_test_MRDSOUND.INI");
        CSystemDirectSound::SetPathForTesting(fakePath_.c_str());
        COpenALEngine::SetLibraryPathForTesting(spyPath_.c_str());
        CDeviceState::SetSettingsPathForTesting(iniPath_.c_str());
        FILE* f = _wfopen(iniPath_.c_str(), L"w");
        std::fprintf(f, "[DSOUND]\n%s\n", ini);
        std::fclose(f);
        // Held by the test, so that the spy's record outlives the engines.
        spyModule_ = LoadLibraryW(spyPath_.c_str());
        ASSERT_NE(spyModule_, nullptr);
        proc<SpyResetFn>(spyModule_, "spyReset")();
        spy_ = proc<SpyStateFn>(spyModule_, "spyState")();
        play_ = proc<SpyPlayFn>(spyModule_, "spyPlay");
        render_ = proc<SpyRenderFn>(spyModule_, "spyRender");
        skip_ = proc<SpySkipFn>(spyModule_, "spySkip");
    }
    void SetUp() override { start(); }
    void TearDown() override {
        if (spyModule_ != nullptr) FreeLibrary(spyModule_);
        DeleteFileW(iniPath_.c_str());
        COpenALStream::SetClockForTesting(nullptr);
    }
    static void advanceClock(ULONGLONG ms) { g_testClock += ms * 1000; }

    fake::State* fakeState() {
        HMODULE m = GetModuleHandleW(fakePath_.c_str());
        return m ? proc<FakeStateFn>(m, "fakeState")() : nullptr;
    }
    bool systemLoaded() { return GetModuleHandleW(fakePath_.c_str()) != nullptr; }

    void createDevice(Ptr<IDirectSound8>& ds) {
        ASSERT_EQ(DirectSoundCreate8(nullptr, ds.out(), nullptr), S_OK);
        ASSERT_EQ(ds->SetCooperativeLevel(GetDesktopWindow(), DSSCL_PRIORITY), S_OK);
    }

    HRESULT createBuffer(IDirectSound8* ds, DWORD flags, WAVEFORMATEX* f, DWORD bytes, Ptr<IDirectSoundBuffer>& b) {
        DSBUFFERDESC d{};
        d.dwSize = sizeof d;
        d.dwFlags = flags;
        d.dwBufferBytes = (flags & DSBCAPS_PRIMARYBUFFER) ? 0 : bytes;
        d.lpwfxFormat = (flags & DSBCAPS_PRIMARYBUFFER) ? nullptr : f;
        return ds->CreateSoundBuffer(&d, b.out(), nullptr);
    }

    static DWORD typeOf(IDirectSoundBuffer* b) {
        Ptr<IMyDirectSoundBufferConfig> c;
        if (FAILED(b->QueryInterface(IID_IMyDirectSoundBufferConfig, c.outv()))) return 0;
        DWORD t = 0;
        c->GetBufferType(&t);
        return t;
    }

    // Whether `done` comes true within two seconds: what another thread does
    // (the pool's thread starting a worker's thread or deleting the source
    // of a buffer let go, a thread ending).
    template <class Done> static bool eventually(Done done) {
        for (int t = 0; t < 2000; ++t) {
            if (done()) return true;
            Sleep(1);
        }
        return done();
    }

    // The newest spy source (the one the last stream made).
    spy::SourceState& lastSource() { return spy_->sources.back(); }
    // The voices GetCaps says are free: its free 3D hardware buffers less
    // the 2 the fake system reports of its own.
    static LONG freeVoices(IDirectSound8* ds) {
        auto caps = sized<DSCAPS>();
        if (FAILED(ds->GetCaps(&caps))) return -1;
        return static_cast<LONG>(caps.dwFreeHw3DAllBuffers) - 2;
    }

    // Plays the source's lead-in and n times 10 ms of it, each after 100 ms
    // of the clock, and waits until the proxy has looked at it (bounded, so
    // a proxy that never services fails instead of hangs).
    void playChunks(uint32_t source, int n) {
        for (int i = 0; i < n; ++i) {
            advanceClock(100);
            play_(source, 1);
            waitServiced(source);
        }
    }
    // The stream's looks at the library's offset so far.
    int queriesOf(uint32_t source) {
        AudioLockGuard lock;
        for (auto& s : spy_->sources)
            if (s.name == source) return s.queries;
        return 0;
    }
    // Wakes the stream's worker (its event) and waits until it has looked
    // at the library; nothing when the stream has let its event go (stopped).
    void waitServiced(uint32_t source) {
        const int before = queriesOf(source);
        HANDLE event = nullptr;
        {
            AudioLockGuard lock;
            for (auto& s : spy_->sources)
                if (s.name == source) event = s.event;
        }
        if (event == nullptr) return;
        SetEvent(event);
        for (int t = 0; t < 5000; ++t) {
            if (queriesOf(source) > before) return;
            Sleep(1);
        }
        ADD_FAILURE() << "the stream's worker never looked at the library";
    }

    std::wstring fakePath_, spyPath_, iniPath_;
    HMODULE spyModule_ = nullptr;
    spy::State* spy_ = nullptr;
    SpyPlayFn play_ = nullptr;
    SpyRenderFn render_ = nullptr;
    SpySkipFn skip_ = nullptr;
};

} // namespace quillon::test
