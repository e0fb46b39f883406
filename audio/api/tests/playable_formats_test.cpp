// Formats and rates through the exported buffer calls, the real engine and a
// virtual endpoint: every format either is refused by the buffer call, with
// AL_INVALID_VALUE and nothing stored, or plays through the render pass to
// AL_STOPPED and is heard. What plays is the documented list (8-, 16-, 24-
// and 32-bit PCM, 32-bit float, 1, 2, 4, 6 or 8 channels, 100 to 192,000
// Hz), on every output layout the library renders; anything else is refused.
// A pitch is heard on every output; a source whose Play cannot start
// reports it and stands AL_STOPPED.
#include "audio/api/context_vista.h"
#include "audio/api/tests/api_fixture.h"
#include "audio/api/tests/tone_measure.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace mrv::test {
namespace {

const std::wstring kEndpoint = L"{r1}";
constexpr double kPi = 3.14159265358979323846;

struct Layout {
    uint16_t channels;
    uint32_t rate;
};

// The endpoint's mix format: extensible float, the usual speaker mask.
WaveFormatExtensible mixFormat(Layout l) {
    static const uint32_t masks[9] = {0, 4, 3, 7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    WaveFormatExtensible f{};
    f.format = {kWaveFormatExtensible, l.channels, l.rate, l.rate * l.channels * 4u, uint16_t(l.channels * 4), 32,
                kExtensibleCbSize};
    f.validBitsPerSample = 32;
    f.channelMask = masks[l.channels];
    f.subFormat = kSubtypeIeeeFloat;
    return f;
}

class PlayableFormatsTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        setContextFactory(createContextVista);
    }
    // Opens the endpoint at `l` with a current context.
    void open(Layout l) {
        SetUp();  // a library of its own for each output
        os::host::EndpointConfig c = endpoint(kEndpoint.c_str(), true, 1);
        c.mixFormat = mixFormat(l);
        os::host::addEndpoint(c);
        os::host::setDirectSound(true, {dsDevice(0, "Primary Sound Driver"), dsDevice(1, "Speakers")}, {});
        played_ = 0;
        device_ = alcOpenDevice("Speakers");
        ASSERT_NE(device_, nullptr);
        ALCcontext* context = createContext(device_);
        ASSERT_NE(context, nullptr);
        alcMakeContextCurrent(context);
        layout_ = l;
    }
    // Lets the endpoint play `ms` milliseconds, 20 ms at a time as the
    // render thread fills it.
    void advance(int ms) {
        const uint32_t step = layout_.rate / 50;
        for (int done = 0; done < ms; done += 20) {
            EXPECT_GE(os::host::waitQueued(kEndpoint, step, 20000), step);
            played_ += os::host::consume(kEndpoint, step);
        }
    }
    static ALint state(ALuint s) {
        ALint v = 0;
        alGetSourcei(s, AL_SOURCE_STATE, &v);
        return v;
    }
    static ALint bufferSize(ALuint b) {
        ALint v = -1;
        alGetBufferi(b, AL_SIZE, &v);
        return v;
    }
    // Plays `b` once on a new source (unpositioned when `twoD`) and returns
    // the loudest sample the endpoint played from the start to a little
    // after the source stopped; -1 when it did not reach AL_STOPPED.
    int playedPeak(ALuint b, bool twoD) {
        const std::size_t start = std::size_t(played_) * layout_.channels;
        ALuint s = 0;
        alGenSources(1, &s);
        alSourcei(s, AL_BUFFER, ALint(b));
        if (twoD) alSourcei(s, AL_2D_SOURCE_MRV, 1);
        alSource3f(s, AL_POSITION, 0.3f, 0.0f, -1.0f);
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
        alSourcePlay(s);
        EXPECT_EQ(alGetError(), AL_NO_ERROR) << "an accepted buffer starts";
        EXPECT_NE(state(s), AL_INITIAL);
        for (int i = 0; i < 25 && state(s) == AL_PLAYING; ++i) advance(20);
        const bool stopped = state(s) == AL_STOPPED;
        // The render thread runs an output buffer ahead of the endpoint.
        advance(100);
        alDeleteSources(1, &s);
        if (!stopped) return -1;
        const std::vector<uint8_t> bytes = os::host::renderedBytes(kEndpoint);
        int peak = 0;
        for (std::size_t i = 2 * start; i + 2 <= bytes.size(); i += 2) {
            int16_t x;
            std::memcpy(&x, &bytes[i], 2);
            peak = std::max(peak, std::abs(int(x)));
        }
        return peak;
    }

    void RefusedOrHeard(const WaveFormatExtensible& f, bool plays);

    Layout layout_{2, 48000};
    uint64_t played_ = 0;  // frames the endpoint played
};

// A format block of the sample kind, channels and rate.
struct Kind {
    const char* name;
    uint16_t tag;
    uint16_t bits;
    uint16_t cbSize;
    Guid subFormat;
    uint16_t validBits;
    bool plays;  // with a playable channel count and rate
};

WaveFormatExtensible formatOf(const Kind& k, uint16_t channels, uint32_t rate) {
    WaveFormatExtensible f{};
    const uint16_t align = uint16_t(channels * (k.bits / 8));
    f.format = {k.tag, channels, rate, rate * align, align, k.bits, k.cbSize};
    if (k.tag == kWaveFormatExtensible) {
        f.validBitsPerSample = k.validBits;
        f.channelMask = 0;
        f.subFormat = k.subFormat;
    }
    return f;
}

bool isFloat(const WaveFormatExtensible& f) {
    return f.format.formatTag == kWaveFormatIeeeFloat ||
           (f.format.formatTag == kWaveFormatExtensible && f.subFormat == kSubtypeIeeeFloat);
}

// 40 ms of a tone at half of full scale (a fifth of the rate at most, and
// at most 1 kHz), the same on every channel, in the block's sample format.
std::vector<uint8_t> toneBytes(const WaveFormatExtensible& f) {
    const uint32_t rate = f.format.samplesPerSec;
    const uint32_t frames = std::max(1u, std::min(rate, 200000u) * 40 / 1000);
    const double hz = std::min(1000.0, rate / 5.0);
    const int bytes = f.format.bitsPerSample / 8;
    std::vector<uint8_t> out;
    out.reserve(std::size_t(frames) * f.format.blockAlign);
    for (uint32_t i = 0; i < frames; ++i) {
        const double x = 0.5 * std::sin(2.0 * kPi * hz * i / rate);
        for (int c = 0; c < f.format.channels; ++c) {
            uint8_t sample[8] = {};
            if (isFloat(f) && bytes == 4) {
                const float v = float(x);
                std::memcpy(sample, &v, 4);
            } else if (isFloat(f) && bytes == 8) {
                std::memcpy(sample, &x, 8);
            } else if (bytes == 1) {
                sample[0] = uint8_t(std::lround(128.0 + 127.0 * x));
            } else if (bytes > 1) {
                // Little-endian, the top bits of the sample's width.
                const int64_t v = std::llround(x * 2147483647.0);
                for (int j = 0; j < bytes; ++j) sample[j] = uint8_t(j < bytes - 4 ? 0 : (v >> (8 * (j - (bytes - 4)))) & 0xFF);
            }
            out.insert(out.end(), sample, sample + bytes);
        }
    }
    return out;
}

const Guid kNoSubFormat{};

const Kind kKinds[] = {
    {"8-bit PCM", kWaveFormatPcm, 8, 0, kNoSubFormat, 0, true},
    {"12-bit PCM", kWaveFormatPcm, 12, 0, kNoSubFormat, 0, false},
    {"16-bit PCM", kWaveFormatPcm, 16, 0, kNoSubFormat, 0, true},
    {"24-bit PCM", kWaveFormatPcm, 24, 0, kNoSubFormat, 0, true},
    {"32-bit PCM", kWaveFormatPcm, 32, 0, kNoSubFormat, 0, true},
    {"64-bit PCM", kWaveFormatPcm, 64, 0, kNoSubFormat, 0, false},
    {"16-bit float", kWaveFormatIeeeFloat, 16, 0, kNoSubFormat, 0, false},
    {"32-bit float", kWaveFormatIeeeFloat, 32, 0, kNoSubFormat, 0, true},
    {"64-bit float", kWaveFormatIeeeFloat, 64, 0, kNoSubFormat, 0, false},
    {"extensible 16-bit PCM", kWaveFormatExtensible, 16, kExtensibleCbSize, kPcmSubtype, 16, true},
    {"extensible 24 valid bits of 32-bit PCM", kWaveFormatExtensible, 32, kExtensibleCbSize, kPcmSubtype, 24, true},
    {"extensible 32-bit float", kWaveFormatExtensible, 32, kExtensibleCbSize, kSubtypeIeeeFloat, 32, true},
    {"extensible 64-bit float", kWaveFormatExtensible, 64, kExtensibleCbSize, kSubtypeIeeeFloat, 64, false},
    {"extensible 8-bit float", kWaveFormatExtensible, 8, kExtensibleCbSize, kSubtypeIeeeFloat, 8, false},
    // The tag without its extension names no sample format.
    {"extensible tag without its extension", kWaveFormatExtensible, 16, 0, kPcmSubtype, 16, false},
    {"extensible tag, extension of 24 bytes", kWaveFormatExtensible, 16, 24, kPcmSubtype, 16, false},
};

using BufferCall = void (*)(ALuint, const WaveFormatEx*, const ALvoid*, ALsizei);
struct Call {
    const char* name;
    BufferCall call;
} const kCalls[] = {{"alMrvBufferData", alMrvBufferData}, {"alMrvBufferDataStatic", alMrvBufferDataStatic}};

// Heard: a sample of the output above 1/256 of full scale, where a source
// that plays nothing leaves exact silence. The tone is at half of full
// scale; the positioned engines of 4 and 6 speakers pass the 20 Hz tone of
// a 100 Hz buffer at about a fortieth of that.
constexpr int kHeard = 128;

// Each buffer call with `f`: refused with AL_INVALID_VALUE and no data kept,
// or taken and heard, positioned and unpositioned for mono.
void PlayableFormatsTest::RefusedOrHeard(const WaveFormatExtensible& f, bool plays) {
    const std::vector<uint8_t> bytes = toneBytes(f);
    for (const Call& call : kCalls) {
        SCOPED_TRACE(call.name);
        ALuint b = 0;
        alGenBuffers(1, &b);
        call.call(b, &f.format, bytes.data(), ALsizei(bytes.size()));
        const ALenum error = alGetError();
        if (!plays) {
            EXPECT_EQ(error, AL_INVALID_VALUE) << "refused";
            EXPECT_EQ(bufferSize(b), 0) << "and nothing kept";
        } else {
            EXPECT_EQ(error, AL_NO_ERROR) << "taken";
            for (bool twoD : {false, true}) {
                if (twoD && f.format.channels != 1) continue;
                SCOPED_TRACE(twoD ? "unpositioned" : "positioned");
                EXPECT_GT(playedPeak(b, twoD), kHeard) << "heard to its end";
            }
        }
        alDeleteBuffers(1, &b);
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
    }
}

const Layout kLayouts[] = {{2, 48000}, {4, 44100}, {6, 48000}, {8, 48000}};

TEST_F(PlayableFormatsTest, EverySampleFormatAndChannelCountIsRefusedOrHeard) {
    for (const Layout l : kLayouts) {
        SCOPED_TRACE(testing::Message() << "output " << l.channels << " channels at " << l.rate << " Hz");
        for (const Kind& k : kKinds) {
            open(l);  // an output of its own, so that what it played stays short
            for (uint16_t channels : {1, 2, 3, 4, 6, 8}) {
                SCOPED_TRACE(testing::Message() << k.name << ", " << channels << " channels");
                RefusedOrHeard(formatOf(k, channels, 22050), k.plays && channels != 3);
            }
        }
    }
}

// The rates of alBufferData and of both block calls: 100 to 192,000 Hz play
// (on outputs at the internal rates and at the high ones, whose buses take
// 96 and 192 kHz sources as they are); the rest is refused, rates that
// wrapped to 0 or a negative AL_FREQUENCY among them.
TEST_F(PlayableFormatsTest, EveryRateIsRefusedOrHeard) {
    const uint32_t rates[] = {0, 1, 50, 99, 100, 11025, 96000, 192000, 192001, 200000, 1000000, 0x80000000u,
                              0xFFFFFFFFu};
    auto plays = [](uint32_t rate) { return rate >= 100 && rate <= 192000; };
    struct Sample {
        const Kind& kind;
        uint16_t channels;
    } const samples[] = {{kKinds[0], 1}, {kKinds[2], 2}, {kKinds[11], 8}};
    for (const Layout l : {Layout{2, 48000}, Layout{4, 44100}, Layout{6, 96000}, Layout{8, 192000}}) {
        SCOPED_TRACE(testing::Message() << "output " << l.channels << " channels at " << l.rate << " Hz");
        for (uint32_t rate : rates) {
            SCOPED_TRACE(testing::Message() << rate << " Hz");
            open(l);  // an output of its own, so that what it played stays short
            for (const Sample& sample : samples) {
                SCOPED_TRACE(testing::Message() << sample.kind.name << ", " << sample.channels << " channels");
                RefusedOrHeard(formatOf(sample.kind, sample.channels, rate), plays(rate));
            }
            // alBufferData's 8- and 16-bit mono and stereo.
            for (ALenum format : {AL_FORMAT_MONO8, AL_FORMAT_STEREO16}) {
                const WaveFormatExtensible f = formatOf(kKinds[format == AL_FORMAT_MONO8 ? 0 : 2],
                                                        format == AL_FORMAT_MONO8 ? 1 : 2, rate);
                const std::vector<uint8_t> bytes = toneBytes(f);
                ALuint b = 0;
                alGenBuffers(1, &b);
                alBufferData(b, format, bytes.data(), ALsizei(bytes.size()), ALsizei(rate));
                if (!plays(rate)) {
                    EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << "alBufferData refuses it";
                    EXPECT_EQ(bufferSize(b), 0);
                } else {
                    EXPECT_EQ(alGetError(), AL_NO_ERROR) << "alBufferData takes it";
                    EXPECT_GT(playedPeak(b, false), kHeard) << "alBufferData's buffer heard to its end";
                }
                alDeleteBuffers(1, &b);
            }
        }
    }
}

// A pitch is heard on every output, at every buffer rate: the tone's
// frequency times the pitch, up to a rate of 200,000 Hz. On outputs of 96
// and 192 kHz a stereo buffer of the output's rate (or half of it) plays at
// its own rate until a pitch asks for another.
TEST_F(PlayableFormatsTest, APitchIsHeardOnEveryOutputAtEveryRate) {
    for (uint32_t output : {48000u, 96000u, 192000u})
        for (uint32_t rate : {44100u, 96000u, 192000u})
            for (uint16_t channels : {1, 2}) {
                SCOPED_TRACE(testing::Message() << "output at " << output << " Hz, a buffer of " << channels
                                                << " channels at " << rate << " Hz");
                open({2, output});
                // A second of a 600 Hz tone, looping.
                WaveFormatExtensible f = formatOf(kKinds[2], channels, rate);
                std::vector<int16_t> x(std::size_t(rate) * channels);
                for (uint32_t i = 0; i < rate; ++i)
                    for (uint16_t c = 0; c < channels; ++c)
                        x[i * channels + c] = int16_t(std::lround(12000.0 * std::sin(2.0 * kPi * 600.0 * i / rate)));
                ALuint b = 0, s = 0;
                alGenBuffers(1, &b);
                alMrvBufferData(b, &f.format, x.data(), ALsizei(x.size() * 2));
                alGenSources(1, &s);
                alSourcei(s, AL_BUFFER, ALint(b));
                alSourcei(s, AL_LOOPING, 1);
                alSource3f(s, AL_POSITION, 0.0f, 0.0f, -1.0f);
                alSourcePlay(s);
                ASSERT_EQ(alGetError(), AL_NO_ERROR);
                advance(60);
                for (float pitch : {1.04f, 200000.0f / float(rate)}) {
                    SCOPED_TRACE(testing::Message() << "pitch " << pitch);
                    alSourcef(s, AL_PITCH, pitch);
                    advance(120);
                    const std::size_t from = std::size_t(played_);
                    advance(200);
                    const std::vector<uint8_t> bytes = os::host::renderedBytes(kEndpoint);
                    auto sample = [&](std::size_t frame) {
                        int16_t l, r;
                        std::memcpy(&l, &bytes[4 * frame], 2);
                        std::memcpy(&r, &bytes[4 * frame + 2], 2);
                        return double(l) + r;
                    };
                    const double hz = zeroCrossingFrequency(from, bytes.size() / 4, output, sample);
                    EXPECT_NEAR(hz / (600.0 * pitch), 1.0, 0.002) << hz << " Hz";
                }
                alDeleteSources(1, &s);
                alDeleteBuffers(1, &b);
            }
}

// A source whose Play cannot start it says so (AL_OUT_OF_MEMORY) and stands
// AL_STOPPED, alone and in a batch, where the others of the batch start: a
// paused source whose voice went with the output (a rebuild that could not
// read the endpoint's new mix format took every voice off the engine).
TEST_F(PlayableFormatsTest, APlayThatCannotStartSaysSoAndStandsStopped) {
    open({2, 48000});
    const WaveFormatExtensible f = formatOf(kKinds[2], 2, 48000);
    const std::vector<uint8_t> bytes = toneBytes(f);
    ALuint b = 0, s[3] = {};
    alGenBuffers(1, &b);
    alMrvBufferData(b, &f.format, bytes.data(), ALsizei(bytes.size()));
    alGenSources(3, s);
    for (ALuint source : s) {
        alSourcei(source, AL_BUFFER, ALint(b));
        alSourcei(source, AL_LOOPING, 1);
    }
    alSourcePlay(s[0]);
    alSourcePlay(s[1]);
    alSourcePause(s[0]);
    alSourcePause(s[1]);
    ASSERT_EQ(alGetError(), AL_NO_ERROR);
    auto* context = static_cast<CContextVista*>(
        static_cast<CContextBase*>(reinterpret_cast<HandleCell*>(alcGetCurrentContext())->object));
    const uint32_t rebuilds = context->RebuildCount();
    os::host::setEndpointFailures(kEndpoint, os::host::kFailMixFormat);
    os::host::setMixFormat(kEndpoint, mixFormat({2, 44100}));
    for (int i = 0; i < 5000 && context->RebuildCount() == rebuilds; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(context->RebuildCount(), rebuilds);
    os::host::setEndpointFailures(kEndpoint, 0);

    alSourcePlay(s[0]);
    EXPECT_EQ(alGetError(), AL_OUT_OF_MEMORY);
    EXPECT_EQ(state(s[0]), AL_STOPPED);
    const ALuint batch[] = {s[1], s[2]};
    alSourcePlayv(2, batch);
    EXPECT_EQ(alGetError(), AL_OUT_OF_MEMORY);
    EXPECT_EQ(state(s[1]), AL_STOPPED);
    EXPECT_EQ(state(s[2]), AL_PLAYING) << "the rest of the batch starts";
    alSourceStopv(3, s);
    alDeleteSources(3, s);
    alDeleteBuffers(1, &b);
    EXPECT_EQ(alGetError(), AL_NO_ERROR) << "no buffer is left marked";
}

} // namespace
} // namespace mrv::test
