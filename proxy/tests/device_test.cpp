// Device objects: the buffer-class rule, the settings and their limits,
// GetCaps, the engine binding and the listener mirror.
#include "proxy/settings.h"
#include "proxy/tests/proxy_fixture.h"
#include "tests/support/readable_end.h"

#include <cmath>
#include <cstring>

namespace quillon::test {
namespace {

using Device = ProxyTest;

struct ClassCase {
    const char* ini;
    DWORD flags;
    WORD channels;
    HRESULT result;
    DWORD type; // 1 pass-through, 2 OpenAL-served, 3 deferred
};

TEST_F(Device, BufferClassRule) {
    const DWORD k3d = DSBCAPS_CTRL3D, kHw = DSBCAPS_LOCHARDWARE;
    const ClassCase cases[] = {
        {"", k3d, 1, S_OK, 2},
        {"", 0, 2, S_OK, 2},
        {"", k3d | DSBCAPS_LOCSOFTWARE, 1, S_OK, 1},
        {"", DSBCAPS_CTRLFX, 2, S_OK, 1},
        {"", DSBCAPS_PRIMARYBUFFER, 2, S_OK, 1},
        {"", DSBCAPS_PRIMARYBUFFER | kHw, 2, S_OK, 1}, // DirectSound ignores a primary buffer's location
        {"", DSBCAPS_LOCDEFER, 2, S_OK, 3},
        {"", k3d, 2, DSERR_INVALIDPARAM, 0},       // a stereo 3D buffer is not streamed; DirectSound 8 refuses it
        {"", k3d | kHw, 2, DSERR_CONTROLUNAVAIL, 0}, // and a hardware one then fails
        {"", k3d | kHw, 1, S_OK, 2},
        {"", 0, 3, S_OK, 1},                       // three channels: no stream
        {"NOOAL=1", k3d, 1, S_OK, 1},
        {"MAXBUFS=0", k3d, 1, S_OK, 1},
        {"MAXBUFS=0", k3d | kHw, 1, DSERR_CONTROLUNAVAIL, 0},
        {"NODEFER=1", DSBCAPS_LOCDEFER, 2, S_OK, 1},
    };
    for (const ClassCase& c : cases) {
        TearDown();
        start(c.ini);
        Ptr<IDirectSound8> ds;
        createDevice(ds);
        WAVEFORMATEX f = pcm(c.channels, 22050);
        Ptr<IDirectSoundBuffer> b;
        SCOPED_TRACE(testing::Message() << "ini '" << c.ini << "' flags 0x" << std::hex << c.flags << " channels "
                                        << c.channels);
        EXPECT_EQ(createBuffer(ds.p, c.flags, &f, 22050, b), c.result);
        if (c.result == S_OK) {
            ASSERT_NE(b.p, nullptr);
            EXPECT_EQ(typeOf(b.p), c.type);
        } else {
            EXPECT_EQ(b.p, nullptr);
        }
        if (c.type == 1) {
            EXPECT_EQ(fakeState()->lastBufferFlags & kHw, 0u) << "the system gets no hardware request";
        }
    }
}

// The library is tried on a format once per device, with a source of its
// own: a game's buffers of that format cost no trial after the first, as 3D
// buffers and as plain ones alike; another device tries again.
TEST_F(Device, AFormatIsTriedOncePerDevice) {
    WAVEFORMATEX f = pcm(1, 22050);
    auto sources = [&] {
        AudioLockGuard lock;
        return spy_->sources.size();
    };
    for (int device = 0; device < 2; ++device) {
        SCOPED_TRACE(testing::Message() << "device " << device);
        Ptr<IDirectSound8> ds;
        createDevice(ds);
        for (DWORD flags : {DWORD(DSBCAPS_CTRL3D), DWORD(0)}) {
            const size_t before = sources();
            Ptr<IDirectSoundBuffer> b[3];
            for (auto& one : b) {
                ASSERT_EQ(createBuffer(ds.p, flags, &f, 22050, one), S_OK);
                EXPECT_EQ(typeOf(one.p), 2u);
            }
            EXPECT_EQ(sources() - before, 1u + 3u) << "one trial, and a source for each buffer";
        }
    }
}

TEST_F(Device, CreateSoundBufferChecksItsArguments) {
    Ptr<IDirectSound8> ds;
    createDevice(ds);
    Ptr<IDirectSoundBuffer> b;
    auto d = sized<DSBUFFERDESC>();
    d.dwBufferBytes = 100;
    EXPECT_EQ(ds->CreateSoundBuffer(&d, b.out(), nullptr), E_INVALIDARG) << "no format";
    EXPECT_EQ(ds->CreateSoundBuffer(nullptr, b.out(), nullptr), E_INVALIDARG);
    WAVEFORMATEX f = pcm(1, 22050);
    d.lpwfxFormat = &f;
    EXPECT_EQ(ds->CreateSoundBuffer(&d, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(ds->CreateSoundBuffer(&d, b.out(), reinterpret_cast<IUnknown*>(ds.p)), E_INVALIDARG);
    // A byte rate that does not match rate x block alignment cannot be cut
    // into chunks: the system buffer serves it.
    f.nAvgBytesPerSec = 0;
    ASSERT_EQ(ds->CreateSoundBuffer(&d, b.out(), nullptr), S_OK);
    EXPECT_EQ(typeOf(b.p), 1u);
    f.nAvgBytesPerSec = 12345;
    ASSERT_EQ(ds->CreateSoundBuffer(&d, b.out(), nullptr), S_OK);
    EXPECT_EQ(typeOf(b.p), 1u);
    // An extensible block is streamed when it is whole, and refused as
    // DirectSound refuses it when its cbSize says it is shorter than its own
    // layout.
    WAVEFORMATEXTENSIBLE x{};
    x.Format = pcm(2, 22050);
    x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    x.Format.cbSize = 22;
    x.Samples.wValidBitsPerSample = 16;
    x.dwChannelMask = 3;
    x.SubFormat = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    d.lpwfxFormat = &x.Format;
    ASSERT_EQ(ds->CreateSoundBuffer(&d, b.out(), nullptr), S_OK);
    EXPECT_EQ(typeOf(b.p), 2u);
    x.Format.cbSize = 0;
    EXPECT_EQ(ds->CreateSoundBuffer(&d, b.out(), nullptr), DSERR_INVALIDPARAM);
}

// Old games pass a PCM format as the 16-byte PCMWAVEFORMAT (cbSize exists
// only in other formats' blocks): nothing past it is read, whichever class
// serves the buffer, and it plays. Each block ends where the program's
// readable memory does.
TEST_F(Device, APcmFormatIsReadAsFarAsItsTag) {
    Ptr<IDirectSound8> ds;
    createDevice(ds);
    const mrvtest::ReadableEnd end;
    ASSERT_NE(end.at, nullptr);
    const WAVEFORMATEX f = pcm(1, 22050);
    auto* at = reinterpret_cast<WAVEFORMATEX*>(end.at - sizeof(PCMWAVEFORMAT));
    std::memcpy(at, &f, sizeof(PCMWAVEFORMAT));
    const ClassCase cases[] = {
        {"", DSBCAPS_CTRL3D, 1, S_OK, 2},
        {"", 0, 1, S_OK, 2},
        {"", DSBCAPS_LOCDEFER | DSBCAPS_CTRL3D, 1, S_OK, 3},
        {"", DSBCAPS_LOCSOFTWARE, 1, S_OK, 1},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << std::hex << c.flags);
        Ptr<IDirectSoundBuffer> b;
        ASSERT_EQ(createBuffer(ds.p, c.flags, at, 22050, b), c.result);
        EXPECT_EQ(typeOf(b.p), c.type);
        WAVEFORMATEX back{};
        back.cbSize = 99;
        DWORD written = 0;
        ASSERT_EQ(b->GetFormat(&back, sizeof back, &written), S_OK);
        EXPECT_EQ(written, sizeof(WAVEFORMATEX));
        EXPECT_EQ(std::memcmp(&back, &f, sizeof(PCMWAVEFORMAT)), 0);
        EXPECT_EQ(back.cbSize, 0);
        if (c.type == 1) continue;
        void* p = nullptr;
        DWORD n = 0;
        ASSERT_EQ(b->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), S_OK);
        std::memset(p, 0x5A, n);
        ASSERT_EQ(b->Unlock(p, n, nullptr, 0), S_OK);
        ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), S_OK);
        playChunks(lastSource().name, 2);
        const auto& heard = lastSource().heard;
        ASSERT_GE(heard.size(), 441u);
        EXPECT_EQ(heard[440], 0x5A) << "the library plays it";
    }
}

// A description is DirectSound 6's size or the later one's, and another
// size is refused as DirectSound refuses it. Nothing of a description is
// read past its size, and nothing but the size of one refused: each sits at
// the end of what the program can read.
TEST_F(Device, ADescriptionIsReadAsFarAsItsSize) {
    Ptr<IDirectSound8> ds;
    createDevice(ds);
    const mrvtest::ReadableEnd end;
    ASSERT_NE(end.at, nullptr);
    WAVEFORMATEX f = pcm(1, 22050);
    struct Case {
        DWORD size;
        HRESULT result;
    };
    const Case cases[] = {{sizeof(DSBUFFERDESC1), S_OK},
                          {sizeof(DSBUFFERDESC), S_OK},
                          {0, DSERR_INVALIDPARAM},
                          {sizeof(DSBUFFERDESC1) + 4, DSERR_INVALIDPARAM}, // between the two
                          {sizeof(DSBUFFERDESC) - 4, DSERR_INVALIDPARAM},
                          {sizeof(DSBUFFERDESC) + 8, DSERR_INVALIDPARAM},
                          {1000, DSERR_INVALIDPARAM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dwSize " << c.size);
        auto d = sized<DSBUFFERDESC>();
        d.dwSize = c.size;
        d.dwFlags = DSBCAPS_CTRL3D;
        d.dwBufferBytes = 22050;
        d.lpwfxFormat = &f;
        const DWORD readable = c.result == S_OK ? c.size : sizeof d.dwSize;
        BYTE* at = end.at - readable;
        std::memcpy(at, &d, readable);
        const DWORD made = fakeState()->buffersCreated;
        auto* b = reinterpret_cast<IDirectSoundBuffer*>(&f); // a stale pointer in the game's variable
        EXPECT_EQ(ds->CreateSoundBuffer(reinterpret_cast<DSBUFFERDESC*>(at), &b, nullptr), c.result);
        if (c.result == S_OK) {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(typeOf(b), 2u);
            b->Release();
        } else {
            EXPECT_EQ(b, nullptr);
            EXPECT_EQ(fakeState()->buffersCreated, made) << "the system never saw it";
        }
    }
}

TEST_F(Device, SettingsLimits) {
    struct Case {
        UINT bufSize, buffers, maxBufs, noDefer, noOal, oalBuf, oalLow;
        ProxySettings want;
    };
    const UINT minus5 = static_cast<UINT>(-5);
    const Case cases[] = {
        {10, 4, 64, 0, 0, 60, 30, {64, 4, 10, 0, 0, 60, 30}},
        {minus5, 2, 65, 7, 2, 155, 80, {64, 3, 30, 1, 1, 150, 80}},
        {4, 21, 0, 0, 0, 19, 10, {0, 20, 5, 0, 0, 20, 10}},
        {31, 3, 64, 0, 0, 60, 80, {64, 3, 30, 0, 0, 60, 60}},
        {5, 20, 64, 0, 0, minus5, minus5, {64, 20, 5, 0, 0, 20, static_cast<LONG>(minus5)}},
        {5, 20, 64, 0, 0, 301, 300, {64, 20, 5, 0, 0, 300, 300}},
    };
    for (const Case& c : cases) {
        ProxySettings s = clampSettings(c.bufSize, c.buffers, c.maxBufs, c.noDefer, c.noOal, c.oalBuf, c.oalLow);
        SCOPED_TRACE(testing::Message() << "bufsize " << c.bufSize << " oalbufsize " << c.oalBuf);
        EXPECT_EQ(s.maxBufs, c.want.maxBufs);
        EXPECT_EQ(s.buffers, c.want.buffers);
        EXPECT_EQ(s.bufSize, c.want.bufSize);
        EXPECT_EQ(s.noDefer, c.want.noDefer);
        EXPECT_EQ(s.noOal, c.want.noOal);
        EXPECT_EQ(s.oalBufSize, c.want.oalBufSize);
        EXPECT_EQ(s.oalLowSize, c.want.oalLowSize);
    }
    // From the file: the missing keys keep their defaults.
    FILE* f = _wfopen(iniPath_.c_str(), L"w");
    std::fprintf(f, "[DSOUND]\nOALBUFSIZE=155\nOALLOWSIZE=200\nBUFFERS=7\n");
    std::fclose(f);
    ProxySettings s = readSettings(iniPath_);
    EXPECT_EQ(s.oalBufSize, 150);
    EXPECT_EQ(s.oalLowSize, 150);
    EXPECT_EQ(s.buffers, 7u);
    EXPECT_EQ(s.bufSize, 10u);
    EXPECT_EQ(s.maxBufs, 64u);
    ProxySettings none = readSettings(besideProgram(L"no such file.ini"));
    EXPECT_EQ(none.bufSize, 10u);
    EXPECT_EQ(none.oalLowSize, 30);
}

TEST_F(Device, EngineOpensTheMatchingDeviceWithTheSettings) {
    TearDown();
    start("OALBUFSIZE=80\nOALLOWSIZE=40");
    Ptr<IDirectSound8> ds;
    createDevice(ds);
    EXPECT_EQ(spy_->openedDevice, fake::kDeviceDescription) << "the first enumerated device that has a GUID";
    EXPECT_EQ(spy_->setBufferMs, 80);
    EXPECT_EQ(spy_->setMinFillMs, 40);
    EXPECT_EQ(spy_->contexts, 1);
    EXPECT_FLOAT_EQ(spy_->listenerOrientation[2], -1.0f) << "DirectSound's front (0, 0, 1), z negated";
    EXPECT_FLOAT_EQ(spy_->listenerOrientation[4], 1.0f);
    ds.reset();
    EXPECT_EQ(spy_->contexts, 0);
    EXPECT_EQ(spy_->devicesOpen, 0);
}

TEST_F(Device, LibraryVariantsDecideWhetherThereIsAnEngine) {
    struct Case {
        const wchar_t* spy;
        DWORD type;
    };
    for (Case c : {Case{L"spy_oal_plain.dll", 2u}, Case{L"spy_oal_nodata.dll", 1u}}) {
        TearDown();
        start("", c.spy);
        Ptr<IDirectSound8> ds;
        createDevice(ds);
        WAVEFORMATEX f = pcm(1, 22050);
        Ptr<IDirectSoundBuffer> b;
        ASSERT_EQ(createBuffer(ds.p, DSBCAPS_CTRL3D, &f, 22050, b), S_OK);
        EXPECT_EQ(typeOf(b.p), c.type);
    }
}

// NOOAL is the player's A/B switch: the audio library is not even loaded
// (so it opens no output device), and no buffer reaches it, a deferred one
// neither, whatever NODEFER says. Every buffer plays on the system.
TEST_F(Device, NoOalLeavesTheLibraryUnloaded) {
    const DWORD k3d = DSBCAPS_CTRL3D;
    for (const char* ini : {"NOOAL=1", "NOOAL=1\nNODEFER=0", "NOOAL=1\nNODEFER=1"}) {
        SCOPED_TRACE(ini);
        TearDown();
        start(ini);
        // The test's own hold on the spy goes: only the proxy could load it.
        FreeLibrary(spyModule_);
        spyModule_ = nullptr;
        spy_ = nullptr;
        ASSERT_EQ(GetModuleHandleW(spyPath_.c_str()), nullptr);
        Ptr<IDirectSound8> ds;
        createDevice(ds);
        WAVEFORMATEX f = pcm(1, 22050);
        const DWORD flags[] = {k3d, 0, DSBCAPS_LOCHARDWARE, DSBCAPS_LOCDEFER | k3d, DSBCAPS_LOCDEFER};
        Ptr<IDirectSoundBuffer> b[5];
        for (int i = 0; i < 5; ++i) {
            HRESULT want = (flags[i] & DSBCAPS_LOCHARDWARE) ? DSERR_CONTROLUNAVAIL : S_OK;
            ASSERT_EQ(createBuffer(ds.p, flags[i], &f, 22050, b[i]), want) << "flags 0x" << std::hex << flags[i];
            if (want != S_OK) continue;
            EXPECT_NE(typeOf(b[i].p), 2u);
            EXPECT_EQ(b[i]->Play(0, 0, DSBPLAY_LOOPING), S_OK);
        }
        EXPECT_EQ(fakeState()->playing, 4u) << "every buffer plays on the system DirectSound";
        EXPECT_EQ(GetModuleHandleW(spyPath_.c_str()), nullptr) << "the library was never loaded";
        auto caps = sized<DSCAPS>();
        ASSERT_EQ(ds->GetCaps(&caps), S_OK);
        EXPECT_EQ(caps.dwMaxHw3DAllBuffers, 0u) << "no hardware buffers are offered";
        EXPECT_FALSE(caps.dwFlags & DSCAPS_CERTIFIED);
    }
}

TEST_F(Device, GetCapsAddsTheVoicesOnlyWhereTheyAreServed) {
    for (const char* ini : {"MAXBUFS=10", "MAXBUFS=10\nNOOAL=1"}) {
        TearDown();
        start(ini);
        Ptr<IDirectSound8> ds;
        createDevice(ds);
        WAVEFORMATEX f = pcm(1, 22050);
        Ptr<IDirectSoundBuffer> b;
        ASSERT_EQ(createBuffer(ds.p, DSBCAPS_CTRL3D, &f, 22050, b), S_OK);
        auto caps = sized<DSCAPS>();
        ASSERT_EQ(ds->GetCaps(&caps), S_OK);
        bool served = std::string(ini).find("NOOAL") == std::string::npos;
        SCOPED_TRACE(ini);
        // The fake reports 1 mixing buffer and 2 free 3D buffers.
        EXPECT_EQ(caps.dwMaxHwMixingAllBuffers, served ? 11u : 1u);
        EXPECT_EQ(caps.dwMaxHw3DStreamingBuffers, served ? 10u : 0u);
        EXPECT_EQ(caps.dwFreeHw3DAllBuffers, served ? 2u + 9u : 2u) << "one voice is in use";
        EXPECT_EQ((caps.dwFlags & DSCAPS_CERTIFIED) != 0, served);
    }
}

TEST_F(Device, ListenerSettingsReachTheSystemAndTheOpenALListener) {
    Ptr<IDirectSound8> ds;
    createDevice(ds);
    Ptr<IDirectSoundBuffer> primary;
    ASSERT_EQ(createBuffer(ds.p, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, nullptr, 0, primary), S_OK);
    Ptr<IDirectSound3DListener> listener;
    ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, listener.outv()), S_OK);

    EXPECT_EQ(listener->SetPosition(1, 2, 3, DS3D_IMMEDIATE), S_OK);
    EXPECT_FLOAT_EQ(fakeState()->listenerPosition[2], 3.0f);
    EXPECT_FLOAT_EQ(spy_->listenerPosition[0], 1.0f);
    EXPECT_FLOAT_EQ(spy_->listenerPosition[1], 2.0f);
    EXPECT_FLOAT_EQ(spy_->listenerPosition[2], -3.0f);

    EXPECT_EQ(listener->SetDistanceFactor(2, DS3D_IMMEDIATE), S_OK);
    EXPECT_FLOAT_EQ(spy_->dopplerVelocity, 0.5f);
    float before = spy_->dopplerFactor;
    EXPECT_EQ(listener->SetDopplerFactor(10.5f, DS3D_IMMEDIATE), E_INVALIDARG) << "the system's answer";
    EXPECT_EQ(spy_->dopplerFactor, before) << "the mirror refuses it too";

    // Deferred: nothing until the commit, then the position once.
    spy_->log.clear();
    EXPECT_EQ(listener->SetPosition(4, 5, 6, DS3D_DEFERRED), S_OK);
    EXPECT_TRUE(spy_->log.empty());
    EXPECT_EQ(listener->CommitDeferredSettings(), S_OK);
    EXPECT_EQ(fakeState()->listenerCommits, 1u);
    ASSERT_EQ(spy_->log.size(), 1u);
    EXPECT_EQ(spy_->log[0], "listener position 4 5 -6");

    // A secondary buffer has no listener; an OpenAL-served one neither.
    WAVEFORMATEX f = pcm(1, 22050);
    Ptr<IDirectSoundBuffer> b;
    ASSERT_EQ(createBuffer(ds.p, DSBCAPS_CTRL3D, &f, 22050, b), S_OK);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(b->QueryInterface(IID_IDirectSound3DListener, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // A pass-through buffer without 3D control has no 3D view.
    Ptr<IDirectSoundBuffer> soft;
    ASSERT_EQ(createBuffer(ds.p, DSBCAPS_LOCSOFTWARE, &f, 22050, soft), S_OK);
    EXPECT_EQ(soft->QueryInterface(IID_IDirectSound3DBuffer, &out), E_NOINTERFACE);
}

TEST_F(Device, PassThroughBufferReportsTheLocationTheGameAskedFor) {
    Ptr<IDirectSound8> ds;
    createDevice(ds);
    WAVEFORMATEX f = pcm(2, 22050);
    Ptr<IDirectSoundBuffer> b;
    ASSERT_EQ(createBuffer(ds.p, DSBCAPS_LOCHARDWARE | DSBCAPS_CTRLFX, &f, 22050, b), DSERR_CONTROLUNAVAIL);
    TearDown();
    start("NOOAL=1");
    createDevice(ds);
    ASSERT_EQ(createBuffer(ds.p, DSBCAPS_LOCHARDWARE, &f, 22050, b), DSERR_CONTROLUNAVAIL);
    ASSERT_EQ(createBuffer(ds.p, DSBCAPS_LOCSOFTWARE, &f, 22050, b), S_OK);
    auto caps = sized<DSBCAPS>();
    ASSERT_EQ(b->GetCaps(&caps), S_OK);
    EXPECT_TRUE(caps.dwFlags & DSBCAPS_LOCSOFTWARE);
    EXPECT_EQ(b->Play(0, 0, DSBPLAY_LOOPING | DSBPLAY_LOCHARDWARE), S_OK);
    EXPECT_EQ(fakeState()->lastPlayFlags, DWORD(DSBPLAY_LOOPING)) << "location flags are the proxy's business";
}

TEST_F(Device, DuplicateOfAForeignBufferFails) {
    Ptr<IDirectSound8> ds;
    createDevice(ds);
    // A system buffer the proxy did not make: the fake's own device.
    HMODULE fakeModule = GetModuleHandleW(fakePath_.c_str());
    auto create = proc<decltype(&::DirectSoundCreate8)>(fakeModule, "DirectSoundCreate8");
    Ptr<IDirectSound8> system;
    ASSERT_EQ(create(nullptr, system.out(), nullptr), S_OK);
    WAVEFORMATEX f = pcm(2, 22050);
    Ptr<IDirectSoundBuffer> foreign, dup;
    ASSERT_EQ(createBuffer(system.p, 0, &f, 1000, foreign), S_OK);
    EXPECT_EQ(ds->DuplicateSoundBuffer(foreign.p, dup.out()), E_FAIL);
    EXPECT_EQ(dup.p, nullptr);
    EXPECT_EQ(ds->DuplicateSoundBuffer(nullptr, dup.out()), E_INVALIDARG);
}

TEST_F(Device, TwoDeviceObjectsEachHaveAnEngine) {
    Ptr<IDirectSound8> a, b;
    createDevice(a);
    createDevice(b);
    EXPECT_EQ(spy_->contexts, 2);
    WAVEFORMATEX f = pcm(1, 22050);
    Ptr<IDirectSoundBuffer> ba, bb;
    ASSERT_EQ(createBuffer(a.p, DSBCAPS_CTRL3D, &f, 22050, ba), S_OK);
    ASSERT_EQ(createBuffer(b.p, DSBCAPS_CTRL3D, &f, 22050, bb), S_OK);
    EXPECT_EQ(typeOf(ba.p), 2u);
    EXPECT_EQ(typeOf(bb.p), 2u);
}

} // namespace
} // namespace quillon::test
