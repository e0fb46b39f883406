// The matrix decoder through its factory: settings and refusals, silence,
// the lag of an impulse, and the steady-state decode of hard-left,
// hard-right, centre and surround signals on each layout.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "audio/effects/multichannel/matrix_decoder.h"

namespace mrv {
namespace {

using Ptr = std::unique_ptr<CMatrixDecoder>;

TEST(MatrixDecoder, SettingsAndRefusals) {
    Ptr d(createMatrixDecoder());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->SetDimension(15), 7);
    EXPECT_EQ(d->SetCentreWidth(-1), 3);
    EXPECT_EQ(d->SetDecodingMode(11), 3);
    EXPECT_EQ(d->SetDecodingMode(0), 0);
    EXPECT_EQ(d->InitForRate(44100), 1);
    EXPECT_EQ(d->rateIndex, 1);
    EXPECT_EQ(d->InitForRate(32000), 0);
    EXPECT_EQ(d->rateIndex, 1);
    EXPECT_EQ(d->SetOutputChannels(5), 0);
    EXPECT_EQ(d->outputChannels, 6);
    EXPECT_EQ(d->SetOutputChannels(8), 1);
    EXPECT_EQ(d->outputConfig, 9);
    EXPECT_EQ(d->SetControlFlag3(5), 1);
    EXPECT_EQ(d->GetControlFlag3(), 1);
}

// Decodes `frames` of a stereo signal in 32-bit form (scale 32768) with calls
// of odd lengths, some longer than 140 frames.
std::vector<int32_t> decode(CMatrixDecoder& d, const std::vector<int32_t>& in, int frames) {
    std::vector<int32_t> out(size_t(frames * d.outputChannels) + 1, 12345);
    for (int f = 0, k = 0; f < frames; ++k) {
        const int n = std::min(frames - f, 1 + (k * 53) % 300);
        d.ProcessInterleaved32(&in[size_t(2 * f)], &out[size_t(f * d.outputChannels)], n, 32768);
        f += n;
    }
    EXPECT_EQ(out.back(), 12345);
    out.pop_back();
    return out;
}

TEST(MatrixDecoder, SilenceAndImpulseLag) {
    for (int ch : {4, 6, 8}) {
        Ptr d(createMatrixDecoder());
        ASSERT_TRUE(d);
        ASSERT_EQ(d->SetOutputChannels(ch), 1);
        ASSERT_EQ(d->InitForRate(48000), 1);
        d->SetDecodingMode(1);
        const int frames = 1000;
        // (v - 1) / scale: the value 1 is silence.
        std::vector<int32_t> in(size_t(2 * frames), 1);
        std::vector<int32_t> out = decode(*d, in, frames);
        for (int32_t v : out) ASSERT_EQ(v, 0) << ch;
        Ptr e(createMatrixDecoder());
        ASSERT_EQ(e->SetOutputChannels(ch), 1);
        e->SetDecodingMode(1);
        in[0] = 1 + 16384, in[1] = 1 + 16384;
        out = decode(*e, in, frames);
        int first = -1;
        for (int f = 0; f < frames && first < 0; ++f)
            for (int c = 0; c < ch; ++c)
                if (out[size_t(f * ch + c)] != 0) first = f;
        EXPECT_EQ(first, 8 + 240) << ch; // 8 frames of buffering plus 5 ms of audio path
    }
}

// Steady-state levels of each output channel for a 1 kHz input of the given
// left and right amplitudes, after 1.5 s of settling.
std::vector<double> levels(int ch, int mode, double l, double r) {
    Ptr d(createMatrixDecoder());
    EXPECT_EQ(d->SetOutputChannels(ch), 1);
    d->SetDecodingMode(mode);
    const int frames = 96000;
    std::vector<int32_t> in(size_t(2 * frames));
    for (int f = 0; f < frames; ++f) {
        const double s = 16000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * f / 48000.0);
        in[size_t(2 * f)] = int32_t(std::lround(l * s)) + 1;
        in[size_t(2 * f + 1)] = int32_t(std::lround(r * s)) + 1;
    }
    const std::vector<int32_t> out = decode(*d, in, frames);
    std::vector<double> rms(static_cast<size_t>(ch), 0.0);
    for (int f = frames - 4800; f < frames; ++f)
        for (int c = 0; c < ch; ++c) rms[size_t(c)] += double(out[size_t(f * ch + c)]) * out[size_t(f * ch + c)];
    for (double& v : rms) v = std::sqrt(v / 4800.0) / (16000.0 / std::sqrt(2.0));
    return rms;
}

// Channel indices in the 6-channel frame: L R C LFE Ls Rs.
TEST(MatrixDecoder, SteersHardLeftRightCentreAndSurround) {
    for (int mode : {1, 3}) {
        const std::vector<double> left = levels(6, mode, 1.0, 0.0);
        EXPECT_GT(left[0], 0.5) << mode;
        EXPECT_LT(left[1], 0.05 * left[0]);
        EXPECT_LT(left[2], 0.1 * left[0]);
        EXPECT_EQ(left[3], 0.0);
        const std::vector<double> right = levels(6, mode, 0.0, 1.0);
        EXPECT_GT(right[1], 0.5);
        EXPECT_LT(right[0], 0.05 * right[1]);
        EXPECT_NEAR(right[1], left[0], 0.02 * left[0]);
        const std::vector<double> centre = levels(6, mode, 1.0, 1.0);
        EXPECT_GT(centre[2], 0.5);
        EXPECT_LT(centre[0], 0.1 * centre[2]);
        EXPECT_LT(centre[1], 0.1 * centre[2]);
        EXPECT_LT(centre[4] + centre[5], 0.1 * centre[2]);
        const std::vector<double> back = levels(6, mode, 1.0, -1.0);
        EXPECT_GT(back[4], 0.3);
        EXPECT_GT(back[5], 0.3);
        EXPECT_LT(back[2], 0.1 * back[4]);
    }
}

TEST(MatrixDecoder, ModeZeroGivesEqualSurroundsAndEightChannelsUseTheBacks) {
    {
        Ptr d(createMatrixDecoder());
        d->SetDecodingMode(0);
        const int frames = 4000;
        std::vector<int32_t> in(size_t(2 * frames));
        for (int f = 0; f < frames; ++f) in[size_t(2 * f)] = 1000 * (f % 7), in[size_t(2 * f + 1)] = -700 * (f % 5);
        const std::vector<int32_t> out = decode(*d, in, frames);
        bool any = false;
        for (int f = 0; f < frames; ++f) {
            ASSERT_EQ(out[size_t(f * 6 + 4)], out[size_t(f * 6 + 5)]);
            any |= out[size_t(f * 6 + 4)] != 0;
        }
        EXPECT_TRUE(any);
    }
    // 8 channels: L R C LFE Lb Rb Ls Rs; an out-of-phase signal reaches backs and surrounds.
    const std::vector<double> back = levels(8, 3, 1.0, -1.0);
    EXPECT_GT(back[4], 0.2);
    EXPECT_GT(back[6], 0.2);
    EXPECT_EQ(back[3], 0.0);
}

} // namespace
} // namespace mrv
