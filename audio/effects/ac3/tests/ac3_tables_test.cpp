// The transcribed tables against the sums and rules they were checked with
// when they were collected (frame-size rule, band edges, monotonic tables,
// the CRC check value, the window's closed form and printed values).
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "audio/effects/ac3/ac3.h"
#include "audio/effects/ac3/ac3_core.h"
#include "audio/effects/ac3/ac3_tables.h"
#include "audio/effects/ac3/tests/ac3_frame_writer.h"

namespace {

using namespace mrv::ac3;

// Codes come in pairs sharing one rate (code >> 1). Row 0 holds 2k words, row 2 holds 3k, and row
// 1 holds 320k/147 plus 1 on odd codes. For example, code 37 at 640 gives 204800/147 = 1393, + 1 =
// 1394, and code 36 gives 1280 in row 0.
TEST(Ac3Tables, FrameSizesFollowTheBitRateRule) {
    const int kbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
    for (int code = 0; code < 38; ++code) {
        const int k = kbps[code >> 1];
        EXPECT_EQ(kFrameWords[0][code], 2 * k) << code;
        EXPECT_EQ(kFrameWords[2][code], 3 * k) << code;
        EXPECT_EQ(kFrameWords[1][code], 320 * k / 147 + (code & 1)) << code;
    }
}

// The 50 bands must have sizes from {1, 3, 6, 12, 24} and tile bins 0 to 252 with no gap (the
// sizes sum to 253). Every bin must also map back to the band that contains it.
TEST(Ac3Tables, BandsCoverTheBinsAndMaskTableDerivesFromThem) {
    int sum = 0;
    const std::set<int> sizes = {1, 3, 6, 12, 24};
    for (int b = 0; b < 50; ++b) {
        const int size = kBandStart[b + 1] - kBandStart[b];
        EXPECT_TRUE(sizes.count(size)) << b;
        sum += size;
        for (int bin = kBandStart[b]; bin < kBandStart[b + 1]; ++bin) EXPECT_EQ(kBinToBand[bin], b) << bin;
    }
    EXPECT_EQ(sum, 253);
    EXPECT_EQ(kBinToBand[253] + kBinToBand[254] + kBinToBand[255], 0);
    // Each rematrix edge must open a new band, or be 253, the end of the banded bins.
    for (int e : kRematrixEdge) EXPECT_TRUE(e == 253 || kBinToBand[e] != kBinToBand[e - 1]) << e;
}

// Only shapes are checked. kLogAdd falls from 64 to 0 without rising, and thresholds are multiples
// of 16 within bounds. kBapTable never falls and takes 16 distinct values over 64 entries,
// kFastGain steps by 128, and floor codes 0 to 6 strictly fall, with code 7 at -2048.
TEST(Ac3Tables, AllocationTablesHaveTheirShapes) {
    EXPECT_EQ(kLogAdd[0], 64);
    EXPECT_EQ(kLogAdd[255], 0);
    for (int i = 1; i < 256; ++i) EXPECT_LE(kLogAdd[i], kLogAdd[i - 1]);
    for (const auto& row : kHearingThreshold)
        for (uint16_t v : row) {
            EXPECT_EQ(v % 16, 0);
            EXPECT_GE(v, 0x2F0);
            EXPECT_LE(v, 0x840);
        }
    std::set<int> baps;
    for (int i = 0; i < 64; ++i) {
        baps.insert(kBapTable[i]);
        if (i > 0) {
            EXPECT_GE(kBapTable[i], kBapTable[i - 1]);
        }
    }
    EXPECT_EQ(baps.size(), 16u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(kFastGain[i], 128 * (i + 1));
    EXPECT_EQ(kFloor[7], -2048);
    for (int i = 1; i < 7; ++i) EXPECT_LT(kFloor[i], kFloor[i - 1]);
    for (int i = 1; i < 4; ++i) {
        EXPECT_GT(kSlowDecay[i], kSlowDecay[i - 1]);
        EXPECT_GT(kFastDecay[i], kFastDecay[i - 1]);
        EXPECT_LT(kSlowGain[i], kSlowGain[i - 1]);
        EXPECT_GT(kDbPerBit[i], kDbPerBit[i - 1]);
    }
    // Spot values as printed.
    EXPECT_EQ(kHearingThreshold[0][0], 0x04D0);
    EXPECT_EQ(kHearingThreshold[1][47], 0x0630);
    EXPECT_EQ(kHearingThreshold[2][49], 0x04E0);
    EXPECT_EQ(kLogAdd[13], 0x34);
}

// The same most-significant-first loop as ac3test::crc16, but over bytes instead of words,
// starting from 0.
TEST(Ac3Tables, CrcCommandMatchesTheCheckValue) {
    // Byte-wise reference of the generator: "123456789" gives 0xFEE8.
    uint16_t crc = 0;
    for (char ch : std::string("123456789"))
        for (int b = 7; b >= 0; --b) {
            const bool top = ((crc >> 15) ^ (uint8_t(ch) >> b)) & 1;
            crc = uint16_t(crc << 1);
            if (top) crc ^= 0x8005;
        }
    EXPECT_EQ(crc, 0xFEE8);
    // The core's table-driven check over words agrees with the bit-by-bit one.
    std::vector<uint16_t> words = {0x3132, 0x3334, 0x3536, 0x3738, 0x0B77, 0xFFFF, 0x0001};
    CAc3Core* core = createAc3Core();
    // argument carries the starting value and status returns the CRC, compared with the word-wise
    // crc16 from 0 and from 0x1234.
    for (uint16_t init : {uint16_t(0), uint16_t(0x1234)}) {
        FrameParams fp;
        fp.data = words.data();
        fp.dataWords = uint32_t(words.size());
        fp.wordCount = uint16_t(words.size());
        CommandRecord rec;
        rec.command = kCmdCrc;
        rec.argument = int16_t(init);
        rec.params = &fp;
        runAc3Command(core, &rec);
        EXPECT_EQ(uint16_t(rec.status), ac3test::crc16(words.data(), words.size(), init));
    }
    // Unknown commands answer -1.
    CommandRecord rec;
    rec.command = 9;
    runAc3Command(core, &rec);
    EXPECT_EQ(rec.resultWord, 0xFFFF);
    EXPECT_EQ(rec.status, -1);
    destroyAc3Core(core);
}

// Printed points need only match to 5e-6, but every n must satisfy w[n]^2 + w[255 - n]^2 = 1 to
// 1e-12. This is the power-complementary condition that lets overlapping window halves add back to
// unity.
TEST(Ac3Tables, WindowMatchesItsPrintedValues) {
    const double* w = window256();
    struct Point {
        int n;
        double v;
    } printed[] = {{0, 0.00014}, {1, 0.00024}, {64, 0.14152}, {128, 0.71150}, {192, 0.99076}, {208, 0.99811}, {255, 1.00000}};
    for (const Point& p : printed) EXPECT_NEAR(w[p.n], p.v, 5e-6) << p.n;
    for (int n = 0; n < 256; ++n) EXPECT_NEAR(w[n] * w[n] + w[255 - n] * w[255 - n], 1.0, 1e-12) << n;
}

} // namespace
