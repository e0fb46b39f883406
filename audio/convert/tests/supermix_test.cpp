/*
 * Checks how createSupermix picks a mixer form and how each form mixes. The form depends on the
 * voice's input and bus channel counts, sample width, quality and bus width, and on the processor
 * features set through ScopedProcessor. A test builds a FakeMixVoice with voiceFor and calls
 * createSupermix, which leaves the mixer on voice->mixer. It can then call LoadGains to move the
 * voice's 64-entry gain table into the mixer. Integer forms are compared exactly with a 64-bit
 * reference of floor(sum x * trunc(g * 16384) / 16384). Float forms get a tolerance scaled by the
 * magnitudes summed. Allocation failures are injected through mrvSetHeapHook with a countdown.
 */
#include "audio/convert/supermix.h"

#include "audio/convert/supermix_forms.h"
#include "audio/convert/tests/fake_mix_voice.h"
#include "audio/convert/tests/pcm_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace mrv {
namespace {

using testing_support::AlignedBuffer;
using testing_support::FakeMixVoice;
using testing_support::randomFloat;
using testing_support::randomInt;
using test::ScopedProcessor;

// Processor feature masks, from none up to MMX, SSE and SSE2 together; each test applies one while
// its voice is built.
constexpr uint32_t kNone = 0;
constexpr uint32_t kMmxOnly = kCpuMmx;
constexpr uint32_t kMmxSse = kCpuMmx | kCpuSse;
constexpr uint32_t kAll = kCpuMmx | kCpuSse | kCpuSse2;

// The mixer class groups the factory can return; MMX mixers are split by their Dedicated() flag.
enum class Family { Int, Flt, FltSSE, MMXGeneral, MMXDedicated, QuickSSE2 };

// Classifies by dynamic_cast in a fixed order and takes the first match. A mixer that matches none
// of the classes records a test failure through the EXPECT but still reports Int.
Family familyOf(CSupermix* m) {
    if (dynamic_cast<CSupermixFltSSE*>(m)) return Family::FltSSE;
    if (dynamic_cast<CSupermixFlt*>(m)) return Family::Flt;
    if (dynamic_cast<CSupermixQuickSSE2*>(m)) return Family::QuickSSE2;
    if (auto* x = dynamic_cast<CSupermixMMX*>(m)) return x->Dedicated() ? Family::MMXDedicated : Family::MMXGeneral;
    EXPECT_NE(dynamic_cast<CSupermixInt*>(m), nullptr);
    return Family::Int;
}

// The processor override lasts only while the voice is constructed, and createSupermix is called
// after this scope has ended. So the expected forms rely on the voice keeping the feature set it
// was built under.
std::unique_ptr<FakeMixVoice> voiceFor(uint32_t cpu, int n, int m, int bits, int quality = 256, int busBytes = 4) {
    ScopedProcessor scoped(cpu);
    auto v = std::make_unique<FakeMixVoice>();
    v->channels = n;
    v->busChannels = m;
    v->bits = bits;
    v->quality = quality;
    v->busBytes = busBytes;
    return v;
}

// Worked rows show the choice. With kAll, 32-bit stereo at quality 256 gives FltSSE, but at
// quality 16 or 1 it gives QuickSSE2. With kNone, 32-bit on a 4-byte bus gives Flt and on a 2-byte
// bus gives Int. Mono to 8 channels at 8 bits under kAll still gives QuickSSE2.
TEST(Supermix, FormChoiceFollowsChannelsWidthQualityAndProcessor) {
    struct Case {
        uint32_t cpu;
        int n, m, bits, quality, busBytes;
        Family family;
        uint32_t in, out;
    };
    const Case cases[] = {
        {kAll, 2, 2, 16, 256, 4, Family::QuickSSE2, 0x82900000, 0x88500000},
        {kAll, 6, 2, 16, 256, 4, Family::QuickSSE2, 0x12900000, 0x88500000},
        {kAll, 2, 6, 16, 256, 4, Family::QuickSSE2, 0x82900000, 0x18500000},
        {kAll, 6, 6, 16, 256, 4, Family::QuickSSE2, 0x12900000, 0x18500000},
        {kAll, 1, 8, 8, 256, 4, Family::QuickSSE2, 0x82900000, 0x88500000},
        {kAll, 2, 2, 32, 256, 4, Family::FltSSE, 0x88200000, 0x88200000},
        {kAll, 8, 6, 24, 256, 4, Family::FltSSE, 0x88200000, 0x88200000},
        {kAll, 2, 2, 32, 16, 4, Family::QuickSSE2, 0x82900000, 0x88500000},
        {kAll, 2, 2, 32, 1, 4, Family::QuickSSE2, 0x82900000, 0x88500000},
        {kAll, 2, 4, 24, 256, 2, Family::QuickSSE2, 0x82900000, 0x88500000},
        {kMmxSse, 1, 2, 16, 256, 4, Family::MMXDedicated, 0x82900000, 0x88500000},
        {kMmxSse, 1, 4, 8, 256, 4, Family::MMXDedicated, 0x81900000, 0x88500000},
        {kMmxSse, 1, 6, 8, 256, 4, Family::MMXDedicated, 0x81900000, 0x88500000},
        {kMmxSse, 2, 6, 16, 256, 4, Family::MMXDedicated, 0x82900000, 0x88500000},
        {kMmxSse, 2, 6, 8, 256, 4, Family::MMXGeneral, 0x83900000, 0x88500000},
        {kMmxSse, 1, 8, 16, 256, 4, Family::MMXGeneral, 0x82900000, 0x88500000},
        {kMmxSse, 4, 4, 16, 256, 4, Family::MMXGeneral, 0x82900000, 0x88500000},
        {kMmxSse, 8, 2, 32, 16, 4, Family::MMXGeneral, 0x82900000, 0x88500000},
        {kMmxSse, 6, 8, 32, 256, 4, Family::FltSSE, 0x88200000, 0x88200000},
        {kMmxOnly, 2, 2, 32, 256, 4, Family::Flt, 0x88200000, 0x88200000},
        {kMmxOnly, 2, 2, 8, 256, 4, Family::MMXGeneral, 0x83900000, 0x88500000},
        {kNone, 8, 8, 16, 256, 4, Family::Int, 0x82900000, 0x88500000},
        {kNone, 2, 4, 8, 256, 4, Family::Int, 0x81900000, 0x88500000},
        {kNone, 4, 2, 24, 16, 4, Family::Int, 0x82900000, 0x88500000},
        {kNone, 2, 2, 32, 256, 2, Family::Int, 0x82900000, 0x88500000},
        {kNone, 2, 2, 32, 256, 4, Family::Flt, 0x88200000, 0x88200000},
    };
    for (const Case& c : cases) {
        // A label naming the row's inputs, so a failure says which row broke.
        const std::string what = "cpu " + std::to_string(c.cpu) + " n " + std::to_string(c.n) + " m " +
                                 std::to_string(c.m) + " bits " + std::to_string(c.bits) + " q " +
                                 std::to_string(c.quality) + " bus " + std::to_string(c.busBytes);
        auto v = voiceFor(c.cpu, c.n, c.m, c.bits, c.quality, c.busBytes);
        // Status 0 means success, and the new mixer must then be stored on the voice.
        ASSERT_EQ(createSupermix(v.get()), 0) << what;
        ASSERT_NE(v->mixer, nullptr) << what;
        EXPECT_EQ(familyOf(v->mixer), c.family) << what;
        EXPECT_EQ(v->mixer->InputWord(), c.in) << what;
        EXPECT_EQ(v->mixer->OutputWord(), c.out) << what;
        EXPECT_EQ(v->mixer->InputChannels(), c.n) << what;
        EXPECT_EQ(v->mixer->OutputChannels(), c.m) << what;
        EXPECT_EQ(v->mixer->Voice(), v.get()) << what;
        // Each successful creation marks the voice dirty at least once and asks it to recompute
        // exactly once.
        EXPECT_GE(v->dirtyMarks, 1) << what;
        EXPECT_EQ(v->recomputes, 1) << what;
    }
}

// Statuses: 6 for a null voice or a voice without a bus; 8 for a bus channel count of 3, 0, 1 or
// 10, for 9 input channels, or for 12-bit samples. A refused voice is left with no mixer.
TEST(Supermix, FactoryRefusals) {
    EXPECT_EQ(createSupermix(nullptr), 6);
    auto noBus = voiceFor(kAll, 2, 2, 16);
    noBus->hasBus = false;
    EXPECT_EQ(createSupermix(noBus.get()), 6);
    for (int m : {3, 0, 1, 10}) {
        auto v = voiceFor(kAll, 2, m, 16);
        EXPECT_EQ(createSupermix(v.get()), 8) << m;
        EXPECT_EQ(v->mixer, nullptr);
    }
    auto wide = voiceFor(kNone, 9, 2, 16);
    EXPECT_EQ(createSupermix(wide.get()), 8);
    auto oddBits = voiceFor(kNone, 2, 2, 12);
    EXPECT_EQ(createSupermix(oddBits.get()), 8);
}

// Calling the factory again with nothing changed keeps the same object but marks the voice dirty
// again. Changing the quality flips the form both ways. Changing the bus channel count gives a
// mixer with the new output count.
TEST(Supermix, RejoinKeepsAFittingMixerAndReplacesOneThatNoLongerFits) {
    auto v = voiceFor(kAll, 2, 2, 32, 256, 4);
    ASSERT_EQ(createSupermix(v.get()), 0);
    CSupermix* first = v->mixer;
    EXPECT_EQ(first->InputWord(), 0x88200000u);
    const int marks = v->dirtyMarks;
    ASSERT_EQ(createSupermix(v.get()), 0);
    EXPECT_EQ(v->mixer, first);  // kept
    EXPECT_GT(v->dirtyMarks, marks);

    v->quality = 16;
    ASSERT_EQ(createSupermix(v.get()), 0);
    EXPECT_EQ(familyOf(v->mixer), Family::QuickSSE2);
    v->quality = 256;
    ASSERT_EQ(createSupermix(v.get()), 0);
    EXPECT_EQ(familyOf(v->mixer), Family::FltSSE);

    v->busChannels = 4;  // another bus layout: a new mixer
    ASSERT_EQ(createSupermix(v.get()), 0);
    EXPECT_EQ(v->mixer->OutputChannels(), 4);
}

TEST(Supermix, AttachAndLoadGainsStatuses) {
    auto v = voiceFor(kAll, 2, 2, 16);
    ASSERT_EQ(createSupermix(v.get()), 0);
    // Attach refuses a null argument with status 2.
    EXPECT_EQ(v->mixer->Attach(nullptr), 2);
    EXPECT_EQ(v->mixer->LoadGains(), 0);
    v->hasBus = false;
    // LoadGains reports a voice without a bus with the same status 6 that the factory uses for it.
    EXPECT_EQ(v->mixer->LoadGains(), 6);
}

// Countdown for the heap hook: the check reads the value before decrementing it. With 1 left, the
// first call sees 1, leaves 0 and allocates; the second call sees 0 and returns null.
int g_allocationsLeft = 0;
void* failAfter(std::size_t count, std::size_t size) {
    if (g_allocationsLeft-- <= 0) return nullptr;
    return std::calloc(count, size);
}

// Status 4 means allocation failure. Whether the object itself fails or its gain table fails, the
// voice must end with no mixer.
TEST(Supermix, AllocationFailuresLeaveTheVoiceWithoutAMixer) {
    struct Case { uint32_t cpu; int bits; int allowed; };
    // allowed 0: the object itself fails; 1: its gain table fails in Attach.
    const Case cases[] = {{kAll, 16, 0}, {kAll, 16, 1}, {kAll, 32, 1}, {kMmxSse, 16, 1}, {kNone, 32, 1}, {kNone, 16, 0}};
    for (const Case& c : cases) {
        auto v = voiceFor(c.cpu, 1, 2, c.bits);
        g_allocationsLeft = c.allowed;
        // The hook is installed only around the factory call and removed before the assertions, so
        // gtest's own allocations are not failed.
        mrvSetHeapHook(&failAfter);
        const int32_t st = createSupermix(v.get());
        mrvSetHeapHook(nullptr);
        EXPECT_EQ(st, 4) << c.cpu << " " << c.bits << " " << c.allowed;
        EXPECT_EQ(v->mixer, nullptr);
    }
}

// --- arithmetic ---

// out[f][k] += floor(sum_j x[f][j] * trunc(g[j][k] * 16384) / 16384), in
// 64-bit integers, from unpacked frames.
void referenceIntMix(const std::vector<int32_t>& x, const float* g, int n, int m, int frames,
                     std::vector<int64_t>& out) {
    // Gains are laid out by input row and output column, g[j * m + k]. Outputs are accumulated
    // into out, which the caller preloads.
    for (int f = 0; f < frames; ++f)
        for (int k = 0; k < m; ++k) {
            int64_t s = 0;
            for (int j = 0; j < n; ++j) s += int64_t(x[f * n + j]) * int64_t(std::trunc(double(g[j * m + k]) * 16384.0));
            // Floor division, because C++ division truncates toward zero. For s = -1 this gives
            // -((1 + 16383) / 16384) = -1, as an arithmetic shift would; a plain s / 16384 would
            // give 0.
            int64_t q = s >= 0 ? s / 16384 : -((-s + 16383) / 16384);
            out[f * m + k] += q;
        }
}

// Owns the voice and keeps the raw mixer pointer read from it, so both stay together for the test.
struct Built {
    std::unique_ptr<FakeMixVoice> voice;
    CSupermix* mixer;
};

// Quality defaults to 16, which under kAll keeps 32-bit voices on QuickSSE2 rather than FltSSE.
// When gains are given, all 64 entries are copied, so the caller's array must hold 64. Without
// gains LoadGains is not called and the mixer keeps its starting gains.
Built build(uint32_t cpu, int n, int m, int bits, int quality = 16, const float* gains = nullptr) {
    Built b{voiceFor(cpu, n, m, bits, quality, 4), nullptr};
    if (gains) std::copy(gains, gains + 64, b.voice->gains);
    EXPECT_EQ(createSupermix(b.voice.get()), 0);
    b.mixer = b.voice->mixer;
    if (gains) {
        EXPECT_EQ(b.mixer->LoadGains(), 0);
    }
    return b;
}

// Frames as a form reads them: 8-bit unsigned, 16-bit, or 16-bit in 16-byte
// padded six-channel frames (slots 6 and 7 hold noise that must not count).
struct InputBlock {
    std::vector<int32_t> values;  // the sample values, unpacked
    AlignedBuffer<uint8_t> raw;
    // Allocates 16 bytes per frame, the size of a padded frame of eight 16-bit slots and the
    // widest layout here, plus 64 bytes of slack.
    InputBlock(int n, int frames, int bits, bool padded) : raw(std::size_t(frames) * 16 + 64) {
        values.resize(std::size_t(frames) * n);
        for (int f = 0; f < frames; ++f)
            for (int j = 0; j < n; ++j) {
                if (bits == 8) {
                    const uint8_t u = randomInt<uint8_t>(0, 255);
                    raw[std::size_t(f) * n + j] = u;
                    // Unsigned 8-bit samples centre on 128 and are scaled into the 16-bit range: 0
                    // becomes -32768 and 255 becomes 32512.
                    values[std::size_t(f) * n + j] = (int32_t(u) - 128) * 256;
                } else {
                    const int16_t s = randomInt<int16_t>(-32768, 32767);
                    auto* p = reinterpret_cast<int16_t*>(raw.data());
                    // A padded frame always spans eight slots whatever n is.
                    p[padded ? f * 8 + j : f * n + j] = s;
                    // Slots 6 and 7 get noise once per frame, after the sixth channel is written.
                    if (padded && j == 5) {
                        p[f * 8 + 6] = randomInt<int16_t>(-32768, 32767);
                        p[f * 8 + 7] = randomInt<int16_t>(-32768, 32767);
                    }
                    values[std::size_t(f) * n + j] = s;
                }
            }
    }
};

// Fills the first count entries (n * m for a mixer) and zeroes the rest of the 64, so unused gain
// slots hold zero.
void randomGains(float* g, int count, float limit) {
    for (int i = 0; i < 64; ++i) g[i] = i < count ? randomFloat(-limit, limit) : 0.0f;
}

TEST(Supermix, EveryIntegerFormMatchesTheExactSumOnRandomData) {
    struct FormCase { uint32_t cpu; int bits; const char* what; };
    const FormCase forms[] = {{kNone, 16, "generic 16"}, {kNone, 8, "generic 8"}, {kMmxSse, 16, "MMX 16"},
                              {kMmxSse, 8, "MMX 8"}, {kAll, 16, "SSE2"}};
    for (const FormCase& form : forms) {
        for (int n : {1, 2, 4, 6, 8}) {
            for (int m : {2, 4, 6, 8}) {
                for (int frames : {1, 3, 17, 240}) {
                    float gains[64];
                    // A limit of 1.999 stays inside the 16-bit gain range: 1.999 * 16384 truncates
                    // to 32751, below the 32767 clamp.
                    randomGains(gains, n * m, 1.999f);
                    Built b = build(form.cpu, n, m, form.bits, 16, gains);
                    // The test treats this input word as the padded six-channel layout, and the
                    // output word on the next line as padded eight-slot output frames.
                    const bool paddedIn = b.mixer->InputWord() == 0x12900000u;
                    const bool paddedOut = b.mixer->OutputWord() == 0x18500000u;
                    // The SSE2 forms read 16-bit samples whatever the voice's width.
                    const int inBits = (b.mixer->InputWord() & 0x2000000) && !(b.mixer->InputWord() & 0x1000000) ? 16 : form.bits;
                    InputBlock in(n, frames, inBits, paddedIn);
                    // Padded output uses a stride of eight, and slots m..7 of each frame must stay
                    // untouched.
                    const int stride = paddedOut ? 8 : m;
                    AlignedBuffer<int32_t> out(std::size_t(frames) * stride + 8);
                    std::vector<int64_t> want(std::size_t(frames) * m);
                    for (int f = 0; f < frames; ++f)
                        for (int k = 0; k < stride; ++k) {
                            // Output is preloaded with values up to ±2^28 to prove that Mix adds
                            // rather than overwrites. Even eight inputs at full scale with gains
                            // near 2 add only about 2^19, so the reference never leaves 32 bits.
                            const int32_t v = randomInt<int32_t>(-(1 << 28), 1 << 28);
                            out[std::size_t(f) * stride + k] = v;
                            if (k < m) want[std::size_t(f) * m + k] = v;
                        }
                    // The snapshot covers eight words past the last frame, so a write beyond the
                    // block is caught below.
                    std::vector<int32_t> before(out.data(), out.data() + std::size_t(frames) * stride + 8);
                    referenceIntMix(in.values, gains, n, m, frames, want);
                    b.mixer->Mix(in.raw.data(), out.data(), frames);
                    for (int f = 0; f < frames; ++f) {
                        for (int k = 0; k < m; ++k)
                            ASSERT_EQ(out[std::size_t(f) * stride + k], want[std::size_t(f) * m + k])
                                << form.what << " n " << n << " m " << m << " frame " << f << " k " << k;
                        for (int k = m; k < stride; ++k)
                            ASSERT_EQ(out[std::size_t(f) * stride + k], before[std::size_t(f) * stride + k]);
                    }
                    for (int k = 0; k < 8; ++k)  // nothing past the last frame
                        ASSERT_EQ(out[std::size_t(frames) * stride + k], before[std::size_t(frames) * stride + k]);
                }
            }
        }
    }
}

// The mixer is created for 8-bit input. Its voice's converter word is changed to a 16-bit one
// afterwards, and the test expects Mix to follow the new word.
TEST(Supermix, MmxGeneral8BitFormAlsoTakes16BitSamples) {
    float gains[64];
    randomGains(gains, 16, 1.0f);
    Built b = build(kMmxSse, 2, 8, 8, 16, gains);
    ASSERT_EQ(familyOf(b.mixer), Family::MMXGeneral);
    b.voice->converterWord = 0x82900000;  // its converter now delivers 16-bit samples
    InputBlock in(2, 40, 16, false);
    AlignedBuffer<int32_t> out(40 * 8);
    std::vector<int64_t> want(40 * 8, 0);
    referenceIntMix(in.values, gains, 2, 8, 40, want);
    b.mixer->Mix(in.raw.data(), out.data(), 40);
    for (int i = 0; i < 320; ++i) ASSERT_EQ(out[i], want[i]) << i;
}

TEST(Supermix, FullScaleSumsOfEightInputsDoNotWrap) {
    // Eight inputs at -32768 with gain 1.0 sum to -2^32: beyond 32 bits
    // before the shift, -262144 after it.
    float gains[64];
    for (float& g : gains) g = 1.0f;
    for (uint32_t cpu : {kNone, kMmxSse, kAll}) {
        Built b = build(cpu, 8, 2, 16, 16, gains);
        AlignedBuffer<int16_t> in(64);
        for (int i = 0; i < 64; ++i) in[i] = -32768;
        AlignedBuffer<int32_t> out(16);
        b.mixer->Mix(in.data(), out.data(), 8);
        for (int i = 0; i < 16; ++i) ASSERT_EQ(out[i], -262144) << cpu;
    }
    // The 32-bit gain forms take gains far above 2.0: the contribution
    // saturates rather than wrapping.
    for (float& g : gains) g = 30000.0f;
    // Only the generic form is checked for saturation. 8 * 32767 * trunc(30000 * 16384) is far
    // beyond 32 bits, and the result must clamp to INT32_MAX.
    Built big = build(kNone, 8, 2, 16, 16, gains);
    AlignedBuffer<int16_t> in(8);
    for (int i = 0; i < 8; ++i) in[i] = 32767;
    AlignedBuffer<int32_t> out(2);
    big.mixer->Mix(in.data(), out.data(), 1);
    EXPECT_EQ(out[0], INT32_MAX);
}

TEST(Supermix, DocumentedIntegerEdgeValues) {
    for (uint32_t cpu : {kNone, kMmxSse, kAll}) {
        // Mono 16-bit on stereo with gains (1.0, 0.5): x = -1 gives -1 on
        // both channels (arithmetic shift), x = 1001 gives 1001 and 500.
        float gains[64] = {1.0f, 0.5f};
        Built b = build(cpu, 1, 2, 16, 16, gains);
        AlignedBuffer<int16_t> in(8);
        in[0] = -1;
        in[1] = 1001;
        AlignedBuffer<int32_t> out(8);
        b.mixer->Mix(in.data(), out.data(), 2);
        EXPECT_EQ(out[0], -1) << cpu;
        EXPECT_EQ(out[1], -1) << cpu;
        EXPECT_EQ(out[2], 1001) << cpu;
        EXPECT_EQ(out[3], 500) << cpu;
        // Mix adds: a second pass doubles the contribution.
        b.mixer->Mix(in.data(), out.data(), 2);
        EXPECT_EQ(out[2], 2002) << cpu;
        EXPECT_EQ(out[3], 1000) << cpu;

        // Gain 0.99999 truncates to 16383.
        float almost[64] = {0.99999f, 0.99999f};
        Built t = build(cpu, 1, 2, 16, 16, almost);
        AlignedBuffer<int16_t> x(8);
        x[0] = 16384;
        AlignedBuffer<int32_t> o(8);
        t.mixer->Mix(x.data(), o.data(), 1);
        // 0.99999 * 16384 = 16383.8 truncates to 16383, and 16384 * 16383 / 16384 gives 16383.
        EXPECT_EQ(o[0], 16383) << cpu;
    }
    // 8-bit: 128 contributes 0; 0 contributes (-32768 x G) >> 14.
    for (uint32_t cpu : {kNone, kMmxSse}) {
        for (int n : {1, 2}) {
            float gains[64] = {0.5f, 0.25f, 0.5f, 0.25f};
            Built b = build(cpu, n, 2, 8, 16, gains);
            AlignedBuffer<uint8_t> in(8);
            // The first n bytes are 0 and the rest are 128. Frame 0 therefore holds only zeros,
            // and frame 1 only centre values, which contribute nothing.
            for (int i = 0; i < 8; ++i) in[i] = i < n ? 0 : 128;
            AlignedBuffer<int32_t> out(8);
            b.mixer->Mix(in.data(), out.data(), 2);
            // For n = 1 or 2 each zero sample adds -32768 * 8192 / 16384 = -16384 to channel 0 and
            // -8192 to channel 1 through gains 0.5 and 0.25.
            EXPECT_EQ(out[0], -16384 * n) << cpu << " n " << n;
            EXPECT_EQ(out[1], -8192 * n) << cpu << " n " << n;
            EXPECT_EQ(out[2], 0) << cpu;
            EXPECT_EQ(out[3], 0) << cpu;
        }
    }
}

TEST(Supermix, DefaultGainsBeforeTheFirstLoad) {
    // Generic and general MMX forms start at full level; the dedicated MMX
    // and the SSE2 forms start silent.
    struct Case { uint32_t cpu; int n; int m; int32_t perOutput; };
    // The stereo perOutput of 300 is 100 + 200 at unity gains, with inputs 100 and 200 summed onto
    // every output.
    const Case cases[] = {{kNone, 2, 2, 300}, {kMmxSse, 2, 2, 300}, {kMmxSse, 1, 2, 0}, {kAll, 2, 2, 0}, {kAll, 1, 4, 0}};
    for (const Case& c : cases) {
        Built b = build(c.cpu, c.n, c.m, 16);
        AlignedBuffer<int16_t> in(8);
        in[0] = 100;
        in[1] = 200;
        AlignedBuffer<int32_t> out(8);
        // The preload of 7 shows that Mix adds onto the bus and that a silent form leaves it as it
        // was.
        for (int k = 0; k < 8; ++k) out[k] = 7;
        b.mixer->Mix(in.data(), out.data(), 1);
        // A mono voice reads only the 100, so a full-level form adds 100 and a silent form adds 0.
        const int32_t want = c.n == 1 ? (c.perOutput ? 100 : 0) : c.perOutput;
        for (int k = 0; k < c.m; ++k) EXPECT_EQ(out[k], 7 + want) << c.cpu << " " << c.n << " " << c.m;
    }
}

// --- float forms ---

TEST(Supermix, FloatFormsMatchADoublePrecisionSum) {
    // Under kNone 32-bit voices get Flt; under kMmxSse they get FltSSE. Inputs span ±2^23, and the
    // four floats after the block must not change.
    for (uint32_t cpu : {kNone, kMmxSse}) {
        for (int n : {1, 2, 4, 6, 8}) {
            for (int m : {2, 4, 6, 8}) {
                float gains[64];
                randomGains(gains, n * m, 1.0f);
                Built b = build(cpu, n, m, 32, 256, gains);
                ASSERT_EQ(familyOf(b.mixer), cpu ? Family::FltSSE : Family::Flt);
                const int frames = 37;
                std::vector<float> in(std::size_t(frames) * n), out(std::size_t(frames) * m + 4);
                for (auto& x : in) x = randomFloat(-8388608.0f, 8388608.0f);
                for (auto& x : out) x = randomFloat(-1e6f, 1e6f);
                const std::vector<float> before = out;
                b.mixer->Mix(in.data(), out.data(), frames);
                for (int f = 0; f < frames; ++f)
                    for (int k = 0; k < m; ++k) {
                        double s = before[std::size_t(f) * m + k], mag = std::fabs(s);
                        for (int j = 0; j < n; ++j) {
                            const double t = double(in[std::size_t(f) * n + j]) * gains[j * m + k];
                            s += t;
                            mag += std::fabs(t);
                        }
                        // Single precision: a few ulps of the magnitudes involved.
                        ASSERT_NEAR(out[std::size_t(f) * m + k], s, mag * 1e-6 + 1e-3)
                            << cpu << " n " << n << " m " << m << " f " << f << " k " << k;
                    }
                for (int k = 0; k < 4; ++k) ASSERT_EQ(out[std::size_t(frames) * m + k], before[std::size_t(frames) * m + k]);
            }
        }
    }
}

// The 8.0 absolute slack covers sums of up to eight inputs near 2^23, which can reach about 2^26,
// where adjacent floats are 8 apart.
TEST(Supermix, SseFloatFormsTrackTheGenericFormClosely) {
    for (int n : {1, 2, 4, 6, 8}) {
        for (int m : {2, 4, 6, 8}) {
            float gains[64];
            randomGains(gains, n * m, 1.0f);
            Built gen = build(kNone, n, m, 32, 256, gains);
            Built sse = build(kAll, n, m, 32, 256, gains);
            const int frames = 29;
            std::vector<float> in(std::size_t(frames) * n), a(std::size_t(frames) * m), b;
            for (auto& x : in) x = randomFloat(-8388608.0f, 8388608.0f);
            for (auto& x : a) x = randomFloat(-8388608.0f, 8388608.0f);
            b = a;
            gen.mixer->Mix(in.data(), a.data(), frames);
            sse.mixer->Mix(in.data(), b.data(), frames);
            for (std::size_t i = 0; i < a.size(); ++i)
                ASSERT_NEAR(a[i], b[i], std::fabs(a[i]) * 4e-7 + 8.0) << n << " " << m << " " << i;
        }
    }
}

TEST(Supermix, FloatDefaultsAreUnityAndNaNGainsCountAsZero) {
    for (uint32_t cpu : {kNone, kAll}) {
        Built b = build(cpu, 2, 2, 32, 256);
        float in[2] = {1.5f, 2.0f};
        float out[2] = {10.0f, 20.0f};
        b.mixer->Mix(in, out, 1);
        // With default unity gains both inputs sum to 3.5 on each output: 10 + 3.5 and 20 + 3.5.
        EXPECT_FLOAT_EQ(out[0], 13.5f) << cpu;
        EXPECT_FLOAT_EQ(out[1], 23.5f) << cpu;
        // Gains are indexed j * m + k. Input 0 goes to output 0 through NaN, which counts as zero.
        // Output 1 receives 1.5 * 0.5 + 2.0 * 1.0 = 2.75.
        b.voice->gains[0] = std::nanf("");
        b.voice->gains[1] = 0.5f;
        b.voice->gains[2] = 0.0f;
        b.voice->gains[3] = 1.0f;
        ASSERT_EQ(b.mixer->LoadGains(), 0);
        out[0] = out[1] = 0.0f;
        b.mixer->Mix(in, out, 1);
        EXPECT_FLOAT_EQ(out[0], 0.0f) << cpu;
        EXPECT_FLOAT_EQ(out[1], 2.75f) << cpu;
    }
}

TEST(Supermix, GainConversionTruncatesAndClamps) {
    EXPECT_EQ(q14Gain32(0.99999f), 16383);
    EXPECT_EQ(q14Gain32(-0.5f), -8192);
    // 1e30 clamps to 2147483520, the largest float below 2^31, while -1e30 reaches INT32_MIN
    // exactly.
    EXPECT_EQ(q14Gain32(1e30f), 2147483520);
    EXPECT_EQ(q14Gain32(-1e30f), INT32_MIN);
    EXPECT_EQ(q14Gain32(std::nanf("")), 0);
    // The 16-bit conversion truncates and clamps symmetrically to ±32767: -1.99999 * 16384 =
    // -32767.8 becomes -32767, and -2.0 also gives -32767 rather than -32768.
    EXPECT_EQ(q14Gain16(1.5f), 24576);
    EXPECT_EQ(q14Gain16(-1.99999f), -32767);
    EXPECT_EQ(q14Gain16(2.5f), 32767);
    EXPECT_EQ(q14Gain16(-2.0f), -32767);
    EXPECT_EQ(q14Gain16(std::nanf("")), 0);
}

} // namespace
} // namespace mrv
