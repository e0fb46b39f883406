// What a converter still holds of a sound after its last frame: TailFrames()
// frames of silence must bring all of it out, so that a group that stops
// then loses nothing, whatever the class, rate pair, word and processor form.
#include "audio/convert/sample_rate_converter.h"

#include "src_test_support.h"

#include <gtest/gtest.h>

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

// Loud noise ending on a full-scale frame, then silence fed in render cycles of a few output frames
// (outFrames(cycle) each); returns the largest output sample of the cycles
// that start once the converter has taken the noise and TailFrames() frames
// after it.
template <class T>
double afterTheTail(CSampleRateConverter& c, int channels, int noiseFrames, const std::function<int(int)>& outFrames) {
    const int tail = c.TailFrames();
    const int total = noiseFrames + tail + 4000;
    std::vector<T> in(size_t(total) * size_t(channels), T(0));
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> d(-32767, 32767);
    for (size_t i = 0; i < size_t(noiseFrames) * size_t(channels); ++i) in[i] = T(d(rng));
    // The last frame at full scale: what the filters' outermost taps make of
    // it is still a whole sample in integer arithmetic.
    for (int ch = 0; ch < channels; ++ch) in[size_t(noiseFrames - 1) * size_t(channels) + size_t(ch)] = T(32767);
    CSrcInputBuffer* buf = c.InputBuffer();
    int pos = 0;
    double loudest = 0.0;
    for (int cycle = 0; cycle < 100000 && pos < total; ++cycle) {
        const bool past = pos >= noiseFrames + tail;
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
                const double loudest = k.word == kFlt ? afterTheTail<float>(*c, 2, noiseFrames, sizes)
                                                      : afterTheTail<int32_t>(*c, 2, noiseFrames, sizes);
                // Not a bit of it: a tail one filter tap short leaves a
                // sample of 1 behind.
                EXPECT_EQ(loudest, 0.0);
            }
        }
    }
}

} // namespace
} // namespace mrv
