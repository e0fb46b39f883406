/*
 * Checks the processor feature word and the SSE2 answer against injected CPUID reports, then
 * checks that the real processor is queried at most once per process. ScopedProcessor installs a
 * report for its scope and Set swaps it in place, so each case builds a fresh CpuFeatures from the
 * current report.
 */
#include "audio/primitives/cpu_features.h"
#include "tests/support/injected_processor.h"

#include <gtest/gtest.h>

namespace mrv {
namespace {

using test::processorReport;
using test::ScopedProcessor;

TEST(CpuFeatures, WordAndVendorCheckFollowTheProcessor) {
    struct Case { const char* what; CpuidReport r; uint32_t word; int sse2; };
    const uint32_t all = kCpuMmx | kCpuSse | kCpuSse2;
    // Bits other than MMX, SSE and SSE2 are dropped from the word, and without CPUID the word is
    // 0. The vendor changes only the SSE2 answer, never the word.
    const Case cases[] = {
        {"no CPUID", processorReport(all, "GenuineIntel", false), 0, 0},
        {"Intel SSE2", processorReport(all | 0x1 | 0x8000000, "GenuineIntel", true), all, 1},
        {"AMD SSE2", processorReport(all, "AuthenticAMD", true), all, 1},
        {"other vendor keeps bits, slots stay generic", processorReport(all, "CentaurHauls", true), all, 0},
        {"MMX only", processorReport(kCpuMmx, "GenuineIntel", true), kCpuMmx, 0},
        {"SSE without SSE2", processorReport(kCpuMmx | kCpuSse, "AuthenticAMD", true), kCpuMmx | kCpuSse, 0},
    };
    ScopedProcessor injected(0u);
    for (const Case& c : cases) {
        ScopedProcessor::Set(c.r);
        EXPECT_EQ(CpuFeatures().word, c.word) << c.what;
        EXPECT_EQ(mrvHasSse2(), c.sse2) << c.what;
    }
}

TEST(CpuFeatures, RealProcessorOfThisMachineHasSse2) {
    // Both build targets here are x86 processors with SSE2.
    const CpuidReport r = mrvQueryProcessor();
    EXPECT_TRUE(r.hasCpuid);
    EXPECT_TRUE(CpuFeatures().hasSse2());
}

TEST(CpuFeatures, RealProcessorIsAskedAtMostOncePerProcess) {
    // Null restores the real processor query.
    mrvSetCpuQuery(nullptr);
    const uint32_t first = CpuFeatures().word;
    const int firstSse2 = mrvHasSse2();
    const uint32_t before = mrvProcessorQueryCount();
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(CpuFeatures().word, first);
        EXPECT_EQ(mrvHasSse2(), firstSse2);
    }
    // The query count stays the same across 1000 constructions, so the first answer is kept.
    EXPECT_EQ(mrvProcessorQueryCount(), before);

    // An injected query still decides what later constructions see, and
    // restoring the real one brings back the kept answer without a new query.
    {
        ScopedProcessor injected(kCpuMmx);
        EXPECT_EQ(CpuFeatures().word, kCpuMmx);
    }
    EXPECT_EQ(CpuFeatures().word, first);
    EXPECT_EQ(mrvProcessorQueryCount(), before);
}

} // namespace
} // namespace mrv
