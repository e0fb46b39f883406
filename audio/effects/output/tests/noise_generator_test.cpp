/*
 * Tests the noise generator through its factory. The first test checks the exact opening values
 * from the starting state, a period of exactly 4095, and that every value is 0 or ±level with both
 * signs present. The second checks that the sequence carries on across successive Generate calls.
 * The third checks that non-positive levels and capacities are refused, and that a request larger
 * than the capacity is cut to it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/effects/output/noise_generator.h"

namespace mrv {
namespace {

// The refusal status is written as unsigned hex and converted, so that it compares equal to the
// signed int32_t results.
constexpr int32_t kBadArgument = int32_t(0xC0000001u);

TEST(NoiseGenerator, FromStateOneTheSequenceStartsAsDocumentedAndRepeatsEvery4095Values) {
    std::unique_ptr<CNoiseGenerator> n(createNoiseGenerator(3 * 4095));
    ASSERT_TRUE(n);
    ASSERT_EQ(n->SetLevel(0.5f), 0);
    const float* v = n->Generate(3 * 4095);
    const float start[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -0.5f, -0.5f, 0.0f};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(v[i], start[i]) << i;
    // Comparing each value with the one 4095 later, for i below 8190, covers the whole 12285-value
    // buffer and so shows two full repeats.
    for (int i = 0; i < 2 * 4095; ++i) ASSERT_EQ(v[i], v[i + 4095]) << i;
    // 4095 = 3^2 * 5 * 7 * 13: no shorter period divides it.
    for (int p : {1365, 819, 585, 455, 315}) {
        bool same = true;
        for (int i = 0; i < 4095 && same; ++i) same = v[i] == v[i + p];
        EXPECT_FALSE(same) << p;
    }
    int plus = 0, minus = 0;
    for (int i = 0; i < 4095; ++i) {
        // With level 0.5, every value must be exactly 0, 0.5 or -0.5.
        ASSERT_TRUE(v[i] == 0.0f || v[i] == 0.5f || v[i] == -0.5f);
        plus += v[i] > 0;
        minus += v[i] < 0;
    }
    EXPECT_GT(plus, 0);
    EXPECT_GT(minus, 0);
}

TEST(NoiseGenerator, TheRegisterRunsOnAcrossCalls) {
    std::unique_ptr<CNoiseGenerator> whole(createNoiseGenerator(1000));
    std::unique_ptr<CNoiseGenerator> parts(createNoiseGenerator(1000));
    ASSERT_TRUE(whole && parts);
    whole->SetLevel(1.0f);
    parts->SetLevel(1.0f);
    const float* w = whole->Generate(1000);
    const std::vector<float> all(w, w + 1000);
    std::vector<float> pieces;
    // The pieces 7 + 300 + 693 add up to 1000, so the split calls, a very short first one
    // included, cover the same span as the single call.
    for (int n : {7, 300, 693}) {
        const float* p = parts->Generate(n);
        pieces.insert(pieces.end(), p, p + n);
    }
    EXPECT_EQ(pieces, all);
}

TEST(NoiseGenerator, RefusedLevelsCapacitiesAndOversizedRequests) {
    std::unique_ptr<CNoiseGenerator> n(createNoiseGenerator(16));
    ASSERT_TRUE(n);
    // Before any SetLevel the level reads 1e-10, not zero.
    EXPECT_EQ(n->level, 1e-10f);
    ASSERT_EQ(n->SetLevel(2.0f), 0);
    EXPECT_EQ(n->SetLevel(0.0f), kBadArgument);
    EXPECT_EQ(n->SetLevel(-1.0f), kBadArgument);
    // Both refused calls leave the level at 2.0, the last accepted value.
    EXPECT_EQ(n->level, 2.0f);

    CNoiseGenerator raw;
    EXPECT_EQ(raw.Init(0), kBadArgument);
    EXPECT_EQ(raw.Init(-5), kBadArgument);
    EXPECT_EQ(createNoiseGenerator(0), nullptr);

    // More than the capacity fills the buffer only (ASan sees any overrun).
    n->Generate(1000);
    // A request of 1000 is cut to the capacity of 16, and lastCount records that cut.
    EXPECT_EQ(n->lastCount, 16);
}

} // namespace
} // namespace mrv
