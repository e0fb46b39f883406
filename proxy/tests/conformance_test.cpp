// What games rely on DirectSound for: one primary buffer per device with its
// lifetime, a reference count per interface, DirectSound's checks of a
// secondary buffer's description and its sizes in whole frames, controls
// that need their creation flags, the interfaces each object answers, the
// device a default-device alias names, and seeks that are not stops.
#include "proxy/objects.h"
#include "proxy/tests/proxy_fixture.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace quillon::test {
namespace {

class Conformance : public ProxyTest {
protected:
    // A mono 16-bit 22050 Hz buffer of `flags` and half a second, playing
    // (looping) when `play`: a deferred one then has its library voice.
    void make(IDirectSound8* ds, DWORD flags, bool play, Ptr<IDirectSoundBuffer>& b) {
        WAVEFORMATEX f = pcm(1, 22050);
        ASSERT_EQ(createBuffer(ds, flags, &f, 22050, b), S_OK);
        if (play) {
            ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), S_OK);
        }
    }
};

DSBUFFERDESC description(DWORD flags, WAVEFORMATEX* format, DWORD bytes) {
    auto d = sized<DSBUFFERDESC>();
    d.dwFlags = flags;
    d.dwBufferBytes = bytes;
    d.lpwfxFormat = format;
    return d;
}

TEST_F(Conformance, OnePrimaryBufferPerDeviceThatOutlivesItsLastRelease) {
    HMODULE keep = LoadLibraryW(fakePath_.c_str()); // to count the fake's objects after the proxy lets go
    {
        Ptr<IDirectSound8> ds;
        createDevice(ds);
        DSBUFFERDESC d = description(DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, nullptr, 0);
        IDirectSoundBuffer *a = nullptr, *b = nullptr;
        ASSERT_EQ(ds->CreateSoundBuffer(&d, &a, nullptr), S_OK);
        ASSERT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), S_OK);
        ASSERT_EQ(a, b) << "a second request answers the same object";
        // With one more reference: without it, the device could free the
        // object under the game, and nothing below may touch it then.
        ASSERT_EQ(b->Release(), 1u);
        ASSERT_EQ(a->Release(), 0u);
        EXPECT_EQ(a->Release(), 0u) << "the device keeps it: a further release answers 0";
        EXPECT_EQ(a->AddRef(), 1u) << "and an AddRef revives it";
        auto caps = sized<DSBCAPS>();
        EXPECT_EQ(a->GetCaps(&caps), S_OK);
        Ptr<IDirectSound3DListener> listener;
        ASSERT_EQ(a->QueryInterface(IID_IDirectSound3DListener, listener.outv()), S_OK);
        EXPECT_EQ(listener->SetPosition(1, 2, 3, DS3D_IMMEDIATE), S_OK);
        EXPECT_FLOAT_EQ(spy_->listenerPosition[2], -3.0f);
        listener.reset();
        EXPECT_EQ(a->Release(), 0u);
        ASSERT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), S_OK);
        EXPECT_EQ(b, a) << "still the device's one primary buffer";
        // The game lets the device go first: the primary buffer it holds
        // stays usable, and goes with its last reference.
        ds.reset();
        ASSERT_EQ(fakeState()->liveObjects, 2) << "its system buffer and device are kept for it";
        EXPECT_EQ(b->GetCaps(&caps), S_OK);
        EXPECT_EQ(b->Release(), 0u);
    }
    EXPECT_EQ(fakeState()->liveObjects, 0) << "no system object is left";
    EXPECT_EQ(CSystemDirectSound::refCount(), 0);
    FreeLibrary(keep);
}

TEST_F(Conformance, AnOverReleasedViewLeavesTheBufferToItsOtherViews) {
    Ptr<IDirectSound8> ds;
    createDevice(ds);
    struct Case {
        const char* what;
        DWORD flags;
    };
    const Case cases[] = {
        {"OpenAL-served", DSBCAPS_CTRL3D},
        {"deferred", DSBCAPS_LOCDEFER | DSBCAPS_CTRL3D},
        {"pass-through", DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRL3D},
    };
    WAVEFORMATEX f = pcm(1, 22050);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DSBUFFERDESC d = description(c.flags, &f, 22050);
        IDirectSoundBuffer* b = nullptr;
        ASSERT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), S_OK);
        const LONG live = fakeState()->liveObjects, objects = moduleLockCount();
        const uint32_t source = typeOf(b) == 2 ? lastSource().name : 0;
        // Whether anything of the buffer was freed: the proxy's object, its
        // system buffer or its library source.
        auto freed = [&] {
            if (moduleLockCount() < objects) return true;
            AudioLockGuard lock; // as the library's objects are freed
            for (const auto& s : spy_->sources)
                if (s.name == source && s.deleted) return true;
            return fakeState()->liveObjects < live;
        };
        IDirectSound3DBuffer* b3 = nullptr;
        ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)), S_OK);
        ASSERT_EQ(b3->Release(), 0u) << "each view counts its own references";
        EXPECT_EQ(b3->Release(), 0u) << "one release too many changes nothing";
        ASSERT_FALSE(freed()) << "and frees nothing its other views hold";
        DWORD status = 1;
        EXPECT_EQ(b->GetStatus(&status), S_OK);
        EXPECT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), S_OK);
        EXPECT_EQ(b->Stop(), S_OK);
        EXPECT_FALSE(freed());
        EXPECT_EQ(b->Release(), 0u);
        EXPECT_TRUE(eventually(freed)) << "the buffer goes with its last view";
    }
    // The primary buffer's listener view, the same way.
    DSBUFFERDESC d = description(DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, nullptr, 0);
    Ptr<IDirectSoundBuffer> primary;
    ASSERT_EQ(ds->CreateSoundBuffer(&d, primary.out(), nullptr), S_OK);
    IDirectSound3DListener* listener = nullptr;
    ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener)), S_OK);
    EXPECT_EQ(listener->Release(), 0u);
    EXPECT_EQ(listener->Release(), 0u);
    auto caps = sized<DSBCAPS>();
    EXPECT_EQ(primary->GetCaps(&caps), S_OK);
    ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener)), S_OK);
    EXPECT_EQ(listener->SetPosition(0, 0, 1, DS3D_IMMEDIATE), S_OK);
    EXPECT_EQ(listener->Release(), 0u);
}

// Device, capture and full-duplex objects count each interface apart, as
// the buffers do, with one IUnknown per object: a game that releases one
// interface until it answers 0 (or once more) leaves the object to its
// other interfaces, and the object goes with the last reference of the
// last one.
class ObjectViews : public ProxyTest {
protected:
    // `object` holds one reference, on the view of iids[0]; iids ends with
    // IID_IUnknown.
    void checkViewsApart(IUnknown* object, std::initializer_list<const IID*> iids) {
        std::vector<IUnknown*> views;
        for (const IID* iid : iids) {
            IUnknown* v = nullptr;
            ASSERT_EQ(object->QueryInterface(*iid, reinterpret_cast<void**>(&v)), S_OK);
            views.push_back(v);
        }
        views[0]->Release(); // the caller's reference, on the same view
        IUnknown* identity = views.back();
        for (IUnknown* v : views) {
            Ptr<IUnknown> unknown;
            ASSERT_EQ(v->QueryInterface(IID_IUnknown, unknown.outv()), S_OK);
            EXPECT_EQ(unknown.p, identity) << "one IUnknown, whichever interface is asked";
        }
        const LONG alive = moduleLockCount();
        for (size_t i = 0; i + 1 < views.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "interface " << i);
            EXPECT_EQ(views[i]->AddRef(), 2u) << "its own count: the QueryInterface's reference and this one";
            while (views[i]->Release() != 0) {
            }
            ASSERT_EQ(moduleLockCount(), alive) << "the object lives on for its other interfaces";
            EXPECT_EQ(views[i]->Release(), 0u) << "a release too many changes nothing";
            ASSERT_EQ(moduleLockCount(), alive);
        }
        // What is left works, and goes with its last reference.
        Ptr<IUnknown> again;
        EXPECT_EQ(identity->QueryInterface(*iids.begin()[0], again.outv()), S_OK);
        again.reset();
        EXPECT_EQ(identity->Release(), 0u);
        EXPECT_EQ(moduleLockCount(), alive - 1);
    }
};

TEST_F(ObjectViews, DeviceObjectsCountEachInterfaceApart) {
    IDirectSound8* ds8 = nullptr;
    ASSERT_EQ(DirectSoundCreate8(nullptr, &ds8, nullptr), S_OK);
    checkViewsApart(ds8, {&IID_IDirectSound8, &IID_IUnknown});
    IDirectSound* ds7 = nullptr;
    ASSERT_EQ(DirectSoundCreate(nullptr, &ds7, nullptr), S_OK);
    checkViewsApart(ds7, {&IID_IDirectSound, &IID_IUnknown});
    EXPECT_EQ(CSystemDirectSound::refCount(), 0) << "both are gone";
}

TEST_F(ObjectViews, CaptureAndFullDuplexObjectsCountEachInterfaceApart) {
    IDirectSoundCapture* capture = nullptr;
    ASSERT_EQ(DirectSoundCaptureCreate8(nullptr, &capture, nullptr), S_OK);
    checkViewsApart(capture, {&IID_IDirectSoundCapture, &IID_IUnknown});

    HMODULE keep = LoadLibraryW(fakePath_.c_str());
    fakeState()->fullDuplexWorks = TRUE;
    auto cd = sized<DSCBUFFERDESC>();
    auto rd = sized<DSBUFFERDESC>();
    IDirectSoundFullDuplex* duplex = nullptr;
    IDirectSoundCaptureBuffer8* cb = nullptr;
    IDirectSoundBuffer8* rb = nullptr;
    ASSERT_EQ(DirectSoundFullDuplexCreate(nullptr, nullptr, &cd, &rd, nullptr, DSSCL_PRIORITY, &duplex, &cb, &rb,
                                          nullptr),
              S_OK);
    // The device and capture interfaces it answers are its own: they reach
    // the system's objects it was made with.
    {
        Ptr<IDirectSound8> device;
        ASSERT_EQ(duplex->QueryInterface(IID_IDirectSound8, device.outv()), S_OK);
        DWORD speakers = 0;
        EXPECT_EQ(device->GetSpeakerConfig(&speakers), S_OK);
        EXPECT_EQ(speakers, 7u) << "the fake's answer";
        Ptr<IDirectSoundCapture> asCapture;
        ASSERT_EQ(device->QueryInterface(IID_IDirectSoundCapture, asCapture.outv()), S_OK);
        auto caps = sized<DSCCAPS>();
        EXPECT_EQ(asCapture->GetCaps(&caps), S_OK);
    }
    checkViewsApart(duplex, {&IID_IDirectSoundFullDuplex, &IID_IDirectSound8, &IID_IDirectSoundCapture, &IID_IUnknown});
    fakeState()->fullDuplexWorks = FALSE;
    dropSystemLibraryHoldForTesting(); // the full duplex's objects went to the game unwrapped
    EXPECT_EQ(fakeState()->liveObjects, 0) << "the system's objects went with it";
    FreeLibrary(keep);
}

// A secondary buffer's description as DirectSound judges it, and the class
// that serves what it accepts (1 the system DirectSound, 2 the library).
TEST_F(Conformance, SecondaryBuffersAreCheckedAsDirectSoundChecksThem) {
    const GUID pcmSub = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    const GUID floatSub = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    const GUID otherSub = {0x00000006, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    auto extensible = [](WORD channels, WORD bits, WORD valid, const GUID& sub) {
        WAVEFORMATEXTENSIBLE x{};
        x.Format = pcm(channels, 44100, bits);
        x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        x.Format.cbSize = 22;
        x.Samples.wValidBitsPerSample = valid;
        x.dwChannelMask = channels == 1 ? 4 : 3;
        x.SubFormat = sub;
        return x;
    };
    auto plain = [](WAVEFORMATEX f) {
        WAVEFORMATEXTENSIBLE x{};
        x.Format = f;
        return x;
    };
    auto tagged = [](WORD tag, WORD channels, WORD bits) {
        WAVEFORMATEX f = pcm(channels, 44100, bits);
        f.wFormatTag = tag;
        return f;
    };
    WAVEFORMATEX badAlign = pcm(1, 44100);
    badAlign.nBlockAlign = 3;
    badAlign.nAvgBytesPerSec = 3 * 44100;
    WAVEFORMATEXTENSIBLE shortExtensible = extensible(2, 16, 16, pcmSub);
    shortExtensible.Format.cbSize = 0;
    struct Case {
        const char* what;
        WAVEFORMATEXTENSIBLE format;
        DWORD flags, bytes;
        HRESULT result;
        DWORD type;
    };
    const Case cases[] = {
        {"16-bit mono", plain(pcm(1, 44100)), 0, 44100, S_OK, 2},
        {"the smallest size", plain(pcm(1, 44100)), 0, DSBSIZE_MIN, S_OK, 2},
        {"below the smallest size", plain(pcm(1, 44100, 8)), 0, DSBSIZE_MIN - 1, DSERR_INVALIDPARAM, 0},
        {"above the largest size", plain(pcm(1, 44100, 8)), 0, DSBSIZE_MAX + 1, DSERR_INVALIDPARAM, 0},
        {"a compressed tag", plain(tagged(2, 1, 16)), 0, 44100, DSERR_BADFORMAT, 0},
        {"12 bits", plain(pcm(1, 44100, 12)), 0, 44100, DSERR_INVALIDPARAM, 0},
        {"no channels", plain(pcm(0, 44100)), 0, 44100, DSERR_INVALIDPARAM, 0},
        {"a block alignment of 3 for 16-bit mono", plain(badAlign), 0, 44100, DSERR_INVALIDPARAM, 0},
        {"extensible of another sub-format", extensible(2, 16, 16, otherSub), 0, 44100, DSERR_INVALIDPARAM, 0},
        {"extensible, 20 valid bits of 16", extensible(2, 16, 20, pcmSub), 0, 44100, DSERR_INVALIDPARAM, 0},
        {"extensible without its extension", shortExtensible, 0, 44100, DSERR_INVALIDPARAM, 0},
        {"extensible, 20 valid bits of 24", extensible(2, 24, 20, pcmSub), 0, 44100, S_OK, 2},
        {"extensible float", extensible(2, 32, 32, floatSub), 0, 44100, S_OK, 2},
        {"32-bit float", plain(tagged(WAVE_FORMAT_IEEE_FLOAT, 2, 32)), 0, 44100, S_OK, 2},
        {"64-bit float, which the library does not play", plain(tagged(WAVE_FORMAT_IEEE_FLOAT, 1, 64)), 0, 44100,
         S_OK, 1},
        {"the same in hardware", plain(tagged(WAVE_FORMAT_IEEE_FLOAT, 1, 64)), DSBCAPS_LOCHARDWARE, 44100,
         DSERR_CONTROLUNAVAIL, 0},
        {"3D with pan control", plain(pcm(1, 44100)), DSBCAPS_CTRL3D | DSBCAPS_CTRLPAN, 44100, DSERR_INVALIDPARAM, 0},
    };
    Ptr<IDirectSound8> ds;
    createDevice(ds);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WAVEFORMATEXTENSIBLE format = c.format;
        DSBUFFERDESC d = description(c.flags, &format.Format, c.bytes);
        IDirectSoundBuffer* b = reinterpret_cast<IDirectSoundBuffer*>(1);
        EXPECT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), c.result);
        if (c.result != S_OK) {
            EXPECT_EQ(b, nullptr);
            continue;
        }
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(typeOf(b), c.type);
        b->Release();
    }
    // A deferred buffer of a format the library does not play stays with
    // the system DirectSound when it plays.
    WAVEFORMATEX f64 = tagged(WAVE_FORMAT_IEEE_FLOAT, 1, 64);
    Ptr<IDirectSoundBuffer> deferred;
    DSBUFFERDESC d = description(DSBCAPS_LOCDEFER, &f64, 44100);
    ASSERT_EQ(ds->CreateSoundBuffer(&d, deferred.out(), nullptr), S_OK);
    const size_t sources = spy_->sources.size();
    ASSERT_EQ(deferred->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    EXPECT_EQ(fakeState()->playing, 1u);
    for (size_t i = sources; i < spy_->sources.size(); ++i)
        EXPECT_TRUE(spy_->sources[i].deleted) << "no stream plays it";
}

// A rate outside DSBFREQUENCY_MIN..DSBFREQUENCY_MAX (100..200000 Hz) is
// refused as DirectSound refuses it, at creation and by SetFrequency,
// whichever class serves the buffer: the system's mixer never gets one
// (Wine's divides by zero on a 10 MHz buffer). Every rate inside it is
// taken by SetFrequency, by a buffer the library plays too (its voices play
// up to 200000 Hz by pitch).
TEST_F(Conformance, RatesNoDirectSoundPlaysAreRefused) {
    struct Class {
        const char* what;
        DWORD flags;
        bool play; // a deferred buffer then has its voice
        DWORD type;
        bool library; // the library plays it
    };
    const Class classes[] = {
        {"OpenAL-served", 0, false, 2, true},
        {"deferred", DSBCAPS_LOCDEFER, false, 3, false},
        {"deferred, playing", DSBCAPS_LOCDEFER, true, 3, true},
        {"pass-through", DSBCAPS_LOCSOFTWARE, false, 1, false},
    };
    struct Rate {
        DWORD hz;
        HRESULT result;
        HRESULT library; // the result where the library plays the buffer
    };
    const Rate rates[] = {{99, DSERR_INVALIDPARAM, DSERR_INVALIDPARAM},
                          {100, S_OK, S_OK},
                          {192000, S_OK, S_OK},
                          {192001, S_OK, S_OK},
                          {200000, S_OK, S_OK},
                          {200001, DSERR_INVALIDPARAM, DSERR_INVALIDPARAM},
                          {10000000, DSERR_INVALIDPARAM, DSERR_INVALIDPARAM}};
    Ptr<IDirectSound8> ds;
    createDevice(ds);
    for (const Class& c : classes) {
        for (const Rate& r : rates) {
            SCOPED_TRACE(testing::Message() << c.what << ", a format of " << r.hz << " Hz");
            WAVEFORMATEX f = pcm(1, r.hz);
            DSBUFFERDESC d = description(c.flags | DSBCAPS_CTRLFREQUENCY, &f, 44100);
            const DWORD made = fakeState()->buffersCreated;
            Ptr<IDirectSoundBuffer> b;
            EXPECT_EQ(ds->CreateSoundBuffer(&d, b.out(), nullptr), r.result);
            if (r.result != S_OK) {
                EXPECT_EQ(b.p, nullptr);
                EXPECT_EQ(fakeState()->buffersCreated, made) << "the system never saw it";
            }
        }
        SCOPED_TRACE(c.what);
        Ptr<IDirectSoundBuffer> b;
        ASSERT_NO_FATAL_FAILURE(make(ds.p, c.flags | DSBCAPS_CTRLFREQUENCY, c.play, b));
        ASSERT_EQ(typeOf(b.p), c.type);
        ASSERT_EQ(b->SetFrequency(11025), S_OK);
        for (const Rate& r : rates) {
            const HRESULT want = c.library ? r.library : r.result;
            EXPECT_EQ(b->SetFrequency(r.hz), want) << r.hz << " Hz";
            DWORD hz = 0;
            EXPECT_EQ(b->GetFrequency(&hz), S_OK);
            EXPECT_EQ(hz, want == S_OK ? r.hz : 11025u) << "a refused rate changes nothing";
            b->SetFrequency(11025);
        }
        EXPECT_EQ(b->SetFrequency(DSBFREQUENCY_ORIGINAL), S_OK);
    }
}

// A buffer whose format's rate the library does not take (above 192000 Hz)
// is the system's, which plays it: a plain or 3D one is a system buffer, a
// hardware one is refused as any the library cannot serve, and a deferred
// one stays with the system when it plays. One set to such a rate while the
// system played it moves to the library when it plays, whose voice plays it
// at that rate by pitch.
TEST_F(Conformance, RatesTheLibraryDoesNotPlayStayWithTheSystem) {
    struct Case {
        DWORD hz;
        DWORD flags;
        HRESULT result;
        DWORD type;
    };
    const DWORD k3d = DSBCAPS_CTRL3D, kHw = DSBCAPS_LOCHARDWARE, kDefer = DSBCAPS_LOCDEFER;
    const Case cases[] = {
        {192000, 0, S_OK, 2},     {192000, k3d | kHw, S_OK, 2},
        {192001, 0, S_OK, 1},     {192001, k3d, S_OK, 1},
        {192001, k3d | kHw, DSERR_CONTROLUNAVAIL, 0},
        {200000, 0, S_OK, 1},     {200000, k3d | kHw, DSERR_CONTROLUNAVAIL, 0},
        {192000, kDefer, S_OK, 3}, {192001, kDefer, S_OK, 3}, {200000, kDefer | k3d, S_OK, 3},
    };
    Ptr<IDirectSound8> ds;
    createDevice(ds);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz, flags 0x" << std::hex << c.flags);
        WAVEFORMATEX f = pcm(1, c.hz);
        DSBUFFERDESC d = description(c.flags | DSBCAPS_CTRLFREQUENCY, &f, c.hz / 10 * 2);
        Ptr<IDirectSoundBuffer> b;
        ASSERT_EQ(ds->CreateSoundBuffer(&d, b.out(), nullptr), c.result);
        if (c.result != S_OK) continue;
        EXPECT_EQ(typeOf(b.p), c.type);
        if (c.type != 3) continue;
        const DWORD playing = fakeState()->playing;
        ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), S_OK);
        EXPECT_EQ(fakeState()->playing, playing + (c.hz <= 192000 ? 0 : 1)) << "the system plays it, or a stream";
        ASSERT_EQ(b->Stop(), S_OK);
    }
    // A deferred buffer set to 196000 Hz while the system played it.
    WAVEFORMATEX f = pcm(1, 22050);
    DSBUFFERDESC d = description(DSBCAPS_LOCDEFER | DSBCAPS_CTRLFREQUENCY, &f, 22050);
    Ptr<IDirectSoundBuffer> b;
    ASSERT_EQ(ds->CreateSoundBuffer(&d, b.out(), nullptr), S_OK);
    ASSERT_EQ(b->SetFrequency(196000), S_OK);
    const DWORD playing = fakeState()->playing;
    const size_t sources = spy_->sources.size();
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    EXPECT_EQ(fakeState()->playing, playing) << "a stream plays it, not the system";
    ASSERT_GT(spy_->sources.size(), sources);
    EXPECT_EQ(static_cast<DWORD>(std::trunc(22050.0 * lastSource().pitch)), 196000u) << "at that rate";
    DWORD hz = 0;
    EXPECT_EQ(b->GetFrequency(&hz), S_OK);
    EXPECT_EQ(hz, 196000u);
}

// The library plays a source at its format's rate times the pitch,
// truncated to whole hertz (and keeps the old rate outside 100..200000 Hz):
// every rate the proxy takes is the one the voice gets, the ends too.
TEST_F(Conformance, ALibraryVoicePlaysTheRateSet) {
    struct Case {
        DWORD format, hz;
    };
    // 100 Hz on a 22000 Hz buffer: the nearest float to 100 / 22000 is a
    // hair short, and 99 Hz is a rate the voice refuses.
    const Case cases[] = {{22000, 100}, {22050, 100}, {44100, 192000}, {11025, 192000}, {22050, 44100},
                          {48000, 12345}, {8000, 191999}, {44100, 200000}, {11025, 200000}, {192000, 199999}};
    Ptr<IDirectSound8> ds;
    createDevice(ds);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz on a " << c.format << " Hz buffer");
        WAVEFORMATEX f = pcm(1, c.format);
        DSBUFFERDESC d = description(DSBCAPS_CTRLFREQUENCY, &f, c.format * 2);
        Ptr<IDirectSoundBuffer> b;
        ASSERT_EQ(ds->CreateSoundBuffer(&d, b.out(), nullptr), S_OK);
        ASSERT_EQ(typeOf(b.p), 2u);
        ASSERT_EQ(b->SetFrequency(c.hz), S_OK);
        const double pitch = lastSource().pitch;
        EXPECT_EQ(static_cast<DWORD>(std::trunc(static_cast<double>(c.format) * pitch)), c.hz);
    }
}

// 16-bit mono: 44101 bytes are 22050.5 frames; DirectSound makes it 44102
// bytes, so that a looping buffer wraps between two frames.
TEST_F(Conformance, SizesAreRoundedUpToWholeFrames) {
    Ptr<IDirectSound8> ds;
    createDevice(ds);
    WAVEFORMATEX f = pcm(1, 44100);
    for (DWORD flags : {DWORD(0), DWORD(DSBCAPS_LOCSOFTWARE), DWORD(DSBCAPS_LOCDEFER)}) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
        Ptr<IDirectSoundBuffer> b;
        DSBUFFERDESC d = description(flags, &f, 44101);
        ASSERT_EQ(ds->CreateSoundBuffer(&d, b.out(), nullptr), S_OK);
        auto caps = sized<DSBCAPS>();
        ASSERT_EQ(b->GetCaps(&caps), S_OK);
        EXPECT_EQ(caps.dwBufferBytes, 44102u);
    }
    Ptr<IDirectSoundBuffer> b;
    DSBUFFERDESC d = description(0, &f, 44101);
    ASSERT_EQ(ds->CreateSoundBuffer(&d, b.out(), nullptr), S_OK);
    ASSERT_EQ(typeOf(b.p), 2u);
    uint32_t source = lastSource().name;
    int16_t* samples = nullptr;
    DWORD n = 0;
    ASSERT_EQ(b->Lock(0, 0, reinterpret_cast<void**>(&samples), &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), S_OK);
    ASSERT_EQ(n, 44102u);
    const DWORD frames = n / 2;
    auto sample = [](DWORD i) { return static_cast<int16_t>((i * 37) % 30011 - 15000); };
    for (DWORD i = 0; i < frames; ++i) samples[i] = sample(i);
    ASSERT_EQ(b->Unlock(samples, n, nullptr, 0), S_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    playChunks(source, 60); // 60 chunks of 882 bytes: past the first wrap
    const auto& heard = lastSource().heard;
    ASSERT_GE(heard.size(), 60u * 882);
    for (DWORD k = 0; k < 60 * 441; ++k) {
        int16_t s;
        std::memcpy(&s, heard.data() + 2 * k, 2);
        if (s != sample(k % frames)) {
            ADD_FAILURE() << "sample " << k << " is not the buffer's sample " << k % frames;
            break;
        }
    }
}

// Volume, pan and frequency, and the 3D and notification views, exist only
// when the buffer was created with their control. DirectSound judges a
// call's argument before the control: a null pointer or a value out of range
// is DSERR_INVALIDPARAM with or without it.
TEST_F(Conformance, ControlsAndViewsNeedTheirCreationFlags) {
    const DWORD mix = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY;
    const DWORD notify = DSBCAPS_CTRLPOSITIONNOTIFY;
    const HRESULT no = DSERR_CONTROLUNAVAIL, none = E_NOINTERFACE;
    struct Case {
        const char* what;
        DWORD flags;
        bool play; // asked while it plays (a deferred buffer then has its voice)
        HRESULT controls, threeD, notify;
    };
    const Case cases[] = {
        {"OpenAL-served, no controls", 0, false, no, none, none},
        {"OpenAL-served, mixing controls and notifications", mix | notify, false, S_OK, none, S_OK},
        {"OpenAL-served, 3D", DSBCAPS_CTRL3D, false, no, S_OK, none},
        {"deferred, playing, no controls", DSBCAPS_LOCDEFER, true, no, none, none},
        {"deferred, playing, mixing controls and notifications", DSBCAPS_LOCDEFER | mix | notify, true, S_OK, none,
         S_OK},
        {"deferred, no controls", DSBCAPS_LOCDEFER, false, no, none, none},
        {"pass-through, notifications", DSBCAPS_LOCSOFTWARE | notify, false, no, none, S_OK},
        {"pass-through, mixing controls", DSBCAPS_LOCSOFTWARE | mix, false, S_OK, none, none},
    };
    Ptr<IDirectSound8> ds;
    createDevice(ds);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ptr<IDirectSoundBuffer> b;
        ASSERT_NO_FATAL_FAILURE(make(ds.p, c.flags, c.play, b));
        EXPECT_EQ(b->GetVolume(nullptr), DSERR_INVALIDPARAM);
        EXPECT_EQ(b->GetPan(nullptr), DSERR_INVALIDPARAM);
        EXPECT_EQ(b->GetFrequency(nullptr), DSERR_INVALIDPARAM);
        for (LONG v : {DSBVOLUME_MIN - 1, DSBVOLUME_MAX + 1})
            EXPECT_EQ(b->SetVolume(v), DSERR_INVALIDPARAM) << "volume " << v;
        for (LONG p : {DSBPAN_LEFT - 1, DSBPAN_RIGHT + 1})
            EXPECT_EQ(b->SetPan(p), DSERR_INVALIDPARAM) << "pan " << p;
        for (DWORD hz : {DWORD(99), DWORD(200001)})
            EXPECT_EQ(b->SetFrequency(hz), DSERR_INVALIDPARAM) << hz << " Hz";
        LONG v = 1;
        if (c.controls == S_OK) {
            EXPECT_EQ(b->GetPan(&v), S_OK);
            EXPECT_EQ(v, 0) << "a refused pan changes nothing";
        }
        DWORD hz = 0;
        EXPECT_EQ(b->SetVolume(-100), c.controls);
        EXPECT_EQ(b->GetVolume(&v), c.controls);
        EXPECT_EQ(b->SetPan(100), c.controls);
        EXPECT_EQ(b->GetPan(&v), c.controls);
        EXPECT_EQ(b->SetFrequency(11025), c.controls);
        EXPECT_EQ(b->GetFrequency(&hz), c.controls);
        for (auto [iid, want] : {std::pair{&IID_IDirectSound3DBuffer, c.threeD},
                                 std::pair{&IID_IDirectSoundNotify, c.notify}}) {
            void* out = reinterpret_cast<void*>(1);
            EXPECT_EQ(b->QueryInterface(*iid, &out), want);
            if (want == S_OK)
                static_cast<IUnknown*>(out)->Release();
            else
                EXPECT_EQ(out, nullptr);
        }
        if (typeOf(b.p) == 2) {
            Ptr<IKsPropertySet> ks;
            EXPECT_EQ(b->QueryInterface(IID_IKsPropertySet, ks.outv()), S_OK) << "property sets need no control";
        }
    }
}

// DirectSound 7 takes what DirectSound 8 refuses: stereo 3D buffers, and
// 3D buffers with pan control (the games of its time ask for
// DSBCAPS_CTRLDEFAULT | DSBCAPS_CTRL3D).
TEST_F(Conformance, ADirectSound7DeviceTakesWhatItsGamesAskFor) {
    const DWORD k3d = DSBCAPS_CTRL3D, pan = DSBCAPS_CTRLPAN;
    const DWORD ctrlDefault = DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY;
    struct Case {
        const char* what;
        bool version8;
        DWORD flags;
        WORD channels;
        HRESULT result;
        DWORD type;
    };
    const Case cases[] = {
        {"DirectSound 7, stereo 3D", false, k3d, 2, S_OK, 1}, // the library plays 3D in mono only
        {"DirectSound 7, mono 3D with pan", false, k3d | pan, 1, S_OK, 2},
        {"DirectSound 7, mono 3D with the default controls", false, k3d | ctrlDefault, 1, S_OK, 2},
        {"DirectSound 7, deferred mono 3D with pan", false, DSBCAPS_LOCDEFER | k3d | pan, 1, S_OK, 3},
        {"DirectSound 7, software mono 3D with pan", false, DSBCAPS_LOCSOFTWARE | k3d | pan, 1, S_OK, 1},
        {"DirectSound 8, stereo 3D", true, k3d, 2, DSERR_INVALIDPARAM, 0},
        {"DirectSound 8, mono 3D with pan", true, k3d | pan, 1, DSERR_INVALIDPARAM, 0},
        {"DirectSound 8, mono 3D with the default controls", true, k3d | ctrlDefault, 1, DSERR_INVALIDPARAM, 0},
    };
    Ptr<IDirectSound> ds7;
    ASSERT_EQ(DirectSoundCreate(nullptr, ds7.out(), nullptr), S_OK);
    Ptr<IDirectSound8> ds8;
    createDevice(ds8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WAVEFORMATEX f = pcm(c.channels, 22050);
        DSBUFFERDESC d = description(c.flags, &f, 22050);
        // IDirectSound8's table begins with IDirectSound's.
        IDirectSound* ds = c.version8 ? reinterpret_cast<IDirectSound*>(ds8.p) : ds7.p;
        Ptr<IDirectSoundBuffer> b;
        EXPECT_EQ(ds->CreateSoundBuffer(&d, b.out(), nullptr), c.result);
        if (c.result != S_OK) {
            EXPECT_EQ(b.p, nullptr);
            continue;
        }
        ASSERT_NE(b.p, nullptr);
        EXPECT_EQ(typeOf(b.p), c.type);
        if (c.flags & pan) {
            LONG p = 0;
            EXPECT_EQ(b->SetPan(-2500), S_OK);
            EXPECT_EQ(b->GetPan(&p), S_OK);
            EXPECT_EQ(p, -2500);
        }
    }
}

TEST_F(Conformance, LocationFlagsOfThePrimaryBufferAreIgnored) {
    Ptr<IDirectSound8> ds;
    createDevice(ds);
    const DWORD location = DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE | DSBCAPS_LOCDEFER;
    for (DWORD flags : {DWORD(DSBCAPS_LOCHARDWARE), DWORD(DSBCAPS_LOCSOFTWARE), DWORD(DSBCAPS_LOCDEFER)}) {
        Ptr<IDirectSoundBuffer> primary;
        DSBUFFERDESC d = description(DSBCAPS_PRIMARYBUFFER | flags, nullptr, 0);
        EXPECT_EQ(ds->CreateSoundBuffer(&d, primary.out(), nullptr), S_OK) << "flags 0x" << std::hex << flags;
        EXPECT_EQ(fakeState()->lastBufferFlags & location, 0u);
    }
}

TEST_F(Conformance, DefaultDeviceAliasesGetTheirDevicesEngine) {
    const GUID nowhere = {0x0badf00d, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    struct Case {
        const char* what;
        const GUID* device;
        DWORD type;
    };
    const Case cases[] = {
        {"default playback", &DSDEVID_DefaultPlayback, 2},
        {"default voice playback", &DSDEVID_DefaultVoicePlayback, 2},
        {"a device no enumeration names", &nowhere, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        start();
        Ptr<IDirectSound8> ds;
        ASSERT_EQ(DirectSoundCreate8(c.device, ds.out(), nullptr), S_OK);
        WAVEFORMATEX f = pcm(1, 22050);
        Ptr<IDirectSoundBuffer> b;
        ASSERT_EQ(createBuffer(ds.p, DSBCAPS_CTRL3D, &f, 22050, b), S_OK);
        EXPECT_EQ(typeOf(b.p), c.type);
        if (c.type == 2) {
            EXPECT_EQ(spy_->openedDevice, fake::kDeviceDescription);
        }
    }
}

TEST_F(Conformance, DeviceAndFullDuplexObjectsAnswerTheirInterfaces) {
    Ptr<IDirectSound8> ds;
    ASSERT_EQ(DirectSoundCreate8(nullptr, ds.out(), nullptr), S_OK);
    Ptr<IDirectSound> asSeven;
    EXPECT_EQ(ds->QueryInterface(IID_IDirectSound, asSeven.outv()), S_OK);
    EXPECT_EQ(static_cast<void*>(asSeven.p), static_cast<void*>(ds.p)) << "the same object";

    HMODULE keep = LoadLibraryW(fakePath_.c_str());
    fakeState()->fullDuplexWorks = TRUE;
    Ptr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(CLSID_DirectSoundFullDuplex, IID_IClassFactory, factory.outv()), S_OK);
    Ptr<IDirectSoundFullDuplex> idle;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDirectSoundFullDuplex, idle.outv()), S_OK);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(idle->QueryInterface(IID_IDirectSound8, &out), E_NOINTERFACE) << "nothing to answer before Initialize";
    EXPECT_EQ(out, nullptr);

    auto cd = sized<DSCBUFFERDESC>();
    auto rd = sized<DSBUFFERDESC>();
    Ptr<IDirectSoundFullDuplex> duplex;
    IDirectSoundCaptureBuffer8* cb = nullptr;
    IDirectSoundBuffer8* rb = nullptr;
    ASSERT_EQ(DirectSoundFullDuplexCreate(nullptr, nullptr, &cd, &rd, nullptr, DSSCL_PRIORITY, duplex.out(), &cb, &rb,
                                          nullptr),
              S_OK);
    for (const IID* iid : {&IID_IDirectSound, &IID_IDirectSound8, &IID_IDirectSoundCapture}) {
        Ptr<IUnknown> view;
        EXPECT_EQ(duplex->QueryInterface(*iid, view.outv()), S_OK);
    }
    duplex.reset();
    idle.reset();
    factory.reset();
    fakeState()->fullDuplexWorks = FALSE;
    dropSystemLibraryHoldForTesting(); // the full duplex's objects went to the game unwrapped
    EXPECT_EQ(fakeState()->liveObjects, 1) << "only the device object of this test is left";
    FreeLibrary(keep);
}

TEST_F(Conformance, ASeekDoesNotSetTheStopNotifications) {
    Ptr<IDirectSound8> ds;
    createDevice(ds);
    WAVEFORMATEX f = pcm(1, 44100);
    for (DWORD flags : {DWORD(0), DWORD(DSBCAPS_LOCDEFER)}) {
        SCOPED_TRACE(flags ? "deferred, with its voice" : "OpenAL-served");
        Ptr<IDirectSoundBuffer> b;
        DSBUFFERDESC d = description(flags | DSBCAPS_CTRLPOSITIONNOTIFY, &f, 10000);
        ASSERT_EQ(ds->CreateSoundBuffer(&d, b.out(), nullptr), S_OK);
        HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        Ptr<IDirectSoundNotify> notify;
        ASSERT_EQ(b->QueryInterface(IID_IDirectSoundNotify, notify.outv()), S_OK);
        DSBPOSITIONNOTIFY n = {DWORD(DSBPN_OFFSETSTOP), stopped};
        ASSERT_EQ(notify->SetNotificationPositions(1, &n), S_OK);
        ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), S_OK);
        ASSERT_EQ(b->SetCurrentPosition(4000), S_OK);
        DWORD status = 0;
        EXPECT_EQ(b->GetStatus(&status), S_OK);
        EXPECT_TRUE(status & DSBSTATUS_PLAYING);
        EXPECT_EQ(WaitForSingleObject(stopped, 0), DWORD(WAIT_TIMEOUT)) << "a seek is not a stop";
        ASSERT_EQ(b->Stop(), S_OK);
        EXPECT_EQ(WaitForSingleObject(stopped, 0), WAIT_OBJECT_0);
        CloseHandle(stopped);
    }
}

} // namespace
} // namespace quillon::test
