// The FIR resamplers as createSampleRateConverter builds them for each
// processor (injected with mrvSetCpuQuery): every form it picks converts the
// same input as the generic form, within that form's documented bound.
#include "audio/convert/fir_float_resampler.h"
#include "audio/convert/fir_int_resampler.h"
#include "audio/convert/tests/fir_test_support.h"

#include "audio/primitives/cpu_features.h"

#include <cstdlib>
#include <cstring>

namespace mrv {
namespace {

using namespace firtest;

CpuidReport report(uint32_t edx) {
    CpuidReport r;
    r.hasCpuid = true;
    std::memcpy(r.vendor, "GenuineIntel", 13);
    r.leaf1Edx = edx;
    return r;
}
CpuidReport cpuNone() { return report(0); }
CpuidReport cpuMmx() { return report(kCpuMmx); }
CpuidReport cpuSse() { return report(kCpuMmx | kCpuSse); }
CpuidReport cpuSse2() { return report(kCpuMmx | kCpuSse | kCpuSse2); }

struct RestoreCpuQuery {
    ~RestoreCpuQuery() { mrvSetCpuQuery(nullptr); }
};

ConverterPtr viaFactory(CpuQuery cpu, int channels, uint32_t in, uint32_t out, uint32_t word, void* area) {
    mrvSetCpuQuery(cpu);
    CSampleRateConverter* src = nullptr;
    const int status = createSampleRateConverter(channels, in, out, 256, word, area, &src);
    mrvSetCpuQuery(nullptr);
    EXPECT_EQ(status, 0);
    return ConverterPtr(src);
}

TEST(FirFactoryForms, IntegerFormsPerProcessorMatchGeneric) {
    RestoreCpuQuery restore;
    const uint32_t real = CpuFeatures().word;
    struct Case {
        CpuQuery cpu;
        uint32_t needs;
        int tol;
    };
    // MMX: within 2; SSE2: coefficient rounding, (40 x 4000) / 32768 + 3.
    const Case cases[] = {{cpuNone, 0, 0}, {cpuMmx, kCpuMmx, 2}, {cpuSse2, kCpuSse2, 7}};
    std::mt19937 rng(1);
    std::uniform_int_distribution<int32_t> value(-4000, 4000);
    for (int ch : {2, 6}) {
        std::vector<int32_t> in(size_t(2000) * ch);
        for (int32_t& s : in) s = value(rng);
        auto ref = buildInt(SrcForm::Generic, ch, 37800, 44100);
        const auto want = runCycles(*ref->src, in, ch, ch);
        for (const Case& c : cases) {
            if ((real & c.needs) != c.needs) continue;
            StagingArea area;
            ConverterPtr src = viaFactory(c.cpu, ch, 37800, 44100, kFmtWordInt32, area.get());
            ASSERT_TRUE(src);
            const bool right = c.needs == kCpuSse2 ? dynamic_cast<FastFIRSRC_SSE2*>(src.get()) != nullptr
                             : c.needs == kCpuMmx  ? dynamic_cast<CONFILTERSRCMMX*>(src.get()) != nullptr
                                                   : dynamic_cast<CONFILTERSRC*>(src.get()) != nullptr;
            EXPECT_TRUE(right) << "processor word " << c.needs;
            const auto got = runCycles(*src, in, ch, ch);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) ASSERT_LE(std::abs(got[i] - want[i]), c.tol) << i;
        }
    }
}

TEST(FirFactoryForms, FloatFormsPerProcessorMatchGeneric) {
    RestoreCpuQuery restore;
    const uint32_t real = CpuFeatures().word;
    const CpuQuery cpus[] = {cpuNone, cpuSse, cpuSse2};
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
        const bool right = i == 2 ? dynamic_cast<FltFilterSRCSSE2*>(src.get()) != nullptr
                         : i == 1 ? dynamic_cast<FltFilterSRCSSE*>(src.get()) != nullptr
                                  : typeid(*src) == typeid(FltFilterSRC);
        EXPECT_TRUE(right) << i;
        const auto got = runCycles(*src, in, 4, 4);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < got.size(); ++k) ASSERT_NEAR(got[k], want[k], i == 0 ? 0.0f : 2e-5f) << k;
    }
}

} // namespace
} // namespace mrv

namespace mrv {
namespace {

int gAllocationsLeft = 0;
void* failingCalloc(std::size_t count, std::size_t size) {
    if (gAllocationsLeft-- <= 0) return nullptr;
    return std::calloc(count, size);
}

// Init reports 4 for an exhausted heap at any of its allocations and leaves
// what it got to the destructor (the leak checker sees the rest); with enough
// heap it succeeds.
TEST(FirFactoryForms, InitSurvivesAnExhaustedHeap) {
    using firtest::ConverterPtr;
    using firtest::StagingArea;
    for (int kind = 0; kind < 4; ++kind) {
        int status = -1;
        for (int allowed = 0; allowed < 20 && status != 0; ++allowed) {
            ConverterPtr src(kind == 0   ? createIntegerFirResampler(SrcForm::Generic, 4, false)
                             : kind == 1 ? createIntegerFirResampler(SrcForm::Mmx, 4, false)
                             : kind == 2 ? createIntegerFirResampler(SrcForm::Sse2, 6, true)
                                         : createFloatFirResampler(SrcForm::Generic, 4));
            ASSERT_TRUE(src);
            StagingArea area;
            gAllocationsLeft = allowed;
            mrvSetHeapHook(failingCalloc);
            status = src->Init(32000, 48000, kind == 2 ? 6 : 4, area.get());
            mrvSetHeapHook(nullptr);
            if (status != 0) {
                EXPECT_EQ(status, kSrcNoClass) << kind << " after " << allowed;
            }
        }
        EXPECT_EQ(status, 0) << kind;
    }
}

} // namespace
} // namespace mrv
