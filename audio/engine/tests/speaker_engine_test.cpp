/*
 * Tests two positional speaker engines by placing a fake voice's source and reading the Q15 target
 * gains from each engine's gain ramp. The cue engine looks gains up in a stored direction grid,
 * and the eight-speaker engine pans between adjacent speakers. Each rig builds the voice and its
 * speaker layout first, then creates the engine and initialises it against that voice before
 * loading gains. Each placement is SetDirection followed by UpdateGains. Later cases cover the
 * near-field split, saturation, the 101-frame ramp, bit-for-bit agreement of the generic, MMX and
 * SSE2 mix forms, and the cue engine's elevation and side filters.
 */
#include "audio/engine/speaker_engine.h"

#include "audio/engine/tests/voice_link_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace mrv {
namespace {

using test::CFakeVoice;
constexpr double kPi = 3.14159265358979323846;

using test::fillSpeakers;
using test::kSpeakerVectors;

// The engine is initialised with the voice's address; keeping both behind one unique_ptr means
// returning a rig never moves the voice.
struct Rig {
    CFakeVoice voice;
    std::unique_ptr<C3DEngine> engine;
};

// Init gets mono 16-bit input and the voice's speaker vectors; unity gain and the voice's
// per-channel gains are then loaded before any placement. Rate and `light` decide whether cues run
// (see CuesByRateAndLoad).
std::unique_ptr<Rig> makeCue(int speakers, CMixForm form, int rate = 44100, bool light = false) {
    auto r = std::make_unique<Rig>();
    r->voice.rate = rate;
    r->voice.busChannels = speakers;
    fillSpeakers(r->voice, speakers);
    r->engine.reset(createSpeakerCueEngine(speakers, form, light));
    EXPECT_EQ(r->engine->Init(1, 16, speakers, r->voice.speakers, &r->voice), k3DOk);
    r->engine->SetGain(1.0f);
    r->engine->LoadVoiceGains();
    return r;
}

// Same sequence for the eight-speaker engine, which takes a sample width and an SSE2 choice
// instead of a mix form; the voice's bits are set to match.
std::unique_ptr<Rig> makeEight(int speakers, int bits = 16, bool sse2 = false) {
    auto r = std::make_unique<Rig>();
    r->voice.busChannels = speakers;
    r->voice.bits = bits;
    fillSpeakers(r->voice, speakers);
    r->engine.reset(createEightSpeakerEngine(bits, sse2));
    EXPECT_EQ(r->engine->Init(1, bits, speakers, r->voice.speakers, &r->voice), k3DOk);
    r->engine->SetGain(1.0f);
    r->engine->LoadVoiceGains();
    return r;
}

// Targets are what UpdateGains wrote for the current direction; the ramp's current gains only move
// toward them while Process runs.
const int16_t* targets(C3DEngine& e) { return static_cast<CSpeakerEngineBase&>(e).Ramp().target; }

// A new direction changes nothing the tests read until UpdateGains recomputes the targets, so the
// two calls always go together here.
void place(C3DEngine& e, float x, float y, float z) {
    const float v[3] = {x, y, z};
    e.SetDirection(v);
    e.UpdateGains();
}

TEST(SpeakerCueTable, AnchorsHoldTheMeasuredValues) {
    struct Anchor { const char* what; int row, cell; int16_t g[5]; };
    const Anchor anchors[] = {
        {"ahead", 9, 0, {2, 1, 32759, 1, 1}},
        {"5 degrees right", 9, 1, {1, 6527, 31735, 1, 2}},
        {"behind", 9, 36, {2, 2, 0, 23031, 23035}},
        {"below", 0, 0, {9704, 9700, 0, 9700, 9704}},
        {"above", 18, 0, {16123, 16125, 0, 16125, 16123}},
    };
    // Rows run from straight below (0) through level (9) to straight above (18); row 9 holds 72
    // cells 5 degrees apart, so cell 36 is directly behind.
    for (const Anchor& a : anchors)
        for (int k = 0; k < 5; ++k) EXPECT_EQ(CSpeakerCueEngine::Cell(a.row, a.cell)[k], a.g[k]) << a.what << k;
    // Every stored gain is a valid Q15 level.
    for (int r = 0; r < 19; ++r)
        for (int c = 0; c < 36; ++c) {
            // Cells per row; only the first half plus one of each row is read, since the other
            // side is looked up as its mirror. Row 0 reads cell 0 only, and row 9 reads cells 0 to
            // 36.
            const int counts[19] = {1, 12, 24, 36, 45, 56, 60, 72, 72, 72, 72, 72, 60, 56, 45, 36, 24, 12, 1};
            if (c > counts[r] / 2) break;
            for (int k = 0; k < 5; ++k) EXPECT_GE(CSpeakerCueEngine::Cell(r, c)[k], 0);
        }
}

TEST(SpeakerCueEngine, SixChannelDirections) {
    auto r = makeCue(6, CMixForm::Generic);
    C3DEngine& e = *r->engine;
    r->voice.source.minDistance = 1.0f;
    place(e, 0, 0, 50); // far ahead
    // The cell's five gains land on channels 0, 1, 2, 4 and 5, and channel 3 gets nothing.
    EXPECT_EQ(targets(e)[2], 32759);
    EXPECT_EQ(targets(e)[3], 0);
    EXPECT_EQ(targets(e)[0], 2);
    place(e, 0, 0, -50); // behind
    EXPECT_EQ(targets(e)[4], 23031);
    EXPECT_EQ(targets(e)[5], 23035);
    EXPECT_EQ(targets(e)[2], 0);
    // 5 degrees left: the mirrored 5-degrees-right cell, left and right swapped.
    place(e, float(-10 * std::sin(5 * kPi / 180)), 0, float(10 * std::cos(5 * kPi / 180)));
    EXPECT_NEAR(targets(e)[0], 6527, 1);
    EXPECT_NEAR(targets(e)[1], 1, 1);
    EXPECT_NEAR(targets(e)[2], 31735, 1);
    place(e, 0, -3, 0); // straight below
    EXPECT_EQ(targets(e)[0], 9704);
    EXPECT_EQ(targets(e)[5], 9704);
    EXPECT_EQ(targets(e)[1], 9700);
    place(e, 0, 7, 0); // straight above
    EXPECT_EQ(targets(e)[0], 16123);
    EXPECT_EQ(targets(e)[1], 16125);
    // Halfway between the 0 and 5 degree cells: the mean of the two.
    place(e, float(10 * std::sin(2.5 * kPi / 180)), 0, float(10 * std::cos(2.5 * kPi / 180)));
    EXPECT_NEAR(targets(e)[1], (1 + 6527) / 2.0, 2);
    EXPECT_NEAR(targets(e)[2], (32759 + 31735) / 2.0, 2);
    // Distance and voice gains scale the cell.
    e.SetGain(0.5f);
    r->voice.gains[2] = 0.5f;
    e.LoadVoiceGains();
    place(e, 0, 0, 50);
    // Engine gain 0.5 times voice gain 0.5 on channel 2 gives 32759 × 0.25 = 8189.75, truncated to
    // 8189.
    EXPECT_EQ(targets(e)[2], int(32759 * 0.25));
}

// A direction with NaN components (a source and listener both at infinity)
// has no elevation: it is placed level instead of turning NaN into a grid
// row (an undefined conversion), and its gains stay valid levels.
TEST(SpeakerCueEngine, DirectionWithoutAnglesStaysDefined) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int speakers : {4, 6}) {
        auto r = makeCue(speakers, CMixForm::Generic);
        place(*r->engine, nan, nan, nan);
        for (int k = 0; k < speakers; ++k) {
            // Every channel must stay inside the Q15 range 0..32767 for both speaker counts.
            EXPECT_GE(targets(*r->engine)[k], 0) << speakers << " speakers, channel " << k;
            EXPECT_LE(targets(*r->engine)[k], 32767) << speakers << " speakers, channel " << k;
        }
    }
}

TEST(SpeakerCueEngine, FourChannelMapping) {
    auto r = makeCue(4, CMixForm::Generic);
    C3DEngine& e = *r->engine;
    place(e, 0, 0, 10); // ahead: the front pair takes the back gains of the cell behind
    EXPECT_EQ(targets(e)[0], 23031);
    EXPECT_EQ(targets(e)[1], 23035);
    EXPECT_EQ(targets(e)[2], 1);
    EXPECT_EQ(targets(e)[3], 1);
    place(e, 0, 0, -10); // behind: the back pair takes its own cell
    EXPECT_EQ(targets(e)[2], 23031);
    EXPECT_EQ(targets(e)[3], 23035);
    place(e, -10, 0, 0); // left: mostly the left pair
    // A source on the left puts more than four times the right channel's level on the left channel
    // of each pair.
    EXPECT_GT(targets(e)[0], 4 * targets(e)[1]);
    EXPECT_GT(targets(e)[2], 4 * targets(e)[3]);
}

TEST(SpeakerEngines, NearFieldSplit) {
    // Reference: m = g 0.001^(d/D), e = sqrt(g^2 - m^2), f = sqrt(m^2 / N).
    struct Case { float d, minD; };
    // Cases inside, at and beyond the minimum distance, plus zero distance with and without a zero
    // minimum. The d == 0 branch takes m = g without dividing by the minimum. Worked: d 0.5, minD
    // 1, g 0.8 gives m ≈ 0.0253, directional ≈ 0.7996 and even ≈ 0.0103, so channel 2 ≈ 338 +
    // 26194 = 26532.
    const Case cases[] = {{0.5f, 1.0f}, {1.0f, 1.0f}, {0.1f, 2.0f}, {3.0f, 2.0f}, {0.0f, 1.0f}, {0.0f, 0.0f}};
    for (const Case& c : cases) {
        auto r = makeCue(6, CMixForm::Generic);
        C3DEngine& e = *r->engine;
        r->voice.source.minDistance = c.minD;
        const double g = 0.8;
        e.SetGain(float(g));
        place(e, 0, 0, c.d); // ahead
        double m = 0, dir = g, even = 0;
        // Beyond the minimum distance m is 0, so the whole gain stays directional and the even
        // share is 0.
        if (c.d == 0 || c.d <= c.minD) {
            m = c.d == 0 ? g : g * std::pow(0.001, double(c.d) / c.minD);
            dir = std::sqrt(g * g - m * m);
            even = std::sqrt(m * m / 6);
        }
        EXPECT_NEAR(targets(e)[2], even * 32768 + 32759 * dir, 2) << c.d << " " << c.minD;
        EXPECT_NEAR(targets(e)[3], even * 32768, 1) << c.d << " " << c.minD; // LFE: the even part only
    }
    // A source at the listener on 8 speakers: the seven others equally.
    auto r8 = makeEight(8);
    place(*r8->engine, 0, 0, 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(targets(*r8->engine)[i], i == 3 ? 0 : int(std::sqrt(1.0 / 7) * 32767)) << i;
}

// Two-speaker panning in the horizontal plane, in double precision.
void vbapReference(const float* a, const float* b, double x, double z, double* ga, double* gb) {
    // Solves ga·a + gb·b = (x, z) by Cramer's rule on the x and z components only; callers
    // normalise the pair to unit power.
    const double det = double(a[0]) * b[2] - double(b[0]) * a[2];
    *ga = (b[2] * x - b[0] * z) / det;
    *gb = (-a[2] * x + a[0] * z) / det;
}

TEST(EightSpeakerEngine, PansBetweenAdjacentSpeakers) {
    auto r = makeEight(8);
    C3DEngine& e = *r->engine;
    const double th = 30 * kPi / 180;
    place(e, float(10 * std::sin(th)), 0, float(10 * std::cos(th))); // beyond the near field
    double gc, gr;
    // Speakers 2 and 1 bracket a source 30 degrees to the right.
    vbapReference(kSpeakerVectors[2], kSpeakerVectors[1], std::sin(th), std::cos(th), &gc, &gr);
    const double n = std::hypot(gc, gr);
    for (int i = 0; i < 8; ++i) {
        const double want = i == 2 ? gc / n : (i == 1 ? gr / n : 0.0);
        // Targets are the normalised gains scaled by 32767 and truncated, allowed to be off by 2.
        EXPECT_NEAR(targets(e)[i], std::trunc(want * 32767), 2) << i;
    }
    // Anywhere on the horizon: unit power over the speakers, at most two of them.
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> ang(-kPi, kPi);
    for (int t = 0; t < 200; ++t) {
        const double a = ang(rng);
        place(e, float(3 * std::sin(a)), 0, float(3 * std::cos(a)));
        double power = 0;
        int used = 0;
        for (int i = 0; i < 8; ++i) {
            power += std::pow(targets(e)[i] / 32767.0, 2);
            used += targets(e)[i] > 0;
        }
        // Squared Q15 gains must sum to 1 within 1e-3 whatever the azimuth.
        EXPECT_NEAR(power, 1.0, 1e-3) << a;
        EXPECT_LE(used, 2) << a;
        EXPECT_EQ(targets(e)[3], 0);
    }
    // Straight up: the even vertical share on every speaker but the LFE.
    place(e, 0, 2, 0);
    // 32767 / sqrt(7) ≈ 12385 on each of the seven speakers that are not channel 3.
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(targets(e)[i], i == 3 ? 0 : 32767 / std::sqrt(7.0), 2) << i;
}

TEST(EightSpeakerEngine, LayoutsAndSpeakerPositions) {
    for (int count : {4, 6, 8}) {
        auto r = makeEight(count);
        auto* e8 = static_cast<CEightSpeakerEngine*>(r->engine.get());
        // Pair counts by layout are 7, 5 and 4 for 8, 6 and 4 speakers; a source nearly hard left
        // still gets unit power in each layout.
        EXPECT_EQ(e8->PairCount(), count == 8 ? 7 : (count == 6 ? 5 : 4));
        place(*e8, -5, 0, 0.001f); // nearly hard left
        double power = 0;
        for (int i = 0; i < count; ++i) power += std::pow(targets(*e8)[i] / 32767.0, 2);
        EXPECT_NEAR(power, 1.0, 1e-3) << count;
    }
    CFakeVoice v;
    std::unique_ptr<C3DEngine> e(createEightSpeakerEngine(16, false));
    // Five speakers is not a layout this engine accepts, so Init fails.
    EXPECT_EQ(e->Init(1, 16, 5, kSpeakerVectors[0], &v), k3DFailed);
    auto r = makeEight(8);
    const float collinear[8][3] = {{0, 0, 1}, {0, 0, 2}, {0, 0, 1}, {1, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    // A position count that differs from the engine's eight speakers is refused.
    EXPECT_EQ(r->engine->SetSpeakerPositions(kSpeakerVectors[0], 6), k3DFailed);
    // Speakers such as {0,0,1} and {0,0,2} have an x-z determinant of 0 × 2 − 0 × 1 = 0, and the
    // whole set is refused.
    EXPECT_EQ(r->engine->SetSpeakerPositions(collinear[0], 8), k3DFailed);
    const int commits = r->voice.commits;
    EXPECT_EQ(r->engine->SetSpeakerPositions(kSpeakerVectors[0], 8), k3DOk);
    // An accepted set commits the voice exactly once.
    EXPECT_EQ(r->voice.commits, commits + 1);
}

TEST(SpeakerEngines, GainsSaturateInsteadOfWrapping) {
    auto r = makeEight(8);
    C3DEngine& e = *r->engine;
    r->voice.source.minDistance = 1.0f;
    // At 0.16 of the minimum distance e + f exceeds 1 on the speaker the
    // source sits on.
    place(e, 0, 0, 0.16f);
    // Worked: m = 0.001^0.16 ≈ 0.331, e ≈ 0.944 and f ≈ 0.331 / √7 ≈ 0.125, so e + f ≈ 1.07, which
    // clamps to 32767.
    EXPECT_EQ(targets(e)[2], 32767);
    // Gain 4 far ahead would ask for about 4 × 32759 on the centre; both engines clamp it to
    // 32767.
    e.SetGain(4.0f);
    place(e, 0, 0, 5);
    EXPECT_EQ(targets(e)[2], 32767);
    auto c = makeCue(6, CMixForm::Generic);
    c->engine->SetGain(4.0f);
    place(*c->engine, 0, 0, 5);
    EXPECT_EQ(targets(*c->engine)[2], 32767);
}

TEST(SpeakerEngines, RampReachesTargetsAfter101Frames) {
    auto r = makeEight(8);
    C3DEngine& e = *r->engine;
    place(e, 0, 0, 5); // settle on the centre
    std::vector<int16_t> in(400, 10000);
    std::vector<int32_t> out(8 * 400, 0);
    int frames = 300;
    // 300 frames outlast the 101-frame ramp, so current gains sit on the centre's targets before
    // the move.
    e.Process(in.data(), out.data(), &frames, 300);
    place(e, 1, 0, 0); // side right
    const CGainRamp& ramp = static_cast<CSpeakerEngineBase&>(e).Ramp();
    const int16_t start = ramp.current[7], goal = ramp.target[7];
    // If the difference were a multiple of 100, the final snap would be indistinguishable from a
    // normal step.
    ASSERT_NE((goal - start) % 100, 0);
    frames = 400;
    e.Process(in.data(), out.data(), &frames, 100);
    EXPECT_NE(ramp.current[7], goal);
    // Each frame adds the difference divided by 100 with integer division. For example, start 0
    // and goal 23031 step by 230, reach 23000 after 100 frames, and frame 101 snaps to 23031.
    EXPECT_EQ(ramp.current[7], start + 100 * ((goal - start) / 100));
    frames = 400;
    e.Process(in.data(), out.data(), &frames, 1);
    EXPECT_EQ(ramp.current[7], goal);
    // The counter stops at 101 once the ramp is finished.
    EXPECT_EQ(ramp.counter, 101);
}

TEST(SpeakerMixKernels, SimdFormsMatchGeneric) {
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> s16(-32768, 32767), gain(-32768, 32767), count(0, 130), frames(0, 300);
    for (int trial = 0; trial < 60; ++trial) {
        for (int channels : {4, 6, 8}) {
            CGainRamp ramp;
            int32_t t[8];
            for (int i = 0; i < 8; ++i) {
                ramp.current[i] = int16_t(gain(rng) / 2);
                t[i] = gain(rng) / 2;
            }
            ramp.Retarget(t, 8);
            // Starting counters run from 0 to 101, so some ramps begin already finished; frame
            // counts from 0 include an empty call.
            ramp.counter = count(rng) > 101 ? 101 : count(rng);
            const int n = frames(rng);
            std::vector<int16_t> s(n);
            for (auto& v : s) v = int16_t(s16(rng));
            std::vector<int32_t> base(n * channels);
            for (auto& v : base) v = s16(rng);
            auto a = base, b = base, c = base;
            // Each form gets its own ramp copy, so the advanced gains and counter are compared as
            // well as the accumulated output.
            CGainRamp ra = ramp, rb = ramp, rc = ramp;
            speakerMixGeneric(s.data(), a.data(), n, channels, ra);
            speakerMixMmx(s.data(), b.data(), n, channels, rb);
            speakerMixSse2(s.data(), c.data(), n, channels, rc);
            EXPECT_EQ(a, b) << channels;
            EXPECT_EQ(a, c) << channels;
            for (int i = 0; i < channels; ++i) {
                EXPECT_EQ(ra.current[i], rb.current[i]);
                EXPECT_EQ(ra.current[i], rc.current[i]);
            }
            EXPECT_EQ(ra.counter, rb.counter);
            EXPECT_EQ(ra.counter, rc.counter);
        }
    }
}

TEST(SpeakerCueEngine, FormsRenderAlike) {
    std::mt19937 rng(8);
    std::uniform_int_distribution<int> s16(-20000, 20000);
    std::vector<int16_t> in(2000);
    for (auto& v : in) v = int16_t(s16(rng));
    for (int speakers : {4, 6}) {
        std::vector<int32_t> results[3];
        const CMixForm forms[3] = {CMixForm::Generic, CMixForm::Mmx, CMixForm::Sse2};
        for (int f = 0; f < 3; ++f) {
            auto r = makeCue(speakers, forms[f]);
            // With pitch 0.9, consumed input differs from produced output. Process returns frames
            // produced (at most 300) and writes the input it consumed back through `frames`, which
            // advances pos.
            r->engine->SetPitch(0.9f);
            std::vector<int32_t> out(speakers * 1200, 0);
            int pos = 0, produced = 0;
            const float path[4][3] = {{3, -2, 1}, {-1, -0.5f, -2}, {0, 0, 1}, {2, 0.2f, 0}};
            for (int step = 0; step < 4; ++step) {
                place(*r->engine, path[step][0], path[step][1], path[step][2]);
                int frames = int(in.size()) - pos;
                produced += r->engine->Process(in.data() + pos, out.data() + produced * speakers, &frames, 300);
                pos += frames;
            }
            results[f] = out;
        }
        EXPECT_EQ(results[0], results[1]) << speakers;
        EXPECT_EQ(results[0], results[2]) << speakers;
    }
}

TEST(SpeakerCueEngine, CuesByRateAndLoad) {
    struct Case { int rate; bool light; bool cues; };
    // Cues run at 22050 to 48000 Hz; they stay off at 11025 and 96000 Hz and on the light load.
    const Case cases[] = {{44100, false, true}, {48000, false, true}, {22050, false, true}, {32000, false, true},
                          {11025, false, false}, {96000, false, false}, {44100, true, false}};
    for (const Case& c : cases) {
        auto r = makeCue(6, CMixForm::Generic, c.rate, c.light);
        auto* cue = static_cast<CSpeakerCueEngine*>(r->engine.get());
        EXPECT_EQ(cue->CuesEnabled(), c.cues) << c.rate;
        // Five milliseconds counted in whole kilohertz: 44100 gives 44 × 5 = 220 frames and 22050
        // gives 110.
        EXPECT_EQ(cue->CrossfadeLength(), c.rate / 1000 * 5);
        place(*cue, 0, -1, 1); // 45 degrees below
        EXPECT_EQ(cue->ElevationFilterOn(), c.cues) << c.rate;
        place(*cue, 1, 0, 0); // hard right
        EXPECT_EQ(cue->SideCueOn(), c.cues) << c.rate;
        // Moving to hard right, at level, drops the elevation filter the previous placement
        // switched on.
        EXPECT_FALSE(cue->ElevationFilterOn());
    }
}

TEST(SpeakerCueEngine, ElevationAndSideCuesShapeTheSound) {
    // Straight below at 44100 Hz: after the 5 ms crossfade a constant input
    // leaves the section with its DC gain (b0 + b1) / (16384 - a1).
    auto r = makeCue(6, CMixForm::Generic, 44100);
    auto* cue = static_cast<CSpeakerCueEngine*>(r->engine.get());
    place(*cue, 0, -5, 0);
    ASSERT_EQ(cue->NearestRow(), 0);
    std::vector<int16_t> in(2000, 8000);
    std::vector<int32_t> out(6 * 2000, 0);
    int frames = 2000;
    ASSERT_EQ(cue->Process(in.data(), out.data(), &frames, 1500), 1500);
    // dc = 6181 / 5476 ≈ 1.129. Frame 1400 is long past the 220-frame crossfade, so channel 0 ≈
    // 8000 × 1.129 × 9704 / 32768 ≈ 2674.
    const double dc = (4668.0 + 1513.0) / (16384.0 - 10908.0);
    EXPECT_NEAR(out[6 * 1400 + 0], 8000 * dc * 9704 / 32768, 8);
    EXPECT_NEAR(out[6 * 1400 + 4], 8000 * dc * 9700 / 32768, 8);

    // Hard right at 44100 Hz: side section level from azimuth 90 (entry 11).
    auto s = makeCue(6, CMixForm::Generic, 44100);
    auto* side = static_cast<CSpeakerCueEngine*>(s->engine.get());
    side->SetGain(0.5f);
    place(*side, 4, 0, 0);
    EXPECT_EQ(side->SideRight(), 1);
    EXPECT_EQ(side->Side().azimuthGain, 22460);
    // Front takes the 0.5 gain squared and back takes it once: 22460 × 8191 >> 15 = 5614 and 22460
    // × 16383 >> 15 = 11229.
    EXPECT_EQ(side->Side().frontGain, (22460 * int(0.5f * 0.5f * 32767)) >> 15);
    EXPECT_EQ(side->Side().backGain, (22460 * int(0.5f * 32767)) >> 15);
    place(*side, -4, 0, 0);
    // A source on the left selects the other side.
    EXPECT_EQ(side->SideRight(), 0);
    place(*side, 0, 0, 4);
    // Straight ahead switches the side cue off entirely.
    EXPECT_FALSE(side->SideCueOn());
}

} // namespace
} // namespace mrv
