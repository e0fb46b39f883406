/*
 * Turns each channel's decoded block of 256 transform coefficients into windowed output samples
 * through a 6 x 6 downmix. For each block, Prepare unpacks the configuration word and output
 * pointers and clears the hasData flags. StereoRule then settles outConfig, which BuildDownmix
 * needs; BuildDownmix fills the matrix and sets overload, and ComputeGains reads overload to
 * derive the two gains. TransformAndAccumulate inverse-transforms each input channel once and adds
 * it, scaled by its matrix column, into every output it feeds. WindowAndWrite then windows the
 * accumulators, overlap-adds the previous block's tails and writes clamped samples at each
 * output's stride.
 */
#include "audio/effects/ac3/ac3_output_stage.h"

#include <cmath>
#include <cstring>

#include "audio/effects/ac3/ac3.h"
#include "audio/effects/ac3/ac3_tables.h"
#include "audio/primitives/build_once.h"

namespace mrv::ac3 {

namespace {

// Output positions; they also serve as the row and column indices of downmix and as the
// accumulator index.
constexpr int L = 0, C = 1, R = 2, LS = 3, RS = 4, LFE = 5;
constexpr double kPi = 3.14159265358979323846;
constexpr double k707 = 0.707106781;
// An amount on linearGain's log scale, subtracted on overload, or added in compression mode 3.
constexpr double kOverloadCut = 0.229156494140625;

// Positions of an audio coding mode's channels, stream order; -1 ends.
constexpr int kModePositions[8][5] = {
    {L, R, -1, -1, -1}, {C, -1, -1, -1, -1}, {L, R, -1, -1, -1},  {L, C, R, -1, -1},
    {L, R, LS, -1, -1}, {L, C, R, LS, -1},   {L, R, LS, RS, -1}, {L, C, R, LS, RS},
};
// Front and surround counts for each acmod, matching kModePositions; mode 0 counts its two
// channels as fronts.
constexpr int kFronts[8] = {2, 1, 2, 3, 2, 3, 2, 3};
constexpr int kSurrounds[8] = {0, 0, 0, 0, 1, 1, 2, 2};
// Indexed by the two-bit centre and surround mix codes; surround code 2 removes the surrounds.
constexpr double kClev[4] = {0.707106781, 0.594603557, 0.5, 0.594603557};
constexpr double kSlev[4] = {0.707106781, 0.5, 0.0, 0.5};
// kXLevel is indexed by the three-bit extended mix-level codes, and code 7 gives 0. kXNorm
// supplies the left/right front gain and is picked by the centre code of the same set.
constexpr double kXLevel[8] = {1.414213562, 1.189207115, 1.0, 0.840896415, 0.707106781, 0.594603557, 0.5, 0.0};
constexpr double kXNorm[8] = {0.5, 0.594603557, 0.707106781, 0.840896415, 1.0, 1.0, 1.0, 1.0};
// Per-step factors for dialogueGain; the last entry is 1.
constexpr double kDialStep[6] = {0.561231024, 0.629960525, 0.707106781, 0.793700526, 0.890898718, 1.0};

// Twiddles of the pre/post rotation and of the inverse FFTs, built once.
struct TransformTables {
    double cos1[128], sin1[128]; // 512-point transform
    double cos2[64], sin2[64];   // 256-point transforms
    double fftCos[64], fftSin[64]; // e^{+j 2 pi k / 128}
    uint8_t rev128[128], rev64[64];
};
// Shared by every stage object and filled once by buildTables through buildOnce.
TransformTables gT;

// cos1/sin1 and cos2/sin2 are negated twiddles for the 512- and 256-point transforms. rev128 and
// rev64 reverse 7 and 6 bits, so rev128[1] = 64 and rev64[3] = 48.
void buildTables() {
    for (int k = 0; k < 128; ++k) {
        gT.cos1[k] = -std::cos(2.0 * kPi * (8 * k + 1) / 4096.0);
        gT.sin1[k] = -std::sin(2.0 * kPi * (8 * k + 1) / 4096.0);
    }
    for (int k = 0; k < 64; ++k) {
        gT.cos2[k] = -std::cos(2.0 * kPi * (8 * k + 1) / 2048.0);
        gT.sin2[k] = -std::sin(2.0 * kPi * (8 * k + 1) / 2048.0);
        gT.fftCos[k] = std::cos(2.0 * kPi * k / 128.0);
        gT.fftSin[k] = std::sin(2.0 * kPi * k / 128.0);
    }
    for (int i = 0; i < 128; ++i) {
        int r = 0;
        for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
        gT.rev128[i] = uint8_t(r);
    }
    for (int i = 0; i < 64; ++i) {
        int r = 0;
        for (int b = 0; b < 6; ++b) r |= ((i >> b) & 1) << (5 - b);
        gT.rev64[i] = uint8_t(r);
    }
}

// In-place inverse complex FFT (positive exponent, no scaling) of n = 64 or
// 128 points, input in bit-reversed order.
void inverseFft(double* re, double* im, int n) {
    // One 64-entry twiddle table covers both sizes, because a 64-point transform steps through it
    // twice as fast.
    const int step0 = 128 / n;
    // The first two stages need no multiplications (twiddles 1 and j).
    for (int a = 0; a < n; a += 4) {
        const double r0 = re[a] + re[a + 1], i0 = im[a] + im[a + 1];
        const double r1 = re[a] - re[a + 1], i1 = im[a] - im[a + 1];
        const double r2 = re[a + 2] + re[a + 3], i2 = im[a + 2] + im[a + 3];
        const double r3 = re[a + 2] - re[a + 3], i3 = im[a + 2] - im[a + 3];
        re[a] = r0 + r2;
        im[a] = i0 + i2;
        re[a + 2] = r0 - r2;
        im[a + 2] = i0 - i2;
        // (r3 + j i3) x j = -i3 + j r3
        re[a + 1] = r1 - i3;
        im[a + 1] = i1 + r3;
        re[a + 3] = r1 + i3;
        im[a + 3] = i1 - r3;
    }
    // Remaining radix-2 stages. The twiddle index k x tstep stays below 64: for n = 128, tstep is
    // 16 at half 4 and 1 at half 64.
    for (int half = 4; half < n; half <<= 1) {
        const int tstep = step0 * (n / (2 * half));
        for (int start = 0; start < n; start += 2 * half) {
            for (int k = 0; k < half; ++k) {
                const double wr = gT.fftCos[k * tstep], wi = gT.fftSin[k * tstep];
                const int a = start + k, b = a + half;
                // Rotates the second element by e^{+j 2 pi k tstep / 128} before the butterfly.
                const double tr = re[b] * wr - im[b] * wi;
                const double ti = re[b] * wi + im[b] * wr;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
}

// 512-point inverse transform of 256 coefficients into the 512 unwindowed
// samples of the block (the window is applied later, per output channel).
void inverseLong(const double* X, double* xu) {
    double zr[128], zi[128];
    // Pairs coefficient 255 - 2k with coefficient 2k as one complex value, pre-rotates it and
    // stores it at the bit-reversed index the FFT expects.
    for (int k = 0; k < 128; ++k) {
        const double a = X[255 - 2 * k], b = X[2 * k];
        const int r = gT.rev128[k];
        zr[r] = a * gT.cos1[k] - b * gT.sin1[k];
        zi[r] = b * gT.cos1[k] + a * gT.sin1[k];
    }
    inverseFft(zr, zi, 128);
    double yr[128], yi[128];
    // The post-rotation uses the same twiddles as the pre-rotation.
    for (int n = 0; n < 128; ++n) {
        yr[n] = zr[n] * gT.cos1[n] - zi[n] * gT.sin1[n];
        yi[n] = zi[n] * gT.cos1[n] + zr[n] * gT.sin1[n];
    }
    // Unpacks the 128 complex outputs into 512 real samples, interleaving real and imaginary parts
    // with each quarter's own sign flips and reversed indices.
    for (int n = 0; n < 64; ++n) {
        xu[2 * n] = -yi[64 + n];
        xu[2 * n + 1] = yr[63 - n];
        xu[128 + 2 * n] = -yr[n];
        xu[128 + 2 * n + 1] = yi[127 - n];
        xu[256 + 2 * n] = -yr[64 + n];
        xu[256 + 2 * n + 1] = yi[63 - n];
        xu[384 + 2 * n] = yi[n];
        xu[384 + 2 * n + 1] = -yr[127 - n];
    }
}

// Two 256-point inverse transforms (even and odd coefficients).
void inverseShort(const double* X, double* xu) {
    double yr[2][64], yi[2][64];
    for (int t = 0; t < 2; ++t) {
        double zr[64], zi[64];
        for (int k = 0; k < 64; ++k) {
            // t selects the even (0) or odd (1) coefficients, and each set feeds its own 64-point
            // FFT.
            const double a = X[2 * (127 - 2 * k) + t], b = X[2 * (2 * k) + t];
            const int r = gT.rev64[k];
            zr[r] = a * gT.cos2[k] - b * gT.sin2[k];
            zi[r] = b * gT.cos2[k] + a * gT.sin2[k];
        }
        inverseFft(zr, zi, 64);
        for (int n = 0; n < 64; ++n) {
            yr[t][n] = zr[n] * gT.cos2[n] - zi[n] * gT.sin2[n];
            yi[t][n] = zi[n] * gT.cos2[n] + zr[n] * gT.sin2[n];
        }
    }
    // The first transform fills samples 0-255 and the second fills 256-511.
    for (int n = 0; n < 64; ++n) {
        xu[2 * n] = -yi[0][n];
        xu[2 * n + 1] = yr[0][63 - n];
        xu[128 + 2 * n] = -yr[0][n];
        xu[128 + 2 * n + 1] = yi[0][63 - n];
        xu[256 + 2 * n] = -yr[1][n];
        xu[256 + 2 * n + 1] = yi[1][63 - n];
        xu[384 + 2 * n] = yi[1][n];
        xu[384 + 2 * n + 1] = -yr[1][63 - n];
    }
}

// 2^n (1 + f) from the log-scale amount a (1.0 = eight doublings), 8a cut to
// 20 fractional bits.
double linearGain(double a) {
    // Clamping to plus or minus 64 doublings keeps the int64 conversion and the ldexp exponent in
    // range.
    double e = 8.0 * a;
    if (e > 64.0) e = 64.0;
    if (e < -64.0) e = -64.0;
    const int64_t t = int64_t(e * 1048576.0);
    // Floor division makes n the whole doublings rounded toward minus infinity and f a fraction in
    // [0, 1), so the gain is linear between powers of two. Example: a = -0.0625 gives e = -0.5, t
    // = -524288, n = -1, f = 0.5 and a gain of 0.75; a = 0.0625 gives 1.5.
    const int64_t n = t >= 0 ? t / 1048576 : -((-t + 1048575) / 1048576);
    const double f = double(t - n * 1048576) / 1048576.0;
    return std::ldexp(1.0 + f, int(n));
}

double dialogueGain(int dialnorm) {
    // dialnorm 0 is treated as 31, which gives e = 0 and a gain of 1. Each unit of e moves one
    // table entry down, and every six units add a halving. Example: dialnorm 24 gives e = 7, entry
    // 4 (0.8909) times 2^-1, about 0.445.
    const int e = 31 - (dialnorm == 0 ? 31 : dialnorm);
    return std::ldexp(kDialStep[5 - e % 6], -(e / 6));
}

} // namespace

// Maps an acmod and a stream channel index to an output position. It returns -1 for out-of-range
// arguments and for a channel the mode lacks, such as acmod 3, channel 3.
int channelPosition(int acmod, int ch) {
    if (acmod < 0 || acmod > 7 || ch < 0 || ch > 4) return -1;
    return kModePositions[acmod][ch];
}

void CAc3OutputStage::Initialise() {
    buildOnce<buildTables>();
    window256();
    // Forces the next Prepare to clear the overlap tails whatever the configuration.
    firstCall = true;
    prevConfig = prevLfe = -1;
    std::memset(acc, 0, sizeof(acc));
    std::memset(overlap, 0, sizeof(overlap));
    std::memset(hasData, 0, sizeof(hasData));
    std::memset(downmix, 0, sizeof(downmix));
    gain[0] = gain[1] = 1.0;
}

void CAc3OutputStage::Prepare(const BlockParams& p) {
    buildOnce<buildTables>();
    // Configuration word: bits 0-2 give the output layout, bit 3 the LFE output, bits 8-9 the
    // dual-mono choice, bits 10-11 the stereo choice and bits 12-13 the compression mode.
    passedConfig = p.configuration & 7;
    lfeOut = (p.configuration >> 3) & 1;
    dualChoice = (p.configuration >> 8) & 3;
    stereoChoice = (p.configuration >> 10) & 3;
    compMode = (p.configuration >> 12) & 3;
    cutScale = p.cutScale;
    boostScale = p.boostScale;
    outputGain = p.outputGain;
    userDownmix = p.downmix;
    karaokeParams = p.karaoke;
    for (int i = 0; i < 6; ++i) {
        outputs[i] = p.outputs != nullptr ? p.outputs[i] : nullptr;
        // Absent arrays leave the outputs null, so samples are computed but not written, and set
        // the strides to 1.
        strides[i] = p.strides != nullptr ? p.strides[i] : 1;
    }
    // A new layout or LFE setting discards the old tails, which belong to a different set of
    // outputs.
    if (firstCall || passedConfig != prevConfig || lfeOut != prevLfe) {
        std::memset(overlap, 0, sizeof(overlap));
        prevConfig = passedConfig;
        prevLfe = lfeOut;
        firstCall = false;
    }
    outConfig = passedConfig;
    // Each block starts with no output accumulated; the first use of an accumulator in
    // TransformAndAccumulate overwrites it.
    std::memset(hasData, 0, sizeof(hasData));
}

// Only a two-channel request can change. stereoChoice 2 keeps it, and stereoChoice 0 keeps it when
// xbsi1e is set with dmixmod 2. Every other case selects layout 0, whose rows use the Lt/Rt levels
// and feed surrounds to left and right with opposite signs.
void CAc3OutputStage::StereoRule(const StreamInfo& s) {
    outConfig = passedConfig;
    if (passedConfig != 2) return;
    if (stereoChoice == 2) return;
    if (stereoChoice == 0 && s.xbsi1e && s.dmixmod == 2) return;
    outConfig = 0;
}

// Rows are output positions and columns are input positions. The matrix is rebuilt from zero on
// each call, and add accumulates, so several cases can add to the same entry.
void CAc3OutputStage::BuildDownmix(const StreamInfo& s) {
    double(&d)[6][6] = downmix;
    std::memset(downmix, 0, sizeof(downmix));
    auto add = [&](int out, int in, double c) { d[out][in] += c; };
    const int oc = outConfig;
    const int acmod = s.acmod & 7;
    const int nf = kFronts[acmod], nr = kSurrounds[acmod];
    const double clev = kClev[s.cmixlev & 3], slev = kSlev[s.surmixlev & 3];
    const bool twoFront = oc == 0 || oc == 2 || oc == 4 || oc == 6;
    const bool threeFront = oc == 3 || oc == 5 || oc == 7;
    const bool x = s.xbsi1e != 0;
    // Extended front gains, picked by the centre codes of the Lt/Rt and Lo/Ro sets; x decides
    // whether they replace the plain clev/slev rules.
    const double gT = kXNorm[s.ltrtcmixlev & 7], gL = kXNorm[s.lorocmixlev & 7];

    // A caller matrix replaces every rule except the LFE rule below, and any non-finite entry
    // becomes 0.
    if (userDownmix != nullptr) {
        for (int o = 0; o < 6; ++o)
            for (int i = 0; i < 6; ++i) d[o][i] = std::isfinite(userDownmix[o * 6 + i]) ? userDownmix[o * 6 + i] : 0.0;
    } else if (acmod == 0) {
        // Dual mono: choice 0 keeps the two channels apart, 1 takes the first (at L), 2 takes the
        // second (at R), and 3 mixes both at half level.
        const int dm = dualChoice;
        auto monoRows = [&] {
            if (dm == 1) add(C, L, 1.0);
            else if (dm == 2) add(C, R, 1.0);
            else { add(C, L, 0.5); add(C, R, 0.5); }
        };
        if (oc == 1) monoRows();
        else if (twoFront) {
            if (dm == 0) { add(L, L, 1.0); add(R, R, 1.0); }
            else if (dm == 1) { add(L, L, 0.5); add(R, L, 0.5); }
            else if (dm == 2) { add(L, R, 0.5); add(R, R, 0.5); }
            else { add(L, L, 0.5); add(L, R, 0.5); add(R, L, 0.5); add(R, R, 0.5); }
        } else {
            if (dm == 0) { add(L, L, 1.0); add(R, R, 1.0); }
            else monoRows();
        }
    } else if (s.karaoke) {
        // Karaoke inputs: the melody at C and the two vocals at LS and RS, each present only if
        // the mode carries that channel.
        const int vpos[3] = {C, LS, RS}; // M, V1, V2
        const bool present[3] = {nf == 3, nr >= 1, nr == 2};
        if (karaokeParams != nullptr) {
            const double* k = karaokeParams;
            // Caller values, in order: V1 level and pan, V2 level and pan, then M level and pan. A
            // voice whose level or pan is not finite is skipped.
            const double level[3] = {k[4], k[0], k[2]}, pan[3] = {k[5], k[1], k[3]};
            if (oc == 1) {
                add(C, L, k707);
                add(C, R, k707);
            } else {
                add(L, L, 1.0);
                add(R, R, 1.0);
            }
            for (int v = 0; v < 3; ++v) {
                if (!present[v] || !std::isfinite(level[v]) || !std::isfinite(pan[v])) continue;
                const double a = level[v];
                // Pan is clamped to [-1, 1], and +1 is fully left. With two fronts, p = 0 sends
                // about 0.707 to each side and p = 1 sends 1 to L and 0 to R. With three fronts, p
                // = 0 puts everything at C, p = 1 at L and p = -1 at R.
                const double p = pan[v] < -1.0 ? -1.0 : (pan[v] > 1.0 ? 1.0 : pan[v]);
                const int in = vpos[v];
                if (oc == 1) add(C, in, v == 0 ? a : k707 * a);
                else if (twoFront) {
                    add(L, in, a * std::cos((1.0 - p) * 3.14159265358 / 4.0));
                    add(R, in, a * std::cos((1.0 + p) * 3.14159265358 / 4.0));
                } else if (p >= 0.0) {
                    add(L, in, a * std::cos((1.0 - p) * 3.14159265358 / 2.0));
                    add(C, in, a * std::cos(p * 3.14159265358 / 2.0));
                } else {
                    add(C, in, a * std::cos(p * 3.14159265358 / 2.0));
                    add(R, in, a * std::cos((1.0 + p) * 3.14159265358 / 2.0));
                }
            }
        } else if (oc == 1) {
            // Without caller values, the rows follow the stream's mix levels; layout 0 uses the
            // Lt/Rt set and layout 2 the Lo/Ro set when xbsi1e is set.
            add(C, L, k707);
            add(C, R, k707);
            if (nf == 3) add(C, C, 1.414213562 * clev);
            if (nr >= 1) add(C, LS, k707 * slev);
            if (nr == 2) add(C, RS, k707 * slev);
        } else if (oc == 0) {
            const double g = x ? gT : 1.0, cl = x ? gT * kXLevel[s.ltrtcmixlev & 7] : clev;
            const double sl = x ? gT * kXLevel[s.ltrtsurmixlev & 7] : slev;
            add(L, L, g);
            add(R, R, g);
            if (nf == 3) { add(L, C, cl); add(R, C, cl); }
            if (nr == 1) { add(L, LS, -k707 * sl); add(R, LS, k707 * sl); }
            if (nr == 2) { add(L, LS, -sl); add(R, RS, sl); }
        } else if (threeFront) {
            add(L, L, 1.0);
            add(C, C, 1.0);
            add(R, R, 1.0);
            if (nr == 1) add(C, LS, slev);
            if (nr == 2) { add(L, LS, slev); add(R, RS, slev); }
        } else {
            // Lo/Ro rows for output 2, and for the two-front surround outputs
            // 4 and 6, which the karaoke rules leave open.
            const bool xl = x && oc == 2;
            const double g = xl ? gL : 1.0, cl = xl ? gL * kXLevel[s.lorocmixlev & 7] : clev;
            const double sl = xl ? gL * kXLevel[s.lorosurmixlev & 7] : slev;
            add(L, L, g);
            add(R, R, g);
            if (nf == 3) { add(L, C, cl); add(R, C, cl); }
            if (nr == 1) { add(L, LS, k707 * sl); add(R, LS, k707 * sl); }
            if (nr == 2) { add(L, LS, sl); add(R, RS, sl); }
        }
    } else {
        // Fronts.
        if (nf == 1) {
            // A lone centre feeds C when the output has one; otherwise it goes to both sides at
            // 0.707.
            if (oc == 1 || threeFront) add(C, C, 1.0);
            else { add(L, C, k707); add(R, C, k707); }
        } else if (nf == 2) {
            if (oc == 1) { add(C, L, 0.5); add(C, R, 0.5); }
            else { add(L, L, 1.0); add(R, R, 1.0); }
        } else {
            if (oc == 1) { add(C, L, 0.5); add(C, R, 0.5); add(C, C, 0.5 * clev); }
            else if (threeFront) { add(L, L, 1.0); add(C, C, 1.0); add(R, R, 1.0); }
            else if (oc == 0) {
                if (x) { add(L, L, gT); add(R, R, gT); add(L, C, gT * kXLevel[s.ltrtcmixlev & 7]); add(R, C, gT * kXLevel[s.ltrtcmixlev & 7]); }
                else { add(L, L, 1.0); add(R, R, 1.0); add(L, C, k707); add(R, C, k707); }
            } else if (oc == 2 && x) {
                add(L, L, gL); add(R, R, gL); add(L, C, gL * kXLevel[s.lorocmixlev & 7]); add(R, C, gL * kXLevel[s.lorocmixlev & 7]);
            } else { add(L, L, 1.0); add(R, R, 1.0); add(L, C, clev); add(R, C, clev); }
        }
        // Surrounds (a single surround sits at the left-surround position).
        if (nr > 0) {
            // Layout 0 subtracts surrounds from left and adds them to right. The extended level
            // applies only with xbsi1e, and is scaled by the Lt/Rt front gain when there are three
            // fronts.
            if (oc == 0) {
                double sv = k707;
                if (x) sv = kXLevel[s.ltrtsurmixlev & 7] * (nf == 3 ? gT : 1.0);
                if (nr == 1) { add(L, LS, -sv); add(R, LS, sv); }
                else { add(L, LS, -sv); add(L, RS, -sv); add(R, LS, sv); add(R, RS, sv); }
            } else if (oc == 1) {
                add(C, LS, 0.5 * slev);
                if (nr == 2) add(C, RS, 0.5 * slev);
            } else if (oc == 2 || oc == 3) {
                double sv = slev;
                if (oc == 2 && x) sv = kXLevel[s.lorosurmixlev & 7] * (nf == 3 ? gL : 1.0);
                if (nr == 1) { add(L, LS, k707 * sv); add(R, LS, k707 * sv); }
                else { add(L, LS, sv); add(R, RS, sv); }
            } else if (oc == 4 || oc == 5) {
                // With one surround output, a single surround passes at 1, and two surrounds are
                // folded into LS at slev.
                if (nr == 1) add(LS, LS, 1.0);
                else { add(LS, LS, slev); add(LS, RS, slev); }
            } else {
                // With two surround outputs, a single surround is split to both at 0.707.
                if (nr == 1) { add(LS, LS, k707); add(RS, LS, k707); }
                else { add(LS, LS, 1.0); add(RS, RS, 1.0); }
            }
        }
    }
    // This applies after any matrix, a caller's included.
    if (s.lfeon && lfeOut) d[LFE][LFE] = 1.0;

    // Flags a matrix with a row whose absolute sum exceeds 1. Example: acmod 7 to layout 2 with
    // centre and surround codes 0 gives an L row of 1 + 0.707 + 0.707 = 2.41, so overload is set,
    // while acmod 2 to layout 2 gives 1 and is not flagged. Karaoke modes 2 and up always set it.
    overload = s.karaoke && acmod >= 2;
    for (int o = 0; o < 6 && !overload; ++o) {
        double sum = 0.0;
        for (int i = 0; i < 6; ++i) sum += std::fabs(d[o][i]);
        if (sum > 1.0) overload = true;
    }
}

// Derives gain[0] from the main fields and gain[1] from the second set, on linearGain's log scale
// where dynrng / 256 is the amount. Example: dynrng 64 in mode 2 with boostScale 1 gives a = 0.25,
// or 2 doublings, so the gain is 4 before the dialogue and output gains.
void CAc3OutputStage::ComputeGains(const StreamInfo& s) {
    for (int c = 0; c < 2; ++c) {
        const int dyn = c ? s.dynrng2 : s.dynrng;
        const int cre = c ? s.compr2e : s.compre;
        const int cmp = c ? s.compr2 : s.compr;
        const int dn = c ? s.dialnorm2 : s.dialnorm;
        const double v = dyn / 256.0;
        double a;
        // Mode 3 uses compr / 128 when the stream enables compr and compr is non-zero, otherwise
        // dynrng, and adds the overload amount. When compr is not enabled it falls back to dynrng,
        // lowered on overload.
        if (compMode == 3) {
            if (cre) a = (cmp != 0 ? cmp / 128.0 : v) + kOverloadCut;
            else a = v - (overload ? kOverloadCut : 0.0);
        } else if (compMode == 2) {
            // Mode 2 leaves cuts unscaled when the matrix can overload.
            a = v > 0.0 ? v * boostScale : (overload ? v : v * cutScale);
        } else {
            a = v > 0.0 ? v * boostScale : v * cutScale;
            if (overload) a -= kOverloadCut;
        }
        // A non-finite amount gives unity gain before the dialogue and output gains.
        if (!std::isfinite(a)) a = 0.0;
        double g = linearGain(a);
        if (compMode >= 1) g *= dialogueGain(dn);
        g *= std::isfinite(outputGain) ? outputGain : 1.0;
        gain[c] = g;
    }
}

// An input that no output uses is not transformed. The first contribution to an output overwrites
// its accumulator, so the previous block's samples never need clearing first.
void CAc3OutputStage::TransformAndAccumulate(int in, const double* coefficients, bool shortBlocks) {
    if (in < 0 || in > 5) return;
    bool used = false;
    for (int o = 0; o < 6; ++o) used |= downmix[o][in] != 0.0;
    if (!used) return;
    alignas(16) double xu[512];
    if (shortBlocks) inverseShort(coefficients, xu);
    else inverseLong(coefficients, xu);
    for (int o = 0; o < 6; ++o) {
        const double c = downmix[o][in];
        if (c == 0.0) continue;
        double* a = acc[o];
        if (!hasData[o]) {
            for (int n = 0; n < 512; ++n) a[n] = c * xu[n];
            hasData[o] = true;
        } else {
            for (int n = 0; n < 512; ++n) a[n] += c * xu[n];
        }
    }
}

// Zeroes the accumulators no input reached in this block, so WindowAndWrite reads silence instead
// of the previous block's samples.
void CAc3OutputStage::ClearWithoutData() {
    for (int o = 0; o < 6; ++o)
        if (!hasData[o]) std::memset(acc[o], 0, sizeof(acc[o]));
}

void CAc3OutputStage::ClearAll() {
    std::memset(acc, 0, sizeof(acc));
    std::memset(hasData, 0, sizeof(hasData));
}

// Layout 0 writes only L and R; the other layouts follow kModePositions, and LFE is written only
// when enabled. An output that is not present keeps its tail unchanged.
void CAc3OutputStage::WindowAndWrite() {
    const double* w = window256();
    bool present[6] = {};
    if (outConfig == 0) present[L] = present[R] = true;
    else
        for (int ch = 0; ch < 5; ++ch)
            if (kModePositions[outConfig][ch] >= 0) present[kModePositions[outConfig][ch]] = true;
    present[LFE] = lfeOut != 0;
    for (int o = 0; o < 6; ++o) {
        if (!present[o]) continue;
        const double* a = acc[o];
        double* dl = overlap[o];
        double* out = outputs[o];
        const int stride = strides[o];
        for (int n = 0; n < 256; ++n) {
            // The first half of the block, windowed, plus the previous tail, doubled and then
            // clamped to just below +1 and to -1. A NaN fails both comparisons and is replaced by
            // 0.
            double v = 2.0 * (a[n] * w[n] + dl[n]);
            if (v > 0.999999999) v = 0.999999999;
            else if (v < -1.0) v = -1.0;
            else if (v != v) v = 0.0;
            if (out != nullptr) out[std::ptrdiff_t(n) * stride] = v;
        }
        // The second half times the reversed window becomes the tail for the next block; it is
        // kept even when the output pointer is null.
        for (int n = 0; n < 256; ++n) dl[n] = a[256 + n] * w[255 - n];
    }
}

} // namespace mrv::ac3
