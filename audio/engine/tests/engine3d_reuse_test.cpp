// A voice that stops and plays again keeps its 3D engine: it must sound
// exactly like a voice that never played, and a new form or rate must get a
// new engine.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "audio/engine/hrtf_engine.h"
#include "audio/engine/stereo_panner.h"
#include "audio/primitives/cpu_features.h"
#include "audio/engine/tests/engine_test_support.h"

namespace mrv {
namespace {

using test::makeEngine;
using test::makeFormat;
using test::TestVoice;

CpuidReport cpuNone() { return CpuidReport{}; }
CpuidReport cpuSse2() { return CpuidReport{true, "GenuineIntel", kCpuMmx | kCpuSse | kCpuSse2}; }

std::vector<uint8_t> noise(int bytes, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, 255);
    std::vector<uint8_t> out(static_cast<size_t>(bytes));
    for (uint8_t& b : out) b = uint8_t(d(rng));
    return out;
}

// Engine cycles of at most `perCycle` output frames until `frames` are out;
// *offset advances by the bytes the voice consumed.
std::vector<int16_t> render(CMixerEngine& e, TestVoice& v, const std::vector<uint8_t>& input, size_t* offset,
                            int frames, int perCycle) {
    std::vector<int16_t> out;
    std::vector<int16_t> block(size_t(perCycle) * 2);
    for (int cycle = 0; cycle < 200 && int(out.size()) < 2 * frames; ++cycle) {
        v.Feed(input.data() + *offset, input.size() - *offset);
        e.BeginPass();
        e.ApplyPending();
        uint32_t bytes = uint32_t(block.size() * sizeof(int16_t));
        const uint32_t written = e.Render(block.data(), &bytes);
        e.EndPass();
        if (written == 0) break;
        out.insert(out.end(), block.begin(), block.begin() + written / 2);
        *offset += v.voice.inputBytes;
    }
    return out;
}

// Attaches with 3D, places and moves the source (a Doppler shift) and plays.
void start(CMixerEngine& e, TestVoice& v, const float* at, const float* velocity) {
    v.voice.listener = e.GetListenerParams();
    int32_t want3D = 1;
    ASSERT_EQ(e.AttachVoice(&v.voice, &want3D, 0), 0);
    ASSERT_EQ(want3D, 1);
    ASSERT_NE(v.voice.engine3D, nullptr);
    v.voice.source3D.SetPosition(at);
    std::memcpy(v.voice.source3D.velocity, velocity, sizeof(float) * 3);
    v.voice.Commit3D();
    ASSERT_EQ(e.Play(&v.voice), 0);
}

struct ReuseCase {
    const char* what;
    int channels, bits, rate;
    CpuQuery cpu;
    const std::type_info* type;
};

class Engine3DReuse : public ::testing::TestWithParam<ReuseCase> {
protected:
    void TearDown() override { mrvSetCpuQuery(nullptr); }
};

TEST_P(Engine3DReuse, AStoppedVoicePlaysAgainLikeANewOneOnTheSameEngine) {
    const ReuseCase& c = GetParam();
    mrvSetCpuQuery(c.cpu);
    const WaveFormatExtensible f = makeFormat(c.channels, c.bits, c.rate);
    const int frameBytes = c.channels * c.bits / 8;
    const std::vector<uint8_t> first = noise(frameBytes * c.rate / 4, 1);
    const std::vector<uint8_t> second = noise(frameBytes * c.rate / 4, 2);
    const float ahead[3] = {0.5f, 0.0f, 4.0f}, left[3] = {-3.0f, 1.0f, 0.5f};
    const float towards[3] = {0.0f, 0.0f, -40.0f}, away[3] = {25.0f, 0.0f, 10.0f};

    // Played, moved (a new filter pair starts its crossfade), stopped
    // before the crossfade ends, with the interpolation between samples.
    auto e = makeEngine(48000, 2);
    ASSERT_NE(e, nullptr);
    TestVoice v(f);
    ASSERT_EQ(v.status, 0);
    start(*e, v, ahead, towards);
    size_t offset = 0;
    render(*e, v, first, &offset, 960, 480);
    v.voice.source3D.SetPosition(left);
    v.voice.Commit3D();
    render(*e, v, first, &offset, 100, 100);
    C3DEngine* const had = v.voice.engine3D;
    ASSERT_EQ(typeid(*had), *c.type);
    const int32_t loads = c.type == &typeid(CHrtfEngine) ? static_cast<CHrtfEngine*>(had)->FilterLoads() : 0;
    ASSERT_EQ(e->Detach(&v.voice), 0);
    EXPECT_EQ(v.voice.engine3D, nullptr);
    EXPECT_EQ(v.voice.kept3D, had); // still alive: the same object

    // Where it stopped: the binaural engine takes the taps it made there.
    start(*e, v, left, away);
    EXPECT_EQ(v.voice.engine3D, had);
    EXPECT_EQ(v.voice.kept3D, nullptr);
    if (c.type == &typeid(CHrtfEngine)) { // loads go on counting: not a new engine
        EXPECT_GT(static_cast<CHrtfEngine*>(had)->FilterLoads(), loads);
    }
    offset = 0;
    const std::vector<int16_t> again = render(*e, v, second, &offset, 4800, 480);

    auto e2 = makeEngine(48000, 2);
    ASSERT_NE(e2, nullptr);
    TestVoice fresh(f);
    start(*e2, fresh, left, away);
    offset = 0;
    const std::vector<int16_t> reference = render(*e2, fresh, second, &offset, 4800, 480);
    ASSERT_EQ(again.size(), size_t(2 * 4800));
    EXPECT_EQ(again, reference);
    bool sounds = false;
    for (int16_t s : reference) sounds = sounds || s != 0;
    EXPECT_TRUE(sounds);
}

const ReuseCase kReuseCases[] = {
    {"binaural mono 16-bit", 1, 16, 44100, nullptr, &typeid(CHrtfEngine)},
    {"binaural mono 8-bit", 1, 8, 22050, nullptr, &typeid(CHrtfEngine)},
    {"panner stereo 16-bit", 2, 16, 44100, nullptr, &typeid(CStereoPanStereo16)},
    {"panner mono 96 kHz SSE2", 1, 16, 96000, cpuSse2, &typeid(CStereoPanMono16Mmx)},
    {"panner mono 8-bit 96 kHz generic", 1, 8, 96000, cpuNone, &typeid(CStereoPanMono8)},
};

INSTANTIATE_TEST_SUITE_P(Voices, Engine3DReuse, ::testing::ValuesIn(kReuseCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Engine3DKept, AnotherRateOrFormGetsANewEngine) {
    auto e = makeEngine(48000, 2);
    ASSERT_NE(e, nullptr);
    TestVoice v(makeFormat(1, 16, 44100));
    const float at[3] = {1.0f, 0.0f, 1.0f}, still[3] = {0.0f, 0.0f, 0.0f};
    start(*e, v, at, still);
    ASSERT_EQ(e->Detach(&v.voice), 0);
    ASSERT_NE(v.voice.kept3D, nullptr);

    // The rate alone: the binaural filters are sized for the old one.
    ASSERT_EQ(v.voice.SetSampleRate(32000), 0);
    start(*e, v, at, still);
    auto* hrtf = dynamic_cast<CHrtfEngine*>(v.voice.engine3D);
    ASSERT_NE(hrtf, nullptr);
    EXPECT_EQ(hrtf->InputRate(), 32000);
    EXPECT_EQ(hrtf->FilterLoads(), 1); // built, not reset
    EXPECT_EQ(hrtf->FilterLength(), 85); // 32000 x 128 / 48000, made odd
    ASSERT_EQ(e->Detach(&v.voice), 0);

    // Another format releases the kept engine at once.
    ASSERT_NE(v.voice.kept3D, nullptr);
    const WaveFormatExtensible same = makeFormat(1, 16, 44100);
    ASSERT_EQ(v.voice.SetFormat(&same.format, 0), 0); // the rate differs from 32000
    EXPECT_EQ(v.voice.kept3D, nullptr);
    start(*e, v, at, still);
    ASSERT_EQ(e->Detach(&v.voice), 0);
    ASSERT_NE(v.voice.kept3D, nullptr);
    ASSERT_EQ(v.voice.SetFormat(&same.format, 0), 0); // the same form and rate: kept
    EXPECT_NE(v.voice.kept3D, nullptr);
    const WaveFormatExtensible stereo = makeFormat(2, 16, 44100);
    ASSERT_EQ(v.voice.SetFormat(&stereo.format, 0), 0);
    EXPECT_EQ(v.voice.kept3D, nullptr);
    start(*e, v, at, still);
    EXPECT_EQ(typeid(*v.voice.engine3D), typeid(CStereoPanStereo16));
}

} // namespace
} // namespace mrv
