/*
 * Checks how the format-converter factory picks a converter and how each converter's arithmetic
 * comes out. A fake mix voice carries the input format, the target word and the processor feature
 * set. createFormatConverter fills or replaces a converter slot and returns a status, and the kind
 * is then recovered by dynamic_cast. The arithmetic tests build converters directly, call Init
 * before Convert, and fence the output with guard values. They compare the MMX and SSE2 kernels to
 * the generic ones at every count, and they check the 8-slot layout that the six-channel
 * converters write.
 */
#include "audio/convert/format_converter.h"

#include "audio/convert/format_converter_forms.h"
#include "audio/convert/supermix.h"
#include "audio/convert/tests/fake_mix_voice.h"
#include "audio/convert/tests/pcm_test_support.h"
#include "tests/support/float_eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

// Processor feature masks for ScopedProcessor: no vector extensions, MMX alone, or MMX, SSE and
// SSE2 together.
constexpr uint32_t kNone = 0;
constexpr uint32_t kMmx = kCpuMmx;
constexpr uint32_t kAll = kCpuMmx | kCpuSse | kCpuSse2;

enum class Kind { None, Pass, IntToS16, IntToFloat, FloatScale, FloatToS16, U8ToS16, Packer, Scratch };

// Maps a converter to its concrete class by trying each dynamic_cast in turn. A null pointer and a
// class outside this list both give Kind::None, so a None expectation cannot tell them apart.
Kind kindOf(CFormatConverter* c) {
    if (!c) return Kind::None;
    if (dynamic_cast<CFormatPassThrough*>(c)) return Kind::Pass;
    if (dynamic_cast<CIntToS16Converter*>(c)) return Kind::IntToS16;
    if (dynamic_cast<CIntToFloatConverter*>(c)) return Kind::IntToFloat;
    if (dynamic_cast<CFloatScaleConverter*>(c)) return Kind::FloatScale;
    if (dynamic_cast<CFloatToS16Converter*>(c)) return Kind::FloatToS16;
    if (dynamic_cast<CU8ToS16Converter*>(c)) return Kind::U8ToS16;
    if (dynamic_cast<CSixChannelPacker*>(c)) return Kind::Packer;
    if (dynamic_cast<CSixChannelScratchConverter*>(c)) return Kind::Scratch;
    return Kind::None;
}

std::unique_ptr<FakeMixVoice> voiceWithTarget(uint32_t cpu, uint16_t tag, int bits, int channels, uint32_t target) {
    ScopedProcessor scoped(cpu);
    auto v = std::make_unique<FakeMixVoice>();
    v->format.formatTag = tag;
    v->bits = bits;
    v->channels = channels;
    // With uses3D set, the target word comes from engineWord. TargetComesFromTheMixerOrTheEngine
    // clears it so that the target comes from the supermix instead.
    v->uses3D = true;
    v->engineWord = target;
    return v;
}

// Owns whatever createFormatConverter leaves in c, whether a new converter, a kept one or null,
// and deletes it when the case ends.
struct Slot {
    CFormatConverter* c = nullptr;
    ~Slot() { delete c; }
};

// Each row gives the expected status, class, vector form, output word, output bytes per frame and
// channel count. Status 8 with Kind::None and word 0 marks a combination no converter serves.
TEST(FormatConverter, ChoiceFollowsInputTargetAndProcessor) {
    struct Case {
        uint32_t cpu;
        uint16_t tag;
        int bits, channels;
        uint32_t target;
        int32_t status;
        Kind kind;
        ConvForm form;
        uint32_t word;
        int frameBytes;
    };
    const ConvForm G = ConvForm::Generic, M = ConvForm::Mmx, S = ConvForm::Sse2;
    // frameBytes follows the output layout. Stereo 16-bit output is 2 × 2 = 4 bytes, float stereo
    // is 8, and 24-bit pass-through stereo is 6. Six channels to 0x12900000 give 16 because each
    // frame takes eight 16-bit slots. The same 24-bit stereo input gets SSE2 on kAll but falls
    // back to Generic with only MMX. The 8-bit mono pass-through reports 0x81900000 although
    // 0x83900000 was asked for.
    const Case cases[] = {
        {kAll, 1, 32, 2, 0x88500000, 0, Kind::Pass, G, 0x88500000, 8},
        {kAll, 1, 32, 2, 0x82900000, 0, Kind::IntToS16, S, 0x82900000, 4},
        {kMmx, 1, 32, 2, 0x82900000, 0, Kind::IntToS16, M, 0x82900000, 4},
        {kNone, 1, 32, 1, 0x82900000, 0, Kind::IntToS16, G, 0x82900000, 2},
        {kAll, 1, 24, 2, 0x82900000, 0, Kind::IntToS16, S, 0x82900000, 4},
        {kMmx, 1, 24, 2, 0x82900000, 0, Kind::IntToS16, G, 0x82900000, 4},
        {kAll, 1, 24, 2, 0x84500000, 0, Kind::Pass, G, 0x84500000, 6},
        {kAll, 1, 32, 6, 0x12900000, 0, Kind::Scratch, S, 0x12900000, 16},
        {kAll, 1, 24, 6, 0x12900000, 0, Kind::Scratch, S, 0x12900000, 16},
        {kAll, 1, 32, 2, 0x12900000, 8, Kind::None, G, 0, 0},
        {kMmx, 1, 32, 6, 0x12900000, 8, Kind::None, G, 0, 0},
        {kAll, 1, 32, 2, 0x88200000, 0, Kind::IntToFloat, S, 0x88200000, 8},
        {kNone, 1, 24, 4, 0x88200000, 0, Kind::IntToFloat, G, 0x88200000, 16},
        {kAll, 1, 32, 2, 0x81900000, 8, Kind::None, G, 0, 0},
        {kAll, 3, 32, 2, 0x82900000, 0, Kind::FloatToS16, G, 0x82900000, 4},
        {kAll, 3, 32, 8, 0x88200000, 0, Kind::FloatScale, G, 0x88200000, 32},
        {kAll, 3, 32, 6, 0x12900000, 0, Kind::Scratch, S, 0x12900000, 16},
        {kAll, 3, 32, 2, 0x12900000, 8, Kind::None, G, 0, 0},
        {kAll, 3, 64, 2, 0x88200000, 8, Kind::None, G, 0, 0},
        {kAll, 3, 32, 2, 0x81900000, 8, Kind::None, G, 0, 0},
        {kAll, 1, 16, 2, 0x82900000, 0, Kind::Pass, G, 0x82900000, 4},
        {kAll, 1, 16, 6, 0x12900000, 0, Kind::Packer, S, 0x12900000, 16},
        {kMmx, 1, 16, 6, 0x12900000, 8, Kind::None, G, 0, 0},
        {kAll, 1, 16, 2, 0x88200000, 8, Kind::None, G, 0, 0},
        {kAll, 1, 8, 1, 0x83900000, 0, Kind::Pass, G, 0x81900000, 1},
        {kAll, 1, 8, 1, 0x82900000, 0, Kind::U8ToS16, S, 0x82900000, 2},
        {kNone, 1, 8, 2, 0x82900000, 0, Kind::U8ToS16, G, 0x82900000, 4},
        {kAll, 1, 8, 6, 0x12900000, 0, Kind::Scratch, S, 0x12900000, 16},
        {kAll, 1, 8, 6, 0x88200000, 8, Kind::None, G, 0, 0},
        {kAll, 1, 12, 2, 0x82900000, 8, Kind::None, G, 0, 0},
    };
    for (const Case& c : cases) {
        // The target is printed in decimal, so failure messages show 0x82900000 as 2190475264.
        const std::string what = "cpu " + std::to_string(c.cpu) + " tag " + std::to_string(c.tag) + " bits " +
                                 std::to_string(c.bits) + " ch " + std::to_string(c.channels) + " target " +
                                 std::to_string(c.target);
        auto v = voiceWithTarget(c.cpu, c.tag, c.bits, c.channels, c.target);
        Slot slot;
        EXPECT_EQ(createFormatConverter(v.get(), &slot.c), c.status) << what;
        EXPECT_EQ(kindOf(slot.c), c.kind) << what;
        // When no converter was produced, the form, word, size and channel checks have nothing to
        // inspect and are skipped.
        if (!slot.c) continue;
        // The expected form is compared only for converters that derive from CFormatFamily; for
        // the rest the form column is not read.
        if (auto* f = dynamic_cast<CFormatFamily*>(slot.c)) {
            EXPECT_EQ(f->Form(), c.form) << what;
        }
        EXPECT_EQ(slot.c->OutputWord(), c.word) << what;
        EXPECT_EQ(slot.c->OutputFrameBytes(), c.frameBytes) << what;
        EXPECT_EQ(slot.c->Channels(), c.channels) << what;
    }
}

TEST(FormatConverter, ExtensibleFormatsReadTheirSubFormat) {
    // With tag 0xFFFE the sub-format alone decides the family. The same voice gives a float
    // converter for the IEEE float subtype and an integer one for PCM.
    auto v = voiceWithTarget(kAll, 0xFFFE, 32, 2, 0x82900000);
    v->format.subFormat = kSubtypeIeeeFloat;
    Slot f;
    ASSERT_EQ(createFormatConverter(v.get(), &f.c), 0);
    EXPECT_EQ(kindOf(f.c), Kind::FloatToS16);
    v->format.subFormat = kPcmSubtype;
    Slot i;
    ASSERT_EQ(createFormatConverter(v.get(), &i.c), 0);
    EXPECT_EQ(kindOf(i.c), Kind::IntToS16);
}

TEST(FormatConverter, TargetComesFromTheMixerOrTheEngine) {
    auto v = voiceWithTarget(kAll, 1, 16, 6, 0);
    v->uses3D = false;
    Slot none;
    // Without the 3D engine and before a supermix exists there is no target to convert to, and the
    // factory returns 6.
    EXPECT_EQ(createFormatConverter(v.get(), &none.c), 6);
    v->busChannels = 2;
    ASSERT_EQ(createSupermix(v.get()), 0);  // SSE2 mixer for six channels: padded input
    Slot s;
    ASSERT_EQ(createFormatConverter(v.get(), &s.c), 0);
    EXPECT_EQ(kindOf(s.c), Kind::Packer);
}

// A converter that still fits the voice is left in place, so the pointer compares equal. Once
// engineWord changes, the slot receives a different class.
TEST(FormatConverter, AFittingConverterIsKeptAndAnotherReplaced) {
    auto v = voiceWithTarget(kAll, 1, 8, 1, 0x83900000);
    Slot slot;
    ASSERT_EQ(createFormatConverter(v.get(), &slot.c), 0);
    CFormatConverter* first = slot.c;
    ASSERT_EQ(createFormatConverter(v.get(), &slot.c), 0);
    EXPECT_EQ(slot.c, first);
    v->engineWord = 0x82900000;  // the stage no longer takes 8-bit samples
    ASSERT_EQ(createFormatConverter(v.get(), &slot.c), 0);
    EXPECT_EQ(kindOf(slot.c), Kind::U8ToS16);
}

// Init returns 3 when the requested bits or channels differ from what the converter was built for,
// or when the target word is not one it can produce.
TEST(FormatConverter, InitRefusalsAndScratchFailure) {
    std::unique_ptr<CFormatConverter> s16(newIntToS16Converter(32, ConvForm::Generic));
    EXPECT_EQ(s16->Init(16, 2, 0x82900000, nullptr), 3);
    EXPECT_EQ(s16->Init(32, 2, 0x02900000, nullptr), 3);  // not a valid word
    EXPECT_EQ(s16->Init(32, 2, 0x88200000, nullptr), 3);  // no 16-bit width
    std::unique_ptr<CFormatConverter> pass(newPassThrough());
    EXPECT_EQ(pass->Init(16, 2, 0x81900000, nullptr), 3);
    std::unique_ptr<CFormatConverter> packer(newSixChannelPacker());
    EXPECT_EQ(packer->Init(16, 4, 0x12900000, nullptr), 3);

    auto v = voiceWithTarget(kAll, 1, 32, 6, 0x12900000);
    Slot slot;
    // Static so that the capture-free lambda can reach it. The hook lets that many allocations
    // succeed and then returns null.
    static int left;
    left = 1;  // the object, not its scratch
    mrvSetHeapHook([](std::size_t n, std::size_t sz) -> void* { return left-- > 0 ? std::calloc(n, sz) : nullptr; });
    // The object is allocated but its scratch is not, and the factory reports 4.
    EXPECT_EQ(createFormatConverter(v.get(), &slot.c), 4);
    // No memory for the object itself is out of memory too, not a format
    // that no converter serves.
    left = 0;
    EXPECT_EQ(createFormatConverter(v.get(), &slot.c), 4);
    mrvSetHeapHook(nullptr);
    // Neither failing call leaves a converter in the slot.
    EXPECT_EQ(slot.c, nullptr);
}

// --- arithmetic ---

std::vector<uint8_t> s24Bytes(const std::vector<int32_t>& v) {
    // Writes the low three bytes of each value, least significant first. For example, -1 becomes
    // FF FF FF and 256 becomes 00 01 00.
    std::vector<uint8_t> b;
    for (int32_t x : v) {
        b.push_back(uint8_t(x));
        b.push_back(uint8_t(x >> 8));
        b.push_back(uint8_t(x >> 16));
    }
    return b;
}

// Allocates four extra elements preset to 77 beyond frames × channels. Convert must return the
// output pointer, and the guards must be untouched before they are trimmed off.
template <class Dst, class Src> std::vector<Dst> run(CFormatConverter* c, const std::vector<Src>& in, int frames) {
    std::vector<Dst> out(std::size_t(frames * c->Channels()) + 4, Dst(77));
    EXPECT_EQ(c->Convert(out.data(), in.data(), frames), out.data());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[out.size() - 1 - i], Dst(77));  // nothing written past the block
    out.resize(out.size() - 4);
    return out;
}

// Takes ownership and initialises without a scratch area; the test fails if Init does not return
// 0.
std::unique_ptr<CFormatConverter> ready(CFormatConverter* c, int bits, int channels, uint32_t target) {
    std::unique_ptr<CFormatConverter> p(c);
    EXPECT_EQ(p->Init(bits, channels, target, nullptr), 0);
    return p;
}

TEST(FormatConverter, DocumentedEdgeValuesInEveryForm) {
    for (ConvForm form : {ConvForm::Generic, ConvForm::Mmx, ConvForm::Sse2}) {
        auto c = ready(newIntToS16Converter(32, form), 32, 1, 0x82900000);
        // S32 to S16 keeps the high 16 bits with sign, so 0x0000FFFF gives 0 and -1 stays -1.
        const auto s16 = run<int16_t>(c.get(), std::vector<int32_t>{0x7FFFFFFF, 0x0000FFFF, -1, INT32_MIN}, 4);
        EXPECT_EQ(s16, (std::vector<int16_t>{0x7FFF, 0, -1, -32768}));
    }
    // Read as 24-bit little-endian pairs, these are 0x7FFFFF, 0x800000, -1 and 256. They narrow to
    // 32767, -32768, -1 and 1 by dropping the low byte.
    const std::vector<uint8_t> s24 = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00};
    for (ConvForm form : {ConvForm::Generic, ConvForm::Sse2}) {
        auto n = ready(newIntToS16Converter(24, form), 24, 2, 0x82900000);
        EXPECT_EQ(run<int16_t>(n.get(), s24, 2), (std::vector<int16_t>{32767, -32768, -1, 1}));
        auto f = ready(newIntToFloatConverter(24, form), 24, 2, 0x88200000);
        EXPECT_EQ(run<float>(f.get(), s24, 2), (std::vector<float>{8388607.0f, -8388608.0f, -1.0f, 256.0f}));
        auto f32 = ready(newIntToFloatConverter(32, form), 32, 1, 0x88200000);
        // 32-bit to float first drops the low 8 bits, so 255 gives 0.0f and -256 gives -1.0f.
        EXPECT_EQ(run<float>(f32.get(), std::vector<int32_t>{0x7FFFFFFF, INT32_MIN, 255, -256}, 4),
                  (std::vector<float>{8388607.0f, -8388608.0f, 0.0f, -1.0f}));
        auto u8 = ready(newU8ToS16Converter(form), 8, 1, 0x82900000);
        // Unsigned 8-bit becomes (x - 128) × 256, so 255 gives 32512 and 127 gives -256.
        EXPECT_EQ(run<int16_t>(u8.get(), std::vector<uint8_t>{0, 128, 255, 127}, 4),
                  (std::vector<int16_t>{-32768, 0, 32512, -256}));
    }
    auto scale = ready(newFloatScaleConverter(), 32, 1, 0x88200000);
    EXPECT_EQ(run<float>(scale.get(), std::vector<float>{1.0f, -1.0f, 0.5f}, 3),
              (std::vector<float>{8388608.0f, -8388608.0f, 4194304.0f}));
    // Beyond full scale saturates (it would otherwise wrap to the opposite
    // sign); NaN is silence.
    auto f16 = ready(newFloatToS16Converter(), 32, 1, 0x82900000);
    // The product with 32767 is truncated toward zero, so -0.99999 gives -32766.67 and then
    // -32766. -1.0 gives -32767, while -3.0 saturates at -32768.
    EXPECT_EQ(run<int16_t>(f16.get(), std::vector<float>{1.0f, -0.99999f, 1.5f, -3.0f, std::nanf(""), -1.0f, 1e30f}, 7),
              (std::vector<int16_t>{32767, -32766, 32767, -32768, 0, -32767, 32767}));
}

TEST(FormatConverter, PassThroughReturnsTheInputItself) {
    auto v = voiceWithTarget(kAll, 1, 32, 2, 0x88500000);
    Slot slot;
    ASSERT_EQ(createFormatConverter(v.get(), &slot.c), 0);
    int32_t in[4] = {1, 2, 3, 4};
    int32_t out[4] = {};
    // Pass-through hands back the input pointer and never writes to the output buffer.
    EXPECT_EQ(slot.c->Convert(out, in, 2), in);
    EXPECT_EQ(out[0], 0);
}

TEST(FormatConverter, VectorKernelsMatchGenericAtEveryCount) {
    // Counts 0 to 41 cover every remainder left over by the vector kernels' block widths.
    for (int count = 0; count <= 41; ++count) {
        // Exactly sized inputs: a read past them trips the address checker.
        std::vector<int32_t> s32(std::size_t(count) + (count == 0));
        std::vector<int32_t> s24v(static_cast<std::size_t>(count), 0);
        for (auto& x : s32) x = randomInt<int32_t>(INT32_MIN, INT32_MAX);
        for (auto& x : s24v) x = randomInt<int32_t>(-8388608, 8388607);
        std::vector<uint8_t> s24 = s24Bytes(s24v);
        s24.shrink_to_fit();
        std::vector<int16_t> a(count + 8, 5), b(count + 8, 5), c(count + 8, 5);
        narrowS32ToS16Generic(a.data(), s32.data(), count);
        narrowS32ToS16Mmx(b.data(), s32.data(), count);
        narrowS32ToS16Sse2(c.data(), s32.data(), count);
        ASSERT_EQ(a, b) << count;
        ASSERT_EQ(a, c) << count;
        // The generic S32 narrowing is itself checked against a plain shift by 16.
        for (int i = 0; i < count; ++i) ASSERT_EQ(a[i], int16_t(s32[i] >> 16));
        // Only the SSE2 output is checked for writes past count.
        for (int i = count; i < count + 8; ++i) ASSERT_EQ(c[i], 5);
        std::fill(a.begin(), a.end(), 5);
        std::fill(c.begin(), c.end(), 5);
        narrowS24ToS16Generic(a.data(), s24.data(), count);
        narrowS24ToS16Sse2(c.data(), s24.data(), count);
        ASSERT_EQ(a, c) << count;
        // 24-bit narrowing keeps bits 8 to 23 of the sign-extended value.
        for (int i = 0; i < count; ++i) ASSERT_EQ(a[i], int16_t(s24v[i] >> 8)) << count;
        std::vector<float> fa(count + 4, 5.0f), fc(count + 4, 5.0f);
        s32ToFloatGeneric(fa.data(), s32.data(), count);
        s32ToFloatSse2(fc.data(), s32.data(), count);
        ASSERT_EQ(fa, fc) << count;
        std::fill(fa.begin(), fa.end(), 5.0f);
        std::fill(fc.begin(), fc.end(), 5.0f);
        s24ToFloatGeneric(fa.data(), s24.data(), count);
        s24ToFloatSse2(fc.data(), s24.data(), count);
        ASSERT_EQ(fa, fc) << count;
        for (int i = 0; i < count; ++i) ASSERT_EQ(fa[i], float(s24v[i])) << count;
    }
}

// Reference packing: slots 0 to 5 of each 8-slot frame.
void expectPacked(const int16_t* out, const std::vector<int16_t>& samples, int frames) {
    // Output frames are 8 int16 slots, of which slots 0 to 5 hold the frame's six samples. The
    // tolerance is one step only when floats are evaluated in extended precision.
    for (int f = 0; f < frames; ++f)
        for (int k = 0; k < 6; ++k) {
            // x87 may truncate the float product before rounding it to 24 bits:
            // one step of the 16-bit result either way.
            const int slack = test::kExtendedFloatEval ? 1 : 0;
            ASSERT_LE(std::abs(out[f * 8 + k] - samples[std::size_t(f) * 6 + k]), slack) << f << " " << k;
        }
}

TEST(FormatConverter, SixChannelPackerFillsSlotsAndReadsOnlyItsFrames) {
    auto packer = ready(newSixChannelPacker(), 16, 6, 0x12900000);
    // The frame counts cover zero, single frames, multiples of four and counts just past them.
    for (int frames : {0, 1, 4, 5, 8, 9, 13, 240}) {
        std::vector<int16_t> in(std::size_t(frames) * 6);
        for (auto& x : in) x = randomInt<int16_t>(-32768, 32767);
        AlignedBuffer<int16_t> out(std::size_t(frames) * 8 + 8);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = 0x3333;
        packer->Convert(out.data(), in.data(), frames);
        expectPacked(out.data(), in, frames);
        // A block of four fills slots 6 and 7 from the frame after it; the
        // last frames (no following frame in the block) keep theirs.
        const int blocked = frames > 4 ? ((frames - 1) / 4) * 4 : 0;
        // For example, 9 frames give blocked = 8, so frames 0 to 7 carry the next frame's first
        // two samples in slots 6 and 7, and frame 8 keeps 0x3333. With 4 frames, blocked is 0.
        for (int f = 0; f < frames; ++f) {
            if (f < blocked) {
                EXPECT_EQ(out[f * 8 + 6], in[std::size_t(f + 1) * 6]) << frames << " " << f;
                EXPECT_EQ(out[f * 8 + 7], in[std::size_t(f + 1) * 6 + 1]) << frames << " " << f;
            } else {
                EXPECT_EQ(out[f * 8 + 6], 0x3333) << frames << " " << f;
                EXPECT_EQ(out[f * 8 + 7], 0x3333) << frames << " " << f;
            }
        }
        // The eight slots after the last frame keep their fill value.
        for (int i = 0; i < 8; ++i) EXPECT_EQ(out[std::size_t(frames) * 8 + i], 0x3333);
    }
}

TEST(FormatConverter, SixChannelScratchPathConvertsLongBlocksThroughItsScratch) {
    // 500 frames pass the 240-frame scratch three times; the given scratch
    // is deliberately misaligned and gets rounded up.
    AlignedBuffer<uint8_t> shared(240 * 16 + 64);
    // The last round hands the same area to Init and to Convert, as a bus
    // that converts into its shared scratch does.
    AlignedBuffer<int16_t> both(500 * 8);
    // Each of the three scratch choices is tried in turn: none, a misaligned shared area, and the
    // output buffer itself.
    for (void* scratch : {static_cast<void*>(nullptr), static_cast<void*>(shared.data() + 5), static_cast<void*>(both.data())}) {
        // With a 240-frame scratch, 500 frames are converted as 240, 240 and 20.
        const int frames = 500;
        std::vector<int32_t> s32(std::size_t(frames) * 6);
        std::vector<float> fl(std::size_t(frames) * 6);
        std::vector<uint8_t> u8(std::size_t(frames) * 6);
        std::vector<int32_t> s24v(std::size_t(frames) * 6);
        for (auto& x : s32) x = randomInt<int32_t>(INT32_MIN, INT32_MAX);
        for (auto& x : fl) x = randomFloat(-1.2f, 1.2f);
        for (auto& x : u8) x = randomInt<uint8_t>(0, 255);
        for (auto& x : s24v) x = randomInt<int32_t>(-8388608, 8388607);
        const std::vector<uint8_t> s24 = s24Bytes(s24v);
        std::vector<int16_t> w32, wfl, wu8, w24;
        // The reference results are the high 16 bits for S32, a truncated and clamped float
        // product, (x - 128) × 256 for U8, and x >> 8 for S24.
        for (int32_t x : s32) w32.push_back(int16_t(x >> 16));
        for (float x : fl) {
            // The product is taken in single precision, then truncated.
            const float product = test::stored(x * 32767.0f);
            const double v = std::trunc(double(product));
            wfl.push_back(int16_t(std::clamp(v, -32768.0, 32767.0)));
        }
        for (uint8_t x : u8) wu8.push_back(int16_t((x - 128) * 256));
        for (int32_t x : s24v) w24.push_back(int16_t(x >> 8));

        struct Case { CFormatConverter* c; int bits; const void* in; const std::vector<int16_t>* want; };
        // Only the second converter is built with true, and it is the one that receives the float
        // samples.
        const Case cases[] = {{newSixChannelScratchConverter(32, false), 32, s32.data(), &w32},
                              {newSixChannelScratchConverter(32, true), 32, fl.data(), &wfl},
                              {newSixChannelScratchConverter(8, false), 8, u8.data(), &wu8},
                              {newSixChannelScratchConverter(24, false), 24, s24.data(), &w24}};
        for (const Case& c : cases) {
            std::unique_ptr<CFormatConverter> conv(c.c);
            ASSERT_EQ(conv->Init(c.bits, 6, 0x12900000, scratch), 0);
            AlignedBuffer<int16_t> own(std::size_t(frames) * 8);
            // In the last round the same buffer serves as Init's scratch and as Convert's output.
            int16_t* out = scratch == both.data() ? both.data() : own.data();
            EXPECT_EQ(conv->Convert(out, c.in, frames), out);
            expectPacked(out, *c.want, frames);
        }
    }
}

} // namespace
} // namespace mrv
