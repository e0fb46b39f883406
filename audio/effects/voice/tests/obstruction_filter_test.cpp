// Obstruction and occlusion filter: measured gains against the set levels and
// against the cascade of one-pole stages written here in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "audio/effects/voice/obstruction_filter.h"

namespace mrv {
namespace {

constexpr double kPi = std::numbers::pi;

std::unique_ptr<CObstructionFilter> makeFilter(int rate, int level, float ratio) {
    std::unique_ptr<CObstructionFilter> f(createObstructionFilter());
    if (f != nullptr) {
        f->SetSampleRate(rate);
        f->SetLevel(level);
        f->SetLFRatio(ratio);
    }
    return f;
}

// |H(f)| of gB ((1 - p) / (1 - p z^-1))^stages with the pole placed so that
// |H(5000 Hz)| = gA: the cascade the levels ask for, for a given count of
// stages.
double referenceGain(int rate, int level, double ratio, int stages, double f) {
    const double dbA = level / 100.0, dbB = ratio * dbA;
    const double gB = std::pow(10.0, dbB / 20.0);
    const double r2 = std::pow(10.0, (dbA - dbB) / (10.0 * stages)); // each stage's share, squared
    double p = 0.0;
    if (r2 < 1.0) {
        const double c = std::cos(2 * kPi * 5000.0 / rate);
        const double k = 2 * (1 - r2 * c) / (1 - r2);
        p = std::min((k - std::sqrt(k * k - 4)) / 2, 16383.0 / 16384.0);
    }
    const std::complex<double> z = std::polar(1.0, -2 * kPi * f / rate);
    return gB * std::pow((1 - p) / std::abs(1.0 - p * z), stages);
}

enum class Path { S16, U8, Float };

// Steady-state gain at f through one path: amplitude by correlation over
// whole periods after the filter has settled.
double measuredGain(CObstructionFilter& flt, Path path, int rate, double f, int settle = 0, int n = 0) {
    if (settle == 0) settle = rate;
    if (n == 0) n = rate / 10 * 10; // 100 Hz and 5 kHz fit whole periods
    const double amp = path == Path::U8 ? 120.0 : 20000.0;
    std::vector<double> y(size_t(settle + n));
    for (size_t i = 0; i < y.size(); ++i) {
        const double x = amp * std::sin(2 * kPi * f * double(i) / rate);
        if (path == Path::S16) {
            int16_t s = int16_t(std::lround(x));
            flt.ProcessS16(&s, &s, 1);
            y[i] = s;
        } else if (path == Path::U8) {
            uint8_t s = uint8_t(128 + std::lround(x));
            flt.ProcessU8(&s, &s, 1);
            y[i] = double(s) - 128.0;
        } else {
            float s = float(x);
            flt.ProcessFloat(&s, &s, 1);
            y[i] = s;
        }
    }
    double sc = 0, ss = 0;
    for (int i = settle; i < settle + n; ++i) {
        const double ph = 2 * kPi * f * double(i) / rate;
        sc += y[size_t(i)] * std::cos(ph);
        ss += y[size_t(i)] * std::sin(ph);
    }
    return 2 * std::hypot(sc, ss) / n / amp;
}

double dB(double g) { return 20 * std::log10(g); }

TEST(ObstructionFilter, GainsAt100HzAnd5kHzFollowTheLevels) {
    struct Case {
        int rate, level;
        float ratio;
        double tol100; // how far 100 Hz may sit from the low-frequency level (low-pass stages, not a shelf)
    };
    const Case cases[] = {
        {48000, 0, 0.0f, 0.01},     {48000, -600, 0.0f, 0.1},  {48000, -1200, 0.0f, 0.1},
        {48000, -1200, 0.5f, 0.1},  {48000, -2000, 0.25f, 0.2}, {48000, -3000, 1.0f, 0.01},
        {48000, -4000, 0.5f, 0.3},  {44100, -1500, 0.2f, 0.2},  {22050, -1200, 0.0f, 0.1},
    };
    for (const Case& c : cases) {
        for (Path path : {Path::S16, Path::Float, Path::U8}) {
            SCOPED_TRACE(testing::Message() << "rate " << c.rate << " level " << c.level << " ratio " << c.ratio
                                            << " path " << int(path));
            auto f = makeFilter(c.rate, c.level, c.ratio);
            ASSERT_NE(f, nullptr);
            const double g100 = measuredGain(*f, path, c.rate, 100.0);
            auto f5 = makeFilter(c.rate, c.level, c.ratio);
            const double g5k = measuredGain(*f5, path, c.rate, 5000.0);
            // 8-bit samples carry about 48 dB: looser there.
            const double exact = path == Path::U8 ? 0.6 : 0.03;
            EXPECT_NEAR(dB(g5k), c.level / 100.0, exact + (path == Path::U8 ? 0.0 : 0.02));
            EXPECT_NEAR(dB(g100), c.ratio * c.level / 100.0, c.tol100 + (path == Path::U8 ? 0.3 : 0.0));
            EXPECT_NEAR(dB(g100), dB(referenceGain(c.rate, c.level, c.ratio, f->stages, 100.0)), exact);
        }
    }
}

// The levels a game sets, over the whole range: 5 kHz at the level, the low
// band (50-300 Hz) at level x ratio. A single pole asked for a steep fall
// would put its corner below 1 Hz and take the low band down with 5 kHz.
TEST(ObstructionFilter, LowBandTakesLevelTimesRatioAndFiveKilohertzTheLevel) {
    constexpr double kAmp = 20000.0; // measuredGain's 16-bit amplitude
    for (int rate : {48000, 22050}) {
        for (int level : {-600, -2000, -5000, -10000}) {
            for (float ratio : {0.0f, 0.25f, 0.5f, 1.0f}) {
                const double dbHigh = level / 100.0, dbLow = double(ratio) * dbHigh;
                for (Path path : {Path::S16, Path::Float}) {
                    // The 16-bit path takes the low-frequency gain in Q14,
                    // truncated: at most one step (1/16384) below it.
                    const double gLow = std::pow(10.0, dbLow / 20.0);
                    const double gainStep = path == Path::S16 ? -dB(1.0 - 1.0 / (gLow * 16384.0)) : 0.0;
                    // Rounding of the 16-bit input and output, each at most
                    // half a step per sample, moves a correlated amplitude by
                    // at most 2/pi of a step each: 1.5 steps in all. Floats
                    // of this scale carry about 0.002; 0.02 covers a cascade.
                    const double absTol = (path == Path::S16 ? 1.5 : 0.02) / kAmp;
                    struct Band {
                        double hz, expectDb, below; // may sit up to `below` dB under expectDb
                    };
                    // One-pole stages never exceed their gain at DC. The
                    // design keeps 300 Hz within 1 dB of the low level; 200 Hz
                    // then sags at most 0.48 dB (a single stage sagging 1 dB
                    // at 300 Hz sags 0.473 dB at 200 Hz; more, smaller stages
                    // sag less). The 5 kHz level is met by the design itself;
                    // truncating the Q14 pole moves it by at most 0.02 dB.
                    const Band bands[] = {{50.0, dbLow, 0.48}, {200.0, dbLow, 0.48}, {300.0, dbLow, 1.0},
                                          {5000.0, dbHigh, 0.03}};
                    for (const Band& b : bands) {
                        SCOPED_TRACE(testing::Message() << "rate " << rate << " level " << level << " ratio "
                                                        << ratio << " path " << int(path) << " at " << b.hz);
                        auto f = makeFilter(rate, level, ratio);
                        ASSERT_NE(f, nullptr);
                        const double g = measuredGain(*f, path, rate, b.hz, rate / 10, rate / 10);
                        if (dbLow == -100.0) {
                            EXPECT_EQ(g, 0.0) << "a low level of -100 dB mutes";
                            continue;
                        }
                        const double hi = std::pow(10.0, (b.expectDb + 0.01) / 20.0) + absTol;
                        const double lo = std::pow(10.0, (b.expectDb - b.below - gainStep - 0.01) / 20.0) - absTol;
                        EXPECT_LE(g, hi) << dB(g) << " dB against " << b.expectDb;
                        EXPECT_GE(g, lo) << dB(g) << " dB against " << b.expectDb;
                    }
                }
            }
        }
    }
}

TEST(ObstructionFilter, RateChangeRedesigns) {
    auto f = makeFilter(48000, -1200, 0.0f);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->SetSampleRate(22050), 0);
    EXPECT_NEAR(dB(measuredGain(*f, Path::S16, 22050, 5000.0)), -12.0, 0.05);
    EXPECT_EQ(f->SetSampleRate(96000), 0);
    EXPECT_NEAR(dB(measuredGain(*f, Path::S16, 96000, 5000.0)), -12.0, 0.05);
    // A rate of 0 gives no pole; the filter stays finite and keeps its gain.
    EXPECT_EQ(f->SetSampleRate(0), 0);
    EXPECT_EQ(f->pole, 0);
}

TEST(ObstructionFilter, StagesAddedByARedesignContinueTheOutput) {
    // A settled DC input: a stronger level adds stages, all with unity gain
    // at DC, so the output must hold its value rather than dip toward zero.
    auto f = makeFilter(48000, -600, 0.0f);
    ASSERT_NE(f, nullptr);
    std::vector<int16_t> x(2000, 10000), y(2000);
    std::vector<float> xf(2000, 10000.0f), yf(2000);
    f->ProcessS16(x.data(), y.data(), 2000);
    f->ProcessFloat(xf.data(), yf.data(), 2000);
    ASSERT_EQ(y.back(), 10000);
    const int before = f->stages;
    f->SetLevel(-10000);
    ASSERT_GT(f->stages, before);
    f->ProcessS16(x.data(), y.data(), 2000);
    f->ProcessFloat(xf.data(), yf.data(), 2000);
    for (size_t i = 0; i < y.size(); ++i) {
        ASSERT_NEAR(y[i], 10000, 1) << i;
        ASSERT_NEAR(yf[i], 10000.0f, 0.5f) << i;
    }
}

TEST(ObstructionFilter, FullObstructionIsNearSilenceWithoutOffset) {
    // Level -10000 with ratio 0: 5 kHz is 100 dB down, DC passes; a loud
    // 5 kHz tone must come out as near silence around zero.
    const int rate = 48000;
    const double expectedAmp = 20000 * 1e-5;
    for (Path path : {Path::S16, Path::U8}) {
        SCOPED_TRACE(int(path));
        auto f = makeFilter(rate, -10000, 0.0f);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->gain, 16384);
        const int total = 10 * rate, tail = rate;
        double sum = 0, peak = 0;
        int notSilent8 = 0;
        for (int i = 0; i < total; ++i) {
            const double x = std::sin(2 * kPi * 5000.0 * i / rate);
            double y;
            if (path == Path::S16) {
                int16_t s = int16_t(std::lround(20000 * x));
                f->ProcessS16(&s, &s, 1);
                y = s;
            } else {
                uint8_t s = uint8_t(128 + std::lround(78 * x));
                f->ProcessU8(&s, &s, 1);
                y = (double(s) - 128) * 256;
                notSilent8 += i >= total - tail && s != 128;
            }
            if (i >= total - tail) {
                sum += y;
                peak = std::max(peak, std::fabs(y));
            }
        }
        EXPECT_LT(std::fabs(sum / tail), 0.5);
        if (path == Path::S16) EXPECT_LT(peak, expectedAmp + 2.0);
        else EXPECT_EQ(notSilent8, 0);
    }
}

TEST(ObstructionFilter, MuteCopyAndClamps) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> u(-32768, 32767);
    std::vector<int16_t> x(1000), y(1000);
    for (auto& v : x) v = int16_t(u(rng));
    std::vector<uint8_t> x8(1000), y8(1000);
    for (auto& v : x8) v = uint8_t(u(rng) & 0xFF);

    // Level 0 (any ratio) and ratio 1 with pole 0 and unity gain copy bit for bit.
    for (auto [level, ratio] : {std::pair{0, 0.25f}, std::pair{0, 0.0f}}) {
        auto f = makeFilter(44100, level, ratio);
        f->ProcessS16(x.data(), y.data(), 1000);
        EXPECT_EQ(y, x);
        f->ProcessU8(x8.data(), y8.data(), 1000);
        EXPECT_EQ(y8, x8);
    }
    // Low-frequency level exactly -100 dB mutes every path.
    auto m = makeFilter(48000, -10000, 1.0f);
    EXPECT_EQ(m->mute, 1);
    m->ProcessS16(x.data(), y.data(), 1000);
    EXPECT_EQ(y, std::vector<int16_t>(1000, 0));
    m->ProcessU8(x8.data(), y8.data(), 1000);
    EXPECT_EQ(y8, std::vector<uint8_t>(1000, 128));
    std::vector<float> xf(7, 1.0f), yf(7, 5.0f);
    m->ProcessFloat(xf.data(), yf.data(), 7);
    EXPECT_EQ(yf, std::vector<float>(7, 0.0f));
    // Leaving the mute redesigns.
    EXPECT_FLOAT_EQ(m->SetLFRatio(0.5f), 0.5f);
    EXPECT_EQ(m->mute, 0);
    EXPECT_GT(m->pole, 0);
    EXPECT_EQ(m->gain, int16_t(std::pow(10.0, -50.0 / 20.0) * 16384));

    auto c = makeFilter(48000, 0, 0.0f);
    EXPECT_EQ(c->SetLevel(500), 0);
    EXPECT_EQ(c->SetLevel(-20000), -10000);
    EXPECT_EQ(c->SetLevel(-9999), -9999);
    EXPECT_EQ(c->SetLFRatio(2.5f), 1.0f);
    EXPECT_EQ(c->SetLFRatio(-1.0f), 0.0f);
    EXPECT_EQ(c->SetLFRatio(NAN), 0.0f);
    EXPECT_EQ(c->lfRatio, 0.0f);
}

TEST(ObstructionFilter, EightBitBlocksEqualSampleBySample) {
    // 1000 samples cross the 240-sample work buffer four times; the state
    // carries across chunks exactly as across calls.
    auto a = makeFilter(48000, -1800, 0.3f);
    auto b = makeFilter(48000, -1800, 0.3f);
    std::vector<uint8_t> x(1000), ya(1000), yb(1000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = uint8_t(128 + std::lround(100 * std::sin(0.37 * double(i))));
    a->ProcessU8(x.data(), ya.data(), 1000);
    for (size_t i = 0; i < x.size(); ++i) b->ProcessU8(&x[i], &yb[i], 1);
    EXPECT_EQ(ya, yb);
    // In place gives the same.
    auto c = makeFilter(48000, -1800, 0.3f);
    c->ProcessU8(x.data(), x.data(), 1000);
    EXPECT_EQ(x, ya);
}

} // namespace
} // namespace mrv
