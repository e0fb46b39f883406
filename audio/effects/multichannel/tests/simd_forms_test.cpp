// The modules run their copies, (de)interleaves, products and conversions
// through the dispatched primitives: the same input through the generic and
// the SSE2 column must give the same output (bit for bit, except the 16-bit
// conversion, where the SSE2 form rounds to nearest and the generic form
// truncates: one step apart at most).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "audio/effects/multichannel/bass_manager.h"
#include "audio/effects/multichannel/delay_effect.h"
#include "audio/effects/multichannel/mixing_matrix.h"
#include "audio/effects/multichannel/multichannel_dynamics.h"
#include "audio/effects/multichannel/surround_delay.h"
#include "audio/primitives/dispatch.h"
#include "tests/support/float_eval.h"

namespace mrv {
namespace {

// Generic and SSE2 primitives agree bit for bit, except on the x87 unit
// whose extended intermediates may round a float result differently: a few
// float places of the signal's scale, which sums of products may cancel to.
template <typename T>
void expectFormsMatch(const std::vector<T>& g, const std::vector<T>& s) {
    if constexpr (std::is_floating_point_v<T>) {
        if (test::kExtendedFloatEval) {
            ASSERT_EQ(g.size(), s.size());
            double peak = 0;
            for (T v : g) peak = std::max(peak, std::fabs(double(v)));
            for (size_t i = 0; i < g.size(); ++i)
                EXPECT_LE(std::fabs(double(s[i]) - double(g[i])), 1e-6 * peak) << i << " " << g[i] << " " << s[i];
            return;
        }
    }
    EXPECT_EQ(g, s);
}

std::vector<float> noise(size_t n, unsigned seed, float amp) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(-amp, amp);
    std::vector<float> v(n);
    for (float& x : v) x = d(g);
    return v;
}

// Runs `make` twice (objects made before either column is chosen) and
// `run` once under each column.
template <class T, class Make, class Run>
void bothColumns(Make make, Run run, std::vector<float>& generic, std::vector<float>& sse2) {
    mrvInit();
    std::unique_ptr<T> a(make()), b(make());
    ASSERT_TRUE(a && b);
    ASSERT_EQ(mrvFillDispatchSlots(kMrvColumnGeneric), 1);
    generic = run(*a);
    const bool haveSse2 = mrvFillDispatchSlots(kMrvColumnSse2) == 1;
    sse2 = haveSse2 ? run(*b) : generic;
    mrvResetDispatchForTest();
    mrvInit();
}

TEST(SimdForms, DelaySurroundBassAndMatrixAreBitExact) {
    const int frames = 1000, ch = 8;
    const std::vector<float> x = noise(size_t(frames * ch), 1, 30000.0f);
    std::vector<float> g, s;
    bothColumns<CDelayEffect>(
        [] {
            CDelayEffect* e = createDelayEffect(10);
            e->SetFormat(8, 48000);
            for (uint32_t c = 0; c < 8; ++c) e->SetChannelDelay(c, int32_t(c));
            return e;
        },
        [&](CDelayEffect& e) {
            std::vector<float> y = x;
            e.ProcessInterleaved(y.data(), y.data(), frames);
            return y;
        },
        g, s);
    expectFormsMatch(g, s);
    bothColumns<CSurroundDelay>(
        [] {
            CSurroundDelay* e = createSurroundDelay(20);
            e->SetFormat(8, 44100);
            e->SetChannelDelay(5, 7);
            return e;
        },
        [&](CSurroundDelay& e) {
            std::vector<float> y = x;
            e.ProcessInterleaved(y.data(), y.data(), frames);
            return y;
        },
        g, s);
    expectFormsMatch(g, s);
    bothColumns<CBassManager>(
        [] {
            CBassManager* b = createBassManager(20, 0);
            b->SetFormat(8, 48000, 90);
            b->SetBypass(0), b->SetBassRedirect(1), b->SetLargeFronts(0);
            b->SetChannelDelay(2, 3), b->SetChannelLevel(4, -3 * 65536);
            return b;
        },
        [&](CBassManager& b) {
            std::vector<float> y = x;
            b.ProcessInterleaved(y.data(), y.data(), frames);
            return y;
        },
        g, s);
    expectFormsMatch(g, s);
    bothColumns<CMixingMatrix>(
        [] {
            CMixingMatrix* m = createMixingMatrix();
            m->SetLayout(8, 6);
            std::vector<MixingCell> cells(48);
            std::vector<int8_t> w(48);
            for (int i = 0; i < 48; ++i) cells[size_t(i)] = {i % 5 == 0, -(i % 7) * 65536}, w[size_t(i)] = int8_t(i % 3 - 1);
            int32_t size = 48 * 8;
            m->SetGains(cells.data(), &size);
            size = 48;
            m->SetCellWeights(w.data(), &size);
            return m;
        },
        [&](CMixingMatrix& m) {
            std::vector<float> y(size_t(frames * 6));
            m.Process(x.data(), y.data(), frames);
            return y;
        },
        g, s);
    expectFormsMatch(g, s);
}

TEST(SimdForms, DynamicsSixteenBitWithinOneStep) {
    const int frames = 2000, ch = 2;
    const std::vector<float> f = noise(size_t(frames * ch), 2, 40000.0f);
    std::vector<int16_t> in(f.size());
    for (size_t i = 0; i < f.size(); ++i) in[i] = int16_t(std::fmax(-32768.0f, std::fmin(32767.0f, f[i])));
    std::vector<float> g, s;
    bothColumns<CMultiChannelDynamics>(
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
            return std::vector<float>(y.begin(), y.end());
        },
        g, s);
    ASSERT_EQ(g.size(), s.size());
    for (size_t i = 0; i < g.size(); ++i) ASSERT_LE(std::fabs(g[i] - s[i]), 1.0f) << i;
}

} // namespace
} // namespace mrv
