// EAXGet and EAXSet through the entry points on real contexts of the scripted
// host system: every property's range ends, the refusals and their exact
// codes, all-parameters records, deferral and commit, the EAX 1.0 mapping
// onto EAX 2.0, and the direct-path level heard in the engine's output.
#include "audio/api/context.h"
#include "audio/api/context_vista.h"
#include "audio/api/source/source.h"
#include "audio/effects/chain/effect_chain.h"
#include "audio/api/source/source_names.h"
#include "audio/api/tests/api_fixture.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

namespace mrv::test {
namespace {

// The property sets, as the published headers give them.
const MrvGuid kL1 = {0x4A4E6FC1, 0xC341, 0x11D1, {0xB7, 0x3A, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const MrvGuid kB1 = {0x4A4E6FC0, 0xC341, 0x11D1, {0xB7, 0x3A, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const MrvGuid kL2 = {0x0306A6A8, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}};
const MrvGuid kB2 = {0x0306A6A7, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}};
// EAX 3.0's listener and buffer sets, and near misses of the 2.0 ones.
const MrvGuid kL3 = {0xA8FA6882, 0xB476, 0x11D3, {0xBD, 0xB9, 0x00, 0xC0, 0xF0, 0x2D, 0xDF, 0x87}};
const MrvGuid kB3 = {0xA8FA6881, 0xB476, 0x11D3, {0xBD, 0xB9, 0x00, 0xC0, 0xF0, 0x2D, 0xDF, 0x87}};
// These differ from the 2.0 listener set and the 1.0 buffer set in a single byte or a single
// field. They must still answer kUnknownSet, which shows the whole GUID is compared.
const MrvGuid kNearL2 = {0x0306A6A8, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x23}};
const MrvGuid kNearB1 = {0x4A4E6FC2, 0xC341, 0x11D1, {0xB7, 0x3A, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// These are the codes EAXSet and EAXGet return. kForeign answers a buffer set whose source is not
// a live source of the current context. kUnknownSet answers a GUID that names no supported set.
// kRefused covers the other refusals: value, size, id, no context, or an unreadable pointer.
constexpr ALenum kOk = 0, kForeign = 0xA001, kUnknownSet = 0xA003, kRefused = 0xA004;
// OR-ed into a set id, this flag queues the value instead of applying it. The value waits until a
// commit, which is id 0 with the same set kind, on the same source for buffer sets.
constexpr uint32_t kDeferred = 0x80000000u;
// NaN and infinity are in the bad lists of every float property, so a range check has to refuse
// them explicitly. An ordered comparison alone lets NaN through.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const std::wstring kSpeakers = L"{r1}";

// EAXSet takes a non-const value pointer, so the helper casts away const.
ALenum set(const MrvGuid& g, uint32_t id, ALuint source, const void* value, uint32_t size) {
    return EAXSet(&g, id, source, const_cast<void*>(value), size);
}
// set1 always passes exactly 4 bytes, so T must be a 4-byte type. get1 flags a failed read as a
// test failure and then returns the zero-initialised T.
template <class T> ALenum set1(const MrvGuid& g, uint32_t id, ALuint source, T v) { return set(g, id, source, &v, 4); }
template <class T> T get1(const MrvGuid& g, uint32_t id, ALuint source) {
    T v{};
    EXPECT_EQ(EAXGet(&g, id, source, &v, 4), kOk) << "id " << id;
    return v;
}

// 4-byte words of a record.
template <class T> uint32_t word(T v) {
    // The first 4 bytes are copied unchanged, so ints, unsigned values and floats compare bit for
    // bit. The sign of zero and the NaN payload survive the copy.
    uint32_t w;
    std::memcpy(&w, &v, 4);
    return w;
}

// The EAX 2.0 buffer record.
struct BufferRecord {
    // The fields are in the order of the all-parameters buffer record.
    int32_t direct, directHF, room, roomHF;
    float rolloff;
    int32_t obstruction;
    float obstructionLF;
    int32_t occlusion;
    float occlusionLF, occlusionRoom;
    int32_t outsideHF;
    float air;
    uint32_t flags;
};
// Thirteen 4-byte fields with no padding: 52 bytes, the exact size the record id accepts.
static_assert(sizeof(BufferRecord) == 52);

class EaxTest : public ApiTest {
protected:
    // The "Other" device, its context and the source foreign_ are made first. That leaves a valid
    // source name that belongs to another context. "Speakers" is then opened and its context made
    // current last, so every EAX call in the tests goes to context_.
    void SetUp() override {
        ApiTest::SetUp();
        // The factory makes every context a CContextVista, which is what vista() assumes.
        setContextFactory(createContextVista);
        os::host::addEndpoint(endpoint(kSpeakers.c_str(), true, 1));
        os::host::addEndpoint(endpoint(L"{r2}", true, 2));
        os::host::setDirectSound(
            true, {dsDevice(0, "Primary Sound Driver"), dsDevice(1, "Speakers"), dsDevice(2, "Other")}, {});
        other_ = alcOpenDevice("Other");
        ASSERT_NE(other_, nullptr);
        otherContext_ = alcCreateContext(other_, nullptr);
        ASSERT_NE(otherContext_, nullptr);
        ASSERT_EQ(alcMakeContextCurrent(otherContext_), ALC_TRUE);
        alGenSources(1, &foreign_);
        device_ = alcOpenDevice("Speakers");
        ASSERT_NE(device_, nullptr);
        context_ = alcCreateContext(device_, nullptr);
        ASSERT_NE(context_, nullptr);
        ASSERT_EQ(alcMakeContextCurrent(context_), ALC_TRUE);
        alGenSources(1, &source_);
        ASSERT_EQ(alGetError(), AL_NO_ERROR);
    }
    // The pointer probe is a host-wide setting. It is cleared before the base teardown so one
    // test's probe never reaches the next.
    void TearDown() override {
        os::host::setPointerProbe({});
        ApiTest::TearDown();
    }
    CContextVista* vista() const {
        // The ALCcontext handle is a HandleCell whose object is the context. The casts lead back
        // to CContextVista, which is valid only because SetUp installed createContextVista.
        return static_cast<CContextVista*>(static_cast<CContextBase*>(reinterpret_cast<HandleCell*>(context_)->object));
    }
    CSource* sourceOf(ALuint name) {
        // The source table is looked up under the context's own lock.
        os::CLockHold hold(vista()->Lock());
        return findSourceOfContext(*vista(), name);
    }
    // Id 1 is the all-parameters record. Its size is given in 4-byte words: 13 for a buffer, 14
    // for the listener.
    std::vector<uint32_t> record(const MrvGuid& g, ALuint source, uint32_t words) {
        std::vector<uint32_t> r(words);
        EXPECT_EQ(EAXGet(&g, 1, source, r.data(), words * 4), kOk);
        return r;
    }

    ALCdevice* other_ = nullptr;
    ALCcontext* otherContext_ = nullptr;
    ALCcontext* context_ = nullptr;
    ALuint source_ = 0;
    ALuint foreign_ = 0;
};

// ---- ranges -------------------------------------------------------------------------

enum class Kind { Int, Uint, Float };
struct RangeCase {
    const char* name;
    // Bounds are stored as double so that one table covers int, unsigned and float properties.
    // Each kind converts them back in the switch below.
    bool buffer;  // the EAX 2.0 buffer set, else the EAX 2.0 listener set
    uint32_t id;
    Kind kind;
    double lo, hi;
};

// The ranges as the EAX 2.0 property sets define them.
const RangeCase kRanges[] = {
    {"room", false, 2, Kind::Int, -10000, 0},
    {"room HF", false, 3, Kind::Int, -10000, 0},
    {"room rolloff factor", false, 4, Kind::Float, 0, 10},
    {"decay time", false, 5, Kind::Float, 0.1, 20},
    {"decay HF ratio", false, 6, Kind::Float, 0.1, 2},
    {"reflections", false, 7, Kind::Int, -10000, 1000},
    {"reflections delay", false, 8, Kind::Float, 0, 0.3},
    {"reverb", false, 9, Kind::Int, -10000, 2000},
    {"reverb delay", false, 10, Kind::Float, 0, 0.1},
    {"environment", false, 11, Kind::Uint, 0, 25},
    {"environment size", false, 12, Kind::Float, 1, 100},
    {"environment diffusion", false, 13, Kind::Float, 0, 1},
    {"air absorption HF", false, 14, Kind::Float, -100, 0},
    {"listener flags", false, 15, Kind::Uint, 0, 63},
    {"direct", true, 2, Kind::Int, -10000, 1000},
    {"direct HF", true, 3, Kind::Int, -10000, 0},
    {"buffer room", true, 4, Kind::Int, -10000, 1000},
    {"buffer room HF", true, 5, Kind::Int, -10000, 0},
    {"buffer room rolloff factor", true, 6, Kind::Float, 0, 10},
    {"obstruction", true, 7, Kind::Int, -10000, 0},
    {"obstruction LF ratio", true, 8, Kind::Float, 0, 1},
    {"occlusion", true, 9, Kind::Int, -10000, 0},
    {"occlusion LF ratio", true, 10, Kind::Float, 0, 1},
    {"occlusion room ratio", true, 11, Kind::Float, 0, 10},
    {"outside volume HF", true, 12, Kind::Int, -10000, 0},
    {"air absorption factor", true, 13, Kind::Float, 0, 10},
    {"buffer flags", true, 14, Kind::Uint, 0, 7},
};

// Each property must accept and read back both ends bit for bit. It must refuse the value one step
// outside each end, together with extreme and non-finite values. A refusal leaves the last
// accepted value, hi, in place.
TEST_F(EaxTest, EveryPropertyTakesBothEndsAndRefusesJustOutsideAndNaN) {
    for (const RangeCase& c : kRanges) {
        SCOPED_TRACE(c.name);
        const MrvGuid& g = c.buffer ? kB2 : kL2;
        std::vector<uint32_t> good, bad;
        switch (c.kind) {
        case Kind::Int:
            good = {word(int32_t(c.lo)), word(int32_t(c.hi))};
            // For "room" (-10000..0) the bad words are -10001, 1, INT32_MIN and INT32_MAX.
            bad = {word(int32_t(c.lo) - 1), word(int32_t(c.hi) + 1), word(INT32_MIN), word(INT32_MAX)};
            break;
        case Kind::Uint:
            good = {word(uint32_t(c.lo)), word(uint32_t(c.hi))};
            // No lo - 1 is tried: every unsigned lo is 0, and 0 - 1 wraps to 0xFFFFFFFF, which is
            // already listed. 0x80000000 is a value a signed reading would see as negative.
            bad = {word(uint32_t(c.hi) + 1), 0xFFFFFFFFu, 0x80000000u};
            break;
        case Kind::Float:
            good = {word(float(c.lo)), word(float(c.hi))};
            // nextafter toward minus and plus infinity gives the nearest float outside each end.
            // For decay time that is the float just below 0.1f, so the check must be exact at
            // float precision.
            bad = {word(std::nextafter(float(c.lo), -kInf)), word(std::nextafter(float(c.hi), kInf)), word(kNaN),
                   word(-kNaN), word(kInf), word(-kInf)};
            break;
        }
        for (uint32_t w : good) {
            EXPECT_EQ(set(g, c.id, source_, &w, 4), kOk) << std::hex << w;
            EXPECT_EQ(get1<uint32_t>(g, c.id, source_), w);
        }
        for (uint32_t w : bad) {
            EXPECT_EQ(set(g, c.id, source_, &w, 4), kRefused) << std::hex << w;
            EXPECT_EQ(get1<uint32_t>(g, c.id, source_), good.back()) << "a refused value changes nothing";
        }
        // Sizes: at least 4 bytes, more is fine.
        uint32_t w = good.front();
        uint8_t wide[8] = {};
        std::memcpy(wide, &w, 4);
        EXPECT_EQ(set(g, c.id, source_, &w, 3), kRefused);
        EXPECT_EQ(set(g, c.id, source_, &w, 0), kRefused);
        EXPECT_EQ(set(g, c.id, source_, wide, 8), kOk);
        uint32_t out = 0;
        EXPECT_EQ(EAXGet(&g, c.id, source_, &out, 3), kRefused);
        EXPECT_EQ(out, 0u) << "a refused get writes nothing";
    }
    // EAX refusals travel only as return codes; the AL error state stays clear.
    EXPECT_EQ(alGetError(), AL_NO_ERROR) << "nothing is recorded as an AL error";
}

// The EAX 1.0 listener ids 1 to 4 are environment, volume, decay and damping. They are stored as
// EAX 2.0 values: environment in id 11, room in id 2, decay time in id 5 and decay HF ratio in id
// 6. Each reads back through either set.
TEST_F(EaxTest, Eax1ListenerRangesAndTheirEax2Values) {
    // Environment below 26.
    EXPECT_EQ(set1(kL1, 1, 0, uint32_t(25)), kOk);
    EXPECT_EQ(get1<uint32_t>(kL2, 11, 0), 25u);
    EXPECT_EQ(set1(kL1, 1, 0, uint32_t(26)), kRefused);
    EXPECT_EQ(set1(kL1, 1, 0, uint32_t(0)), kOk);
    EXPECT_EQ(get1<uint32_t>(kL1, 1, 0), 0u);
    // Volume 0..1 becomes the room level.
    EXPECT_EQ(set1(kL1, 2, 0, 1.0f), kOk);
    EXPECT_EQ(get1<int32_t>(kL2, 2, 0), 0);
    EXPECT_EQ(set1(kL1, 2, 0, 0.0f), kOk);
    EXPECT_EQ(get1<int32_t>(kL2, 2, 0), -10000);
    // The values probed are just above 1, just below 0, NaN and infinity. Room stays at -10000,
    // the value that volume 0 set.
    for (float bad : {std::nextafter(1.0f, 2.0f), -0.0001f, kNaN, kInf})
        EXPECT_EQ(set1(kL1, 2, 0, bad), kRefused) << bad;
    EXPECT_EQ(get1<int32_t>(kL2, 2, 0), -10000);
    // Decay time 0.1..20 s.
    EXPECT_EQ(set1(kL1, 3, 0, 20.0f), kOk);
    EXPECT_EQ(get1<float>(kL2, 5, 0), 20.0f);
    EXPECT_EQ(set1(kL1, 3, 0, 0.1f), kOk);
    EXPECT_EQ(get1<float>(kL1, 3, 0), 0.1f);
    for (float bad : {std::nextafter(0.1f, 0.0f), std::nextafter(20.0f, 30.0f), kNaN})
        EXPECT_EQ(set1(kL1, 3, 0, bad), kRefused) << bad;
    // Damping up to 2 becomes the decay HF ratio.
    EXPECT_EQ(set1(kL1, 4, 0, 2.0f), kOk);
    EXPECT_EQ(get1<float>(kL2, 6, 0), 2.0f);
    for (float bad : {std::nextafter(2.0f, 3.0f), -0.5f, kNaN})
        EXPECT_EQ(set1(kL1, 4, 0, bad), kRefused) << bad;
    EXPECT_EQ(get1<float>(kL1, 4, 0), 2.0f);
    // Ids above 4 and short sizes.
    EXPECT_EQ(set1(kL1, 5, 0, 1.0f), kRefused);
    float f = 1.0f;
    EXPECT_EQ(set(kL1, 2, 0, &f, 3), kRefused);
    EXPECT_EQ(EAXGet(&kL1, 5, 0, &f, 4), kRefused);
    EXPECT_EQ(EAXGet(&kL1, 0, 0, &f, 4), kRefused) << "the record needs 16 bytes";
}

TEST_F(EaxTest, Eax1MapsVolumeAndDampingOntoEax2) {
    // Volume 0.5 is trunc(2000 log10 0.5) = -602 mB, and reads back as
    // 10^(-602 / 2000).
    EXPECT_EQ(set1(kL1, 2, 0, 0.5f), kOk);
    // Worked example: log10 0.5 = -0.30103, and times 2000 that is -602.06, truncated to -602.
    // Reading it back gives 10^-0.301 = 0.50003.
    EXPECT_EQ(get1<int32_t>(kL2, 2, 0), -602);
    EXPECT_NEAR(get1<float>(kL1, 2, 0), std::pow(10.0, -602.0 / 2000.0), 1e-6);
    EXPECT_NEAR(get1<float>(kL1, 2, 0), 0.5, 0.001);
    // Below 0.00001 the room is -10000.
    EXPECT_EQ(set1(kL1, 2, 0, 0.000009f), kOk);
    EXPECT_EQ(get1<int32_t>(kL2, 2, 0), -10000);
    EXPECT_EQ(set1(kL1, 2, 0, 0.1f), kOk);
    EXPECT_EQ(get1<int32_t>(kL2, 2, 0), -1999) << "trunc(2000 log10 0.1f), 0.1f being a hair below 0.1";

    // The record: damping 0.05 is raised to 0.1 in the all-values form.
    struct {
        uint32_t environment;
        float volume, decay, damping;
    } r = {1, 1.0f, 1.49f, 0.05f};
    EXPECT_EQ(set(kL1, 0, 0, &r, 16), kOk);
    EXPECT_EQ(get1<uint32_t>(kL2, 11, 0), 1u);
    EXPECT_EQ(get1<int32_t>(kL2, 2, 0), 0);
    EXPECT_EQ(get1<float>(kL2, 5, 0), 1.49f);
    EXPECT_EQ(get1<float>(kL2, 6, 0), 0.1f);
    decltype(r) back{};
    EXPECT_EQ(EAXGet(&kL1, 0, 0, &back, 16), kOk);
    EXPECT_EQ(back.environment, 1u);
    EXPECT_EQ(back.volume, 1.0f);
    EXPECT_EQ(back.decay, 1.49f);
    EXPECT_EQ(back.damping, 0.1f);
}

TEST_F(EaxTest, Eax1BufferStoresTheReverbMix) {
    // The EAX 1.0 buffer property starts at 0.
    EXPECT_EQ(get1<float>(kB1, 1, source_), 0.0f);
    EXPECT_EQ(set1(kB1, 1, source_, 0.25f), kOk);
    EXPECT_EQ(get1<float>(kB1, 0, source_), 0.25f) << "ids 0 and 1 are the same value";
    EXPECT_EQ(set1(kB1, 0, source_, 0.75f), kOk);
    EXPECT_EQ(get1<float>(kB1, 1, source_), 0.75f);
    // Buffer ids stop at 1, and sizes under 4 bytes are refused both ways, leaving 0.75 stored.
    EXPECT_EQ(set1(kB1, 2, source_, 0.5f), kRefused);
    float f = 0.5f;
    EXPECT_EQ(set(kB1, 1, source_, &f, 3), kRefused);
    EXPECT_EQ(EAXGet(&kB1, 1, source_, &f, 3), kRefused);
    EXPECT_EQ(get1<float>(kB1, 1, source_), 0.75f);
}

TEST_F(EaxTest, BufferDefaultsAndTheDirectPathLevel) {
    // Direct, direct HF, room, room HF 0; rolloff 0; obstruction 0, LF 0;
    // occlusion 0, LF 0.25; occlusion room ratio 0.5; outside volume HF 0;
    // air absorption factor 1; flags 7.
    const std::vector<uint32_t> defaults = {0, 0, 0, 0, word(0.0f), 0, word(0.0f), 0, word(0.25f),
                                            word(0.5f), 0, word(1.0f), 7};
    EXPECT_EQ(record(kB2, source_, 13), defaults);

    // The voice's levels exist once the source has a format.
    std::vector<int16_t> silence(480);
    ALuint b = 0;
    alGenBuffers(1, &b);
    alBufferData(b, AL_FORMAT_MONO16, silence.data(), ALsizei(silence.size() * 2), 48000);
    alSourcei(source_, AL_BUFFER, ALint(b));
    CVoiceElement* voice = sourceOf(source_)->Voice();
    alSourcef(source_, AL_GAIN, 0.5f);
    int32_t level = 0;
    voice->GetInputVolume(0, &level);
    // The level is in dB scaled by 65536. Gain 0.5 is 20 log10 0.5 = -6.0206 dB, which truncates
    // to -394566.
    EXPECT_EQ(level, int32_t(20 * std::log10(0.5) * 65536));
    // Direct -1000 mB: 10 dB lower; +1000 cannot lift it above 0 dB.
    EXPECT_EQ(set1(kB2, 2, source_, int32_t(-1000)), kOk);
    voice->GetInputVolume(0, &level);
    // -1000 mB is -10 dB, so 655360 comes off the gain's level, giving -1049926.
    EXPECT_EQ(level, int32_t(20 * std::log10(0.5) * 65536) - 10 * 65536);
    // +1000 mB would make -6.02 + 10 = +3.98 dB, but the voice level is held at 0.
    EXPECT_EQ(set1(kB2, 2, source_, int32_t(1000)), kOk);
    voice->GetInputVolume(0, &level);
    EXPECT_EQ(level, 0);
    // Obstruction and occlusion reach the voice.
    EXPECT_EQ(set1(kB2, 7, source_, int32_t(-2500)), kOk);
    EXPECT_EQ(set1(kB2, 10, source_, 0.75f), kOk);
    int32_t mB = 0;
    float ratio = 0;
    voice->GetObstruction(&mB);
    voice->GetOcclusionLFRatio(&ratio);
    EXPECT_EQ(mB, -2500);
    EXPECT_EQ(ratio, 0.75f);
}

// One byte short refuses the record, and 52 bytes take all thirteen fields exactly as written. A
// record refused for one field, either flags 8 or a NaN ratio, leaves every field as it was. A
// read into 48 bytes is refused.
TEST_F(EaxTest, AnAllParametersRecordIsTakenWholeOrNotAtAll) {
    // Buffer: thirteen fields in range, then the same with flags 8.
    BufferRecord b = {-100, -200, -300, -400, 1.5f, -500, 0.5f, -600, 0.6f, 2.5f, -700, 3.5f, 3};
    EXPECT_EQ(set(kB2, 1, source_, &b, 51), kRefused);
    EXPECT_EQ(set(kB2, 1, source_, &b, 52), kOk);
    const std::vector<uint32_t> taken = record(kB2, source_, 13);
    EXPECT_EQ(std::memcmp(taken.data(), &b, 52), 0);
    BufferRecord worse = {-1, -1, -1, -1, 0, -1, 0, -1, 0, 0, -1, 0, 8};
    EXPECT_EQ(set(kB2, 1, source_, &worse, 52), kRefused);
    worse.flags = 0;
    worse.occlusionLF = kNaN;
    EXPECT_EQ(set(kB2, 1, source_, &worse, 52), kRefused);
    EXPECT_EQ(record(kB2, source_, 13), taken) << "none of the thirteen fields changed";
    uint32_t small[12];
    EXPECT_EQ(EAXGet(&kB2, 1, source_, small, 48), kRefused);

    // Listener: fourteen fields; one out of range refuses the record.
    struct ListenerRecord {
        int32_t room, roomHF;
        float rolloff, decay, decayHF;
        int32_t reflections;
        float reflectionsDelay;
        int32_t reverb;
        float reverbDelay;
        uint32_t environment;
        float size, diffusion, air;
        uint32_t flags;
    } l = {-1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 0, 7.5f, 1.0f, -5.0f, 0x3F};
    static_assert(sizeof l == 56);
    EXPECT_EQ(set(kL2, 1, 0, &l, 55), kRefused);
    EXPECT_EQ(set(kL2, 1, 0, &l, 56), kOk);
    const std::vector<uint32_t> listener = record(kL2, 0, 14);
    ListenerRecord bad = l;
    bad.room = -500;
    bad.diffusion = 1.5f;
    EXPECT_EQ(set(kL2, 1, 0, &bad, 56), kRefused);
    bad.diffusion = 1.0f;
    bad.flags = 64;
    EXPECT_EQ(set(kL2, 1, 0, &bad, 56), kRefused);
    EXPECT_EQ(record(kL2, 0, 14), listener) << "none of the fourteen fields changed";

    // EAX 1.0 record: a volume of 2 refuses the environment with it.
    struct {
        uint32_t environment;
        float volume, decay, damping;
    } r1 = {7, 2.0f, 1.0f, 0.5f};
    EXPECT_EQ(set(kL1, 0, 0, &r1, 16), kRefused);
    EXPECT_EQ(record(kL2, 0, 14), listener);
}

// The order of checks is context, then GUID, then source for buffer sets, then value and size.
// Each group below breaks a later check while keeping the earlier ones satisfied, or breaks both
// to show which one wins.
TEST_F(EaxTest, RefusalsCarryTheirExactCodes) {
    int32_t v = -100;
    // Unknown sets, the EAX 3.0 ones included, whatever else is wrong.
    for (const MrvGuid* g : {&kL3, &kB3, &kNearL2, &kNearB1}) {
        EXPECT_EQ(EAXSet(g, 2, source_, &v, 4), kUnknownSet);
        EXPECT_EQ(EAXGet(g, 2, source_, &v, 4), kUnknownSet);
        // A garbage source, a null value and size 0 all still answer kUnknownSet, because the GUID
        // is checked first.
        EXPECT_EQ(EAXSet(g, 2, 0xDEAD, nullptr, 0), kUnknownSet);
    }
    EXPECT_EQ(EAXSet(nullptr, 2, source_, &v, 4), kUnknownSet);
    EXPECT_EQ(EAXGet(nullptr, 2, source_, &v, 4), kUnknownSet);
    // The GUID pointer itself goes through the readability check, so an unreadable one counts as
    // no set rather than being read.
    EXPECT_EQ(EAXSet(reinterpret_cast<const MrvGuid*>(uintptr_t(0x100)), 2, source_, &v, 4), kUnknownSet)
        << "an unreadable GUID names no set";

    // Buffer sets: a source of another context, a deleted one, 0 and garbage.
    ALuint gone = 0;
    alGenSources(1, &gone);
    alDeleteSources(1, &gone);
    for (ALuint s : {foreign_, gone, ALuint(0), ALuint(0xDEADBEEF)}) {
        for (const MrvGuid* g : {&kB1, &kB2}) {
            EXPECT_EQ(EAXSet(g, 2, s, &v, 4), kForeign) << s;
            EXPECT_EQ(EAXGet(g, 2, s, &v, 4), kForeign) << s;
            EXPECT_EQ(EAXSet(g, kDeferred | 2, s, &v, 4), kForeign) << s;
            // A commit on a buffer set goes to one source's queue, so it fails without a valid
            // source, just like a set does.
            EXPECT_EQ(EAXSet(g, 0, s, &v, 4), kForeign) << "a commit needs the source too";
        }
        // Listener sets do not look at the source.
        EXPECT_EQ(EAXSet(&kL2, 2, s, &v, 4), kOk);
    }

    // Null and unreadable values, immediate, deferred and read back.
    const void* unreadable = reinterpret_cast<const void*>(uintptr_t(0x100));
    for (const MrvGuid* g : {&kL1, &kB1, &kL2, &kB2}) {
        const ALuint s = (g == &kB1 || g == &kB2) ? source_ : 0;
        EXPECT_EQ(EAXSet(g, 2, s, nullptr, 4), kRefused);
        EXPECT_EQ(EAXSet(g, 2, s, const_cast<void*>(unreadable), 4), kRefused);
        EXPECT_EQ(EAXSet(g, kDeferred | 2, s, nullptr, 4), kRefused);
        EXPECT_EQ(EAXSet(g, kDeferred | 2, s, const_cast<void*>(unreadable), 4), kRefused);
        EXPECT_EQ(EAXGet(g, 1, s, nullptr, 64), kRefused);
        EXPECT_EQ(EAXGet(g, 1, s, const_cast<void*>(unreadable), 64), kRefused);
    }
    // A value readable for 4 bytes but not for the record it claims.
    alignas(4) static uint8_t arena[64];
    // The probe answers true for a range it treats as unreadable. Inside arena that is any range
    // over 8 bytes; elsewhere it is null or any address below 0x10000. So 4 bytes of arena pass,
    // while a 52- or 56-byte record does not.
    os::host::setPointerProbe([](const void* p, std::size_t bytes, bool) {
        auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(arena);
        if (a >= b && a < b + sizeof arena) return bytes > 8;
        return p == nullptr || a < 0x10000;
    });
    EXPECT_EQ(EAXSet(&kL2, 2, 0, arena, 4), kOk);
    EXPECT_EQ(EAXSet(&kL2, 1, 0, arena, 56), kRefused);
    // The destination of a get is checked for its full size too.
    EXPECT_EQ(EAXGet(&kB2, 1, source_, arena, 52), kRefused);
    EXPECT_EQ(EAXSet(&kB2, kDeferred | 2, source_, arena, 52), kRefused) << "deferred: size bytes must be readable";
    os::host::setPointerProbe({});

    // EAX 2.0 id 0: nothing to set or read, but the value must not be null on
    // a get.
    uint32_t out = 0xAAAAAAAA;
    EXPECT_EQ(EAXGet(&kL2, 0, 0, &out, 0), kOk);
    EXPECT_EQ(out, 0xAAAAAAAAu);
    EXPECT_EQ(EAXGet(&kL2, 0, 0, nullptr, 0), kRefused);
    EXPECT_EQ(EAXSet(&kL2, 0, 0, nullptr, 0), kOk) << "a commit reads no value";
    // Ids past the end.
    EXPECT_EQ(EAXSet(&kL2, 16, 0, &v, 4), kRefused);
    EXPECT_EQ(EAXGet(&kL2, 16, 0, &v, 4), kRefused);
    EXPECT_EQ(EAXSet(&kB2, 15, source_, &v, 4), kRefused);
    EXPECT_EQ(EAXGet(&kB2, 15, source_, &v, 4), kRefused);
    EXPECT_EQ(EAXGet(&kB2, kDeferred | 2, source_, &v, 4), kRefused) << "buffer gets keep the flag in the id";
    EXPECT_EQ(EAXGet(&kL2, kDeferred | 2, 0, &v, 4), kOk) << "listener gets clear it";
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// With no current context every call returns kRefused before anything else is looked at, even for
// an unknown GUID or a null value. It leaves no AL error and changes no stored value.
TEST_F(EaxTest, WithoutAContextBothCallsRefuseAndRecordNothing) {
    ASSERT_EQ(alcMakeContextCurrent(nullptr), ALC_TRUE);
    int32_t v = -100;
    EXPECT_EQ(EAXSet(&kL2, 2, 0, &v, 4), kRefused);
    EXPECT_EQ(EAXGet(&kL2, 2, 0, &v, 4), kRefused);
    EXPECT_EQ(EAXSet(&kB2, 2, source_, &v, 4), kRefused);
    EXPECT_EQ(EAXSet(&kL3, 2, 0, &v, 4), kRefused) << "the context is checked first";
    EXPECT_EQ(EAXGet(nullptr, 2, 0, nullptr, 0), kRefused);
    ASSERT_EQ(alcMakeContextCurrent(context_), ALC_TRUE);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(get1<int32_t>(kB2, 2, source_), 0) << "nothing was set";
}

TEST_F(EaxTest, DeferredValuesWaitForTheCommitAndApplyInOrder) {
    CSource* s = sourceOf(source_);
    // Obstruction deferred: nothing changes until id 0 on the same source.
    ALuint second = 0;
    alGenSources(1, &second);
    // The deferred obstruction reads as its old value, 0, until this source's queue is committed.
    EXPECT_EQ(set1(kB2, kDeferred | 7, source_, int32_t(-2000)), kOk);
    EXPECT_EQ(get1<int32_t>(kB2, 7, source_), 0);
    // A commit on another source, and a listener commit, each drain only their own queue.
    EXPECT_EQ(set(kB2, 0, second, nullptr, 0), kOk);
    EXPECT_EQ(set(kL2, 0, 0, nullptr, 0), kOk);
    EXPECT_EQ(get1<int32_t>(kB2, 7, source_), 0) << "another queue's commit leaves it waiting";
    EXPECT_EQ(set(kB2, 0, source_, nullptr, 0), kOk);
    EXPECT_EQ(get1<int32_t>(kB2, 7, source_), -2000);
    EXPECT_EQ(s->EaxDeferredCount(), 0u);

    // In arrival order: the record then one of its fields, and the other way.
    BufferRecord b = {-100, 0, 0, 0, 0, -300, 0, 0, 0.25f, 0.5f, 0, 1, 7};
    EXPECT_EQ(set(kB2, kDeferred | 1, source_, &b, 52), kOk);
    EXPECT_EQ(set1(kB2, kDeferred | 7, source_, int32_t(-900)), kOk);
    EXPECT_EQ(set(kB2, 0, source_, nullptr, 0), kOk);
    EXPECT_EQ(get1<int32_t>(kB2, 7, source_), -900);
    EXPECT_EQ(get1<int32_t>(kB2, 2, source_), -100);
    EXPECT_EQ(set1(kB2, kDeferred | 7, source_, int32_t(-900)), kOk);
    EXPECT_EQ(set(kB2, kDeferred | 1, source_, &b, 52), kOk);
    EXPECT_EQ(set(kB2, 0, source_, nullptr, 0), kOk);
    EXPECT_EQ(get1<int32_t>(kB2, 7, source_), -300);

    // The listener queue likewise, with a refused record among them: it is
    // passed over and the rest still apply.
    ASSERT_EQ(set1(kL2, 2, 0, int32_t(-1000)), kOk);
    ASSERT_EQ(set1(kL2, 3, 0, int32_t(-100)), kOk);
    EXPECT_EQ(set1(kL2, kDeferred | 2, 0, int32_t(-2000)), kOk);
    EXPECT_EQ(set1(kL2, kDeferred | 3, 0, int32_t(5)), kOk) << "refused only when it is applied";
    EXPECT_EQ(set1(kL2, kDeferred | 7, 0, int32_t(-3000)), kOk);
    EXPECT_EQ(get1<int32_t>(kL2, 2, 0), -1000) << "unchanged until the commit";
    EXPECT_EQ(set(kL2, 0, 0, nullptr, 0), kOk);
    EXPECT_EQ(get1<int32_t>(kL2, 2, 0), -2000);
    EXPECT_EQ(get1<int32_t>(kL2, 7, 0), -3000);
    EXPECT_EQ(get1<int32_t>(kL2, 3, 0), -100);
}

TEST_F(EaxTest, DeferredRecordsThatAreNeverCommittedStayBounded) {
    // EAX 1.0 has no commit of its own; a game may defer for ever. Every
    // record replaces the earlier one of its set and id.
    for (int i = 0; i < 10000; ++i) {
        const float volume = float(i % 100) / 100.0f;
        ASSERT_EQ(set1(kL1, kDeferred | 2, 0, volume), kOk);
        ASSERT_EQ(set1(kL1, kDeferred | uint32_t(1 + i % 7), 0, uint32_t(i % 26)), kOk);
        ASSERT_EQ(set1(kB1, kDeferred | uint32_t(i % 3), source_, volume), kOk);
    }
    EXPECT_LE(vista()->EaxDeferredListenerCount(), 5u) << "EAX 1.0 listener ids 0..4";
    EXPECT_LE(sourceOf(source_)->EaxDeferredCount(), 2u);
    // The last of each id is what a commit applies.
    EXPECT_EQ(set(kL2, 0, 0, nullptr, 0), kOk);
    // The last round, i = 9999, writes volume 99 / 100 = 0.99 to listener id 2. It also writes to
    // buffer id 0, since 9999 % 3 = 0. The commit on the 2.0 listener set also applies the 1.0
    // entries.
    EXPECT_EQ(get1<int32_t>(kL2, 2, 0), eaxVolumeToRoom(0.99f));
    EXPECT_EQ(set(kB2, 0, source_, nullptr, 0), kOk);
    EXPECT_EQ(get1<float>(kB1, 1, source_), 0.99f);
}

// ---- heard in the engine's output ---------------------------------------------------

template <class F> bool eventually(F done) {
    // This waits up to 20000 one-millisecond sleeps and returns the final state of the condition.
    for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

double energyFrom(const std::vector<uint8_t>& bytes, std::size_t from) {
    double e = 0;
    // Samples are read as 16-bit pairs of bytes from the offset from. A trailing odd byte is
    // ignored.
    for (std::size_t i = from; i + 2 <= bytes.size(); i += 2) {
        int16_t v;
        std::memcpy(&v, &bytes[i], 2);
        e += double(v) * v;
    }
    return e;
}

TEST_F(EaxTest, DirectMinus1000IsTenDecibelsQuieterInTheOutput) {
    // A looping 1 kHz stereo tone (stereo: no 3D, so only the level moves).
    std::vector<int16_t> tone(4800 * 2);
    // 4800 frames is 100 ms at 48 kHz, exactly 100 cycles of 1 kHz, so the loop has no seam. The
    // amplitude is 8000.
    for (std::size_t i = 0; i < 4800; ++i)
        tone[2 * i] = tone[2 * i + 1] = int16_t(8000 * std::sin(2 * 3.14159265358979 * 1000.0 * double(i) / 48000.0));
    ALuint b = 0;
    alGenBuffers(1, &b);
    alBufferData(b, AL_FORMAT_STEREO16, tone.data(), ALsizei(tone.size() * 2), 48000);
    alSourcei(source_, AL_BUFFER, ALint(b));
    alSourcei(source_, AL_LOOPING, 1);
    alSourcePlay(source_);
    ASSERT_EQ(alGetError(), AL_NO_ERROR);
    CContextVista* c = vista();
    // Each pass drains 480 frames (10 ms) from the endpoint, then waits until the context has
    // rendered another pass.
    auto run = [&](int passes) {
        for (int i = 0; i < passes; ++i) {
            const uint32_t before = c->PassCount();
            os::host::consume(kSpeakers, 480);
            ASSERT_TRUE(eventually([&] { return c->PassCount() > before; }));
        }
    };
    // Each measurement skips a whole client buffer (60 ms) after the change.
    const std::size_t skip = 2880 * 4;
    // The first 20 passes are warm-up. The measured windows are 40 passes each, less the skip:
    // about 340 ms of output apiece.
    run(20);
    const std::size_t from0 = os::host::renderedBytes(kSpeakers).size() + skip;
    run(40);
    const std::size_t to0 = os::host::renderedBytes(kSpeakers).size();
    ASSERT_EQ(set1(kB2, 2, source_, int32_t(-1000)), kOk);
    const std::size_t from1 = os::host::renderedBytes(kSpeakers).size() + skip;
    run(40);
    const std::vector<uint8_t> out = os::host::renderedBytes(kSpeakers);
    ASSERT_GT(to0, from0);
    ASSERT_GT(out.size(), from1);
    // Energy is divided by byte count, so the two windows compare even though their lengths
    // differ. A direct of -1000 mB is -10 dB, a power ratio of 0.1.
    const double before = energyFrom(std::vector<uint8_t>(out.begin(), out.begin() + std::ptrdiff_t(to0)), from0) /
                          double(to0 - from0);
    const double after = energyFrom(out, from1) / double(out.size() - from1);
    ASSERT_GT(before, 0.0);
    EXPECT_NEAR(10 * std::log10(after / before), -10.0, 0.2);
    alSourceStop(source_);
}

TEST_F(EaxTest, CallsFromSeveralThreadsWhileTheContextRenders) {
    // A constant-valued mono buffer: only the concurrency is under test here, not the signal.
    std::vector<int16_t> tone(4800, 1000);
    ALuint b = 0;
    alGenBuffers(1, &b);
    alBufferData(b, AL_FORMAT_MONO16, tone.data(), ALsizei(tone.size() * 2), 48000);
    alSourcei(source_, AL_BUFFER, ALint(b));
    alSourcei(source_, AL_LOOPING, 1);
    alSourcePlay(source_);
    std::atomic<bool> stop{false};
    // The endpoint is drained at about its own pace (480 frames per 10 ms):
    // draining it flat out makes the render thread take the context lock far
    // more often than a device would, and on a slow or instrumented build
    // the callers starve while the rendered record grows without need.
    std::thread renderer([&] {
        while (!stop) {
            os::host::consume(kSpeakers, 480);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Each worker mixes immediate and deferred buffer and listener sets, EAX 1.0 volume sets, a
    // commit every tenth round, and full-record reads. Each call must return kOk while the
    // renderer is draining the endpoint.
    auto worker = [&](int seed) {
        for (int i = 0; i < 1500; ++i) {
            // (i × 37 + seed) % 10000 lies in 0..9999, so mB stays within -9999..0, inside the
            // obstruction and occlusion ranges. The environment stays within 0..25.
            const int32_t mB = -((i * 37 + seed) % 10000);
            const uint32_t environment = uint32_t(i % 26);
            EXPECT_EQ(set1(kB2, 7, source_, mB), kOk);
            EXPECT_EQ(set1(kB2, kDeferred | 9, source_, mB), kOk);
            EXPECT_EQ(set1(kL2, (i % 3 == 0 ? kDeferred : 0) | 11, 0, environment), kOk);
            EXPECT_EQ(set1(kL1, 2, 0, float(i % 10) / 10.0f), kOk);
            if (i % 10 == 0) {
                EXPECT_EQ(set(kB2, 0, source_, nullptr, 0), kOk);
                EXPECT_EQ(set(kL2, 0, 0, nullptr, 0), kOk);
            }
            int32_t v[14];
            EXPECT_EQ(EAXGet(&kL2, 1, 0, v, sizeof v), kOk);
            EXPECT_EQ(EAXGet(&kB2, 1, source_, v, 52), kOk);
        }
    };
    std::thread a(worker, 1), bThread(worker, 2);
    a.join();
    bThread.join();
    stop = true;
    renderer.join();
    alSourceStop(source_);
}

} // namespace
} // namespace mrv::test

namespace mrv::test {
namespace {

// ---- with the engine's reverb behind the listener sets ------------------------------

TEST_F(EaxTest, TheFirstAcceptedListenerSetSwitchesTheReverbOn) {
    // The reverb lives on the engine's chainB. It stays off until the first listener value that is
    // applied immediately and accepted.
    CEffectChain& chain = vista()->Engine().chainB;
    // The reverb's defaults are the EAX 2.0 default listener.
    const std::vector<uint32_t> defaults = {word(-1000), word(-100), word(0.0f), word(1.49f), word(0.83f),
                                            word(-2602), word(0.007f), word(200), word(0.011f), 0,
                                            word(7.5f), word(1.0f), word(-5.0f), 0x3F};
    EXPECT_EQ(record(kL2, 0, 14), defaults);
    EXPECT_EQ(chain.IsReverbEnabled(), 0);
    // Environment 26 is one past the end and is refused. Environment 5 is deferred and never
    // committed here, so neither one turns the reverb on.
    EXPECT_EQ(set1(kL2, 11, 0, uint32_t(26)), kRefused);
    EXPECT_EQ(set1(kL2, kDeferred | 11, 0, uint32_t(5)), kOk);
    EXPECT_EQ(chain.IsReverbEnabled(), 0) << "neither a refused nor a deferred value";
    EXPECT_EQ(set1(kL2, 11, 0, uint32_t(25)), kOk);
    EXPECT_EQ(chain.IsReverbEnabled(), 1);
    // EAX 1.0 damping 0.05 goes to the reverb unchanged, which refuses it.
    EXPECT_EQ(set1(kL1, 4, 0, 0.05f), kRefused);
}

// Setting an environment loads its own room HF. A later deferred room HF therefore survives the
// commit, while one queued before the environment is overwritten by that environment's value.
TEST_F(EaxTest, CommitOrderDecidesWhatAnEnvironmentLeaves) {
    // An environment loads its own room HF; a room HF set after it stays.
    ASSERT_EQ(set1(kL2, 11, 0, uint32_t(0)), kOk);
    const int32_t tableRoomHf = get1<int32_t>(kL2, 3, 0);
    ASSERT_EQ(set1(kL2, 11, 0, uint32_t(9)), kOk);
    const int32_t otherRoomHf = get1<int32_t>(kL2, 3, 0);
    // The check needs two environments whose room HF differ, and -4321 must match neither, or the
    // order could not be seen.
    ASSERT_NE(tableRoomHf, otherRoomHf) << "pick environments whose room HF differ";
    ASSERT_NE(otherRoomHf, -4321);

    EXPECT_EQ(set1(kL2, kDeferred | 11, 0, uint32_t(0)), kOk);
    EXPECT_EQ(set1(kL2, kDeferred | 3, 0, int32_t(-4321)), kOk);
    EXPECT_EQ(set(kL2, 0, 0, nullptr, 0), kOk);
    EXPECT_EQ(get1<int32_t>(kL2, 3, 0), -4321);
    EXPECT_EQ(set1(kL2, kDeferred | 3, 0, int32_t(-4321)), kOk);
    EXPECT_EQ(set1(kL2, kDeferred | 11, 0, uint32_t(9)), kOk);
    EXPECT_EQ(set(kL2, 0, 0, nullptr, 0), kOk);
    EXPECT_EQ(get1<int32_t>(kL2, 3, 0), otherRoomHf);
}

} // namespace
} // namespace mrv::test
