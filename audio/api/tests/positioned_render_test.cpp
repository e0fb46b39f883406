// What positioned sources sound like through the exported entry points, the
// real engine and a virtual 48 kHz stereo endpoint: levels, pitch and Doppler
// measured in the rendered output against values worked out here, every
// buffer rate at every pitch (positioned or not), and how a sound ends.
#include "audio/api/context_vista.h"
#include "audio/api/tests/api_fixture.h"
#include "audio/api/tests/tone_measure.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace mrv::test {
namespace {

const std::wstring kSpeakers = L"{r1}";
constexpr double kPi = 3.14159265358979323846;
constexpr int kOutRate = 48000;

class PositionedRenderTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        setContextFactory(createContextVista);
        ASSERT_NE(currentContextOnSpeakers(), nullptr);
    }

    // A buffer of a tone (mono or stereo, the same on both channels) of
    // `seconds`, its last `fadeMs` faded out with a raised cosine.
    static ALuint tone(double hz, int rate, double seconds, double amplitude, int channels = 1, double fadeMs = 0.0) {
        const int frames = int(seconds * rate), fade = int(fadeMs * rate / 1000.0);
        std::vector<int16_t> x(size_t(frames) * size_t(channels));
        for (int i = 0; i < frames; ++i) {
            double g = 1.0;
            if (i >= frames - fade) g = 0.5 * (1.0 + std::cos(kPi * double(i - (frames - fade) + 1) / fade));
            const int16_t v = int16_t(std::lround(g * amplitude * std::sin(2.0 * kPi * hz * i / rate)));
            for (int c = 0; c < channels; ++c) x[size_t(i) * size_t(channels) + size_t(c)] = v;
        }
        ALuint b = 0;
        alGenBuffers(1, &b);
        alBufferData(b, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, x.data(), ALsizei(x.size() * 2), rate);
        return b;
    }
    static ALuint source(ALuint buffer, bool looping) {
        ALuint s = 0;
        alGenSources(1, &s);
        alSourcei(s, AL_BUFFER, ALint(buffer));
        alSourcei(s, AL_LOOPING, looping ? 1 : 0);
        return s;
    }
    // Drains `ms` milliseconds of the endpoint, 5 ms at a time as the render
    // thread fills it, and returns its frames (all so far).
    std::vector<int16_t> advance(int ms) {
        for (int done = 0; done < ms; done += 5) {
            EXPECT_GE(os::host::waitQueued(kSpeakers, 240, 20000), 240u);
            os::host::consume(kSpeakers, 240);
        }
        const std::vector<uint8_t> bytes = os::host::renderedBytes(kSpeakers);
        std::vector<int16_t> out(bytes.size() / 2);
        if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
        return out;
    }
    static ALint state(ALuint s) {
        ALint v = 0;
        alGetSourcei(s, AL_SOURCE_STATE, &v);
        return v;
    }
    // Ahead, a little to the right (both ears hear it); unpositioned when
    // `positioned` is false.
    static ALuint placed(ALuint s, bool positioned) {
        if (!positioned) alSourcei(s, AL_2D_SOURCE_MRV, 1);
        alSource3f(s, AL_POSITION, 0.3f, 0.0f, -1.0f);
        return s;
    }
    // The frequency nearest `hz` of which `seconds` hold whole cycles (a
    // buffer of it loops without a seam).
    static double wholeCycles(double hz, double seconds) { return std::max(1.0, std::round(hz * seconds)) / seconds; }
};

// RMS of one channel over frames [from, to).
double rms(const std::vector<int16_t>& out, int channel, size_t from, size_t to) {
    double e = 0.0;
    for (size_t f = from; f < to; ++f) e += double(out[2 * f + size_t(channel)]) * out[2 * f + size_t(channel)];
    return std::sqrt(e / double(to - from));
}

// Frequency of the sum of both channels over frames [from, to).
double frequency(const std::vector<int16_t>& out, size_t from, size_t to) {
    return zeroCrossingFrequency(from, to, kOutRate, [&](size_t f) { return double(out[2 * f]) + out[2 * f + 1]; });
}

double db(double ratio) { return 20.0 * std::log10(ratio); }

TEST_F(PositionedRenderTest, APositionedSoundEndsWithoutAStep) {
    // A one-shot tone that fades out itself, beside and behind the head, at
    // several rates: the far ear's delay and the filter's tail play out, so
    // the output ends as smoothly as the sound does, and the source then
    // stops. Without the tail the last block and the far ear were cut off.
    struct Place { float x, y, z; };
    for (int rate : {48000, 22050, 11025}) {
        for (const Place p : {Place{2, 0, 0}, Place{-1, 0.5f, 1}}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz at " << p.x << "," << p.y << "," << p.z);
            const size_t startFrame = advance(0).size() / 2;
            ALuint b = tone(500.0, rate, 0.2, 16000.0, 1, 10.0);
            ALuint s = source(b, false);
            alSource3f(s, AL_POSITION, p.x, p.y, p.z);
            alSourcePlay(s);
            std::vector<int16_t> out = advance(150);
            for (int i = 0; i < 40 && state(s) == AL_PLAYING; ++i) out = advance(5);
            EXPECT_EQ(state(s), AL_STOPPED);
            out = advance(100);
            // The largest step of the output while the tone plays steadily
            // bounds what a smooth end may do; the last sample before the
            // silence must be near zero.
            const size_t frames = out.size() / 2;
            size_t lastSound = startFrame;
            double steady = 0.0;
            for (size_t f = startFrame + 1; f < frames; ++f)
                for (int c = 0; c < 2; ++c) {
                    if (out[2 * f + size_t(c)] != 0) lastSound = std::max(lastSound, f);
                    if (f < startFrame + 4800)
                        steady = std::fmax(steady, std::fabs(double(out[2 * f + size_t(c)]) - out[2 * (f - 1) + size_t(c)]));
                }
            ASSERT_GT(steady, 100.0) << "the tone was heard";
            ASSERT_GT(lastSound, startFrame + 4800);
            for (size_t f = lastSound - 96; f <= lastSound + 1; ++f)
                for (int c = 0; c < 2; ++c) {
                    const double step = std::fabs(double(out[2 * f + size_t(c)]) - out[2 * (f - 1) + size_t(c)]);
                    EXPECT_LE(step, 0.25 * steady) << "frame " << f - startFrame << ", channel " << c;
                }
            for (int c = 0; c < 2; ++c) EXPECT_LE(std::abs(out[2 * lastSound + size_t(c)]), 40) << c;
            alDeleteSources(1, &s);
            alDeleteBuffers(1, &b);
        }
    }
}

TEST_F(PositionedRenderTest, DopplerIsHeardAsTheRatioOfTheSpeeds) {
    // A 1 kHz source 20 m ahead moving at a tenth of the speed of sound
    // toward the listener, then away: (c + l) / (c + s) with s the source's
    // speed away from the listener, c = 343.3 (the context's default).
    const double c = 343.3, v = 34.33;
    struct Case { float velocityZ; double ratio; };
    // OpenAL ahead is -z: +z velocity approaches a source at z = -20.
    for (const Case k : {Case{float(v), c / (c - v)}, Case{float(-v), c / (c + v)}, Case{0.0f, 1.0}}) {
        SCOPED_TRACE(k.velocityZ);
        ALuint b = tone(1000.0, 48000, 1.0, 12000.0);
        ALuint s = source(b, true);
        alSource3f(s, AL_POSITION, 0.0f, 0.0f, -20.0f);
        alSource3f(s, AL_VELOCITY, 0.0f, 0.0f, k.velocityZ);
        alSourcePlay(s);
        const size_t from = advance(100).size() / 2;
        const std::vector<int16_t> out = advance(300);
        EXPECT_NEAR(frequency(out, from, out.size() / 2) / (1000.0 * k.ratio), 1.0, 0.002);
        alDeleteSources(1, &s);
        alDeleteBuffers(1, &b);
    }
}

TEST_F(PositionedRenderTest, PitchChangedWhilePlayingSetsTheHeardFrequency) {
    // The output frequency is the tone's times the pitch, for a positioned
    // mono source and a stereo one, changed while each plays: up to the
    // pitch that makes the source's rate DirectSound's highest frequency,
    // 200,000 Hz, from a buffer of the highest rate too.
    for (int channels : {1, 2}) {
        for (int rate : {48000, 22050, 192000}) {
            SCOPED_TRACE(testing::Message() << channels << " channels at " << rate << " Hz");
            ALuint b = tone(600.0, rate, 1.0, 12000.0, channels);
            ALuint s = source(b, true);
            alSource3f(s, AL_POSITION, 0.5f, 0.0f, -1.0f);
            alSourcePlay(s);
            advance(60);
            for (float pitch : {1.5f, 0.75f, 200000.0f / float(rate), 1.0f}) {
                if (double(rate) * pitch > 200000.5) continue;  // above every voice's rate
                alSourcef(s, AL_PITCH, pitch);
                const size_t from = advance(120).size() / 2;
                const std::vector<int16_t> out = advance(200);
                EXPECT_NEAR(frequency(out, from, out.size() / 2) / (600.0 * pitch), 1.0, 0.002) << pitch << " rms " << rms(out, 0, from, out.size() / 2) << " " << rms(out, 1, from, out.size() / 2);
            }
            alDeleteSources(1, &s);
            alDeleteBuffers(1, &b);
        }
    }
}

TEST_F(PositionedRenderTest, LevelsFollowPanConeDistanceAndNotTheRate) {
    // Levels measured in the output against the laws worked out here, not
    // only their signs. Each case plays a looping 1 kHz tone and compares the
    // settled RMS of both ears with a reference placement of the same tone.
    struct Setup {
        int rate = 48000, channels = 1, pan = 0;
        float x = 0, y = 0, z = -2;
        float coneX = 0, coneY = 0, coneZ = 0, inner = 360, outer = 360, outerGain = 0;
        float rolloff = 1;
    };
    auto level = [&](const Setup& u, double out[2]) {
        ALuint b = tone(1000.0, u.rate, 1.0, 8000.0, u.channels);
        ALuint s = source(b, true);
        alSource3f(s, AL_POSITION, u.x, u.y, u.z);
        alSource3f(s, AL_DIRECTION, u.coneX, u.coneY, u.coneZ);
        alSourcef(s, AL_CONE_INNER_ANGLE, u.inner);
        alSourcef(s, AL_CONE_OUTER_ANGLE, u.outer);
        alSourcef(s, AL_CONE_OUTER_GAIN, u.outerGain);
        alSourcef(s, AL_ROLLOFF_FACTOR, u.rolloff);
        if (u.pan != 0) alSourcei(s, AL_PAN_MRV, u.pan);
        alSourcePlay(s);
        const size_t from = advance(100).size() / 2;
        const std::vector<int16_t> o = advance(200);
        for (int c = 0; c < 2; ++c) out[c] = rms(o, c, from, o.size() / 2);
        alDeleteSources(1, &s);
        alDeleteBuffers(1, &b);
    };
    struct Case {
        const char* what;
        Setup reference, tried;
        double gainDb[2]; // tried over reference, per ear
        double tolerance;
    };
    Setup ahead;
    Setup far4 = ahead;
    far4.z = -4;
    Setup rolloff2 = ahead, rolloff2Far = far4;
    rolloff2.rolloff = rolloff2Far.rolloff = 2;
    // The source at (0, 0, -2) points at the listener, or turned 60 degrees
    // off that line: the full apex angle 120 lies halfway between 60 and 180.
    Setup coneOn = ahead;
    coneOn.coneZ = 1;
    coneOn.inner = 60;
    coneOn.outer = 180;
    coneOn.outerGain = 0.1f;
    Setup coneOff = coneOn;
    coneOff.coneX = float(std::sin(kPi / 3));
    coneOff.coneZ = float(std::cos(kPi / 3));
    Setup stereo;
    stereo.channels = 2;
    Setup stereoRight = stereo;
    stereoRight.pan = 10000;
    const double dist2 = 20.0 * std::log10(1.0 / (1.0 + 2.0 * (4.0 - 1.0)) / (1.0 / (1.0 + 2.0 * (2.0 - 1.0))));
    const double cone = -20.0 * (120.0 - 60.0) / (180.0 - 60.0);
    const Case cases[] = {
        {"twice the distance, rolloff 1", ahead, far4, {-6.0206, -6.0206}, 0.3},
        {"twice the distance, rolloff 2", rolloff2, rolloff2Far, {dist2, dist2}, 0.3},
        {"halfway between the cone angles", coneOn, coneOff, {cone, cone}, 0.3},
        {"a hard-right pan keeps the right channel's level", stereo, stereoRight, {-200.0, 0.0}, 0.5},
    };
    for (const Case& c : cases) {
        double ref[2], got[2];
        level(c.reference, ref);
        level(c.tried, got);
        for (int ear = 0; ear < 2; ++ear) {
            if (c.gainDb[ear] < -100.0) {
                EXPECT_LT(got[ear], 1e-3 * ref[ear]) << c.what << ", channel " << ear;
                continue;
            }
            EXPECT_NEAR(db(got[ear] / ref[ear]), c.gainDb[ear], c.tolerance) << c.what << ", channel " << ear;
        }
    }
    // The rate a sound was saved at does not change its level.
    for (int rate : {44100, 22050, 11025}) {
        Setup slow = ahead;
        slow.rate = rate;
        double ref[2], got[2];
        level(ahead, ref);
        level(slow, got);
        for (int ear = 0; ear < 2; ++ear) EXPECT_NEAR(db(got[ear] / ref[ear]), 0.0, 0.5) << rate << " Hz, ear " << ear;
    }
}

// How a one-shot sound ends whatever converters lie between its buffer and
// the output: every format and rate the front end takes plays to its last
// sample.
enum class Kind { U8, S16, F32 };
enum class Voice { Positioned, Mono2D, Stereo };

// Whole cycles of a low tone at half of full scale, the same on every
// channel, in the sample format: the sound ends where the wave crosses zero,
// so a whole ending goes quietly to silence, and a cut anywhere in its last
// half cycle leaves a step far above the tone's own.
constexpr double kToneHz = 50.0;
constexpr int kCycles = 3;

ALuint toneBuffer(Kind kind, int channels, int rate) {
    const int frames = int(std::lround(kCycles * rate / kToneHz));
    std::vector<uint8_t> bytes;
    for (int i = 0; i < frames; ++i) {
        const double x = 0.5 * std::sin(2.0 * kPi * kToneHz * i / rate);
        for (int c = 0; c < channels; ++c) {
            if (kind == Kind::U8) {
                bytes.push_back(uint8_t(std::lround(128.0 + 127.0 * x)));
            } else if (kind == Kind::S16) {
                const int16_t v = int16_t(std::lround(32767.0 * x));
                bytes.push_back(uint8_t(v & 0xFF));
                bytes.push_back(uint8_t((v >> 8) & 0xFF));
            } else {
                const float v = float(x);
                uint8_t b[4];
                std::memcpy(b, &v, 4);
                bytes.insert(bytes.end(), b, b + 4);
            }
        }
    }
    ALuint b = 0;
    alGenBuffers(1, &b);
    if (kind == Kind::F32) {
        WaveFormatEx f{};
        f.formatTag = kWaveFormatIeeeFloat;
        f.channels = uint16_t(channels);
        f.samplesPerSec = uint32_t(rate);
        f.bitsPerSample = 32;
        f.blockAlign = uint16_t(4 * channels);
        f.avgBytesPerSec = f.samplesPerSec * f.blockAlign;
        alMrvBufferData(b, &f, bytes.data(), ALsizei(bytes.size()));
    } else {
        const ALenum format = kind == Kind::U8 ? (channels == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_STEREO8)
                                               : (channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16);
        alBufferData(b, format, bytes.data(), ALsizei(bytes.size()), rate);
    }
    return b;
}

TEST_F(PositionedRenderTest, EveryFormatAndRatePlaysToItsLastSample) {
    const char* const kindNames[] = {"8-bit", "16-bit", "float"};
    const char* const voiceNames[] = {"positioned mono", "unpositioned mono", "stereo"};
    for (Voice voice : {Voice::Stereo, Voice::Mono2D, Voice::Positioned})
        for (Kind kind : {Kind::S16, Kind::U8, Kind::F32})
            for (int rate : {8000, 11025, 12000, 22050, 24000, 32000, 44100, 48000, 96000, 192000}) {
                SCOPED_TRACE(testing::Message() << voiceNames[int(voice)] << ", " << kindNames[int(kind)] << ", "
                                                << rate << " Hz");
                const size_t startFrame = advance(0).size() / 2;
                ALuint b = toneBuffer(kind, voice == Voice::Stereo ? 2 : 1, rate);
                ASSERT_EQ(alGetError(), AL_NO_ERROR);
                ALuint s = source(b, false);
                if (voice == Voice::Mono2D) alSourcei(s, AL_2D_SOURCE_MRV, 1);
                // Ahead, a little to the right: both ears hear the tone.
                alSource3f(s, AL_POSITION, 0.3f, 0.0f, -1.0f);
                alSourcePlay(s);
                ASSERT_EQ(alGetError(), AL_NO_ERROR);
                std::vector<int16_t> out = advance(1000 * kCycles / int(kToneHz));
                for (int i = 0; i < 40 && state(s) == AL_PLAYING; ++i) out = advance(5);
                EXPECT_EQ(state(s), AL_STOPPED);
                // The render thread runs up to a client buffer (60 ms) ahead
                // of what the endpoint has taken: the ending comes after.
                out = advance(100);
                alDeleteSources(1, &s);
                alDeleteBuffers(1, &b);

                // The tone's own largest step between output frames, while it
                // plays steadily (its second cycle), bounds every step of its
                // ending, the step into silence included.
                const size_t frames = out.size() / 2;
                const size_t period = size_t(48000.0 / kToneHz);
                size_t first = frames, last = startFrame;
                for (size_t f = startFrame; f < frames; ++f)
                    for (int c = 0; c < 2; ++c)
                        if (out[2 * f + size_t(c)] != 0) {
                            first = std::min(first, f);
                            last = std::max(last, f);
                        }
                ASSERT_LT(first + 2 * period, last) << "the tone was heard";
                auto step = [&](size_t f, int c) {
                    return std::fabs(double(out[2 * f + size_t(c)]) - double(out[2 * (f - 1) + size_t(c)]));
                };
                double own = 0.0, peak = 0.0;
                for (size_t f = first + period; f < first + 2 * period; ++f)
                    for (int c = 0; c < 2; ++c) {
                        own = std::fmax(own, step(f, c));
                        peak = std::fmax(peak, std::fabs(double(out[2 * f + size_t(c)])));
                    }
                ASSERT_GT(peak, 2000.0);
                double ending = 0.0;
                size_t worstAt = 0;
                for (size_t f = last - period; f <= last + 1 && f < frames; ++f)
                    for (int c = 0; c < 2; ++c)
                        if (step(f, c) > ending) {
                            ending = step(f, c);
                            worstAt = f;
                        }
                EXPECT_LE(ending, 1.5 * own + 2.0) << "a step of " << ending << " at frame " << worstAt - first
                                                   << " (the tone's own steps reach " << own << ", its peak " << peak
                                                   << ", the last sound at frame " << last - first << ")";
                // The last half cycle is there: the ending reaches the tone's
                // peak before it falls to silence.
                double lastHalf = 0.0;
                for (size_t f = last - period / 2; f <= last; ++f)
                    for (int c = 0; c < 2; ++c) lastHalf = std::fmax(lastHalf, std::fabs(double(out[2 * f + size_t(c)])));
                EXPECT_GT(lastHalf, 0.8 * peak);
            }
}

// The rate a voice of `voiceRate` is heard at, as a share of that rate. A
// rate of a whole ratio to the output's goes through the half-band or copy
// converters, exactly; any other through the interpolating ones, whose read
// position steps by floor(rate x 32768 / 48000) / 32768 frames an output
// frame (the documented step, which the README states as the pitch).
double heardShare(int voiceRate) {
    if (voiceRate == kOutRate || voiceRate * 2 == kOutRate || voiceRate * 4 == kOutRate ||
        voiceRate == 2 * kOutRate || voiceRate == 4 * kOutRate)
        return 1.0;
    const double exact = double(voiceRate) * 32768.0 / kOutRate;
    return std::floor(exact) / exact;
}

// Every buffer rate at the voice's least and most rates and between, the
// rates around the output's and a whole ratio of it among them: heard at the
// tone's frequency times the pitch (and the converter's documented step),
// positioned and not. A 100 Hz buffer fed 5 ms of its own rate a cycle gets
// one frame, less than a voice at 48,100 Hz and up needs for one output
// frame: such a source was silent while it reported playing.
TEST_F(PositionedRenderTest, EveryRateIsHeardAtEveryPitchUpToTheVoicesMost) {
    const int rates[] = {100, 200, 800, 1000, 8000};
    const int voiceRates[] = {100, 24000, 47900, 48100, 100000, 196000, 200000};
    for (int rate : rates)
        for (int voiceRate : voiceRates)
            for (bool positioned : {false, true}) {
                const float pitch = float(voiceRate) / float(rate);
                SCOPED_TRACE(testing::Message() << rate << " Hz at pitch " << pitch << " (" << voiceRate << " Hz), "
                                                << (positioned ? "positioned" : "unpositioned"));
                // Heard at 1 kHz, or an eighth of the voice's rate below 8 kHz.
                const double toneHz = wholeCycles(std::min(1000.0, voiceRate / 8.0) / pitch, 2.0);
                const ALuint b = tone(toneHz, rate, 2.0, 12000.0);
                const ALuint s = placed(source(b, true), positioned);
                alSourcef(s, AL_PITCH, pitch);
                alSourcePlay(s);
                ASSERT_EQ(alGetError(), AL_NO_ERROR);
                // Clear of the start: a 100 Hz buffer's interpolator reaches
                // 160 ms ahead of what it plays.
                const size_t from = advance(400).size() / 2;
                const std::vector<int16_t> out = advance(1000);
                EXPECT_EQ(state(s), AL_PLAYING);
                alDeleteSources(1, &s);
                alDeleteBuffers(1, &b);
                const size_t to = out.size() / 2;
                double peak = 0.0;
                for (size_t f = from; f < to; ++f) peak = std::max(peak, std::fabs(double(out[2 * f])));
                EXPECT_GT(peak, 3000.0) << "heard";
                if (peak <= 3000.0) continue;
                const double hz = zeroCrossingFrequency(
                    from, to, kOutRate, [&](size_t f) { return double(out[2 * f]) + out[2 * f + 1]; });
                const double want = toneHz * pitch * heardShare(voiceRate);
                EXPECT_NEAR(hz / want, 1.0, 1e-4) << hz << " Hz, " << want << " Hz expected";
            }
}

// A 400 ms one-shot at 100 Hz, heard 400 ms, reports AL_STOPPED within 50 ms
// of its heard end (where what is left of it is 40 dB below the tone), as
// one of 1 kHz and 48 kHz does, positioned and not: the silence fed after a
// sound for its converter's tail lasts until what the converter still holds
// of it is 40 dB below it. Fed for the converter's whole reach, at 100 Hz
// (10 ms a frame) it reported AL_STOPPED up to 110 ms after the heard end.
TEST_F(PositionedRenderTest, AOneShotAt100HzStopsWhenItsSoundEnds) {
    for (int rate : {100, 1000, 48000})
        for (bool positioned : {false, true}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << (positioned ? "positioned" : "unpositioned"));
            const ALuint b = tone(std::min(1000.0, rate / 5.0), rate, 0.4, 12000.0);
            const ALuint s = placed(source(b, false), positioned);
            const size_t start = advance(0).size() / 2;
            alSourcePlay(s);
            ASSERT_EQ(alGetError(), AL_NO_ERROR);
            size_t stopped = 0;  // the card's frame when AL_STOPPED was first read
            for (int ms = 0; ms < 2000 && stopped == 0; ms += 5)
                if (advance(5), state(s) == AL_STOPPED) stopped = advance(0).size() / 2;
            ASSERT_NE(stopped, 0u) << "stopped";
            const std::vector<int16_t> out = advance(400);
            alDeleteSources(1, &s);
            alDeleteBuffers(1, &b);
            // The left channel against the tone's peak: heard from the first
            // sample above 1% of it (40 dB down) to the last above 1%, loud up
            // to the last above half of it.
            double peak = 0.0;
            for (size_t f = start; f < out.size() / 2; ++f) peak = std::max(peak, std::fabs(double(out[2 * f])));
            ASSERT_GT(peak, 3000.0) << "heard";
            size_t first = 0, loud = 0, end = 0;
            for (size_t f = start; f < out.size() / 2; ++f) {
                const double x = std::fabs(double(out[2 * f]));
                if (x > peak / 100 && first == 0) first = f - start;
                if (x > peak / 100) end = f - start;
                if (x > peak / 2) loud = f - start;
            }
            EXPECT_GE(double(loud) - double(first), 0.38 * kOutRate) << "the tone is heard whole";
            const double lateMs = (double(stopped - start) - double(end)) * 1000.0 / kOutRate;
            EXPECT_LE(lateMs, 50.0) << "AL_STOPPED " << lateMs << " ms after the heard end, "
                                    << end * 1000.0 / kOutRate << " ms after the play";
        }
}

} // namespace
} // namespace mrv::test
