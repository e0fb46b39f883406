// The modules run their copies, (de)interleaves, products and conversions
// through the dispatched primitives: the same input through the generic and
// the SSE2 column must give the same output (bit for bit, except the 16-bit
// conversion, where the SSE2 form rounds to nearest and the generic form
// truncates: one step apart at most).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "audio/effects/multichannel/bass_manager.h"
#include "audio/effects/multichannel/delay_effect.h"
#include "audio/effects/multichannel/mixing_matrix.h"
#include "audio/effects/multichannel/multichannel_dynamics.h"
#include "audio/effects/multichannel/surround_delay.h"
#include "tests/support/simd_forms.h"

namespace mrv {
namespace {

using test::expectColumnsMatchGeneric;

TEST(SimdForms, DelaySurroundBassAndMatrixAreBitExact) {
    const int frames = 1000, ch = 8;
    const std::vector<float> x = test::randomFloats(size_t(frames * ch), 1, -30000.0f, 30000.0f);
    // Each factory lambda builds a fresh object, so every column starts from the same settings and
    // state.
    expectColumnsMatchGeneric<CDelayEffect>(
        [] {
            CDelayEffect* e = createDelayEffect(10);
            e->SetFormat(8, 48000);
            // Channel c gets a delay of c, so every channel's delay line differs.
            for (uint32_t c = 0; c < 8; ++c) e->SetChannelDelay(c, int32_t(c));
            return e;
        },
        [&](CDelayEffect& e) {
            // The copy is processed in place, so the shared input x stays unchanged for the other
            // column.
            std::vector<float> y = x;
            e.ProcessInterleaved(y.data(), y.data(), frames);
            return y;
        });
    expectColumnsMatchGeneric<CSurroundDelay>(
        [] {
            CSurroundDelay* e = createSurroundDelay(20);
            e->SetFormat(8, 44100);
            // Only channel 5 is delayed; the other seven keep the default.
            e->SetChannelDelay(5, 7);
            return e;
        },
        [&](CSurroundDelay& e) {
            std::vector<float> y = x;
            e.ProcessInterleaved(y.data(), y.data(), frames);
            return y;
        });
    expectColumnsMatchGeneric<CBassManager>(
        [] {
            CBassManager* b = createBassManager(20, 0);
            b->SetFormat(8, 48000, 90);
            // These setters are chained with the comma operator and run left to right.
            b->SetBypass(0), b->SetBassRedirect(1), b->SetLargeFronts(0);
            b->SetChannelDelay(2, 3), b->SetChannelLevel(4, -3 * 65536);
            return b;
        },
        [&](CBassManager& b) {
            std::vector<float> y = x;
            b.ProcessInterleaved(y.data(), y.data(), frames);
            return y;
        });
    expectColumnsMatchGeneric<CMixingMatrix>(
        [] {
            CMixingMatrix* m = createMixingMatrix();
            m->SetLayout(8, 6);
            std::vector<MixingCell> cells(48);
            std::vector<int8_t> w(48);
            // There are 8 × 6 = 48 cells. Every fifth is muted, levels run from 0 to -6 dB, and
            // weights cycle through -1, 0, +1.
            for (int i = 0; i < 48; ++i) cells[size_t(i)] = {i % 5 == 0, -(i % 7) * 65536}, w[size_t(i)] = int8_t(i % 3 - 1);
            // SetGains takes bytes: 48 cells × 8.
            int32_t size = 48 * 8;
            m->SetGains(cells.data(), &size);
            size = 48;
            m->SetCellWeights(w.data(), &size);
            return m;
        },
        [&](CMixingMatrix& m) {
            // The run produces six output channels from the eight-channel input x, matching the 8
            // × 6 layout.
            std::vector<float> y(size_t(frames * 6));
            m.Process(x.data(), y.data(), frames);
            return y;
        });
}

TEST(SimdForms, DynamicsSixteenBitWithinOneStep) {
    const int frames = 2000, ch = 2;
    const std::vector<float> f = test::randomFloats(size_t(frames * ch), 2, -40000.0f, 40000.0f);
    std::vector<int16_t> in(f.size());
    // Values are clamped to the 16-bit range before the cast, because converting an out-of-range
    // float to int16_t is undefined.
    for (size_t i = 0; i < f.size(); ++i) in[i] = int16_t(std::fmax(-32768.0f, std::fmin(32767.0f, f[i])));
    expectColumnsMatchGeneric<CMultiChannelDynamics>(
        [] {
            CMultiChannelDynamics* d = createMultiChannelDynamics();
            d->SetFormat(2, 48000);
            d->SetCurve(-6 * 65536, -12 * 65536, -60 * 65536, -80 * 65536, 3.0f, 0.5f, -1);
            d->SetFullScale(32768.0f, -1);
            d->SetStagesEnabled(1, -1);
            return d;
        },
        [&](CMultiChannelDynamics& d) {
            std::vector<int16_t> y(in.size());
            d.ProcessInterleaved16s(in.data(), y.data(), frames);
            // The 16-bit output is widened to float, the form the run lambdas return for
            // comparison.
            return std::vector<float>(y.begin(), y.end());
        },
        1.0);
}

} // namespace
} // namespace mrv
