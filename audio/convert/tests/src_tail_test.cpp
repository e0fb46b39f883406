// What a converter still holds of a sound after its last frame: TailFrames()
// frames of silence must bring all of it out, so that a group that stops
// then loses nothing, whatever the class, rate pair, word and processor form;
// after AudibleTailFrames() what is left is 40 dB below the sound.
#include "audio/convert/sample_rate_converter.h"

#include "src_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <typeinfo>
#include <vector>

namespace mrv {
namespace {

using test::kCpuAll;
using test::kCpuMmxOnly;
using test::kCpuNone;
using test::kCpuSseNoSse2;

struct TailCase {
    uint32_t cpu;
    uint32_t inRate, outRate;
    int quality;
    uint32_t word;
};

// A sound (`sound`: frames of `channels`), then `silence` frames of silence,
// fed in render cycles of a few output frames (outFrames(cycle) each);
// returns the largest output sample of the cycles that start once the
// converter has taken the sound and `tail` frames after it.
template <class T>
double afterTheTail(CSampleRateConverter& c, int channels, const std::vector<T>& sound, int tail,
                    const std::function<int(int)>& outFrames, int silence = 4000) {
    const int soundFrames = int(sound.size()) / channels;
    const int total = soundFrames + tail + silence;
    std::vector<T> in(size_t(total) * size_t(channels), T(0));
    std::copy(sound.begin(), sound.end(), in.begin());
    CSrcInputBuffer* buf = c.InputBuffer();
    int pos = 0;
    double loudest = 0.0;
    for (int cycle = 0; cycle < 100000 && pos < total; ++cycle) {
        const bool past = pos >= soundFrames + tail;
        int inFrames = std::min(total - pos, 64);
        int wanted = outFrames(cycle);
        c.CalcFrames(&inFrames, &wanted);
        if (inFrames > 0) std::memcpy(buf->WritePointer(), &in[size_t(pos) * size_t(channels)], size_t(inFrames) * size_t(channels) * 4);
        buf->CommitWritten(uint32_t(inFrames));
        std::vector<T> acc(size_t(wanted) * size_t(channels), T(0));
        const int n = c.Process(acc.data(), wanted * channels);
        pos += int(buf->FramesConsumed());
        buf->Rewind();
        if (past)
            for (int i = 0; i < n; ++i) loudest = std::fmax(loudest, std::fabs(double(acc[size_t(i)])));
        if (n == 0 && inFrames == 0) break;
    }
    EXPECT_GE(pos, total - 64) << "the input was not taken";
    return loudest;
}

// Loud noise ending on a full-scale frame: what the filters' outermost taps
// make of that frame is still a whole sample in integer arithmetic.
template <class T> std::vector<T> loudNoise(int channels, int frames) {
    std::vector<T> noise(size_t(frames) * size_t(channels));
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> d(-32767, 32767);
    for (T& x : noise) x = T(d(rng));
    for (int ch = 0; ch < channels; ++ch) noise[size_t(frames - 1) * size_t(channels) + size_t(ch)] = T(32767);
    return noise;
}

TEST(SrcTail, SilenceForTheTailBringsOutEverythingHeld) {
    const uint32_t kInt = kFmtWordInt32, kFlt = kFmtWordFloat32;
    const TailCase cases[] = {
        {kCpuAll, 48000, 48000, 256, kInt},  {kCpuAll, 48000, 48000, 1, kFlt},
        {kCpuAll, 16000, 48000, 1, kInt},    {kCpuMmxOnly, 16000, 48000, 1, kInt}, {kCpuNone, 44100, 48000, 1, kInt},
        {kCpuAll, 44100, 48000, 16, kInt},   {kCpuNone, 11025, 48000, 16, kInt},   {kCpuAll, 8000, 44100, 16, kInt},
        {kCpuAll, 11025, 48000, 256, kInt},  {kCpuAll, 44100, 48000, 256, kInt},   {kCpuMmxOnly, 22050, 48000, 256, kInt},
        {kCpuNone, 32000, 48000, 256, kInt}, {kCpuAll, 88200, 48000, 256, kInt},
        {kCpuAll, 11025, 48000, 256, kFlt},  {kCpuSseNoSse2, 44100, 48000, 256, kFlt}, {kCpuNone, 22050, 48000, 1, kFlt},
        {kCpuAll, 24000, 48000, 256, kInt},  {kCpuNone, 24000, 48000, 256, kInt},  {kCpuAll, 12000, 48000, 16, kInt},
        {kCpuNone, 12000, 48000, 16, kInt},  {kCpuAll, 96000, 48000, 256, kInt},   {kCpuNone, 96000, 48000, 1, kInt},
        {kCpuAll, 192000, 48000, 256, kInt}, {kCpuNone, 192000, 48000, 16, kInt},
        {kCpuAll, 24000, 48000, 1, kFlt},    {kCpuNone, 12000, 48000, 1, kFlt},    {kCpuAll, 96000, 48000, 1, kFlt},
        {kCpuNone, 192000, 48000, 1, kFlt},   {kCpuAll, 24000, 48000, 1, kInt},     {kCpuNone, 24000, 48000, 1, kInt},
        {kCpuAll, 12000, 48000, 1, kInt},     {kCpuNone, 12000, 48000, 1, kInt},
    };
    // Cycles of a few frames, and of random sizes, which leave different
    // frames carried between calls; the noise ends on an even and an odd
    // frame. Each case draws its random sizes afresh, so that it runs alike
    // alone or after the others.
    const std::function<int(int, std::mt19937&)> patterns[] = {
        [](int cycle, std::mt19937&) { return 5 + cycle % 7; },
        [](int, std::mt19937& rng) { return 1 + int(rng() % 23u); },
        [](int, std::mt19937& rng) { return 1 + int(rng() % 97u); },
    };
    test::StagingArea area;
    for (const TailCase& k : cases) {
        for (const auto& pattern : patterns) {
            for (int noiseFrames : {700, 701}) {
                test::ScopedProcessor cpu(k.cpu);
                CSampleRateConverter* made = nullptr;
                ASSERT_EQ(createSampleRateConverter(2, k.inRate, k.outRate, k.quality, k.word, area.get(), &made), 0)
                    << k.inRate << " -> " << k.outRate;
                test::ConverterPtr c(made);
                SCOPED_TRACE(testing::Message() << typeid(*c).name() << ", " << k.inRate << " -> " << k.outRate
                                                << " Hz, tail " << c->TailFrames() << ", pattern "
                                                << &pattern - patterns << ", noise " << noiseFrames);
                std::mt19937 rng(3);
                const std::function<int(int)> sizes = [&](int cycle) { return pattern(cycle, rng); };
                const double loudest =
                    k.word == kFlt ? afterTheTail<float>(*c, 2, loudNoise<float>(2, noiseFrames), c->TailFrames(), sizes)
                                   : afterTheTail<int32_t>(*c, 2, loudNoise<int32_t>(2, noiseFrames), c->TailFrames(), sizes);
                // Not a bit of it: a tail one filter tap short leaves a
                // sample of 1 behind.
                EXPECT_EQ(loudest, 0.0);
            }
        }
    }
}

// What a converter holds of a sound after the audible part of its tail comes
// out at least 40 dB below the sound, whatever the family, set, word and
// processor form: a source that stops there cuts nothing that is heard. A
// full-scale tone ending mid-cycle, low and near the top of the input's band,
// at the rates whose frames are long (a 100 Hz frame lasts 10 ms) and at
// ordinary ones.
TEST(SrcTail, AfterTheAudibleTailWhatIsLeftIs40dBDown) {
    const uint32_t kInt = kFmtWordInt32, kFlt = kFmtWordFloat32;
    const TailCase cases[] = {
        {kCpuAll, 100, 48000, 256, kInt},   {kCpuNone, 100, 48000, 256, kInt},   {kCpuMmxOnly, 100, 48000, 256, kInt},
        {kCpuAll, 100, 48000, 256, kFlt},   {kCpuNone, 100, 48000, 256, kFlt},   {kCpuAll, 100, 48000, 16, kInt},
        {kCpuAll, 100, 48000, 1, kInt},     {kCpuAll, 1000, 44100, 16, kInt},    {kCpuAll, 44100, 48000, 256, kInt},
        {kCpuAll, 44100, 48000, 256, kFlt}, {kCpuAll, 100000, 48000, 256, kInt}, {kCpuNone, 100000, 48000, 256, kFlt},
    };
    test::StagingArea area;
    // A bus's cycles: 240 frames (at 100 Hz in, 480 of them a frame in).
    const std::function<int(int)> sizes = [](int) { return 240; };
    for (const TailCase& k : cases)
        for (double cyclesPerFrame : {0.05, 0.2, 0.33}) {
            test::ScopedProcessor cpu(k.cpu);
            // A fresh converter for the tone alone and one for the tone and
            // the audible tail after it.
            test::ConverterPtr c[2];
            for (test::ConverterPtr& one : c) {
                CSampleRateConverter* made = nullptr;
                ASSERT_EQ(createSampleRateConverter(2, k.inRate, k.outRate, k.quality, k.word, area.get(), &made), 0);
                one.reset(made);
            }
            SCOPED_TRACE(testing::Message() << typeid(*c[0]).name() << ", " << k.inRate << " -> " << k.outRate
                                            << " Hz, audible tail " << c[0]->AudibleTailFrames() << " of "
                                            << c[0]->TailFrames() << ", a tone of " << cyclesPerFrame
                                            << " cycles a frame");
            EXPECT_LE(c[0]->AudibleTailFrames(), c[0]->TailFrames());
            constexpr int kFrames = 200;
            std::vector<float> f(2 * kFrames);
            std::vector<int32_t> i(2 * kFrames);
            for (size_t n = 0; n < f.size(); ++n) {
                const double x = 32767.0 * std::sin(2.0 * 3.14159265358979 * cyclesPerFrame * double(n / 2) + 0.3);
                f[n] = float(x);
                i[n] = int32_t(std::lround(x));
            }
            // The tone's own level: what comes out from 50 frames into it on
            // (a "tail" that ends there, the same silence after the tone).
            const int from = 50 - kFrames, rest = 64;
            const bool flt = k.word == kFlt;
            const double level = flt ? afterTheTail<float>(*c[0], 2, f, from, sizes, rest - from)
                                     : afterTheTail<int32_t>(*c[0], 2, i, from, sizes, rest - from);
            const int tail = c[1]->AudibleTailFrames();
            const double left = flt ? afterTheTail<float>(*c[1], 2, f, tail, sizes, rest)
                                    : afterTheTail<int32_t>(*c[1], 2, i, tail, sizes, rest);
            ASSERT_GT(level, 16000.0);
            EXPECT_LE(left, level / 100) << "left " << left << " of " << level;
        }
}

} // namespace
} // namespace mrv

