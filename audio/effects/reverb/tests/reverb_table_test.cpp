// The reverb's fixed tables against the published environment table, and
// the coefficients it derives from a row (model values, diffusion class,
// room HF pole, decay design, modulation table and crossfade) against the
// documented formulas, evaluated here in double precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/effects/reverb/reverb.h"
#include "audio/effects/reverb/reverb_state.h"

namespace mrv {
namespace {

constexpr double kPi = 3.14159265358979323846;

// ---- The published numbers, written out independently of the code ----

struct EnvRow {
    int32_t roomHF;
    double decayHFRatio, size, diffusion;
    uint32_t flags;
    double p[7]; // P1..P7
    int32_t modulation;
};
// Environments 0..25 in EAX 2.0 numbering.
const EnvRow kEnv[26] = {
    {-290, 0.83, 7.5, 1, 0x3f, {1.494, 1, 100, 13.62, 1, 1.5, 0.2}, 0},
    {-2300, 0.24, 3.2, 1, 0x3f, {4.722, 0.7, 100, 8.161, 1, 1.059, 0.119}, 0},
    {-450, 0.83, 1.9, 1, 0x3f, {1.368, 1.06, 100, 4.786, 1, 1.58, 0.212}, 0},
    {-280, 0.54, 1.4, 1, 0x3f, {4.762, 5.4, 10, 5.012, 1.9, 8.1, 0.833}, 0},
    {-2200, 0.33, 3, 1, 0x3f, {4.856, 1, 100, 3.388, 1, 1.5, 0.2}, 0},
    {-230, 0.64, 11.6, 1, 0x3f, {4.571, 1, 100, 11.35, 1, 1.5, 0.2}, 0},
    {-370, 0.7, 17.6, 0.74, 0x3f, {21.74, 0.917, 100, 21.878, 1, 1.38, 0.2}, 0},
    {-680, 0.49, 21.6, 1, 0x3f, {9.55, 1, 100, 20.184, 1, 1.5, 0.2}, 0},
    {0, 0.92, 14.6, 0.49, 0x1f, {14.622, 1, 100, 12.589, 1, 1.5, 0.2}, 0},
    {-600, 0.43, 36.2, 0, 0x3f, {26.002, 0.54, 100, 38.811, 1, 0.82, 0.16}, 0},
    {-1200, 0.23, 50.2, 1, 0x3f, {50, 0.39, 100, 52.954, 1, 0.59, 0.2}, 0},
    {-440, 0.16, 1.9, 1, 0x3f, {3.912, 0.805, 100, 3.548, 1, 1.2, 0.2}, 0},
    {-400, 0.59, 1.8, 1, 0x3f, {1.957, 4.14, 10, 3.199, 1.78, 6.2, 0.729}, 0},
    {-240, 0.79, 13.5, 1, 0x3f, {5.957, 1, 100, 28.51, 1, 1.5, 0.2}, 0},
    {-270, 0.86, 7.5, 0, 0x3f, {7.499, 1, 100, 10.593, 1, 1.5, 0.2}, 0},
    {-1300, 0.44, 8.5, 1, 0x3f, {7.499, 1, 100, 9.75, 1, 1.5, 0.2}, 1},
    {-300, 0.77, 4.5, 1, 0x3f, {4.794, 1, 100, 9.55, 1, 1.5, 0.2}, 2},
    {-2360, 0.22, 46.5, 0, 0x3f, {24.651, 6, 100, 30.505, 1, 0.86, 0.1}, 0},
    {-390, 0.83, 15.5, 0.24, 0x3f, {12.312, 1, 100, 10.351, 1, 1.5, 0.2}, 2},
    {-850, 0.83, 46.5, 0, 0x3f, {38.283, 6, 100, 0.00046, 1, 0.86, 0.032}, 0},
    {-20, 1, 8.3, 1, 0x1f, {8.27, 1, 100, 10.508, 1, 1.5, 0.2}, 2},
    {-1430, 0.17, 1.7, 1, 0x3f, {3.566, 8.1, 4, 3.428, 1.67, 12.09, 1.624}, 0},
    {-2860, 0.1, 5.8, 0, 0x3f, {2.084, 4.12, 10, 14.519, 1, 6.1, 0.96}, 3},
    {-130, 1.39, 1.4, 0, 0x1f, {0.00002, 10.6, 2, 2.87, 1.78, 16, 2.5}, 4},
    {-180, 0.56, 3, 0.49, 0x1f, {0.00002, 10, 0.6, 3.45, 1.58, 15, 4.38}, 5},
    {-150, 0.91, 2.8, 0.24, 0x1f, {0.00001, 19, 0.7, 6.116, 1.58, 28.5, 1.82}, 6},
};

// Modulation records 1..6: rate (Hz), depth (s), base delay (s).
const double kMod[6][3] = {{0.8, 0.0007, 0.003}, {2.8, 0.0006, 0.0016}, {0.6, 0.0005, 0.0008},
                           {2.0, 0.01, 0.001},   {22.0, 0.0006, 0.001}, {6.0, 0.01, 0.001}};

// Delay lengths by rate class 2..10: all-pass 1-3, then each feedback
// line's length by diffusion class 0..4.
struct RateRow {
    int32_t rate;
    int32_t allPass[3];
    int32_t line[6][5];
};
const RateRow kRates[9] = {
    {48000, {673, 557, 353}, {{5003, 1783, 1973, 1427, 1427}, {5189, 1783, 1973, 1783, 1783}, {5003, 2699, 2699, 2699, 1973}, {5189, 2699, 2699, 2699, 2099}, {5003, 2699, 3467, 3467, 2699}, {5189, 2699, 3467, 3467, 3467}}},
    {44100, {619, 509, 331}, {{4597, 1637, 1811, 1307, 1307}, {4759, 1637, 1811, 1637, 1637}, {4597, 2477, 2477, 2477, 1811}, {4759, 2477, 2477, 2477, 1931}, {4597, 2477, 3187, 3187, 2477}, {4759, 2477, 3187, 3187, 3187}}},
    {32000, {449, 373, 239}, {{3331, 1187, 1319, 953, 953}, {3461, 1187, 1319, 1187, 1187}, {3331, 1801, 1801, 1801, 1319}, {3461, 1801, 1801, 1801, 1399}, {3331, 1801, 2311, 2311, 1801}, {3461, 1801, 2311, 2311, 2311}}},
    {24000, {337, 277, 199}, {{2503, 887, 983, 709, 709}, {2593, 887, 983, 887, 887}, {2503, 1361, 1361, 1361, 983}, {2593, 1361, 1361, 1361, 1049}, {2503, 1361, 1733, 1733, 1361}, {2593, 1361, 1733, 1733, 1733}}},
    {22050, {311, 257, 193}, {{2297, 821, 907, 653, 653}, {2383, 821, 907, 821, 821}, {2297, 1237, 1237, 1237, 907}, {2383, 1237, 1237, 1237, 961}, {2297, 1237, 1597, 1597, 1237}, {2383, 1237, 1597, 1597, 1597}}},
    {16000, {227, 191, 127}, {{1667, 593, 661, 479, 479}, {1733, 593, 661, 593, 593}, {1667, 907, 907, 907, 661}, {1733, 907, 907, 907, 701}, {1667, 907, 1153, 1153, 907}, {1733, 907, 1153, 1153, 1153}}},
    {12000, {167, 139, 101}, {{1249, 443, 491, 353, 353}, {1297, 443, 491, 443, 443}, {1249, 683, 683, 683, 491}, {1297, 683, 683, 683, 523}, {1249, 683, 863, 863, 683}, {1297, 683, 863, 863, 863}}},
    {11025, {157, 127, 97}, {{1151, 409, 457, 331, 331}, {1193, 409, 457, 409, 409}, {1151, 619, 619, 619, 457}, {1193, 619, 619, 619, 479}, {1151, 619, 797, 797, 619}, {1193, 619, 797, 797, 797}}},
    {8000, {113, 97, 67}, {{839, 293, 331, 241, 241}, {863, 293, 331, 293, 293}, {839, 457, 457, 457, 331}, {863, 457, 457, 457, 353}, {839, 457, 577, 577, 457}, {863, 457, 577, 577, 577}}},
};
const int32_t kLineWrite[6] = {31185, 25995, 20805, 15615, 10425, 5235};

// ---- The documented derivations, in double precision ----

// The five model steps for size S (the EnvironmentSize property, a float).
struct Model {
    int32_t reflections, reverb;
    float reflectionsDelay, reverbDelay, decayTime;
};
Model model(const EnvRow& row, float size) {
    const double S = size;
    const double* P = row.p;
    Model m;
    m.reflections = std::clamp(int32_t(2000.0 * std::log10(P[0] / S)), -10000, 1000);
    m.reflectionsDelay = float(std::min(P[1] * S / 1000.0, 0.3));
    const double ratio = S <= P[2] ? P[3] / S : (P[3] / P[2]) * std::pow(2.0 * P[2] / (S + P[2]), P[4]);
    m.reverb = std::clamp(int32_t(2000.0 * std::log10(ratio)), -10000, 2000);
    m.reverbDelay = float(std::min(P[5] * S / 1000.0, 0.1));
    m.decayTime = float(std::clamp(P[6] * S, 0.1, 20.0));
    return m;
}

int diffusionClass(float d) { return d > 0.75f ? 4 : d > 0.5f ? 3 : d > 0.25f ? 2 : d > 0.0f ? 1 : 0; }

// (K - sqrt(K^2 - 4)) / 2 for a one-pole low-pass whose squared gain at
// 5 kHz is g2, capped (also when K <= 2).
double pole5k(double g2, double R, double cap) {
    const double c = std::cos(2.0 * kPi * 5000.0 / R);
    const double K = 2.0 * (1.0 - g2 * c) / (1.0 - g2);
    if (K <= 2.0) return cap;
    return std::min((K - std::sqrt(K * K - 4.0)) / 2.0, cap);
}

double roomHfPole(int32_t roomHF, double R) {
    if (roomHF >= 0) return 0.0;
    return pole5k(std::pow(10.0, roomHF / 1000.0), R, 16383.0 / 16384.0);
}

struct Decay {
    int32_t gain[6], pole[6];
};
Decay decayDesign(const ReverbProperties& p, const RateRow& rates, int dc) {
    const double R = rates.rate;
    const double T = std::clamp(double(p.decayTime), 0.1, 20.0);
    double H = std::clamp(double(p.decayHFRatio), 0.1, 2.0);
    if (p.flags & 0x20) {
        const double L = (-6000.0 / p.airAbsorptionHF) / 343.9;
        if (L < T * H) H = L / T;
    }
    double h = 1.0 / H;
    Decay d;
    for (int k = 5; k >= 0; --k) {
        const double tk = rates.line[k][dc] / R;
        const double gk = std::pow(10.0, -3.0 * tk / T);
        double pole = 0.0;
        if (h > 1.0) {
            double r2 = std::pow(gk, 2.0 * (h - 1.0));
            if (k == 5 && r2 < 0.0003) {
                h = T * 3.5228787452803374 / (6.0 * tk) + 1.0;
                r2 = std::pow(gk, 2.0 * (h - 1.0));
            }
            pole = pole5k(r2, R, 4095.0 / 4096.0);
        }
        d.gain[k] = int32_t(4096.0 * gk);
        d.pole[k] = int32_t(4096.0 * pole);
    }
    return d;
}

// cos(2 pi i / 4096) on the sine table's scale, from the quarter table.
int32_t cosineEntry(int32_t i) {
    auto quarter = [](int32_t j) { return int32_t(std::sin(kPi * j / 8192.0) * 11585.23748352); };
    if (i > 2048) i = 4096 - i;
    if (i > 1024) return -quarter(4096 - 4 * (2048 - i));
    return quarter(4096 - 4 * i);
}

// The reverb with its state open to the test.
struct Probe : CReverb {
    const ReverbState& S() const { return *state_; }
};

// Results of the fixed-point designs: truncations of transcendental values,
// where the 32-bit x87 build may land one step away.
constexpr int32_t kLsb = 1;

TEST(ReverbTable, FixedTablesHoldThePublishedNumbers) {
    for (int e = 0; e < 26; ++e) {
        SCOPED_TRACE(testing::Message() << "environment " << e);
        const ReverbEnvironmentRow& got = kReverbEnvironmentRows[e];
        const EnvRow& want = kEnv[e];
        EXPECT_EQ(got.roomHF, want.roomHF);
        EXPECT_EQ(got.decayHFRatio, want.decayHFRatio);
        EXPECT_EQ(got.size, want.size);
        EXPECT_EQ(got.diffusion, want.diffusion);
        EXPECT_EQ(got.flags, want.flags);
        for (int i = 0; i < 7; ++i) EXPECT_EQ(got.p[i], want.p[i]) << "P" << i + 1;
        EXPECT_EQ(got.modulation, want.modulation);
    }
    for (int m = 0; m < 6; ++m) {
        SCOPED_TRACE(testing::Message() << "modulation record " << m + 1);
        EXPECT_EQ(kReverbModulationRows[m].rate, kMod[m][0]);
        EXPECT_EQ(kReverbModulationRows[m].depth, kMod[m][1]);
        EXPECT_EQ(kReverbModulationRows[m].base, kMod[m][2]);
    }
    for (int c = 0; c < 9; ++c) {
        SCOPED_TRACE(testing::Message() << "rate class " << c + 2);
        EXPECT_EQ(kReverbRateRows[c].nominalRate, kRates[c].rate);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(kReverbRateRows[c].allPass[i], kRates[c].allPass[i]);
        for (int k = 0; k < 6; ++k)
            for (int d = 0; d < 5; ++d) EXPECT_EQ(kReverbRateRows[c].line[k][d], kRates[c].line[k][d]) << k << "/" << d;
    }
    for (int k = 0; k < 6; ++k) EXPECT_EQ(kReverbLineWrite[k], kLineWrite[k]);
}

// Loading an environment sets its row's values and the five model values,
// and a new size redoes the model from the same row (above the reverb size
// threshold P3 the exponent P5 takes over).
TEST(ReverbTable, EveryEnvironmentLoadsItsRowAndItsModel) {
    CReverb r;
    ASSERT_EQ(r.Init(), 0);
    for (uint32_t e = 0; e < 26; ++e) {
        SCOPED_TRACE(testing::Message() << "environment " << e);
        const EnvRow& row = kEnv[e];
        ASSERT_EQ(r.SetProperties(kReverbEnvironment, &e), 0);
        const ReverbProperties& p = r.Properties();
        EXPECT_EQ(p.environment, e);
        EXPECT_EQ(p.roomHF, row.roomHF);
        EXPECT_EQ(p.decayHFRatio, float(row.decayHFRatio));
        EXPECT_EQ(p.environmentSize, float(row.size));
        EXPECT_EQ(p.environmentDiffusion, float(row.diffusion));
        EXPECT_EQ(p.flags, row.flags);
        EXPECT_EQ(p.airAbsorptionHF, -5.0f);
        EXPECT_EQ(p.roomRolloffFactor, 0.0f);
        for (float size : {float(row.size), 1.0f, 3.7f, 12.0f, 100.0f}) {
            SCOPED_TRACE(testing::Message() << "size " << size);
            if (size != float(row.size)) {
                ASSERT_EQ(r.SetProperties(kReverbEnvironmentSize, &size), 0);
            }
            const Model m = model(row, size);
            EXPECT_EQ(p.reflections, m.reflections);
            EXPECT_FLOAT_EQ(p.reflectionsDelay, m.reflectionsDelay);
            EXPECT_EQ(p.reverb, m.reverb);
            EXPECT_FLOAT_EQ(p.reverbDelay, m.reverbDelay);
            EXPECT_FLOAT_EQ(p.decayTime, m.decayTime);
        }
    }
}

// The diffusion class picks each line's length from the rate class's row;
// the all-pass lengths do not depend on it.
TEST(ReverbTable, DiffusionClassesPickTheLineLengths) {
    struct Case {
        float diffusion;
        int cls;
    } cases[] = {{0.0f, 0}, {0.1f, 1}, {0.25f, 1}, {0.26f, 2}, {0.5f, 2}, {0.6f, 3}, {0.75f, 3}, {0.76f, 4}, {1.0f, 4}};
    for (const RateRow& rates : kRates) {
        Probe r;
        ASSERT_EQ(r.Init(), 0);
        ASSERT_EQ(r.SetSampleRate(rates.rate), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << rates.rate << " Hz, diffusion " << c.diffusion);
            ASSERT_EQ(diffusionClass(c.diffusion), c.cls);
            ASSERT_EQ(r.SetProperties(kReverbEnvironmentDiffusion, &c.diffusion), 0);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(r.S().allPassPos[i], kReverbLineSize - rates.allPass[i]);
            for (int k = 0; k < 6; ++k) EXPECT_EQ(r.S().targetLinePos[k], kLineWrite[k] - rates.line[k][c.cls]) << "line " << k + 1;
        }
    }
}

// Each environment's room HF pole and decay design (line gains and damping
// poles, with its diffusion class, decay time, HF ratio and the air
// absorption limit of its flags) at every rate class.
TEST(ReverbTable, EnvironmentsDesignTheirFiltersAndLineGains) {
    for (const RateRow& rates : kRates) {
        Probe r;
        ASSERT_EQ(r.Init(), 0);
        ASSERT_EQ(r.SetSampleRate(rates.rate), 0);
        for (uint32_t e = 0; e < 26; ++e) {
            SCOPED_TRACE(testing::Message() << rates.rate << " Hz, environment " << e);
            ASSERT_EQ(r.SetProperties(kReverbEnvironment, &e), 0);
            const EnvRow& row = kEnv[e];
            const double pole = roomHfPole(row.roomHF, rates.rate);
            EXPECT_NEAR(r.S().roomHfPole, int32_t(16384.0 * pole), kLsb);
            EXPECT_NEAR(r.S().roomHfPoleFloat, pole, 1e-6);

            ReverbProperties p = kReverbDefaults;
            const Model m = model(row, float(row.size));
            p.decayTime = m.decayTime;
            p.decayHFRatio = float(row.decayHFRatio);
            p.airAbsorptionHF = -5.0f;
            p.flags = row.flags;
            const Decay d = decayDesign(p, rates, diffusionClass(float(row.diffusion)));
            for (int k = 0; k < 6; ++k) {
                EXPECT_NEAR(r.S().targetLineGain[k], d.gain[k], kLsb) << "line " << k + 1;
                EXPECT_NEAR(r.S().dampPole[k], d.pole[k], kLsb) << "line " << k + 1;
            }
        }
    }
}

// The modulation record of an environment: its increment and its table of
// tap delays (x 32), which sweep between the base delay and base plus depth;
// environments without one leave a zero table. A change of rate class
// rebuilds the table for the new rate.
TEST(ReverbTable, ModulationRecordsBuildTheirTables) {
    auto check = [](const Probe& r, uint32_t e, double R) {
        SCOPED_TRACE(testing::Message() << R << " Hz, environment " << e);
        const int32_t m = kEnv[e].modulation;
        if (m == 0) {
            EXPECT_EQ(r.S().targetModInc, 0);
            for (int i = 0; i < kReverbModTableSize; ++i) ASSERT_EQ(r.S().modTable[i], 0) << i;
            return;
        }
        const double rate = kMod[m - 1][0], depth = kMod[m - 1][1], baseDelay = kMod[m - 1][2];
        EXPECT_EQ(r.S().targetModInc, int32_t(rate / R * 33554432.0));
        const int32_t base = int32_t(baseDelay * R) * 16384;
        const int32_t amp = int32_t(depth * R * std::sqrt(2.0) * 0.5);
        const int32_t off = int32_t(amp * 11585.23748352);
        int32_t lo = INT32_MAX, hi = INT32_MIN;
        for (int32_t i = 0; i < kReverbModTableSize; ++i) {
            const int32_t want = (base + off - amp * cosineEntry(i)) >> 9;
            ASSERT_EQ(r.S().modTable[i], want) << i;
            lo = std::min(lo, want);
            hi = std::max(hi, want);
        }
        // The sweep in frames: base delay at entry 0, base plus depth half a
        // period later.
        EXPECT_NEAR(lo / 32.0, int32_t(baseDelay * R), 1.0);
        EXPECT_NEAR(hi / 32.0, int32_t(baseDelay * R) + depth * R, 1.5); // amp is truncated
        EXPECT_EQ(r.S().modTable[0], lo);
        EXPECT_EQ(r.S().modTable[2048], hi);
    };
    for (const RateRow& rates : kRates) {
        Probe r;
        ASSERT_EQ(r.Init(), 0);
        ASSERT_EQ(r.SetSampleRate(rates.rate), 0);
        for (uint32_t e : {15u, 0u, 16u, 18u, 20u, 22u, 23u, 24u, 25u, 9u}) {
            ASSERT_EQ(r.SetProperties(kReverbEnvironment, &e), 0);
            check(r, e, rates.rate);
        }
    }
    // Set at 48000 Hz, then the rate class changes: rebuilt for the new rate,
    // the increment snapped to its target.
    for (uint32_t e : {15u, 23u}) {
        Probe r;
        ASSERT_EQ(r.Init(), 0);
        ASSERT_EQ(r.SetProperties(kReverbEnvironment, &e), 0);
        ASSERT_EQ(r.SetSampleRate(22050), 0);
        check(r, e, 22050.0);
        EXPECT_EQ(r.S().modInc, r.S().targetModInc);
        EXPECT_EQ(r.S().crossfade, 0);
    }
}

// Switching the modulation: 256 frames fading the old taps out with the
// phase held, 256 frames fading the new ones in while the increment glides
// down to its target; a switch during the fade-in turns it around.
TEST(ReverbTable, ModulationCrossfadesOverFiveHundredTwelveFrames) {
    Probe r;
    ASSERT_EQ(r.Init(), 0);
    r.SetEnabled(true);
    std::vector<int32_t> frame(2, 0);
    auto step = [&] { r.Process(frame.data(), frame.data(), 1); };

    const uint32_t plain = 0, modulated = 15, other = 16;
    ASSERT_EQ(r.SetProperties(kReverbEnvironment, &plain), 0);
    EXPECT_EQ(r.S().modInc, 0);
    EXPECT_EQ(r.S().crossfade, 0);

    ASSERT_EQ(r.SetProperties(kReverbEnvironment, &modulated), 0);
    const int32_t target = int32_t(kMod[0][0] / 48000.0 * 33554432.0);
    EXPECT_EQ(r.S().targetModInc, target);
    EXPECT_EQ(r.S().modInc, target); // nothing was running: taken at once
    EXPECT_EQ(r.S().crossfade, 512);
    const int32_t phase = r.S().modPhase;
    for (int n = 1; n <= 256; ++n) {
        step();
        ASSERT_EQ(r.S().crossfade, 512 - n) << n;
        ASSERT_EQ(r.S().modPhase, phase) << n;
        ASSERT_EQ(r.S().tapDelayA, 0) << n; // no old taps
    }
    for (int n = 257; n <= 512; ++n) {
        step();
        ASSERT_EQ(r.S().crossfade, 512 - n) << n;
        ASSERT_EQ(r.S().modInc, target + 512 - n) << n;
        ASSERT_EQ(r.S().modPhase, phase) << n;
        ASSERT_EQ(r.S().tapDelayA, r.S().modTable[phase >> 13] >> 5) << n;
        ASSERT_EQ(r.S().tapDelayB, r.S().modTable[((phase >> 13) - 2048) & 4095] >> 5) << n;
    }
    // Running: the phase advances by the increment every frame.
    for (int n = 0; n < 100; ++n) step();
    EXPECT_EQ(r.S().crossfade, 0);
    EXPECT_EQ(r.S().modPhase, (phase + 100 * target) & 0x1FFFFFF);

    // Off again: the old taps fade out at the held phase, then the increment
    // glides to 0 and the taps close.
    ASSERT_EQ(r.SetProperties(kReverbEnvironment, &plain), 0);
    EXPECT_EQ(r.S().targetModInc, 0);
    EXPECT_EQ(r.S().crossfade, 512);
    const int32_t held = r.S().modPhase, heldA = r.S().tapDelayA;
    for (int n = 1; n <= 512; ++n) {
        step();
        ASSERT_EQ(r.S().modPhase, held) << n;
        if (n <= 256) {
            ASSERT_EQ(r.S().tapDelayA, heldA) << n;
        } else {
            ASSERT_EQ(r.S().modInc, 512 - n) << n;
            ASSERT_EQ(r.S().tapDelayA, 0) << n;
        }
    }
    EXPECT_EQ(r.S().modInc, 0);

    // A new record while the old one fades out keeps the fade going; one
    // during the fade-in mirrors the counter (c becomes 512 - c).
    ASSERT_EQ(r.SetProperties(kReverbEnvironment, &modulated), 0);
    for (int n = 0; n < 100; ++n) step();
    ASSERT_EQ(r.S().crossfade, 412);
    ASSERT_EQ(r.SetProperties(kReverbEnvironment, &other), 0);
    EXPECT_EQ(r.S().crossfade, 412);
    for (int n = 0; n < 312; ++n) step();
    ASSERT_EQ(r.S().crossfade, 100);
    ASSERT_EQ(r.SetProperties(kReverbEnvironment, &modulated), 0);
    EXPECT_EQ(r.S().crossfade, 412);
}

} // namespace
} // namespace mrv
