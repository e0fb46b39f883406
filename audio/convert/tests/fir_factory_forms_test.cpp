// The FIR resamplers as createSampleRateConverter builds them for each
// processor (injected): every form it picks converts the
// same input as the generic form, within that form's documented bound.
#include "audio/convert/fir_float_resampler.h"
#include "audio/convert/fir_int_resampler.h"
#include "audio/convert/tests/fir_test_support.h"

#include "audio/primitives/cpu_features.h"
#include "tests/support/simd_forms.h"

#include <cstdlib>
#include <cstring>

namespace mrv {
namespace {

using namespace firtest;

// The ScopedProcessor lives only for this call, so the injected processor word steers the
// factory's choice of form. Quality is fixed at 256. A nonzero status is reported, but the pointer
// is still wrapped (possibly null), so the caller's ASSERT_TRUE stops the case.
ConverterPtr viaFactory(uint32_t edx, int channels, uint32_t in, uint32_t out, uint32_t word, void* area) {
    test::ScopedProcessor processor(edx);
    CSampleRateConverter* src = nullptr;
    const int status = createSampleRateConverter(channels, in, out, 256, word, area, &src);
    EXPECT_EQ(status, 0);
    return ConverterPtr(src);
}

TEST(FirFactoryForms, IntegerFormsPerProcessorMatchGeneric) {
    const uint32_t real = CpuFeatures().word;
    // cpu is the word injected into the factory, needs is the feature the host itself must have,
    // and tol is the largest difference allowed from the generic output. For SSE2 that is 40 x
    // 4000 = 160000, / 32768 = 4 in integers, + 3 = 7.
    struct Case {
        const char* form;
        uint32_t cpu, needs;
        int tol;
    };
    // MMX: within 2; SSE2: coefficient rounding, (40 x 4000) / 32768 + 3.
    const Case cases[] = {{"generic", 0, 0, 0},
                          {"MMX", kCpuMmx, kCpuMmx, 2},
                          {"SSE2", kCpuMmx | kCpuSse | kCpuSse2, kCpuSse2, 7}};
    std::mt19937 rng(1);
    std::uniform_int_distribution<int32_t> value(-4000, 4000);
    for (int ch : {2, 6}) {
        std::vector<int32_t> in(size_t(2000) * ch);
        for (int32_t& s : in) s = value(rng);
        // The reference is the generic class built directly, at the same 37800 -> 44100 pair the
        // factory is asked for.
        auto ref = buildInt(SrcForm::Generic, ch, 37800, 44100);
        const auto want = runCycles(*ref->src, in, ch, ch);
        for (const Case& c : cases) {
            // A form is only run when this machine has its feature.
            if ((real & c.needs) != c.needs) continue;
            StagingArea area;
            ConverterPtr src = viaFactory(c.cpu, ch, 37800, 44100, kFmtWordInt32, area.get());
            ASSERT_TRUE(src);
            // dynamic_cast accepts the named class or any class derived from it.
            const bool right = c.needs == kCpuSse2 ? dynamic_cast<FastFIRSRC_SSE2*>(src.get()) != nullptr
                             : c.needs == kCpuMmx  ? dynamic_cast<CONFILTERSRCMMX*>(src.get()) != nullptr
                                                   : dynamic_cast<CONFILTERSRC*>(src.get()) != nullptr;
            EXPECT_TRUE(right) << c.form;
            test::expectMatchesGeneric(c.form, want, runCycles(*src, in, ch, ch), c.tol);
        }
    }
}

TEST(FirFactoryForms, FloatFormsPerProcessorMatchGeneric) {
    const uint32_t real = CpuFeatures().word;
    const char* const forms[] = {"generic", "SSE", "SSE2"};
    // The injected words include MMX alongside SSE, while needs holds only the one bit the host
    // must have.
    const uint32_t cpus[] = {0, kCpuMmx | kCpuSse, kCpuMmx | kCpuSse | kCpuSse2};
    const uint32_t needs[] = {0, kCpuSse, kCpuSse2};
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> in(size_t(2000) * 4);
    for (float& s : in) s = value(rng);
    auto ref = buildFloat(SrcForm::Generic, 4, 37800, 44100);
    const auto want = runCycles(*ref->src, in, 4, 4);
    for (int i = 0; i < 3; ++i) {
        if ((real & needs[i]) != needs[i]) continue;
        StagingArea area;
        ConverterPtr src = viaFactory(cpus[i], 4, 37800, 44100, kFmtWordFloat32, area.get());
        ASSERT_TRUE(src);
        // The generic case uses typeid, so only FltFilterSRC itself passes. A derived vector class
        // would fail here, though it would pass a dynamic_cast.
        const bool right = i == 2 ? dynamic_cast<FltFilterSRCSSE2*>(src.get()) != nullptr
                         : i == 1 ? dynamic_cast<FltFilterSRCSSE*>(src.get()) != nullptr
                                  : typeid(*src) == typeid(FltFilterSRC);
        EXPECT_TRUE(right) << forms[i];
        const auto got = runCycles(*src, in, 4, 4);
        // The factory's generic form is the reference's own class: exact on any build.
        if (i == 0)
            EXPECT_EQ(got, want);
        else
            test::expectMatchesGeneric(forms[i], want, got, 2e-5);
    }
}

} // namespace
} // namespace mrv

namespace mrv {
namespace {

// Counts down once per hooked allocation. With allowed = 2, the first two calls succeed and every
// later one returns null.
int gAllocationsLeft = 0;
void* failingCalloc(std::size_t count, std::size_t size) {
    // The post-decrement makes allowed = 0 fail the very first allocation.
    if (gAllocationsLeft-- <= 0) return nullptr;
    return std::calloc(count, size);
}

// Init reports 4 for an exhausted heap at any of its allocations and leaves
// what it got to the destructor (the leak checker sees the rest); with enough
// heap it succeeds.
TEST(FirFactoryForms, InitSurvivesAnExhaustedHeap) {
    using firtest::ConverterPtr;
    using firtest::StagingArea;
    // Four converter kinds: integer generic and MMX with 4 channels, SSE2 padded with 6, and float
    // generic with 4.
    for (int kind = 0; kind < 4; ++kind) {
        int status = -1;
        // Each attempt builds a fresh converter and allows one more allocation, until Init
        // succeeds or 20 attempts have failed.
        for (int allowed = 0; allowed < 20 && status != 0; ++allowed) {
            ConverterPtr src(kind == 0   ? createIntegerFirResampler(SrcForm::Generic, 4, false)
                             : kind == 1 ? createIntegerFirResampler(SrcForm::Mmx, 4, false)
                             : kind == 2 ? createIntegerFirResampler(SrcForm::Sse2, 6, true)
                                         : createFloatFirResampler(SrcForm::Generic, 4));
            ASSERT_TRUE(src);
            StagingArea area;
            gAllocationsLeft = allowed;
            // The hook covers only Init. Creation and the staging area use the normal heap, and
            // the hook is removed before any expectation runs.
            mrvSetHeapHook(failingCalloc);
            status = src->Init(32000, 48000, kind == 2 ? 6 : 4, area.get());
            mrvSetHeapHook(nullptr);
            if (status != 0) {
                EXPECT_EQ(status, kSrcNoClass) << kind << " after " << allowed;
            }
        }
        // Failing at 19 allowed allocations ends the loop with a nonzero status, so this fails for
        // that kind.
        EXPECT_EQ(status, 0) << kind;
    }
}

} // namespace
} // namespace mrv
