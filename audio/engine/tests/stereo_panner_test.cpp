/*
 * Checks the stereo panner in its generic form and its MMX form, with and without SSE2, as built
 * by createStereoPanner for 8- and 16-bit mono or stereo input. makePanner pairs each engine with
 * a CFakeVoice and runs Init and LoadVoiceGains. The tests then keep the engine's call order:
 * SetDirection before UpdateGains before reading OutputGains, and SetPitch before Process or
 * FramesNeeded. Gains are checked against a cos² law on a 32767 full scale, and pitch as a step
 * where 4096 means one input sample per output frame. Rendering is checked against a double
 * interpolation, and the SIMD forms and split calls must match the generic single call bit for
 * bit.
 */
#include "audio/engine/stereo_panner.h"

#include "audio/convert/tests/pcm_test_support.h"
#include "audio/engine/tests/voice_link_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace mrv {
namespace {

using test::CFakeVoice;
constexpr double kPi = 3.14159265358979323846;

// Holds the engine beside the voice it was initialised with; makePanner returns it on the heap so
// the voice address passed to Init stays fixed while the engine lives.
struct Owned {
    std::unique_ptr<C3DEngine> engine;
    CFakeVoice voice;
};

// A panner for the form, initialised on a stereo bus with unit voice gains.
// sse2: the processor the MMX form is built on has SSE2.
std::unique_ptr<Owned> makePanner(int channels, int bits, bool mmx, float gain = 1.0f, bool sse2 = false) {
    auto o = std::make_unique<Owned>();
    o->voice.channels = channels;
    o->voice.bits = bits;
    {
        // The processor features are faked only while the engine is constructed; the SSE2 check
        // below runs after the scope ends, so it shows the form's choice is fixed at construction.
        test::ScopedProcessor cpu(sse2 ? kCpuMmx | kCpuSse | kCpuSse2 : kCpuMmx);
        o->engine.reset(createStereoPanner(channels, bits, mmx));
    }
    // Only the mono MMX forms report UsesSse2, and the casts rely on createStereoPanner returning
    // exactly those classes for them.
    if (mmx && channels == 1) {
        const bool usesSse2 = bits == 16 ? static_cast<CStereoPanMono16Mmx*>(o->engine.get())->UsesSse2()
                                         : static_cast<CStereoPanMono8Mmx*>(o->engine.get())->UsesSse2();
        EXPECT_EQ(usesSse2, sse2);
    }
    EXPECT_NE(o->engine, nullptr);
    // Init is given a two-channel bus and must mark the voice gains dirty exactly once, as counted
    // by the fake voice.
    EXPECT_EQ(o->engine->Init(channels, bits, 2, nullptr, &o->voice), k3DOk);
    EXPECT_EQ(o->voice.gainsDirty, 1);
    // SetGain comes before LoadVoiceGains so the loaded output gains already carry it; the fake
    // voice's gains start at 1.0, so with gain 1 both outputs load as 32767.
    o->engine->SetGain(gain);
    o->engine->LoadVoiceGains();
    return o;
}

TEST(StereoPanner, GainsForSourcesAround) {
    struct Case { const char* what; float x, y, z; };
    const Case cases[] = {
        {"ahead", 0, 0, 3}, {"behind", 0, 0, -2}, {"left", -1, 0, 0}, {"right", 4, 0, 0},
        {"front right", 1, 0, 1}, {"back left", -1, 0.5f, -2}, {"above", 0, 5, 0}, {"below right", 0.3f, -2, 0.1f},
    };
    const float g = 0.8f;
    for (const Case& c : cases) {
        auto o = makePanner(1, 16, false, g);
        const float v[3] = {c.x, c.y, c.z};
        o->engine->SetDirection(v);
        o->engine->UpdateGains();
        // Reference: lateral angle from the interaural axis, near side full.
        const double len = std::sqrt(double(c.x) * c.x + double(c.y) * c.y + double(c.z) * c.z);
        const double lateral = std::asin(c.x / len);
        // The far side gets g·cos² of the lateral angle and the near side g, so x = 0 (ahead,
        // behind, above) gives g on both sides. For front right (1, 0, 1) the angle is 45 degrees,
        // left = trunc(0.4·32767) = 13106 and right = trunc(0.8·32767) = 26213.
        const double far = g * std::cos(lateral) * std::cos(lateral);
        const double left = c.x <= 0 ? g : far, right = c.x <= 0 ? far : g;
        // Gains are compared as Q15 integers truncated from the double value, with one step of
        // slack for float rounding in the engine.
        EXPECT_NEAR(o->engine->OutputGains()[0], std::trunc(left * 32767), 1.0) << c.what;
        EXPECT_NEAR(o->engine->OutputGains()[1], std::trunc(right * 32767), 1.0) << c.what;
        // Distance is the length of the unnormalised vector given to SetDirection, e.g. 3 for
        // ahead.
        EXPECT_NEAR(o->engine->Distance(), len, 1e-5) << c.what;
    }
    // Energy: a source on the right puts its energy on the right only.
    auto o = makePanner(1, 16, false);
    const float right[3] = {1, 0, 0};
    o->engine->SetDirection(right);
    o->engine->UpdateGains();
    // At x = 1 the lateral angle is 90 degrees and cos² is 0, so the left gain must be exactly 0,
    // not merely small.
    EXPECT_EQ(o->engine->OutputGains()[0], 0);
    EXPECT_EQ(o->engine->OutputGains()[1], 32767);
}

TEST(StereoPanner, GainsSaturateAndFollowVoiceGains) {
    auto o = makePanner(1, 16, false, 3.0f);
    const float ahead[3] = {0, 0, 1};
    o->engine->SetDirection(ahead);
    o->engine->UpdateGains();
    // A gain of 3 would give 98301, beyond the 16-bit range, so both sides clamp at 32767.
    EXPECT_EQ(o->engine->OutputGains()[0], 32767);
    EXPECT_EQ(o->engine->OutputGains()[1], 32767);

    // Mono voice: row 0 of the matrix; stereo voice: the mean of both rows.
    auto m = makePanner(1, 16, false);
    m->voice.gains[0] = 0.5f;
    m->voice.gains[1] = 0.25f;
    m->engine->LoadVoiceGains();
    // 0.5·32767 = 16383.5 truncates to 16383, matching int().
    EXPECT_EQ(m->engine->OutputGains()[0], int(0.5 * 32767));
    EXPECT_EQ(m->engine->OutputGains()[1], int(0.25 * 32767));
    auto s = makePanner(2, 16, false);
    // The 2×2 matrix is laid out as input·2 + output, so VoiceGains[0] = (1.0 + 0.0)/2 = 0.5 for
    // left and VoiceGains[1] = (0.0 + 0.5)/2 = 0.25 for right.
    s->voice.gains[0] = 1.0f, s->voice.gains[1] = 0.0f, s->voice.gains[2] = 0.0f, s->voice.gains[3] = 0.5f;
    s->engine->LoadVoiceGains();
    EXPECT_FLOAT_EQ(s->engine->VoiceGains()[0], 0.5f);
    EXPECT_FLOAT_EQ(s->engine->VoiceGains()[1], 0.25f);
}

TEST(StereoPanner, AnglesPitchAndFrameAccounting) {
    auto o = makePanner(1, 16, false);
    C3DEngine& e = *o->engine;
    struct Case { float x, y, z, az, el; };
    // Azimuth is 0 for anything in the y-z plane, so behind shows up as elevation 180 rather than
    // as azimuth. Elevation reads -90 straight down, 90 up, 135 up-behind, 180 behind and 225
    // down-behind, so below the horizon at the back it keeps counting past 180 instead of going
    // negative. A zero vector yields 0, 0.
    const Case cases[] = {
        {0, 0, -1, 0, 180}, {0, -1, 0, 0, -90}, {0, 1, 0, 0, 90}, {1, 0, 0, 90, 0}, {-2, 0, 0, -90, 0},
        {0, 0, 0, 0, 0},    {1, 0, 1, 45, 0},   {0, -1, -1, 0, 225}, {0, 1, -1, 0, 135},
    };
    for (const Case& c : cases) {
        const float v[3] = {c.x, c.y, c.z};
        // Seeded with 99 so that a call leaving an output unwritten fails.
        float az = 99, el = 99;
        e.DirectionToAngles(v, &az, &el);
        EXPECT_NEAR(az, c.az, 1e-4) << c.x << c.y << c.z;
        EXPECT_NEAR(el, c.el, 1e-4) << c.x << c.y << c.z;
    }
    // The step is pitch·4096 with a floor of 128: 0.01 gives 41, which is raised to 128. NaN also
    // lands on the floor, a huge value still gives a positive step, and 1.5 gives 6144.
    e.SetPitch(0.01f);
    EXPECT_EQ(e.PitchStep(), 128);
    e.SetPitch(std::nanf(""));
    EXPECT_EQ(e.PitchStep(), 128);
    e.SetPitch(1e30f);
    EXPECT_GT(e.PitchStep(), 0);
    e.SetPitch(1.5f);
    EXPECT_EQ(e.PitchStep(), 6144);

    e.SetPitch(1.0f);
    int in = 10, out = 100;
    // FramesNeeded trims the larger side to what the other supports: at step 4096, 10 input frames
    // allow (40960 + 4095)/4096 + 1 = 11 output frames.
    e.FramesNeeded(&in, &out);
    EXPECT_EQ(in, 10);
    EXPECT_EQ(out, 11);
    in = 480, out = 5;
    // Here the output side is the limit, so the input count is cut to 5.
    e.FramesNeeded(&in, &out);
    EXPECT_EQ(out, 5);
    EXPECT_EQ(in, 5);
    e.SetPitch(0.5f);
    in = 10, out = 100;
    e.FramesNeeded(&in, &out);
    // At step 2048 the same formula gives (40960 + 4095)/2048 + 1 = 21 + 1 = 22 output frames.
    EXPECT_EQ(out, (10 * 4096 + 4095) / 2048 + 1);
}

TEST(StereoPanner, GridPositions) {
    auto o = makePanner(1, 16, false);
    struct Case { int ia, ie; float az, el; };
    // Elevations -45 + 5.625 k, halves away from zero: k = 4 is -22.5 -> -23,
    // k = 12 is 22.5 -> 23.
    const Case cases[] = {{0, 0, -80, -45}, {24, 49, 80, 231}, {12, 8, 0, 0}, {-5, 60, -80, 231},
                          {3, 1, -45, -39}, {22, 3, 55, -28}, {1, 4, -65, -23}, {23, 12, 65, 23},
                          {2, 20, -55, 68}, {13, 36, 5, 158}};
    for (const Case& c : cases) {
        // Out-of-range indices clamp: azimuth index -5 reads as 0 (-80), and elevation index 60
        // reads as 49 (-45 + 49·5.625 = 230.625, rounded to 231). The azimuth grid is uneven, with
        // 5 degrees per index near the middle (12 → 0, 13 → 5) but 15 degrees between indices 0
        // and 1.
        o->engine->SetGridPosition(c.ia, c.ie);
        EXPECT_EQ(o->engine->Azimuth(), c.az) << c.ia;
        EXPECT_EQ(o->engine->Elevation(), c.el) << c.ie;
    }
    // SetGridPosition updates the output gains itself, with no UpdateGains call; the far left side
    // gets cos²(80°)·32767 ≈ 988.
    o->engine->SetGridPosition(24, 0); // 80 degrees right
    const double c80 = std::cos(80 * kPi / 180);
    EXPECT_EQ(o->engine->OutputGains()[1], 32767);
    EXPECT_NEAR(o->engine->OutputGains()[0], std::trunc(c80 * c80 * 32767), 1.0);
}

// Output frame k sits at position k x step / 4096 of the input preceded by
// the two held samples (0 at start); reference by double interpolation.
std::vector<double> interpolatedReference(const std::vector<int>& x, double step, int frames) {
    // The two leading zeros stand for the held samples the engine starts with.
    std::vector<double> y(2, 0.0);
    for (int v : x) y.push_back(v);
    std::vector<double> r;
    for (int k = 0; k < frames; ++k) {
        // For example, step 2048 and k = 3 give pos 1.5, halfway between the second held zero and
        // x[0], so the value is x[0]/2.
        const double pos = k * step / 4096;
        const size_t i = size_t(std::floor(pos));
        // Stops once a frame would need a sample past the input, so the reference length is the
        // number of frames the input can support.
        if (i + 1 >= y.size()) break;
        r.push_back(y[i] + (y[i + 1] - y[i]) * (pos - double(i)));
    }
    return r;
}

TEST(StereoPanner, RendersInterpolatedSamplesOnBothSides) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<int> x(300);
    for (int& v : x) v = sample(rng);
    // 128 is the smallest step, 6144 skips samples, and 3000 gives fractional positions.
    for (int step : {4096, 2048, 3000, 6144, 128}) {
        auto o = makePanner(1, 16, false);
        o->engine->SetPitch(step / 4096.0f);
        std::vector<int16_t> in(x.begin(), x.end());
        // Prefilled with 7 because Process adds into the output, so every expected value is offset
        // by 7.
        std::vector<int32_t> out(2 * 400, 7); // added into, not overwritten
        int inFrames = int(in.size());
        const int frames = o->engine->Process(in.data(), out.data(), &inFrames, 400);
        const auto ref = interpolatedReference(x, step, 400);
        // With step 6144, the 302 padded samples support frames up to k = 200 (pos 300), so 201
        // frames are expected rather than the 400 asked for.
        const int expectFrames = std::min<int>(400, int(ref.size()));
        EXPECT_EQ(frames, expectFrames) << step;
        for (int k = 0; k < frames; ++k) {
            // The unit gain of 32767 is applied in Q15 with flooring, hence ·32767/32768 and
            // floor. Both sides carry full gain by default, and 2 units of slack cover the
            // engine's fixed-point interpolation.
            const double want = std::floor(ref[k] * 32767 / 32768) + 7;
            EXPECT_NEAR(out[2 * k], want, 2.0) << step << " frame " << k;
            EXPECT_NEAR(out[2 * k + 1], want, 2.0) << step << " frame " << k;
        }
        // Process reports the input frames it took through inFrames, which must never exceed what
        // was offered.
        EXPECT_LE(inFrames, int(in.size()));
    }
}

TEST(StereoPanner, InputFormsFoldToMono) {
    struct Case { int channels, bits; std::vector<uint8_t> frame; int want; };
    // Packs 16-bit samples as native-order bytes, the layout Process reads.
    auto bytes16 = [](std::vector<int16_t> v) {
        std::vector<uint8_t> b(v.size() * 2);
        std::memcpy(b.data(), v.data(), b.size());
        return b;
    };
    // Stereo 16-bit folds by an arithmetic shift, so (1001 - 3000) >> 1 = -1000. 8-bit samples are
    // unsigned around 128, so 200 becomes 72·256 = 18432 and 0 becomes -32768. A stereo 8-bit pair
    // (255, 1) becomes 256·128 - 32768 = 0.
    const Case cases[] = {
        {1, 16, bytes16({-12000}), -12000},
        {2, 16, bytes16({1001, -3000}), (1001 - 3000) >> 1},
        {1, 8, {200}, (200 - 128) * 256},
        {1, 8, {0}, -32768},
        {2, 8, {255, 1}, (255 + 1) * 128 - 32768},
        {2, 8, {0, 0}, -32768},
    };
    for (const Case& c : cases) {
        auto o = makePanner(c.channels, c.bits, false);
        std::vector<uint8_t> in;
        // Eight identical frames, so every output frame after the held ones carries the same
        // folded sample.
        for (int i = 0; i < 8; ++i) in.insert(in.end(), c.frame.begin(), c.frame.end());
        std::vector<int32_t> out(16, 0);
        int inFrames = 8;
        ASSERT_EQ(o->engine->Process(in.data(), out.data(), &inFrames, 8), 8);
        EXPECT_EQ(out[0], 0); // the two held samples start silent
        EXPECT_EQ(out[2], 0);
        // Frame 2 is the first to carry input; for the 8-bit value 200, 18432·32767 >> 15 = 18431.
        // out[15] is the right side of frame 7.
        EXPECT_EQ(out[4], (c.want * 32767) >> 15) << c.channels << "x" << c.bits;
        EXPECT_EQ(out[15], (c.want * 32767) >> 15);
    }
}

TEST(StereoPanner, SplitCallsMatchOneCallAndMmxMatchesGeneric) {
    std::mt19937 rng(9);
    // chunk yields 0 to 37, so split runs include calls that ask for no output at all.
    std::uniform_int_distribution<int> sample(-32768, 32767), chunk(0, 37);
    for (int bits : {16, 8}) {
        for (int step : {4096, 4096 + 1, 2731, 5000, 128, 6144}) {
            std::vector<uint8_t> in(4000);
            for (auto& b : in) b = uint8_t(sample(rng));
            const int total = int(in.size()) / (bits / 8);
            // Every run uses the same input, gain, direction and step; only the form and the call
            // pattern change.
            auto run = [&](bool mmx, bool split, bool sse2 = false) {
                auto o = makePanner(1, bits, mmx, 0.7f, sse2);
                const float dir[3] = {0.3f, 0.1f, 1};
                o->engine->SetDirection(dir);
                o->engine->UpdateGains();
                o->engine->SetPitch(step / 4096.0f);
                std::vector<int32_t> out(2 * 2000, 0);
                int pos = 0, produced = 0;
                while (produced < 1500) {
                    // Split runs ask for 0..37 output frames and offer 1..38 input frames per
                    // call, drawn from the shared generator, so each split run cuts the stream
                    // differently.
                    const int want = split ? chunk(rng) : 1500;
                    int inFrames = std::min(split ? chunk(rng) + 1 : total, total - pos);
                    const int got = o->engine->Process(in.data() + pos * (bits / 8), out.data() + 2 * produced,
                                                       &inFrames, std::min(want, 1500 - produced));
                    pos += inFrames;
                    produced += got;
                    // Ends when the input is used up and a call yields nothing; otherwise it stops
                    // at 1500 frames.
                    if (pos >= total && got == 0) break;
                }
                // Trimmed to what was produced, so a run that produced a different count fails the
                // comparison.
                out.resize(2 * produced);
                return out;
            };
            // Matching across every chunking requires the fractional position and held samples to
            // carry over from one call to the next.
            const auto whole = run(false, false);
            EXPECT_EQ(run(false, true), whole) << bits << " " << step;
            EXPECT_EQ(run(true, false), whole) << bits << " " << step;
            EXPECT_EQ(run(true, true), whole) << bits << " " << step;
            EXPECT_EQ(run(true, false, true), whole) << bits << " " << step;
            EXPECT_EQ(run(true, true, true), whole) << bits << " " << step;
        }
    }
}

// The MMX and SSE2 passes against the generic form call for call: steps at
// both limits and either side of one sample, calls with no input or no
// output, blocks sized by FramesNeeded or not (so the input ends inside a
// vector step), long blocks that cross the 8-bit form's widening slices and
// a step that passes thousands of samples between two outputs, gains at and
// beyond full scale. Output, input taken and frames must agree exactly.
TEST(StereoPanner, SimdPassesMatchGenericCallForCall) {
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> byte(0, 255), small(0, 40), large(400, 9000), coin(0, 3);
    // Runs from the step floor of 128, through either side of 4096, up to 16777216, which is 4096
    // input samples per output frame.
    const int32_t steps[] = {128, 129, 4095, 4096, 4097, 8191, 65536, 16777216};
    for (int bits : {16, 8}) {
        for (const int32_t step : steps) {
            std::vector<uint8_t> in(40000 * (bits / 8));
            for (auto& b : in) b = uint8_t(byte(rng));
            const int total = int(in.size()) / (bits / 8);
            // A gain of 2.5 on one step pushes products past full scale, so saturation must match
            // as well.
            const float gain = step == 4097 ? 2.5f : 0.9f;
            auto generic = makePanner(1, bits, false, gain);
            auto mmx = makePanner(1, bits, true, gain, false);
            auto sse2 = makePanner(1, bits, true, gain, true);
            const float dir[3] = {-0.6f, 0.2f, 0.4f};
            for (auto* o : {generic.get(), mmx.get(), sse2.get()}) {
                o->engine->SetDirection(dir);
                o->engine->UpdateGains();
                o->engine->SetPitch(float(step) / 4096.0f);
                // Each step must come through the float conversion in SetPitch unchanged, or the
                // forms would not be comparing the same step.
                ASSERT_EQ(o->engine->PitchStep(), step);
            }
            int pos = 0;
            for (int call = 0; call < 120 && pos < total; ++call) {
                // Input blocks are mostly 0..40 frames and one time in four 400..9000 frames, cut
                // to what remains.
                int inFrames = std::min(coin(rng) == 0 ? large(rng) : small(rng), total - pos);
                int outFrames = coin(rng) == 0 ? 600 : small(rng);
                // Half the time the counts are trimmed by FramesNeeded on the generic form; all
                // three forms then get the same counts.
                if (coin(rng) < 2) generic->engine->FramesNeeded(&inFrames, &outFrames);
                // Two spare slots beyond outFrames are compared too, so a store past the requested
                // frames shows up. The random prefill, kept within ±2^29 by the shift, makes an
                // overwrite where an add is due visible.
                std::vector<int32_t> want(2 * outFrames + 2, 0);
                for (auto& v : want) v = int32_t(rng()) >> 2;
                auto gotMmx = want, gotSse2 = want;
                int inG = inFrames, inM = inFrames, inS = inFrames;
                const uint8_t* p = in.data() + pos * (bits / 8);
                const int nG = generic->engine->Process(p, want.data(), &inG, outFrames);
                const int nM = mmx->engine->Process(p, gotMmx.data(), &inM, outFrames);
                const int nS = sse2->engine->Process(p, gotSse2.data(), &inS, outFrames);
                ASSERT_EQ(nM, nG) << bits << " step " << step << " call " << call;
                ASSERT_EQ(nS, nG) << bits << " step " << step << " call " << call;
                ASSERT_EQ(inM, inG) << bits << " step " << step << " call " << call;
                ASSERT_EQ(inS, inG) << bits << " step " << step << " call " << call;
                ASSERT_EQ(gotMmx, want) << bits << " step " << step << " call " << call;
                ASSERT_EQ(gotSse2, want) << bits << " step " << step << " call " << call;
                // Advances by the input the generic form took, which by now is known to equal what
                // the others took.
                pos += inG;
            }
        }
    }
}

} // namespace
} // namespace mrv
