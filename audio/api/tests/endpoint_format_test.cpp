// Endpoint mix formats: the engine renders 2, 4, 6 or 8 channels at 44.1,
// 48, 96 or 192 kHz. On any other format a device must not open (nor a
// context be made) as if it played, and a running endpoint switched to one
// must get silence, never the engine's old format at the wrong pitch or
// channel layout, and the tone again once it is back. Pitch is measured in
// the rendered frames of the virtual endpoint by zero crossings.
#include "audio/api/context_vista.h"
#include "audio/api/tests/api_fixture.h"
#include "audio/api/tests/tone_measure.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

namespace mrv::test {
namespace {

const std::wstring kSpeakers = L"{r1}";
constexpr double kPi = 3.14159265358979323846;
constexpr double kToneHz = 1000.0;

// A float mix format of `channels` at `rate`, as a shared-mode engine reports it.
WaveFormatExtensible mixFormat(uint16_t channels, uint32_t rate) {
    WaveFormatExtensible f = floatStereo48k();
    f.format.channels = channels;
    f.format.samplesPerSec = rate;
    f.format.blockAlign = uint16_t(4 * channels);
    f.format.avgBytesPerSec = rate * 4u * channels;
    f.channelMask = (1u << channels) - 1u;
    return f;
}

struct Format {
    uint16_t channels;
    uint32_t rate;
};
const Format kUnplayable[] = {{1, 16000}, {2, 32000}, {2, 88200}, {3, 48000}, {5, 44100}, {2, 22050}, {7, 48000}};
const Format kPlayable[] = {{2, 44100}, {2, 48000}, {2, 96000}, {2, 192000},
                            {4, 48000}, {6, 44100}, {6, 96000}, {8, 48000}};

double rms(const std::vector<int16_t>& x, int channels, int channel, size_t from, size_t to) {
    double e = 0.0;
    for (size_t f = from; f < to; ++f) e += std::pow(double(x[f * size_t(channels) + size_t(channel)]), 2.0);
    return std::sqrt(e / double(to - from));
}

class EndpointFormatTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        setContextFactory(createContextVista);
        os::host::addEndpoint(endpoint(kSpeakers.c_str(), true, 1));
        os::host::setDirectSound(true, {dsDevice(0, "Primary Sound Driver"), dsDevice(1, "Speakers")}, {});
    }

    static CContextVista* vista(ALCcontext* handle) {
        return static_cast<CContextVista*>(static_cast<CContextBase*>(reinterpret_cast<HandleCell*>(handle)->object));
    }

    // A looping 1 kHz tone (1 s of 44.1 kHz mono, a whole number of periods)
    // on a source straight ahead of the listener, playing.
    void playTone() {
        std::vector<int16_t> x(44100);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = int16_t(std::lround(12000.0 * std::sin(2.0 * kPi * kToneHz * double(i) / 44100.0)));
        alGenBuffers(1, &buffer_);
        alBufferData(buffer_, AL_FORMAT_MONO16, x.data(), ALsizei(x.size() * 2), 44100);
        alGenSources(1, &source_);
        alSourcei(source_, AL_BUFFER, ALint(buffer_));
        alSourcei(source_, AL_LOOPING, AL_TRUE);
        alSourcei(source_, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(source_, AL_POSITION, 0.0f, 0.0f, -1.0f);
        alSourcePlay(source_);
    }
    void stopTone() {
        alDeleteSources(1, &source_);
        alDeleteBuffers(1, &buffer_);
    }
    ALint sourcei(ALenum parameter) {
        ALint v = -1;
        alGetSourcei(source_, parameter, &v);
        return v;
    }

    // Takes `ms` milliseconds of the endpoint's current format, 5 ms at a
    // time as the render thread fills it, and returns the frames taken (as
    // 16-bit samples).
    static std::vector<int16_t> take(const Format& f, int ms) {
        const size_t before = os::host::renderedBytes(kSpeakers).size();
        const uint32_t chunk = f.rate / 200, frames = f.rate / 1000 * uint32_t(ms);
        uint32_t done = 0;
        for (int idle = 0; done < frames && idle < 400;) {
            os::host::waitQueued(kSpeakers, chunk, 50);
            // Also when nothing is queued: the event it sets asks for a pass.
            const uint32_t n = os::host::consume(kSpeakers, std::min(chunk, frames - done));
            done += n;
            idle = n == 0 ? idle + 1 : 0;
        }
        EXPECT_EQ(done, frames) << "the endpoint was not served";
        const std::vector<uint8_t> bytes = os::host::renderedBytes(kSpeakers);
        std::vector<int16_t> out((bytes.size() - before) / 2);
        if (!out.empty()) std::memcpy(out.data(), bytes.data() + before, out.size() * 2);
        return out;
    }

    // The tone in the last 100 ms of `x`: the loudest channel is heard and
    // within 1 % of 1 kHz.
    static void expectTone(const std::vector<int16_t>& x, const Format& f) {
        const size_t frames = x.size() / f.channels;
        ASSERT_GE(frames, size_t(f.rate / 10));
        const size_t from = frames - f.rate / 10;
        int loudest = 0;
        for (int c = 1; c < f.channels; ++c)
            if (rms(x, f.channels, c, from, frames) > rms(x, f.channels, loudest, from, frames)) loudest = c;
        EXPECT_GT(rms(x, f.channels, loudest, from, frames), 500.0) << "the tone was heard";
        const auto sample = [&](size_t frame) { return double(x[frame * f.channels + size_t(loudest)]); };
        EXPECT_NEAR(zeroCrossingFrequency(from, frames, f.rate, sample), kToneHz, kToneHz / 100)
            << "channel " << loudest;
    }

    // Waits for the context's rebuild after a format change.
    static void expectRebuild(CContextVista* c, uint32_t count) {
        for (int i = 0; i < 20000 && c->RebuildCount() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(c->RebuildCount(), count);
    }

    ALuint buffer_ = 0, source_ = 0;
};

TEST_F(EndpointFormatTest, OnlyFormatsTheEngineRendersOpenAndTheyPlayTheToneAtItsPitch) {
    for (const Format& f : kUnplayable) {
        SCOPED_TRACE(testing::Message() << f.channels << " channels at " << f.rate << " Hz");
        os::host::setMixFormat(kSpeakers, mixFormat(f.channels, f.rate));
        EXPECT_EQ(alcOpenDevice("Speakers"), nullptr);
        EXPECT_EQ(alcGetError(nullptr), ALC_INVALID_DEVICE);
        // Opened before the endpoint changed: no context.
        os::host::setMixFormat(kSpeakers, floatStereo48k());
        ALCdevice* device = alcOpenDevice("Speakers");
        ASSERT_NE(device, nullptr);
        os::host::setMixFormat(kSpeakers, mixFormat(f.channels, f.rate));
        EXPECT_EQ(alcCreateContext(device, nullptr), nullptr);
        EXPECT_EQ(alcGetError(device), ALC_INVALID_VALUE);
        EXPECT_EQ(os::host::liveClients(kSpeakers), 0);
        EXPECT_EQ(alcCloseDevice(device), ALC_TRUE) << "no context was left";
    }
    for (const Format& f : kPlayable) {
        SCOPED_TRACE(testing::Message() << f.channels << " channels at " << f.rate << " Hz");
        os::host::setMixFormat(kSpeakers, mixFormat(f.channels, f.rate));
        ALCdevice* device = alcOpenDevice("Speakers");
        ASSERT_NE(device, nullptr);
        ALCcontext* context = alcCreateContext(device, nullptr);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(alcGetError(device), ALC_NO_ERROR);
        ASSERT_EQ(alcMakeContextCurrent(context), ALC_TRUE);
        playTone();
        expectTone(take(f, 200), f);
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
        stopTone();
        ASSERT_EQ(alcMakeContextCurrent(nullptr), ALC_TRUE);
        alcDestroyContext(context);
        EXPECT_EQ(alcCloseDevice(device), ALC_TRUE);
    }
}

TEST_F(EndpointFormatTest, AnEndpointSwitchedToAFormatTheEngineCannotRenderGetsSilenceThenTheToneAgain) {
    const Format start{2, 48000};
    ALCdevice* device = alcOpenDevice("Speakers");
    ASSERT_NE(device, nullptr);
    ALCcontext* context = alcCreateContext(device, nullptr);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(alcMakeContextCurrent(context), ALC_TRUE);
    CContextVista* c = vista(context);
    playTone();
    expectTone(take(start, 150), start);
    uint32_t rebuilds = 0;
    for (size_t i = 0; i < std::size(kUnplayable); ++i) {
        const Format& away = kUnplayable[i];
        // Back to another format each time, so that every way back is one
        // the engine must be set up for again.
        const Format& back = kPlayable[i % std::size(kPlayable)];
        SCOPED_TRACE(testing::Message() << "away to " << away.channels << " channels at " << away.rate
                                        << " Hz, back to " << back.channels << " at " << back.rate);
        os::host::setMixFormat(kSpeakers, mixFormat(away.channels, away.rate));
        expectRebuild(c, ++rebuilds);
        const WaveFormatExtensible client = os::host::initialisedFormat(kSpeakers);
        EXPECT_EQ(client.format.channels, away.channels) << "the client follows the endpoint";
        EXPECT_EQ(client.format.samplesPerSec, away.rate);
        const ALint offset = sourcei(AL_SAMPLE_OFFSET);
        const std::vector<int16_t> silence = take(away, 100);
        ASSERT_FALSE(silence.empty());
        size_t loud = 0;
        for (int16_t v : silence) loud += v != 0;
        EXPECT_EQ(loud, 0u) << "of " << silence.size() << " samples";
        EXPECT_EQ(sourcei(AL_SOURCE_STATE), AL_PLAYING) << "the source keeps its state";
        EXPECT_EQ(sourcei(AL_SAMPLE_OFFSET), offset) << "and holds still";
        EXPECT_EQ(alGetError(), AL_NO_ERROR);

        os::host::setMixFormat(kSpeakers, mixFormat(back.channels, back.rate));
        expectRebuild(c, ++rebuilds);
        expectTone(take(back, 150), back);
        EXPECT_NE(sourcei(AL_SAMPLE_OFFSET), offset) << "the source plays on";
        EXPECT_EQ(sourcei(AL_SOURCE_STATE), AL_PLAYING);
    }
    stopTone();
    ASSERT_EQ(alcMakeContextCurrent(nullptr), ALC_TRUE);
    alcDestroyContext(context);
    EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
    EXPECT_EQ(alcCloseDevice(device), ALC_TRUE);
}

} // namespace
} // namespace mrv::test
