/*
 * Checks what Render writes when a voice's input goes through the engine's routing, volumes, rate
 * conversion, saturation and 3D placement. makeInput makes random input bytes together with the
 * 16-bit value each sample should reach the mixer as, and referenceGains builds Q14 gains from the
 * routing layout tables. renderFrames drives the engine the way the front end does: Feed,
 * BeginPass, ApplyPending, Render, EndPass, then advance by the bytes the voice reports consumed.
 * Each test compares the rendered output with a reference built from those two helpers, or with
 * measured tone power and energy.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "audio/engine/routing.h"
#include "audio/primitives/cpu_features.h"
#include "tests/support/injected_processor.h"
#include "audio/engine/tests/engine_test_support.h"

namespace mrv {
namespace {

using test::makeEngine;
using test::makeFormat;
using test::TestVoice;

constexpr double kPi = 3.14159265358979323846;

enum class Sample { U8, S16, S24, S32, F32 };

// S32 and F32 both give 32; whether the data is float goes to makeFormat as its own flag.
int bitsOf(Sample s) {
    switch (s) {
    case Sample::U8: return 8;
    case Sample::S16: return 16;
    case Sample::S24: return 24;
    default: return 32;
    }
}

// Random input bytes and the 16-bit value each sample reaches the mixer as:
// unsigned 8-bit (u - 128) << 8, 24- and 32-bit their top 16 bits, float
// truncate(x * 32767).
void makeInput(Sample kind, int samples, std::mt19937& rng, std::vector<uint8_t>* bytes, std::vector<int32_t>* x16) {
    // Every integer kind keeps the low bytes of one full-range 32-bit draw, so each byte pattern
    // is possible; floats come from their own distribution in [-1, 1).
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const int width = bitsOf(kind) / 8;
    bytes->assign(size_t(samples) * width, 0);
    x16->assign(size_t(samples), 0);
    for (int i = 0; i < samples; ++i) {
        uint8_t* p = bytes->data() + size_t(i) * width;
        const int32_t r = any(rng);
        switch (kind) {
        case Sample::U8:
            p[0] = uint8_t(r);
            (*x16)[i] = (int32_t(p[0]) - 128) * 256;
            break;
        case Sample::S16: {
            const int16_t v = int16_t(r);
            std::memcpy(p, &v, 2);
            (*x16)[i] = v;
            break;
        }
        case Sample::S24:
            p[0] = uint8_t(r);
            p[1] = uint8_t(r >> 8);
            p[2] = uint8_t(r >> 16);
            (*x16)[i] = int16_t(uint16_t(p[1] | (p[2] << 8)));
            break;
        case Sample::S32:
            std::memcpy(p, &r, 4);
            (*x16)[i] = r >> 16;
            break;
        case Sample::F32: {
            const float f = unit(rng);
            std::memcpy(p, &f, 4);
            (*x16)[i] = int32_t(double(f) * 32767.0);
            break;
        }
        }
    }
}

// Q14 gains of the default routing of (n -> m) with the given output levels
// (dB x 65536), computed directly from the layout tables.
std::vector<int32_t> referenceGains(int n, int m, const std::vector<int32_t>& outLevels) {
    // The tables are laid out row per input channel, so entry i is input i / m to output i % m.
    const RoutingLayout* layout = findRoutingLayout(n, m);
    std::vector<int32_t> g(size_t(n * m), 0);
    for (int i = 0; i < n * m; ++i) {
        // Routed-off and muted entries keep a gain of 0.
        if (layout->routing[i].routeOff != 0 || layout->defaultGains[i].mute != 0) continue;
        // Both the table level and the per-output level are in dB x 65536, so they add before the
        // division.
        const double dB = (double(layout->defaultGains[i].level) + outLevels[i % m]) / 65536.0;
        float lin = float(std::pow(10.0, dB / 20.0));
        // Gains never exceed unity (16384), and a sign byte of 255 flips the gain's phase.
        if (lin > 1.0f) lin = 1.0f;
        if (layout->signs[i] == 255) lin = -lin;
        // The product is truncated in float. For example, -12 dB gives 0.251189 x 16384 = 4115.5,
        // which becomes 4115.
        g[i] = int32_t(lin * 16384.0f);
    }
    return g;
}

int16_t sat16(int64_t v) { return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

// Runs engine cycles until `frames` output frames are rendered.
std::vector<int16_t> renderFrames(CMixerEngine& e, TestVoice& v, const std::vector<uint8_t>& input, int frames) {
    const int ch = e.outputChannels;
    std::vector<int16_t> out;
    size_t offset = 0;
    std::vector<int16_t> block(size_t(480) * ch);
    for (int cycle = 0; cycle < 64 && int(out.size()) < frames * ch; ++cycle) {
        v.Feed(input.data() + offset, input.size() - offset);
        e.BeginPass();
        e.ApplyPending();
        // bytes goes in as the block's capacity; after the call it must equal the count returned.
        uint32_t bytes = uint32_t(block.size() * sizeof(int16_t));
        const uint32_t written = e.Render(block.data(), &bytes);
        e.EndPass();
        EXPECT_EQ(written, bytes);
        // With no data left or nothing playing, Render returns 0, and the loop stops instead of
        // spinning.
        if (written == 0) break;
        out.insert(out.end(), block.begin(), block.begin() + written / 2);
        // Advance by what the engine reports it consumed, not by what was offered, so nothing is
        // skipped or fed twice.
        offset += v.voice.inputBytes;
    }
    return out;
}

struct RenderCase {
    int voiceChannels;
    Sample kind;
    int outputChannels;
    int rate;
    bool generic; // a processor without MMX or SSE: every generic form
};

TEST(EngineRender, EveryVoiceLayoutAndWidthReachesEveryOutputLayoutThroughItsRouting) {
    std::mt19937 rng(7);
    std::vector<RenderCase> cases;
    const Sample kinds[] = {Sample::U8, Sample::S16, Sample::S24, Sample::S32, Sample::F32};
    const int layouts[] = {1, 2, 4, 6, 8};
    const int outputs[] = {2, 4, 6, 8};
    int k = 0;
    // This makes 2 x 5 x 5 x 4 = 200 cases. Because there are four outputs, k alternates in step
    // with them: 2 and 6 channels run at 48 kHz, and 4 and 8 at 44.1 kHz, for every voice.
    for (bool generic : {false, true})
        for (int n : layouts)
            for (Sample s : kinds)
                for (int m : outputs) cases.push_back({n, s, m, (k++ % 2) != 0 ? 44100 : 48000, generic});
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.voiceChannels << " ch, " << bitsOf(c.kind) << " bit"
                                        << (c.kind == Sample::F32 ? " float" : "") << " -> " << c.outputChannels
                                        << " ch at " << c.rate << (c.generic ? ", generic forms" : ""));
        // Only the engine's construction sees the injected processor with no features (edx 0); the
        // lambda ends its scope before anything is rendered.
        auto e = [&] {
            std::optional<test::ScopedProcessor> plain;
            if (c.generic) plain.emplace(0u);
            return makeEngine(c.rate, c.outputChannels);
        }();
        ASSERT_NE(e, nullptr);
        TestVoice v(makeFormat(c.voiceChannels, bitsOf(c.kind), c.rate, c.kind == Sample::F32));
        ASSERT_EQ(v.status, 0);
        const int frames = 300;
        std::vector<uint8_t> bytes;
        std::vector<int32_t> x16;
        makeInput(c.kind, frames * c.voiceChannels, rng, &bytes, &x16);
        int32_t want3D = 0;
        ASSERT_EQ(e->AttachVoice(&v.voice, &want3D, 0), 0);
        ASSERT_EQ(e->Play(&v.voice), 0);
        const std::vector<int16_t> out = renderFrames(*e, v, bytes, frames);
        ASSERT_EQ(out.size(), size_t(frames * c.outputChannels));

        const int n = c.voiceChannels, m = c.outputChannels;
        // Zero output levels leave only the table's default gains.
        const std::vector<int32_t> g = referenceGains(n, m, std::vector<int32_t>(size_t(m), 0));
        int worst = 0;
        for (int f = 0; f < frames; ++f)
            for (int o = 0; o < m; ++o) {
                int64_t acc = 0;
                for (int j = 0; j < n; ++j) acc += int64_t(x16[size_t(f * n + j)]) * g[size_t(j * m + o)];
                // The reference adds the full products, shifts once by 14 and saturates to 16
                // bits.
                const int d = std::abs(int(out[size_t(f * m + o)]) - int(sat16(acc >> 14)));
                worst = std::max(worst, d);
            }
        // One step: the vector mixers for four inputs shift two partial sums.
        EXPECT_LE(worst, 1);
    }
}

TEST(EngineRender, MasterVolumeAndOutputVolumeScaleTheChannels) {
    auto e = makeEngine(48000, 2);
    ASSERT_NE(e, nullptr);
    TestVoice v(makeFormat(1, 16, 48000));
    std::mt19937 rng(3);
    std::vector<uint8_t> bytes;
    std::vector<int32_t> x16;
    const int frames = 240;
    makeInput(Sample::S16, frames, rng, &bytes, &x16);
    int32_t want3D = 0;
    ASSERT_EQ(e->AttachVoice(&v.voice, &want3D, 0), 0);
    ASSERT_EQ(e->Play(&v.voice), 0);
    // Right channel 12 dB down (pan to the left), master 6 dB down.
    int32_t right = -12 * 65536;
    ASSERT_EQ(v.voice.SetOutputVolume(1, &right), 0);
    int32_t master = -6 * 65536;
    ASSERT_EQ(e->SetMasterBypass(0), 0);
    ASSERT_EQ(e->SetMasterVolume(-1, &master), 0);
    const std::vector<int16_t> out = renderFrames(*e, v, bytes, frames);
    ASSERT_EQ(out.size(), size_t(frames * 2));

    const std::vector<int32_t> g = referenceGains(1, 2, {0, right});
    const float masterGain = float(std::pow(10.0, -6.0 / 20.0));
    int worst = 0;
    for (int f = 0; f < frames; ++f)
        for (int o = 0; o < 2; ++o) {
            // The bus value is the routed, shifted sample. Master gain is then applied to it with
            // 8 fractional bits in float and truncated. For example, bus 1000 becomes 256000 x
            // 0.50119 = 128304, and 128304 >> 8 = 501.
            const int64_t bus = (int64_t(x16[size_t(f)]) * g[size_t(o)]) >> 14;
            const int32_t scaled = int32_t(float(bus * 256) * masterGain);
            worst = std::max(worst, std::abs(out[size_t(f * 2 + o)] - sat16(scaled >> 8)));
        }
    EXPECT_LE(worst, 1);
    // 10^(-12 / 20) = 0.2512, so the -12 dB output level did reach referenceGains.
    EXPECT_NEAR(double(g[1]) / 16384.0, 0.2512, 1e-3);
}

TEST(EngineRender, NothingToPlayRendersNothing) {
    auto e = makeEngine(48000, 2);
    ASSERT_NE(e, nullptr);
    TestVoice v(makeFormat(2, 16, 48000));
    int32_t want3D = 0;
    ASSERT_EQ(e->AttachVoice(&v.voice, &want3D, 0), 0);
    std::vector<int16_t> out(960 * 2);
    uint32_t bytes = uint32_t(out.size() * 2);
    // Stopped voice, then a playing voice with an empty window.
    EXPECT_EQ(e->Render(out.data(), &bytes), 0u);
    ASSERT_EQ(e->Play(&v.voice), 0);
    v.voice.inputData = nullptr;
    v.voice.inputBytes = 0;
    bytes = uint32_t(out.size() * 2);
    EXPECT_EQ(e->Render(out.data(), &bytes), 0u);
    // Render also sets bytes to the count it wrote.
    EXPECT_EQ(bytes, 0u);
    // A huge request still renders at most 480 frames (240 internal frames
    // at a 48 kHz output).
    std::vector<int16_t> input(4000 * 2, 1000);
    v.Feed(input.data(), input.size() * 2);
    bytes = 1000000;
    std::vector<int16_t> big(500000);
    // 960 bytes is 240 stereo 16-bit frames, even though 4000 frames of input and a million bytes
    // of room were offered.
    EXPECT_EQ(e->Render(big.data(), &bytes), 240u * 4);
}

// Power of a tone at `hz` in a block (one Goertzel bin).
double tonePower(const std::vector<double>& x, double hz, double rate) {
    // Goertzel recursion with coefficient 2 cos(w). The final expression is the squared magnitude
    // of the DFT bin at hz, which grows with the block's length.
    const double w = 2.0 * kPi * hz / rate;
    double s1 = 0, s2 = 0;
    for (double v : x) {
        const double s = v + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
}

TEST(EngineRender, HighRateEndpointsMixAt48kAndConvertUpKeepingTheTone) {
    for (int rate : {96000, 192000}) {
        SCOPED_TRACE(rate);
        auto e = makeEngine(rate, 2);
        ASSERT_NE(e, nullptr);
        TestVoice v(makeFormat(1, 16, 48000));
        std::vector<int16_t> tone(4800);
        for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(std::lround(10000.0 * std::sin(2 * kPi * 1000.0 * double(i) / 48000.0)));
        std::vector<uint8_t> bytes(tone.size() * 2);
        std::memcpy(bytes.data(), tone.data(), bytes.size());
        int32_t want3D = 0;
        ASSERT_EQ(e->AttachVoice(&v.voice, &want3D, 0), 0);
        ASSERT_EQ(e->Play(&v.voice), 0);
        // A 48 kHz voice goes to the general bus even on a high-rate endpoint; that is where the
        // mix runs at 48 kHz before conversion.
        EXPECT_EQ(v.voice.bus, &e->Bus(kBusGeneral));
        // 40 ms is 3840 frames at 96 kHz and 7680 at 192 kHz, inside the 100 ms of tone.
        const int frames = rate / 1000 * 40; // 40 ms
        const std::vector<int16_t> out = renderFrames(*e, v, bytes, frames);
        ASSERT_GE(out.size(), size_t(frames * 2));
        std::vector<double> left;
        // Only the second half of the left channel is measured, so the converter's start-up is
        // left out.
        for (int i = frames / 2; i < frames; ++i) left.push_back(out[size_t(i * 2)]);
        const double at1k = tonePower(left, 1000.0, rate);
        // Each comparison needs 20 dB between the 1 kHz tone and a nearby bin or the bin 1 kHz
        // below half the output rate.
        EXPECT_GT(at1k, 100.0 * tonePower(left, 2000.0, rate));
        EXPECT_GT(at1k, 100.0 * tonePower(left, 500.0, rate));
        EXPECT_GT(at1k, 100.0 * tonePower(left, double(rate / 2 - 1000), rate));
        // Amplitude kept within 1 dB.
        double peak = 0;
        for (double s : left) peak = std::max(peak, std::abs(s));
        EXPECT_NEAR(peak, 10000.0, 1200.0);
    }
}

TEST(EngineRender, AHighRateVoiceIsMixedAfterTheUpConversion) {
    auto e = makeEngine(96000, 2);
    ASSERT_NE(e, nullptr);
    TestVoice v(makeFormat(2, 16, 96000));
    std::mt19937 rng(11);
    std::vector<uint8_t> bytes;
    std::vector<int32_t> x16;
    const int frames = 960;
    makeInput(Sample::S16, frames * 2, rng, &bytes, &x16);
    int32_t want3D = 0;
    ASSERT_EQ(e->AttachVoice(&v.voice, &want3D, 0), 0);
    // A voice at the endpoint's own high rate goes to the high-rate general bus, which is routed
    // but not converted.
    EXPECT_EQ(v.voice.bus, &e->Bus(kBusHighRateGeneral));
    ASSERT_EQ(e->Play(&v.voice), 0);
    const std::vector<int16_t> out = renderFrames(*e, v, bytes, frames);
    ASSERT_EQ(out.size(), size_t(frames * 2));
    // Stereo to stereo has unity gains and no conversion, so every sample must come through
    // unchanged.
    for (int i = 0; i < frames * 2; ++i) ASSERT_EQ(out[size_t(i)], x16[size_t(i)]) << i;
}

TEST(EngineRender, ManyLoudVoicesSaturateInsteadOfWrapping) {
    auto e = makeEngine(48000, 2);
    ASSERT_NE(e, nullptr);
    std::vector<std::unique_ptr<TestVoice>> voices;
    std::vector<int16_t> loud(480 * 6, 32767);
    // Each of the 67 six-channel voices is at full scale, so the 6 -> 2 sum is many times the
    // 16-bit range; clamping must hold where a plain wrap would flip the sign.
    for (int i = 0; i < 67; ++i) {
        voices.push_back(std::make_unique<TestVoice>(makeFormat(6, 16, 48000)));
        int32_t want3D = 0;
        ASSERT_EQ(e->AttachVoice(&voices.back()->voice, &want3D, 0), 0);
        ASSERT_EQ(e->Play(&voices.back()->voice), 0);
        voices.back()->Feed(loud.data(), loud.size() * 2);
    }
    e->BeginPass();
    e->ApplyPending();
    std::vector<int16_t> out(480 * 2);
    uint32_t bytes = uint32_t(out.size() * 2);
    ASSERT_GT(e->Render(out.data(), &bytes), 0u);
    // One Render at 48 kHz writes up to 240 frames, so only those frames are checked.
    for (int i = 0; i < 240 * 2; ++i) ASSERT_EQ(out[size_t(i)], 32767) << i;
}

} // namespace
} // namespace mrv

namespace mrv {
namespace {

TEST(EngineRender, APositionedVoiceToTheRightIsLouderOnTheRight) {
    for (float x : {5.0f, -5.0f}) {
        SCOPED_TRACE(x);
        auto e = test::makeEngine(48000, 2);
        ASSERT_NE(e, nullptr);
        test::TestVoice v(test::makeFormat(1, 16, 48000));
        // The voice needs the listener before AttachVoice, since the 3D request is honoured there;
        // the test then checks that want3D stays 1.
        v.voice.listener = e->GetListenerParams();
        int32_t want3D = 1;
        ASSERT_EQ(e->AttachVoice(&v.voice, &want3D, 0), 0);
        ASSERT_EQ(want3D, 1);
        EXPECT_EQ(v.voice.bus, &e->Bus(kBus3D));
        ASSERT_NE(v.voice.engine3D, nullptr);
        const float at[3] = {x, 0.0f, 0.0f};
        v.voice.source3D.SetPosition(at);
        // Commit3D sends the new position before Play, so the first pass already places the voice.
        v.voice.Commit3D();
        ASSERT_EQ(e->Play(&v.voice), 0);
        std::vector<int16_t> noise(4800);
        std::mt19937 rng(5);
        std::uniform_int_distribution<int> d(-8000, 8000);
        for (int16_t& s : noise) s = int16_t(d(rng));
        std::vector<uint8_t> bytes(noise.size() * 2);
        std::memcpy(bytes.data(), noise.data(), bytes.size());
        const std::vector<int16_t> out = renderFrames(*e, v, bytes, 2400);
        ASSERT_GE(out.size(), size_t(2400 * 2));
        double left = 0, right = 0;
        for (size_t i = 0; i + 1 < out.size(); i += 2) {
            // Interleaved stereo puts left samples at even indices and right samples at odd ones.
            left += double(out[i]) * out[i];
            right += double(out[i + 1]) * out[i + 1];
        }
        ASSERT_GT(left + right, 0.0);
        // A factor of two in energy is about 3 dB toward the side the voice is on.
        if (x > 0) EXPECT_GT(right, 2.0 * left);
        else EXPECT_GT(left, 2.0 * right);
    }
}

} // namespace
} // namespace mrv
