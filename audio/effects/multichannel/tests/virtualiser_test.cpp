// The virtualiser through its factory with small synthetic presets: the blob
// reader's refusals, preset choice by mode and rate, the mixdown, and the
// partitioned convolution against a direct convolution in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "audio/effects/dsp/effect_status.h"
#include "audio/effects/multichannel/virtualiser.h"

namespace mrv {
namespace {

using Ptr = std::unique_ptr<CVirtualiser>;

struct Preset {
    std::vector<float> tail, pos;
    std::vector<uint8_t> blob;
};

// Random taps rounded to the packing grid (2^-19), the tail decaying.
Preset makePreset(int mode, uint8_t rateCode, uint8_t mask, const char* name, unsigned seed,
                  std::vector<float> send = {1, 1, 1, 1, 1}) {
    Preset p;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-0.5, 0.5);
    auto grid = [](double v) { return float(std::round(v * 524288.0) / 524288.0); };
    p.tail.resize(24 * 512);
    for (size_t i = 0; i < p.tail.size(); ++i) p.tail[i] = grid(d(gen) * 0.2 * std::exp(-double(i % (12 * 512)) / 1500.0));
    p.pos.resize(20 * 512);
    for (size_t i = 0; i < p.pos.size(); ++i) p.pos[i] = grid(d(gen) * std::exp(-double(i % 1024) / 200.0));
    VirtualiserPresetContent c{mode, rateCode, mask, name, {}, {512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512},
                               {0.5f, 0, 0.3535f, 0.3535f, 0, 0.5f, 0.5f, 0, 0, 0.5f}, p.tail.data(), p.pos.data()};
    for (int i = 0; i < 5; ++i) c.sendGain[i] = send[size_t(i)];
    p.blob = packVirtualiserPreset(c);
    return p;
}

TEST(Virtualiser, BlobReaderRefuses) {
    Preset p = makePreset(1, 0, 0x1F, "t", 1);
    VirtualiserPresetHeader h;
    ASSERT_TRUE(parseVirtualiserHeader({p.blob.data(), p.blob.size()}, h));
    EXPECT_EQ(h.mode, 1);
    EXPECT_EQ(h.rate, 48000u);
    std::vector<uint8_t> bad = p.blob;
    bad[0] = 3;
    EXPECT_FALSE(parseVirtualiserHeader({bad.data(), bad.size()}, h));
    bad = p.blob;
    bad[10] = 5;
    EXPECT_FALSE(parseVirtualiserHeader({bad.data(), bad.size()}, h));
    EXPECT_FALSE(parseVirtualiserHeader({p.blob.data(), p.blob.size() - 1}, h)); // stated length beyond the data
    // A blob cut short in its coefficients cannot be loaded.
    bad = p.blob;
    bad.resize(bad.size() - 100);
    for (int i = 0; i < 4; ++i) bad[1 + size_t(i)] = uint8_t(bad.size() >> (8 * i));
    const VirtualiserPresetBlob one[1] = {{bad.data(), bad.size()}};
    EXPECT_EQ(createVirtualiserWithPresets(2, 48000, one, 1), nullptr);
}

TEST(Virtualiser, PresetChoiceAndRefusals) {
    Preset mix = makePreset(0, 0xFF, 0, "mix", 2), a = makePreset(1, 0, 0x1F, "a48", 3),
           b = makePreset(4, 1, 0x1F, "b44", 4), broken = makePreset(5, 0, 0x1F, "x", 5);
    broken.blob[0] = 7;
    const VirtualiserPresetBlob set[4] = {{mix.blob.data(), mix.blob.size()}, {a.blob.data(), a.blob.size()},
                                          {b.blob.data(), b.blob.size()}, {broken.blob.data(), broken.blob.size()}};
    Ptr v(createVirtualiserWithPresets(2, 48000, set, 4));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->keys[3].valid, false);
    EXPECT_EQ(v->SetFormat(7, 48000), kFxBadArgument);
    EXPECT_EQ(v->SetFormat(2, 32000), kFxBadArgument); // mode 1 has no 32000 preset
    EXPECT_EQ(v->sampleRate, 48000u);
    EXPECT_EQ(v->SetMode(4), kFxBadArgument); // only at 44100
    EXPECT_EQ(v->GetMode(), 1);
    EXPECT_EQ(v->SetMode(5), kFxBadArgument); // its blob does not parse
    EXPECT_EQ(v->SetMode(0), kFxOk);
    EXPECT_EQ(v->SetFormat(2, 32000), kFxOk); // mixdown at any rate
    EXPECT_EQ(v->SetFormat(6, 44100), kFxOk);
    EXPECT_EQ(v->SetMode(4), kFxOk);
    EXPECT_EQ(v->loadedPreset, 2);
}

// Mixdown of six channels: LFE reaches both outputs through L and R, the
// output lags by 512 frames.
TEST(Virtualiser, MixdownOfSixChannels) {
    Preset mix = makePreset(0, 0xFF, 0, "mix", 6), a = makePreset(1, 0, 0x1F, "a", 9);
    const VirtualiserPresetBlob set[2] = {{mix.blob.data(), mix.blob.size()}, {a.blob.data(), a.blob.size()}};
    Ptr v(createVirtualiserWithPresets(6, 48000, set, 2));
    ASSERT_TRUE(v);
    ASSERT_EQ(v->SetMode(0), kFxOk);
    const int frames = 1200;
    std::vector<int16_t> in(size_t(frames * 6)), out(size_t(frames * 2));
    const int16_t ch[6] = {1000, -2000, 3000, 400, 500, -600}; // L R C LFE Ls Rs
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < 6; ++c) in[size_t(f * 6 + c)] = ch[c];
    v->Process16ToStereo(out.data(), in.data(), frames);
    const double c = 5792.0 / 16384.0; // 0.3535 as stored
    const double l = 0.5 * (1000 + 400) + c * 3000 + 0.5 * 500, r = 0.5 * (-2000 + 400) + c * 3000 + 0.5 * -600;
    for (int f = 0; f < frames; ++f) {
        ASSERT_NEAR(out[size_t(2 * f)], f < 512 ? 0.0 : l, 1.0) << f;
        ASSERT_NEAR(out[size_t(2 * f + 1)], f < 512 ? 0.0 : r, 1.0) << f;
    }
}

// Every position and the tail against direct convolution: each ear is the sum
// over positions of input * direct filter plus (send-weighted sum) * tail.
TEST(Virtualiser, ConvolutionMatchesDirectSum) {
    Preset a = makePreset(1, 0, 0x1F, "a", 7, {1.0f, 0.5f, 1.0f, 0.25f, 0.75f});
    const VirtualiserPresetBlob set[1] = {{a.blob.data(), a.blob.size()}};
    Ptr v(createVirtualiserWithPresets(6, 48000, set, 1));
    ASSERT_TRUE(v);
    const int frames = 512 * 16, ch = 6;
    std::mt19937 gen(8);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> in(size_t(frames * ch)), out(size_t(frames * 2));
    for (float& x : in) x = d(gen);
    for (int f = 0; f < frames;) {
        const int n = std::min(frames - f, 333);
        v->ProcessToFloatStereo(&out[size_t(2 * f)], &in[size_t(f * ch)], n);
        f += n;
    }
    // Positions L C R Ls Rs from channels 0+3, 2, 1+3, 4, 5.
    std::vector<std::vector<double>> pos(5, std::vector<double>(size_t(frames)));
    for (int f = 0; f < frames; ++f) {
        const size_t b = size_t(f * ch);
        pos[0][size_t(f)] = double(in[b]) + in[b + 3];
        pos[1][size_t(f)] = in[b + 2];
        pos[2][size_t(f)] = double(in[b + 1]) + in[b + 3];
        pos[3][size_t(f)] = in[b + 4];
        pos[4][size_t(f)] = in[b + 5];
    }
    const float send[5] = {1.0f, 0.5f, 1.0f, 0.25f, 0.75f};
    double worst = 0, peak = 0;
    for (int e = 0; e < 2; ++e)
        for (int t = 512 * 14; t < frames - 512; t += 37) { // outputs lag by 512 frames
            const int n = t - 512;
            double y = 0;
            for (int p = 0; p < 5; ++p)
                for (int k = 0; k < 1024 && k <= n; ++k) {
                    const float h = a.pos[size_t((p * 2 + e) * 1024 + k)];
                    y += h * pos[size_t(p)][size_t(n - k)];
                }
            for (int k = 0; k < 6144 && k <= n; ++k) {
                double s = 0;
                for (int p = 0; p < 5; ++p) s += send[p] * pos[size_t(p)][size_t(n - k)];
                y += a.tail[size_t(e * 6144 + k)] * s;
            }
            worst = std::max(worst, std::fabs(out[size_t(2 * t + e)] - y));
            peak = std::max(peak, std::fabs(y));
        }
    EXPECT_GT(peak, 0.1);
    EXPECT_LT(worst, 1e-4 * std::max(1.0, peak));
    for (int f = 0; f < 512; ++f) ASSERT_EQ(out[size_t(2 * f)], 0.0f);
}

// The stored presets: eleven keys as listed, and a left source louder at the
// left ear than at the right through the first headphone preset.
TEST(Virtualiser, StoredPresets) {
    Ptr v(createVirtualiser(2, 48000));
    ASSERT_TRUE(v);
    const int modes[11] = {0, 1, 2, 3, 1, 2, 3, 4, 4, 5, 5};
    const uint32_t rates[11] = {0, 48000, 48000, 48000, 44100, 44100, 44100, 48000, 44100, 48000, 44100};
    for (int i = 0; i < 11; ++i) {
        EXPECT_TRUE(v->keys[i].valid) << i;
        EXPECT_EQ(v->keys[i].mode, modes[i]) << i;
        EXPECT_EQ(v->keys[i].rate, rates[i]) << i;
    }
    EXPECT_TRUE(v->keys[0].anyRate);
    ASSERT_EQ(v->SetFormat(6, 44100), kFxOk);
    EXPECT_EQ(v->SetMode(4), kFxOk);
    EXPECT_EQ(v->loadedPreset, 8);
    EXPECT_EQ(v->SetMode(6), kFxBadArgument);
    ASSERT_EQ(v->SetMode(1), kFxOk);
    ASSERT_EQ(v->SetFormat(2, 48000), kFxOk);
    const int frames = 512 * 12;
    std::mt19937 gen(4);
    std::uniform_real_distribution<float> d(-0.3f, 0.3f);
    std::vector<float> in(size_t(frames * 2), 0.0f), out(size_t(frames * 2));
    for (int f = 0; f < frames; ++f) in[size_t(2 * f)] = d(gen);
    v->ProcessToFloatStereo(out.data(), in.data(), frames);
    double el = 0, er = 0;
    for (int f = 512 * 2; f < frames; ++f) el += out[size_t(2 * f)] * out[size_t(2 * f)], er += out[size_t(2 * f + 1)] * out[size_t(2 * f + 1)];
    EXPECT_GT(el, 2.0 * er);
    EXPECT_GT(el, 0.0);
}

} // namespace
} // namespace mrv
