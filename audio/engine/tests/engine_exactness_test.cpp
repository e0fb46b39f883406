// What reaches the output when the engine is driven the way the front end
// drives it: Init(0), SetFormat, AttachVoice and Play, then per cycle a fresh
// input window, BeginPass, ApplyPending, Render into a large buffer, EndPass,
// and the window advanced by the bytes the engine reports consumed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "audio/primitives/cpu_features.h"
#include "tests/support/injected_processor.h"
#include "audio/engine/tests/engine_test_support.h"

namespace mrv {
namespace {

using test::makeFormat;
using test::TestVoice;

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kRenderCapacity = 61440; // the front end's render buffer

// Q14 gains of the default layout tables: trunc(10^(dB / 20) x 16384).
constexpr int32_t U = 16384;  //   0 dB
constexpr int32_t M6 = 8211;  //  -6 dB    (0.50119)
constexpr int32_t M18 = 2062; // -18 dB    (0.12589)
constexpr int32_t M12 = 14270; // -1.20 dB (0.87100)
constexpr int32_t M61 = 8159; // -6.06 dB  (0.49800)

uint32_t speakerMask(int channels) {
    switch (channels) {
    case 2: return 0x3;   // front left, front right
    case 6: return 0x3F;  // + centre, LFE, back left, back right
    case 8: return 0x63F; // + side left, side right
    default: return 0;
    }
}

struct Processor {
    const char* name;
    bool injected; // false: this machine
    uint32_t edx;
};
const Processor kProcessors[] = {{"this processor", false, 0}, {"MMX only", true, kCpuMmx}, {"no MMX or SSE", true, 0}};

// A 16-bit voice with an aligned copy of its whole input.
struct Source {
    Source(int channels, int rate, int frames, std::mt19937& rng) : voice(makeFormat(channels, 16, rate)), n(channels) {
        std::uniform_int_distribution<int> any(-32768, 32767);
        samples.resize(size_t(frames) * channels);
        for (int16_t& s : samples) s = int16_t(any(rng));
        // Full-scale extremes where they are easy to find.
        samples[0] = 32767;
        if (samples.size() > 1) samples[1] = -32768;
    }
    int Frames() const { return int(samples.size()) / n; }
    TestVoice voice;
    int n;
    std::vector<int16_t> samples;
};

// Engine cycles as the front end runs them, with chunks of 1 to 480 frames,
// until the source is played out. The keep-alive voice (mono, 16-bit,
// 48 kHz, paused while sources play) gets its 480 bytes every cycle too.
std::vector<int16_t> play(CMixerEngine& e, Source& src, TestVoice& keepAlive, std::mt19937& rng) {
    const int ch = e.outputChannels;
    std::vector<int16_t> out;
    std::vector<int16_t> silence(240, 0);
    alignas(16) static int16_t block[kRenderCapacity / 2];
    std::uniform_int_distribution<int> chunk(1, 480);
    int frame = 0;
    for (int cycle = 0; frame < src.Frames() && cycle < 10000; ++cycle) {
        const int frames = std::min(chunk(rng), src.Frames() - frame);
        src.voice.Feed(src.samples.data() + size_t(frame) * src.n, size_t(frames) * src.n * 2);
        keepAlive.Feed(silence.data(), silence.size() * 2);
        e.BeginPass();
        e.ApplyPending();
        uint32_t bytes = kRenderCapacity;
        const uint32_t written = e.Render(block, &bytes);
        e.EndPass();
        EXPECT_EQ(written, bytes);
        EXPECT_EQ(written % uint32_t(2 * ch), 0u);
        out.insert(out.end(), block, block + written / 2);
        const uint32_t consumed = src.voice.voice.inputBytes;
        EXPECT_EQ(consumed % uint32_t(2 * src.n), 0u);
        EXPECT_LE(consumed, uint32_t(frames * src.n * 2));
        frame += int(consumed) / (2 * src.n);
    }
    EXPECT_EQ(frame, src.Frames());
    return out;
}

int16_t sat16(int64_t v) { return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

struct RouteCase {
    int in, out;
    std::vector<int32_t> gains; // Q14, row per input channel
};

// The default routing of each layout pair, typed from its table. Every pair
// sums whole 16-bit products and shifts once, so the result is exact.
const RouteCase kRoutes[] = {
    {1, 2, {U, U}},
    {2, 2, {U, 0, /**/ 0, U}},
    {1, 6, {U, U, U, U, U, U}},
    {2, 6, {U, 0, M6, M6, U, 0, /**/ 0, U, M6, M6, 0, U}},
    {6, 6, {U, 0, 0, 0, 0, 0, /**/ 0, U, 0, 0, 0, 0, /**/ 0, 0, U, 0, 0, 0, /**/
            0, 0, 0, U, 0, 0, /**/ 0, 0, 0, 0, U, 0, /**/ 0, 0, 0, 0, 0, U}},
    {1, 8, {U, U, U, U, U, U, U, U}},
    {2, 8, {U, 0, M6, M6, U, 0, U, 0, /**/ 0, U, M6, M6, 0, U, 0, U}},
    {6, 8, {U, 0, 0, 0, 0, 0, M6, 0, /**/ 0, U, 0, 0, 0, 0, 0, M6, /**/ 0, 0, U, 0, 0, 0, 0, 0, /**/
            0, 0, 0, U, 0, 0, 0, 0, /**/ 0, 0, 0, 0, U, 0, M6, 0, /**/ 0, 0, 0, 0, 0, U, 0, M6}},
    {8, 8, {U, 0, 0, 0, 0, 0, 0, 0, /**/ 0, U, 0, 0, 0, 0, 0, 0, /**/ 0, 0, U, 0, 0, 0, 0, 0, /**/
            0, 0, 0, U, 0, 0, 0, 0, /**/ 0, 0, 0, 0, U, 0, 0, 0, /**/ 0, 0, 0, 0, 0, U, 0, 0, /**/
            0, 0, 0, 0, 0, 0, U, 0, /**/ 0, 0, 0, 0, 0, 0, 0, U}},
    {8, 6, {U, 0, 0, 0, 0, 0, /**/ 0, U, 0, 0, 0, 0, /**/ 0, 0, U, 0, 0, 0, /**/ 0, 0, 0, U, 0, 0, /**/
            0, 0, 0, 0, M12, M61, /**/ 0, 0, 0, 0, M61, M12, /**/ 0, 0, 0, 0, U, 0, /**/ 0, 0, 0, 0, 0, U}},
    {8, 2, {U, 0, /**/ 0, U, /**/ U, U, /**/ 0, 0, /**/ M18, 0, /**/ 0, M18, /**/ M18, 0, /**/ 0, M18}},
};

TEST(EngineExactness, SameRate16BitVoicesLandBitExactInTheChannelsTheirRoutingNames) {
    std::mt19937 rng(2024);
    for (const Processor& cpu : kProcessors)
        for (int rate : {48000, 44100})
            for (const RouteCase& c : kRoutes) {
                // 44.1 kHz is checked on the stereo pairs only: the rest is
                // the same path.
                if (rate == 44100 && c.out != 2) continue;
                SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out << " channels at " << rate << " Hz, "
                                                << cpu.name);
                std::optional<test::ScopedProcessor> injected;
                if (cpu.injected) injected.emplace(cpu.edx);
                CMixerEngine e;
                const int32_t init = e.Init(0);
                const int32_t format = e.SetFormat(rate, 16, c.out, speakerMask(c.out));
                injected.reset();
                ASSERT_EQ(init, 0);
                ASSERT_EQ(format, 0);

                TestVoice keepAlive(makeFormat(1, 16, 48000));
                Source src(c.in, rate, 2000, rng);
                int32_t want3D = 0;
                ASSERT_EQ(e.AttachVoice(&keepAlive.voice, &want3D, 0), 0);
                ASSERT_EQ(e.AttachVoice(&src.voice.voice, &want3D, 0), 0);
                ASSERT_EQ(e.Play(&src.voice.voice), 0);
                const std::vector<int16_t> out = play(e, src, keepAlive, rng);
                ASSERT_EQ(out.size(), size_t(src.Frames()) * c.out);

                int mismatches = 0;
                for (int f = 0; f < src.Frames() && mismatches < 5; ++f)
                    for (int k = 0; k < c.out; ++k) {
                        int64_t sum = 0;
                        for (int j = 0; j < c.in; ++j)
                            sum += int64_t(src.samples[size_t(f * c.in + j)]) * c.gains[size_t(j * c.out + k)];
                        const int16_t want = sat16(sum >> 14);
                        const int16_t got = out[size_t(f * c.out + k)];
                        if (got != want && ++mismatches <= 5)
                            ADD_FAILURE() << "frame " << f << " channel " << k << ": " << got << ", want " << want;
                    }
            }
}

// Frequency of the strongest tone in x, by counting upward zero crossings
// between the first and the last one.
double measuredFrequency(const std::vector<double>& x, double rate) {
    int first = -1, last = -1, crossings = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0 && x[i] >= 0) {
            if (first < 0) first = int(i);
            else ++crossings;
            last = int(i);
        }
    if (crossings == 0) return 0;
    return rate * crossings / double(last - first);
}

TEST(EngineExactness, HighRateEndpointsGiveTwoOrFourOutputFramesPerInternalFrame) {
    for (int rate : {96000, 192000})
        for (int channels : {2, 8}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels");
            const int ratio = rate / 48000;
            CMixerEngine e;
            ASSERT_EQ(e.Init(0), 0);
            ASSERT_EQ(e.SetFormat(rate, 16, channels, speakerMask(channels)), 0);
            // A 3 kHz tone on a 48 kHz voice: mixed at 48 kHz, then converted up.
            const double hz = 3000.0;
            std::vector<int16_t> tone(48000 / 5);
            for (size_t i = 0; i < tone.size(); ++i)
                tone[i] = int16_t(std::lround(12000.0 * std::sin(2 * kPi * hz * double(i) / 48000.0)));
            TestVoice v(makeFormat(1, 16, 48000));
            int32_t want3D = 0;
            ASSERT_EQ(e.AttachVoice(&v.voice, &want3D, 0), 0);
            ASSERT_EQ(e.Play(&v.voice), 0);

            std::vector<double> left;
            alignas(16) static int16_t block[kRenderCapacity / 2];
            size_t offset = 0;
            int cycles = 0;
            while (offset < tone.size() && cycles++ < 1000) {
                const size_t frames = std::min<size_t>(300, tone.size() - offset);
                v.Feed(tone.data() + offset, frames * 2);
                e.BeginPass();
                e.ApplyPending();
                uint32_t bytes = kRenderCapacity;
                const uint32_t written = e.Render(block, &bytes);
                e.EndPass();
                const uint32_t internal = v.voice.inputBytes / 2; // 48 kHz frames consumed
                ASSERT_GT(internal, 0u);
                ASSERT_LE(internal, 240u);
                ASSERT_EQ(written, internal * uint32_t(ratio) * uint32_t(channels) * 2u);
                for (uint32_t f = 0; f < written / uint32_t(2 * channels); ++f) left.push_back(block[f * channels]);
                offset += internal;
            }
            ASSERT_EQ(offset, tone.size());
            ASSERT_EQ(left.size(), tone.size() * size_t(ratio));
            // Skip the converter's start-up; the tone keeps its pitch to 0.2%.
            const std::vector<double> steady(left.begin() + long(left.size() / 4), left.end());
            EXPECT_NEAR(measuredFrequency(steady, rate), hz, hz * 0.002);
        }
}

} // namespace
} // namespace mrv
