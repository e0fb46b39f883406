// The slot table: generic from load, one switch per process by processor
// vendor and SSE2, and a second start-up that changes nothing.
#include "audio/primitives/cpu_features.h"
#include "audio/primitives/dispatch.h"
#include "audio/primitives/vector.h"
#include "tests/support/injected_processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace mrv {
namespace {

// Recorded by a static initialiser, before main and before any mrvInit.
struct AtLoad {
    // Column of each slot as read during static initialisation.
    int columns[kMrvSlotCount];
    int chosen;
    int16_t converted[5];
    // Runs before main, so it sees the slot table as loaded, before any mrvInit.
    AtLoad() {
        for (int i = 0; i < kMrvSlotCount; ++i) columns[i] = mrvDispatchSlotColumn(i);
        chosen = mrvDispatchChosenColumn();
        const float v[5] = {1.5f, 2.5f, -1.5f, 40000.0f, -40000.0f};
        // Converts through the public entry point while the generic forms are in place.
        mrvsConvert_32f16s_Sfs(v, converted, 5, 0, 0);
    }
} g_atLoad;

using test::processorReport;
using test::ScopedProcessor;

// Column that every slot holds, or -1 when they differ.
int commonColumn() {
    // Compares every slot against slot 0.
    const int first = mrvDispatchSlotColumn(0);
    for (int i = 1; i < kMrvSlotCount; ++i)
        if (mrvDispatchSlotColumn(i) != first) return -1;
    return first;
}

// Which form the public entry points run, told apart by the rounding of
// 1.5 and by the SSE2 multiply that clears for a zero constant.
int observedForm() {
    const float v[4] = {1.5f, 1.5f, 1.5f, 1.5f};
    int16_t d[4];
    mrvsConvert_32f16s_Sfs(v, d, 4, 0, 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float x[4] = {nan, nan, nan, nan};
    float y[4];
    mrvsMulC_32f(x, 0.0f, y, 4);
    // The generic form truncates 1.5 to 1; the SSE2 form rounds to nearest and gives 2.
    const int byConvert = d[0] == 2 ? 1 : 0;
    const int byMul = y[0] == 0.0f ? 1 : 0;
    // Gives 1 for the rounding, clearing form and 0 for the truncating one. It gives -1 when the
    // two entry points disagree, as they do when slots point at different forms.
    return byConvert == byMul ? byConvert : -1;
}

class Dispatch : public ::testing::Test {
protected:
    // Every test starts and ends with the table as it was at load, so no choice carries over
    // between tests.
    void SetUp() override { mrvResetDispatchForTest(); }
    void TearDown() override { mrvResetDispatchForTest(); }

    // Each test runs under an injected processor report, which ScopedProcessor::Set replaces per
    // case.
    ScopedProcessor injected_{processorReport(0)};
};

constexpr uint32_t kAll = kCpuMmx | kCpuSse | kCpuSse2;

TEST(DispatchAtLoad, EverySlotHoldsItsGenericForm) {
    for (int i = 0; i < kMrvSlotCount; ++i) EXPECT_EQ(g_atLoad.columns[i], kMrvColumnGeneric) << "slot " << i;
    EXPECT_EQ(g_atLoad.chosen, -1);
    // The generic conversion truncates.
    const int16_t generic[5] = {1, 2, -1, 32767, -32768};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(g_atLoad.converted[i], generic[i]);
}

TEST_F(Dispatch, InitChoosesSse2OnlyForIntelOrAmdWithSse2) {
    struct Case { const char* what; CpuidReport cpu; int column; };
    const Case cases[] = {
        {"Intel with SSE2", processorReport(kAll, "GenuineIntel", true), kMrvColumnSse2},
        {"AMD with SSE2", processorReport(kAll, "AuthenticAMD", true), kMrvColumnSse2},
        {"other vendor with SSE2", processorReport(kAll, "CentaurHauls", true), kMrvColumnGeneric},
        {"Intel without SSE2", processorReport(kCpuMmx | kCpuSse, "GenuineIntel", true), kMrvColumnGeneric},
        {"no CPUID", processorReport(kAll, "GenuineIntel", false), kMrvColumnGeneric},
    };
    for (const Case& c : cases) {
        // Reset for each case, because a second mrvInit would keep the first choice.
        mrvResetDispatchForTest();
        ScopedProcessor::Set(c.cpu);
        EXPECT_EQ(observedForm(), kMrvColumnGeneric) << c.what << ": before mrvInit";
        // mrvInit reports 1 whichever column it picks.
        EXPECT_EQ(mrvInit(), 1) << c.what;
        EXPECT_EQ(commonColumn(), c.column) << c.what;
        EXPECT_EQ(mrvDispatchChosenColumn(), c.column) << c.what;
        EXPECT_EQ(observedForm(), c.column) << c.what;
    }
}

TEST_F(Dispatch, SecondInitReturnsOneWithoutTouchingSlots) {
    ScopedProcessor::Set(processorReport(kAll, "CentaurHauls", true));
    ASSERT_EQ(mrvInit(), 1);
    ASSERT_EQ(commonColumn(), kMrvColumnGeneric);
    // The processor now qualifies; nothing is chosen again.
    ScopedProcessor::Set(processorReport(kAll, "GenuineIntel", true));
    // The qualifying report is ignored because the choice is made only once.
    EXPECT_EQ(mrvInit(), 1);
    EXPECT_EQ(mrvInitDispatch(), 1);
    EXPECT_EQ(commonColumn(), kMrvColumnGeneric);
    EXPECT_EQ(mrvDispatchChosenColumn(), kMrvColumnGeneric);
}

TEST_F(Dispatch, FillCopiesOneColumnIntoEverySlot) {
    EXPECT_EQ(mrvFillDispatchSlots(kMrvColumnSse2), 1);
    EXPECT_EQ(commonColumn(), kMrvColumnSse2);
    EXPECT_EQ(observedForm(), kMrvColumnSse2);
    EXPECT_EQ(mrvFillDispatchSlots(kMrvColumnGeneric), 1);
    EXPECT_EQ(commonColumn(), kMrvColumnGeneric);
    // Only columns 0 and 1 are accepted. A rejected fill returns 0 and leaves the slots as they
    // were.
    EXPECT_EQ(mrvFillDispatchSlots(2), 0);
    EXPECT_EQ(mrvFillDispatchSlots(-1), 0);
    EXPECT_EQ(commonColumn(), kMrvColumnGeneric);
    // An out-of-range slot index reads as -1.
    EXPECT_EQ(mrvDispatchSlotColumn(-1), -1);
    EXPECT_EQ(mrvDispatchSlotColumn(kMrvSlotCount), -1);
    // Filling alone does not mark the dispatch as done.
    EXPECT_EQ(mrvDispatchChosenColumn(), -1);
}

TEST_F(Dispatch, ConcurrentStartUpsAllSucceedWhilePrimitivesRun) {
    ScopedProcessor::Set(processorReport(kAll, "GenuineIntel", true));
    std::atomic<int> ones{0}, exact{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            float a[64], b[64];
            for (int i = 0; i < 64; ++i) a[i] = float(i), b[i] = 1.0f;
            // Four threads start up at once, and each must get 1.
            if (mrvInit() == 1) ones.fetch_add(1);
            for (int k = 0; k < 100; ++k) mrvsAdd_32f_I(a, b, 64);
            // Either form gives these sums exactly.
            bool same = true;
            // After 100 adds, b[i] is 1 + 100 * i, at most 6301. Every partial sum is an integer
            // well below 2^24, so it is exact in float and both forms agree.
            for (int i = 0; i < 64; ++i) same = same && b[i] == 1.0f + 100.0f * float(i);
            if (same) exact.fetch_add(1);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(ones.load(), 4);
    EXPECT_EQ(exact.load(), 4);
    // The concurrent start-ups settle on a single SSE2 choice across all slots.
    EXPECT_EQ(commonColumn(), kMrvColumnSse2);
}

} // namespace
} // namespace mrv
