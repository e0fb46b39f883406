// The bass manager through its factory: refusals, the logical-to-position
// map, levels, and every row of the switch table against a double-precision
// model written here (bilinear Butterworth sections, the table's gains).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "audio/effects/dsp/effect_status.h"
#include "audio/effects/multichannel/bass_manager.h"

namespace mrv {
namespace {

using Ptr = std::unique_ptr<CBassManager>;

// Second-order Butterworth section by the prewarped bilinear transform.
struct RefBiquad {
    double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    // Worked example: fc 100 and fs 44100 give k ≈ 0.0071239 and n ≈ 0.98998. The high-pass row is
    // then about 0.98998, -1.97995, 0.98998, which agrees with the module's fixed 44100 row.
    RefBiquad(bool highPass, double fc, double fs) {
        const double k = std::tan(std::numbers::pi * fc / fs), r2 = std::sqrt(2.0);
        const double n = 1.0 / (1.0 + r2 * k + k * k);
        const double g = highPass ? n : k * k * n;
        b0 = g, b1 = highPass ? -2.0 * g : 2.0 * g, b2 = g;
        a1 = 2.0 * (k * k - 1.0) * n, a2 = (1.0 - r2 * k + k * k) * n;
    }
    // Direct form I, filtering the vector in place; the state carries over between calls.
    void run(std::vector<double>& v) {
        for (double& x : v) {
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1, x1 = x, y2 = y1, y1 = y;
            x = y;
        }
    }
};

// The switch table in double precision over whole planes (the filters are
// linear and time-invariant, so block boundaries do not matter).
std::vector<std::vector<double>> model(std::vector<std::vector<double>> P, int sub, int redirect, int large,
                                       double fs, double xover) {
    // The eight-channel layout uses its own boost, trim and down gains; sumTrim is shared by both
    // layouts.
    const bool eight = P.size() == 8;
    const double boost = eight ? 3.7584 : 3.1623, trim = eight ? 0.1496 : 0.1778;
    const double down = eight ? 0.2818 : 0.3981, sumTrim = 0.5957;
    auto scale = [](std::vector<double>& v, double g) {
        for (double& x : v) x *= g;
    };
    auto addInto = [](const std::vector<double>& s, std::vector<double>& d) {
        for (size_t i = 0; i < d.size(); ++i) d[i] += s[i];
    };
    // Large fronts leave planes 0 and 1 out of the high-passed mains; plane 3 is the bass plane
    // that collects the redirected signal.
    std::vector<int> mains = large ? std::vector<int>{2, 4, 5} : std::vector<int>{0, 2, 1, 4, 5};
    if (eight) mains.insert(mains.end(), {6, 7});
    // The bass plane is boosted first. With redirect, each main is added into it while still
    // full-band, and only then high-passed at 100 Hz; reversing the order would send only highs
    // into the bass plane. The sum is then trimmed and low-passed at the crossover.
    if (sub) {
        scale(P[3], boost);
        if (redirect)
            for (int m : mains) {
                addInto(P[size_t(m)], P[3]);
                RefBiquad(true, 100.0, fs).run(P[size_t(m)]);
            }
        scale(P[3], trim);
        RefBiquad(false, xover, fs).run(P[3]);
    } else if (large) {
        std::fill(P[3].begin(), P[3].end(), 0.0);
        for (auto& p : P) scale(p, down);
        for (int m : mains) {
            addInto(P[size_t(m)], P[3]);
            RefBiquad(true, 100.0, fs).run(P[size_t(m)]);
        }
        scale(P[3], sumTrim);
        RefBiquad(false, xover, fs).run(P[3]);
        addInto(P[3], P[0]);
        addInto(P[3], P[1]);
        std::fill(P[3].begin(), P[3].end(), 0.0);
    }
    return P;
}

// Refused formats leave channelCount 0 and the crossover at 100. Levels are dB in 16.16: a request
// of 15 dB is clamped to 10 dB (655360), and -12 dB is clamped to -10 dB.
TEST(BassManager, RefusalsAndSettings) {
    Ptr b(createBassManager(20, 1));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetBypass(), 1);
    EXPECT_EQ(b->SetFormat(4, 48000, 100), kFxBadArgument);
    EXPECT_EQ(b->SetFormat(6, 96000, 100), kFxBadArgument);
    EXPECT_EQ(b->SetFormat(6, 48000, 24000), kFxBadArgument);
    EXPECT_EQ(b->SetFormat(6, 48000, 0), kFxBadArgument);
    EXPECT_EQ(b->channelCount, 0);
    EXPECT_EQ(b->crossoverHz, 100);
    EXPECT_EQ(b->SetChannelLevel(2, 15 * 65536), 655360);
    EXPECT_EQ(b->SetChannelLevel(9, 65536), 0);
    EXPECT_EQ(b->GetChannelLevel(2), 655360);
    EXPECT_EQ(b->SetChannelDelay(8, 5), 0);
    EXPECT_EQ(b->GetChannelDelay(8), 0);
    // The 10 dB level becomes a gain of 10^0.5 ≈ 3.1623 once a format is accepted.
    ASSERT_EQ(b->SetFormat(6, 48000, 80), kFxOk); // the level set earlier applies now
    EXPECT_NEAR(b->positionGain[2], std::pow(10.0, 0.5), 3.1623 * 0.003);
    EXPECT_EQ(b->crossover[3]->order, 2);
    EXPECT_EQ(b->SetChannelLevel(2, -12 * 65536), -655360);
}

// Six channels with layout 1: logical 6 sits at position 4, logical 4 has no
// position; an impulse shows which positions are delayed.
TEST(BassManager, LayoutMapsDelays) {
    Ptr b(createBassManager(20, 1));
    ASSERT_TRUE(b);
    ASSERT_EQ(b->SetFormat(6, 48000, 100), kFxOk);
    // The call echoes the stored milliseconds, even though logical 4 has no position in this
    // layout.
    EXPECT_EQ(b->SetChannelDelay(4, 2), 2);
    EXPECT_EQ(b->GetChannelDelay(4), 2);
    EXPECT_EQ(b->SetChannelDelay(6, 1), 1);
    EXPECT_EQ(b->MapChannel(6), 4);
    EXPECT_EQ(b->MapChannel(4), -1);
    std::vector<float> buf(6 * 300, 0.0f);
    for (int c = 0; c < 6; ++c) buf[size_t(c)] = 1.0f;
    b->ProcessInterleaved(buf.data(), buf.data(), 300);
    for (int c = 0; c < 6; ++c) {
        // Logical 6's 1 ms at 48000 Hz is 48 frames on position 4; every other position passes the
        // impulse through at frame 0.
        const int at = c == 4 ? 48 : 0;
        for (int f = 0; f < 300; ++f) ASSERT_EQ(buf[size_t(f * 6 + c)], f == at ? 1.0f : 0.0f) << c << " " << f;
    }
}

// Every switch combination on six and eight channels, noise in, blocks of
// odd sizes in place, against the model; bypassed it only applies levels.
TEST(BassManager, SwitchTableMatchesModel) {
    struct Case {
        int bypass, sub, redirect, large;
    };
    const Case cases[] = {{1, 1, 1, 1}, {0, 1, 0, 1}, {0, 1, 1, 1}, {0, 1, 1, 0}, {0, 0, 1, 1}, {0, 0, 0, 0}};
    const int frames = 3000;
    for (int ch : {6, 8})
        for (const Case& k : cases) {
            Ptr b(createBassManager(20, 0));
            ASSERT_TRUE(b);
            ASSERT_EQ(b->SetFormat(ch, 44100, 80), kFxOk);
            b->SetBypass(k.bypass), b->SetSubwoofer(k.sub), b->SetBassRedirect(k.redirect), b->SetLargeFronts(k.large);
            // Each channel count and switch combination gets its own reproducible noise seed.
            std::mt19937 gen(unsigned(ch * 100 + k.sub * 4 + k.redirect * 2 + k.large));
            std::uniform_real_distribution<float> d(-1.0f, 1.0f);
            std::vector<float> buf(size_t(frames * ch));
            for (float& x : buf) x = d(gen);
            std::vector<std::vector<double>> P(size_t(ch), std::vector<double>(static_cast<size_t>(frames)));
            for (int f = 0; f < frames; ++f)
                for (int c = 0; c < ch; ++c) P[size_t(c)][size_t(f)] = buf[size_t(f * ch + c)];
            if (!k.bypass) P = model(P, k.sub, k.redirect, k.large, 44100.0, 80.0);
            for (int f = 0; f < frames;) {
                // The block sizes vary, e.g. 1, 8, 64 and 12 frames for the first four blocks.
                const int n = std::min(frames - f, 1 + (f * 7) % 500);
                b->ProcessInterleaved(&buf[size_t(f * ch)], &buf[size_t(f * ch)], n);
                f += n;
            }
            double worst = 0;
            for (int f = 0; f < frames; ++f)
                for (int c = 0; c < ch; ++c)
                    worst = std::max(worst, std::fabs(buf[size_t(f * ch + c)] - P[size_t(c)][size_t(f)]));
            // The tolerance absorbs the difference between the module's single-precision
            // processing and the double-precision model.
            EXPECT_LT(worst, 1e-3) << ch << " ch, case " << k.sub << k.redirect << k.large << " bypass " << k.bypass;
        }
}

} // namespace
} // namespace mrv
