#include "audio/primitives/cpu_features.h"

#include <gtest/gtest.h>

#include <cstring>

namespace mrv {
namespace {

CpuidReport g_fake;
CpuidReport fakeQuery() { return g_fake; }

CpuidReport report(bool hasCpuid, const char* vendor, uint32_t edx) {
    CpuidReport r;
    r.hasCpuid = hasCpuid;
    std::memcpy(r.vendor, vendor, 12);
    r.leaf1Edx = edx;
    return r;
}

TEST(CpuFeatures, WordAndVendorCheckFollowTheProcessor) {
    struct Case { const char* what; CpuidReport r; uint32_t word; int sse2; };
    const uint32_t all = kCpuMmx | kCpuSse | kCpuSse2;
    const Case cases[] = {
        {"no CPUID", report(false, "GenuineIntel", all), 0, 0},
        {"Intel SSE2", report(true, "GenuineIntel", all | 0x1 | 0x8000000), all, 1},
        {"AMD SSE2", report(true, "AuthenticAMD", all), all, 1},
        {"other vendor keeps bits, slots stay generic", report(true, "CentaurHauls", all), all, 0},
        {"MMX only", report(true, "GenuineIntel", kCpuMmx), kCpuMmx, 0},
        {"SSE without SSE2", report(true, "AuthenticAMD", kCpuMmx | kCpuSse), kCpuMmx | kCpuSse, 0},
    };
    mrvSetCpuQuery(&fakeQuery);
    for (const Case& c : cases) {
        g_fake = c.r;
        EXPECT_EQ(CpuFeatures().word, c.word) << c.what;
        EXPECT_EQ(mrvHasSse2(), c.sse2) << c.what;
    }
    mrvSetCpuQuery(nullptr);
}

TEST(CpuFeatures, RealProcessorOfThisMachineHasSse2) {
    // Both build targets here are x86 processors with SSE2.
    const CpuidReport r = mrvQueryProcessor();
    EXPECT_TRUE(r.hasCpuid);
    EXPECT_TRUE(CpuFeatures().hasSse2());
}

TEST(CpuFeatures, RealProcessorIsAskedAtMostOncePerProcess) {
    mrvSetCpuQuery(nullptr);
    const uint32_t first = CpuFeatures().word;
    const int firstSse2 = mrvHasSse2();
    const uint32_t before = mrvProcessorQueryCount();
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(CpuFeatures().word, first);
        EXPECT_EQ(mrvHasSse2(), firstSse2);
    }
    EXPECT_EQ(mrvProcessorQueryCount(), before);

    // An injected query still decides what later constructions see, and
    // restoring the real one brings back the kept answer without a new query.
    g_fake = report(true, "GenuineIntel", kCpuMmx);
    mrvSetCpuQuery(&fakeQuery);
    EXPECT_EQ(CpuFeatures().word, kCpuMmx);
    mrvSetCpuQuery(nullptr);
    EXPECT_EQ(CpuFeatures().word, first);
    EXPECT_EQ(mrvProcessorQueryCount(), before);
}

} // namespace
} // namespace mrv
