// Downmix rows and channel gains of the output stage against the documented
// coefficients and gain rules.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/effects/ac3/ac3.h"
#include "audio/effects/ac3/ac3_output_stage.h"

namespace {

using namespace mrv::ac3;

// Row and column indices of the 6x6 downmix matrix (downmix[out][in]); inputs and outputs use the
// same order, so a pass-through case is a diagonal.
constexpr int L = 0, C = 1, R = 2, LS = 3, RS = 4, LFE = 5;

// Runs set-up in the order the other tests here also follow: Initialise, Prepare with only the
// configuration set, then StereoRule, BuildDownmix and ComputeGains on one StreamInfo. After that,
// downmix, overload and gain can be read.
struct Stage {
    CAc3OutputStage s;
    Stage(uint16_t config, const StreamInfo& si) {
        s.Initialise();
        BlockParams p;
        p.configuration = config;
        s.Prepare(p);
        s.StereoRule(si);
        s.BuildDownmix(si);
        s.ComputeGains(si);
    }
};

// Fixing dialnorm at 31 keeps the dialogue level neutral, so only cases that set dialnorm
// themselves see it in the gain.
StreamInfo stream(int acmod, int lfeon = 0) {
    StreamInfo si;
    si.acmod = acmod;
    si.lfeon = lfeon;
    si.dialnorm = 31;
    return si;
}

// One expected cell: input column in reaches output row out with coefficient c.
struct Coef {
    int out, in;
    double c;
};

// bsmod 7 together with the karaoke flag. The 3/2 case built from it expects LS and RS routed to L
// and R at 0.707 when no karaoke levels are given.
StreamInfo karaoke(int acmod) {
    StreamInfo si = stream(acmod);
    si.bsmod = 7;
    si.karaoke = true;
    return si;
}

TEST(Ac3OutputStage, DownmixRowsFollowTheTables) {
    struct Case {
        const char* what;
        uint16_t config;
        StreamInfo si;
        std::vector<Coef> expect; // every other cell must be 0
        bool overload;
    } cases[] = {
        {"2/0 to 3/2+LFE", 0x200F, stream(2), {{L, L, 1}, {R, R, 1}}, false},
        {"3/2+LFE to 3/2+LFE", 0x200F, stream(7, 1), {{L, L, 1}, {C, C, 1}, {R, R, 1}, {LS, LS, 1}, {RS, RS, 1}, {LFE, LFE, 1}}, false},
        {"3/2 to stereo, choice 0, no extended bsi: Lt/Rt", 0x2002, stream(7),
         {{L, L, 1}, {R, R, 1}, {L, C, 0.707106781}, {R, C, 0.707106781}, {L, LS, -0.707106781}, {L, RS, -0.707106781},
          {R, LS, 0.707106781}, {R, RS, 0.707106781}},
         true},
        {"3/2 to stereo, choice 2: Lo/Ro", 0x2802, stream(7),
         {{L, L, 1}, {R, R, 1}, {L, C, 0.707106781}, {R, C, 0.707106781}, {L, LS, 0.707106781}, {R, RS, 0.707106781}},
         true},
        {"3/2 to mono", 0x2001, stream(7),
         {{C, L, 0.5}, {C, R, 0.5}, {C, C, 0.5 * 0.707106781}, {C, LS, 0.5 * 0.707106781}, {C, RS, 0.5 * 0.707106781}},
         true},
        {"1/0 to 2/2", 0x2006, stream(1), {{L, C, 0.707106781}, {R, C, 0.707106781}}, false},
        {"2/1 to 3/2", 0x2007, stream(4), {{L, L, 1}, {R, R, 1}, {LS, LS, 0.707106781}, {RS, LS, 0.707106781}}, false},
        {"karaoke 3/2 to 3/2 without karaoke levels: voices to the fronts", 0x2007, karaoke(7),
         {{L, L, 1}, {C, C, 1}, {R, R, 1}, {L, LS, 0.707106781}, {R, RS, 0.707106781}}, true},
        {"3/2+LFE to 3/2 without LFE output", 0x2007, stream(7, 1),
         {{L, L, 1}, {C, C, 1}, {R, R, 1}, {LS, LS, 1}, {RS, RS, 1}}, false},
    };
    // Each case spreads its sparse list over a zeroed 6x6 matrix, so any stray nonzero cell fails.
    // Overload is expected exactly in the cases where some output row sums past 1, e.g. Lo/Ro's L
    // row 1 + 0.707 + 0.707 = 2.414; 2/1 to 3/2 keeps every row at 1 or below.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stage st(c.config, c.si);
        double want[6][6] = {};
        for (const Coef& k : c.expect) want[k.out][k.in] = k.c;
        for (int o = 0; o < 6; ++o)
            for (int i = 0; i < 6; ++i) EXPECT_NEAR(st.s.downmix[o][i], want[o][i], 1e-9) << o << " <- " << i;
        EXPECT_EQ(st.s.overload, c.overload);
    }
}

// Gains before the dialogue level (dialnorm 31 = 1.0).
// Karaoke levels: each voice panned by a x cos((1 -+ p) pi / 4) on two fronts.
TEST(Ac3OutputStage, KaraokeLevelsPanTheVoices) {
    // Read as (amplitude, pan) pairs: V1 (0.8, 1.0) on LS, V2 (0.5, -1.0) on RS, M (0.25, 0.0) on
    // C. For V1, left is 0.8 x cos(0) = 0.8 and right is 0.8 x cos(pi/2) = 0.
    const double levels[6] = {0.8, 1.0, 0.5, -1.0, 0.25, 0.0}; // V1 full left, V2 full right, M centred
    CAc3OutputStage s;
    s.Initialise();
    BlockParams p;
    p.configuration = 0x2802; // stereo, kept Lo/Ro
    p.karaoke = levels;
    s.Prepare(p);
    const StreamInfo si = karaoke(7);
    s.StereoRule(si);
    s.BuildDownmix(si);
    const double pi = 3.14159265358;
    EXPECT_NEAR(s.downmix[L][L], 1.0, 1e-12);
    EXPECT_NEAR(s.downmix[R][R], 1.0, 1e-12);
    EXPECT_NEAR(s.downmix[L][LS], 0.8, 1e-12);
    EXPECT_NEAR(s.downmix[R][LS], 0.8 * std::cos(pi / 2), 1e-12);
    EXPECT_NEAR(s.downmix[R][RS], 0.5, 1e-12);
    EXPECT_NEAR(s.downmix[L][RS], 0.5 * std::cos(pi / 2), 1e-12);
    // The centred M splits evenly: 0.25 x cos(pi/4) ≈ 0.177 on each front.
    EXPECT_NEAR(s.downmix[L][C], 0.25 * std::cos(pi / 4), 1e-12);
    EXPECT_NEAR(s.downmix[R][C], 0.25 * std::cos(pi / 4), 1e-12);
    // L's row sums to about 1 + 0.8 + 0.177 = 1.98, which is past 1.
    EXPECT_TRUE(s.overload);
}

// In these cases the configuration's top nibble is the compression mode named (0x3007 is mode 3,
// 0x0007 is mode 0), and the low byte 07 is the 3/2 output used elsewhere; only gain[0] is
// compared.
TEST(Ac3OutputStage, ChannelGainsFollowTheCompressionMode) {
    struct Case {
        const char* what;
        uint16_t config;
        int acmod, dynrng, compre, compr, dialnorm;
        double gain;
    } cases[] = {
        {"mode 3, compre, compr and dynrng 0", 0x3007, 2, 0, 1, 0, 31, 3.66650390625},
        // -16/128 + 0.229156494140625 = 0.104156494140625; x8 = 0.833251953125
        {"mode 3, compr -16", 0x3007, 2, 0, 1, -16, 31, 1.833251953125},
        {"mode 2, dynrng 0x20", 0x2007, 2, 0x20, 0, 0, 31, 2.0},
        {"mode 2, 3/2 to mono overloads: negative dynrng unscaled", 0x2001, 7, -32, 0, 0, 31, 0.5},
        {"mode 0: no dialogue level", 0x0007, 2, 0, 0, 0, 25, 1.0},
        {"mode 2, dialnorm 25", 0x2007, 2, 0, 0, 0, 25, 0.5},
        {"mode 1, dialnorm 0 counts as 31", 0x1007, 2, 0, 0, 0, 0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamInfo si = stream(c.acmod);
        si.dynrng = c.dynrng;
        si.compre = c.compre;
        si.compr = c.compr;
        // dialnorm 25 is 6 below 31, and mode 2 expects exactly 0.5 from it; mode 0 ignores it,
        // and mode 1 treats 0 as 31.
        si.dialnorm = c.dialnorm;
        Stage st(c.config, si);
        EXPECT_NEAR(st.s.gain[0], c.gain, 1e-12);
    }
    // Cut and boost scales act in modes 0 to 2; mode 0 and 1 take 0.229 off
    // an overloading downmix.
    StreamInfo si = stream(7);
    // A cut (negative dynrng) in an overloading mono downmix, the same -32 as the table case, so
    // cutScale and the overload reduction both apply.
    si.dynrng = -32;
    CAc3OutputStage s;
    s.Initialise();
    BlockParams p;
    p.configuration = 0x0001; // mode 0, mono: overloads
    p.cutScale = 0.5;
    s.Prepare(p);
    s.StereoRule(si);
    s.BuildDownmix(si);
    s.ComputeGains(si);
    // v = -32/256 x 0.5 - 0.229156494140625 = -0.291656494140625; 8v =
    // -2.333251953125 = -3 + 0.666748046875
    EXPECT_NEAR(s.gain[0], 0.125 * (1 + 0.666748046875), 1e-9);
}

// A full-scale value is written as 0.999999999, beyond -1 as -1.
TEST(Ac3OutputStage, OutputIsLimited) {
    CAc3OutputStage s;
    s.Initialise();
    double out[6][256] = {};
    double* ptr[6];
    // Stride 1 writes each output contiguously into its 256-double row of out.
    int16_t strides[6] = {1, 1, 1, 1, 1, 1};
    for (int i = 0; i < 6; ++i) ptr[i] = out[i];
    BlockParams p;
    p.outputs = ptr;
    p.strides = strides;
    p.configuration = 0x2007;
    StreamInfo si = stream(7);
    s.Prepare(p);
    s.StereoRule(si);
    s.BuildDownmix(si);
    std::vector<double> coef(256, 0.0);
    // Alternating ±40 coefficients go to input 0 only; the test expects the result to reach both
    // limits on output 0.
    for (int k = 0; k < 256; ++k) coef[k] = (k % 2 ? 40.0 : -40.0);
    s.TransformAndAccumulate(0, coef.data(), false);
    s.ClearWithoutData();
    s.WindowAndWrite();
    // Starting outside [-1, 1] lets the first sample replace both.
    double hi = -2, lo = 2;
    for (double v : out[0]) {
        hi = std::max(hi, v);
        lo = std::min(lo, v);
    }
    // Exact equality: the limits must be written as these values, not merely approached.
    EXPECT_EQ(hi, 0.999999999);
    EXPECT_EQ(lo, -1.0);
    // Centre received no coefficients, and every sample of its output is expected to stay 0.
    for (double v : out[C]) EXPECT_EQ(v, 0.0);
}

} // namespace
