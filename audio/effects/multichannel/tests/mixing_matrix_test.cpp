// The mixing matrix through its factory: refusals, the cell gain rule, and
// mixes of noise against a direct double-precision sum.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "audio/effects/dsp/effect_status.h"
#include "audio/effects/multichannel/mixing_matrix.h"

namespace mrv {
namespace {

using Ptr = std::unique_ptr<CMixingMatrix>;

TEST(MixingMatrix, Refusals) {
    Ptr m(createMixingMatrix());
    ASSERT_TRUE(m);
    // Both layouts are refused, so the 2x2 layout below is the first one that is stored.
    EXPECT_EQ(m->SetLayout(3, 2), kFxBadArgument);
    EXPECT_EQ(m->SetLayout(2, 1), kFxBadArgument);
    // A refused layout stores nothing, so inputs keeps its initial 0.
    EXPECT_EQ(m->inputs, 0);
    ASSERT_EQ(m->SetLayout(2, 2), kFxOk);
    MixingCell cells[4] = {};
    int32_t size = 8;
    // A wrong size is refused and the required size is written back through the pointer.
    EXPECT_EQ(m->SetGains(cells, &size), kFxBadArgument);
    // SetGains counts bytes, 8 per cell, so a 2x2 layout needs 4 × 8 = 32.
    EXPECT_EQ(size, 32);
    int8_t w[4] = {};
    size = 3;
    // SetCellWeights counts one byte per weight, so a 2x2 layout needs 4.
    EXPECT_EQ(m->SetCellWeights(w, &size), kFxBadArgument);
    EXPECT_EQ(size, 4);
}

// Weights 0 after Init give silence; +6 dB with weight 1 is limited to 1;
// weight -1 inverts; a muted output is silent.
TEST(MixingMatrix, CellGainRule) {
    Ptr m(createMixingMatrix());
    ASSERT_TRUE(m);
    ASSERT_EQ(m->SetLayout(2, 4), kFxOk);
    MixingCell cells[8] = {};
    // The first field is the mute flag, so every cell starts muted at 0 dB and only the four cells
    // set below are heard.
    for (auto& c : cells) c = {1, 0};
    // A cell's index is input × outputs + output, and levels are in dB × 65536. Here input 0 goes
    // to output 0 at +6 dB.
    cells[0 * 4 + 0] = {0, 6 * 65536};
    cells[1 * 4 + 1] = {0, 0};
    // Both inputs reach output 2 at -6 dB, giving a scaled sum of left and right.
    cells[0 * 4 + 2] = {0, -6 * 65536};
    cells[1 * 4 + 2] = {0, -6 * 65536};
    // The size is in bytes, here 8 cells × 8 = 64.
    int32_t size = int32_t(sizeof cells);
    ASSERT_EQ(m->SetGains(cells, &size), kFxOk);
    const float in[2 * 3] = {1.0f, 2.0f, -3.0f, 0.5f, 0.25f, 4.0f};
    std::vector<float> out(4 * 3, 99.0f);
    m->Process(in, out.data(), 3);
    // The 99 fill must be overwritten: after SetGains alone every cell's weight is still 0.
    for (float v : out) EXPECT_EQ(v, 0.0f); // no weights yet
    // Index 5 is input 1 to output 1 (1 × 4 + 1). Its weight of -1 inverts the right channel
    // there.
    const int8_t w[8] = {1, 1, 1, 1, 1, -1, 1, 1};
    size = 8;
    ASSERT_EQ(m->SetCellWeights(w, &size), kFxOk);
    // Cell 0 asked for +6 dB, about 1.995, but a gain is capped at 1 before the weight scales it.
    EXPECT_EQ(m->gains[0], 1.0f);
    m->Process(in, out.data(), 3);
    // 10^(-6/20) is about 0.5012.
    const double half = std::pow(10.0, -6.0 / 20.0);
    for (int f = 0; f < 3; ++f) {
        const double l = in[f * 2], r = in[f * 2 + 1];
        EXPECT_FLOAT_EQ(out[size_t(f * 4 + 0)], float(l));
        EXPECT_FLOAT_EQ(out[size_t(f * 4 + 1)], float(-r));
        EXPECT_NEAR(out[size_t(f * 4 + 2)], (l + r) * half, 1e-3 * std::fabs(l + r));
        EXPECT_EQ(out[size_t(f * 4 + 3)], 0.0f); // every cell of output 3 muted
    }
}

// Random levels, weights and mutes for every layout pair, 200 frames (blocks
// of 96, 96, 8), against the direct sum.
TEST(MixingMatrix, MixesLikeTheDirectSum) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    const int frames = 200;
    for (int ni : {1, 2, 4, 6, 8})
        for (int no : {2, 4, 6, 8}) {
            Ptr m(createMixingMatrix());
            ASSERT_TRUE(m);
            ASSERT_EQ(m->SetLayout(ni, no), kFxOk);
            std::vector<MixingCell> cells(size_t(ni * no));
            std::vector<int8_t> w(cells.size());
            std::vector<double> g(cells.size());
            for (size_t i = 0; i < cells.size(); ++i) {
                // Levels range from -20 to +4 dB, so some cells exceed 0 dB and exercise the cap
                // at 1.
                const int dB = int(gen() % 25) - 20;
                cells[i] = {gen() % 4 == 0 ? 1 : 0, dB * 65536};
                w[i] = int8_t(int(gen() % 3) - 1);
                // The expected gain is 0 for a muted cell, else weight × min(1, 10^(dB/20)), with
                // weights of -1, 0 or +1.
                g[i] = cells[i].mute ? 0.0 : w[i] * std::min(1.0, std::pow(10.0, dB / 20.0));
            }
            int32_t size = int32_t(cells.size() * sizeof(MixingCell));
            ASSERT_EQ(m->SetGains(cells.data(), &size), kFxOk);
            size = int32_t(w.size());
            ASSERT_EQ(m->SetCellWeights(w.data(), &size), kFxOk);
            // The output has one extra slot filled with 7, which catches writes past the last
            // frame.
            std::vector<float> in(size_t(frames * ni)), out(size_t(frames * no) + 1, 7.0f);
            for (float& x : in) x = d(gen);
            m->Process(in.data(), out.data(), frames);
            for (int f = 0; f < frames; ++f)
                for (int k = 0; k < no; ++k) {
                    double want = 0;
                    for (int j = 0; j < ni; ++j) want += g[size_t(j * no + k)] * in[size_t(f * ni + j)];
                    // The tolerance grows with the input count, since each input adds float
                    // rounding to the sum.
                    ASSERT_NEAR(out[size_t(f * no + k)], want, 2e-3 * ni) << ni << "x" << no;
                }
            EXPECT_EQ(out.back(), 7.0f); // nothing written past the frames
        }
}

} // namespace
} // namespace mrv
