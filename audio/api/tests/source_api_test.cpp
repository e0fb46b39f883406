// The source and listener entry points on real contexts of the scripted host
// system: names, budgets, batches, which parameter each form accepts, the
// values that reach the engine, and a few render passes through the real
// engine.
#include "audio/api/context.h"
#include "audio/api/context_vista.h"
#include "audio/api/source/source_names.h"
#include "audio/api/tests/api_fixture.h"
#include "audio/api/tests/source_fixture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <thread>

namespace mrv::test {
namespace {

const std::wstring kSpeakers = L"{r1}";

class SourceApiTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        setContextFactory(createContextVista);
        context_ = currentContextOnSpeakers();
        ASSERT_NE(context_, nullptr);
    }
    CContextVista* vista() const {
        return static_cast<CContextVista*>(static_cast<CContextBase*>(reinterpret_cast<HandleCell*>(context_)->object));
    }
    ALuint genSource() {
        ALuint name = 0;
        alGenSources(1, &name);
        return name;
    }
    // The object behind a name of the current context (the test holds no lock
    // while it reads plain fields: no render pass runs before Start).
    CSource* sourceOf(ALuint name) {
        os::CLockHold hold(vista()->Lock());
        return findSourceOfContext(*vista(), name);
    }
    // The card plays `frames` and the render pass that wakes has run.
    void pass(uint32_t frames);
    // The output's bytes the passes so far wrote: what the card played and
    // what it holds.
    static std::size_t writtenBytes() {
        return os::host::renderedBytes(kSpeakers).size() + std::size_t(os::host::queuedFrames(kSpeakers)) * 4;
    }
    // A looping static source playing `ring` in place, 16-bit PCM of
    // `channels` at `rate`.
    ALuint loopingSource(std::vector<int16_t>& ring, uint16_t channels, uint32_t rate) {
        WaveFormatExtensible f{};
        f.format = {kWaveFormatPcm, channels, rate, rate * 2u * channels, uint16_t(2 * channels), 16, 0};
        ALuint b = 0;
        alGenBuffers(1, &b);
        alMrvBufferDataStatic(b, &f.format, ring.data(), ALsizei(ring.size() * 2));
        ALuint s = genSource();
        alSourcei(s, AL_BUFFER, ALint(b));
        alSourcei(s, AL_LOOPING, 1);
        return s;
    }

    ALCcontext* context_ = nullptr;
};

TEST_F(SourceApiTest, NamesAreNonZeroDistinctAndBelongToTheirContext) {
    ALuint names[66] = {};
    alGenSources(0, nullptr);
    EXPECT_EQ(alGetError(), AL_NO_ERROR) << "n = 0 does nothing";
    alGenSources(2, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alGenSources(66, names);
    ASSERT_EQ(alGetError(), AL_NO_ERROR);
    std::set<ALuint> distinct(std::begin(names), std::end(names));
    EXPECT_EQ(distinct.size(), 66u);
    EXPECT_EQ(distinct.count(0), 0u);
    ALuint more = 0;
    alGenSources(1, &more);
    EXPECT_EQ(alGetError(), AL_OUT_OF_MEMORY) << "16 stereo + 50 mono is the budget";
    EXPECT_EQ(more, 0u);
    EXPECT_EQ(alIsSource(names[3]), AL_TRUE);
    EXPECT_EQ(alIsSource(0), AL_FALSE);

    // Another context on the same device knows none of them.
    ALCcontext* other = alcCreateContext(device_, nullptr);
    ASSERT_NE(other, nullptr);
    alcMakeContextCurrent(other);
    EXPECT_EQ(alIsSource(names[0]), AL_FALSE);
    alSourcePlay(names[0]);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    ALuint own = 0;
    alGenSources(1, &own);
    EXPECT_EQ(distinct.count(own), 0u) << "names are never shared between contexts";
    alcMakeContextCurrent(context_);
    EXPECT_EQ(alIsSource(own), AL_FALSE);
    alcDestroyContext(other);

    // Deleting: every name must be known, else nothing goes.
    ALuint mixed[2] = {names[0], 0xFFFFFFF0u};
    alDeleteSources(2, mixed);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(alIsSource(names[0]), AL_TRUE);
    ALuint twice[2] = {names[0], names[0]};
    alDeleteSources(2, twice);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(alIsSource(names[0]), AL_FALSE);
    alGenSources(1, &more);
    EXPECT_EQ(alGetError(), AL_NO_ERROR) << "room for one again";
}

TEST_F(SourceApiTest, WithoutAContextNothingHappensAndNothingIsRecorded) {
    ALuint s = genSource();
    alcMakeContextCurrent(nullptr);
    ALuint name = 0;
    alGenSources(1, &name);
    EXPECT_EQ(name, 0u);
    alSourcef(s, AL_GAIN, -1.0f);
    alSourcePlay(s);
    alListenerf(AL_GAIN, -1.0f);
    EXPECT_EQ(alIsSource(s), AL_FALSE);
    alcMakeContextCurrent(context_);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    float gain = 0;
    alGetSourcef(s, AL_GAIN, &gain);
    EXPECT_EQ(gain, 1.0f);
}

TEST_F(SourceApiTest, BatchesCheckEveryNameBeforeActingOnAny) {
    ALuint b = makeBuffer(48000, 1);
    ALuint s[2] = {genSource(), genSource()};
    for (ALuint n : s) alSourcei(n, AL_BUFFER, ALint(b));
    ALuint withUnknown[3] = {s[0], 0xABCDEF, s[1]};
    alSourcePlayv(3, withUnknown);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    ALint state = 0;
    alGetSourcei(s[0], AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_INITIAL) << "none of them plays";
    alSourcePlayv(2, s);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    for (ALuint n : s) {
        alGetSourcei(n, AL_SOURCE_STATE, &state);
        EXPECT_EQ(state, AL_PLAYING);
    }
    alSourcePausev(2, s);
    alGetSourcei(s[1], AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_PAUSED);
    alSourceStopv(2, s);
    alGetSourcei(s[1], AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_STOPPED);
    alSourceRewindv(2, s);
    alGetSourcei(s[0], AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_INITIAL);
    alSourcePlayv(2, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alcMakeContextCurrent(nullptr);
    alSourcePlayv(-1, s);  // the probe comes first, but there is no slot to record in
    alcMakeContextCurrent(context_);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(SourceApiTest, DeletingAPlayingSourceStopsItAndFreesItsBuffers) {
    ALuint b = makeBuffer(48000, 1);
    ALuint s = genSource();
    ALuint q[2] = {b, b};
    alSourceQueueBuffers(s, 2, q);
    alSourcePlay(s);
    ASSERT_EQ(alGetError(), AL_NO_ERROR);
    alDeleteBuffers(1, &b);
    EXPECT_EQ(alGetError(), AL_INVALID_OPERATION) << "in use";
    alDeleteSources(1, &s);
    EXPECT_EQ(bufferOf(b)->GetState(), AL_UNUSED);
    alDeleteBuffers(1, &b);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// Through the entry points, alone and in a batch: a play of a source without
// buffers does nothing and records nothing; a queue of empty entries plays
// out at once and every entry is unqueued.
TEST_F(SourceApiTest, APlayWithoutBuffersDoesNothingAndEmptyEntriesUnqueue) {
    const ALuint s = genSource(), t = genSource();
    const ALuint both[] = {s, t};
    alSourcePlay(s);
    alSourcePlayv(2, both);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    for (ALuint source : both) {
        ALint state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        EXPECT_EQ(state, AL_INITIAL);
    }
    const ALuint empty[] = {0, 0};
    alSourceQueueBuffers(s, 2, empty);
    alSourcePlay(s);
    ALint state = 0, processed = 0;
    alGetSourcei(s, AL_SOURCE_STATE, &state);
    alGetSourcei(s, AL_BUFFERS_PROCESSED, &processed);
    EXPECT_EQ(state, AL_STOPPED);
    EXPECT_EQ(processed, 2);
    ALuint out[2] = {7, 7};
    alSourceUnqueueBuffers(s, 2, out);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 0u);
    ALint queued = -1;
    alGetSourcei(s, AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 0);
    alDeleteSources(2, both);
}

TEST_F(SourceApiTest, QueueAndEventEntryPoints) {
    ALuint s = genSource();
    alSourceQueueBuffers(s, 1, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME) << "an unreadable list is a bad name list";
    alSourceQueueBuffers(0xABCDEF, 0, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    ALuint b = makeBuffer(960, 1);
    alSourceQueueBuffers(s, 1, &b);
    ALint v = 0;
    alGetSourcei(s, AL_BUFFERS_QUEUED, &v);
    EXPECT_EQ(v, 1);
    alGetSourcei(s, AL_SOURCE_TYPE, &v);
    EXPECT_EQ(v, AL_STREAMING);
    alSourceUnqueueBuffers(s, 1, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    ALuint out = 0;
    alSourceUnqueueBuffers(s, 1, &out);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << "nothing processed yet";
    alMrvSourceEvent(0xABCDEF, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    alSourcei(s, AL_SOURCE_STATE, AL_PLAYING);
    EXPECT_EQ(alGetError(), AL_INVALID_OPERATION);
}

// ---- which parameter each form accepts -----------------------------------------------

const ALenum kAllParameters[] = {
    AL_SOURCE_RELATIVE, AL_CONE_INNER_ANGLE, AL_CONE_OUTER_ANGLE, AL_PITCH, AL_POSITION, AL_DIRECTION,
    AL_VELOCITY, AL_LOOPING, AL_BUFFER, AL_GAIN, AL_MIN_GAIN, AL_MAX_GAIN, AL_ORIENTATION, AL_SOURCE_STATE,
    AL_BUFFERS_QUEUED, AL_BUFFERS_PROCESSED, AL_REFERENCE_DISTANCE, AL_ROLLOFF_FACTOR, AL_CONE_OUTER_GAIN,
    AL_MAX_DISTANCE, AL_SEC_OFFSET, AL_SAMPLE_OFFSET, AL_BYTE_OFFSET, AL_SOURCE_TYPE, AL_PAN_MRV,
    AL_2D_SOURCE_MRV, AL_3D_DISABLED_MRV, AL_FIRST_PASS_MRV, 0x1008, 0x7004, 0xDEAD};

#define FLOATS AL_CONE_INNER_ANGLE, AL_CONE_OUTER_ANGLE, AL_PITCH, AL_GAIN, AL_MIN_GAIN, AL_MAX_GAIN, \
    AL_REFERENCE_DISTANCE, AL_ROLLOFF_FACTOR, AL_CONE_OUTER_GAIN, AL_MAX_DISTANCE, AL_SEC_OFFSET, \
    AL_SAMPLE_OFFSET, AL_BYTE_OFFSET
#define VECTORS AL_POSITION, AL_DIRECTION, AL_VELOCITY
#define INTS AL_SOURCE_RELATIVE, AL_CONE_INNER_ANGLE, AL_CONE_OUTER_ANGLE, AL_LOOPING, AL_BUFFER, \
    AL_SOURCE_STATE, AL_REFERENCE_DISTANCE, AL_ROLLOFF_FACTOR, AL_MAX_DISTANCE, AL_SEC_OFFSET, \
    AL_SAMPLE_OFFSET, AL_BYTE_OFFSET, AL_2D_SOURCE_MRV, AL_3D_DISABLED_MRV, AL_FIRST_PASS_MRV

enum class Form { f, f3, fv, i, i3, iv, getf, getf3, getfv, geti, geti3, getiv };

struct Row {
    const char* name;
    Form form;
    std::set<ALenum> accepted;
};

const Row kSourceMatrix[] = {
    {"alSourcef", Form::f, {FLOATS}},
    {"alSource3f", Form::f3, {VECTORS}},
    {"alSourcefv", Form::fv, {FLOATS, VECTORS}},
    {"alSourcei", Form::i, {INTS, AL_PAN_MRV}},
    {"alSource3i", Form::i3, {VECTORS}},
    {"alSourceiv", Form::iv, {INTS, VECTORS}},
    {"alGetSourcef", Form::getf, {FLOATS}},
    {"alGetSource3f", Form::getf3, {VECTORS}},
    {"alGetSourcefv", Form::getfv, {FLOATS, VECTORS}},
    {"alGetSourcei", Form::geti, {INTS, AL_BUFFERS_QUEUED, AL_BUFFERS_PROCESSED, AL_SOURCE_TYPE}},
    {"alGetSource3i", Form::geti3, {VECTORS}},
    // What alSourcei sets (the write-only pan aside) and the vectors.
    {"alGetSourceiv", Form::getiv, {INTS, VECTORS}},
};

// A value each parameter takes on a stopped stereo static source.
float validFloat(ALenum p) {
    switch (p) {
    case AL_CONE_INNER_ANGLE: case AL_CONE_OUTER_ANGLE: return 360.0f;
    case AL_MIN_GAIN: case AL_CONE_OUTER_GAIN: case AL_SEC_OFFSET: case AL_SAMPLE_OFFSET: case AL_BYTE_OFFSET:
        return 0.0f;
    case AL_MAX_DISTANCE: return 100.0f;
    default: return 1.0f;
    }
}

ALenum call(Form form, ALuint s, ALenum p, ALuint buffer) {
    float f[3] = {validFloat(p), validFloat(p), validFloat(p)};
    ALint i[3] = {ALint(f[0]), ALint(f[1]), ALint(f[2])};
    if (p == AL_BUFFER) i[0] = ALint(buffer);
    switch (form) {
    case Form::f: alSourcef(s, p, f[0]); break;
    case Form::f3: alSource3f(s, p, f[0], f[1], f[2]); break;
    case Form::fv: alSourcefv(s, p, f); break;
    case Form::i: alSourcei(s, p, i[0]); break;
    case Form::i3: alSource3i(s, p, i[0], i[1], i[2]); break;
    case Form::iv: alSourceiv(s, p, i); break;
    case Form::getf: alGetSourcef(s, p, f); break;
    case Form::getf3: alGetSource3f(s, p, f, f + 1, f + 2); break;
    case Form::getfv: alGetSourcefv(s, p, f); break;
    case Form::geti: alGetSourcei(s, p, i); break;
    case Form::geti3: alGetSource3i(s, p, i, i + 1, i + 2); break;
    case Form::getiv: alGetSourceiv(s, p, i); break;
    }
    return alGetError();
}

TEST_F(SourceApiTest, EachSourceFormAcceptsItsParametersOnly) {
    ALuint b = makeBuffer(4800, 1, AL_FORMAT_STEREO16);
    ALuint s = genSource();
    alSourcei(s, AL_BUFFER, ALint(b));
    ASSERT_EQ(alGetError(), AL_NO_ERROR);
    for (const Row& row : kSourceMatrix) {
        for (ALenum p : kAllParameters) {
            const ALenum got = call(row.form, s, p, b);
            ALenum want = row.accepted.count(p) ? AL_NO_ERROR : AL_INVALID_ENUM;
            if (want == AL_NO_ERROR && p == AL_SOURCE_STATE && int(row.form) <= int(Form::iv))
                want = AL_INVALID_OPERATION;  // the state is never set
            EXPECT_EQ(got, want) << row.name << " 0x" << std::hex << p;
            EXPECT_EQ(call(row.form, 0xABCDEF, p, b), AL_INVALID_NAME) << row.name << " 0x" << std::hex << p;
        }
    }
}

TEST_F(SourceApiTest, EachListenerFormAcceptsItsParametersOnly) {
    struct LRow {
        const char* name;
        int form;  // 0 f, 1 3f, 2 fv, 3 i, 4 3i, 5 iv, then the getters
        std::set<ALenum> accepted;
    } rows[] = {
        {"alListenerf", 0, {AL_GAIN}},
        {"alListener3f", 1, {AL_POSITION, AL_VELOCITY}},
        {"alListenerfv", 2, {AL_GAIN, AL_POSITION, AL_VELOCITY, AL_ORIENTATION}},
        {"alListeneri", 3, {}},
        {"alListener3i", 4, {AL_POSITION, AL_VELOCITY}},
        {"alListeneriv", 5, {AL_POSITION, AL_VELOCITY, AL_ORIENTATION}},
        {"alGetListenerf", 6, {AL_GAIN}},
        {"alGetListener3f", 7, {AL_POSITION, AL_VELOCITY}},
        {"alGetListenerfv", 8, {AL_GAIN, AL_POSITION, AL_VELOCITY, AL_ORIENTATION}},
        {"alGetListeneri", 9, {}},
        {"alGetListener3i", 10, {AL_POSITION, AL_VELOCITY}},
        {"alGetListeneriv", 11, {AL_POSITION, AL_VELOCITY, AL_ORIENTATION}},
    };
    for (const LRow& row : rows) {
        for (ALenum p : kAllParameters) {
            // The default orientation, as values every form can carry.
            float f[6] = {0, 0, -1, 0, 1, 0};
            ALint i[6] = {0, 0, -1, 0, 1, 0};
            if (p == AL_GAIN) f[0] = 1.0f;
            switch (row.form) {
            case 0: alListenerf(p, f[0]); break;
            case 1: alListener3f(p, f[0], f[1], f[2]); break;
            case 2: alListenerfv(p, f); break;
            case 3: alListeneri(p, i[0]); break;
            case 4: alListener3i(p, i[0], i[1], i[2]); break;
            case 5: alListeneriv(p, i); break;
            case 6: alGetListenerf(p, f); break;
            case 7: alGetListener3f(p, f, f + 1, f + 2); break;
            case 8: alGetListenerfv(p, f); break;
            case 9: alGetListeneri(p, i); break;
            case 10: alGetListener3i(p, i, i + 1, i + 2); break;
            default: alGetListeneriv(p, i); break;
            }
            EXPECT_EQ(alGetError(), row.accepted.count(p) ? AL_NO_ERROR : AL_INVALID_ENUM)
                << row.name << " 0x" << std::hex << p;
        }
    }
}

TEST_F(SourceApiTest, UnusablePointersAreInvalidValues) {
    ALuint s = genSource();
    alSourcefv(s, AL_POSITION, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alSourceiv(s, AL_LOOPING, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alGetSourcef(0xABCDEF, AL_GAIN, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << "the output is probed before the name";
    float x = 0, y = 0;
    alGetSource3f(s, AL_POSITION, &x, &y, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alListenerfv(AL_ORIENTATION, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alGetListenerf(0xDEAD, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << "probed before the parameter";
    alGetListeneriv(AL_ORIENTATION, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
}

// ---- what reaches the engine --------------------------------------------------------

TEST_F(SourceApiTest, VectorsFlipZIntoTheEngineFrame) {
    ALuint s = genSource();
    alSource3f(s, AL_POSITION, 1, 2, 3);
    float v[3] = {};
    alGetSource3f(s, AL_POSITION, v, v + 1, v + 2);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 2.0f);
    EXPECT_EQ(v[2], 3.0f);
    const float* engine = sourceOf(s)->Voice()->source3D.position;
    EXPECT_EQ(engine[0], 1.0f);
    EXPECT_EQ(engine[1], 2.0f);
    EXPECT_EQ(engine[2], -3.0f);
    alSource3f(s, AL_VELOCITY, 0, 0, 5);
    EXPECT_EQ(sourceOf(s)->Voice()->source3D.velocity[2], -5.0f);
    alSource3f(s, AL_DIRECTION, 0, 0, 2);
    EXPECT_EQ(sourceOf(s)->Voice()->source3D.coneOrientation[2], -1.0f) << "normalised";
    EXPECT_EQ(sourceOf(s)->Voice()->source3D.coneOrientationNull, 0);
    alSource3f(s, AL_POSITION, std::nanf(""), 0, 0);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alSource3f(s, AL_DIRECTION, std::numeric_limits<float>::infinity(), 0, 0);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(sourceOf(s)->Voice()->source3D.coneOrientation[2], -1.0f) << "unchanged";

    alListener3f(AL_POSITION, 4, 5, 6);
    EXPECT_EQ(vista()->ListenerBlock()->position[2], -6.0f);
    float six[6] = {0, 0, -1, 0, 1, 0};
    alGetListenerfv(AL_ORIENTATION, six);
    EXPECT_EQ(six[2], -1.0f) << "the default looks down -z";
    const float turned[6] = {1, 0, 0, 0, 1, 0};
    alListenerfv(AL_ORIENTATION, turned);
    alGetListenerfv(AL_ORIENTATION, six);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(six[i], turned[i]);
    for (const float bad : {std::nanf(""), 0.0f}) {
        const float orientation[6] = {bad, 0, 0, 0, 1, 0};
        alListenerfv(AL_ORIENTATION, orientation);
        EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << "a NaN or zero 'at' vector";
    }
    alGetListenerfv(AL_ORIENTATION, six);
    EXPECT_EQ(six[0], 1.0f);
}

TEST_F(SourceApiTest, GainsAndPitchBecomeEngineUnits) {
    ALuint s = genSource();
    CVoiceElement* voice = sourceOf(s)->Voice();
    alSourcef(s, AL_GAIN, 0.5f);
    EXPECT_EQ(voice->inputVolume[0], -394566);
    alSourcef(s, AL_GAIN, 2.0f);
    EXPECT_EQ(voice->inputVolume[0], 0);
    alSourcef(s, AL_GAIN, 0.0f);
    EXPECT_EQ(voice->inputVolume[0], -6553600);
    float g = -1;
    alGetSourcef(s, AL_GAIN, &g);
    EXPECT_EQ(g, 0.0f);
    for (float bad : {-0.5f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
        alSourcef(s, AL_GAIN, bad);
        EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << bad;
    }
    for (ALenum p : {AL_MIN_GAIN, AL_MAX_GAIN, AL_CONE_OUTER_GAIN}) {
        alSourcef(s, p, 1.5f);
        EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
        alSourcef(s, p, std::nanf(""));
        EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    }
    alSourcef(s, AL_CONE_OUTER_GAIN, 0.5f);
    EXPECT_EQ(voice->source3D.coneOutsideVolume, -6.0f);
    alGetSourcef(s, AL_CONE_OUTER_GAIN, &g);
    EXPECT_EQ(g, 0.5f);

    alSourcef(s, AL_PITCH, 0.0f);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    ALuint slow = makeBuffer(4410, 1, AL_FORMAT_MONO16, 22050);
    alSourcei(s, AL_BUFFER, ALint(slow));
    alSourcef(s, AL_PITCH, 2.0f);
    EXPECT_EQ(voice->requestedSampleRate, 44100);
    alSourcef(s, AL_PITCH, -1.0f);
    EXPECT_EQ(alGetError(), AL_NO_ERROR) << "negative pitches are taken";
    EXPECT_EQ(voice->requestedSampleRate, 44100) << "the voice keeps its rate for a result out of range";

    alSourcei(s, AL_ROLLOFF_FACTOR, 2);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(vista()->ListenerBlock()->rolloffFactor, 2.0f) << "one rolloff for every voice";
    ALint cone = 0;
    alSourcef(s, AL_CONE_INNER_ANGLE, 45.9f);
    alGetSourcei(s, AL_CONE_INNER_ANGLE, &cone);
    EXPECT_EQ(cone, 45) << "integer getters truncate";
}

TEST_F(SourceApiTest, ListenerGainIsStoredAboveOne) {
    alListenerf(AL_GAIN, 2.0f);
    float g = 0;
    alGetListenerf(AL_GAIN, &g);
    EXPECT_EQ(g, 2.0f);
    alListenerf(AL_GAIN, -1.0f);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alListenerf(AL_GAIN, std::nanf(""));
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alGetListenerf(AL_GAIN, &g);
    EXPECT_EQ(g, 2.0f);
}

TEST_F(SourceApiTest, PanAndThreeDFlags) {
    ALuint stereo = makeBuffer(48000, 1, AL_FORMAT_STEREO16);
    ALuint mono = makeBuffer(48000, 2);
    ALuint s = genSource(), m = genSource();
    alSourcei(s, AL_BUFFER, ALint(stereo));
    alSourcei(m, AL_BUFFER, ALint(mono));
    alSourcei(m, AL_PAN_MRV, -10000);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << "a 3D-processed source takes no pan";
    alSourcei(s, AL_PAN_MRV, 10001);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alSourcei(s, AL_PAN_MRV, -10000);  // stopped: applied when the voice joins its bus
    alSourcePlay(s);
    CVoiceElement* voice = sourceOf(s)->Voice();
    EXPECT_EQ(voice->outputVolume[0], 0);
    EXPECT_EQ(voice->outputVolume[1], -6553600) << "the right channels at -100 dB";
    alSourcei(m, AL_2D_SOURCE_MRV, 1);
    alSourcei(m, AL_PAN_MRV, 5000);
    EXPECT_EQ(alGetError(), AL_NO_ERROR) << "a 2D mono source takes a pan";
    alSourcei(m, AL_2D_SOURCE_MRV, 2);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);

    alSourcei(m, AL_2D_SOURCE_MRV, 0);
    alSourcePlay(m);
    CVoiceElement* mv = sourceOf(m)->Voice();
    alSourcei(m, AL_SOURCE_RELATIVE, 1);
    EXPECT_EQ(mv->mode3D, kVoice3DRelative);
    alSourcei(m, AL_3D_DISABLED_MRV, 1);
    EXPECT_EQ(mv->mode3D, kVoice3DOff);
    alSourcei(m, AL_3D_DISABLED_MRV, 0);
    EXPECT_EQ(mv->mode3D, kVoice3DRelative);
    alSourcei(m, AL_SOURCE_RELATIVE, 2);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    ALint flag = -1;
    alGetSourcei(m, AL_SOURCE_RELATIVE, &flag);
    EXPECT_EQ(flag, 1);
    alSourcei(m, AL_LOOPING, 2);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
}

TEST_F(SourceApiTest, OffsetsThroughTheEntryPoints) {
    ALuint b[2] = {makeBuffer(4800, 1), makeBuffer(4800, 2)};
    ALuint s = genSource();
    alSourcei(s, AL_BYTE_OFFSET, 0);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << "no buffer yet";
    alSourceQueueBuffers(s, 2, b);
    alSourcei(s, AL_BYTE_OFFSET, 7200);
    ALint v = 0;
    alGetSourcei(s, AL_BYTE_OFFSET, &v);
    EXPECT_EQ(v, 7200);
    alGetSourcei(s, AL_BUFFER, &v);
    EXPECT_EQ(ALuint(v), b[1]);
    for (float bad : {std::nanf(""), -1.0f, 1.0f, 1e30f}) {
        alSourcef(s, AL_SEC_OFFSET, bad);
        EXPECT_EQ(alGetError(), AL_INVALID_VALUE) << bad;
    }
    alSourcei(s, AL_SAMPLE_OFFSET, 0x7FFFFFFF);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alGetSourcei(s, AL_SAMPLE_OFFSET, &v);
    EXPECT_EQ(v, 3600);
}

// ---- through the real engine ----------------------------------------------------------

template <class F> bool eventually(F done) {
    for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

void SourceApiTest::pass(uint32_t frames) {
    CContextVista* c = vista();
    const uint32_t passes = c->PassCount();
    os::host::consume(kSpeakers, frames);
    ASSERT_TRUE(eventually([&] { return c->PassCount() > passes; }));
}

// Energy of each channel of 16-bit stereo bytes.
void energy(const std::vector<uint8_t>& bytes, std::size_t from, double& left, double& right) {
    left = right = 0;
    for (std::size_t i = from; i + 4 <= bytes.size(); i += 4) {
        int16_t l, r;
        std::memcpy(&l, &bytes[i], 2);
        std::memcpy(&r, &bytes[i + 2], 2);
        left += double(l) * l;
        right += double(r) * r;
    }
}

TEST_F(SourceApiTest, RendersAPannedSourceAndFallsSilentWhenItEnds) {
    // 100 ms of a 1 kHz stereo tone, the same on both channels.
    std::vector<int16_t> tone(4800 * 2);
    for (std::size_t i = 0; i < 4800; ++i)
        tone[2 * i] = tone[2 * i + 1] = int16_t(8000 * std::sin(2 * 3.14159265358979 * 1000.0 * double(i) / 48000.0));
    ALuint b = 0;
    alGenBuffers(1, &b);
    alBufferData(b, AL_FORMAT_STEREO16, tone.data(), ALsizei(tone.size() * 2), 48000);
    ALuint s = genSource();
    alSourcei(s, AL_BUFFER, ALint(b));
    alSourcei(s, AL_PAN_MRV, 10000);  // left at -100 dB: the tone is on the right
    const os::EventPtr event = os::createEvent();
    alMrvSourceEvent(s, event.get());
    alSourcePlay(s);
    ASSERT_EQ(alGetError(), AL_NO_ERROR);
    CContextVista* c = vista();
    ALint state = AL_PLAYING;
    for (int i = 0; i < 400 && state == AL_PLAYING; ++i) {
        const uint32_t passes = c->PassCount();
        os::host::consume(kSpeakers, 480);
        ASSERT_TRUE(eventually([&] { return c->PassCount() > passes; }));
        alGetSourcei(s, AL_SOURCE_STATE, &state);
    }
    EXPECT_EQ(state, AL_STOPPED) << "played out";
    os::Event* const list[1] = {event.get()};
    EXPECT_EQ(os::waitAny(list, 1, 0), 0) << "its buffer's event was set";
    const std::size_t ended = os::host::renderedBytes(kSpeakers).size();
    for (int i = 0; i < 10; ++i) {
        const uint32_t passes = c->PassCount();
        os::host::consume(kSpeakers, 480);
        ASSERT_TRUE(eventually([&] { return c->PassCount() > passes; }));
    }
    const std::vector<uint8_t> out = os::host::renderedBytes(kSpeakers);
    double left = 0, right = 0;
    energy(out, 0, left, right);
    EXPECT_GT(right, 0.0);
    EXPECT_GT(right, 1000.0 * left) << "panned right";
    // The pass that noticed the end may still hold queued audio; what comes
    // after a full client buffer more is silence.
    const std::size_t silentFrom = ended + 2880 * 4;
    ASSERT_LT(silentFrom, out.size());
    energy(out, silentFrom, left, right);
    EXPECT_EQ(left + right, 0.0) << "a stopped source falls silent";
    alMrvSourceEvent(s, nullptr);
}

// A source that plays a caller's ring in place, with a first-pass limit, on
// a context whose output buffer holds only the keep-alive voice's minimum
// fill: the first pass after Play tops the output buffer up but takes no
// more than the limit of the ring; after it, the source takes what the
// card plays. alMrvSourcePlayed counts what it took, from each start and
// each offset set, and is null for a name that is no source.
TEST_F(SourceApiTest, AFirstPassLimitAndThePlayedCountThroughTheRenderPass) {
    EXPECT_EQ(alMrvSourcePlayed(0xABCDEF), nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    std::vector<int16_t> ring(48000 * 2, 1000); // a second of stereo
    const ALuint s = loopingSource(ring, 2, 48000);
    alSourcei(s, AL_FIRST_PASS_MRV, 480); // 10 ms
    ALint limit = 0;
    alGetSourcei(s, AL_FIRST_PASS_MRV, &limit);
    EXPECT_EQ(limit, 480);
    const volatile ALuint* played = alMrvSourcePlayed(s);
    ASSERT_NE(played, nullptr);
    ASSERT_EQ(alGetError(), AL_NO_ERROR);
    // The card plays: the keep-alive voice keeps the minimum fill queued.
    // A first play starts the audio client; stopped, the source leaves the
    // keep-alive voice alone.
    alSourcePlay(s);
    pass(480);
    alSourceStop(s);
    for (int i = 0; i < 5; ++i) pass(480);
    const uint32_t idle = os::host::queuedFrames(kSpeakers);
    const uint32_t full = os::host::bufferFrames(kSpeakers);
    ASSERT_LT(idle + 960, full) << "the first pass takes more than 20 ms";
    alSourcePlay(s);
    pass(0);
    EXPECT_EQ(*played, 480u * 4) << "the first pass: the limit of the ring";
    EXPECT_EQ(os::host::queuedFrames(kSpeakers), full) << "and silence before it";
    pass(480);
    EXPECT_EQ(*played, 2 * 480u * 4) << "then what the card played";
    alSourcei(s, AL_SAMPLE_OFFSET, 100);
    EXPECT_EQ(*played, 0u) << "from the offset set";
    pass(240);
    EXPECT_EQ(*played, 240u * 4);
    alSourceStop(s);
    alSourcePlay(s);
    EXPECT_EQ(*played, 0u) << "from the start";
    alSourceStop(s);
}

// The stop flag, raised by another thread without any lock, stops the source
// at the start of the next render pass: from there on nothing of it is
// rendered but what the pass before left over (less than an engine cycle). A
// play lowers a flag raised before it.
TEST_F(SourceApiTest, AStopFlagRaisedWithoutALockStopsTheSourceAtTheNextPass) {
    EXPECT_EQ(alMrvSourceStopFlag(0xABCDEF), nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
    std::vector<int16_t> ring(48000 * 2, 1000); // a second of a steady level
    const ALuint s = loopingSource(ring, 2, 48000);
    volatile ALuint* flag = alMrvSourceStopFlag(s);
    ASSERT_NE(flag, nullptr);
    *flag = 1;
    alSourcePlay(s);
    for (int i = 0; i < 3; ++i) pass(480);
    ALint state = 0;
    alGetSourcei(s, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_PLAYING) << "the play came after the flag";
    const std::size_t raised = writtenBytes();
    std::thread([flag] { *flag = 1; }).join();
    pass(480);
    alGetSourcei(s, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_STOPPED);
    EXPECT_EQ(*flag, 0u);
    // The card plays all that was written, and some passes more.
    for (uint32_t played = 0; played < os::host::bufferFrames(kSpeakers) + 4 * 480; played += 480) pass(480);
    const std::vector<uint8_t> out = os::host::renderedBytes(kSpeakers);
    ASSERT_GT(raised, 480u * 4);
    double left = 0, right = 0;
    energy(std::vector<uint8_t>(out.begin() + std::ptrdiff_t(raised - 480 * 4), out.begin() + std::ptrdiff_t(raised)),
           0, left, right);
    EXPECT_GT(left, 0.0) << "heard before";
    const std::size_t quiet = raised + 240 * 4; // an engine cycle's surplus at most
    ASSERT_LT(quiet + 480 * 4, out.size());
    energy(out, quiet, left, right);
    EXPECT_EQ(left + right, 0.0) << "nothing after the pass that saw the flag";
}

// A one-shot restarted as a game restarts a shot, every 2 ms around its
// end: moved to its start while the library still plays it, or played again
// from its start once it has taken it all (its filters' tail perhaps still
// sounding) or stopped it, as the stream of the DirectSound proxy does. That
// stream looks first and acts with its next calls: a game's thread held up
// between them finds the library some passes further on, in the tail or
// stopped. Each restart is heard from its start, its loud first 15 ms as
// loud as the first play's, positioned or not, acted on at once or 8 ms
// after the look.
TEST_F(SourceApiTest, AOneShotRestartedAroundItsEndIsHeardFromItsStart) {
    constexpr uint32_t kRate = 22050, kFrames = kRate * 60 / 1000, kLoud = kRate * 15 / 1000;
    std::vector<int16_t> shot(kFrames);
    for (uint32_t i = 0; i < kFrames; ++i)
        shot[i] = int16_t(std::lround((i < kLoud ? 16000 : 2000) * std::sin(2 * 3.14159265358979 * 1000.0 * i / kRate)));
    WaveFormatExtensible f{};
    f.format = {kWaveFormatPcm, 1, kRate, kRate * 2u, 2, 16, 0};
    // Of 16-bit stereo output bytes from `from` on: the longest run of whole
    // milliseconds peaking above `level`, and the highest peak.
    auto loudRun = [](const std::vector<uint8_t>& out, std::size_t from, std::size_t to, double level, double& peak) {
        int run = 0, longest = 0;
        peak = 0;
        for (std::size_t ms = from; ms + 48 * 4 <= to; ms += 48 * 4) {
            double p = 0;
            for (std::size_t i = ms; i < ms + 48 * 4; i += 2) {
                int16_t v;
                std::memcpy(&v, &out[i], 2);
                p = std::max(p, std::fabs(double(v)));
            }
            peak = std::max(peak, p);
            run = p > level ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest;
    };
    for (bool positioned : {true, false})
        for (int late : {0, 8})
        for (int at = 36; at <= 70; at += 2) {
            SCOPED_TRACE(testing::Message() << (positioned ? "positioned" : "unpositioned") << ", looked at " << at
                                            << " ms after Play, acted " << late << " ms later");
            ALuint b = 0;
            alGenBuffers(1, &b);
            alMrvBufferDataStatic(b, &f.format, shot.data(), ALsizei(shot.size() * 2));
            const ALuint s = genSource();
            alSourcei(s, AL_BUFFER, ALint(b));
            if (positioned)
                alSource3f(s, AL_POSITION, 0.0f, 0.0f, -1.0f);
            else
                alSourcei(s, AL_2D_SOURCE_MRV, 1);
            alSourcei(s, AL_FIRST_PASS_MRV, ALint(kRate / 100));
            const volatile ALuint* played = alMrvSourcePlayed(s);
            ASSERT_NE(played, nullptr);
            const std::size_t first = writtenBytes();
            alSourcePlay(s);
            for (int i = 0; i < at; i += 10) pass(48 * uint32_t(std::min(10, at - i)));
            const std::size_t restart = writtenBytes();
            ALint state = 0;
            alGetSourcei(s, AL_SOURCE_STATE, &state);
            const bool playsOn = state == AL_PLAYING && *played < kFrames * 2;
            if (late > 0) pass(48 * uint32_t(late));
            if (playsOn) {
                alSourcei(s, AL_SAMPLE_OFFSET, 0);
                alGetSourcei(s, AL_SOURCE_STATE, &state);
                if (state != AL_PLAYING) alSourcePlay(s);
            } else {
                alSourceStop(s);
                alSourcei(s, AL_SAMPLE_OFFSET, 0);
                alSourcePlay(s);
            }
            ASSERT_EQ(alGetError(), AL_NO_ERROR);
            for (int i = 0; i < 3; ++i) pass(os::host::bufferFrames(kSpeakers));
            alGetSourcei(s, AL_SOURCE_STATE, &state);
            EXPECT_EQ(state, AL_STOPPED) << "played out";
            const std::vector<uint8_t> out = os::host::renderedBytes(kSpeakers);
            double loud = 0, again = 0;
            loudRun(out, first, restart, 0, loud);
            ASSERT_GT(loud, 3000.0) << "the first play was heard";
            EXPECT_GE(loudRun(out, restart, out.size(), loud / 2, again), 12)
                << "the restart's loud part (peak " << again << " against " << loud << ")";
            alDeleteSources(1, &s);
            alDeleteBuffers(1, &b);
        }
}

// Stop, pause and rewind reach a voice the engine holds on its pending list:
// a positioned source switched off its 3D bus when no memory is to be had
// waits there, detached, to be attached again when memory returns. Left
// alone it comes back where it was going and is heard; stopped or rewound
// there it never comes back; paused, it comes back paused and a play resumes
// it. Refused by the engine (the voice has no bus to leave), the stop was
// dropped and the source played on when memory returned; and a voice that
// came back took the 3D bus again, its 3D off, and was silent.
TEST_F(SourceApiTest, StopPauseAndRewindReachAVoiceWaitingOnThePendingList) {
    enum class Op { None, Stop, Pause, Rewind };
    const struct {
        Op op;
        const char* what;
        ALint state;
    } cases[] = {{Op::None, "left alone", AL_PLAYING},
                 {Op::Stop, "stopped", AL_STOPPED},
                 {Op::Pause, "paused", AL_PAUSED},
                 {Op::Rewind, "rewound", AL_INITIAL}};
    std::vector<int16_t> ring(22050);
    for (std::size_t i = 0; i < ring.size(); ++i)
        ring[i] = int16_t(std::lround(8000 * std::sin(2 * 3.14159265358979 * 441.0 * double(i) / 22050.0)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ALuint s = loopingSource(ring, 1, 22050);
        alSourcePlay(s);
        for (int i = 0; i < 3; ++i) pass(480);
        CSource* const source = sourceOf(s);
        auto voiceState = [&] {
            os::CLockHold hold(vista()->Lock());
            return source->Voice()->state;
        };
        // Passes the card plays until it has played 40 ms written from
        // `from` on: heard in them or silent.
        auto heard = [&](std::size_t from) {
            while (os::host::renderedBytes(kSpeakers).size() < from + 4 * 480 * 4) pass(480);
            double left = 0, right = 0;
            energy(os::host::renderedBytes(kSpeakers), from, left, right);
            return left > 0.0 && right > 0.0;
        };
        ASSERT_EQ(voiceState(), kVoicePlaying);
        mrvSetHeapHook([](std::size_t, std::size_t) -> void* { return nullptr; });
        alSourcei(s, AL_3D_DISABLED_MRV, 1);
        pass(480);
        const int32_t waiting = voiceState();
        switch (c.op) {
        case Op::None: break;
        case Op::Stop: alSourceStop(s); break;
        case Op::Pause: alSourcePause(s); break;
        case Op::Rewind: alSourceRewind(s); break;
        }
        ALint state = 0;
        alGetSourcei(s, AL_SOURCE_STATE, &state);
        pass(480);
        mrvSetHeapHook(nullptr);
        ASSERT_EQ(waiting, kVoiceDetached) << "the voice waits on the pending list";
        EXPECT_EQ(state, c.state);
        // Memory is back: the card plays all that was written, and more.
        for (uint32_t played = 0; played < os::host::bufferFrames(kSpeakers) + 4 * 480; played += 480) pass(480);
        alGetSourcei(s, AL_SOURCE_STATE, &state);
        EXPECT_EQ(state, c.state) << "and stays so";
        const int32_t back[] = {kVoicePlaying, kVoiceDetached, kVoiceStopped, kVoiceDetached};
        EXPECT_EQ(voiceState(), back[int(c.op)]);
        EXPECT_EQ(heard(writtenBytes()), c.op == Op::None) << "heard only when left alone";
        if (c.op == Op::Pause) {
            alSourcePlay(s);
            EXPECT_TRUE(heard(writtenBytes())) << "a play resumes it";
        }
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
        alDeleteSources(1, &s);
    }
}

// The played count and the first-pass limit are in the source's own frames,
// which it takes at its rate times its pitch: a 24 kHz buffer at pitch 1.5 on
// a 48 kHz output takes 360 frames for each 480 the card plays.
TEST_F(SourceApiTest, ThePlayedCountAndTheFirstPassGoByTheSourcesRateAndPitch) {
    std::vector<int16_t> ring(24000 * 2, 1000);
    const ALuint s = loopingSource(ring, 2, 24000);
    alSourcef(s, AL_PITCH, 1.5f);
    alSourcei(s, AL_FIRST_PASS_MRV, 360); // 10 ms as it plays
    const volatile ALuint* played = alMrvSourcePlayed(s);
    ASSERT_NE(played, nullptr);
    alSourcePlay(s);
    pass(480);
    alSourceStop(s);
    for (int i = 0; i < 5; ++i) pass(480);
    ASSERT_LT(os::host::queuedFrames(kSpeakers) + 960, os::host::bufferFrames(kSpeakers))
        << "the first pass takes more than 20 ms";
    // The rate converter holds a few frames of its own: a few frames either way.
    constexpr double kFrames = 12;
    alSourcePlay(s);
    pass(0);
    EXPECT_NEAR(double(*played) / 4, 360.0, kFrames) << "the first pass: the limit";
    const double first = double(*played) / 4;
    for (int i = 0; i < 4; ++i) pass(480);
    EXPECT_NEAR(double(*played) / 4 - first, 4 * 360.0, kFrames) << "then 360 frames each 480 the card plays";
    alSourceStop(s);
}

// Over hundreds of passes the played count keeps step with what the card
// plays, times the source's rate and pitch: at a pitch below 1 the voice
// leaves part of each 5 ms chunk, which goes back to the queue every cycle,
// and above 1 the chunk follows the voice's rate. A count that drifted by a
// frame in a hundred passes stayed inside the few frames a test of four
// passes allows.
TEST_F(SourceApiTest, ThePlayedCountKeepsStepOverHundredsOfPasses) {
    std::vector<int16_t> ring(24000 * 2, 1000);
    for (float pitch : {0.75f, 1.37f}) {
        SCOPED_TRACE(testing::Message() << "pitch " << pitch);
        const ALuint s = loopingSource(ring, 2, 24000);
        alSourcef(s, AL_PITCH, pitch);
        const volatile ALuint* played = alMrvSourcePlayed(s);
        ASSERT_NE(played, nullptr);
        alSourcePlay(s);
        for (int i = 0; i < 4; ++i) pass(480);
        const double first = double(*played) / 4;
        constexpr int kPasses = 400;
        for (int i = 0; i < kPasses; ++i) pass(480);
        // The rate converter holds a few frames of its own, either way.
        const double want = kPasses * 480.0 * std::trunc(24000.0 * pitch) / 48000.0;
        EXPECT_NEAR(double(*played) / 4 - first, want, 12.0);
        alDeleteSources(1, &s);
    }
}

} // namespace
} // namespace mrv::test
