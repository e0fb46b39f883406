// Deferred buffers, and releasing objects in every order.
#include "proxy/tests/proxy_fixture.h"

#include <algorithm>
#include <vector>

namespace quillon::test {
namespace {

using Lifetime = ProxyTest;

// Device, an OpenAL-served buffer (playing), a pass-through buffer, a
// deferred buffer holding a voice and a duplicate, released in every order:
// nothing crashes and at the end every system object and the library are
// gone.
TEST_F(Lifetime, ReleaseInEveryOrder) {
    std::vector<int> order = {0, 1, 2, 3, 4};
    int runs = 0;
    do {
        {
            Ptr<IUnknown> objects[5];
            Ptr<IDirectSound8> ds;
            createDevice(ds);
            WAVEFORMATEX f = pcm(1, 22050);
            Ptr<IDirectSoundBuffer> oal, soft, defer, dup;
            ASSERT_EQ(createBuffer(ds.p, DSBCAPS_CTRL3D, &f, 22050, oal), S_OK);
            ASSERT_EQ(createBuffer(ds.p, DSBCAPS_LOCSOFTWARE, &f, 22050, soft), S_OK);
            ASSERT_EQ(createBuffer(ds.p, DSBCAPS_LOCDEFER, &f, 22050, defer), S_OK);
            ASSERT_EQ(oal->Play(0, 0, DSBPLAY_LOOPING), S_OK);
            ASSERT_EQ(defer->Play(0, 0, DSBPLAY_LOOPING), S_OK);
            ASSERT_EQ(ds->DuplicateSoundBuffer(oal.p, dup.out()), S_OK);
            objects[0].p = ds.p, ds.p = nullptr;
            objects[1].p = oal.p, oal.p = nullptr;
            objects[2].p = soft.p, soft.p = nullptr;
            objects[3].p = defer.p, defer.p = nullptr;
            objects[4].p = dup.p, dup.p = nullptr;
            for (int i : order) {
                objects[i].reset();
                // The buffers still held keep working.
                for (int j = 1; j < 5; ++j)
                    if (objects[j].p != nullptr) {
                        DWORD status;
                        EXPECT_EQ(reinterpret_cast<IDirectSoundBuffer*>(objects[j].p)->GetStatus(&status), S_OK);
                    }
            }
        }
        EXPECT_FALSE(systemLoaded()) << "the system library is freed with the last object";
        EXPECT_EQ(CSystemDirectSound::refCount(), 0);
        EXPECT_EQ(spy_->contexts, 0);
        EXPECT_EQ(spy_->devicesOpen, 0);
        EXPECT_EQ(spy_->callsWithoutContext, 0) << "every buffer's library objects went before the context";
        ++runs;
    } while (std::next_permutation(order.begin(), order.end()) && !HasFailure());
    EXPECT_EQ(runs, 120);
}

TEST_F(Lifetime, SystemObjectsAreReleasedBeforeTheLibraryGoes) {
    HMODULE keep = LoadLibraryW(fakePath_.c_str()); // to read the fake's count after the proxy lets go
    {
        Ptr<IDirectSound8> ds;
        createDevice(ds);
        WAVEFORMATEX f = pcm(2, 22050);
        Ptr<IDirectSoundBuffer> soft, primary;
        ASSERT_EQ(createBuffer(ds.p, DSBCAPS_LOCSOFTWARE, &f, 1000, soft), S_OK);
        ASSERT_EQ(createBuffer(ds.p, DSBCAPS_PRIMARYBUFFER, nullptr, 0, primary), S_OK);
        EXPECT_EQ(fakeState()->liveObjects, 3);
        ds.reset();
        EXPECT_EQ(fakeState()->liveObjects, 3) << "the buffers hold their system device";
    }
    EXPECT_EQ(fakeState()->liveObjects, 0);
    FreeLibrary(keep);
}

class Deferred : public ProxyTest {
protected:
    void make(DWORD flags = DSBCAPS_LOCDEFER | DSBCAPS_CTRLPOSITIONNOTIFY) {
        createDevice(ds_);
        WAVEFORMATEX f = pcm(1, 44100);
        ASSERT_EQ(createBuffer(ds_.p, flags, &f, kBytes, b_), S_OK);
        ASSERT_EQ(typeOf(b_.p), 3u);
    }
    LONG freeVoices() { return ProxyTest::freeVoices(ds_.p); }
    // Writes bytes [from, from + n) of the pattern through a lock.
    void write(DWORD offset, DWORD n, DWORD flags, DWORD patternStart) {
        void *p1, *p2;
        DWORD n1, n2;
        ASSERT_EQ(b_->Lock(offset, n, &p1, &n1, &p2, &n2, flags), S_OK);
        for (DWORD i = 0; i < n1; ++i) static_cast<BYTE*>(p1)[i] = pattern(patternStart + i);
        for (DWORD i = 0; i < n2; ++i) static_cast<BYTE*>(p2)[i] = pattern(patternStart + n1 + i);
        ASSERT_EQ(b_->Unlock(p1, n1, p2, n2), S_OK);
    }
    static BYTE pattern(DWORD i) { return static_cast<BYTE>((i * 7 + 3) % 251); }
    // The newest voice played the buffer's first n bytes.
    void expectHeard(DWORD n) {
        const auto& heard = lastSource().heard;
        ASSERT_GE(heard.size(), n);
        for (DWORD k = 0; k < n; ++k)
            if (heard[k] != pattern(k % kBytes)) {
                ADD_FAILURE() << "byte " << k;
                return;
            }
    }
    static constexpr DWORD kBytes = 10000;
    Ptr<IDirectSound8> ds_;
    Ptr<IDirectSoundBuffer> b_;
};

TEST_F(Deferred, DataWrittenBeforePlayIsWhatTheVoicePlays) {
    make();
    write(0, 6000, 0, 0);
    write(6000, 4000, 0, 6000);
    LONG before = freeVoices();
    ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    EXPECT_EQ(freeVoices(), before - 1);
    EXPECT_EQ(fakeState()->playing, 0u) << "the system buffer is silent while the voice plays";
    uint32_t src = lastSource().name;
    playChunks(src, 14);
    const auto& heard = lastSource().heard;
    ASSERT_GE(heard.size(), 14u * 882);
    for (DWORD k = 0; k < 14 * 882; ++k)
        if (heard[k] != pattern(k % kBytes)) {
            ADD_FAILURE() << "byte " << k;
            break;
        }
    write(100, 50, 0, 7777); // into the voice's samples
    ASSERT_EQ(b_->Stop(), S_OK);
    EXPECT_EQ(freeVoices(), before) << "the voice goes back at Stop";
    void* p = nullptr;
    DWORD n = 0;
    ASSERT_EQ(b_->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), S_OK);
    const BYTE* system = static_cast<const BYTE*>(p);
    EXPECT_EQ(system[99], pattern(99)) << "the system buffer holds what the game wrote before";
    EXPECT_EQ(system[100], pattern(7777)) << "and what it wrote while the voice played";
    EXPECT_EQ(system[149], pattern(7777 + 49));
    b_->Unlock(p, n, nullptr, 0);
    DWORD status = 1;
    EXPECT_EQ(b_->GetStatus(&status), S_OK);
    EXPECT_EQ(status, 0u);
}

TEST_F(Deferred, LocksAtTheWriteCursorAndOfTheWholeBufferMapToTheirRegion) {
    make();
    fakeState()->writeAhead = 9000; // the system's write cursor: 9000
    write(12345, 2000, DSBLOCK_FROMWRITECURSOR, 9000); // wraps: 1000 bytes at the end, 1000 at the start
    EXPECT_EQ(fakeState()->lastLockOffset, 9000u);
    write(0, 0, DSBLOCK_ENTIREBUFFER, 0);
    write(4321, 0, DSBLOCK_ENTIREBUFFER, 0); // the offset is ignored: the region starts at 0
    // Region 1 ends at the buffer's end, region 2 continues at its start.
    write(0, 2000, DSBLOCK_FROMWRITECURSOR, 9000);
    ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    uint32_t src = lastSource().name;
    playChunks(src, 12);
    const auto& heard = lastSource().heard;
    ASSERT_GE(heard.size(), 12u * 882);
    for (DWORD k = 0; k < 12 * 882; ++k) {
        DWORD at = k % kBytes;
        if (heard[k] != pattern(at < 1000 ? 10000 + at : at)) {
            ADD_FAILURE() << "byte " << k;
            break;
        }
    }
}

TEST_F(Deferred, SoftwarePlayStaysWithTheSystemAndAcquiresLater) {
    make();
    ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOCSOFTWARE), S_OK);
    EXPECT_EQ(fakeState()->playing, 1u);
    EXPECT_EQ(fakeState()->lastPlayFlags, 0u);
    LONG before = freeVoices();
    ASSERT_EQ(b_->Stop(), S_OK);
    ASSERT_EQ(b_->Play(0, 0, 0), S_OK);
    EXPECT_EQ(freeVoices(), before - 1);
    Ptr<IDirectSound3DListener> l;
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(b_->QueryInterface(IID_IDirectSound3DListener, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST_F(Deferred, PositionAndNotificationsSurviveTheMove) {
    make();
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Ptr<IDirectSoundNotify> notify;
    ASSERT_EQ(b_->QueryInterface(IID_IDirectSoundNotify, notify.outv()), S_OK);
    DSBPOSITIONNOTIFY n = {5000, ev};
    ASSERT_EQ(notify->SetNotificationPositions(1, &n), S_OK);
    write(0, kBytes, 0, 0);
    ASSERT_EQ(b_->SetCurrentPosition(4410), S_OK); // on the system buffer
    ASSERT_EQ(b_->Play(0, 0, 0), S_OK);
    playChunks(lastSource().name, 1);
    const auto& heard = lastSource().heard;
    ASSERT_GE(heard.size(), 882u);
    for (DWORD k = 0; k < 882; ++k)
        if (heard[k] != pattern(4410 + k)) {
            ADD_FAILURE() << "the voice starts where the system buffer stood: byte " << k;
            break;
        }
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0) << "the notification set on the system buffer moved along";
    DWORD play = 0;
    ASSERT_EQ(b_->Stop(), S_OK);
    EXPECT_EQ(b_->GetCurrentPosition(&play, nullptr), S_OK);
    EXPECT_EQ(play, 4410u + 882) << "and the system buffer continues where the voice stopped";
    CloseHandle(ev);
}

TEST_F(Deferred, WithoutAnEngineItIsASystemBuffer) {
    TearDown();
    start("", L"spy_oal_nodata.dll");
    make();
    ASSERT_EQ(b_->Play(0, 0, 0), S_OK);
    EXPECT_EQ(fakeState()->playing, 1u);
    EXPECT_TRUE(spy_->sources.empty());
}

// Settings made while the library served the buffer are the buffer's: they
// read back after Stop and apply again when the next Play takes a voice.
TEST_F(Deferred, SettingsMadeWhileTheVoicePlayedAreKept) {
    make(DSBCAPS_LOCDEFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY);
    Ptr<IDirectSound3DBuffer> b3;
    ASSERT_EQ(b_->QueryInterface(IID_IDirectSound3DBuffer, b3.outv()), S_OK);
    ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    ASSERT_EQ(fakeState()->playing, 0u) << "the voice plays";
    ASSERT_EQ(b_->SetVolume(-1000), S_OK);
    ASSERT_EQ(b_->SetFrequency(22050), S_OK);
    ASSERT_EQ(b3->SetMinDistance(5, DS3D_IMMEDIATE), S_OK);
    ASSERT_EQ(b3->SetPosition(1, 2, 3, DS3D_IMMEDIATE), S_OK);
    const float gain = lastSource().gain; // what the library was given for -1000
    ASSERT_EQ(b_->Stop(), S_OK);

    LONG volume = 0;
    DWORD frequency = 0;
    D3DVALUE minDistance = 0;
    D3DVECTOR position{};
    EXPECT_EQ(b_->GetVolume(&volume), S_OK);
    EXPECT_EQ(volume, -1000);
    EXPECT_EQ(b_->GetFrequency(&frequency), S_OK);
    EXPECT_EQ(frequency, 22050u);
    EXPECT_EQ(b3->GetMinDistance(&minDistance), S_OK);
    EXPECT_EQ(minDistance, 5.0f);
    EXPECT_EQ(b3->GetPosition(&position), S_OK);
    EXPECT_EQ(position.z, 3.0f);

    const size_t sources = spy_->sources.size();
    ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    ASSERT_EQ(spy_->sources.size(), sources + 1) << "a new voice";
    const spy::SourceState& s = lastSource();
    EXPECT_EQ(s.gain, gain);
    EXPECT_EQ(s.pitch, 0.5f);
    EXPECT_EQ(s.refDistance, 5.0f);
    EXPECT_EQ(s.position[0], 1.0f);
    EXPECT_EQ(s.position[2], -3.0f);
}

// The library cannot start the voice a deferred buffer took (its output
// went): the system plays the buffer instead, as when no voice was left,
// and the voice is free again; the next Play takes it.
TEST_F(Deferred, AVoiceTheLibraryCannotStartLeavesTheBufferToTheSystem) {
    make();
    write(0, kBytes, 0, 0);
    const LONG before = freeVoices();
    Ptr<IDirectSoundBuffer8> b8;
    ASSERT_EQ(b_->QueryInterface(IID_IDirectSoundBuffer8, b8.outv()), S_OK);
    ASSERT_EQ(b8->AcquireResources(0, 0, nullptr), S_OK);
    ASSERT_EQ(freeVoices(), before - 1);
    {
        AudioLockGuard lock;
        lastSource().refusePlays = 1;
    }
    ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    EXPECT_EQ(fakeState()->playing, 1u) << "the system plays it";
    EXPECT_EQ(freeVoices(), before);
    ASSERT_EQ(b_->Stop(), S_OK);
    ASSERT_EQ(b_->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    EXPECT_EQ(fakeState()->playing, 0u) << "the library plays it";
    playChunks(lastSource().name, 2);
    expectHeard(2 * 882);
}

// A one-shot that plays to its end gives its voice back at once, so that
// finished effects do not hold the device's voices until the game stops them.
TEST_F(Deferred, AFinishedOneShotGivesItsVoiceBack) {
    TearDown();
    start("MAXBUFS=1");
    make();
    write(0, kBytes, 0, 0);
    ASSERT_EQ(b_->Play(0, 0, 0), S_OK);
    ASSERT_EQ(freeVoices(), 0);
    playChunks(lastSource().name, 12); // 12 chunks of 882 bytes cover the 10000
    EXPECT_EQ(freeVoices(), 1) << "the voice is back as soon as the one-shot ends";
    DWORD status = 1;
    EXPECT_EQ(b_->GetStatus(&status), S_OK);
    EXPECT_EQ(status, 0u);

    Ptr<IDirectSoundBuffer> other;
    WAVEFORMATEX f = pcm(1, 44100);
    ASSERT_EQ(createBuffer(ds_.p, DSBCAPS_LOCDEFER, &f, kBytes, other), S_OK);
    ASSERT_EQ(other->Play(0, 0, DSBPLAY_LOOPING), S_OK);
    EXPECT_EQ(freeVoices(), 0) << "the next deferred buffer gets the voice";
    EXPECT_EQ(fakeState()->playing, 0u);
    ASSERT_EQ(other->Stop(), S_OK);

    // And the finished one takes a voice again when it plays again.
    ASSERT_EQ(b_->Play(0, 0, 0), S_OK);
    EXPECT_EQ(freeVoices(), 0);
    EXPECT_EQ(fakeState()->playing, 0u);
    playChunks(lastSource().name, 2);
    expectHeard(2 * 882);
}

} // namespace
} // namespace quillon::test
