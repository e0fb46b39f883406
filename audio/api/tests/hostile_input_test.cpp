// Hostile input through the exported entry points, on real contexts whose
// render threads run against scripted host endpoints: a seeded, bounded run
// of random calls with garbage arguments (NaN, infinities, extreme integers,
// unknown enums, stale and foreign names and handles, bad pointers, odd
// sizes and rates) while the endpoint consumes, now and then changes its mix
// format (some rebuilds fail, leaving the context without a client for a
// while), fails a few render passes, or sees the main context destroyed with
// its playing sources and made anew. After every call the error state must hold a valid code (the
// exact one where the arguments alone decide it) and the queried state must
// stay within its ranges; at the end everything is torn down and the buffers
// must all be free again. The sanitizers report any bad access, undefined
// operation or leak on the way.
//
// Pointers: the test's own arrays are registered with the host probe, which
// then reports a range that runs past an array's end as bad, like the
// system's probes would. Calls that write through a caller pointer without a
// probe, or keep a caller's handle (the strings of alcOpenDevice,
// alGetProcAddress, alGetEnumValue and the extension tests; the event of
// alMrvSourceEvent), get only null or genuine arguments.
#include "audio/api/context.h"
#include "audio/api/context_vista.h"
#include "audio/api/tests/api_fixture.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>
#include <chrono>
#include <vector>

namespace mrv::test {
namespace {

// Device A's endpoint: openAll gives it the run's mix format, and it is the only endpoint whose
// format changes, render failures and progress checks are scripted. B and C always get float
// stereo at 48000 Hz.
const std::wstring kMain = L"{r1}";   // device A, the current context
const std::wstring kOther = L"{r2}";  // device B, a context whose names are foreign
const std::wstring kSpare = L"{r3}";  // device C, opened and closed: a stale handle

// splitmix64: the same sequence on every compiler (std distributions are not).
struct Rng {
    uint64_t s;
    // Adds the fixed increment to s, mixes the sum with shifts and multiplies, and returns the
    // upper 32 bits of the 64-bit result.
    uint32_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return uint32_t((z ^ (z >> 31)) >> 32);
    }
    // The n == 0 guard keeps callers that pass an empty list's size from taking a remainder by
    // zero. For example, below(20) yields 0 to 19, the range the pickers split into cases.
    uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }
    // True for 0..percent-1 out of 0..99. For example, chance(30) holds for 30 of the 100 values.
    bool chance(uint32_t percent) { return below(100) < percent; }
    // A value listed twice is drawn twice as often. For example, {1, 1, 2, 3, 0, ...} in
    // alGenSources makes n = 1 the most likely count.
    template <class T> T pick(std::initializer_list<T> list) { return list.begin()[below(uint32_t(list.size()))]; }
};

// Used both as hostile arguments and as starting values for getter outputs, so an output the
// library leaves unwritten fails the range checks, since every comparison with NaN is false.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// One draw in four gives an edge value (NaN, the infinities, extremes, subnormals, signed zeros,
// values past the 32-bit integer range), one in four gives an ordinary value, and half give a grid
// value.
float hostileFloat(Rng& r) {
    switch (r.below(4)) {
    case 0:
        return r.pick<float>({kNaN, -kNaN, kInf, -kInf, FLT_MAX, -FLT_MAX, FLT_MIN, -FLT_MIN, 1e-45f, 0.0f, -0.0f,
                              1e30f, -1e30f, 4.3e9f, -4.3e9f, 2.2e9f, 65536.0f});
    case 1: return r.pick<float>({0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 100.0f, 360.0f, 192000.0f, 0.001f});
    // next() % 20001 gives 0 to 20000. Taking 10000 off and dividing by 1000 maps that onto -10.0
    // to 10.0 in steps of 0.001: 0 gives -10.0 and 20000 gives 10.0.
    default: return (float(r.next() % 20001) - 10000.0f) / 1000.0f;  // -10 .. 10
    }
}

// Thirds: integer-range extremes and 16-bit boundaries, small values around the AL limits used
// below (10000, 360, 255), and a uniform -2000 to 1999.
ALint hostileInt(Rng& r) {
    switch (r.below(3)) {
    case 0: return r.pick<ALint>({INT_MIN, INT_MAX, INT_MIN + 1, INT_MAX - 1, -1, 0x7FFF, 0x8000, 0x10000, 65536 * 100});
    case 1: return r.pick<ALint>({0, 1, 2, -1, 10000, -10000, 10001, -10001, 100, 360, 3, 255});
    default: return ALint(r.below(4000)) - 2000;
    }
}

// Every source parameter any form accepts, and some that none does.
const ALenum kSourceParams[] = {AL_SOURCE_RELATIVE, AL_CONE_INNER_ANGLE, AL_CONE_OUTER_ANGLE, AL_PITCH, AL_POSITION,
                                AL_DIRECTION, AL_VELOCITY, AL_LOOPING, AL_BUFFER, AL_GAIN, AL_MIN_GAIN, AL_MAX_GAIN,
                                AL_SOURCE_STATE, AL_BUFFERS_QUEUED, AL_BUFFERS_PROCESSED, AL_REFERENCE_DISTANCE,
                                AL_ROLLOFF_FACTOR, AL_CONE_OUTER_GAIN, AL_MAX_DISTANCE, AL_SEC_OFFSET,
                                AL_SAMPLE_OFFSET, AL_BYTE_OFFSET, AL_SOURCE_TYPE, AL_PAN_MRV, AL_2D_SOURCE_MRV,
                                AL_3D_DISABLED_MRV, AL_ORIENTATION};
// The scalar parameters of alSourcef and alSourcei.
bool isSourceFloatParam(ALenum p) {
    // The two ranges rely on the numeric order of the AL enums. Each range admits every value
    // between its two ends, and step uses this only to decide which alSourcefv parameters count as
    // known.
    return (p >= AL_CONE_INNER_ANGLE && p <= AL_PITCH) || p == AL_GAIN || p == AL_MIN_GAIN || p == AL_MAX_GAIN ||
           (p >= AL_REFERENCE_DISTANCE && p <= AL_BYTE_OFFSET);
}
// The scalar parameters that step treats as known for alSourceiv. AL_PAN_MRV is listed here but is
// taken out again at that call.
bool isSourceIntParam(ALenum p) {
    switch (p) {
    case AL_SOURCE_RELATIVE: case AL_CONE_INNER_ANGLE: case AL_CONE_OUTER_ANGLE: case AL_LOOPING: case AL_BUFFER:
    case AL_SOURCE_STATE: case AL_REFERENCE_DISTANCE: case AL_ROLLOFF_FACTOR: case AL_MAX_DISTANCE:
    case AL_SEC_OFFSET: case AL_SAMPLE_OFFSET: case AL_BYTE_OFFSET: case AL_PAN_MRV: case AL_2D_SOURCE_MRV:
    case AL_3D_DISABLED_MRV:
        return true;
    default: return false;
    }
}

// Mixed in with real parameters by pickSourceParam and by the listener and state-query cases. For
// source setters, expectSourcef and expectSourcei map everything outside their cases to
// AL_INVALID_ENUM.
const ALenum kUnknownParams[] = {0, -1, INT_MIN, INT_MAX, 0x1000, 0x1008, 0x100B, 0x100C, 0x1017, 0x1031,
                                 0x7000, 0x7004, 0x7FFF, 0x2001, 0xC000, 0x20001};

// The test's memory that the probe knows: ranges past the end of one of
// these arrays are bad.
struct Arena {
    // 64 KiB of sample data, filled once in SetUp with a fixed pattern. The EAX case also writes
    // its 64-byte payload over the first sixteen words.
    alignas(16) uint8_t data[1 << 16];  // sample data for buffers
    // 1024 bytes: alGenSources with n = 70 fits, while INT_MAX asks for more than the probe allows
    // and counts as a bad pointer.
    ALuint names[256];
    // 32 bytes: room for AL_ORIENTATION's six floats at the start, but not for a three-float
    // vector at the last element.
    ALfloat floats[8];
    // 64 bytes: up to 16 ALCints for alcGetIntegerv (a size of 17 is bad), and the home of the
    // GUID in the EAX case.
    ALint ints[16];
    ALdouble dbl[1];
    ALboolean flag[1];
    WaveFormatExtensible format;
    // Five key/value pairs for alcCreateContext. Case 31 writes a 0 terminator into one of the key
    // slots or leaves none.
    ALCint attributes[10];
};

// A half-open byte range [begin, begin + size) of the arena that the pointer probe knows.
struct Region {
    const uint8_t* begin;
    std::size_t size;
};

// Live: a name the test holds as a live object of the asked kind in context A. Unknown: one the
// library must not know as that kind (deleted, from context B, zero, made up). Maybe: the outcome
// is left open, and the expectations take both answers.
enum class Kind { Live, Unknown, Maybe };

// The names the test made, by what they are now.
struct Names {
    // Names move only from live to gone. A name that is forgotten twice, or was never live,
    // changes nothing, so duplicates in one delete list are harmless.
    std::vector<ALuint> live, gone;
    void forget(ALuint n) {
        auto it = std::find(live.begin(), live.end(), n);
        if (it != live.end()) {
            live.erase(it);
            gone.push_back(n);
        }
    }
};

// Builds an extensible mix format with blockAlign = channels × sample bytes and avgBytesPerSec =
// rate × blockAlign. For example, 2 channels of float at 48000 Hz give 32 bits, blockAlign 8 and
// 384000 bytes per second.
WaveFormatExtensible mixFormat(uint16_t channels, uint32_t rate, bool floatSamples) {
    // Indexed by channel count. Only the first nine entries are given, so counts 9 to 16 read
    // zero, and the guard below gives zero above 16 as well.
    static const uint32_t masks[17] = {0, 4, 3, 7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    WaveFormatExtensible f{};
    uint16_t bytes = floatSamples ? 4 : 2;
    f.format = {kWaveFormatExtensible, channels, rate, rate * channels * bytes, uint16_t(channels * bytes),
                uint16_t(bytes * 8), kExtensibleCbSize};
    f.validBitsPerSample = uint16_t(bytes * 8);
    f.channelMask = channels <= 16 ? masks[channels] : 0;
    f.subFormat = floatSamples ? kSubtypeIeeeFloat : kPcmSubtype;
    return f;
}

class HostileInputTest : public ApiTest {
protected:
    // The base SetUp runs first. Contexts are then made through createContextVista, which vistaA's
    // downcast depends on, and the arena and its probe are set up before any call can pass arena
    // pointers.
    void SetUp() override {
        ApiTest::SetUp();
        setContextFactory(createContextVista);
        arena_ = std::make_unique<Arena>();
        Arena& a = *arena_;
        // A fixed, non-silent byte pattern, so buffers fed from the arena carry the same data on
        // every run.
        for (std::size_t i = 0; i < sizeof a.data; ++i) a.data[i] = uint8_t(i * 2654435761u >> 13);
        regions_ = {{a.data, sizeof a.data},         {bytesOf(a.names), sizeof a.names},
                    {bytesOf(a.floats), sizeof a.floats}, {bytesOf(a.ints), sizeof a.ints},
                    {bytesOf(a.dbl), sizeof a.dbl},   {bytesOf(a.flag), sizeof a.flag},
                    {bytesOf(&a.format), sizeof a.format}, {bytesOf(a.attributes), sizeof a.attributes}};
        // The probe captures this copy by value, so the region list it checks stays the one built
        // here.
        const std::vector<Region> regions = regions_;
        // The probe returns true when a range is bad. The third argument is ignored.
        os::host::setPointerProbe([regions](const void* p, std::size_t bytes, bool) {
            auto at = reinterpret_cast<uintptr_t>(p);
            // Any non-empty range below 64 KiB is bad. This covers null and the fake addresses
            // 0x100, 0x200 and 0x300 the pickers hand out. A zero-byte range is never flagged
            // here.
            if (bytes > 0 && at < 0x10000) return true;
            for (const Region& r : regions) {
                auto b = reinterpret_cast<uintptr_t>(r.begin);
                // Inside an arena array, a range is bad when it needs more than the array has
                // left. For example, a pointer 28 bytes into the 32-byte floats asking for 12
                // bytes has 4 left, so it is bad.
                if (at >= b && at < b + r.size) return bytes > r.size - (at - b);
            }
            // Outside the arena (the stack, the library's own memory, string literals) only ranges
            // above 256 MiB are bad, so genuine pointers such as &b in the feed-and-play case
            // pass.
            return bytes > (std::size_t(1) << 28);
        });
    }

    template <class T> static const uint8_t* bytesOf(const T* p) { return reinterpret_cast<const uint8_t*>(p); }

    // Devices A (main) and B (other) with one context each, A current; C
    // opened and closed so that its freed cell is a stale handle.
    void openAll(const WaveFormatExtensible& mainFormat) {
        // Registers one endpoint with its id, GUID number and mix format. The same numbers appear
        // in the DirectSound list below, which maps names onto endpoints.
        auto ep = [&](const wchar_t* id, uint32_t guid, const WaveFormatExtensible& f) {
            os::host::EndpointConfig c = endpoint(id, true, guid);
            c.mixFormat = f;
            os::host::addEndpoint(c);
        };
        ep(kMain.c_str(), 1, mainFormat);
        lastFormat_ = mainFormat;
        ep(kOther.c_str(), 2, floatStereo48k());
        ep(kSpare.c_str(), 3, floatStereo48k());
        os::host::setDirectSound(
            true, {dsDevice(0, "Primary Sound Driver"), dsDevice(1, "Main"), dsDevice(2, "Other"), dsDevice(3, "Spare")},
            {});
        // Opening by name resolves through the DirectSound list set just above, so the list must
        // be in place first.
        devA_ = alcOpenDevice("Main");
        devB_ = alcOpenDevice("Other");
        ALCdevice* c = alcOpenDevice("Spare");
        ASSERT_TRUE(devA_ && devB_ && c);
        // Spare is closed at once. Its handle then points at a freed cell, which pickDevice and
        // pickContext hand back as a stale handle.
        ASSERT_EQ(alcCloseDevice(c), ALC_TRUE);
        staleDevice_ = c;
        ctxA_ = alcCreateContext(devA_, nullptr);
        ctxB_ = alcCreateContext(devB_, nullptr);
        ASSERT_TRUE(ctxA_ && ctxB_);
        // B is made current first because the foreign sources and their buffer must be created in
        // B's context, so that their names are ones A does not know.
        ASSERT_EQ(alcMakeContextCurrent(ctxB_), ALC_TRUE);
        // A few foreign sources that play on B.
        ALuint b = 0;
        alGenBuffers(1, &b);
        // 4800 bytes of mono 16-bit are 2400 samples, about 0.11 s at 22050 Hz. Looping keeps B's
        // three sources playing for the whole run, so B's render thread always has work.
        alBufferData(b, AL_FORMAT_MONO16, arena_->data, 4800, 22050);
        foreignBuffer_ = b;
        for (int i = 0; i < 3; ++i) {
            ALuint s = 0;
            alGenSources(1, &s);
            alSourcei(s, AL_BUFFER, ALint(b));
            alSourcei(s, AL_LOOPING, 1);
            alSourcePlay(s);
            foreign_.push_back(s);
        }
        // openAll's own calls must all succeed, and A must be current before run starts recording
        // expectations, since hasContext compares against ctxA_.
        ASSERT_EQ(alGetError(), AL_NO_ERROR);
        ASSERT_EQ(alcMakeContextCurrent(ctxA_), ALC_TRUE);
        ASSERT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
    }

    // Everything down again; every buffer must be free once its sources are.
    void closeAll() {
        // A run may end during a few context-free steps, so A is made current again before the
        // live names are deleted.
        if (!hasContext()) makeCurrent(ctxA_);
        ASSERT_EQ(alGetError(), AL_NO_ERROR);
        // Sources are stopped and deleted before the buffers, because a buffer still attached to a
        // source may refuse deletion. The message two calls below reports that case.
        for (ALuint s : sources_.live) alSourceStop(s);
        if (!sources_.live.empty()) alDeleteSources(ALsizei(sources_.live.size()), sources_.live.data());
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
        if (!buffers_.live.empty()) alDeleteBuffers(ALsizei(buffers_.live.size()), buffers_.live.data());
        EXPECT_EQ(alGetError(), AL_NO_ERROR) << "a buffer stayed in use after its sources were deleted";
        // buffers_.live is not updated by the delete, so each name in it must now be unknown to
        // the library.
        for (ALuint b : buffers_.live) EXPECT_EQ(alIsBuffer(b), AL_FALSE);
        // The current context is cleared first, because destroying the current context is refused
        // (case 32 checks this).
        ASSERT_EQ(alcMakeContextCurrent(nullptr), ALC_TRUE);
        alcDestroyContext(ctxA_);
        alcDestroyContext(ctxB_);
        EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
        // Devices are closed only after their contexts: case 33 checks that a device with contexts
        // refuses to close.
        EXPECT_EQ(alcCloseDevice(devA_), ALC_TRUE);
        EXPECT_EQ(alcCloseDevice(devB_), ALC_TRUE);
        EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
        // B's buffer goes last, after ctxB_ and its looping sources that held it are gone.
        ALuint fb = foreignBuffer_;
        alDeleteBuffers(1, &fb);
        EXPECT_EQ(alIsBuffer(fb), AL_FALSE);
    }

    // current_ changes only through makeCurrent, and it is only ever ctxA_ or null between steps.
    // Case 37 replaces ctxA_ and sets current_ to the new one, so the comparison stays right.
    bool hasContext() const { return current_ == ctxA_; }
    void makeCurrent(ALCcontext* c) {
        // If the call fails, ASSERT returns before current_ is updated, and the fixture records a
        // fatal failure, which stops the run.
        ASSERT_EQ(alcMakeContextCurrent(c), ALC_TRUE);
        current_ = c;
    }

    // ---- argument pickers ---------------------------------------------------

    ALuint pickSource(Kind& kind) {
        // Of the 20 outcomes: 2 give a deleted name, 2 one of B's sources, 1 zero, 1 a made-up
        // name, 1 a live buffer's name (Maybe), and 13 a live source. With no live sources the
        // default also gives Unknown.
        switch (rng_.below(20)) {
        case 0: case 1: kind = Kind::Unknown; return pickFrom(sources_.gone, 0xDEAD0001u);
        // foreign_ always holds B's three sources from openAll, so below never gets zero here.
        case 2: case 3: kind = Kind::Unknown; return foreign_[rng_.below(uint32_t(foreign_.size()))];
        case 4: kind = Kind::Unknown; return 0;
        case 5: kind = Kind::Unknown; return rng_.pick<ALuint>({0xFFFFFFFFu, 0x80000000u, 0xDEADBEEFu});
        // A buffer name used as a source. The test cannot tell whether the same number also names
        // a source, so the outcome is left open.
        case 6: kind = Kind::Maybe; return pickFrom(buffers_.live, 1);
        default:
            if (sources_.live.empty()) {
                kind = Kind::Unknown;
                return 0xDEAD0002u;
            }
            kind = Kind::Live;
            return sources_.live[rng_.below(uint32_t(sources_.live.size()))];
        }
    }
    ALuint pickBuffer(Kind& kind) {
        switch (rng_.below(20)) {
        // The same split as pickSource. Zero is Maybe because a buffer name of zero is accepted in
        // some calls, and B's buffer counts as Live. Callers that would free or rewrite it swap it
        // for zero, so it stays as openAll made it.
        case 0: case 1: kind = Kind::Unknown; return pickFrom(buffers_.gone, 0xDEAD0003u);
        case 2: kind = Kind::Unknown; return rng_.pick<ALuint>({0xFFFFFFFFu, 0x80000000u, 0xDEADBEEFu});
        case 3: kind = Kind::Maybe; return 0;
        case 4: kind = Kind::Maybe; return pickFrom(sources_.live, 1);
        case 5: kind = Kind::Live; return foreignBuffer_;
        default:
            if (buffers_.live.empty()) {
                kind = Kind::Unknown;
                return 0xDEAD0004u;
            }
            kind = Kind::Live;
            return buffers_.live[rng_.below(uint32_t(buffers_.live.size()))];
        }
    }
    ALuint pickFrom(const std::vector<ALuint>& v, ALuint fallback) {
        // fallback stands in when no name of that state exists yet, for example before any source
        // has been deleted.
        return v.empty() ? fallback : v[rng_.below(uint32_t(v.size()))];
    }
    ALenum pickSourceParam() {
        // About 15 draws in 100 take an unknown parameter, and the rest are uniform over
        // kSourceParams.
        if (rng_.chance(15)) return kUnknownParams[rng_.below(sizeof kUnknownParams / sizeof(ALenum))];
        return kSourceParams[rng_.below(sizeof kSourceParams / sizeof(ALenum))];
    }

    // A pointer for `bytes` at `base`, where `available` bytes of the
    // test's array are left, or a bad one (null, unmapped, or the array's
    // last element when more is needed); `bad` tells which.
    template <class T> T* pickPointer(T* base, std::size_t available, std::size_t bytes, bool& bad) {
        // Null and the unmapped 0x100 each come 1 time in 12, and they are bad only when bytes is
        // non-zero. Case 2 moves to the array's last element when more than one element is needed.
        switch (rng_.below(12)) {
        case 0: bad = bytes > 0; return nullptr;
        case 1: bad = bytes > 0; return reinterpret_cast<T*>(uintptr_t(0x100));
        case 2:
            // For example, floats (32 bytes) asked for 12 bytes returns floats + 7 and marks the
            // pointer bad. When one element is enough, or the array is too small, this falls
            // through to the base.
            if (bytes > sizeof(T) && available >= sizeof(T)) {
                bad = true;
                return base + (available / sizeof(T) - 1);
            }
            [[fallthrough]];
        // The base with `available` bytes is bad only when more than that is needed. For example,
        // alGenSources with n = 70 needs 280 of names' 1024 bytes and is fine.
        default: bad = bytes > available; return base;
        }
    }

    // ---- the step -------------------------------------------------------------

    void expect(std::initializer_list<ALenum> codes) { expected_.assign(codes); }
    // Printed in every failure message of checkAfterStep and the invariant checks. run clears it
    // before each step.
    void describe(const std::string& s) { what_ = s; }
    // While a failed rebuild has taken the output away, a paused source's
    // voice went with it: playing it cannot resume it (it stops, and says
    // so).
    void allowPlayWithoutOutput() {
        // Only appends, so it must come after the step's expect(), which replaces the list.
        if (brokenSteps_ > 0) expected_.push_back(AL_OUT_OF_MEMORY);
    }


    void expectSourcef(ALenum p, float v);
    void expectSourcei(ALenum p, ALint v);
    // Prints the 32-bit pattern, so a negative enum shows as, for example, ffffffff for -1.
    static std::string toHex(ALenum v) {
        std::ostringstream o;
        o << std::hex << uint32_t(v);
        return o.str();
    }
    // Of 8 outcomes: null, the closed Spare, an unmapped address, readable arena memory, context
    // A's handle, device B, and device A twice.
    ALCdevice* pickDevice() {
        switch (rng_.below(8)) {
        case 0: return nullptr;
        case 1: return staleDevice_;
        case 2: return reinterpret_cast<ALCdevice*>(uintptr_t(0x100));
        case 3: return reinterpret_cast<ALCdevice*>(arena_->ints);  // readable, but no device
        case 4: return reinterpret_cast<ALCdevice*>(ctxA_);
        case 5: return devB_;
        default: return devA_;
        }
    }
    // Of 9 outcomes: null, a destroyed context (null while none exist), an unmapped address, arena
    // memory, two device handles, context B, and context A twice.
    ALCcontext* pickContext() {
        switch (rng_.below(9)) {
        case 0: return nullptr;
        case 1: return staleContexts_.empty() ? nullptr : staleContexts_[rng_.below(uint32_t(staleContexts_.size()))];
        case 2: return reinterpret_cast<ALCcontext*>(uintptr_t(0x100));
        case 3: return reinterpret_cast<ALCcontext*>(arena_->ints);
        case 4: return reinterpret_cast<ALCcontext*>(devA_);
        case 5: return reinterpret_cast<ALCcontext*>(staleDevice_);
        case 6: return ctxB_;
        default: return ctxA_;
        }
    }

    void step();
    void checkAfterStep(int stepIndex);
    void checkSourceInvariants(ALuint s);
    void checkEaxRanges(ALuint source);
    void checkProgress();

    // openAll's ASSERTs only return from openAll, so HasFatalFailure is checked before any step.
    // The loop stops at the first failure of any kind, so a single wrong step does not bury itself
    // under follow-on reports.
    void run(uint64_t seed, int steps, const WaveFormatExtensible& format) {
        rng_.s = seed;
        openAll(format);
        if (HasFatalFailure()) return;
        current_ = ctxA_;
        for (int i = 0; i < steps && !HasFailure(); ++i) {
            expected_.clear();
            what_.clear();
            step();
            checkAfterStep(i);
            pace();
            // Every 500th step (i = 499, 999, …) the render thread must still be filling the
            // endpoint. This is skipped while render failures or a lost client would make the
            // check fail.
            if (i % 500 == 499 && failingSteps_ == 0 && brokenSteps_ == 0) checkProgress();
        }
        // Scripted failures are lifted, and a lost client is brought back on the current format,
        // before the last progress check and the teardown need a working context.
        if (failingSteps_ > 0) os::host::setEndpointFailures(kMain, 0);
        if (brokenSteps_ > 0) changeFormat(lastFormat_, 0);
        checkProgress();
        closeAll();
    }

    // Lets the render threads run: each endpoint takes some of what is queued.
    CContextVista* vistaA() const {
        // Goes from the handle through its HandleCell to the context object. This depends on
        // SetUp's factory making every context a CContextVista, and it is valid only while ctxA_
        // is live.
        return static_cast<CContextVista*>(static_cast<CContextBase*>(reinterpret_cast<HandleCell*>(ctxA_)->object));
    }
    // A new mix format on the main endpoint; with `fail`, the rebuild it
    // causes meets that failure (and the run waits for it).
    void changeFormat(const WaveFormatExtensible& f, uint32_t fail) {
        // The rebuild count is read before the change, so the wait below can see the rebuild this
        // change sets off.
        const uint32_t before = vistaA()->RebuildCount();
        os::host::setEndpointFailures(kMain, fail);
        os::host::setMixFormat(kMain, f);
        // Waits up to about 5 s, 5000 × 1 ms, for the count to move. If none comes, it carries on
        // without a check.
        for (int i = 0; i < 5000 && vistaA()->RebuildCount() == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Failures are cleared right after the rebuild, so only that rebuild meets them. Render
        // failures from case 36 are cleared here too.
        os::host::setEndpointFailures(kMain, 0);
        // After a failed rebuild the context has no client for 1 to 50 steps, and pace restores it
        // when they run out. A successful change clears any such countdown.
        brokenSteps_ = fail != 0 ? int(rng_.below(50)) + 1 : 0;
        lastFormat_ = f;
    }

    void pace() {
        // The client comes back by going through a rebuild on the same format with no failure.
        if (brokenSteps_ > 0 && --brokenSteps_ == 0) changeFormat(lastFormat_, 0);  // the client comes back
        if (failingSteps_ > 0 && --failingSteps_ == 0) os::host::setEndpointFailures(kMain, 0);
        // The host signals its client only when it consumes, so each step drains 0 to 599 from the
        // main endpoint, and 30 steps in 100 drain 480 from the other, to keep both render threads
        // running.
        os::host::consume(kMain, rng_.below(600));
        if (rng_.chance(30)) os::host::consume(kOther, 480);
    }

    std::unique_ptr<Arena> arena_;
    std::vector<Region> regions_;
    Rng rng_{1};
    ALCdevice *devA_ = nullptr, *devB_ = nullptr, *staleDevice_ = nullptr;
    ALCcontext *ctxA_ = nullptr, *ctxB_ = nullptr, *current_ = nullptr;
    // Handles of destroyed contexts, passed back as stale handles. The test never reads through
    // them itself.
    std::vector<ALCcontext*> staleContexts_;
    // What the test knows of its own names in context A. B's sources are kept apart in foreign_.
    Names sources_, buffers_;
    std::vector<ALuint> foreign_;
    ALuint foreignBuffer_ = 0;
    // Empty means the step expects no exact code. checkAfterStep then only checks that the code is
    // a valid one.
    std::vector<ALenum> expected_;
    std::string what_;
    // Counts down in checkAfterStep. When it reaches zero, A is made current again.
    int noContextSteps_ = 0;
    int failingSteps_ = 0;
    int brokenSteps_ = 0;  // steps left without a client after a failed rebuild
    WaveFormatExtensible lastFormat_{};  // the main endpoint's mix format now
};

// The AL error codes are contiguous, so any value from AL_INVALID_NAME to AL_OUT_OF_MEMORY, or
// zero, is a valid code.
bool validAlError(ALenum e) { return e == AL_NO_ERROR || (e >= AL_INVALID_NAME && e <= AL_OUT_OF_MEMORY); }

void HostileInputTest::checkAfterStep(int stepIndex) {
    // Both error slots are read, and so cleared, first, so the later queries start clean and their
    // own result can be checked.
    ALenum e = alGetError();
    ALCenum ce0 = alcGetError(nullptr);
    // Many steps expect no ALC code, so any code in the ALC range is accepted.
    EXPECT_TRUE(ce0 == ALC_NO_ERROR || (ce0 >= ALC_INVALID_DEVICE && ce0 <= ALC_INVALID_VALUE));
    if (!hasContext()) {
        // Without a current context every AL call of the step must report AL_INVALID_OPERATION,
        // whatever its arguments.
        EXPECT_EQ(e, AL_INVALID_OPERATION) << "no current context, step " << stepIndex << ": " << what_;
        if (--noContextSteps_ <= 0) {
            makeCurrent(ctxA_);
            // Calls made while A was not current must not have left an error in A's slot.
            EXPECT_EQ(alGetError(), AL_NO_ERROR) << "calls without a context recorded an error in it";
        }
        return;
    }
    // An out-of-range code stops the run at once, since later steps would read the same broken
    // state.
    ASSERT_TRUE(validAlError(e)) << std::hex << e << " step " << std::dec << stepIndex << ": " << what_;
    if (!expected_.empty()) {
        bool ok = std::find(expected_.begin(), expected_.end(), e) != expected_.end();
        std::ostringstream want;
        for (ALenum x : expected_) want << std::hex << "0x" << x << " ";
        EXPECT_TRUE(ok) << "step " << stepIndex << ": " << what_ << " gave 0x" << std::hex << e << ", want one of "
                        << want.str();
    }
    // Checks one live source chosen by the generator, so these checks are part of the seeded
    // sequence too.
    if (!sources_.live.empty()) checkSourceInvariants(sources_.live[rng_.below(uint32_t(sources_.live.size()))]);
    // Starts at -1 so that an unwritten output fails the check.
    ALfloat g = -1;
    alGetListenerf(AL_GAIN, &g);
    EXPECT_TRUE(g >= 0.0f) << "listener gain " << g << " after " << what_;
    // The checks' own queries must not record anything.
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// Whatever was sent, the EAX 2.0 listener record and a source's buffer
// record stay inside their ranges.
void HostileInputTest::checkEaxRanges(ALuint source) {
    // The same GUIDs as the third and fourth entries of kSets in step's EAX case, and the fourth
    // is treated there as a buffer set.
    static const MrvGuid kL2 = {0x0306A6A8, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}};
    static const MrvGuid kB2 = {0x0306A6A7, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}};
    // Per field: 'i' int32, 'u' uint32, 'f' float, and the inclusive range.
    struct F {
        char kind;
        double lo, hi;
    };
    // 14 fields of 4 bytes give the 56 bytes passed to EAXGet below. kBuffer's 13 fields give 52.
    static const F kListener[14] = {{'i', -10000, 0}, {'i', -10000, 0}, {'f', 0, 10},   {'f', 0.1, 20},
                                    {'f', 0.1, 2},    {'i', -10000, 1000}, {'f', 0, 0.3}, {'i', -10000, 2000},
                                    {'f', 0, 0.1},    {'u', 0, 25},     {'f', 1, 100},  {'f', 0, 1},
                                    {'f', -100, 0},   {'u', 0, 63}};
    static const F kBuffer[13] = {{'i', -10000, 1000}, {'i', -10000, 0}, {'i', -10000, 1000}, {'i', -10000, 0},
                                  {'f', 0, 10},        {'i', -10000, 0}, {'f', 0, 1},         {'i', -10000, 0},
                                  {'f', 0, 1},         {'f', 0, 10},     {'i', -10000, 0},    {'f', 0, 10},
                                  {'u', 0, 7}};
    // The float bounds are turned into float before comparing, so a stored float(0.1) counts as
    // inside [0.1, 20] even though it is not exactly the double 0.1. A stored NaN fails both
    // comparisons.
    auto check = [&](const F* fields, int n, const uint32_t* words, const char* what) {
        for (int i = 0; i < n; ++i) {
            double v;
            if (fields[i].kind == 'f') {
                float f;
                std::memcpy(&f, &words[i], 4);
                v = f;
                EXPECT_TRUE(float(fields[i].lo) <= f && f <= float(fields[i].hi)) << what << " field " << i << " " << f;
                continue;
            }
            // 'i' reads the word as signed and 'u' as unsigned. For example, 0xFFFFFFFF is -1
            // under 'i' (within -10000..0) but 4294967295 under 'u' (out of range).
            v = fields[i].kind == 'i' ? double(int32_t(words[i])) : double(words[i]);
            EXPECT_TRUE(fields[i].lo <= v && v <= fields[i].hi) << what << " field " << i << " " << v << " after " << what_;
        }
    };
    uint32_t r[14] = {};
    // Called only with a current context, and then the listener record must always be readable.
    ASSERT_EQ(EAXGet(&kL2, 1, 0, r, 56), 0);
    check(kListener, 14, r, "listener");
    // The buffer record is checked only for a live source, and only when the read succeeds.
    if (source != 0 && EAXGet(&kB2, 1, source, r, 52) == 0) check(kBuffer, 13, r, "buffer");
}

void HostileInputTest::checkSourceInvariants(ALuint s) {
    // Each output starts outside its valid range (state and type 0, counts and looping -1), so a
    // query that writes nothing fails below.
    ALint state = 0, queued = -1, processed = -1, type = 0, looping = -1;
    alGetSourcei(s, AL_SOURCE_STATE, &state);
    alGetSourcei(s, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(s, AL_BUFFERS_PROCESSED, &processed);
    alGetSourcei(s, AL_SOURCE_TYPE, &type);
    alGetSourcei(s, AL_LOOPING, &looping);
    // The four source states are contiguous, from AL_INITIAL to AL_STOPPED.
    EXPECT_TRUE(state >= AL_INITIAL && state <= AL_STOPPED) << std::hex << state << " after " << what_;
    EXPECT_TRUE(type == AL_UNDETERMINED || type == AL_STATIC || type == AL_STREAMING) << std::hex << type;
    EXPECT_GE(queued, 0);
    EXPECT_GE(processed, 0);
    EXPECT_LE(processed, queued) << "after " << what_;
    EXPECT_TRUE(looping == 0 || looping == 1);
    // A static source holds its one buffer, or none after AL_BUFFER named one without data.
    if (type == AL_STATIC) { EXPECT_LE(queued, 1) << "after " << what_; }
    // A queue without data is processed only by the play that ended it at once.
    if (type == AL_UNDETERMINED && state != AL_STOPPED) { EXPECT_EQ(processed, 0) << "after " << what_; }
    // AL_GAIN has no upper bound here, but any NaN or negative gain fails. The other three must
    // stay within [0, 1].
    struct {
        ALenum p;
        float lo, hi;
    } ranges[] = {{AL_GAIN, 0.0f, kInf}, {AL_MIN_GAIN, 0.0f, 1.0f}, {AL_MAX_GAIN, 0.0f, 1.0f},
                  {AL_CONE_OUTER_GAIN, 0.0f, 1.0f}};
    for (auto& r : ranges) {
        ALfloat v = kNaN;
        alGetSourcef(s, r.p, &v);
        EXPECT_TRUE(v >= r.lo && v <= r.hi) << std::hex << r.p << " = " << v << " after " << what_;
    }
    ALfloat offset = kNaN;
    alGetSourcef(s, AL_BYTE_OFFSET, &offset);
    // The byte offset must be a finite, non-negative number, whatever offsets and data were sent.
    EXPECT_TRUE(offset >= 0.0f && std::isfinite(offset)) << "byte offset " << offset << " after " << what_;
    // Every query above names a live source with a known parameter, so none may record an error.
    EXPECT_EQ(alGetError(), AL_NO_ERROR) << "queries of a live source after " << what_;
}

// While a client runs, what the endpoint takes is made up again. The host
// endpoint signals its client only when it consumes, so a client restarted
// by a rebuild (empty, no event pending) is kicked again while waiting.
void HostileInputTest::checkProgress() {
    // While the endpoint is not started (for example, its client is gone), there is nothing to
    // check.
    if (!os::host::isStarted(kMain)) return;
    CContextVista* vista = vistaA();
    const uint32_t passes = vista->PassCount();
    // Takes everything queued, so the wait below can only succeed if the render thread writes
    // again.
    os::host::consume(kMain, 1u << 20);
    bool refilled = false;
    for (int i = 0; i < 100 && !refilled; ++i) {
        // Up to 100 waits of 50 ms, about 5 s in all, for at least one unit queued. The
        // zero-length consume between waits signals a client that was restarted without an event
        // pending.
        refilled = os::host::waitQueued(kMain, 1, 50) > 0;
        if (!refilled) os::host::consume(kMain, 0);
    }
    EXPECT_TRUE(refilled) << "the render thread stopped filling the endpoint: passes " << passes << " -> "
                          << vista->PassCount() << ", rebuilds " << vista->RebuildCount() << ", last call "
                          << what_;
}

void HostileInputTest::step() {
    Arena& a = *arena_;
    Kind kind = Kind::Live;
    bool bad = false;
    // 44 outcomes. Cases 0 to 37 have one, two or three each, 42 and 43 go to EAX, and 38 to 41
    // fall to feed-and-play, which makes it 4 in 44.
    switch (rng_.below(44)) {
    case 0: {  // alGenSources
        // A weighted count. 70 still fits in names, INT_MAX does not (a bad pointer), and zero and
        // the negatives test the count checks.
        ALsizei n = rng_.pick<ALsizei>({1, 1, 2, 3, 0, -1, INT_MIN, 70, INT_MAX});
        ALuint* out = pickPointer(a.names, sizeof a.names, n > 0 ? std::size_t(n) * 4 : 0, bad);
        // Cleared after the pointer is chosen, so only names the call writes are non-zero
        // afterwards.
        std::fill(std::begin(a.names), std::end(a.names), 0u);
        describe("alGenSources n=" + std::to_string(n));
        alGenSources(n, out);
        // The checks run in order: a zero count succeeds, then a negative count or bad pointer
        // gives AL_INVALID_VALUE, then more than 66 sources gives AL_OUT_OF_MEMORY. For example,
        // 65 live plus n = 2 makes 67. The same 66 is the total source budget case 30 checks.
        if (n == 0) expect({AL_NO_ERROR});
        else if (n < 0 || bad) expect({AL_INVALID_VALUE});
        else if (sources_.live.size() + std::size_t(n) > 66) expect({AL_OUT_OF_MEMORY});
        else expect({AL_NO_ERROR});
        // Names are recorded only when they went into the test's own array. The 256 cap keeps the
        // loop inside names.
        if (out == a.names && !bad && n > 0)
            for (ALsizei i = 0; i < n && i < 256; ++i)
                if (a.names[i] != 0) sources_.live.push_back(a.names[i]);
        break;
    }
    case 1: {  // alDeleteSources
        // below(3) gives 0 to 2, and 10 times in 100 it is shifted down by 2, so n runs from -2 to
        // 2. For example, 0 shifted gives -2.
        ALsizei n = ALsizei(rng_.below(3)) + (rng_.chance(10) ? -2 : 0);
        bool allLive = true;
        for (ALsizei i = 0; i < n; ++i) {
            a.names[i] = pickSource(kind);
            allLive = allLive && kind == Kind::Live;
        }
        const ALuint* in = pickPointer(a.names, sizeof a.names, n > 0 ? std::size_t(n) * 4 : 0, bad);
        describe("alDeleteSources n=" + std::to_string(n));
        alDeleteSources(n, in);
        if (n == 0) expect({AL_NO_ERROR});
        else if (n < 0 || bad) expect({AL_INVALID_VALUE});
        else if (allLive) expect({AL_NO_ERROR});
        // Each name is asked about afterwards, so whether the library deleted none or some of a
        // mixed list, the test's lists follow it. The query is made only with a context and a
        // valid count and pointer.
        if (hasContext() && n > 0 && !bad)
            for (ALsizei i = 0; i < n; ++i)
                if (alIsSource(a.names[i]) == AL_FALSE) sources_.forget(a.names[i]);
        break;
    }
    case 2: {  // alGenBuffers
        // Generation stops at 49 live buffers, so no buffer count ever reaches an out-of-memory
        // limit and no such code is expected.
        if (buffers_.live.size() > 48) break;
        ALsizei n = rng_.pick<ALsizei>({1, 1, 2, 4, 0, -1, INT_MIN});
        ALuint* out = pickPointer(a.names, sizeof a.names, n > 0 ? std::size_t(n) * 4 : 0, bad);
        std::fill(std::begin(a.names), std::end(a.names), 0u);
        describe("alGenBuffers n=" + std::to_string(n));
        alGenBuffers(n, out);
        if (n == 0) expect({AL_NO_ERROR});
        else if (n < 0 || bad) expect({AL_INVALID_VALUE});
        else expect({AL_NO_ERROR});
        if (out == a.names && !bad)
            for (ALsizei i = 0; i < n; ++i)
                if (a.names[i] != 0) buffers_.live.push_back(a.names[i]);
        break;
    }
    case 3: {  // alDeleteBuffers
        ALsizei n = ALsizei(rng_.below(3)) + (rng_.chance(10) ? -2 : 0);
        bool anyUnknown = false;
        for (ALsizei i = 0; i < n; ++i) {
            a.names[i] = pickBuffer(kind);
            // B's buffer is swapped for zero, so openAll's buffer survives for closeAll.
            if (a.names[i] == foreignBuffer_) a.names[i] = 0;
            anyUnknown = anyUnknown || kind == Kind::Unknown;
        }
        const ALuint* in = pickPointer(a.names, sizeof a.names, n > 0 ? std::size_t(n) * 4 : 0, bad);
        describe("alDeleteBuffers n=" + std::to_string(n));
        alDeleteBuffers(n, in);
        if (n == 0) expect({AL_NO_ERROR});
        else if (n < 0 || bad) expect({AL_INVALID_VALUE});
        else if (anyUnknown) expect({AL_INVALID_NAME, AL_INVALID_OPERATION});
        if (n > 0 && !bad)
            for (ALsizei i = 0; i < n; ++i)
                if (a.names[i] != 0 && alIsBuffer(a.names[i]) == AL_FALSE) buffers_.forget(a.names[i]);
        break;
    }
    case 4: case 5: {  // alBufferData
        ALuint b = pickBuffer(kind);
        if (b == foreignBuffer_) b = 0;
        ALenum format = rng_.pick<ALenum>({AL_FORMAT_MONO8, AL_FORMAT_MONO16, AL_FORMAT_STEREO8, AL_FORMAT_STEREO16,
                                           AL_FORMAT_MONO16, AL_FORMAT_STEREO16, 0, 0x10010, 0x1104, -1, INT_MIN});
        ALsizei size = rng_.pick<ALsizei>({0, 1, 2, 3, 4, 5, 6, 7, 441, 882, 1764, 4000, 9600, 65535, 65536, 65537,
                                           -1, INT_MIN, INT_MAX});
        ALsizei freq = rng_.pick<ALsizei>({0, 1, 2, 199, 8000, 11025, 22050, 44100, 48000, 96000, 192000, 192001,
                                           INT_MAX, -1, INT_MIN});
        const ALvoid* data = pickPointer(a.data, sizeof a.data, size > 0 ? std::size_t(size) : 0, bad);
        describe("alBufferData fmt=" + std::to_string(format) + " size=" + std::to_string(size) +
                 " freq=" + std::to_string(freq));
        alBufferData(b, format, data, size, freq);
        // The number of bytes one sample frame needs: 1 for mono 8-bit, 4 for stereo 16-bit, 2
        // otherwise, and unknown formats are also given 2.
        int align = format == AL_FORMAT_MONO8 ? 1 : format == AL_FORMAT_STEREO16 ? 4 : 2;
        // The four standard formats are contiguous, from AL_FORMAT_MONO8 to AL_FORMAT_STEREO16.
        bool known = format >= AL_FORMAT_MONO8 && format <= AL_FORMAT_STEREO16;
        // The name is judged before the data. The count and pointer come next, then the rate,
        // format and alignment, and a sound request may still be refused if a playing source holds
        // the buffer.
        if (kind == Kind::Unknown || b == 0) expect({AL_INVALID_NAME});
        else if (kind == Kind::Live && (size < 0 || bad)) expect({AL_INVALID_VALUE});
        else if (kind == Kind::Live && (uint32_t(freq) > 192000u || uint32_t(freq) < 100u || !known ||
                                        size % align != 0))
            expect({AL_INVALID_VALUE, AL_INVALID_OPERATION});
        else if (kind == Kind::Live) expect({AL_NO_ERROR, AL_INVALID_OPERATION});
        break;
    }
    case 6: {  // alMrvBufferData
        ALuint b = pickBuffer(kind);
        if (b == foreignBuffer_) b = 0;
        WaveFormatExtensible& f = a.format;
        f = {};
        // Random format fields, each list mixing sound and broken values. In 80 draws of 100 the
        // block size matches channels × whole bytes per sample, and the byte rate is derived from
        // it with unsigned arithmetic, modulo 2^32.
        f.format.formatTag = rng_.pick<uint16_t>({1, 3, 0xFFFE, 0xFFFE, 2, 0});
        f.format.channels = rng_.pick<uint16_t>({1, 2, 2, 4, 6, 8, 0, 3, 5, 9, 0xFFFF});
        f.format.bitsPerSample = rng_.pick<uint16_t>({8, 16, 16, 24, 32, 0, 12, 64, 0xFFFF});
        f.format.samplesPerSec = rng_.pick<uint32_t>({44100, 48000, 22050, 8000, 96000, 192000, 0, 1, 99, 384000,
                                                      0xFFFFFFFFu, 0x80000000u});
        f.format.blockAlign = rng_.chance(80) ? uint16_t(f.format.channels * (f.format.bitsPerSample / 8))
                                               : rng_.pick<uint16_t>({0, 1, 3, 0xFFFF});
        f.format.avgBytesPerSec = f.format.samplesPerSec * f.format.blockAlign;
        f.format.cbSize = rng_.pick<uint16_t>({22, 22, 0, 21, 0xFFFF});
        f.validBitsPerSample = rng_.chance(80) ? f.format.bitsPerSample : rng_.pick<uint16_t>({0, 20, 0xFFFF});
        f.channelMask = rng_.pick<uint32_t>({0, 3, 4, 0x3F, 0xFFFFFFFFu});
        f.subFormat = rng_.pick<Guid>({kPcmSubtype, kSubtypeIeeeFloat, kNullGuid});
        ALsizei size = rng_.pick<ALsizei>({0, 1, 7, 4000, 4096, 9600, 65536, 65537, -1, INT_MAX});
        const ALvoid* data = pickPointer(a.data, sizeof a.data, size > 0 ? std::size_t(size) : 0, bad);
        bool badFormat = false;
        const WaveFormatEx* fp = &f.format;
        switch (rng_.below(10)) {
        // A null or unmapped format pointer has to be refused as a value error before anything
        // reads it. The probe flags 0x200 because it lies below 64 KiB.
        case 0: fp = nullptr; badFormat = true; break;
        case 1: fp = reinterpret_cast<const WaveFormatEx*>(uintptr_t(0x200)); badFormat = true; break;
        default: break;
        }
        describe("alMrvBufferData tag=" + std::to_string(f.format.formatTag) + " ch=" +
                 std::to_string(f.format.channels) + " bits=" + std::to_string(f.format.bitsPerSample) +
                 " rate=" + std::to_string(f.format.samplesPerSec) + " size=" + std::to_string(size));
        alMrvBufferData(b, fp, data, size);
        // Only name, count and pointer errors have an exact code. Whether the format itself is
        // accepted is not decided here, so any valid code passes.
        if (kind == Kind::Unknown || b == 0) expect({AL_INVALID_NAME});
        else if (kind == Kind::Live && (size < 0 || bad || badFormat)) expect({AL_INVALID_VALUE});
        break;
    }
    case 7: case 8: {  // alSourceQueueBuffers
        ALuint s = pickSource(kind);
        ALsizei n = rng_.pick<ALsizei>({1, 1, 1, 2, 3, 5, 0, -1, INT_MIN});
        bool anyUnknown = false;
        for (ALsizei i = 0; i < n; ++i) {
            Kind k;
            // A tenth of entries are zero, the null buffer. Those are left out of anyUnknown, so
            // only a deleted or made-up buffer name makes the call refuse.
            a.names[i] = rng_.chance(10) ? 0 : pickBuffer(k);
            if (a.names[i] != 0 && k == Kind::Unknown) anyUnknown = true;
        }
        const ALuint* in = pickPointer(a.names, sizeof a.names, n > 0 ? std::size_t(n) * 4 : 0, bad);
        describe("alSourceQueueBuffers n=" + std::to_string(n));
        alSourceQueueBuffers(s, n, in);
        if (kind == Kind::Unknown) expect({AL_INVALID_NAME});
        else if (kind == Kind::Live && (n < 0 || bad || anyUnknown)) expect({AL_INVALID_NAME});
        break;
    }
    case 9: {  // alSourceUnqueueBuffers
        ALuint s = pickSource(kind);
        // 256 entries fill names exactly (1024 bytes), and INT_MAX asks for more and so is bad.
        ALsizei n = rng_.pick<ALsizei>({1, 1, 2, 4, 0, 255, 256, -1, INT_MAX});
        ALuint* out = pickPointer(a.names, sizeof a.names, n > 0 ? std::size_t(n) * 4 : 0, bad);
        describe("alSourceUnqueueBuffers n=" + std::to_string(n));
        alSourceUnqueueBuffers(s, n, out);
        if (kind == Kind::Unknown) expect({AL_INVALID_NAME});
        else if (kind == Kind::Live && n == 0) expect({AL_NO_ERROR});
        else if (kind == Kind::Live && (n < 0 || bad)) expect({AL_INVALID_VALUE});
        else if (kind == Kind::Live) expect({AL_NO_ERROR, AL_INVALID_VALUE, AL_INVALID_OPERATION});
        break;
    }
    case 10: case 11: case 12: {  // the four playback calls
        ALuint s = pickSource(kind);
        int which = int(rng_.below(4));
        describe("playback call " + std::to_string(which));
        switch (which) {
        case 0: alSourcePlay(s); break;
        case 1: alSourcePause(s); break;
        case 2: alSourceStop(s); break;
        default: alSourceRewind(s); break;
        }
        // A Maybe source also accepts a name error. While the client is gone, a play may also give
        // AL_OUT_OF_MEMORY (see allowPlayWithoutOutput).
        expect({kind == Kind::Unknown ? AL_INVALID_NAME : AL_NO_ERROR});
        if (kind == Kind::Maybe) expected_.push_back(AL_INVALID_NAME);
        if (which == 0 && kind != Kind::Unknown) allowPlayWithoutOutput();
        break;
    }
    case 13: {  // the batch forms
        // 0 to 3 names, and 10 times in 100 shifted down by 3, so n runs from -3 to 3.
        ALsizei n = ALsizei(rng_.below(4)) + (rng_.chance(10) ? -3 : 0);
        bool allLive = true;
        for (ALsizei i = 0; i < n; ++i) {
            a.names[i] = pickSource(kind);
            allLive = allLive && kind == Kind::Live;
        }
        const ALuint* in = pickPointer(a.names, sizeof a.names, n > 0 ? std::size_t(n) * 4 : 0, bad);
        int which = int(rng_.below(4));
        describe("batch playback call " + std::to_string(which) + " n=" + std::to_string(n));
        switch (which) {
        case 0: alSourcePlayv(n, in); break;
        case 1: alSourcePausev(n, in); break;
        case 2: alSourceStopv(n, in); break;
        default: alSourceRewindv(n, in); break;
        }
        if (n < 0 || bad) expect({AL_INVALID_VALUE});
        else if (allLive) expect({AL_NO_ERROR});
        if (which == 0 && allLive && n > 0 && !bad) allowPlayWithoutOutput();
        break;
    }
    case 14: case 15: case 16: {  // alSourcef
        ALuint s = pickSource(kind);
        ALenum p = pickSourceParam();
        float v = hostileFloat(rng_);
        describe("alSourcef 0x" + toHex(p) + " " + std::to_string(v));
        alSourcef(s, p, v);
        if (kind == Kind::Unknown) expect({AL_INVALID_NAME});
        else if (kind == Kind::Live) expectSourcef(p, v);
        break;
    }
    case 17: {  // alSource3f / alSource3i
        ALuint s = pickSource(kind);
        // 80 draws in 100 hit the three vector parameters, and the rest come from pickSourceParam.
        // That draws 30 in 100 calls as integers, which can never carry NaN.
        ALenum p = rng_.chance(80) ? rng_.pick<ALenum>({AL_POSITION, AL_VELOCITY, AL_DIRECTION}) : pickSourceParam();
        bool asInt = rng_.chance(30);
        float v[3];
        ALint iv[3];
        for (int i = 0; i < 3; ++i) {
            v[i] = hostileFloat(rng_);
            iv[i] = hostileInt(rng_);
        }
        describe(std::string(asInt ? "alSource3i" : "alSource3f") + " 0x" + toHex(p));
        if (asInt) alSource3i(s, p, iv[0], iv[1], iv[2]);
        else alSource3f(s, p, v[0], v[1], v[2]);
        bool vector = p == AL_POSITION || p == AL_VELOCITY || p == AL_DIRECTION;
        bool nan = !asInt && (std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2]));
        // A direction is normalised: infinite components are refused too.
        if (p == AL_DIRECTION && !asInt) nan = !(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]));
        if (kind == Kind::Unknown) expect({AL_INVALID_NAME});
        else if (kind == Kind::Live) expect({!vector ? AL_INVALID_ENUM : nan ? AL_INVALID_VALUE : AL_NO_ERROR});
        break;
    }
    case 18: {  // alSourcefv / alSourceiv
        ALuint s = pickSource(kind);
        ALenum p = pickSourceParam();
        bool asInt = rng_.chance(50);
        // Both arrays are refilled on every call, so the values read through a good pointer are
        // always fresh hostile ones.
        for (auto& f : a.floats) f = hostileFloat(rng_);
        for (auto& i : a.ints) i = hostileInt(rng_);
        bool vector = p == AL_POSITION || p == AL_VELOCITY || p == AL_DIRECTION;
        describe(std::string(asInt ? "alSourceiv" : "alSourcefv") + " 0x" + toHex(p));
        if (asInt) alSourceiv(s, p, pickPointer(a.ints, sizeof a.ints, vector ? 12 : 4, bad));
        else alSourcefv(s, p, pickPointer(a.floats, sizeof a.floats, vector ? 12 : 4, bad));
        // The vector forms probe the bytes a known parameter uses before anything else.
        bool known = vector || (asInt ? isSourceIntParam(p) && p != AL_PAN_MRV : isSourceFloatParam(p));
        // For a known parameter the pointer is probed before the source name is looked up, so a
        // bad pointer wins even on an unknown source.
        if (bad && known) expect({AL_INVALID_VALUE, AL_INVALID_ENUM});
        else if (kind == Kind::Unknown) expect({AL_INVALID_NAME});
        break;
    }
    case 19: case 20: case 21: {  // alSourcei
        ALuint s = pickSource(kind);
        ALenum p = pickSourceParam();
        // Half the draws are hostile, half are 0, 1 or 2. For AL_BUFFER, 70 draws in 100 pass a
        // buffer name of any kind instead.
        ALint v = rng_.chance(50) ? hostileInt(rng_) : ALint(rng_.below(3));
        if (p == AL_BUFFER && rng_.chance(70)) {
            Kind bk;
            v = ALint(pickBuffer(bk));
        }
        describe("alSourcei 0x" + toHex(p) + " " + std::to_string(v));
        alSourcei(s, p, v);
        if (kind == Kind::Unknown) expect({AL_INVALID_NAME});
        else if (kind == Kind::Live) expectSourcei(p, v);
        break;
    }
    case 22: {  // alGetSourcef / alGetSource3f / alGetSourcefv
        ALuint s = pickSource(kind);
        ALenum p = pickSourceParam();
        int form = int(rng_.below(3));
        describe("float getter " + std::to_string(form) + " 0x" + toHex(p));
        if (form == 0) {
            ALfloat* out = pickPointer(a.floats, sizeof a.floats, 4, bad);
            alGetSourcef(s, p, out);
            if (bad) expect({AL_INVALID_VALUE});
            else if (kind == Kind::Unknown) expect({AL_INVALID_NAME});
        } else if (form == 1) {
            bool b1 = false, b2 = false, b3 = false;
            ALfloat* o1 = pickPointer(a.floats, sizeof a.floats, 4, b1);
            // Each of the three outputs is picked on its own, with the array space left after its
            // offset. For example, the second starts one float in, with 28 of the 32 bytes left.
            ALfloat* o2 = pickPointer(a.floats + 1, sizeof a.floats - 4, 4, b2);
            ALfloat* o3 = pickPointer(a.floats + 2, sizeof a.floats - 8, 4, b3);
            alGetSource3f(s, p, o1, o2, o3);
            if (b1 || b2 || b3) expect({AL_INVALID_VALUE});
            else if (kind == Kind::Unknown) expect({AL_INVALID_NAME});
        } else {
            bool vector = p == AL_POSITION || p == AL_VELOCITY || p == AL_DIRECTION;
            // The array form gets a pointer sized for the parameter but no expected code at all.
            // Only validity and the later invariants are checked.
            alGetSourcefv(s, p, pickPointer(a.floats, sizeof a.floats, vector ? 12 : 4, bad));
        }
        break;
    }
    case 23: {  // alGetSourcei / alGetSource3i / alGetSourceiv
        ALuint s = pickSource(kind);
        ALenum p = pickSourceParam();
        int form = int(rng_.below(3));
        describe("int getter " + std::to_string(form) + " 0x" + toHex(p));
        if (form == 0) {
            ALint* out = pickPointer(a.ints, sizeof a.ints, 4, bad);
            alGetSourcei(s, p, out);
            if (bad) expect({AL_INVALID_VALUE});
            else if (kind == Kind::Unknown) expect({AL_INVALID_NAME});
        } else if (form == 1) {
            bool b1 = false, b2 = false, b3 = false;
            ALint* o1 = pickPointer(a.ints, sizeof a.ints, 4, b1);
            ALint* o2 = pickPointer(a.ints + 1, sizeof a.ints - 4, 4, b2);
            ALint* o3 = pickPointer(a.ints + 2, sizeof a.ints - 8, 4, b3);
            alGetSource3i(s, p, o1, o2, o3);
            if (b1 || b2 || b3) expect({AL_INVALID_VALUE});
            else if (kind == Kind::Unknown) expect({AL_INVALID_NAME});
        } else {
            bool vector = p == AL_POSITION || p == AL_VELOCITY || p == AL_DIRECTION;
            alGetSourceiv(s, p, pickPointer(a.ints, sizeof a.ints, vector ? 12 : 4, bad));
        }
        break;
    }
    case 24: case 25: {  // listener setters
        ALenum p = rng_.chance(85) ? rng_.pick<ALenum>({AL_GAIN, AL_POSITION, AL_VELOCITY, AL_ORIENTATION})
                                   : kUnknownParams[rng_.below(sizeof kUnknownParams / sizeof(ALenum))];
        for (auto& f : a.floats) f = hostileFloat(rng_);
        for (auto& i : a.ints) i = hostileInt(rng_);
        int form = int(rng_.below(6));
        describe("listener setter " + std::to_string(form) + " 0x" + toHex(p));
        // Bytes a parameter needs: 24 for AL_ORIENTATION's six floats, 4 for AL_GAIN, and 12
        // otherwise, including unknown parameters.
        std::size_t bytes = p == AL_ORIENTATION ? 24 : p == AL_GAIN ? 4 : 12;
        switch (form) {
        case 0: {
            float v = hostileFloat(rng_);
            alListenerf(p, v);
            // Gain must be finite and non-negative. Scalar calls to the vector parameters get no
            // exact code.
            if (p == AL_GAIN) expect({std::isfinite(v) && v >= 0 ? AL_NO_ERROR : AL_INVALID_VALUE});
            else if (p != AL_POSITION && p != AL_VELOCITY && p != AL_ORIENTATION) expect({AL_INVALID_ENUM});
            break;
        }
        case 1: {
            float x = hostileFloat(rng_), y = hostileFloat(rng_), z = hostileFloat(rng_);
            alListener3f(p, x, y, z);
            if (p == AL_POSITION || p == AL_VELOCITY)
                expect({std::isnan(x) || std::isnan(y) || std::isnan(z) ? AL_INVALID_VALUE : AL_NO_ERROR});
            break;
        }
        case 2: alListenerfv(p, pickPointer(a.floats, sizeof a.floats, bytes, bad)); break;
        // No listener parameter takes a single integer, so every parameter, AL_GAIN included, must
        // be refused as an enum.
        case 3: alListeneri(p, hostileInt(rng_)); expect({AL_INVALID_ENUM}); break;
        case 4:
            alListener3i(p, hostileInt(rng_), hostileInt(rng_), hostileInt(rng_));
            if (p == AL_POSITION || p == AL_VELOCITY) expect({AL_NO_ERROR});
            break;
        default: alListeneriv(p, pickPointer(a.ints, sizeof a.ints, bytes, bad)); break;
        }
        break;
    }
    case 26: {  // listener getters
        ALenum p = rng_.chance(85) ? rng_.pick<ALenum>({AL_GAIN, AL_POSITION, AL_VELOCITY, AL_ORIENTATION})
                                   : kUnknownParams[rng_.below(sizeof kUnknownParams / sizeof(ALenum))];
        int form = int(rng_.below(6));
        std::size_t bytes = p == AL_ORIENTATION ? 24 : p == AL_GAIN ? 4 : 12;
        describe("listener getter " + std::to_string(form) + " 0x" + toHex(p));
        switch (form) {
        case 0:
            // The getters are judged only on their pointers. Unknown parameters get no exact code
            // here.
            alGetListenerf(p, pickPointer(a.floats, sizeof a.floats, 4, bad));
            if (bad) expect({AL_INVALID_VALUE});
            break;
        case 1: {
            bool b1 = false, b2 = false, b3 = false;
            ALfloat* o1 = pickPointer(a.floats, sizeof a.floats, 4, b1);
            ALfloat* o2 = pickPointer(a.floats + 1, sizeof a.floats - 4, 4, b2);
            ALfloat* o3 = pickPointer(a.floats + 2, sizeof a.floats - 8, 4, b3);
            alGetListener3f(p, o1, o2, o3);
            if (b1 || b2 || b3) expect({AL_INVALID_VALUE});
            break;
        }
        case 2: alGetListenerfv(p, pickPointer(a.floats, sizeof a.floats, bytes, bad)); break;
        case 3: alGetListeneri(p, pickPointer(a.ints, sizeof a.ints, 4, bad)); break;
        case 4: {
            bool b1 = false, b2 = false, b3 = false;
            ALint* o1 = pickPointer(a.ints, sizeof a.ints, 4, b1);
            ALint* o2 = pickPointer(a.ints + 1, sizeof a.ints - 4, 4, b2);
            ALint* o3 = pickPointer(a.ints + 2, sizeof a.ints - 8, 4, b3);
            alGetListener3i(p, o1, o2, o3);
            break;
        }
        default: alGetListeneriv(p, pickPointer(a.ints, sizeof a.ints, bytes, bad)); break;
        }
        break;
    }
    case 27: {  // global 3D settings
        float v = hostileFloat(rng_);
        int which = int(rng_.below(4));
        describe("global setter " + std::to_string(which) + " " + std::to_string(v));
        switch (which) {
        // Only NaN is refused for the Doppler factor. Negative factors are accepted.
        case 0: alDopplerFactor(v); expect({std::isnan(v) ? AL_INVALID_VALUE : AL_NO_ERROR}); break;
        case 1:  // the Doppler ratio divides by it: only finite positive speeds
            alSpeedOfSound(v);
            expect({v > 0 && std::isfinite(v) ? AL_NO_ERROR : AL_INVALID_VALUE});
            break;
        // The Doppler velocity refuses NaN and zero only. Negative and infinite values are
        // accepted.
        case 2: alDopplerVelocity(v); expect({std::isnan(v) || v == 0 ? AL_INVALID_VALUE : AL_NO_ERROR}); break;
        default: {
            // Half the draws are from 0xD000 to 0xD007, so both neighbours of the accepted band
            // 0xD001 to 0xD006 are tried. For example, 0xD000 and 0xD007 both give
            // AL_INVALID_VALUE, while 0 is accepted.
            ALenum m = rng_.chance(50) ? ALenum(0xD000 + rng_.below(8)) : hostileInt(rng_);
            alDistanceModel(m);
            expect({m == 0 || (m >= 0xD001 && m <= 0xD006) ? AL_NO_ERROR : AL_INVALID_VALUE});
        }
        }
        break;
    }
    case 28: {  // state queries
        ALenum p = rng_.chance(70) ? rng_.pick<ALenum>({AL_DOPPLER_FACTOR, AL_DOPPLER_VELOCITY, AL_SPEED_OF_SOUND,
                                                        AL_DISTANCE_MODEL})
                                   : kUnknownParams[rng_.below(sizeof kUnknownParams / sizeof(ALenum))];
        bool known = p == AL_DOPPLER_FACTOR || p == AL_DOPPLER_VELOCITY || p == AL_SPEED_OF_SOUND ||
                     p == AL_DISTANCE_MODEL;
        int form = int(rng_.below(8));
        describe("state query " + std::to_string(form) + " 0x" + toHex(p));
        switch (form) {
        case 0: alGetBoolean(p); break;
        case 1: alGetInteger(p); break;
        case 2: alGetFloat(p); break;
        case 3: alGetDouble(p); break;
        // Single-element outputs: the flag has 1 byte and the double 8, so only null and the
        // unmapped address make these pointers bad.
        case 4: alGetBooleanv(p, pickPointer(a.flag, 1, 1, bad)); break;
        case 5: alGetIntegerv(p, pickPointer(a.ints, sizeof a.ints, 4, bad)); break;
        case 6: alGetFloatv(p, pickPointer(a.floats, sizeof a.floats, 4, bad)); break;
        default: alGetDoublev(p, pickPointer(a.dbl, 8, 8, bad)); break;
        }
        // The pointer is judged before the parameter, so a bad pointer gives a value error even
        // for an unknown parameter.
        expect({bad ? AL_INVALID_VALUE : known ? AL_NO_ERROR : AL_INVALID_ENUM});
        break;
    }
    case 29: {  // strings, capabilities, tables
        static const char* const names[] = {"alGetString", "algetstring", "", "AL_PLAYING", "AL_INVALID",
                                            "EAX2.0", "eax", "ALC_ENUMERATION_EXT", "alMrvSourceEvent",
                                            "\xff\xfe garbage \x01", "AL_EXT_OFFSET"};
        // Ten draws in 100 pass a null name. The others are genuine strings, since these calls may
        // keep or read the caller's string without a probe.
        const char* name = rng_.chance(10) ? nullptr : names[rng_.below(sizeof names / sizeof names[0])];
        ALCdevice* dev = pickDevice();
        int which = int(rng_.below(11));
        // Half the draws are from 0xB000 to 0xB005. That band holds the four strings the library
        // knows (0xB001 to 0xB004) and one unknown at each end.
        ALenum p = rng_.chance(50) ? ALenum(0xB000 + rng_.below(6)) : hostileInt(rng_);
        describe("query " + std::to_string(which));
        switch (which) {
        case 0: {
            const ALchar* text = alGetString(p);
            // The values that must give a string: zero, 0xA001 to 0xA005 and 0xB001 to 0xB004.
            // Anything else must give null and an enum error. For example, 0xB005 gives null.
            bool known = p == 0 || (p >= 0xA001 && p <= 0xA005) || (p >= 0xB001 && p <= 0xB004);
            EXPECT_EQ(text != nullptr, known) << std::hex << p;
            expect({known ? AL_NO_ERROR : AL_INVALID_ENUM});
            break;
        }
        // No capability is known, so enable, disable and the query must refuse every value, and
        // alIsEnabled must answer false.
        case 1: alEnable(p); expect({AL_INVALID_ENUM}); break;
        case 2: alDisable(p); expect({AL_INVALID_ENUM}); break;
        case 3: EXPECT_EQ(alIsEnabled(p), AL_FALSE); expect({AL_INVALID_ENUM}); break;
        case 4: alGetProcAddress(name); expect({AL_NO_ERROR}); break;
        case 5: alGetEnumValue(name); expect({AL_NO_ERROR}); break;
        case 6: alIsExtensionPresent(name); expect({name ? AL_NO_ERROR : AL_INVALID_VALUE}); break;
        // The ALC name queries take any device handle from pickDevice. Only the validity of the
        // ALC code is checked, in checkAfterStep.
        case 7: alcGetProcAddress(dev, name); break;
        case 8: alcGetEnumValue(dev, name); break;
        case 9: alcIsExtensionPresent(dev, name); break;
        default: {
            ALCenum cp = rng_.chance(60) ? rng_.pick<ALCenum>({0x1004, 0x1005, 0x1006, 0x310, 0x311, 0, 0xA001,
                                                                 0xA005, 0x1007})
                                         : hostileInt(rng_);
            const ALCchar* s = alcGetString(dev, cp);
            // Any string returned must end within 4096 bytes.
            if (s != nullptr) { EXPECT_LT(std::strlen(s), 4096u); }
            break;
        }
        }
        break;
    }
    case 30: {  // alcGetIntegerv
        ALCdevice* dev = pickDevice();
        ALCenum p = rng_.pick<ALCenum>({0x1000, 0x1001, 0x1002, 0x1003, 0x1003, 0x312, 0, -1, 0x1007});
        // Sizes 11 and 16 fit ints (64 bytes), and 17 and INT_MAX do not and count as bad
        // pointers.
        ALCsizei size = rng_.pick<ALCsizei>({1, 4, 10, 11, 16, 17, 0, -1, INT_MIN, INT_MAX});
        ALCint* out = pickPointer(a.ints, sizeof a.ints, size > 0 ? std::size_t(size) * 4 : 0, bad);
        // Every slot is set to -7 after the pointer is chosen, so slots the call leaves alone are
        // still -7.
        std::fill(std::begin(a.ints), std::end(a.ints), -7);
        describe("alcGetIntegerv 0x" + toHex(p) + " size " + std::to_string(size));
        alcGetIntegerv(dev, p, size, out);
        // The exact check runs only for device A, this query, at least 11 slots, the real array
        // and a current context.
        if (dev == devA_ && p == 0x1003 && size >= 11 && !bad && out == a.ints && hasContext()) {
            EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
            EXPECT_EQ(a.ints[10], 0);
            // The two budgets must add up to 66, the same limit alGenSources enforces.
            EXPECT_EQ(a.ints[7] + a.ints[9], 66) << "source budgets";
            // Exactly 11 values are written, even when 16 slots are offered, so slot 11 keeps its
            // -7.
            EXPECT_EQ(a.ints[11], -7) << "wrote past the 11 values";
        }
        break;
    }
    case 31: {  // contexts with hostile attribute lists, made and destroyed
        // Only 25 steps in 100 reach context creation, and 80 of those use device A.
        if (!rng_.chance(25)) break;
        ALCdevice* dev = rng_.chance(80) ? devA_ : pickDevice();
        int pairs = int(rng_.below(6));
        for (int i = 0; i < 10; ++i)
            a.attributes[i] = rng_.chance(40) ? rng_.pick<ALCint>({0x1010, 0x1011}) : hostileInt(rng_);
        // With fewer than five pairs, a 0 key ends the list after that many pairs. For example,
        // pairs = 2 puts it at index 4.
        if (pairs < 5) a.attributes[pairs * 2] = 0;
        const ALCint* attrs = a.attributes;
        if (rng_.chance(10)) attrs = nullptr;
        else if (rng_.chance(10)) attrs = reinterpret_cast<const ALCint*>(uintptr_t(0x300));
        describe("alcCreateContext");
        ALCcontext* c = alcCreateContext(dev, attrs);
        ALCenum ce = alcGetError(nullptr);
        if (dev == devA_ && attrs == a.attributes) {
            // The sum is taken without wrapping: a list whose counts overflow is refused.
            int64_t mono = 0, stereo = 0;
            // Walks the list like the library: up to five pairs, stopping at a 0 key. For each of
            // the two keys the last value counts.
            for (int i = 0; i < 5 && a.attributes[i * 2] != 0; ++i) {
                if (a.attributes[i * 2] == 0x1010) mono = a.attributes[i * 2 + 1];
                if (a.attributes[i * 2] == 0x1011) stereo = a.attributes[i * 2 + 1];
            }
            // So is a context on a mix format the engine cannot render.
            bool refused = mono + stereo > 35 || !playableMixFormat(lastFormat_.format);
            EXPECT_EQ(c == nullptr, refused);
            EXPECT_EQ(ce, refused ? ALC_INVALID_VALUE : ALC_NO_ERROR);
            if (c != nullptr) {
                // The stereo budget defaults to 16, and mono gets the other 50 of 66. A mono count
                // above 50 takes from it: mono 60 with stereo -30 passes (sum 30) and leaves s =
                // 66 - 60 = 6. A stereo count above 16 sets it directly: stereo 20 gives s = 20
                // and mono 46.
                int64_t s = 16;
                auto resplit = [&](int64_t v) {
                    if (v >= 0 && v <= 65) s = v;
                };
                if (mono > 50) resplit(66 - mono);
                if (stereo > 16) resplit(stereo);
                // The budget query goes through the current context, so the new one is made
                // current, queried, and A made current again.
                makeCurrent(c);
                ALCint all[11] = {};
                alcGetIntegerv(devA_, 0x1003, 11, all);
                EXPECT_EQ(all[9], s) << "stereo budget, mono " << mono << " stereo " << stereo;
                EXPECT_EQ(all[7], 66 - s);
                makeCurrent(ctxA_);
            }
        } else if (dev != devA_ && dev != devB_) {
            EXPECT_EQ(c, nullptr);
            EXPECT_EQ(ce, ALC_INVALID_DEVICE);
        }
        // Every context made here is destroyed at once. Its handle then joins the stale ones for
        // later steps.
        if (c != nullptr) {
            alcDestroyContext(c);
            EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
            staleContexts_.push_back(c);
        }
        break;
    }
    case 32: {  // the current context, and handles that are not contexts
        int which = int(rng_.below(6));
        describe("context handle call " + std::to_string(which));
        ALCcontext* c = pickContext();
        switch (which) {
        case 0:
            // Only handles other than A, B and null are tried, and each must be refused with the
            // current context unchanged.
            if (c != ctxA_ && c != ctxB_ && c != nullptr) {
                EXPECT_EQ(alcMakeContextCurrent(c), ALC_FALSE);
                EXPECT_EQ(alcGetCurrentContext(), current_);
            }
            break;
        case 1:  // a few steps without a context
            makeCurrent(nullptr);
            // The next 1 to 5 steps run with no current context. checkAfterStep counts them down
            // and then makes A current again.
            noContextSteps_ = int(rng_.below(5)) + 1;
            break;
        case 2: {
            ALCdevice* d = alcGetContextsDevice(c);
            ALCenum ce = alcGetError(nullptr);
            if (c == ctxA_) {
                EXPECT_EQ(d, devA_);
            } else if (c != ctxB_) {
                // Every handle but A and B, null included, must give no device and a context
                // error. For B only the ALC code's validity is checked.
                EXPECT_TRUE(d == nullptr && ce == ALC_INVALID_CONTEXT);
            }
            break;
        }
        case 3:
            // B is never destroyed here, since closeAll needs it. A is tried only while it is
            // current, where the destroy must be refused, and is skipped when not current, since
            // the destroy would then go through.
            if (c != ctxB_ && (c != ctxA_ || hasContext())) {  // A only while current: refused
                alcDestroyContext(c);
                EXPECT_EQ(alcGetError(nullptr), ALC_INVALID_CONTEXT);
            }
            break;
        // Process and suspend with any handle, including stale and fake ones. There is no check
        // beyond the ALC code's validity.
        case 4: alcProcessContext(c); alcSuspendContext(c); break;
        default: EXPECT_EQ(alcGetCurrentContext(), current_); break;
        }
        break;
    }
    case 33: {  // devices and capture
        int which = int(rng_.below(5));
        describe("device call " + std::to_string(which));
        switch (which) {
        case 0: {
            const char* name = rng_.pick<const char*>({"Main", nullptr, "main", "", "Spare Part", "Other"});
            ALCdevice* d = alcOpenDevice(name);
            // Opening an already open device returns the same handle, and no name may produce a
            // third one.
            if (name != nullptr && std::strcmp(name, "Main") == 0) { EXPECT_EQ(d, devA_); }
            if (name != nullptr && std::strcmp(name, "Other") == 0) { EXPECT_EQ(d, devB_); }
            EXPECT_TRUE(d == nullptr || d == devA_ || d == devB_);
            break;
        }
        case 1: {
            ALCdevice* d = pickDevice();
            ALCboolean r = alcCloseDevice(d);
            ALCenum ce = alcGetError(nullptr);
            if (d == devA_ || d == devB_) {
                // A and B still have their contexts, so closing them is refused but records
                // nothing. Every other handle is refused as a device.
                EXPECT_TRUE(r == ALC_FALSE && ce == ALC_NO_ERROR) << "it has contexts";
            } else {
                EXPECT_TRUE(r == ALC_FALSE && ce == ALC_INVALID_DEVICE);
            }
            break;
        }
        case 2:
            // Capture is never opened, whatever the name, rate, format and size.
            EXPECT_EQ(alcCaptureOpenDevice(rng_.pick<const char*>({nullptr, "Main", "x"}), ALCuint(hostileInt(rng_)),
                                           hostileInt(rng_), hostileInt(rng_)),
                      nullptr);
            break;
        case 3: {
            ALCdevice* d = pickDevice();
            alcCaptureStart(d);
            alcCaptureSamples(d, nullptr, hostileInt(rng_));
            alcCaptureStop(d);
            alcCaptureCloseDevice(d);
            break;
        }
        // The value is taken as a remainder, so it stays within -399 to 399. For example, INT_MIN
        // % 400 is -48.
        default: alcMrvSetInteger(rng_.pick<ALCenum>({0x7004, 0x7005, 0x7006, 0}), hostileInt(rng_) % 400); break;
        }
        break;
    }
    case 34: {  // alMrvSourceEvent: null only (the library keeps and signals what it is given)
        ALuint s = pickSource(kind);
        describe("alMrvSourceEvent null");
        alMrvSourceEvent(s, nullptr);
        if (kind == Kind::Unknown) expect({AL_INVALID_NAME});
        else if (kind == Kind::Live) expect({AL_NO_ERROR});
        break;
    }
    case 35: {  // buffer properties
        ALuint b = pickBuffer(kind);
        // Sixty draws in 100 are from 0x2000 to 0x2005, which includes the four properties form 8
        // treats as readable (0x2001 to 0x2004) and one unknown at each end.
        ALenum p = rng_.chance(60) ? ALenum(0x2000 + rng_.below(6)) : hostileInt(rng_);
        int form = int(rng_.below(10));
        describe("buffer property " + std::to_string(form) + " 0x" + toHex(p));
        switch (form) {
        case 0: alBufferf(b, p, hostileFloat(rng_)); break;
        case 1: alBuffer3f(b, p, hostileFloat(rng_), 0, 0); break;
        case 2: alBufferfv(b, p, pickPointer(a.floats, sizeof a.floats, 4, bad)); break;
        case 3: alBufferi(b, p, hostileInt(rng_)); break;
        case 4: alBuffer3i(b, p, 1, 2, 3); break;
        case 5: alBufferiv(b, p, pickPointer(a.ints, sizeof a.ints, 4, bad)); break;
        case 6: alGetBufferf(b, p, pickPointer(a.floats, sizeof a.floats, 4, bad)); break;
        case 7: {
            bool b1 = false, b2 = false;
            alGetBuffer3i(b, p, pickPointer(a.ints, sizeof a.ints, 4, b1), pickPointer(a.ints + 1, sizeof a.ints - 4, 4, b2), a.ints + 2);
            break;
        }
        case 8: {
            ALint* out = pickPointer(a.ints, sizeof a.ints, 4, bad);
            // Set after the pointer is picked, so a read that writes nothing leaves -7 and fails
            // the non-negative check.
            a.ints[0] = -7;
            alGetBufferi(b, p, out);
            if (kind == Kind::Unknown || b == 0) expect({AL_INVALID_NAME});
            else if (kind == Kind::Live && bad) expect({AL_INVALID_VALUE});
            else if (kind == Kind::Live && (p < 0x2001 || p > 0x2004)) expect({AL_INVALID_ENUM});
            else if (kind == Kind::Live) {
                expect({AL_NO_ERROR});
                EXPECT_GE(a.ints[0], 0) << "buffer property 0x" << std::hex << p;
                // A buffer never reports more than eight channels, even after hostile
                // alMrvBufferData formats.
                if (p == AL_CHANNELS) { EXPECT_LE(a.ints[0], 8); }
            }
            break;
        }
        default: alGetBufferiv(b, p, pickPointer(a.ints, sizeof a.ints, 4, bad)); break;
        }
        // The six setter forms must refuse every property, since the test treats no buffer
        // property as settable. A Maybe name also accepts a name error.
        if (form <= 5) expect({kind == Kind::Unknown || b == 0 ? AL_INVALID_NAME : AL_INVALID_ENUM});
        if (form <= 5 && kind == Kind::Maybe) expected_.push_back(AL_INVALID_NAME);
        // An unknown or zero buffer is judged before anything else in every form but form 8, which
        // has set its own expectation.
        if ((kind == Kind::Unknown || b == 0) && form != 8) expect({AL_INVALID_NAME});
        break;
    }
    case 36: {  // the endpoint changes its mix format now and then; its client fails now and then
        // 30 steps in 100 give 1 to 20 steps of a single render failure kind, with no format
        // change. pace lifts it when the count runs out.
        if (rng_.chance(30)) {  // a few render passes that cannot get at the client
            os::host::setEndpointFailures(
                kMain, rng_.pick<uint32_t>({os::host::kFailGetBuffer, os::host::kFailPadding,
                                            os::host::kFailRenderService, os::host::kFailBufferSize}));
            failingSteps_ = int(rng_.below(20)) + 1;
            describe("render failures");
            break;
        }
        // 30 of the remaining steps in 100 change the format: about 21 in 100 overall.
        if (!rng_.chance(30)) break;
        // Mostly the layouts endpoints offer, sometimes ones the engine refuses.
        uint16_t ch = rng_.pick<uint16_t>({2, 4, 6, 8, 2, 4, 6, 8, 1, 3, 5, 7, 16});
        uint32_t rate = rng_.pick<uint32_t>({44100, 48000, 96000, 192000, 44100, 48000, 8000, 11025, 32000, 384000});
        describe("mix format " + std::to_string(ch) + " x " + std::to_string(rate));
        // A rebuild that fails leaves the context without a client until the next one.
        uint32_t fail = rng_.chance(25) ? rng_.pick<uint32_t>({os::host::kFailActivate, os::host::kFailMixFormat,
                                                               os::host::kFailInitialize, os::host::kFailDevicePeriod})
                                        : 0;
        // Seventy draws in 100 give float samples, and a quarter of changes meet a failed rebuild.
        changeFormat(mixFormat(ch, rate, rng_.chance(70)), fail);
        break;
    }
    case 37: {  // the main context goes with its playing sources, and a new one comes
        // Only 8 of these steps in 100 recycle the context.
        if (!rng_.chance(8)) break;
        describe("context recycled");
        // A is made not current first, because destroying the current context is refused.
        makeCurrent(nullptr);
        alcDestroyContext(ctxA_);
        EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
        staleContexts_.push_back(ctxA_);
        // Its sources die with the context, so all their names become deleted names, which
        // pickSource then passes as unknown.
        for (ALuint n : sources_.live) sources_.gone.push_back(n);
        sources_.live.clear();
        ctxA_ = alcCreateContext(devA_, nullptr);
        // Creation must be refused on a format the engine cannot render. The endpoint is then set
        // to float stereo 48 kHz directly, not through changeFormat, so any countdown of a lost
        // client carries on.
        if (!playableMixFormat(lastFormat_.format)) {
            // None on a mix format the engine cannot render; one comes once
            // the endpoint is back on a format it can.
            EXPECT_EQ(ctxA_, nullptr);
            EXPECT_EQ(alcGetError(nullptr), ALC_INVALID_VALUE);
            lastFormat_ = mixFormat(2, 48000, true);
            os::host::setMixFormat(kMain, lastFormat_);
            ctxA_ = alcCreateContext(devA_, nullptr);
        }
        ASSERT_NE(ctxA_, nullptr);
        makeCurrent(ctxA_);
        // Every buffer the old sources held is free again.
        for (ALuint b : buffers_.live) {
            // 960 bytes of mono 16-bit are 480 samples, 10 ms at 48 kHz. A buffer still held by
            // one of the destroyed sources would refuse the new data.
            alBufferData(b, AL_FORMAT_MONO16, a.data, 960, 48000);
            EXPECT_EQ(alGetError(), AL_NO_ERROR) << "buffer " << b << " still held by a destroyed source";
        }
        break;
    }
    case 42: case 43: {  // EAXSet and EAXGet: random sets, ids, sizes and payloads
        // The GUID: one of the four sets, EAX 3.0's, a near miss, random
        // bytes, null or unmapped; kept in the test's integers.
        static const MrvGuid kSets[] = {
            {0x4A4E6FC1, 0xC341, 0x11D1, {0xB7, 0x3A, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}},
            {0x4A4E6FC0, 0xC341, 0x11D1, {0xB7, 0x3A, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}},
            {0x0306A6A8, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}},
            {0x0306A6A7, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}}};
        // 0 to 7 give the four known sets twice, 8 another GUID, 9 a known set with one bit of
        // data4 flipped, 10 one with random first fields, and 11 a null or unmapped pointer. Only
        // 0 to 7 count as known.
        const uint32_t which = rng_.below(12);
        MrvGuid g = kSets[which % 4];
        bool knownSet = which < 8;
        if (which == 8) g = {0xA8FA6882, 0xB476, 0x11D3, {0xBD, 0xB9, 0x00, 0xC0, 0xF0, 0x2D, 0xDF, 0x87}};
        if (which == 9) g.data4[rng_.below(8)] ^= uint8_t(1u << rng_.below(8));
        if (which == 10) {
            g.data1 = rng_.next();
            g.data2 = uint16_t(rng_.next());
        }
        // The GUID is copied into ints, so the probe can judge reads of it: its 16 bytes fit the
        // 64-byte array.
        std::memcpy(a.ints, &g, sizeof g);
        const MrvGuid* guid = reinterpret_cast<const MrvGuid*>(a.ints);
        if (which == 11) {
            guid = rng_.chance(50) ? nullptr : reinterpret_cast<const MrvGuid*>(uintptr_t(0x100));
            knownSet = false;
        }
        // Entries 1 and 3 of kSets are the sets whose records belong to a source, so for them the
        // source name decides the outcome.
        const bool bufferSet = knownSet && (which % 4 == 1 || which % 4 == 3);
        // Ids near the sets' ranges, with and without the deferred flag.
        uint32_t id = rng_.chance(80) ? rng_.below(17) : rng_.next();
        if (rng_.chance(30)) id |= 0x80000000u;
        const ALuint s = pickSource(kind);
        // Sizes around the records' 52 and 56 bytes. 0xFFFFFFFF is more than any array holds, so
        // the pointer is marked bad.
        ALuint size = rng_.pick<ALuint>({0, 3, 4, 4, 4, 16, 51, 52, 55, 56, 64, 1000, 0xFFFFFFFFu});
        // Payload: words in and around the ranges, hostile floats and ints.
        for (int i = 0; i < 16; ++i) {
            uint32_t w;
            switch (rng_.below(4)) {
            case 0: { float f = hostileFloat(rng_); std::memcpy(&w, &f, 4); break; }
            case 1: w = uint32_t(hostileInt(rng_)); break;
            case 2: w = rng_.below(70); break;
            default: w = uint32_t(-int32_t(rng_.below(10001))); break;
            }
            // Sixteen random words go into the first 64 bytes of data. Larger sizes read on into
            // the arena's fixed pattern.
            std::memcpy(a.data + 4 * i, &w, 4);
        }
        void* value = pickPointer(a.data, sizeof a.data, size, bad);
        const bool isSet = rng_.chance(60);
        describe(std::string(isSet ? "EAXSet" : "EAXGet") + " set " + std::to_string(which) + " id " + toHex(ALenum(id)) +
                 " size " + std::to_string(size));
        const ALenum code = isSet ? EAXSet(guid, id, s, value, size) : EAXGet(guid, id, s, value, size);
        // Never recorded as an AL error.
        expect({hasContext() ? AL_NO_ERROR : AL_INVALID_OPERATION});
        if (!hasContext()) {
            EXPECT_EQ(code, 0xA004) << what_;
        } else if (!knownSet) {
            EXPECT_EQ(code, 0xA003) << what_;
        } else if (bufferSet && kind == Kind::Unknown) {
            EXPECT_EQ(code, 0xA001) << what_;
        } else if (bufferSet && kind == Kind::Maybe) {
            EXPECT_TRUE(code == 0 || code == 0xA001 || code == 0xA004) << what_;
        } else {
            EXPECT_TRUE(code == 0 || code == 0xA004) << std::hex << code << " " << what_;
        }
        // With the flag bit masked off, a non-zero id with a null value must never succeed.
        if (hasContext() && value == nullptr && (id & 0x7FFFFFFFu) != 0) {
            EXPECT_NE(code, 0) << what_;
        }
        // After every EAX call with a context the records must still be in range. The source's
        // record is checked only for a live source with a buffer set.
        if (hasContext()) checkEaxRanges(bufferSet && kind == Kind::Live ? s : 0);
        break;
    }
    default: {  // a playing source with data: the common case, so that the mix has work
        // Nothing to feed until the test has at least one live source and one live buffer.
        if (sources_.live.empty() || buffers_.live.empty()) break;
        ALuint s = sources_.live[rng_.below(uint32_t(sources_.live.size()))];
        ALuint b = buffers_.live[rng_.below(uint32_t(buffers_.live.size()))];
        ALenum format = rng_.pick<ALenum>({AL_FORMAT_MONO16, AL_FORMAT_STEREO16, AL_FORMAT_MONO8, AL_FORMAT_STEREO8});
        ALsizei freq = rng_.pick<ALsizei>({22050, 44100, 48000, 11025, 96000, 8000});
        describe("feed and play");
        // Thirty-five draws in 100 use alMrvBufferData. Half of those use the extensible tag, the
        // rest plain float or PCM, with rates from 1 to 200000 Hz that the library may refuse.
        if (rng_.chance(35)) {  // a plausible Windows format: any channel count, width and rate
            WaveFormatExtensible& f = a.format;
            f = {};
            uint16_t ch = rng_.pick<uint16_t>({1, 2, 4, 6, 8});
            uint16_t bits = rng_.pick<uint16_t>({8, 16, 24, 32});
            bool isFloat = bits == 32 && rng_.chance(60);
            uint32_t rate = rng_.pick<uint32_t>({1, 100, 8000, 11025, 22050, 44100, 48000, 96000, 192000, 200000});
            f.format = {uint16_t(rng_.chance(50) ? kWaveFormatExtensible : isFloat ? kWaveFormatIeeeFloat : kWaveFormatPcm),
                        ch, rate, rate * ch * (bits / 8u), uint16_t(ch * (bits / 8)), bits, 0};
            if (f.format.formatTag == kWaveFormatExtensible) {
                f.format.cbSize = kExtensibleCbSize;
                f.validBitsPerSample = bits;
                f.channelMask = rng_.pick<uint32_t>({0, 3, 4, 0x33, 0x3F, 0x63F});
                f.subFormat = isFloat ? kSubtypeIeeeFloat : kPcmSubtype;
            }
            // Thirty draws in 100 give under 64 bytes, the rest up to 59999. Both fit the 64 KiB
            // data array.
            ALsizei size = rng_.chance(30) ? ALsizei(rng_.below(64)) : ALsizei(rng_.below(60000));
            alMrvBufferData(b, &f.format, a.data, size);
        } else {
            // The size is a multiple of 4 (0 to 15996), so it is aligned for all four formats.
            alBufferData(b, format, a.data, 4 * ALsizei(rng_.below(4000)), freq);
        }
        // Refusals of the data, the loop flag, the attach or the queue are read and dropped here,
        // so only the final play is judged.
        alGetError();
        if (rng_.chance(40)) alSourcei(s, AL_LOOPING, 1);
        // Half the time the source is stopped and given the buffer as its one static buffer.
        // Otherwise the buffer is queued, which may be refused for a static source or a mismatched
        // format.
        if (rng_.chance(50)) {
            alSourceStop(s);
            alSourcei(s, AL_BUFFER, ALint(b));
        } else {
            alSourceQueueBuffers(s, 1, &b);
        }
        alGetError();
        alSourcePlay(s);
        expect({AL_NO_ERROR});
        allowPlayWithoutOutput();
        break;
    }
    }
}

void HostileInputTest::expectSourcef(ALenum p, float v) {
    // Non-finite gains are refused, while distances and angles refuse only NaN, so an infinite
    // distance is accepted.
    bool nan = std::isnan(v);
    switch (p) {
    case AL_GAIN: expect({std::isfinite(v) && v >= 0 ? AL_NO_ERROR : AL_INVALID_VALUE}); break;
    case AL_MIN_GAIN: case AL_MAX_GAIN: case AL_CONE_OUTER_GAIN:
        // The gain limits and the outer cone gain must lie in [0, 1], and NaN fails the test
        // through the nan flag.
        expect({nan || v < 0 || v > 1 ? AL_INVALID_VALUE : AL_NO_ERROR});
        break;
    // Pitch refuses zero and non-finite values only, so negative pitches are accepted.
    case AL_PITCH: expect({std::isfinite(v) && v != 0 ? AL_NO_ERROR : AL_INVALID_VALUE}); break;
    case AL_REFERENCE_DISTANCE: case AL_MAX_DISTANCE: case AL_ROLLOFF_FACTOR: case AL_CONE_INNER_ANGLE:
    case AL_CONE_OUTER_ANGLE:
        expect({nan ? AL_INVALID_VALUE : AL_NO_ERROR});
        break;
    case AL_SEC_OFFSET: case AL_SAMPLE_OFFSET: case AL_BYTE_OFFSET:
        if (nan || v < 0) expect({AL_INVALID_VALUE});
        else expect({AL_NO_ERROR, AL_INVALID_VALUE});
        break;
    default: expect({AL_INVALID_ENUM}); break;
    }
}

void HostileInputTest::expectSourcei(ALenum p, ALint v) {
    switch (p) {
    case AL_SOURCE_RELATIVE: case AL_LOOPING: case AL_2D_SOURCE_MRV: case AL_3D_DISABLED_MRV:
        // These flags take only 0 or 1. For example, 2 gives AL_INVALID_VALUE.
        expect({v == 0 || v == 1 ? AL_NO_ERROR : AL_INVALID_VALUE});
        break;
    // The state can only be read, so setting it is refused as an operation.
    case AL_SOURCE_STATE: expect({AL_INVALID_OPERATION}); break;
    case AL_CONE_INNER_ANGLE: case AL_CONE_OUTER_ANGLE: case AL_REFERENCE_DISTANCE: case AL_ROLLOFF_FACTOR:
    case AL_MAX_DISTANCE:
        // Angles, distances and rolloff as integers are accepted whatever the value.
        expect({AL_NO_ERROR});
        break;
    // The buffer value may name no buffer, one with data, or one the source cannot take, so any of
    // these three codes is accepted.
    case AL_BUFFER: expect({AL_NO_ERROR, AL_INVALID_VALUE, AL_INVALID_OPERATION}); break;
    case AL_SEC_OFFSET: case AL_SAMPLE_OFFSET: case AL_BYTE_OFFSET:
        if (v < 0) expect({AL_INVALID_VALUE});
        else expect({AL_NO_ERROR, AL_INVALID_VALUE});
        break;
    case AL_PAN_MRV:
        // Pan outside -10000 to 10000 is always refused. Inside that range it may still be
        // refused.
        if (v < -10000 || v > 10000) expect({AL_INVALID_VALUE});
        else expect({AL_NO_ERROR, AL_INVALID_VALUE});
        break;
    default: expect({AL_INVALID_ENUM}); break;
    }
}

// ---- the seeded runs --------------------------------------------------------

struct SeedRun {
    // seed starts the generator, and channels, rate and floatSamples build the main endpoint's
    // first mix format. steps is divided by kStepDivisor before the run.
    uint64_t seed;
    uint16_t channels;
    uint32_t rate;
    bool floatSamples;
    int steps;
};

class HostileRun : public HostileInputTest, public ::testing::WithParamInterface<SeedRun> {};

// ThreadSanitizer runs several times slower; a quarter of the steps keeps
// its run as short while still crossing every kind of call with the render
// threads.
#ifdef __SANITIZE_THREAD__
constexpr int kStepDivisor = 4;
#else
// Without ThreadSanitizer every run takes its full step count.
constexpr int kStepDivisor = 1;
#endif

// Runs one seeded, bounded sequence on its own fixture, so each seed starts from fresh endpoints
// and devices.
TEST_P(HostileRun, EveryCallKeepsTheLibraryConsistent) {
    const SeedRun& r = GetParam();
    run(r.seed, r.steps / kStepDivisor, mixFormat(r.channels, r.rate, r.floatSamples));
}

// Four seeds, each on a different layout and rate, from stereo 48 kHz float to 8 channels at 192
// kHz, with 6000 steps each (1500 under ThreadSanitizer).
INSTANTIATE_TEST_SUITE_P(Seeds, HostileRun,
                         ::testing::Values(SeedRun{1, 2, 48000, true, 6000}, SeedRun{2, 4, 44100, false, 6000},
                                           SeedRun{3, 6, 96000, true, 6000}, SeedRun{4, 8, 192000, true, 6000}),
                         [](const ::testing::TestParamInfo<SeedRun>& info) {
                             // Names a run by its seed, channels and rate, for example
                             // seed3_6ch_96000, so a failure points at the parameters to replay.
                             return "seed" + std::to_string(info.param.seed) + "_" +
                                    std::to_string(info.param.channels) + "ch_" + std::to_string(info.param.rate);
                         });

// ---- minimal reproductions of what the runs found ------------------------------

// A context destroyed right after its endpoint changed format: the render
// thread may still be rebuilding while the context goes, and must not leave
// a format watch behind that signals the context's freed event.
TEST_F(HostileInputTest, ContextDestroyedWhileItsFormatChanges) {
    // One endpoint and one device, with no arena probe needed: only context creation, format
    // changes and destruction are exercised.
    os::host::EndpointConfig c = endpoint(kMain.c_str(), true, 1);
    os::host::addEndpoint(c);
    os::host::setDirectSound(true, {dsDevice(1, "Main")}, {});
    ALCdevice* device = alcOpenDevice("Main");
    ASSERT_NE(device, nullptr);
    for (int i = 0; i < 40; ++i) {
        ALCcontext* context = alcCreateContext(device, nullptr);
        ASSERT_NE(context, nullptr);
        // Alternates between 6 channels (even rounds) and 2, so each round's change differs from
        // the last and sets off a rebuild while the context is being destroyed.
        os::host::setMixFormat(kMain, mixFormat(i % 2 ? 2 : 6, 48000, true));
        alcDestroyContext(context);
        // After every destroy the endpoint must hold no watch and no client of the gone context.
        ASSERT_EQ(os::host::liveWatches(kMain), 0) << "round " << i;
        ASSERT_EQ(os::host::liveClients(kMain), 0) << "round " << i;
    }
    // A change with no context left must find no watch to signal. The sanitizers report any signal
    // on a freed event.
    os::host::setMixFormat(kMain, floatStereo48k());  // signals nothing freed
    EXPECT_EQ(alcCloseDevice(device), ALC_TRUE);
}

} // namespace
} // namespace mrv::test
