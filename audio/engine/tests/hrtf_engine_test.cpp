#include "audio/engine/hrtf_engine.h"
#include "audio/engine/fft_convolver.h"
#include "audio/engine/speaker_engine.h"
#include "audio/engine/stereo_panner.h"
#include "audio/primitives/cpu_features.h"
#include "tests/support/injected_processor.h"

#include "audio/engine/tests/voice_link_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <typeinfo>
#include <vector>

namespace mrv {
namespace {

using test::CFakeVoice;

constexpr double kPi = 3.14159265358979323846;

// A voice on a stereo bus with its HRTF engine, placed and updated the way
// the voice element does it.
struct HrtfVoice {
    explicit HrtfVoice(int rate) : voice(1, 16, rate, 2) {
        EXPECT_EQ(create3DEngine(&voice), 0);
        engine = dynamic_cast<CHrtfEngine*>(voice.engine);
        EXPECT_NE(engine, nullptr);
    }
    void Place(float x, float y, float z, float gain = 1.0f) {
        const float v[3] = {x, y, z};
        engine->SetDirection(v);
        engine->SetGain(gain);
        engine->LoadVoiceGains();
    }
    // Renders output frames from in, in calls of at most `chunk` frames sized
    // by FramesNeeded as the bus does; returns the stereo sums.
    std::vector<int32_t> Render(const std::vector<int16_t>& in, int frames, int chunk = 240) {
        std::vector<int32_t> out(2 * size_t(frames), 0);
        int produced = 0;
        while (produced < frames && consumed < int(in.size())) {
            int want = frames - produced < chunk ? frames - produced : chunk;
            int avail = int(in.size()) - consumed;
            engine->FramesNeeded(&avail, &want);
            int used = avail;
            const int n = engine->Process(in.data() + consumed, out.data() + 2 * produced, &used, want);
            EXPECT_EQ(n, want);
            if (n <= 0) break;
            consumed += used;
            produced += n;
        }
        EXPECT_EQ(produced, frames);
        return out;
    }
    CFakeVoice voice;
    CHrtfEngine* engine = nullptr;
    int consumed = 0;
};

std::vector<int16_t> noise(int n, int amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    std::vector<int16_t> x(static_cast<size_t>(n));
    for (auto& s : x) s = int16_t(d(rng));
    return x;
}

std::vector<int16_t> sine(int n, double hz, int rate, double amplitude) {
    std::vector<int16_t> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) x[size_t(i)] = int16_t(std::lround(amplitude * std::sin(2.0 * kPi * hz * i / rate)));
    return x;
}

double energy(const std::vector<int32_t>& out, int channel, int from) {
    double e = 0.0;
    for (size_t i = 2 * size_t(from) + size_t(channel); i < out.size(); i += 2) e += double(out[i]) * double(out[i]);
    return e;
}

TEST(HrtfLookup, PicksRowsCellsAndWeightOnTheLattice) {
    struct Case {
        float azimuth, elevation;
        CHrtfCellChoice want; // lowerRow, lowerCell, lowerMirror, upperRow, upperCell, upperMirror, step
    };
    const Case cases[] = {
        {0, 0, {9, 0, 0, 10, 0, 0, 0}},
        {10, 0, {9, 2, 0, 10, 2, 0, 0}},
        {12, 0, {9, 2, 0, 10, 2, 0, 0}},      // same cells as 10 degrees
        {0, 3, {9, 0, 0, 10, 0, 0, 1}},       // a quarter of the way to 10 degrees
        {0, 6.25f, {9, 0, 0, 10, 0, 0, 2}},   // 2.5 steps: the even step
        {0, 5, {9, 0, 0, 10, 0, 0, 2}},       // nearest row 10 degrees (9.5 to even), from below
        {270, 0, {9, 18, 1, 10, 18, 1, 0}},   // left: the cell of 90 degrees, mirrored
        {-90, 0, {9, 18, 1, 10, 18, 1, 0}},
        {180, 0, {9, 36, 0, 10, 36, 0, 0}},
        {181, 0, {9, 36, 1, 10, 36, 1, 0}},
        {0, -90, {0, 0, 0, 0, 0, 0, 0}},
        {0, -120, {0, 0, 0, 0, 0, 0, 0}},
        {45, 90, {18, 0, 0, 18, 0, 0, 0}},
        {0, -87, {0, 0, 0, 1, 0, 0, 1}},
        {0, 88, {17, 0, 0, 18, 0, 0, 3}},     // (88 - 80) / 2.5 = 3.2
        {100, -45, {4, 12, 0, 5, 16, 0, 2}},  // rows of 45 and 56 cells: 12.5 to even, 15.56
        {-100, -45, {4, 12, 1, 5, 16, 1, 2}},
        {NAN, NAN, {9, 0, 0, 10, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const CHrtfCellChoice got = hrtfLookup(c.azimuth, c.elevation);
        EXPECT_TRUE(got == c.want) << "az " << c.azimuth << " el " << c.elevation << ": rows " << got.lowerRow << "/"
                                   << got.upperRow << " cells " << got.lowerCell << "/" << got.upperCell
                                   << " mirror " << got.lowerMirror << "/" << got.upperMirror << " step " << got.step;
    }
}

TEST(HrtfEngine, FilterLengthFollowsTheVoiceRate) {
    struct Case { int rate, taps, block; };
    for (const Case& c : {Case{48000, 128, 128}, Case{44100, 117, 128}, Case{22050, 59, 64}, Case{11025, 29, 32}}) {
        HrtfVoice v(c.rate);
        ASSERT_NE(v.engine, nullptr);
        EXPECT_EQ(v.engine->FilterLength(), c.taps) << c.rate;
        EXPECT_EQ(v.engine->Convolver()->BlockLength(), c.block) << c.rate;
        EXPECT_EQ(v.engine->GetScratchSize(), 2032 + 4112);
        EXPECT_EQ(v.engine->InputRate(), c.rate);
    }
}

TEST(HrtfEngine, TheFirstPositionLoadsItsFiltersEvenStraightAhead) {
    HrtfVoice v(44100);
    EXPECT_EQ(v.engine->FilterLoads(), 1); // the silent start
    v.Place(0, 0, 1);                      // the initial direction itself
    EXPECT_EQ(v.engine->FilterLoads(), 2);
    const std::vector<int32_t> out = v.Render(noise(4000, 8000, 1), 3800);
    EXPECT_GT(energy(out, 0, 600), 1e9);
    EXPECT_GT(energy(out, 1, 600), 1e9);
    // The same cells again, and a move within the cell: gains only.
    v.Place(0, 0, 1, 0.5f);
    v.Place(float(std::sin(12 * kPi / 180)), 0, float(std::cos(12 * kPi / 180)));
    const CHrtfCellChoice at12 = v.engine->CellsInForce();
    v.Place(float(std::sin(10 * kPi / 180)), 0, float(std::cos(10 * kPi / 180)));
    EXPECT_EQ(v.engine->FilterLoads(), 3);
    EXPECT_TRUE(v.engine->CellsInForce() == at12);
}

TEST(HrtfEngine, TheNearEarGetsMoreEnergyAndFrontDiffersFromBack) {
    for (int rate : {48000, 44100, 22050}) {
        const std::vector<int16_t> in = noise(rate / 5, 8000, 2);
        const int frames = rate / 5 - 200, settle = 600;
        struct Side { float x, y, z; };
        std::vector<int32_t> outs[4];
        const Side sides[4] = {{-1, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
        for (int i = 0; i < 4; ++i) {
            HrtfVoice v(rate);
            v.Place(sides[i].x, sides[i].y, sides[i].z);
            outs[i] = v.Render(in, frames);
        }
        const double leftL = energy(outs[0], 0, settle), leftR = energy(outs[0], 1, settle);
        const double rightL = energy(outs[1], 0, settle), rightR = energy(outs[1], 1, settle);
        EXPECT_GT(leftL, 4.0 * leftR) << rate;   // more than 6 dB
        EXPECT_GT(rightR, 4.0 * rightL) << rate;
        // Ahead both ears hear about the same.
        const double frontL = energy(outs[2], 0, settle), frontR = energy(outs[2], 1, settle);
        EXPECT_LT(std::fabs(10.0 * std::log10(frontL / frontR)), 1.0) << rate;
        // Behind is not a copy of ahead: the difference carries a sizeable part of the energy.
        double diff = 0.0;
        for (size_t i = 2 * settle; i < outs[2].size(); ++i) {
            const double d = double(outs[2][i]) - double(outs[3][i]);
            diff += d * d;
        }
        EXPECT_GT(diff, 0.1 * (frontL + frontR)) << rate;
    }
}

// RMS of one channel from frame `from` on.
double rms(const std::vector<int32_t>& out, int channel, int from) {
    const size_t frames = out.size() / 2 - size_t(from);
    return std::sqrt(energy(out, channel, from) / double(frames));
}

TEST(HrtfEngine, APositionedVoiceKeepsItsLevelAtEveryRate) {
    // The same tone saved at any rate plays at the same level: within 0.5 dB
    // of the 48 kHz voice, on each ear, ahead, to the right and above-behind.
    struct Side { float x, y, z; };
    for (const Side s : {Side{0, 0, 1}, Side{1, 0, 0}, Side{-0.3f, 0.6f, -0.7f}}) {
        for (double hz : {440.0, 1000.0, 2500.0}) {
            double reference[2] = {0.0, 0.0};
            for (int rate : {48000, 44100, 32000, 22050, 16000, 11025, 8000}) {
                if (hz > rate / 4) continue; // tones well inside every rate's band
                const int frames = rate / 4, settle = rate / 20;
                HrtfVoice v(rate);
                v.Place(s.x, s.y, s.z);
                const std::vector<int32_t> out = v.Render(sine(frames + 400, hz, rate, 8000.0), frames);
                for (int ear = 0; ear < 2; ++ear) {
                    const double level = rms(out, ear, settle);
                    ASSERT_GT(level, 0.0);
                    if (rate == 48000) reference[ear] = level;
                    EXPECT_NEAR(20.0 * std::log10(level / reference[ear]), 0.0, 0.5)
                        << rate << " Hz voice, " << hz << " Hz tone, ear " << ear << ", at " << s.x << "," << s.y << ","
                        << s.z;
                }
            }
        }
    }
}

TEST(HrtfEngine, ASineAtAQuarterOfFullScaleNeverClipsFromAnyDirection) {
    // A -12 dBFS sine whose frequency sweeps 100 Hz to 12 kHz (or 0.45 of
    // the rate) slowly enough for the filters to settle, from every direction
    // on a 15-degree grid (between the measured rows too), at three rates: no
    // output sample reaches the 16-bit limit. The voices play at the panner's
    // level, so the near ear's lift beside the head takes most of the room.
    const double amplitude = 32768.0 * std::pow(10.0, -12.0 / 20.0);
    for (int rate : {48000, 44100, 22050}) {
        const int frames = rate / 4;
        const double top = std::fmin(12000.0, 0.45 * rate), lo = 100.0;
        std::vector<int16_t> sweep(size_t(frames) + 400);
        double phase = 0.0;
        for (size_t i = 0; i < sweep.size(); ++i) {
            const double hz = lo * std::pow(top / lo, std::fmin(1.0, double(i) / frames));
            sweep[i] = int16_t(std::lround(amplitude * std::sin(phase)));
            phase += 2.0 * kPi * hz / rate;
        }
        double loudest = 0.0;
        for (int el = -90; el <= 90; el += 15)
            for (int az = 0; az < 360; az += 15) {
                if (std::abs(el) == 90 && az > 0) continue;
                const double e = el * kPi / 180.0, a = az * kPi / 180.0;
                HrtfVoice v(rate);
                v.Place(float(std::cos(e) * std::sin(a)), float(std::sin(e)), float(std::cos(e) * std::cos(a)));
                const std::vector<int32_t> out = v.Render(sweep, frames);
                for (int32_t x : out) loudest = std::fmax(loudest, std::fabs(double(x)));
                ASSERT_LT(loudest, 32767.0) << rate << " Hz, azimuth " << az << ", elevation " << el;
            }
        std::printf("%d Hz: loudest sample %.0f, %.2f dB below full scale\n", rate, loudest,
                    20.0 * std::log10(32767.0 / loudest));
        // And the set is not so quiet that this would be trivial: the near
        // ear beside the head lifts some frequencies well above the input.
        EXPECT_GT(loudest, 2.0 * amplitude) << rate;
    }
}

// A direction from vertical-polar degrees.
void placeAt(HrtfVoice& v, double azimuth, double elevation) {
    const double a = azimuth * kPi / 180.0, e = elevation * kPi / 180.0;
    v.Place(float(std::cos(e) * std::sin(a)), float(std::sin(e)), float(std::cos(e) * std::cos(a)));
}

TEST(HrtfEngine, BetweenRowsTheLeftMirrorsTheRightAndRowsBlendByTheirWeight) {
    const std::vector<int16_t> in = noise(6000, 8000, 9);
    const int frames = 5600;
    auto render = [&](double az, double el) {
        HrtfVoice v(48000);
        placeAt(v, az, el);
        return v.Render(in, frames);
    };
    // (-az, el) is (az, el) with the ears swapped, between rows too.
    for (double el : {2.5, 15.0, -37.5, 62.5, -80.0})
        for (double az : {30.0, 100.0, 170.0}) {
            const std::vector<int32_t> right = render(az, el), left = render(-az, el);
            bool mirrored = true;
            for (size_t i = 0; i + 1 < right.size() && mirrored; i += 2)
                mirrored = right[i] == left[i + 1] && right[i + 1] == left[i];
            EXPECT_TRUE(mirrored) << "azimuth " << az << ", elevation " << el;
        }
    // At 30 degrees both the 0 and the 10 degree row hold a cell (72 cells a
    // row); an elevation a quarter, half or three quarters of the way up
    // hears that blend of the two rows' outputs (the filters are linear in
    // the spectra, up to their 16-bit steps).
    const std::vector<int32_t> row0 = render(30.0, 0.0), row10 = render(30.0, 10.0);
    for (double w : {0.25, 0.5, 0.75}) {
        const std::vector<int32_t> mid = render(30.0, 10.0 * w);
        double err = 0.0, sig = 0.0, rows = 0.0;
        for (size_t i = 2 * 600; i < mid.size(); ++i) {
            const double want = (1.0 - w) * row0[i] + w * row10[i];
            err += (mid[i] - want) * (mid[i] - want);
            sig += want * want;
            rows += double(row10[i] - row0[i]) * (row10[i] - row0[i]);
        }
        EXPECT_LT(err, 1e-4 * sig) << "weight " << w;
        EXPECT_GT(rows, 1e-2 * sig) << "the two rows differ enough to tell a wrong weight";
    }
}

// Largest step between consecutive output samples of either channel.
double maxJump(const std::vector<int32_t>& out, int from) {
    double m = 0.0;
    for (size_t i = 2 * size_t(from) + 2; i < out.size(); ++i) m = std::fmax(m, std::fabs(double(out[i]) - out[i - 2]));
    return m;
}

TEST(HrtfEngine, MovingTheSourceCrossfadesWithoutClicks) {
    const int rate = 48000, cycle = 480, cycles = 24;
    const std::vector<int16_t> in = sine(cycle * cycles + 400, 150.0, rate, 12000.0);
    // The steady slope at either side bounds what a smooth output may do.
    double steady = 0.0;
    for (float x : {-1.0f, 1.0f}) {
        HrtfVoice v(rate);
        v.Place(x, 0, 0);
        steady = std::fmax(steady, maxJump(v.Render(in, cycle * cycles), 3 * cycle));
    }
    ASSERT_GT(steady, 0.0);
    // Jump from one side to the other every engine cycle.
    HrtfVoice v(rate);
    std::vector<int32_t> out;
    for (int c = 0; c < cycles; ++c) {
        v.Place(c % 2 == 0 ? -1.0f : 1.0f, 0, c % 3 == 0 ? 0.2f : -0.2f);
        const std::vector<int32_t> part = v.Render(in, cycle);
        out.insert(out.end(), part.begin(), part.end());
    }
    EXPECT_GT(v.engine->FilterLoads(), cycles);
    EXPECT_LT(maxJump(out, cycle), 1.5 * steady);
}

TEST(HrtfEngine, LentScratchAndPitch) {
    const std::vector<int16_t> in = noise(6000, 10000, 3);
    HrtfVoice own(22050), lent(22050);
    std::vector<uint8_t> area(6144 + 32);
    uint8_t* aligned = area.data() + ((16 - reinterpret_cast<uintptr_t>(area.data()) % 16) % 16);
    EXPECT_EQ(lent.engine->SetScratch(aligned, 6143), int(0xC0000001u));
    EXPECT_EQ(lent.engine->SetScratch(aligned + 8, 6144), int(0xC0000001u));
    ASSERT_EQ(lent.engine->SetScratch(aligned, 6144), 0);
    for (HrtfVoice* v : {&own, &lent}) {
        v->engine->SetPitch(1.25f);
        v->Place(0.3f, 0.5f, -0.8f);
    }
    EXPECT_EQ(lent.Render(in, 4000, 97), own.Render(in, 4000, 240));
    EXPECT_EQ(own.consumed, lent.consumed);
    EXPECT_NEAR(own.consumed, 4000 * 1.25, 3.0); // the pitch step reads 1.25 samples a frame

    // The pitch resampler's frame accounting (Q12 step, two samples held).
    HrtfVoice v(44100);
    int in10 = 10, out100 = 100;
    v.engine->FramesNeeded(&in10, &out100);
    EXPECT_EQ(out100, 11);
    EXPECT_EQ(in10, 10);
    int in10b = 10, out5 = 5;
    v.engine->FramesNeeded(&in10b, &out5);
    EXPECT_EQ(in10b, 5);
    EXPECT_EQ(out5, 5);
    v.engine->SetPitch(0.01f);
    EXPECT_EQ(v.engine->PitchStep(), 128);
}

TEST(HrtfFactory, MonoVoicesUpTo48kHzGetTheHrtfEngineWhileTheBusHasRoom) {
    test::ScopedProcessor processor(kCpuMmx);
    struct Case {
        const char* what;
        int bus, channels, bits, rate, others;
        const std::type_info* type;
    };
    const Case cases[] = {
        {"mono 16-bit 44.1 kHz", 2, 1, 16, 44100, 0, &typeid(CHrtfEngine)},
        {"mono at 48 kHz, eighth 3D voice", 2, 1, 16, 48000, 7, &typeid(CHrtfEngine)},
        {"mono 8-bit widened to 16", 2, 1, 8, 22050, 3, &typeid(CHrtfEngine)},
        {"mono 24-bit", 2, 1, 24, 32000, 0, &typeid(CHrtfEngine)},
        {"ninth 3D voice", 2, 1, 16, 44100, 8, &typeid(CStereoPanMono16Mmx)},
        {"ninth 3D voice, 8-bit", 2, 1, 8, 44100, 9, &typeid(CStereoPanMono8Mmx)},
        {"mono above 48 kHz", 2, 1, 16, 48001, 0, &typeid(CStereoPanMono16Mmx)},
        {"stereo voice", 2, 2, 16, 44100, 0, &typeid(CStereoPanStereo16)},
        {"mono on a 6-channel bus", 6, 1, 16, 44100, 0, &typeid(CSpeakerCueEngineT<CMixForm::Mmx, 6>)},
    };
    for (const Case& c : cases) {
        CFakeVoice v(c.channels, c.bits, c.rate, c.bus);
        v.others3D = c.others;
        test::fillSpeakers(v, c.bus);
        ASSERT_EQ(create3DEngine(&v), 0) << c.what;
        ASSERT_NE(v.engine, nullptr) << c.what;
        EXPECT_EQ(typeid(*v.engine), *c.type) << c.what;
        if (*c.type == typeid(CHrtfEngine)) {
            EXPECT_EQ(v.engine->InputFormat(), 0x82900000u) << c.what;
            EXPECT_EQ(v.engine->OutputFormat(), 0x88500000u) << c.what;
        }
    }
    for (const Guid& id : {kNullGuid, kAlgorithmNoVirtualization, kAlgorithmHrtfFull, kAlgorithmHrtfLight}) {
        CFakeVoice v(1, 16, 44100, 2);
        v.requested = id;
        ASSERT_EQ(create3DEngine(&v), 0);
        EXPECT_EQ(typeid(*v.engine), typeid(CHrtfEngine));
    }
}

TEST(HrtfSet, StraightBelowIsTheSameForBothEarsAndRowsAddUp) {
    const CHrtfSet* set = hrtfSetForSelector(1);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(hrtfSetForSelector(0), set);
    int cells = 0;
    for (int r = 0; r < kHrtfRows; ++r) {
        if (r > 0) { EXPECT_EQ(set->rows[r] - set->rows[r - 1], (kHrtfRowCounts[r - 1] / 2 + 1) * kHrtfCellFloats); }
        cells += kHrtfRowCounts[r] / 2 + 1;
    }
    EXPECT_EQ(cells, kHrtfCells);
    for (int k = 0; k < 2 * kHrtfBins; ++k) EXPECT_EQ(set->rows[0][k], set->rows[0][2 * kHrtfBins + k]) << k;
}

} // namespace
} // namespace mrv
