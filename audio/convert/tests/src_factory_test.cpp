/*
 * Checks how the converter factory picks a class from the processor features, channel count, rate
 * pair, quality and format word. The main table calls createSampleRateConverter once per row,
 * under the feature word in c.cpu, with one staging area. It then checks the status, the dynamic
 * class, the accepted word, both rates and the channel count of the input buffer. The other tests
 * cover the integer-ratio statuses, a missing area, the fixed-ratio classes' handling of SetRate,
 * and the phase-step arithmetic that converters use to size a cycle.
 */
#include "audio/convert/fir_resamplers.h"
#include "audio/convert/sample_rate_converter.h"

#include "src_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

namespace mrv {
namespace {

using test::kCpuAll;
using test::kCpuMmxOnly;
using test::kCpuNone;
using test::kCpuSseNoSse2;

// Short aliases for the two plain format words that most rows use.
constexpr uint32_t kInt = kFmtWordInt32;
constexpr uint32_t kFlt = kFmtWordFloat32;

// Builds and deletes a generic two-channel integer FIR resampler. A non-null result means the
// polyphase FIR classes can be built; rows marked needsFir then keep their own status, and
// otherwise expect kSrcNoClass.
bool firAvailable() {
    CSampleRateConverter* c = createIntegerFirResampler(SrcForm::Generic, 2, false);
    delete c;
    return c != nullptr;
}

// True when the dynamic class of c is exactly mrv::<name>.
bool isClass(const CSampleRateConverter& c, const std::string& name) {
    // Under the Itanium C++ ABI mangling used by GCC and Clang, mrv::Up2SRC gives "N3mrv6Up2SRCE".
    // The search for "6Up2SRCE" matches it. It does not match "9FltUp2SRCE", and "5LISRCE" does
    // not match "9LISRCSSE2E", so the length prefix stops one name matching inside a longer one.
    const std::string mangled = typeid(c).name();
    return mangled.find(std::to_string(name.size()) + name + "E") != std::string::npos;
}

// One factory call and its expected outcome. cls and accepted are looked at only when the expected
// status is 0.
struct Case {
    const char* what;
    uint32_t cpu;
    int channels;
    uint32_t inRate, outRate;
    int quality;
    uint32_t word;
    int status;
    const char* cls;      // expected class on success
    uint32_t accepted;    // expected accepted word on success (0: not checked)
    bool needsFir;        // the polyphase FIR classes: "no class" until they are built
};

// Rows run from the half-band interpolators through the linear, quadratic, decimator and copy
// classes to the refusals and the FIR classes. Rows that differ only in cpu show the fallback from
// the SSE2 form to the generic one.
TEST(SrcFactory, SelectionTable) {
    const Case cases[] = {
        {"22050 on 44100 at quality 1: half-band interpolator", kCpuAll, 2, 22050, 44100, 1, kInt, 0, "Up2SRCSSE2", kInt, false},
        {"same at quality 256", kCpuAll, 2, 22050, 44100, 256, kInt, 0, "Up2SRCSSE2", kInt, false},
        {"generic interpolator without SSE2", kCpuMmxOnly, 4, 12000, 48000, 16, kInt, 0, "Up2SRC", kInt, false},
        {"16000 into 48000 (ratio 3) goes to the quality table", kCpuAll, 2, 16000, 48000, 1, kInt, 0, "LISRCSSE2", kInt, false},
        {"linear MMX form", kCpuMmxOnly, 4, 16000, 48000, 1, kInt, 0, "LISRC", kInt, false},
        {"linear, 8 channels without SSE2: generic", kCpuMmxOnly, 8, 32000, 44100, 1, kInt, 0, "LISRC", kInt, false},
        {"linear, 6 plain channels: no SSE2 form", kCpuAll, 6, 32000, 44100, 1, kInt, 0, "LISRC", kInt, false},
        {"linear, 6 padded channels with SSE2", kCpuAll, 6, 32000, 44100, 1, kFmtWordInt32Padded6, 0, "LISRCSSE2", kFmtWordInt32Padded6, false},
        {"linear, padded 6 without SSE2: no class", kCpuMmxOnly, 6, 32000, 44100, 1, kFmtWordInt32Padded6, 4, nullptr, 0, false},
        {"quadratic", kCpuAll, 8, 32000, 48000, 16, kInt, 0, "IIRSRC", kInt, false},
        {"quadratic padded", kCpuNone, 6, 32000, 48000, 16, kFmtWordInt32Padded6, 0, "IIRSRC", kFmtWordInt32Padded6, false},
        {"96 kHz out of the general classes: integer 3", kCpuAll, 2, 44100, 96000, 1, kInt, 3, nullptr, 0, false},
        {"96 kHz out of the general classes: float 4", kCpuAll, 2, 44100, 96000, 1, kFlt, 4, nullptr, 0, false},
        {"48000 to 96000 float: half-band", kCpuAll, 2, 48000, 96000, 1, kFlt, 0, "FltUp2SRCSSE2", kFlt, false},
        {"48000 to 192000 float without SSE2", kCpuNone, 8, 48000, 192000, 1, kFlt, 0, "FltUp2SRC", kFlt, false},
        {"96000 on 48000: decimator whatever the quality", kCpuAll, 2, 96000, 48000, 1, kInt, 0, "Down2SRCSSE2", kInt, false},
        {"192000 on 48000 generic", kCpuMmxOnly, 6, 192000, 48000, 256, kInt, 0, "Down2SRC", kInt, false},
        {"padded decimator", kCpuAll, 6, 96000, 48000, 1, kFmtWordInt32Padded6, 0, "Down2SRCSSE2", kFmtWordInt32Padded6, false},
        {"float decimator", kCpuAll, 4, 88200, 44100, 1, kFlt, 0, "FltDown2SRCSSE2", kFlt, false},
        {"144000 on 48000 (ratio 3): general class", kCpuAll, 2, 144000, 48000, 1, kInt, 0, "LISRCSSE2", kInt, false},
        {"equal rates: COPYSRC whatever the quality", kCpuAll, 2, 44100, 44100, 256, kInt, 0, "COPYSRC", kInt, false},
        {"float 0x88200000 accepted by COPYSRCFlt", kCpuAll, 8, 48000, 48000, 1, kFlt, 0, "COPYSRCFlt", kFmtWordFloatCopy, false},
        {"float mix-bus word accepted by COPYSRCFlt", kCpuAll, 2, 48000, 48000, 1, kFmtWordFloatCopy, 0, "COPYSRCFlt", kFmtWordFloatCopy, false},
        {"padded float copy", kCpuAll, 6, 48000, 48000, 1, kFmtWordFloatCopyPadded6, 0, "COPYSRCFlt", kFmtWordFloatCopyPadded6, false},
        {"padded integer copy", kCpuAll, 6, 48000, 48000, 1, kFmtWordInt32Padded6, 0, "COPYSRC", kFmtWordInt32Padded6, false},
        {"float half-band, then FltFilterSRC, refuse the mix-bus qualifier", kCpuAll, 2, 24000, 48000, 1, kFmtWordFloatCopy, 8, nullptr, 0, true},
        {"3 channels", kCpuAll, 3, 32000, 48000, 1, kInt, 3, nullptr, 0, false},
        {"quality 2", kCpuAll, 2, 32000, 48000, 2, kInt, 3, nullptr, 0, false},
        {"neither float nor integer", kCpuAll, 2, 32000, 48000, 1, kFmtValid | kFmtWidth32, 4, nullptr, 0, false},
        {"six channels, neither padded nor valid, FIR", kCpuAll, 6, 32000, 48000, 256, kFmtWidth32 | kFmtInteger, 4, nullptr, 0, false},
        {"padded six at 256 without SSE2", kCpuMmxOnly, 6, 32000, 48000, 256, kFmtWordInt32Padded6, 4, nullptr, 0, false},
        {"11025 into 48000 at 256, SSE2", kCpuAll, 2, 11025, 48000, 256, kInt, 0, "FastFIRSRC_SSE2", kInt, true},
        {"FIR MMX", kCpuMmxOnly, 4, 32000, 48000, 256, kInt, 0, "CONFILTERSRCMMX", kInt, true},
        {"FIR 8 channels MMX only: generic", kCpuMmxOnly, 8, 32000, 48000, 256, kInt, 0, "CONFILTERSRC", kInt, true},
        {"float word: FltFilterSRC SSE2 form", kCpuAll, 2, 11025, 48000, 256, kFlt, 0, "FltFilterSRCSSE2", kFlt, true},
        {"float word: SSE form", kCpuSseNoSse2, 2, 32000, 48000, 1, kFlt, 0, "FltFilterSRCSSE", kFlt, true},
        {"float FIR refuses the mix-bus qualifier", kCpuAll, 2, 32000, 48000, 1, kFmtWordFloatCopy, 8, nullptr, 0, true},
    };
    // Checked once, before the loop, and applied to every needsFir row.
    const bool fir = firAvailable();
    // The one area serves every row in turn. Each converter is released at the end of its
    // iteration, before the next row builds on the area.
    test::StagingArea area;
    for (const Case& c : cases) {
        test::ScopedProcessor cpu(c.cpu);
        // out starts as the area's address, which is never null. The EXPECT_EQ(out, nullptr) on a
        // refusal therefore proves that the factory writes null, and not merely that it left the
        // pointer alone.
        CSampleRateConverter* out = reinterpret_cast<CSampleRateConverter*>(&area);
        const int st = createSampleRateConverter(c.channels, c.inRate, c.outRate, c.quality, c.word, area.get(), &out);
        // Taken into ownership at once, so the converter is freed even when a later ASSERT ends
        // the test.
        test::ConverterPtr owned(out);
        // A FIR row on a build without FIR classes expects kSrcNoClass, whatever its listed
        // status.
        const int expected = (c.needsFir && !fir) ? kSrcNoClass : c.status;
        ASSERT_EQ(st, expected) << c.what;
        // On any non-zero status only the null result is checked; cls and accepted are not read.
        if (expected != 0) {
            EXPECT_EQ(out, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(out, nullptr) << c.what;
        EXPECT_TRUE(isClass(*out, c.cls)) << c.what << ": got " << typeid(*out).name();
        EXPECT_EQ(out->AcceptedFormat(), c.accepted) << c.what;
        EXPECT_EQ(out->InputRate(), c.inRate) << c.what;
        EXPECT_EQ(out->OutputRate(), c.outRate) << c.what;
        ASSERT_NE(out->InputBuffer(), nullptr) << c.what;
        // A padded-6 accepted word makes an eight-channel input buffer. For example, 6 channels
        // with kFmtWordInt32Padded6 expect 8, and 6 plain channels expect 6.
        EXPECT_EQ(out->InputBuffer()->Channels(), (c.accepted & kFmtPadded6) ? 8 : c.channels) << c.what;
    }
}

// createIntegerRatioConverter returns 8 for ratios 3 and 8, and for the mix-bus float word in
// either direction. It returns 3 when there is no integer ratio or when the input rate is 0, and 4
// for three channels at equal rates.
TEST(SrcFactory, IntegerRatioStatusesAndMissingArea) {
    test::ScopedProcessor cpu(kCpuAll);
    CSampleRateConverter* out = nullptr;
    test::StagingArea area;
    EXPECT_EQ(createIntegerRatioConverter(2, 16000, 48000, 1, kInt, area.get(), &out), 8); // ratio 3
    EXPECT_EQ(createIntegerRatioConverter(2, 32000, 48000, 1, kInt, area.get(), &out), 3); // no integer ratio
    EXPECT_EQ(createIntegerRatioConverter(2, 48000, 32000, 1, kInt, area.get(), &out), 3);
    EXPECT_EQ(createIntegerRatioConverter(2, 48000, 6000, 1, kInt, area.get(), &out), 8);  // ratio 8
    EXPECT_EQ(createIntegerRatioConverter(3, 48000, 48000, 1, kInt, area.get(), &out), 4); // no copy class
    EXPECT_EQ(createIntegerRatioConverter(2, 0, 48000, 1, kInt, area.get(), &out), 3);
    EXPECT_EQ(createIntegerRatioConverter(2, 24000, 48000, 1, kFmtWordFloatCopy, area.get(), &out), 8);
    EXPECT_EQ(createIntegerRatioConverter(2, 96000, 48000, 1, kFmtWordFloatCopy, area.get(), &out), 8);
    // out began null and is still null, so none of the refused calls stored a converter.
    EXPECT_EQ(out, nullptr);
    // Without a staging area the general path and the equal-rate path both return 8.
    EXPECT_EQ(createSampleRateConverter(2, 32000, 48000, 1, kInt, nullptr, &out), 8);
    EXPECT_EQ(createSampleRateConverter(2, 48000, 48000, 1, kInt, nullptr, &out), 8);
    EXPECT_EQ(out, nullptr);
}

// 24000 into 48000 at quality 1 builds a ratio-2 class. SetRate(32000, 48000) leaves its input
// rate at 24000. IsSupported refuses that pair but accepts 12000 into 48000.
TEST(SrcFactory, FixedRatioClassesIgnoreSetRate) {
    test::ScopedProcessor cpu(kCpuAll);
    test::StagingArea area;
    CSampleRateConverter* out = nullptr;
    ASSERT_EQ(createSampleRateConverter(2, 24000, 48000, 1, kInt, area.get(), &out), 0);
    test::ConverterPtr c(out);
    c->SetRate(32000, 48000);
    EXPECT_EQ(c->InputRate(), 24000u);
    EXPECT_FALSE(c->IsSupported(32000, 48000));
    EXPECT_TRUE(c->IsSupported(12000, 48000));

    // 32000 into 48000 goes to the general linear class, which does take the new rate.
    ASSERT_EQ(createSampleRateConverter(2, 32000, 48000, 1, kInt, area.get(), &out), 0);
    test::ConverterPtr lin(out);
    lin->SetRate(22050, 48000);
    EXPECT_EQ(lin->InputRate(), 22050u);
}

TEST(SrcPhase, StepAndCalcFramesRule) {
    // The step is the input rate times 2^shift over the output rate, truncated. For example, 32000
    // × 4096 / 44100 = 2972.1, which gives 2972.
    EXPECT_EQ(mrvSrcStep(32000, 44100, 12), 2972u);
    EXPECT_EQ(mrvSrcStep(192000, 44100, 15), uint32_t(192000ull * 32768 / 44100));
    // in and out are the counts before the call; expIn and expOut are the counts it must leave.
    struct C { uint32_t phase, step; int in, out, expIn, expOut; };
    const C cases[] = {
        {0, 24000, 0, 100, 0, 32767 / 24000 + 1},       // outputs below one frame need no input
        {40000, 24000, 0, 100, 0, 0},                   // phase past the available input
        {0, 65536, 10, 3, (0 + 3 * 65536) >> 15, 3},    // input lowered to what 3 outputs consume
        {0, 65536, 10, 100, 10, (10 * 32768 + 32767) / 65536 + 1},
        {5000, 16384, 4, 4, (5000 + 4 * 16384) >> 15, 4},
    };
    for (const C& c : cases) {
        int in = c.in, out = c.out;
        // Works on copies, because the call lowers in and out in place. In the fourth row, 10
        // input frames at step 65536 allow (10 × 32768 + 32767) / 65536 + 1 = 6 outputs.
        mrvSrcCalcFramesPhase(c.phase, c.step, 15, &in, &out);
        EXPECT_EQ(in, c.expIn);
        EXPECT_EQ(out, c.expOut);
    }
}

} // namespace
} // namespace mrv
