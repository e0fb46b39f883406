/*
 * Checks the routing table that findRoutingLayout returns for each pair of 1, 2, 4, 6 or 8 inputs
 * and 2, 4, 6 or 8 outputs. Each table is checked cell by cell against a compact text map of
 * expected gains. A layout holds parallel arrays indexed input-major (input × outputs + output):
 * routing rows with a route-off flag, default gain cells with mute and level, and sign bytes.
 * Level is decibels scaled by 65536, and a sign byte of 255 negates the gain. Further tests pin
 * the exact level words of the fractional gains and show that unsupported channel counts get no
 * table.
 */
#include "audio/engine/routing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace mrv {
namespace {

// Every pair as the effective linear gains, one letter per cell, rows by
// input channel separated by '|':
//   1 full level   . muted (route-off and default mute)
//   r route-off only (reaches nothing, default cell 0 dB unmuted)
//   h -6 dB (0.5012)   e -18 dB (0.1259)   c -3.01 dB (0.7070)
//   b -1.20 dB (0.8710)   d -6.06 dB (0.4980)   B, D the same inverted
struct Pair {
    // Channel counts of the layout, and in × out letters read row by row, one row per input
    // channel.
    int in, out;
    const char* cells;
};
// Twenty layouts, the number the first test expects to find.
const Pair kPairs[] = {
    {1, 2, "11"},
    {1, 4, "1111"},
    {1, 6, "111111"},
    {1, 8, "11111111"},
    {2, 2, "1.|.1"},
    {2, 4, "1.1.|.1.1"},
    {2, 6, "1.hh1.|.1hh.1"},
    {2, 8, "1.hh1.1.|.1hh.1.1"},
    {4, 2, "1.|.1|e.|.e"},
    {4, 4, "1...|.1..|..1.|...1"},
    {4, 6, "1.hh..|.1hh..|....1.|.....1"},
    {4, 8, "1.hh..h.|.1hh...h|....1.h.|.....1.h"},
    {6, 2, "1.|.1|cc|..|bD|dB"},
    {6, 4, "1...|.1..|11..|rr..|..1.|...1"},
    {6, 6, "1.....|.1....|..1...|...1..|....1.|.....1"},
    {6, 8, "1.....h.|.1.....h|..1.....|...1....|....1.h.|.....1.h"},
    {8, 2, "1.|.1|11|..|e.|.e|e.|.e"},
    {8, 4, "1...|.1..|11..|rr..|..1.|...1|..1.|...1"},
    {8, 6, "1.....|.1....|..1...|...1..|....bd|....db|....1.|.....1"},
    {8, 8, "1.......|.1......|..1.....|...1....|....1...|.....1..|......1.|.......1"},
};

// Maps a map letter to its linear gain; '.', 'r' and '|' fall to 0, though the test skips those
// cells before asking.
double expectedGain(char c) {
    switch (c) {
    case '1': return 1.0;
    case 'h': return 0.5012;
    case 'e': return 0.1259;
    case 'c': return 0.7070;
    case 'b': return 0.8710;
    case 'd': return 0.4980;
    case 'B': return -0.8710;
    case 'D': return -0.4980;
    default: return 0.0;
    }
}

TEST(Routing, EveryLayoutPairGivesItsDocumentedGains) {
    int found = 0;
    for (const Pair& p : kPairs) {
        const RoutingLayout* l = findRoutingLayout(p.in, p.out);
        ASSERT_NE(l, nullptr) << p.in << "->" << p.out;
        ++found;
        EXPECT_EQ(l->inputs, p.in);
        EXPECT_EQ(l->outputs, p.out);
        std::string cells;
        for (const char* s = p.cells; *s; ++s)
            if (*s != '|') cells += *s;
        // Strips the '|' separators first; a map with a wrong letter count stops here before any
        // index can run past the tables.
        ASSERT_EQ(int(cells.size()), p.in * p.out) << p.in << "->" << p.out;
        for (int i = 0; i < p.in; ++i) {
            for (int j = 0; j < p.out; ++j) {
                const int k = i * p.out + j;
                const char c = cells[std::size_t(k)];
                const RoutingRow& row = l->routing[k];
                const GainCell& g = l->defaultGains[k];
                const std::string where = std::to_string(p.in) + "->" + std::to_string(p.out) + " cell " +
                                          std::to_string(i) + "," + std::to_string(j);
                // Every routing row, muted or not, carries the same fixed bounds and a zero
                // reserved word.
                EXPECT_EQ(row.minLevel, INT32_MIN) << where;
                EXPECT_EQ(row.maxLevel, 0) << where;
                EXPECT_EQ(row.reserved, 0) << where;
                // Both '.' and 'r' route off; only '.' also mutes, while 'r' keeps an unmuted 0 dB
                // default.
                EXPECT_EQ(row.routeOff, (c == '.' || c == 'r') ? 1 : 0) << where;
                EXPECT_EQ(g.mute, c == '.' ? 1 : 0) << where;
                if (c == '.') continue;
                if (c == 'r') {
                    EXPECT_EQ(g.level, 0) << where;
                    continue;
                }
                // The gain the voice derives: sign x 10^(level / 20).
                const double sign = l->signs[k] == 255 ? -1.0 : 1.0;
                EXPECT_TRUE(l->signs[k] == 1 || l->signs[k] == 255) << where;
                // Level is dB × 65536, so -6 dB is stored as -393216 and gives 10^(-6 / 20) ≈
                // 0.5012, the 'h' gain.
                const double linear = sign * std::pow(10.0, g.level / 65536.0 / 20.0);
                EXPECT_NEAR(linear, expectedGain(c), 0.0001) << where;
            }
        }
        // Only cells marked inverted carry the sign -1.
        for (int k = 0; k < p.in * p.out; ++k) {
            const char c = cells[std::size_t(k)];
            // The sign is a byte, so -1 appears as 255 and every other cell must hold exactly 1.
            EXPECT_EQ(l->signs[k], (c == 'B' || c == 'D') ? 255 : 1);
        }
    }
    EXPECT_EQ(found, 20);
}

TEST(Routing, ExactLevelWordsOfTheFractionalLevels) {
    const RoutingLayout* l62 = findRoutingLayout(6, 2);
    // As signed words, 0xFFFCFD08 is -197368, and -197368 / 65536 ≈ -3.0116 dB, which gives the
    // 0.7070 linear gain of 'c'.
    EXPECT_EQ(uint32_t(l62->defaultGains[4].level), 0xFFFCFD08u);  // centre to left, -3.01 dB
    EXPECT_EQ(uint32_t(l62->defaultGains[8].level), 0xFFFECCE7u);  // back left to left, -1.20 dB
    EXPECT_EQ(uint32_t(l62->defaultGains[9].level), 0xFFF9F1D1u);  // back left to right, -6.06 dB
    // Cell 2 of 2 → 6 (input 0 to output 2) is exactly -6 × 65536, the 'h' level.
    EXPECT_EQ(uint32_t(findRoutingLayout(2, 6)->defaultGains[2].level), 0xFFFA0000u);
    // Cell 4 of 4 → 2 (input 2 to output 0) is exactly -18 × 65536, the 'e' level.
    EXPECT_EQ(uint32_t(findRoutingLayout(4, 2)->defaultGains[4].level), 0xFFEE0000u);
}

TEST(Routing, UnknownLayoutsHaveNoTables) {
    // Counts outside the supported sets, zero and negatives included, on either side of an
    // otherwise valid pair.
    const int badIn[] = {0, 3, 5, 7, 9, -1};
    const int badOut[] = {0, 1, 3, 5, 7, 9, 10, -2};
    for (int in : badIn) EXPECT_EQ(findRoutingLayout(in, 2), nullptr) << in;
    for (int out : badOut) EXPECT_EQ(findRoutingLayout(2, out), nullptr) << out;
}

} // namespace
} // namespace mrv
