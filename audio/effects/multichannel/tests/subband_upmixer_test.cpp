// The sub-band upmixer through its factory: refusals, the 512-frame lag,
// silence, and the reconstruction of a centred and a hard-left signal
// through the filterbank and steering.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "audio/effects/dsp/effect_status.h"
#include "audio/effects/multichannel/subband_upmixer.h"

namespace mrv {
namespace {

using Ptr = std::unique_ptr<CSubbandUpmixer>;

std::vector<int16_t> run(CSubbandUpmixer& u, const std::vector<int16_t>& in, int frames) {
    std::vector<int16_t> out(size_t(frames * u.outputChannels) + 1, 777);
    for (int f = 0, k = 0; f < frames; ++k) {
        const int n = std::min(frames - f, 1 + (k * 97) % 300); // 128-frame chunks inside
        if (k % 2 == 0) {
            u.Process(&in[size_t(2 * f)], &out[size_t(f * u.outputChannels)], n);
        } else { // a chunk call longer than a chunk is cut up, not cut short
            u.ProcessChunk(&in[size_t(2 * f)], &out[size_t(f * u.outputChannels)], n);
        }
        f += n;
    }
    EXPECT_EQ(out.back(), 777);
    out.pop_back();
    return out;
}

TEST(SubbandUpmixer, Refusals) {
    Ptr u(createSubbandUpmixer());
    ASSERT_TRUE(u);
    EXPECT_EQ(u->SetSampleRate(22050), kFxBadArgument);
    EXPECT_EQ(u->sampleRate, 48000u);
    EXPECT_EQ(u->SetSampleRate(48000), kFxOk);
    EXPECT_EQ(u->SetOutputType(5), kFxBadArgument);
    EXPECT_EQ(u->outputChannels, 8);
    EXPECT_EQ(u->SetOutputType(6), kFxOk);
    EXPECT_EQ(u->outputChannels, 6);
    EXPECT_EQ(u->activeChannels, 5);
}

TEST(SubbandUpmixer, SilenceAndImpulseLag) {
    for (int type : {4, 6, 8}) {
        Ptr u(createSubbandUpmixer());
        ASSERT_EQ(u->SetOutputType(type), kFxOk);
        const int frames = 1500;
        std::vector<int16_t> in(size_t(2 * frames), 0);
        for (int16_t v : run(*u, in, frames)) ASSERT_EQ(v, 0);
        Ptr e(createSubbandUpmixer());
        ASSERT_EQ(e->SetOutputType(type), kFxOk);
        in[0] = in[1] = 20000;
        const std::vector<int16_t> out = run(*e, in, frames);
        int first = -1, peakAt = -1, peak = 0;
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < type; ++c) {
                const int v = std::abs(int(out[size_t(f * type + c)]));
                if (v > 2 && first < 0) first = f;
                if (v > peak) peak = v, peakAt = f;
            }
        for (int f = 0; f < 32; ++f)
            for (int c = 0; c < type; ++c) ASSERT_EQ(out[size_t(f * type + c)], 0);
        EXPECT_EQ(peakAt, 512) << type;
        EXPECT_GT(first, 400) << type;
    }
}

// Noise in steady state through the whole chain, compared with the input
// 512 frames back: left = right reaches the centre (5 and 7 channels) or
// both fronts (4 channels, centre folded in); left alone reaches the front
// left at 0.7071 of its level. Residual at or below -65 dB against 16-bit
// noise; the filterbank itself rebuilds far below that.
TEST(SubbandUpmixer, RebuildsSteeredSignals) {
    struct Case {
        int type;
        bool centred;
        int channel;
        double gain;
    };
    const Case cases[] = {{6, true, 2, 1.0}, {8, true, 2, 1.0}, {4, true, 0, 0.7071}, {6, false, 0, 0.7071}, {8, false, 0, 0.7071}};
    const int frames = 48000;
    std::mt19937 gen(3);
    std::uniform_int_distribution<int> d(-8000, 8000);
    std::vector<int> sig(frames);
    for (int& v : sig) v = d(gen);
    for (const Case& k : cases) {
        Ptr u(createSubbandUpmixer());
        ASSERT_EQ(u->SetOutputType(k.type), kFxOk);
        std::vector<int16_t> in(size_t(2 * frames));
        for (int f = 0; f < frames; ++f) {
            in[size_t(2 * f)] = int16_t(sig[size_t(f)]);
            in[size_t(2 * f + 1)] = int16_t(k.centred ? sig[size_t(f)] : 0);
        }
        const std::vector<int16_t> out = run(*u, in, frames);
        double err = 0, ref = 0, others = 0;
        for (int f = frames / 2; f < frames; ++f) {
            const double want = k.gain * sig[size_t(f - 512)];
            const double got = out[size_t(f * k.type + k.channel)];
            err += (got - want) * (got - want);
            ref += want * want;
            for (int c = 0; c < k.type; ++c)
                if (c != k.channel && !(k.type == 4 && k.centred && c == 1))
                    others += double(out[size_t(f * k.type + c)]) * out[size_t(f * k.type + c)];
        }
        EXPECT_LT(10 * std::log10(err / ref), -65.0) << k.type << " " << k.centred;
        EXPECT_LT(10 * std::log10(others / ref + 1e-30), -30.0) << k.type << " " << k.centred;
    }
}

} // namespace
} // namespace mrv
