// Obstruction and occlusion as the engine runs them: on mono 3D voices only,
// obstruction then occlusion, on the voice's input before 3D positioning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "audio/effects/effects.h"
#include "audio/engine/tests/engine_test_support.h"

namespace mrv {
namespace {

using test::makeEngine;
using test::makeFormat;
using test::TestVoice;

constexpr double kPi = std::numbers::pi;

// Settings{} is the unfiltered baseline each test compares against. Levels are in hundredths of a
// decibel, so -1200 is -12 dB. The occlusion ratio of 0.25 matches what an attached mono voice's
// occlusion filter reports when nothing sets it.
struct Settings {
    int obstruction = 0;
    float obstructionRatio = 0.0f;
    int occlusion = 0;
    float occlusionRatio = 0.25f;
};

// A 3D voice 2 m to the right, rendered for `frames` stereo frames at 48 kHz.
// dropFilters removes the filters after the voice is attached: the same
// voice as if it had none.
std::vector<int16_t> render3D(int channels, int bits, const std::vector<uint8_t>& input, const Settings& s,
                              bool dropFilters, int frames) {
    // A missing engine records a failure and yields an empty result rather than being
    // dereferenced.
    auto e = makeEngine();
    EXPECT_NE(e, nullptr);
    if (e == nullptr) return {};
    TestVoice v(makeFormat(channels, bits, 48000));
    v.voice.listener = e->GetListenerParams();
    v.voice.SetObstruction(s.obstruction);
    v.voice.SetObstructionLFRatio(s.obstructionRatio);
    v.voice.SetOcclusion(s.occlusion);
    v.voice.SetOcclusionLFRatio(s.occlusionRatio);
    // want3D goes in by pointer: 1 asks for a 3D voice, and the value seen after attaching must
    // still be 1.
    int32_t want3D = 1;
    EXPECT_EQ(e->AttachVoice(&v.voice, &want3D, 0), 0);
    EXPECT_EQ(want3D, 1);
    // This is cleared only after AttachVoice, so both renders attach identically and only this
    // switch differs.
    if (dropFilters) v.voice.filtersOn = 0;
    const float at[3] = {2.0f, 0.0f, 0.0f};
    v.voice.source3D.SetPosition(at);
    v.voice.Commit3D();
    EXPECT_EQ(e->Play(&v.voice), 0);
    std::vector<int16_t> out;
    // Each pass renders 480 stereo frames, 10 ms at 48 kHz. Render takes its capacity in bytes
    // (1920) and returns the bytes written, so written / 2 is the count of int16 samples.
    std::vector<int16_t> block(480 * 2);
    size_t offset = 0;
    // The 2000-pass cap ends a voice that stops making progress. The loop also stops once enough
    // frames are out or the input is spent.
    for (int cycle = 0; cycle < 2000 && int(out.size()) < frames * 2 && offset < input.size(); ++cycle) {
        // Each pass offers everything not yet consumed. inputBytes, read after the pass, is how
        // far the voice got, so offset advances by exactly what was played.
        v.Feed(input.data() + offset, input.size() - offset);
        e->BeginPass();
        e->ApplyPending();
        uint32_t bytes = uint32_t(block.size() * sizeof(int16_t));
        const uint32_t written = e->Render(block.data(), &bytes);
        e->EndPass();
        if (written == 0) break;
        out.insert(out.end(), block.begin(), block.begin() + written / 2);
        offset += v.voice.inputBytes;
    }
    // The resize trims to exactly frames * 2 samples so results compare element by element. If
    // rendering fell short, it pads with zeros after the failure is recorded.
    EXPECT_GE(out.size(), size_t(frames) * 2);
    out.resize(size_t(frames) * 2);
    e->Detach(&v.voice);
    return out;
}

// The tone is mono 16-bit at 48 kHz in native byte order. With amp 8000 its peak is about a
// quarter of full scale.
std::vector<uint8_t> toneBytes(double hz, int frames, double amp) {
    std::vector<uint8_t> b(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const int16_t s = int16_t(std::lround(amp * std::sin(2 * kPi * hz * i / 48000.0)));
        std::memcpy(&b[size_t(i) * 2], &s, 2);
    }
    return b;
}

// Energy of both channels after the first half second.
double tailEnergy(const std::vector<int16_t>& out) {
    // Index 48000 in interleaved stereo is frame 24000, which is half a second at 48 kHz.
    double e = 0;
    for (size_t i = 48000; i < out.size(); ++i) e += double(out[i]) * out[i];
    return e;
}

TEST(EngineObstruction, AtLevelZeroTheOutputIsBitIdenticalToNoFilter) {
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> u(0, 255);
    std::vector<uint8_t> noise(48000 * 2);
    for (auto& b : noise) b = uint8_t(u(rng));
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        // The 96000 bytes of mono input hold twice the frames rendered: 48000 are rendered at 8
        // bits and 24000 at 16 bits, so the input never runs short.
        const int frames = int(noise.size()) / (bits / 8) / 2;
        const auto with = render3D(1, bits, noise, Settings{}, false, frames);
        const auto without = render3D(1, bits, noise, Settings{}, true, frames);
        ASSERT_FALSE(with.empty());
        // Exact equality: at level 0 the filters must not change even the lowest bit.
        EXPECT_EQ(with, without);
    }
}

TEST(EngineObstruction, ObstructionThenOcclusionShapeAMonoVoice) {
    struct Case {
        Settings s;
        double db5k, db100; // the levels asked for at 5 kHz and at low frequencies
    };
    // The expected 5 kHz level is the sum of the levels, and the low level is the sum of each
    // level times its ratio. For the last case that gives -20 + -10 = -30 dB at 5 kHz, and -20*0.5
    // + -10*1.0 = -20 dB low.
    const Case cases[] = {
        {{-1200, 0.0f, 0, 0.25f}, -12.0, 0.0},
        {{0, 0.0f, -1200, 0.5f}, -12.0, -6.0},
        {{-600, 0.0f, -600, 0.0f}, -12.0, 0.0},
        {{-2000, 0.5f, -1000, 1.0f}, -30.0, -20.0},
    };
    const int frames = 48000 * 3 / 2;
    for (double hz : {100.0, 5000.0}) {
        // The tone carries 4800 extra frames (0.1 s) beyond the 1.5 s rendered, so the input
        // outlasts the render.
        const auto tone = toneBytes(hz, frames + 4800, 8000.0);
        // Each case is measured against this unfiltered render of the same tone, so 10 log10 of
        // the energy ratio is its attenuation in dB.
        const double reference = tailEnergy(render3D(1, 16, tone, Settings{}, false, frames));
        ASSERT_GT(reference, 0.0);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << hz << " Hz, obstruction " << c.s.obstruction << "/" << c.s.obstructionRatio
                                            << ", occlusion " << c.s.occlusion << "/" << c.s.occlusionRatio);
            const double got = 10 * std::log10(tailEnergy(render3D(1, 16, tone, c.s, false, frames)) / reference);
            // 100 Hz sits a little below the low-frequency level: one pole, not a shelf.
            if (hz > 1000) EXPECT_NEAR(got, c.db5k, 0.3);
            else EXPECT_NEAR(got, c.db100, 0.5);
        }
    }
}

TEST(EngineObstruction, OnlyMono3DVoicesCarryFilters) {
    auto e = makeEngine();
    ASSERT_NE(e, nullptr);
    // mono is 3D at 22050 Hz, stereo asks for 3D with two channels, and flat is mono attached
    // without 3D. Only the first should get filters.
    TestVoice mono(makeFormat(1, 16, 22050)), stereo(makeFormat(2, 16, 48000)), flat(makeFormat(1, 16, 48000));
    mono.voice.listener = stereo.voice.listener = flat.voice.listener = e->GetListenerParams();
    int32_t want3D = 1;
    ASSERT_EQ(e->AttachVoice(&mono.voice, &want3D, 0), 0);
    want3D = 1;
    ASSERT_EQ(e->AttachVoice(&stereo.voice, &want3D, 0), 0);
    want3D = 0;
    ASSERT_EQ(e->AttachVoice(&flat.voice, &want3D, 0), 0);
    EXPECT_NE(mono.voice.obstructionFilter, nullptr);
    EXPECT_NE(mono.voice.occlusionFilter, nullptr);
    EXPECT_EQ(stereo.voice.obstructionFilter, nullptr);
    EXPECT_EQ(flat.voice.obstructionFilter, nullptr);

    // The filters follow the voice's rate and settings at the next pass.
    mono.voice.SetObstruction(-1500);
    // These changes reach the filters through the pass's ApplyPending, as checked below.
    mono.voice.SetSampleRate(30000);
    e->BeginPass();
    e->ApplyPending();
    e->EndPass();
    ASSERT_NE(mono.voice.obstructionFilter, nullptr);
    EXPECT_EQ(mono.voice.obstructionFilter->sampleRate, 30000);
    EXPECT_EQ(mono.voice.occlusionFilter->sampleRate, 30000);
    EXPECT_EQ(mono.voice.obstructionFilter->level, -1500.0f);
    // The occlusion ratio was never set, so 0.25 here is the attached voice's own default.
    EXPECT_EQ(mono.voice.occlusionFilter->lfRatio, 0.25f);
    e->Detach(&mono.voice);
    e->Detach(&stereo.voice);
    e->Detach(&flat.voice);
}

TEST(EngineObstruction, AStereoVoiceIgnoresItsSettings) {
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> u(0, 255);
    // The 96000 bytes are 24000 stereo 16-bit frames, of which 20000 are rendered.
    std::vector<uint8_t> noise(24000 * 4);
    for (auto& b : noise) b = uint8_t(u(rng));
    // -10000 means -100 dB on both filters, yet the stereo output must match Settings{} exactly.
    Settings full{-10000, 0.0f, -10000, 0.5f};
    EXPECT_EQ(render3D(2, 16, noise, full, false, 20000), render3D(2, 16, noise, Settings{}, false, 20000));
}

} // namespace
} // namespace mrv
