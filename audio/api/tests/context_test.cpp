// Contexts on the scripted host system: creation with source budgets,
// destruction, the global 3D setters, the audio client and render thread, the
// render pass (minimum fill, carry-over, silence padding), the keep-alive
// voice, and rebuilds after a device-format change.
#include "audio/api/context.h"
#include "audio/api/context_vista.h"
#include "audio/api/tests/api_fixture.h"
#include "audio/engine/volume_control.h"
#include "audio/primitives/wave_format.h"
#include "audio/primitives/alloc.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>

namespace mrv::test {
namespace {

// Tests a context built on the scripted host system, end to end through the public alc and al
// calls. The ContextTest fixture opens the speaker endpoint and casts handles to CContextVista so
// each test can read its budgets, format, engine, keep-alive voice and pass counters. Render
// passes run on the context's own thread, so tests drive them by consuming frames on the host and
// then polling until the pass count rises. CTestSource lets a test play a constant sound through
// the context's voice calls and count each callback a pass makes. Frame numbers below assume the
// default 48 kHz 16-bit stereo client.
const std::wstring kSpeakers = L"{r1}";
// Bytes per output frame: two channels of two bytes, used to turn frame counts into the byte
// counts the context reports.
constexpr uint32_t kAlign = 4;                   // 16-bit stereo
// 2880 frames, the client's whole buffer and so the most that can ever be queued.
constexpr uint32_t kBufferFrames = 48000 * 60 / 1000;  // the default 60 ms
// 1440 frames; a pass never leaves the client holding fewer than this.
constexpr uint32_t kMinimumFrames = 48000 * 30 / 1000; // the default minimum fill, 30 ms
// 240 frames, the unit the engine renders in; a pass writes whole cycles and carries the rest
// over.
constexpr uint32_t kCycleFrames = 48000 / 200;   // one engine cycle: 5 ms

// Polls until `done` holds; false after a generous limit (a hang, not a speed).
template <class F> bool eventually(F done) {
    // 20000 tries of at least 1 ms each give about 20 seconds before a wait counts as failed.
    for (int i = 0; i < 20000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last check after the final sleep, so a condition that became true during it still
    // passes.
    return done();
}

// A source as the context sees it: plays a constant mono 48 kHz chunk per
// cycle and counts the context's calls.
class CTestSource final : public CContextSource {
public:
    // The voice's format is 48 kHz mono 16-bit, so avgBytesPerSec is 48000 × 2 and blockAlign is
    // 2.
    explicit CTestSource(CContext& context) : context_(context) {
        WaveFormatEx f{};
        f.formatTag = kWaveFormatPcm;
        f.channels = 1;
        f.samplesPerSec = 48000;
        f.avgBytesPerSec = 96000;
        f.blockAlign = 2;
        f.bitsPerSample = 16;
        voice_.SetFormat(&f, 0);
        // A nonzero constant, so anything the source contributed shows up as nonzero bytes at the
        // endpoint.
        for (auto& s : chunk_) s = 1000;
    }
    bool IsPlaying() override { return state == AL_PLAYING; }
    bool IsPlayingOrPaused() override { return state == AL_PLAYING || state == AL_PAUSED; }
    CVoiceElement* Voice() override { return &voice_; }
    void FillVoice() override {
        // Every call is counted, playing or not, so the counts show how many cycles a pass ran.
        ++fills;
        if (state != AL_PLAYING) return;
        voice_.inputData = chunk_;
        // The same 240-sample chunk is handed over each cycle: exactly one 5 ms cycle of mono
        // frames.
        voice_.inputBytes = sizeof chunk_;
    }
    void AccountAfterRender() override { ++accounts; }
    void SignalBufferEvents() override {
        ++signals;
        // Records how full the client was when the pass signalled; the tests use it to show
        // signalling comes after the audio is queued.
        queuedAtSignal = os::host::queuedFrames(kSpeakers);
    }
    void ReattachAfterFormatChange() override {
        ++reattaches;
        // Only a playing or paused source gets its voice back after a rebuild, and only a playing
        // one is replayed; a stopped source stays detached.
        if (IsPlayingOrPaused() && context_.AttachVoice(&voice_, false) && state == AL_PLAYING)
            context_.PlayVoice(&voice_);
    }
    void StopAndDelete() override {
        ++deletes;
        Stop();
    }

    bool Play() {
        // Attach, state and play all happen under the context lock, so a pass can never see the
        // voice attached while the state is still not playing.
        os::CLockHold hold(context_.Lock());
        if (!context_.AttachVoice(&voice_, false)) return false;
        state = AL_PLAYING;
        return context_.PlayVoice(&voice_);
    }
    void Stop() {
        os::CLockHold hold(context_.Lock());
        // Detaching comes first under the lock, so the next pass no longer renders this voice.
        context_.DetachVoice(&voice_);
        state = AL_STOPPED;
    }

    std::atomic<ALenum> state{AL_INITIAL};
    std::atomic<int> fills{0}, accounts{0}, signals{0}, reattaches{0}, deletes{0};
    std::atomic<uint32_t> queuedAtSignal{0}; // the client's queued frames at the last signal

private:
    CContext& context_;
    CVoiceElement voice_;
    // 240 samples match kCycleFrames. The alignment keeps the buffer on a 16-byte boundary.
    alignas(16) int16_t chunk_[240];
};

class ContextTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        // Set before any context is created, so every handle the tests make holds a CContextVista
        // and vista() may cast it.
        setContextFactory(createContextVista);
    }

    ALCdevice* openSpeakers() {
        os::host::addEndpoint(endpoint(kSpeakers.c_str(), true, 1));
        os::host::setDirectSound(true, {dsDevice(0, "Primary Sound Driver"), dsDevice(1, "Speakers")}, {});
        // Opens by the DirectSound name registered just above; device_ is kept so the tests can
        // close it.
        device_ = alcOpenDevice("Speakers");
        return device_;
    }
    static CContextVista* vista(ALCcontext* handle) {
        // Follows the handle to its cell's object and casts it down without any check; this is
        // valid only for handles made through the factory set in SetUp.
        return static_cast<CContextVista*>(static_cast<CContextBase*>(reinterpret_cast<HandleCell*>(handle)->object));
    }
    // Consumes `frames` frames and waits for the render pass they cause.
    static void consumeAndServe(CContextVista* context, uint32_t frames) {
        // The count is read before consuming, so a pass that was already under way cannot satisfy
        // the wait.
        uint32_t before = context->PassCount();
        // The host must hand back exactly `frames`, so callers never ask for more than is queued.
        ASSERT_EQ(os::host::consume(kSpeakers, frames), frames);
        ASSERT_TRUE(eventually([&] { return context->PassCount() > before; }));
    }
    // Starts the client and waits for the pass its start runs.
    static void startAndServe(CContextVista* context) {
        context->Start();
        // Starting the client runs one pass at once, the pre-fill; waiting for it keeps later
        // counts deterministic.
        ASSERT_TRUE(eventually([&] { return context->PassCount() > 0; }));
    }
    static uint32_t carryOver(CContextVista* context) {
        // The render thread updates the carry-over, so it is read under the context lock.
        os::CLockHold hold(context->Lock());
        return context->CarryOverFill();
    }
    static bool allZero(const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes)
            if (b != 0) return false;
        return true;
    }
};

// ---- creation and destruction ----------------------------------------------

TEST_F(ContextTest, AttributeBudgets) {
    ASSERT_NE(openSpeakers(), nullptr);
    // Each row gives an attribute list and either the expected error or the budgets that result.
    struct Case {
        const char* what;
        std::vector<ALCint> attributes;  // empty: a null list
        ALCenum error;
        int32_t stereo, mono;
    };
    // Every accepted row ends with stereo plus mono at 66, for example stereo 20 leaves mono 46.
    // Requested sums of 36, 51 and INT_MAX + 1 are refused, while sums up to 35, and negative sums
    // such as INT_MIN + 20, are accepted. The keys in "other keys ignored" have no effect, and a
    // list with five earlier pairs never reaches the stereo pair.
    const Case cases[] = {
        {"null list", {}, ALC_NO_ERROR, 16, 50},
        {"stereo 20", {0x1011, 20, 0}, ALC_NO_ERROR, 20, 46},
        {"small values keep the defaults", {0x1010, 30, 0x1011, 5, 0}, ALC_NO_ERROR, 16, 50},
        {"sum 36", {0x1010, 20, 0x1011, 16, 0}, ALC_INVALID_VALUE, 0, 0},
        {"negative stereo, sum 35", {0x1011, -20, 0x1010, 55, 0}, ALC_NO_ERROR, 11, 55},
        {"mono 51", {0x1010, 51, 0x1011, -16, 0}, ALC_NO_ERROR, 15, 51},
        {"mono 51 alone: sum 51", {0x1010, 51, 0}, ALC_INVALID_VALUE, 0, 0},
        {"stereo 35", {0x1011, 35, 0}, ALC_NO_ERROR, 35, 31},
        {"later pair overrides", {0x1011, 30, 0x1011, 20, 0}, ALC_NO_ERROR, 20, 46},
        {"other keys ignored", {0x1007, 44100, 0x1008, 60, 0x1009, 1, 0}, ALC_NO_ERROR, 16, 50},
        {"mono 100, stereo -70: split out of range", {0x1010, 100, 0x1011, -70, 0}, ALC_NO_ERROR, 16, 50},
        {"sum beyond 32 bits", {0x1010, INT_MAX, 0x1011, 1, 0}, ALC_INVALID_VALUE, 0, 0},
        {"most negative mono", {0x1010, INT_MIN, 0x1011, 20, 0}, ALC_NO_ERROR, 20, 46},
        {"sixth pair never read", {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0x1011, 30}, ALC_NO_ERROR, 16, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty vector stands for passing a null attribute list.
        const ALCint* list = c.attributes.empty() ? nullptr : c.attributes.data();
        ALCcontext* context = alcCreateContext(device_, list);
        EXPECT_EQ(alcGetError(device_), c.error);
        // A refused list must produce no context, and the error is recorded on the device.
        if (c.error != ALC_NO_ERROR) {
            EXPECT_EQ(context, nullptr);
            continue;
        }
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(vista(context)->stereoBudget, c.stereo);
        EXPECT_EQ(vista(context)->monoBudget, c.mono);
        EXPECT_EQ(alcGetCurrentContext(), nullptr) << "creation makes nothing current";
        alcDestroyContext(context);
        EXPECT_EQ(alcGetError(device_), ALC_NO_ERROR);
    }
    // Closing succeeds only when no context remains on the device, so this shows each destroy
    // released its context.
    EXPECT_EQ(alcCloseDevice(device_), ALC_TRUE) << "every context was destroyed";
}

TEST_F(ContextTest, AttributeListReadOnlyWhereReadable) {
    ASSERT_NE(openSpeakers(), nullptr);
    // Five pairs readable, then an unreadable word: the list is not read past
    // its fifth pair, but a list that ends in unreadable memory is refused.
    std::vector<ALCint> list = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0x1011};
    const ALCint* badFrom = list.data() + 10;
    // The probe reports true for any range that touches the single word at badFrom; that word is
    // treated as unreadable.
    os::host::setPointerProbe([&](const void* p, std::size_t bytes, bool) {
        auto* b = static_cast<const uint8_t*>(p);
        return b + bytes > reinterpret_cast<const uint8_t*>(badFrom) && b < reinterpret_cast<const uint8_t*>(badFrom + 1);
    });
    // Here the bad word is the eleventh, after five complete pairs, so it is never read and
    // creation succeeds.
    ALCcontext* context = alcCreateContext(device_, list.data());
    EXPECT_NE(context, nullptr);
    EXPECT_EQ(alcGetError(device_), ALC_NO_ERROR);
    alcDestroyContext(context);
    // Here the third word, a key with no value, is the unreadable one, so the list ends in
    // unreadable memory.
    list = {0x1011, 20, 0x1010};
    badFrom = list.data() + 2;
    EXPECT_EQ(alcCreateContext(device_, list.data()), nullptr);
    EXPECT_EQ(alcGetError(device_), ALC_INVALID_VALUE);
    // Clears the probe so later tests see every pointer as readable.
    os::host::setPointerProbe({});
}

TEST_F(ContextTest, InvalidDevicesMakeNoContext) {
    EXPECT_EQ(alcCreateContext(nullptr, nullptr), nullptr);
    // A null device records its error against the null device, since there is no device to hold
    // it.
    EXPECT_EQ(alcGetError(nullptr), ALC_INVALID_DEVICE);
    ASSERT_NE(openSpeakers(), nullptr);
    ALCdevice* stale = device_;
    ASSERT_EQ(alcCloseDevice(device_), ALC_TRUE);
    // A handle whose device has been closed is refused just like a null one.
    EXPECT_EQ(alcCreateContext(stale, nullptr), nullptr);
    EXPECT_EQ(alcGetError(nullptr), ALC_INVALID_DEVICE);
    alcProcessContext(nullptr);
    alcSuspendContext(nullptr);
    // No error also shows that the null context given to process and suspend recorded nothing.
    EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR) << "process and suspend do nothing";
}

TEST_F(ContextTest, NewContextIsSetUpButNotStarted) {
    ASSERT_NE(openSpeakers(), nullptr);
    ALCcontext* handle = alcCreateContext(device_, nullptr);
    ASSERT_NE(handle, nullptr);
    CContextVista* c = vista(handle);
    {
        // The context's fields are read under its lock, because the render thread shares them.
        os::CLockHold hold(c->Lock());
        const WaveFormatEx& f = c->outputFormat.format;
        // The output is 16-bit stereo at 48 kHz in the extensible form, so blockAlign is 2 × 2 = 4
        // and avgBytesPerSec is 48000 × 4.
        EXPECT_EQ(f.formatTag, kWaveFormatExtensible);
        EXPECT_EQ(f.channels, 2);
        EXPECT_EQ(f.samplesPerSec, 48000u);
        EXPECT_EQ(f.bitsPerSample, 16);
        EXPECT_EQ(f.blockAlign, 4);
        EXPECT_EQ(f.avgBytesPerSec, 192000u);
        EXPECT_EQ(c->outputFormat.validBitsPerSample, 16);
        EXPECT_EQ(c->outputFormat.channelMask, 3u);
        EXPECT_TRUE(c->outputFormat.subFormat == kPcmSubtype);
        EXPECT_EQ(c->refresh, 10) << "the 10 ms default device period";
        // Reported in bytes: 1440 frames × 4 bytes = 5760.
        EXPECT_EQ(c->MinimumFill(), 5760u) << "30 ms of 48 kHz 16-bit stereo";
        EXPECT_EQ(c->Engine().outputRate, 48000);
        EXPECT_EQ(c->Engine().outputChannels, 2);
        C3DListenerParams* block = c->ListenerBlock();
        ASSERT_NE(block, nullptr);
        EXPECT_FLOAT_EQ(block->speedOfSound, 343.3f);
        EXPECT_FLOAT_EQ(block->dopplerFactor, 1.0f);
        EXPECT_FLOAT_EQ(block->orientation.at[2], 1.0f) << "looking down -z in OpenAL terms";
        EXPECT_FLOAT_EQ(block->orientation.up[1], 1.0f);
        // The keep-alive voice is attached to the 3D bus at creation but plays only once a pass
        // runs.
        EXPECT_EQ(c->KeepAliveVoice().state, kVoiceStopped) << "attached, not yet played";
        EXPECT_EQ(c->KeepAliveVoice().bus, &c->Engine().bus3D);
        EXPECT_FALSE(c->Started());
    }
    // The client was initialised with the same 16-bit stereo layout and a 2880-frame buffer.
    WaveFormatExtensible f = os::host::initialisedFormat(kSpeakers);
    EXPECT_EQ(f.format.bitsPerSample, 16);
    EXPECT_EQ(f.format.blockAlign, 4);
    EXPECT_EQ(os::host::bufferFrames(kSpeakers), kBufferFrames);
    EXPECT_FALSE(os::host::isStarted(kSpeakers));
    EXPECT_EQ(os::host::consume(kSpeakers, 100), 0u) << "a client that is not started asks for nothing";
    EXPECT_EQ(c->PassCount(), 0u);
    // Each context holds one client and one format watch on its endpoint; destruction must release
    // both.
    EXPECT_EQ(os::host::liveClients(kSpeakers), 1);
    EXPECT_EQ(os::host::liveWatches(kSpeakers), 1);
    alcDestroyContext(handle);
    EXPECT_EQ(os::host::liveClients(kSpeakers), 0);
    EXPECT_EQ(os::host::liveWatches(kSpeakers), 0);
}

TEST_F(ContextTest, FailedInitLeavesNothingBehind) {
    ASSERT_NE(openSpeakers(), nullptr);
    // Each failure bit fails a different step of setting up the client. After any one of them,
    // creation must return null without recording an ALC error and without leaving a client or
    // watch behind.
    const uint32_t failures[] = {os::host::kFailWatch, os::host::kFailActivate, os::host::kFailMixFormat,
                                 os::host::kFailDevicePeriod, os::host::kFailInitialize, os::host::kFailSetEvent};
    for (uint32_t bit : failures) {
        SCOPED_TRACE(bit);
        os::host::setEndpointFailures(kSpeakers, bit);
        EXPECT_EQ(alcCreateContext(device_, nullptr), nullptr);
        EXPECT_EQ(alcGetError(device_), ALC_NO_ERROR) << "an output failure records nothing";
        EXPECT_EQ(os::host::liveClients(kSpeakers), 0);
        EXPECT_EQ(os::host::liveWatches(kSpeakers), 0);
    }
    os::host::setEndpointFailures(kSpeakers, 0);
    // With the heap hook returning null every allocation fails, so creation must fail cleanly here
    // as well.
    mrvSetHeapHook([](std::size_t, std::size_t) -> void* { return nullptr; });
    EXPECT_EQ(alcCreateContext(device_, nullptr), nullptr);
    mrvSetHeapHook(nullptr);
    EXPECT_EQ(os::host::liveClients(kSpeakers), 0);
    EXPECT_EQ(alcCloseDevice(device_), ALC_TRUE) << "no context was left on the device";
}

TEST_F(ContextTest, CurrentContextCannotBeDestroyed) {
    // A started, current context still cannot be destroyed.
    ALCcontext* c = currentContextOnSpeakers();
    ASSERT_NE(c, nullptr);
    startAndServe(vista(c));
    alcDestroyContext(c);
    EXPECT_EQ(alcGetError(nullptr), ALC_INVALID_CONTEXT);
    EXPECT_EQ(alcGetCurrentContext(), c);
    consumeAndServe(vista(c), 1000);  // still rendering
    // 1440 - 1000 leaves 440 queued. Four cycles reach only 1400, below the minimum, so a fifth is
    // rendered: 440 + 5 × 240 = 1640. The pass writes whole cycles, not exactly the minimum.
    EXPECT_EQ(os::host::queuedFrames(kSpeakers), kMinimumFrames - 1000u + kCycleFrames * 5u) << "topped up past 30 ms";
    // Clearing the current context is what makes the destroy below allowed.
    ASSERT_EQ(alcMakeContextCurrent(nullptr), ALC_TRUE);
    alcDestroyContext(c);
    EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
    // A destroyed handle is no longer accepted anywhere.
    EXPECT_EQ(alcMakeContextCurrent(c), ALC_FALSE) << "destroyed";
    alcDestroyContext(c);
    EXPECT_EQ(alcGetError(nullptr), ALC_INVALID_CONTEXT);
    alcDestroyContext(nullptr);
    EXPECT_EQ(alcGetError(nullptr), ALC_INVALID_CONTEXT);
    EXPECT_EQ(os::host::liveClients(kSpeakers), 0);
    EXPECT_EQ(alcCloseDevice(device_), ALC_TRUE);
}

// ---- global 3D settings ---------------------------------------------------------

TEST_F(ContextTest, GlobalSettersCheckAndMarkTheListener) {
    // Called before any context exists; the AL_NO_ERROR check below shows nothing was recorded.
    alDopplerFactor(5.0f);  // no context: nothing, nowhere
    ALCcontext* handle = currentContextOnSpeakers();
    ASSERT_NE(handle, nullptr);
    CContextVista* c = vista(handle);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    // Reads and clears the 3D bus's listener-changed flag under the lock, so each call reports
    // only the changes made since the previous call.
    auto dirty = [&] {
        os::CLockHold hold(c->Lock());
        bool d = c->Engine().bus3D.listenerChanged != 0;
        c->Engine().bus3D.listenerChanged = 0;
        return d;
    };
    // Clears whatever creation and the earlier call left marked.
    dirty();

    // Negative Doppler factors are accepted, but NaN is refused and leaves the stored value as it
    // was.
    alDopplerFactor(-1.0f);
    EXPECT_EQ(alGetError(), AL_NO_ERROR) << "negative factors are taken";
    EXPECT_FLOAT_EQ(alGetFloat(AL_DOPPLER_FACTOR), -1.0f);
    EXPECT_TRUE(dirty());
    alDopplerFactor(-1.0f);
    EXPECT_FALSE(dirty()) << "an unchanged value marks nothing";
    alDopplerFactor(NAN);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_FLOAT_EQ(alGetFloat(AL_DOPPLER_FACTOR), -1.0f);

    alSpeedOfSound(500.0f);
    EXPECT_FLOAT_EQ(alGetFloat(AL_SPEED_OF_SOUND), 500.0f);
    EXPECT_TRUE(dirty());
    // Zero, negative, NaN and infinite speeds are each refused, leaving 500 in place.
    for (float bad : {NAN, 0.0f, -343.3f, INFINITY}) {
        alSpeedOfSound(bad);
        EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << bad;
    }
    EXPECT_FLOAT_EQ(alGetFloat(AL_SPEED_OF_SOUND), 500.0f);

    // Refused velocities leave the listener unmarked.
    alDopplerVelocity(0.0f);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alDopplerVelocity(NAN);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_FALSE(dirty());
    alDopplerVelocity(-4.0f);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_FLOAT_EQ(alGetFloat(AL_DOPPLER_VELOCITY), -4.0f);
    // The listener block stores the reciprocal: 1 / -4 = -0.25.
    EXPECT_FLOAT_EQ(c->ListenerBlock()->reciprocalDopplerVelocity, -0.25f);
    EXPECT_TRUE(dirty());

    // An unknown model is refused, and the default, inverse distance clamped, stays.
    alDistanceModel(0xD007);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_INVERSE_DISTANCE_CLAMPED);
    for (ALenum m : {AL_NONE, 0xD001, 0xD006}) {
        alDistanceModel(m);
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
        EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), m);
    }
    // Accepted models are only stored for queries; the 3D bus is never marked.
    EXPECT_FALSE(dirty()) << "the distance model is only reported";
}

TEST_F(ContextTest, ListenerGainSetsTheMasterLevel) {
    ALCcontext* handle = currentContextOnSpeakers();
    ASSERT_NE(handle, nullptr);
    CContextVista* c = vista(handle);
    // The whole test holds the context lock while it reads the output volume control.
    os::CLockHold hold(c->Lock());
    CVolumeControl* volume = c->Engine().output.Volume();
    ASSERT_NE(volume, nullptr);
    auto level = [&] {
        int32_t out = 1;
        volume->GetLevel(0, &out);
        return out;
    };
    EXPECT_TRUE(c->SetListenerGain(0.5f));
    // 20 log10(0.5) ≈ -6.0206 dB, and × 65536 ≈ -394566.
    EXPECT_EQ(level(), -394566) << "trunc(20 log10(0.5) x 65536)";
    EXPECT_EQ(volume->GetBypass(), 0);
    EXPECT_TRUE(c->SetListenerGain(2.0f));
    // Gains above 1 are accepted but leave the previous level in place.
    EXPECT_EQ(level(), -394566) << "above 1 the level stays";
    EXPECT_TRUE(c->SetListenerGain(0.0f));
    // Zero gain maps to the lowest level, not to log10(0).
    EXPECT_EQ(level(), INT32_MIN);
    EXPECT_TRUE(c->SetListenerGain(1.0f));
    EXPECT_EQ(level(), 0);
    // Unity gain sets level 0 and turns bypass on, which was off for 0.5.
    EXPECT_NE(volume->GetBypass(), 0);
    // NaN and negative gains are refused.
    EXPECT_FALSE(c->SetListenerGain(NAN));
    EXPECT_FALSE(c->SetListenerGain(-0.5f));
}

// ---- the render pass ---------------------------------------------------------------

TEST_F(ContextTest, WithoutSourcesEachPassKeepsTheMinimumFill) {
    ALCcontext* handle = currentContextOnSpeakers();
    ASSERT_NE(handle, nullptr);
    CContextVista* c = vista(handle);
    // With no sources the keep-alive voice is what the passes render.
    startAndServe(c);
    ASSERT_TRUE(os::host::isStarted(kSpeakers));
    // The start pass queues exactly 1440 frames of silence.
    EXPECT_EQ(os::host::queuedFrames(kSpeakers), kMinimumFrames) << "pre-filled to the minimum fill";
    for (uint32_t frames : {2880u, 100u, 1000u, 7u, 1234u, 500u}) {
        SCOPED_TRACE(frames);
        uint32_t before = os::host::queuedFrames(kSpeakers);
        // Never consumes more than is queued, so the assert inside the helper holds; the first
        // step empties the client.
        consumeAndServe(c, std::min(frames, before));
        uint32_t queued = os::host::queuedFrames(kSpeakers);
        EXPECT_GE(queued, kMinimumFrames);
        // The upper bound is whichever is larger: what was left after consuming, untouched, or the
        // minimum plus the one whole cycle that may overshoot it.
        EXPECT_LE(queued, std::max(before - std::min(frames, before), kMinimumFrames + kCycleFrames));
        os::CLockHold hold(c->Lock());
        EXPECT_EQ(c->KeepAliveVoice().state, kVoicePlaying);
    }
    std::vector<uint8_t> rendered = os::host::renderedBytes(kSpeakers);
    EXPECT_GT(rendered.size(), 0u);
    // Only silence was rendered, and every byte handed to the endpoint was written.
    EXPECT_TRUE(allZero(rendered)) << "silence, and no byte left unwritten";
}

TEST_F(ContextTest, CarryOverIsServedBeforeAnyCycle) {
    // A minimum fill of 60 ms equals the whole buffer, so every pass fills the client completely.
    // That makes each pass's cycles and carry-over exact.
    alcMrvSetInteger(ALC_MIN_FILL_MS_MRV, 60);  // the whole buffer
    ALCcontext* handle = currentContextOnSpeakers();
    ASSERT_NE(handle, nullptr);
    CContextVista* c = vista(handle);
    // 2880 frames × 4 bytes = 11520.
    EXPECT_EQ(c->MinimumFill(), kBufferFrames * kAlign);
    startAndServe(c);
    // Each step: frames consumed, then the carry-over expected. A cycle makes
    // 240 frames: what the room cannot take is carried over.
    struct Step {
        uint32_t frames, carry;
    };
    // In the last step, 300 frames of room take the 230 carried frames first, then 70 from one new
    // cycle, so 240 - 70 = 170 frames are carried, which is 680 bytes.
    const Step steps[] = {
        {100, (240 - 100) * kAlign},   // one cycle, 140 frames carried
        {50, (140 - 50) * kAlign},     // the carry-over alone
        {90, 0},                        // exactly the carry-over
        {10, (240 - 10) * kAlign},     // a cycle again
        {300, (240 - (300 - 230)) * kAlign},  // 230 carried, then one cycle
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.frames);
        consumeAndServe(c, s.frames);
        EXPECT_EQ(carryOver(c), s.carry);
        // Since the minimum fill is the whole buffer, every pass ends with the client full.
        EXPECT_EQ(os::host::queuedFrames(kSpeakers), kBufferFrames) << "the room is always filled";
    }
    EXPECT_TRUE(allZero(os::host::renderedBytes(kSpeakers)));
}

TEST_F(ContextTest, EmptyCycleTopsUpToExactlyTheMinimumFill) {
    ALCcontext* handle = currentContextOnSpeakers();
    ASSERT_NE(handle, nullptr);
    CContextVista* c = vista(handle);
    {
        // Nothing left to render: not even the keep-alive voice.
        os::CLockHold hold(c->Lock());
        // With no voice attached, the engine has nothing to render cycle by cycle.
        c->Engine().Detach(&c->KeepAliveVoice());
    }
    startAndServe(c);
    // Unlike the five-cycle overshoot of a playing engine, an empty engine pads with exactly
    // enough silence to reach the minimum fill.
    consumeAndServe(c, 1000);
    EXPECT_EQ(os::host::queuedFrames(kSpeakers), kMinimumFrames);
    consumeAndServe(c, 1);
    EXPECT_EQ(os::host::queuedFrames(kSpeakers), kMinimumFrames);
    consumeAndServe(c, kMinimumFrames);
    EXPECT_EQ(os::host::queuedFrames(kSpeakers), kMinimumFrames);
    EXPECT_TRUE(allZero(os::host::renderedBytes(kSpeakers)));
}

TEST_F(ContextTest, KeepAlivePlaysExactlyWhileNoSourcePlays) {
    ALCcontext* handle = currentContextOnSpeakers();
    ASSERT_NE(handle, nullptr);
    CContextVista* c = vista(handle);
    CTestSource source(*c);
    CContextSource* list[] = {&source};
    // Sources are listed with the context before anything plays.
    ASSERT_TRUE(c->AddSources(list, 1));
    // Adding a source does not start the client; the first played voice does.
    EXPECT_FALSE(os::host::isStarted(kSpeakers));
    ASSERT_TRUE(source.Play());
    EXPECT_TRUE(os::host::isStarted(kSpeakers)) << "the first voice played starts the client";
    auto keepAliveState = [&] {
        os::CLockHold hold(c->Lock());
        return c->KeepAliveVoice().state;
    };
    // The pass of the start fills the room left by the minimum fill: six cycles.
    ASSERT_TRUE(eventually([&] { return c->PassCount() > 0; }));
    EXPECT_EQ(keepAliveState(), kVoiceStopped) << "a playing source pauses it";
    // The start pass fills 2880 - 1440 = 1440 frames of room, which is six 240-frame cycles.
    EXPECT_EQ(source.fills.load(), 6);

    consumeAndServe(c, 1000);
    EXPECT_EQ(os::host::queuedFrames(kSpeakers), kBufferFrames) << "while a source plays the room is filled";
    EXPECT_EQ(source.fills.load(), 6 + 5) << "1000 frames take five 240-frame cycles";
    EXPECT_EQ(source.accounts.load(), 6 + 5);
    EXPECT_EQ(source.signals.load(), 2) << "once a pass";
    // Five cycles give 1200 frames; 1200 - 1000 = 200 frames are carried over, which is 800 bytes.
    EXPECT_EQ(carryOver(c), (5 * 240 - 1000) * kAlign);
    std::vector<uint8_t> rendered = os::host::renderedBytes(kSpeakers);
    // The first 1000 frames consumed are the pre-fill, rendered before the source played, so all
    // of it is silence.
    EXPECT_TRUE(allZero(rendered)) << "the pre-fill";
    // Setting a source's buffer events calls into the system and wakes the
    // game's threads, which can take long on a busy machine: a pass sets
    // them only once its audio is in the client, so the client never waits
    // for them.
    EXPECT_EQ(source.queuedAtSignal.load(), kBufferFrames);
    // Each later pass also signals once, and each time only after the client is full again.
    for (uint32_t frames : {480u, 2880u}) {
        consumeAndServe(c, frames);
        EXPECT_EQ(source.signals.load(), frames == 480u ? 3 : 4);
        EXPECT_EQ(source.queuedAtSignal.load(), kBufferFrames) << frames;
    }

    // Once the source is stopped, the next pass must start the keep-alive voice again.
    source.Stop();
    consumeAndServe(c, 2880);
    EXPECT_EQ(keepAliveState(), kVoicePlaying) << "the last source stopped";
    consumeAndServe(c, 100);
    rendered = os::host::renderedBytes(kSpeakers);
    // Only a lower bound is checked: at least the frames consumed since the last read must have
    // been rendered.
    ASSERT_GE(rendered.size(), (2880 + 1000 + 100) * kAlign);
    // What the source played reached the endpoint.
    bool sound = false;
    // The search skips the silent pre-fill at the start of the rendered bytes.
    for (std::size_t i = kMinimumFrames * kAlign; i < rendered.size() && !sound; ++i) sound = rendered[i] != 0;
    EXPECT_TRUE(sound);
    ASSERT_TRUE(c->RemoveSource(&source));
    // A second removal fails, because the source is no longer listed.
    EXPECT_FALSE(c->RemoveSource(&source));
}

// The first sound of a context is rendered as soon as it plays, behind no
// more silence than the client holds between sounds: the endpoint need not
// play a period of a pre-fill first.
TEST_F(ContextTest, FirstPlayIsRenderedAtOnceBehindTheMinimumFill) {
    ALCcontext* handle = currentContextOnSpeakers();
    ASSERT_NE(handle, nullptr);
    CContextVista* c = vista(handle);
    CTestSource source(*c);
    CContextSource* list[] = {&source};
    ASSERT_TRUE(c->AddSources(list, 1));
    // Adding sources alone runs no pass.
    EXPECT_EQ(c->PassCount(), 0u) << "no pass before the client starts";
    ASSERT_TRUE(source.Play());
    ASSERT_TRUE(eventually([&] { return c->PassCount() > 0; })) << "a pass with nothing played yet";
    // The source plays, so the start pass fills the whole buffer: 1440 frames of silence, then its
    // cycles.
    EXPECT_EQ(os::host::queuedFrames(kSpeakers), kBufferFrames);
    // Consuming the whole buffer hands every frame of the first pass to the endpoint, so the byte
    // count below is exact.
    consumeAndServe(c, kBufferFrames);
    const std::vector<uint8_t> rendered = os::host::renderedBytes(kSpeakers);
    ASSERT_EQ(rendered.size(), kBufferFrames * kAlign);
    const std::vector<uint8_t> before(rendered.begin(), rendered.begin() + kMinimumFrames * kAlign);
    EXPECT_TRUE(allZero(before)) << "the minimum fill of silence";
    // The test source's constant level, on both channels, from the next frame.
    for (uint32_t frame = kMinimumFrames; frame < kBufferFrames; ++frame) {
        int16_t left = 0, right = 0;
        std::memcpy(&left, &rendered[frame * kAlign], 2);
        std::memcpy(&right, &rendered[frame * kAlign + 2], 2);
        ASSERT_TRUE(left != 0 && right != 0) << "frame " << frame;
    }
    source.Stop();
    // Removing succeeds after Stop, since Stop does not take the source off the list.
    ASSERT_TRUE(c->RemoveSource(&source));
}

TEST_F(ContextTest, DestructionStopsAndDeletesListedSources) {
    ALCcontext* handle = currentContextOnSpeakers();
    ASSERT_NE(handle, nullptr);
    CContextVista* c = vista(handle);
    CTestSource a(*c), b(*c);
    CContextSource* list[] = {&a, &b};
    // Both sources are listed, but only a is played before the destroy.
    ASSERT_TRUE(c->AddSources(list, 2));
    EXPECT_TRUE(c->HasSource(&b));
    EXPECT_EQ(c->SourceCount(), 2u);
    ASSERT_TRUE(a.Play());
    ASSERT_EQ(alcMakeContextCurrent(nullptr), ALC_TRUE);
    alcDestroyContext(handle);
    EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
    // Destruction calls StopAndDelete once on each listed source, whether or not it was playing.
    EXPECT_EQ(a.deletes.load(), 1);
    EXPECT_EQ(b.deletes.load(), 1);
    EXPECT_EQ(os::host::liveClients(kSpeakers), 0);
}

// ---- device-format changes -------------------------------------------------------

WaveFormatExtensible floatSurround44k() {
    // Starts from 32-bit float stereo, so six channels of 4 bytes give blockAlign 24.
    WaveFormatExtensible f = floatStereo48k();
    f.format.channels = 6;
    f.format.samplesPerSec = 44100;
    f.format.blockAlign = 24;
    f.format.avgBytesPerSec = 44100 * 24;
    f.channelMask = 0x3F;
    return f;
}

TEST_F(ContextTest, FormatChangeRebuildsClientAndEngine) {
    ALCcontext* handle = currentContextOnSpeakers();
    ASSERT_NE(handle, nullptr);
    CContextVista* c = vista(handle);
    CTestSource playing(*c), stopped(*c);
    CContextSource* list[] = {&playing, &stopped};
    ASSERT_TRUE(c->AddSources(list, 2));
    ASSERT_TRUE(playing.Play());
    // Waits for the start pass; the carry-over check below depends on it.
    ASSERT_TRUE(eventually([&] { return c->PassCount() > 0; }));
    consumeAndServe(c, 100);
    // One 240-frame cycle for 100 frames of room leaves 140 frames, 560 bytes, carried over before
    // the change.
    EXPECT_EQ(carryOver(c), (240 - 100) * kAlign);

    // Changing the mix format fires the context's watch on this endpoint; the rebuild runs without
    // any call from the test.
    os::host::setMixFormat(kSpeakers, floatSurround44k());
    ASSERT_TRUE(eventually([&] { return c->RebuildCount() == 1; }));
    WaveFormatExtensible f = os::host::initialisedFormat(kSpeakers);
    EXPECT_EQ(f.format.channels, 6);
    EXPECT_EQ(f.format.samplesPerSec, 44100u);
    // The new client takes its channels and rate from the mix format but keeps 16-bit samples: 6 ×
    // 2 = 12 bytes a frame.
    EXPECT_EQ(f.format.bitsPerSample, 16);
    EXPECT_EQ(f.format.blockAlign, 12);
    EXPECT_EQ(f.format.avgBytesPerSec, 44100u * 12);
    EXPECT_EQ(f.channelMask, 0x3Fu);
    EXPECT_EQ(os::host::liveClients(kSpeakers), 1) << "the old client is released";
    EXPECT_TRUE(os::host::isStarted(kSpeakers)) << "a started context starts its new client";
    // The rebuilt client starts empty, with no silent pre-fill.
    EXPECT_EQ(os::host::queuedFrames(kSpeakers), 0u) << "without a pre-fill";
    {
        os::CLockHold hold(c->Lock());
        EXPECT_EQ(c->Engine().outputRate, 44100);
        EXPECT_EQ(c->Engine().outputChannels, 6);
        // 30 ms at 44100 Hz × 12 bytes ≈ 15876 bytes.
        EXPECT_EQ(c->MinimumFill(), 30u * 44100 * 12 / 1000);
        EXPECT_NE(c->KeepAliveVoice().state, kVoiceDetached);
        EXPECT_NE(playing.Voice()->state, kVoiceDetached) << "re-attached";
        // The two voices are the keep-alive voice and the playing source; the stopped source was
        // called to reattach but stayed detached.
        EXPECT_EQ(c->Engine().VoiceCount(), 2);
        // The carry-over held stereo bytes, so it is dropped.
        EXPECT_EQ(c->CarryOverFill(), 0u) << "stereo frames are no frames of the new format";
    }
    EXPECT_EQ(playing.reattaches.load(), 1);
    // Every listed source is called once to reattach, playing or not.
    EXPECT_EQ(stopped.reattaches.load(), 1);
    // Rendering goes on in the new format.
    consumeAndServe(c, 0);
    EXPECT_EQ(os::host::queuedFrames(kSpeakers), os::host::bufferFrames(kSpeakers));
    ASSERT_TRUE(c->RemoveSource(&playing));
    ASSERT_TRUE(c->RemoveSource(&stopped));
    playing.Stop();
}

TEST_F(ContextTest, FormatChangeOfAnotherEndpointChangesNothing) {
    // A second endpoint shows that each context's format watch reacts only to its own endpoint.
    os::host::addEndpoint(endpoint(L"{r2}", true, 2));
    ALCcontext* first = currentContextOnSpeakers();
    ASSERT_NE(first, nullptr);
    os::host::setDirectSound(true, {dsDevice(0, "Primary Sound Driver"), dsDevice(1, "Speakers"), dsDevice(2, "Phones")},
                             {});
    ALCdevice* other = alcOpenDevice("Phones");
    ASSERT_NE(other, nullptr);
    ALCcontext* second = alcCreateContext(other, nullptr);
    ASSERT_NE(second, nullptr);
    // Only the second endpoint's format changes; the first context must not rebuild.
    os::host::setMixFormat(L"{r2}", floatSurround44k());
    ASSERT_TRUE(eventually([&] { return vista(second)->RebuildCount() == 1; }));
    EXPECT_EQ(os::host::initialisedFormat(L"{r2}").format.samplesPerSec, 44100u);
    EXPECT_EQ(vista(first)->RebuildCount(), 0u);
    EXPECT_EQ(os::host::initialisedFormat(kSpeakers).format.samplesPerSec, 48000u);
    alcDestroyContext(second);
    EXPECT_EQ(alcCloseDevice(other), ALC_TRUE);
}

TEST_F(ContextTest, FailedRebuildLeavesTheContextSilentButAlive) {
    ALCcontext* handle = currentContextOnSpeakers();
    ASSERT_NE(handle, nullptr);
    CContextVista* c = vista(handle);
    startAndServe(c);
    // The failure bit makes the rebuild's client initialisation fail, so the context is left with
    // no client.
    os::host::setEndpointFailures(kSpeakers, os::host::kFailInitialize);
    os::host::setMixFormat(kSpeakers, floatSurround44k());
    ASSERT_TRUE(eventually([&] { return c->RebuildCount() == 1; }));
    EXPECT_EQ(os::host::liveClients(kSpeakers), 0);
    alDopplerFactor(2.0f);
    // The AL calls still work on the current context while it has no client.
    EXPECT_EQ(alGetError(), AL_NO_ERROR) << "the context still answers";
    // The failure is cleared before destruction, so the rest of the test sees a working endpoint
    // again.
    os::host::setEndpointFailures(kSpeakers, 0);
    ASSERT_EQ(alcMakeContextCurrent(nullptr), ALC_TRUE);
    alcDestroyContext(handle);
    EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
}

// ---- destruction against the render thread ------------------------------------------

TEST_F(ContextTest, DestroyWhileTheRenderThreadWaitsForTheLock) {
    ALCcontext* handle = currentContextOnSpeakers();
    ASSERT_NE(handle, nullptr);
    CContextVista* c = vista(handle);
    startAndServe(c);
    // A current context cannot be destroyed, so it is cleared first.
    ASSERT_EQ(alcMakeContextCurrent(nullptr), ALC_TRUE);

    // Set once both the holder owns the lock and the render thread is blocked on it.
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        os::CLockHold hold(c->Lock());
        // The render thread's pass blocks on the lock...
        os::host::consume(kSpeakers, 100);
        while (os::host::lockWaiters(c->Lock()) == 0) std::this_thread::yield();
        holding = true;
        // ...and so does the destroyer, before the lock is let go.
        while (os::host::lockWaiters(c->Lock()) < 2) std::this_thread::yield();
    });
    // The destroy starts only after the render thread is already blocked on the lock.
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    alcDestroyContext(handle);  // waits for the holder, then for the thread
    // Join only after destruction returned, which shows the destroy waited for the holder to let
    // go of the lock.
    holder.join();
    EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
    // A destroyed handle can no longer be made current.
    EXPECT_EQ(alcMakeContextCurrent(handle), ALC_FALSE);
    EXPECT_EQ(os::host::liveClients(kSpeakers), 0);
    // Closing succeeds, so neither the destroy nor the blocked pass left a context or client
    // behind.
    EXPECT_EQ(alcCloseDevice(device_), ALC_TRUE);
}

} // namespace
} // namespace mrv::test
