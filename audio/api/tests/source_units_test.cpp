// Unit conversions of the source and listener properties, against the
// documented values and direct double-precision formulas.
#include "audio/api/source/source_units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace mrv {
namespace {

// The documented formula, in double precision on the float given.
int64_t dbTimes65536(float g) { return int64_t(std::trunc(20.0 * std::log10(double(g)) * 65536.0)); }

// Levels are decibels times 65536, truncated toward zero: 20 log10(0.5) = -6.0206 dB, times 65536
// is -394566.6, so -394566. Results stay between -6553600 (-100 dB) and 0, and a gain of 0 or NaN
// gives that floor.
TEST(SourceUnits, SourceLevelIsDecibelsTimes65536ClampedToSilenceAndUnity) {
    EXPECT_EQ(sourceLevel(0.5f, 0), -394566) << "documented";
    EXPECT_EQ(sourceLevel(2.0f, 0), 0) << "gains above 1 play at 0 dB";
    EXPECT_EQ(sourceLevel(1.0f, 0), 0);
    EXPECT_EQ(sourceLevel(0.0f, 0), -6553600);
    EXPECT_EQ(sourceLevel(0.0f, 5000), -6553600) << "0 is silence whatever the direct path";
    EXPECT_EQ(sourceLevel(1e-6f, 0), -6553600) << "-120 dB is clamped to -100 dB";
    EXPECT_EQ(sourceLevel(std::numeric_limits<float>::quiet_NaN(), 0), -6553600);
    // The direct path is in hundredths of a decibel: -1000 is -10 dB, which is 10 * 65536 = 655360
    // below unity.
    EXPECT_EQ(sourceLevel(1.0f, -1000), -655360) << "a direct path of -10 dB";
    EXPECT_EQ(sourceLevel(1.0f, 1000), 0) << "a positive direct path cannot lift above 0 dB";
    EXPECT_EQ(sourceLevel(1.0f, -20000), -6553600);
    // Gain and direct path are each truncated before they are combined. For example, for -333,
    // 65536 * 333 / 100 = 218234.88 becomes 218234, which is subtracted from the gain's own
    // truncated level.
    for (float g : {0.9f, 0.25f, 0.1f, 0.0123f, 0.7071f}) {
        for (int32_t d : {0, -1, -333, -2500}) {
            const int64_t expect = dbTimes65536(g) - int64_t(std::trunc(65536.0 * d / -100.0));
            EXPECT_EQ(sourceLevel(g, d), expect) << g << " " << d;
        }
    }
}

// No -100 dB floor applies here, and a gain of 0 maps to the lowest int32. The smallest float,
// about 1.4e-45, is near -897 dB, about -58.8 million, which still fits.
TEST(SourceUnits, ListenerLevelHasNoFloor) {
    EXPECT_EQ(listenerLevel(0.0f), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(listenerLevel(1.0f), 0);
    EXPECT_EQ(listenerLevel(0.5f), -394566);
    EXPECT_EQ(listenerLevel(1e-6f), dbTimes65536(1e-6f)) << "-120 dB stays -120 dB";
    EXPECT_EQ(listenerLevel(1e-45f), dbTimes65536(1e-45f)) << "the smallest gain still fits";
}

// Pan lowers one side by pan * 655.36, truncated, and leaves the other side at 0. The centre gets
// half of that, again truncated toward zero: 3333 * 655.36 = 2184314.88, giving -2184314 and
// -1092157.
TEST(SourceUnits, PanBecomesChannelLevels) {
    struct Case {
        int32_t pan, left, right, centre;
    } cases[] = {
        {0, 0, 0, 0},
        {-10000, 0, -6553600, -3276800},  // documented: right channels at -100 dB, left at 0
        {10000, -6553600, 0, -3276800},
        {1, -655, 0, -327},   // trunc(-655.36), halved toward zero
        {-1, 0, -655, -327},
        {3333, -2184314, 0, -1092157},
    };
    for (const Case& c : cases) {
        const PanLevels l = panLevels(c.pan);
        EXPECT_EQ(l.left, c.left) << c.pan;
        EXPECT_EQ(l.right, c.right) << c.pan;
        EXPECT_EQ(l.centre, c.centre) << c.pan;
    }
    // Distinct left, right and centre levels show which one each channel takes. With six or eight
    // channels, channels 2 and 3 take the centre level and the others alternate left and right.
    const PanLevels l{-1, -2, -3};
    const int32_t stereo[] = {-1, -2}, quad[] = {-1, -2, -1, -2}, six[] = {-1, -2, -3, -3, -1, -2},
                  eight[] = {-1, -2, -3, -3, -1, -2, -1, -2};
    for (int i = 0; i < 2; ++i) EXPECT_EQ(panLevelOfChannel(l, i, 2), stereo[i]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(panLevelOfChannel(l, i, 4), quad[i]);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(panLevelOfChannel(l, i, 6), six[i]);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(panLevelOfChannel(l, i, 8), eight[i]);
}

// Rate times pitch is truncated and saturates at the int32 limits instead of wrapping, including
// for an unsigned rate above the int32 maximum.
TEST(SourceUnits, PitchTimesRateTruncatedAndRangeChecked) {
    EXPECT_EQ(pitchedRate(22050, 2.0f), 44100) << "documented";
    EXPECT_EQ(pitchedRate(44100, 0.5f), 22050);
    EXPECT_EQ(pitchedRate(48000, -1.0f), -48000) << "negative pitches are taken";
    // 1.1f lies slightly above 1.1, so the expectation promotes that float to double rather than
    // using 1.1.
    EXPECT_EQ(pitchedRate(44100, 1.1f), int32_t(44100.0 * double(1.1f)));
    EXPECT_EQ(pitchedRate(48000, 1e30f), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(pitchedRate(48000, -1e30f), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(pitchedRate(0xFFFFFFFFu, 1.0f), std::numeric_limits<int32_t>::max());
}

// Gains become whole decibels truncated toward zero: 0.5 is -6.02 dB, giving -6, and 0 gives the
// -100 dB floor.
TEST(SourceUnits, ConeOuterGainInWholeDecibels) {
    EXPECT_EQ(coneOutsideVolume(0.5f), -6.0f) << "documented";
    EXPECT_EQ(coneOutsideVolume(0.0f), -100.0f);
    EXPECT_EQ(coneOutsideVolume(1.0f), 0.0f);
    // Gains of whole decibel values stay on them although the float is a
    // hair off (20 log10(0.1f) = -19.9999999): -20 dB is not truncated to -19.
    EXPECT_EQ(coneOutsideVolume(0.1f), -20.0f);
    EXPECT_EQ(coneOutsideVolume(0.01f), -40.0f);
    EXPECT_EQ(coneOutsideVolume(0.001f), -60.0f);
    EXPECT_EQ(coneOutsideVolume(std::pow(10.0f, -2000.0f / 2000.0f)), -20.0f);
    EXPECT_EQ(coneOutsideVolume(0.3f), -10.0f);  // -10.46 dB
}

// Truncation is toward zero with saturation at the int32 limits; NaN gives 0 and infinity gives
// the maximum.
TEST(SourceUnits, IntegerGettersTruncateAndSaturate) {
    EXPECT_EQ(truncToInt(2.9f), 2);
    EXPECT_EQ(truncToInt(-2.9f), -2);
    EXPECT_EQ(truncToInt(3e9f), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(truncToInt(-3e9f), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(truncToInt(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(truncToInt(std::numeric_limits<float>::infinity()), std::numeric_limits<int32_t>::max());
}

// Each expected size is a multiple of the first argument (442, 222, 4, 8), 0 stays 0, and the
// largest inputs stop at the uint32 maximum.
TEST(SourceUnits, ChunkBytesSaturateInsteadOfWrapping) {
    EXPECT_EQ(chunkBytes(2, 44100), 442u);
    EXPECT_EQ(chunkBytes(2, 22050), 222u);
    EXPECT_EQ(chunkBytes(4, 200), 4u);
    EXPECT_EQ(chunkBytes(4, 201), 8u);
    EXPECT_EQ(chunkBytes(4, 0), 0u);
    EXPECT_EQ(chunkBytes(65535, 0xFFFFFFFFu), 0xFFFFFFFFu);
}

} // namespace
} // namespace mrv
