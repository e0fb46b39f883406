/*
 * Decodes two-channel audio into up to seven channels (L, C, R, Ls, Rs, Lb, Rb) through a matrix
 * whose coefficients are steered by the signal. Each Process form converts its input to doubles in
 * pieces of at most kChunk frames and calls Run. Run rebuilds the options from the current mode
 * with Setup, collects samples into groups of eight and hands each group to DecodeGroup.
 * DecodeGroup updates four envelopes from a filtered copy of the input, mixes a delayed copy
 * through the current coefficients, and then calls Steer for the coefficients the next group
 * glides toward. Decoded frames pass through a queue that keeps the output eight frames behind,
 * and are then placed into the 4-, 6- or 8-channel layout.
 */
#include "audio/effects/multichannel/matrix_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>


namespace mrv {

namespace {

// Setup clears all filter, envelope, delay and coefficient state only while marker differs from
// this value. Reset sets marker to 0, so the first Run after Init, InitForRate or Reset starts
// from silence.
constexpr int32_t kReady = 2097;
constexpr double kHalfRoot2 = 0.707106781;
constexpr double kEps = 0.000015556349182;
// The cap on the centre steering term when opt.set is 3.
constexpr double kCentreLimit = 0.06961370028;

// Per rate: detector low-pass, detector high-pass and surround low-pass
// (a1, a2, b0, b1, b2), the shelf, the slow and fast smoothing pairs, the
// rate and the audio path's delay in interleaved samples.
struct RateTable {
    double detLow[5], detHigh[5], surroundLow[5], shelf[3], slow[2], fast[2];
    double rate;
    // delayLength counts interleaved doubles. 440 and 480 are therefore 220 and 240 frames, 5 ms
    // at either rate.
    int32_t delayLength;
};
constexpr RateTable kRate44100 = {
    {0.411880695, 0.208514226, 0.202549365, 0.40509873, 0.202549365},
    {-1.752862449, 0.755497064, 0.917156803, -1.754179756, 0.837022953},
    {-0.680740702, 0.254714569, 0.143493467, 0.286986934, 0.143493467},
    {-0.594419751, 0.662874807, -0.257294558},
    {2.8344e-05, 0.999971656},
    {0.069992249, 0.930007751},
    44100.0,
    440};
constexpr RateTable kRate48000 = {
    {0.226534312, 0.187758256, 0.176786571, 0.353573142, 0.176786571},
    {-1.770839276, 0.773085703, 0.923165903, -1.771962489, 0.848796586},
    {-0.779970626, 0.28124186, 0.125317809, 0.250635617, 0.125317809},
    {-0.622688391, 0.656897666, -0.279586058},
    {2.6041e-05, 0.999973959},
    {0.064493015, 0.935506985},
    48000.0,
    480};

// Index 1 selects 44.1 kHz. Every other index, including the 2 used for 48 kHz, selects the 48 kHz
// table.
const RateTable& rateTable(int32_t index) { return index == 1 ? kRate44100 : kRate48000; }

// Seven vectors of ten coefficients per set: L, C, R, Ls, Rs rows, each
// (left input, right input).
using CoefSet = double[7][10];
constexpr CoefSet kSet0 = {
    {0.37, 0, 0.262, 0.262, 0, 0.37, 0.2685, -0.2685, 0.2685, -0.2685},
    {0.16, 0, -0.27, 0, 0, 0, -0.273, 0, -0.273, 0},
    {0, 0, 0, -0.27, 0, 0.16, 0, 0.273, 0, 0.273},
    {-0.19055, -0.19055, 0.1125, 0.1125, -0.19055, -0.19055, 0, 0, 0, 0},
    {-0.19055, 0.19055, 0, 0, 0.19055, -0.19055, 0, 0, 0, 0},
    {},
    {}};
constexpr CoefSet kSet1 = {
    {0.37, 0, 0.262, 0.262, 0, 0.37, 0.38, -0.085, -0.085, 0.38},
    {0.16, 0, -0.27, 0, 0, 0, -0.386, 0, 0.096, 0},
    {0, 0, 0, -0.27, 0, 0.16, 0, 0.096, 0, -0.386},
    {-0.19065, -0.19065, 0.112, 0.112, -0.19065, -0.19065, -0.1465, -0.1465, -0.1465, -0.1465},
    {-0.19245, 0.19245, 0, 0, 0.19245, -0.19245, 0.03485, -0.03485, -0.03485, 0.03485},
    {-0.1425, 0.1425, 0, 0, 0, 0, 0.1755, -0.1755, 0.185, -0.185},
    {0, 0, 0, 0, 0.1425, -0.1425, -0.185, 0.185, -0.1755, 0.1755}};
constexpr CoefSet kSet2 = {
    {0.37, 0, 0.262, 0.262, 0, 0.37, 0.38, -0.085, -0.085, 0.38},
    {0.16, 0, -0.27, 0, 0, 0, 0.127, 0, 0.096, 0},
    {0, 0, 0, -0.27, 0, 0.16, 0, 0.096, 0, 0.127},
    {-0.19065, -0.19065, 0.112, 0.112, -0.19065, -0.19065, -0.1465, -0.1465, -0.1465, -0.1465},
    {-0.19245, 0.19245, 0, 0, 0.19245, -0.19245, 0.03485, -0.03485, -0.03485, 0.03485},
    {-0.1425, 0.1425, 0, 0, 0, 0, 0.1755, -0.1755, 0.185, -0.185},
    {0, 0, 0, 0, 0.1425, -0.1425, -0.185, 0.185, -0.1755, 0.1755}};
constexpr CoefSet kSet3 = {
    {0.37, 0, 0.262, -0.262, 0, 0.37, 0.38, 0.085, 0.085, 0.38},
    {0.16, 0, -0.27, 0, 0, 0, -0.386, 0, -0.096, 0},
    {0, 0, 0, 0.27, 0, 0.16, 0, -0.096, 0, -0.386},
    {-0.19245, -0.19245, 0, 0, -0.19245, -0.19245, 0.03485, 0.03485, 0.03485, 0.03485},
    {-0.19065, 0.19065, 0.112, -0.112, 0.19065, -0.19065, -0.1465, 0.1465, 0.1465, -0.1465},
    {-0.1425, -0.1425, 0, 0, 0, 0, 0.1755, 0.1755, -0.185, -0.185},
    {0, 0, 0, 0, -0.1425, -0.1425, -0.185, -0.185, 0.1755, 0.1755}};
// Steer picks a set with opt.K & 3. Each target coefficient is row 0 plus a0..a3, c0 and c1 times
// rows 1..6. kSet0 has rows 5 and 6 zero, so c0 and c1 do nothing there.
const CoefSet* const kSets[4] = {&kSet0, &kSet1, &kSet2, &kSet3};

constexpr double kRotate[14] = {0.8125, 0.875, 0.9375, 0.999969, 0.9375, 0.875, 0.8125,
                                -0.1875, -0.125, -0.0625, 0, 0.0625, 0.125, 0.1875};
// Setup takes w1 = kWidth[width] and w2 = kWidth[7 - width]. Width 0 gives w1 = 0 and w2 near 1;
// width 3 gives 0.58779 and 0.80902.
constexpr double kWidth[8] = {0, 0.35511, 0.46947, 0.58779, 0.80902, 0.88295, 0.93483, 0.999969};

// Which decoded channels each decoded set carries (L C R Ls Rs Lb Rb).
constexpr bool kSetChannels[10][7] = {
    {1, 0, 1, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0}, {1, 0, 1, 0, 0, 0, 0}, {1, 1, 1, 0, 0, 0, 0},
    {1, 0, 1, 1, 0, 0, 0}, {1, 1, 1, 1, 0, 0, 0}, {1, 0, 1, 1, 1, 0, 0}, {1, 1, 1, 1, 1, 0, 0},
    {1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 1, 1, 1}};

// log2(x) / 16 without tables.
double L2(double x) {
    // Inputs at or above about 1 give 0, and inputs at or below 2^-16 give -1, so the result stays
    // in -1..0.
    if (x >= 0.999969) return 0.0;
    if (x <= 1.0 / 65536.0) return -1.0;
    // Doubles x into [0.5, 1), counting n, and applies a quadratic there. For 0.25: n = 1 and x =
    // 0.5, the quadratic times 0.25 gives -0.0625, and the result is -0.125, which is
    // log2(0.25)/16.
    int n = 0;
    while (x < 0.5) x *= 2.0, ++n;
    return (-0.6654749 + 0.99642469 * x - 0.3309498 * x * x) * 0.25 - 0.0625 * n;
}

// 2^(16 y) without tables.
double E2(double y) {
    // Clamped to 2^-16..about 1, the mirror of L2's range.
    if (y <= -1.0) return 1.0 / 65536.0;
    if (y >= 0.0) return 0.999969;
    const double t = 16.0 * y;
    // Splits 16y into an integer n and a fraction f in [-1, 0), and the quadratic approximates
    // 2^f. For y = -0.0625: t = -1, n = 0, f = -1, and the result is about 0.5.
    const double n = std::floor(t) + 1.0;
    const double f = t - n;
    return (0.999969 + 0.6715729 * f + 0.1715729 * f * f) * std::ldexp(1.0, int(n));
}

// An odd, piecewise-linear curve, steep near zero and flatter beyond |d| = 0.240714. Both pieces
// give about 0.6912 at the knee, and the outer piece maps ±1 to ±1.
double shape(double d) {
    if (std::fabs(d) < 0.240714) return d * 2.871432;
    return d * 0.406707 + (d < 0 ? -0.593293 : 0.593293);
}

double biquad(double x, const double* c, double& x1, double& x2, double& y1, double& y2) {
    const double y = c[2] * x + c[3] * x1 + c[4] * x2 - c[0] * y1 - c[1] * y2;
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return y;
}

} // namespace

// Returns 1 on success, unlike the 0 that the other multichannel modules use. The defaults are six
// outputs, the 48 kHz table, mode 3, dimension 7 and width 3.
int32_t CMatrixDecoder::Init() {
    outputConfig = 7;
    outputChannels = 6;
    rateIndex = 2;
    decodingMode = 3;
    dimension = 7;
    centreWidth = 3;
    controlFlag0 = controlFlag1 = controlFlag2 = controlFlag3 = controlFlag12 = 0;
    outputGain = 1.0;
    opt = Options{false, false, false, false, 0, 1, 7, 7, 0, 1.0};
    Reset();
    return 1;
}

// Leaves options and settings alone. Setting pending to 0 drops any half-collected group.
void CMatrixDecoder::Reset() {
    marker = 0;
    pending = 0;
    // The output runs 8 frames behind the input.
    std::memset(queue, 0, sizeof queue);
    // queued + pending stays 8. Each group adds 8 to queued and takes 8 from the samples held in
    // pending, and each Run removes n. After any Run the queue therefore holds 8 - pending frames.
    queued = 8;
}

// Resets even when the rate is refused. Any rate other than 44100 and 48000 returns 0 and keeps
// the previous table.
int32_t CMatrixDecoder::InitForRate(uint32_t sampleRate) {
    Reset();
    if (sampleRate == 48000) rateIndex = 2;
    else if (sampleRate == 44100) rateIndex = 1;
    else return 0;
    return 1;
}

// Any other count returns 0 and changes nothing.
int32_t CMatrixDecoder::SetOutputChannels(int32_t channels) {
    if (channels == 8) outputConfig = 9;
    else if (channels == 6) outputConfig = 7;
    else if (channels == 4) outputConfig = 6;
    else return 0;
    outputChannels = channels;
    return 1;
}

// Each flag setter stores 0 or 1 and returns 1 through the comma expression. The flags take effect
// at the next Setup, which runs at the next Run.
int32_t CMatrixDecoder::SetControlFlag12(int32_t flag) { return controlFlag12 = flag != 0, 1; }
int32_t CMatrixDecoder::SetControlFlag1(int32_t flag) { return controlFlag1 = flag != 0, 1; }
int32_t CMatrixDecoder::SetControlFlag2(int32_t flag) { return controlFlag2 = flag != 0, 1; }
int32_t CMatrixDecoder::SetControlFlag0(int32_t flag) { return controlFlag0 = flag != 0, 1; }
int32_t CMatrixDecoder::SetControlFlag3(int32_t flag) { return controlFlag3 = flag != 0, 1; }
int32_t CMatrixDecoder::GetControlFlag3() { return controlFlag3; }
// Out-of-range values fall back to a default (7, 3 and 3) instead of failing, and each setter
// returns what it stored.
int32_t CMatrixDecoder::SetDimension(int32_t v) { return dimension = (v >= 0 && v <= 14) ? v : 7; }
int32_t CMatrixDecoder::GetDimension() { return dimension; }
int32_t CMatrixDecoder::SetCentreWidth(int32_t v) { return centreWidth = (v >= 0 && v <= 7) ? v : 3; }
int32_t CMatrixDecoder::GetCentreWidth() { return centreWidth; }
int32_t CMatrixDecoder::SetDecodingMode(int32_t v) { return decodingMode = (v >= 0 && v <= 10) ? v : 3; }
int32_t CMatrixDecoder::GetDecodingMode() { return decodingMode; }

// Runs at the start of every Run, so mode and flag changes apply from the next call, while state
// is cleared only once per Reset.
void CMatrixDecoder::Setup() {
    if (marker != kReady) {
        std::memset(detLow, 0, sizeof detLow);
        std::memset(detHigh, 0, sizeof detHigh);
        surroundLow = {};
        std::memset(shelfX1, 0, sizeof shelfX1);
        std::memset(shelfY1, 0, sizeof shelfY1);
        std::memset(env, 0, sizeof env);
        std::memset(delay, 0, sizeof delay);
        delayPos = 0;
        std::memset(coef, 0, sizeof coef);
        std::memset(incr, 0, sizeof incr);
        sLR = sCS = 0;
        poly[0] = poly[1] = 1.0;
        excess = false;
        hold = 0;
        for (double& k : leak) k = 0.0707106781;
        inputGain[0] = inputGain[1] = kHalfRoot2;
        marker = kReady;
    }
    // The options are rebuilt from outputConfig and outputGain each time. Only S, Q and K can
    // carry over, and only in the default case.
    const Options prev = opt;
    Options o{false, false, false, false, 0, 1, outputConfig, 7, 0, outputGain};
    switch (decodingMode) {
    case 0: o.Q = 2, o.K = 0; break;
    case 1: break;
    case 2:
        o.S = true, o.Q = 1;
        o.bit3 = controlFlag3 != 0;
        o.width = centreWidth, o.dim = dimension;
        o.fixed = controlFlag12 != 0;
        break;
    case 3: o.W = true, o.fixed = controlFlag12 != 0; break;
    case 4: o.S = true, o.Q = 1, o.gain *= 0.79; break;
    case 5: o.set = 3, o.S = true; break;
    case 7:
        o.S = controlFlag0 == 0, o.Q = controlFlag1 != 0 ? 1 : 0, o.W = controlFlag2 != 0;
        o.bit3 = controlFlag3 != 0, o.width = centreWidth, o.dim = dimension;
        break;
    case 8: o.set = 3, o.fixed = true; break;
    case 9: o.set = 6, o.S = true; break;
    case 10: o.set = 7, o.fixed = true; break;
    default: // not a mode: the previous options stay
        // Mode 6 has no case and lands here.
        o.S = prev.S, o.Q = prev.Q, o.K = prev.K;
        break;
    }
    // fixed overrides the mode's choices: coefficient set 3, S on, no surround filter, no
    // inversion, no bit3, and dimension 7, which means no rotation.
    if (o.fixed) o.K = 3, o.S = true, o.Q = 0, o.W = false, o.bit3 = false, o.dim = 7;
    // bit3 selects coefficient set 2. fixed has already cleared it, so the two never combine.
    if (o.bit3) o.K = 2;
    ratio = 0.0;
    // Dimensions 0..3 give rotations 3..0 and ratios 0..0.75, with Q forced to 0. Dimensions 4..10
    // give rotations 0..6 with ratio 0. Dimensions 11..14 give rotations 6..3 and ratios 0.25..1.
    // For example, 7 gives rotation 3 (none), and 12 gives rotation 5 and ratio 0.5.
    if (o.dim <= 3) {
        rotation = 3 - o.dim, o.Q = 0, ratio = o.dim * 0.25;
    } else if (o.dim <= 10) {
        rotation = o.dim - 4;
    } else {
        rotation = 17 - o.dim, ratio = (o.dim - 10) * 0.25;
    }
    w1 = kWidth[o.width & 7];
    w2 = kWidth[7 - (o.width & 7)];
    // With S the input balance is reset on every Run, so Steer's slow balancing only builds up
    // while S is off.
    if (o.S) inputGain[0] = inputGain[1] = kHalfRoot2;
    opt = o;
    for (int32_t c = 0; c < kDecoded; ++c) present[c] = kSetChannels[o.set][c];
}

// Computes the target coefficients for the next group. It sets incr so that DecodeGroup's eight
// per-sample steps bring coef to those targets.
void CMatrixDecoder::Steer() {
    const RateTable& rt = rateTable(rateIndex);
    const double scale = 128.0 * 0.795683;
    // L2 gives log2/16, so each difference is 8 * 0.795683 times the log2 of an envelope ratio. A
    // 2:1 ratio gives about 6.37 and is clamped to 0.999969, so the range saturates at ratios near
    // 1.115.
    double lr = scale * (L2(env[0] + kEps) - L2(env[1] + kEps));
    double cs = scale * (L2(env[2] + kEps) - L2(env[3] + kEps));
    lr = std::clamp(lr, -1.0, 0.999969);
    cs = std::clamp(cs, -1.0, 0.999969);
    // One-pole smoothing with the fast pair. The pair sums to 1 and shape keeps values within ±1,
    // so sLR and sCS stay within -1..1.
    sLR = rt.fast[1] * sLR + rt.fast[0] * shape(lr);
    sCS = rt.fast[1] * sCS + rt.fast[0] * shape(cs);
    double a0 = E2(-0.24 + 0.2375 * sLR), a1 = E2(-0.24 - 0.2375 * sLR);
    double a2 = E2(-0.24 + 0.2375 * sCS), a3 = E2(-0.24 - 0.2375 * sCS);
    double x = 0.0;
    // x measures how far surround dominance (negative sCS) exceeds three quarters of the
    // left/right steering. In mode 0 it stays 0.
    if (decodingMode != 0 && sCS < 0) x = std::max(-sCS - std::fabs(0.75 * sLR), 0.0);
    excess = x > 0.0;
    // At x = 1, poly[0] is about 0.398 and poly[1] about 1.259. Stronger surround dominance
    // therefore lowers Ls/Rs and raises Lb/Rb when more than six channels are decoded.
    poly[0] = 0.27321725755621 * x * x - 0.87511008700272 * x + 1.0;
    poly[1] = 0.02977700638048 * x * x + 0.22914840541369 * x + 1.0;
    const bool F = opt.fixed;
    const double t = F ? -0.79 * sCS : 0.79 * sCS;
    double u0 = 0.7255 * std::max(-sLR, t), u1 = 0.7255 * std::max(sLR, t);
    if (u0 >= 0) u0 = 0;
    if (u1 >= 0) u1 = 0;
    // u0 and u1 lie in -0.7255..0. c is about 0.0014 at u = 0. E2 saturates for a non-negative
    // argument, so c is about 1.0 at u = -0.7255.
    double c0 = (E2(-0.15415 * (2 * u0 + 1)) - 0.1798371156511683) * 1.21927;
    double c1 = (E2(-0.15415 * (2 * u1 + 1)) - 0.1798371156511683) * 1.21927;
    if (opt.bit3) c0 = c1 = 0;
    // Mode 4 drops all steering, leaving only row 0 of the set.
    if (decodingMode == 4) a0 = a1 = a2 = a3 = c0 = c1 = 0;
    const double r = ratio;
    // Low dimensions scale the a2/a3 terms by ratio squared and the c terms by ratio. High
    // dimensions scale a3 and the c terms by 1 - ratio.
    if (opt.dim < 4) a2 *= r * r, a3 *= r * r, c0 *= r, c1 *= r;
    if (opt.dim > 10) a3 *= 1 - r, c0 *= 1 - r, c1 *= 1 - r;
    double limited = 0.0;
    // Set 3 caps the centre term (a2 when fixed, else a3). The part of the uncapped value above
    // 0.20884110084 is added to the L-from-left and R-from-right weights.
    if (opt.set == 3) {
        double& v = F ? a2 : a3;
        limited = v;
        v = std::min(v, kCentreLimit);
        c0 = c1 = 0;
    }
    const CoefSet& B = *kSets[opt.K & 3];
    double T[10];
    for (int i = 0; i < 10; ++i)
        T[i] = B[0][i] + a0 * B[1][i] + a1 * B[2][i] + a2 * B[3][i] + a3 * B[4][i] + c0 * B[5][i] + c1 * B[6][i];
    if (opt.set == 3 && limited > 0.20884110084) {
        T[0] += (limited - 0.20884110084) * 0.185;
        T[5] += (limited - 0.20884110084) * 0.185;
    }
    // Without a centre output, each centre weight is folded into L, and into R (sign-flipped when
    // fixed), at 1/sqrt(2).
    if (!kSetChannels[opt.set][kC]) {
        for (int i = 0; i < 2; ++i) {
            T[i] += T[2 + i] * kHalfRoot2;
            T[4 + i] += (F ? -1.0 : 1.0) * T[2 + i] * kHalfRoot2;
            T[2 + i] = 0;
        }
    }
    if (opt.width != 0 || opt.dim < 4 || opt.dim > 10) {
        // For the fixed set-6 layout, w1 of each surround weight moves into the front pair and the
        // surround keeps w2. With width 3 that is 0.58779 moved and 0.80902 kept.
        if (F && opt.set == 6) {
            for (int i = 0; i < 2; ++i) {
                T[i] += w1 * T[6 + i];
                T[4 + i] += w1 * T[8 + i];
                T[6 + i] *= w2;
                T[8 + i] *= w2;
            }
        } else {
            if (opt.dim < 4) {
                T[6] += 0.941559724 * T[0] - 0.871668312 * T[2];
                T[9] += 0.941559724 * T[5] - 0.871668312 * T[3];
                T[7] *= r;
                T[8] *= r;
            }
            const double spread = (a2 - kCentreLimit) * 0.271240572 * w1;
            T[0] += spread, T[1] += spread, T[4] += spread, T[5] += spread;
            T[2] *= w2, T[3] *= w2;
            if (opt.dim < 4) {
                T[0] *= r * r, T[1] *= r, T[2] *= (2 - r) * r, T[3] *= (2 - r) * r, T[4] *= r, T[5] *= r * r;
            }
            if (opt.dim > 10) {
                for (int i = 0; i < 2; ++i) {
                    T[i] += T[6 + i] * r / 3;
                    T[4 + i] += T[8 + i] * r / 3;
                    T[6 + i] *= 1 - r * r;
                    T[8 + i] *= 1 - r * r;
                }
            }
        }
        if (opt.set == 3) T[6] = T[7] = T[8] = T[9] = 0;
    }
    // incr is an eighth of the distance, so after the next group's eight samples coef equals T, up
    // to rounding.
    for (int i = 0; i < 10; ++i) incr[i] = (T[i] - coef[i]) * 0.125;
    // Slow input balance, only while S is off. Each group moves the two gains by step in opposite
    // directions, so their sum stays fixed; at 48 kHz step is about 2.68e-6. Lowering stops at
    // 0.546576867. hold counts 7.5 * rate groups of eight frames, which is 60 s of audio, before
    // the gains drift back toward their mean, snapping to it when within one step.
    if (!opt.S) {
        const double step = 0.128424 / rt.rate;
        const int32_t count = int32_t(7.5 * rt.rate);
        if (sCS >= 0.87515) {
            if (sLR > 0.00084 && inputGain[0] > 0.546576867) inputGain[0] -= step, inputGain[1] += step;
            else if (sLR < -0.00084 && inputGain[1] > 0.546576867) inputGain[1] -= step, inputGain[0] += step;
            hold = count;
        } else if (hold > 0) {
            --hold;
        } else if (inputGain[0] != inputGain[1]) {
            const double mid = 0.5 * (inputGain[0] + inputGain[1]);
            for (double& g : inputGain) g = std::fabs(g - mid) <= step ? mid : g + (g < mid ? step : -step);
        }
    }
}

void CMatrixDecoder::DecodeGroup(const double* gL, const double* gR) {
    const RateTable& rt = rateTable(rateIndex);
    // Chooses how the surround sums l and m are spread: 8 channels for set 9, 7 for set 8,
    // otherwise 6.
    const int32_t decoded = opt.set == 9 ? 8 : opt.set == 8 ? 7 : 6;
    double out[kDecoded][8] = {};
    for (int i = 0; i < 8; ++i) {
        double L = gL[i] * inputGain[0], R = gR[i] * inputGain[1];
        // Rotation 3 is the identity and is skipped.
        if (rotation != 3) {
            const double a = kRotate[rotation], b = kRotate[rotation + 7];
            const double l2 = a * L + b * R, r2 = b * L + a * R;
            L = l2, R = r2;
        }
        double f[2] = {L, R};
        // The detector copy is low-passed and then high-passed per side, each with its own state.
        // The audio path below uses the unfiltered L and R.
        for (int c = 0; c < 2; ++c) {
            Biquad& lo = detLow[c];
            Biquad& hi = detHigh[c];
            f[c] = biquad(f[c], rt.detLow, lo.x1, lo.x2, lo.y1, lo.y2);
            f[c] = biquad(f[c], rt.detHigh, hi.x1, hi.x2, hi.y1, hi.y2);
        }
        // Envelopes of left, right, half-sum and half of right minus left. Steer compares envelope
        // 0 with 1, and 2 with 3.
        const double sig[4] = {f[0], f[1], 0.5 * (f[0] + f[1]), 0.5 * (f[1] - f[0])};
        for (int k = 0; k < 4; ++k) env[k] = rt.slow[0] * std::fabs(sig[k] - leak[k] * sig[k]) + rt.slow[1] * env[k];
        // Audio path: the pair goes through the circular line.
        const int32_t w = (delayPos + rt.delayLength) & 2047;
        // Writes delayLength doubles ahead of the read position in a 2048-double ring. delayLength
        // is even and delayPos steps by 2, so each pair stays aligned and comes out 220 or 240
        // frames later.
        delay[w] = L;
        delay[(w + 1) & 2047] = R;
        L = delay[delayPos];
        R = delay[(delayPos + 1) & 2047];
        delayPos = (delayPos + 2) & 2047;
        // Each coef pair holds an output's left-input and right-input weights. coef moves by incr
        // after each sample, gliding across the group.
        out[kL][i] = 2 * (coef[1] * R + coef[0] * L);
        out[kC][i] = 2 * (coef[3] * R + coef[2] * L);
        out[kR][i] = 2 * (coef[5] * R + coef[4] * L);
        const double l = R * coef[7] + L * coef[6];
        double m = R * coef[9] + L * coef[8];
        // W inverts the right surround sum.
        if (opt.W) m = -m;
        if (decoded == 6) {
            out[kLs][i] = 2 * l, out[kRs][i] = 2 * m;
        } else if (decoded == 7) {
            // With seven channels, one back channel comes from the difference l - m, and Rb stays
            // 0.
            out[kLs][i] = 2 * l, out[kRs][i] = 2 * m, out[kLb][i] = 2 * 0.515822165 * (l - m);
        } else {
            // With eight channels, l and m feed both the side and the back pairs at lower weights.
            out[kLs][i] = 2 * 0.817523038 * l, out[kRs][i] = 2 * 0.817523038 * m;
            out[kLb][i] = 2 * 0.749894209 * l, out[kRb][i] = 2 * 0.749894209 * m;
        }
        // excess and poly come from the previous Steer, which means from envelopes up to the
        // previous group.
        if (decoded > 6 && excess) {
            out[kLs][i] *= poly[0], out[kRs][i] *= poly[0];
            out[kLb][i] *= poly[1], out[kRb][i] *= poly[1];
        }
        for (int k = 0; k < 10; ++k) coef[k] += incr[k];
    }
    // Q 2 copies the low-passed left surround to Rs and silences the backs, giving a mono
    // surround.
    if (opt.Q == 2) {
        for (int i = 0; i < 8; ++i) {
            out[kLs][i] = biquad(out[kLs][i], rt.surroundLow, surroundLow.x1, surroundLow.x2, surroundLow.y1,
                                 surroundLow.y2);
            out[kRs][i] = out[kLs][i];
            out[kLb][i] = out[kRb][i] = 0;
        }
    } else if (opt.Q == 1 && !opt.bit3) {
        const int ch[4] = {kLs, kRs, kLb, kRb};
        for (int k = 0; k < 4; ++k)
            for (int i = 0; i < 8; ++i) {
                const double x = out[ch[k]][i];
                const double y = rt.shelf[1] * x - rt.shelf[0] * shelfY1[k] + rt.shelf[2] * shelfX1[k];
                shelfX1[k] = x, shelfY1[k] = y;
                out[ch[k]][i] = y;
            }
    }
    // Steer runs after the group, so the next group glides to coefficients derived from envelopes
    // up to this group's last sample.
    Steer();
    for (int c = 0; c < kDecoded; ++c)
        for (int i = 0; i < 8; ++i) queue[c][queued + i] = present[c] ? opt.gain * out[c][i] : 0.0;
    queued += 8;
}

void CMatrixDecoder::Run(int32_t n) {
    Setup();
    // Samples left over after the last full group wait in pendL/pendR for the next call.
    for (int32_t i = 0; i < n; ++i) {
        pendL[pending] = inL[i];
        pendR[pending] = inR[i];
        if (++pending == 8) {
            DecodeGroup(pendL, pendR);
            pending = 0;
        }
    }
    for (int c = 0; c < kDecoded; ++c) {
        // queued was 8 - pending before this call, so the queue holds at least n frames here.
        std::memcpy(ready[c], queue[c], size_t(n) * sizeof(double));
        std::memmove(queue[c], queue[c] + n, size_t(queued - n) * sizeof(double));
    }
    queued -= n;
}

namespace {

// Output position of each decoded channel per layout (-1: not carried).
constexpr int8_t kPos4[7] = {0, -1, 1, 2, 3, -1, -1};
// Six channels: L at 0, R at 1, C at 2, Ls at 4 and Rs at 5. Slot 3 is only zero-filled.
constexpr int8_t kPos6[7] = {0, 2, 1, 4, 5, -1, -1};
// Eight channels: Lb/Rb at 4/5 and Ls/Rs at 6/7. Slot 3 is zero.
constexpr int8_t kPos8[7] = {0, 2, 1, 6, 7, 4, 5};
// The planar 16-bit form always uses eight planes and zeroes plane 3.
constexpr int8_t kPosPlanar16[7] = {0, 2, 1, 4, 5, 6, 7};

// Any count other than 4 or 8 uses the six-channel map.
const int8_t* positions(int32_t channels) { return channels == 4 ? kPos4 : channels == 8 ? kPos8 : kPos6; }

// Rounds halves away from zero and saturates.
template <class T> T roundSat(double v) {
    // NaN becomes 0. std::round takes halves away from zero, so 2.5 becomes 3. Values past the
    // type's range saturate, so 40000.0 becomes 32767 for int16_t.
    if (v != v) return T(0);
    const double r = std::round(v);
    if (r >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    if (r <= double(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    return T(r);
}

} // namespace

// Each input sample becomes (v - 1) / scale, and each output is ready times scale, rounded and
// saturated. Every output slot is written, with slots the layout does not carry set to 0, so out
// needs frames * outputChannels values.
void CMatrixDecoder::ProcessInterleaved32(const int32_t* in, int32_t* out, int32_t frames, int32_t scale) {
    if (in == nullptr || out == nullptr || scale == 0) return; // a zero scale cannot divide
    const int8_t* pos = positions(outputChannels);
    const double s = double(scale);
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(frames - done, kChunk);
        for (int32_t i = 0; i < n; ++i) {
            inL[i] = (double(in[2 * (done + i)]) - 1.0) / s;
            inR[i] = (double(in[2 * (done + i) + 1]) - 1.0) / s;
        }
        Run(n);
        int32_t* o = out + size_t(done) * size_t(outputChannels);
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t c = 0; c < outputChannels; ++c) o[i * outputChannels + c] = 0;
            for (int c = 0; c < 7; ++c)
                if (pos[c] >= 0) o[i * outputChannels + pos[c]] = roundSat<int32_t>(ready[c][i] * s);
        }
        done += n;
    }
}

// Reads two planes and writes eight whatever outputChannels is. Samples map to ±1 through 32768,
// so -32768 becomes -1.0, and map back with saturation at 32767.
void CMatrixDecoder::ProcessPlanar16(const int16_t* const* in, int16_t* const* out, int32_t frames) {
    if (in == nullptr || out == nullptr) return;
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(frames - done, kChunk);
        for (int32_t i = 0; i < n; ++i) {
            inL[i] = in[0][done + i] / 32768.0;
            inR[i] = in[1][done + i] / 32768.0;
        }
        Run(n);
        for (int32_t i = 0; i < n; ++i) {
            out[3][done + i] = 0;
            for (int c = 0; c < 7; ++c) out[kPosPlanar16[c]][done + i] = roundSat<int16_t>(ready[c][i] * 32768.0);
        }
        done += n;
    }
}

// Zeroes every output plane of the piece first, so channels the layout does not carry read as
// silence.
void CMatrixDecoder::ProcessPlanarFloat(const float* const* in, float* const* out, int32_t frames) {
    if (in == nullptr || out == nullptr) return;
    const int8_t* pos = positions(outputChannels);
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(frames - done, kChunk);
        for (int32_t i = 0; i < n; ++i) inL[i] = in[0][done + i], inR[i] = in[1][done + i];
        Run(n);
        for (int32_t c = 0; c < outputChannels; ++c) std::memset(out[c] + done, 0, size_t(n) * sizeof(float));
        for (int c = 0; c < 7; ++c)
            if (pos[c] >= 0)
                for (int32_t i = 0; i < n; ++i) out[pos[c]][done + i] = float(ready[c][i]);
        done += n;
    }
}

void CMatrixDecoder::ProcessInterleavedFloat(const float* in, float* out, int32_t frames) {
    if (in == nullptr || out == nullptr) return;
    const int8_t* pos = positions(outputChannels);
    for (int32_t done = 0; done < frames;) {
        const int32_t n = std::min(frames - done, kChunk);
        // The input is two interleaved channels. The output interleaves outputChannels channels,
        // with the slots the layout does not carry set to 0.
        for (int32_t i = 0; i < n; ++i) inL[i] = in[2 * (done + i)], inR[i] = in[2 * (done + i) + 1];
        Run(n);
        float* o = out + size_t(done) * size_t(outputChannels);
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t c = 0; c < outputChannels; ++c) o[i * outputChannels + c] = 0.0f;
            for (int c = 0; c < 7; ++c)
                if (pos[c] >= 0) o[i * outputChannels + pos[c]] = float(ready[c][i]);
        }
        done += n;
    }
}

// The plain forms already cut long calls into 140-frame pieces.
void CMatrixDecoder::ProcessInterleaved32Chunked(const int32_t* in, int32_t* out, int32_t frames, int32_t scale) {
    ProcessInterleaved32(in, out, frames, scale);
}
void CMatrixDecoder::ProcessPlanarFloatChunked(const float* const* in, float* const* out, int32_t frames) {
    ProcessPlanarFloat(in, out, frames);
}
void CMatrixDecoder::ProcessInterleavedFloatChunked(const float* in, float* out, int32_t frames) {
    ProcessInterleavedFloat(in, out, frames);
}

// Init cannot fail (it returns 1), so only the allocation can.
CMatrixDecoder* createMatrixDecoder() {
    CMatrixDecoder* d = new (0, mrvTag("X003")) CMatrixDecoder();
    if (d != nullptr) d->Init();
    return d;
}

} // namespace mrv
