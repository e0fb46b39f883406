/*
 * Upmixes interleaved 16-bit stereo to 4, 6 or 8 interleaved 16-bit channels by steering per
 * subband. Process cuts the input into chunks of at most kChunk frames. ProcessChunk queues them
 * in inHist and, for each full group of kBands frames, calls DecodeGroup: Analyse splits both
 * inputs into bands, Steer turns the band levels into per-output band signals in bandOut, and
 * Synthesise rebuilds each output into outBuf. Level, position and filterbank history persist
 * across calls; ClearHistory, called by Init and SetOutputType, resets all of it together with the
 * queues.
 */
#include "audio/effects/multichannel/subband_upmixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "audio/effects/dsp/effect_status.h"
#include "audio/effects/multichannel/delay_interface.h"
#include "audio/primitives/dispatch.h"

namespace mrv {

namespace {

// The filterbank's prototype window, designed by tools/upmix_window.
constexpr double kWindow[CSubbandUpmixer::kTaps] = {
#include "audio/data/upmix_window.inc"
};

constexpr double kInputScale = 65536.0 * 45.254833984;

// Signed balance of a over b, strictly inside (-1, 1): 0 when equal, positive when a is louder,
// and 0 for silence thanks to the +4. Example: a = 36, b = 0 gives 1 - 4/40 = 0.9; swapping them
// gives -0.9.
double dominance(double a, double b) { return a >= b ? 1.0 - (b + 4.0) / (a + 4.0) : (a + 4.0) / (b + 4.0) - 1.0; }

// Levels are mean |L|, |R|, |L + R| / sqrt 2, |L - R| / sqrt 2.
void steering(const double* e, double& x, double& y) {
    // x compares the left and right levels, y the sum and difference levels.
    x = dominance(e[0], e[1]);
    y = dominance(e[2], e[3]);
    if (y < 0.0) {
        const double d = e[3];
        // When the difference dominates, both positions are reshaped by a polynomial that fades in
        // with q = d²·8e-10. At d = 35355, q ≈ 1.0, so this branch reaches the other branch's
        // factors (2y² + 0.6111 and 7x² + 0.25) and the switch between them is continuous.
        if (d <= 35355.0) {
            const double q = d * d * 8e-10;
            y *= (2.0 * y * y - 0.3889) * q + 1.0;
            x *= (7.0 * x * x - 0.75) * q + 1.0;
        } else {
            y *= 2.0 * y * y + 0.6111;
            x *= 7.0 * x * x + 0.25;
        }
    }
    // y is only bounded below, because for y ≥ 0 dominance already stays under 1.
    x = std::clamp(x, -1.0, 1.0);
    y = std::max(y, -1.0);
}

// Gain grid: [y row: +1, 0, -1][x column: +1, 0, -1][12 gains], gains as
// (left, right) pairs of FL, C, FR, SL, back, SR.
using Grid = double[3][3][12];
// Gains at the points where x and y are ±1 or 0. gridAt interpolates between these points.
constexpr Grid kGrid5 = {
    {{0.86, -0.254, 0.354, 0.354, -0.254, 0.254, 0.5, -0.5, 0, 0, 0, 0},
     {0.354, -0.354, 0.707, 0.707, -0.354, 0.354, 0.354, -0.354, 0, 0, 0.354, -0.354},
     {0.254, -0.254, 0.354, 0.354, -0.254, 0.86, 0, 0, 0, 0, 0.5, -0.5}},
    {{1, 0, 0, 0.5, 0, 0.707, 0, 0, 0, 0, 0, -0.354},
     {0.707, 0, 0.5, 0.5, 0, 0.707, 0.5, -0.5, 0, 0, 0.5, -0.5},
     {0.707, 0, 0.5, 0, 0, 1, 0.354, 0, 0, 0, 0, 0}},
    {{0.077, 0.154, 0.077, 0.154, 0.154, 0.308, 1, -0.414, 0, 0, 0, 0},
     {0.154, 0.154, 0.25, 0.25, 0.154, 0.154, 0.5, -0.5, 0, 0, 0.5, -0.5},
     {0.308, 0.154, 0.154, 0.077, 0.154, 0.077, 0, 0, 0, 0, 0.414, -1}}};

// Bilinear interpolation within the quadrant given by the signs of x and y. The centre cell, the x
// edge, the y edge and the corner are weighted by (1-|x|)(1-|y|), |x|(1-|y|), (1-|x|)|y| and
// |x||y|. Example: x = 0.5, y = 0 gives half the centre cell plus half of the middle row's column
// 0. In seven-output mode the middle column comes from kSevenCentre.
void gridAt(const Grid& g, bool seven, double x, double y, double* out) {
    static constexpr double kSevenCentre[3][12] = {
        {0.354, -0.354, 0.707, 0.707, -0.354, 0.354, 0.25, -0.25, 0.354, -0.354, 0.25, -0.25},
        {0.707, 0, 0.5, 0.5, 0, 0.707, 0.354, -0.354, 0.5, -0.5, 0.354, -0.354},
        {0.154, 0.154, 0.25, 0.25, 0.154, 0.154, 0, 0, 0.707, -0.707, 0, 0}};
    auto at = [&](int row, int col) -> const double* { return seven && col == 1 ? kSevenCentre[row] : g[row][col]; };
    const int col = x >= 0.0 ? 0 : 2, row = y >= 0.0 ? 0 : 2;
    const double fx = std::fabs(x), fy = std::fabs(y);
    const double* c00 = at(1, 1);
    const double* cx = at(1, col);
    const double* cy = at(row, 1);
    const double* cxy = at(row, col);
    for (int i = 0; i < 12; ++i)
        out[i] = (1 - fx) * (1 - fy) * c00[i] + fx * (1 - fy) * cx[i] + (1 - fx) * fy * cy[i] + fx * fy * cxy[i];
}

// Per-group step for the slow level e2 outside steady state; the higher groups follow faster.
constexpr double kGroupA[CSubbandUpmixer::kGroups] = {0.05, 0.15, 0.25, 0.3, 0.35, 0.4, 0.4,
                                                      0.4,  0.4,  0.4,  0.4, 0.5,  0.5};
// Thresholds per group, compared with max(|x|, |y|) to pick which smoothed position copy is used.
constexpr double kTh1[13] = {0.95, 0.9, 0.8, 0.8, 0.8, 0.8, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7};
constexpr double kTh2[13] = {0.9, 0.7, 0.6, 0.5, 0.45, 0.45, 0.45, 0.45, 0.45, 0.45, 0.45, 0.4, 0.4};
constexpr double kTh3[13] = {0.6, 0.4, 0.3, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.2, 0.2};
// Step per decoded group for the four smoothed position copies, before Steer's rate scaling. Copy
// 3 is the fastest.
constexpr double kCopyRate[4] = {0.001, 0.004, 0.0125, 0.05};

// NaN gives 0, values out of range saturate, and all other values truncate toward zero.
int32_t sat32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v); // truncation toward zero
}

} // namespace

int32_t CSubbandUpmixer::Init() {
    mrvInit();
    ClearHistory();
    BuildTables();
    return kFxOk;
}

// Both size tables sum to 32, so the groups tile bands 0..31 without gaps. Below 64000 Hz the
// groups start at 0..9, 11, 15 and 23; from 64000 Hz they start at 0..10, 12 and 16, so the last
// group spans 16 bands.
void CSubbandUpmixer::BuildTables() {
    for (int k = 0; k < kBands; ++k)
        for (int n = 0; n < kBands; ++n)
            cosTable[k][n] = std::cos(std::numbers::pi * (2 * n + 1) * (2 * k + 1) / 128.0);
    static constexpr int32_t kLow[kGroups] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 8, 9};
    static constexpr int32_t kHigh[kGroups] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 16};
    const int32_t* sizes = sampleRate >= 64000 ? kHigh : kLow;
    groupStart[0] = 0;
    for (int g = 0; g < kGroups; ++g) groupStart[g + 1] = groupStart[g] + sizes[g];
}

int32_t CSubbandUpmixer::SetSampleRate(uint32_t rate) {
    if (rate != 32000 && rate != 44100 && rate != 48000 && rate != 64000 && rate != 88200 && rate != 96000)
        return kFxBadArgument;
    // Rebuilds the tables only when the rate changes; all filterbank and steering history is kept.
    if (rate != sampleRate) {
        sampleRate = rate;
        BuildTables();
    }
    return kFxOk;
}

int32_t CSubbandUpmixer::SetOutputType(int32_t channels) {
    // 4 output channels steer 4 signals, 6 steer 5, and 8 steer 7; any other count is rejected
    // with nothing changed. History is cleared on every accepted call, even when the layout stays
    // the same.
    const int32_t active = channels == 4 ? 4 : channels == 6 ? 5 : channels == 8 ? 7 : 0;
    if (active == 0) return kFxBadArgument;
    ClearHistory();
    if (active != activeChannels) {
        activeChannels = active;
        outputChannels = channels;
        BuildTables();
    }
    return kFxOk;
}

void CSubbandUpmixer::ClearHistory() {
    std::memset(inHist, 0, sizeof inHist);
    std::memset(outBuf, 0, sizeof outBuf);
    std::memset(analysis, 0, sizeof analysis);
    std::memset(synthV, 0, sizeof synthV);
    std::memset(synthA, 0, sizeof synthA);
    std::memset(groups, 0, sizeof groups);
    std::memset(wide, 0, sizeof wide);
    std::memset(notes, 0, sizeof notes);
    noteAt = 0;
    steady = false;
    // Starts with 32 zero frames queued. Each decoded group adds kBands to both outputOffset and
    // used, so ProcessChunk keeps pendingInput + outputOffset at 32 and the output trails the
    // input by 32 frames.
    pendingInput = 32;
    outputOffset = 0;
}

// Shifts the newest kBands samples into the kTaps-long history, windows it, then reduces it to one
// value per band.
void CSubbandUpmixer::Analyse(int32_t ch, const double* samples, double* bands) {
    double* x = analysis[ch];
    std::memmove(x, x + kBands, (kTaps - kBands) * sizeof(double));
    std::memcpy(x + kTaps - kBands, samples, kBands * sizeof(double));
    double sum[64] = {};
    // Folds the windowed history modulo 64 into 64 partial sums.
    for (int i = 0; i < kTaps; ++i) sum[i & 63] += x[i] * kWindow[i];
    double y[kBands];
    // Uses the cosine symmetries to combine the 64 sums into kBands values; the cosTable matrix
    // then gives one value per band.
    for (int i = 0; i < kBands; ++i) y[i] = (sum[i] - sum[31 - i]) - (sum[32 + i] + sum[63 - i]);
    for (int k = 0; k < kBands; ++k) {
        double s = 0.0;
        for (int n = 0; n < kBands; ++n) s += y[n] * cosTable[k][n];
        bands[k] = s;
    }
}

void CSubbandUpmixer::Synthesise(int32_t ch, const double* bands, int32_t* out) {
    double* V = synthV[ch];
    double* a = synthA[ch];
    for (int k = 0; k < kBands; ++k) {
        double s = 0.0;
        for (int n = 0; n < kBands; ++n) s += bands[n] * cosTable[n][k];
        V[k] = s;
    }
    // Overlap-adds eight windowed 64-sample segments of V into 64 accumulators. The first 32
    // accumulators are complete and become the output.
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < kBands; ++j) {
            a[j] += (V[64 * k + j] - V[64 * k + 31 - j]) * kWindow[64 * k + j];
            a[32 + j] -= (V[64 * k + 31 - j] + V[64 * k + j]) * kWindow[64 * k + 32 + j];
        }
    for (int j = 0; j < kBands; ++j) out[j] = sat32(a[j]);
    // With four outputs the centre is scaled by 0.7071 here, and DecodeGroup then adds it to both
    // fronts.
    if (activeChannels == 4 && ch == kC) {
        // Kept before the shift: the centre is folded into the fronts.
        for (int j = 0; j < kBands; ++j) out[j] = sat32(0.7071 * a[j]);
    }
    // Moves the incomplete half down for the next group and pushes the V history back, so the next
    // matrixing writes to the front of V.
    std::memmove(a, a + 32, 32 * sizeof(double));
    std::memset(a + 32, 0, 32 * sizeof(double));
    std::memmove(V + kBands, V, (kTaps - kBands) * sizeof(double));
}

void CSubbandUpmixer::Steer(const double* L, const double* R) {
    constexpr double r2 = 0.70710678118654752;
    // Wide-band levels.
    double mean[4] = {};
    for (int b = 0; b < kBands; ++b) {
        mean[0] += std::fabs(L[b]), mean[1] += std::fabs(R[b]);
        mean[2] += std::fabs(L[b] + R[b]) * r2, mean[3] += std::fabs(L[b] - R[b]) * r2;
    }
    // One-pole smoothing of the wide-band levels, updated once per decoded group.
    for (int k = 0; k < 4; ++k) wide[k] = 0.9 * wide[k] + 0.1 * mean[k] / kBands;
    double wx, wy;
    steering(wide, wx, wy);
    // Group levels and the loudest groups per side.
    double lvl[kGroups][4];
    for (int g = 0; g < kGroups; ++g) {
        double m[4] = {};
        const int n = groupStart[g + 1] - groupStart[g];
        for (int b = groupStart[g]; b < groupStart[g + 1]; ++b) {
            m[0] += std::fabs(L[b]), m[1] += std::fabs(R[b]);
            m[2] += std::fabs(L[b] + R[b]) * r2, m[3] += std::fabs(L[b] - R[b]) * r2;
        }
        for (int k = 0; k < 4; ++k) lvl[g][k] = m[k] / n;
    }
    int first[2], second[2];
    bool dominant[2];
    // Per side s (0 for the left level, 1 for the right) finds the loudest and second-loudest
    // groups. The comparisons are strict, so a tie keeps the lower group.
    for (int s = 0; s < 2; ++s) {
        first[s] = 0, second[s] = 1;
        if (lvl[1][s] > lvl[0][s]) std::swap(first[s], second[s]);
        for (int g = 2; g < kGroups; ++g) {
            if (lvl[g][s] > lvl[first[s]][s]) second[s] = first[s], first[s] = g;
            else if (lvl[g][s] > lvl[second[s]][s]) second[s] = g;
        }
    }
    for (int s = 0; s < 2; ++s) {
        const double top = lvl[first[s]][s], other = lvl[first[1 - s]][1 - s];
        // A side is dominant when its loudest group is more than 32 times its second, unless the
        // other side's loudest group is more than 32 times this one. notes keeps the last 80
        // verdicts per side, and steady requires all 160 of them to be 1.
        dominant[s] = top > 32.0 * lvl[second[s]][s] && !(other > 32.0 * top);
        notes[s][noteAt] = dominant[s] ? 1 : 0;
    }
    noteAt = (noteAt + 1) % 80;
    steady = true;
    for (int s = 0; s < 2 && steady; ++s)
        for (int i = 0; i < 80; ++i)
            if (notes[s][i] == 0) steady = false;
    double gx[kGroups], gy[kGroups];
    for (int g = 0; g < kGroups; ++g) {
        Group& G = groups[g];
        // Once steady, every group's e2 slows to 0.005.
        const double a = steady ? 0.005 : kGroupA[g];
        for (int k = 0; k < 4; ++k) {
            G.e1[k] = 0.75 * G.e1[k] + 0.25 * lvl[g][k];
            G.e2[k] = (1.0 - a) * G.e2[k] + a * G.e1[k];
        }
        steering(G.e2, gx[g], gy[g]);
    }
    // When steady, each side's loudest group, if among the first three, takes the wide-band
    // position. Otherwise, when both sides agree on the same two loudest groups within the first
    // three, the second copies the first's position.
    if (steady) {
        for (int s = 0; s < 2; ++s)
            if (first[s] < 3) gx[first[s]] = wx, gy[first[s]] = wy;
    } else if (first[0] == first[1] && second[0] == second[1] && first[0] < 3 && second[0] < 3) {
        gx[second[0]] = gx[first[0]], gy[second[0]] = gy[first[0]];
    }
    // Group 0 takes group 1's position unless group 0 is the dominant loudest group of some side.
    if (!((first[0] == 0 && dominant[0]) || (first[1] == 0 && dominant[1]))) gx[0] = gx[1], gy[0] = gy[1];
    // Smoothed copies, the one used, and the gains per band.
    double rateFactor = 1.0;
    switch (sampleRate) {
    case 32000: rateFactor = 1.5; break;
    case 44100: rateFactor = 1.088; break;
    case 64000: rateFactor = 1.0 / 1.3333; break;
    case 88200: rateFactor = 1.0 / 1.8375; break;
    case 96000: rateFactor = 0.5; break;
    default: break;
    }
    const bool highRate = sampleRate >= 88200;
    const bool seven = activeChannels == 7;
    for (int g = 0; g < kGroups; ++g) {
        Group& G = groups[g];
        for (int c = 0; c < 4; ++c) {
            const double k = kCopyRate[c] * rateFactor;
            G.xs[c] = G.xs[c] * (1.0 - k) + gx[g] * k;
            G.ys[c] = G.ys[c] * (1.0 - k) + gy[g] * k;
        }
        // From 88200 Hz, group g uses threshold row 2g for g < 6 and the fixed values 0.7, 0.4 and
        // 0.2 beyond that.
        const int t = highRate ? (g < 6 ? 2 * g : -1) : g;
        const double th1 = t < 0 ? 0.7 : kTh1[t], th2 = t < 0 ? 0.4 : kTh2[t], th3 = t < 0 ? 0.2 : kTh3[t];
        const double m = std::max(std::fabs(gx[g]), std::fabs(gy[g]));
        int use = 0;
        // Larger positions pick faster copies: steady state or m ≥ th1 gives copy 3, then 2 and 1,
        // else copy 0.
        if (steady || m >= th1) use = 3;
        else if (m >= th2) use = 2;
        else if (m >= th3) use = 1;
        // All four copies restart from the chosen one, so a later switch continues from the
        // position in use.
        for (int c = 0; c < 4; ++c) G.xs[c] = G.xs[use], G.ys[c] = G.ys[use];
        double gain[12];
        gridAt(kGrid5, seven, G.xs[use], G.ys[use], gain);
        const double v = G.xs[3];
        for (int b = groupStart[g]; b < groupStart[g + 1]; ++b) {
            for (int o = 0; o < 5; ++o) {
                const int gi = o < 4 ? o : 5; // FL C FR SL, then SR after the back pair
                bandOut[o][b] = gain[2 * gi] * L[b] + gain[2 * gi + 1] * R[b];
            }
            // The back gain is split between B1 and B2 by the fastest x copy v. Example: v = 0.25
            // gives B1 = 1.5 × back and B2 ≈ 0.87 × back; a negative v mirrors the split.
            if (seven) {
                const double back = 0.707106781 * (gain[8] * L[b] + gain[9] * R[b]);
                if (v >= 0.0) {
                    bandOut[kB1][b] = back * (1.0 + std::sqrt(v));
                    bandOut[kB2][b] = back * std::sqrt(1.0 - v);
                } else {
                    bandOut[kB2][b] = back * (1.0 + std::sqrt(-v));
                    bandOut[kB1][b] = back * std::sqrt(1.0 + v);
                }
            }
        }
    }
}

void CSubbandUpmixer::DecodeGroup(const int16_t* frames) {
    double in[2][kBands], bands[2][kBands];
    for (int i = 0; i < kBands; ++i) {
        // The input frames are interleaved as left, right.
        in[0][i] = frames[2 * i] * kInputScale;
        in[1][i] = frames[2 * i + 1] * kInputScale;
    }
    Analyse(0, in[0], bands[0]);
    Analyse(1, in[1], bands[1]);
    Steer(bands[0], bands[1]);
    int32_t pcm[kOutputs][kBands] = {};
    // The centre is synthesised in every layout: with four channels it is
    // folded into the fronts.
    for (int o = 0; o < kOutputs; ++o) {
        // The back outputs are synthesised only for seven outputs; otherwise their filterbank
        // state is left untouched.
        if ((o == kB1 || o == kB2) && activeChannels != 7) continue;
        Synthesise(o, bandOut[o], pcm[o]);
    }
    // Folds the scaled centre into both fronts, saturating the sums.
    if (activeChannels == 4)
        for (int j = 0; j < kBands; ++j) {
            pcm[kFL][j] = sat32(double(pcm[kFL][j]) + pcm[kC][j]);
            pcm[kFR][j] = sat32(double(pcm[kFR][j]) + pcm[kC][j]);
        }
    // Writes at outputOffset, one frame per outputChannels samples.
    int16_t* o = outBuf + size_t(outputOffset) * size_t(outputChannels);
    for (int j = 0; j < kBands; ++j, o += outputChannels) {
        // Keeps the top 16 bits of the saturated 32-bit value, which always fits int16.
        auto hi = [&](int c) { return int16_t(pcm[c][j] >> 16); };
        switch (outputChannels) {
        case 4: o[0] = hi(kFL), o[1] = hi(kFR), o[2] = hi(kSL), o[3] = hi(kSR); break;
        // Slot 3 is always written as zero.
        case 6: o[0] = hi(kFL), o[1] = hi(kFR), o[2] = hi(kC), o[3] = 0, o[4] = hi(kSL), o[5] = hi(kSR); break;
        default:
            o[0] = hi(kFL), o[1] = hi(kFR), o[2] = hi(kC), o[3] = 0;
            o[4] = hi(kB1), o[5] = hi(kB2), o[6] = hi(kSL), o[7] = hi(kSR);
            break;
        }
    }
    outputOffset += kBands;
}

void CSubbandUpmixer::ProcessChunk(const int16_t* in, int16_t* out, int32_t frames) {
    if (in == nullptr || out == nullptr || frames <= 0) return;
    // Process calls back with at most kChunk frames per call, so this recursion stops after one
    // level.
    if (frames > kChunk) { // the buffers hold one chunk: longer calls go in pieces
        Process(in, out, frames);
        return;
    }
    std::memcpy(inHist + 2 * pendingInput, in, size_t(frames) * 2 * sizeof(int16_t));
    const int32_t total = pendingInput + frames;
    int32_t used = 0;
    // Decodes every complete group of kBands frames; the remainder stays queued for the next call.
    for (; used + kBands <= total; used += kBands) DecodeGroup(inHist + 2 * used);
    const int32_t oc = outputChannels;
    // Hands out the oldest decoded frames, then moves the rest of outBuf and inHist to the front.
    std::memcpy(out, outBuf, size_t(frames) * size_t(oc) * sizeof(int16_t));
    outputOffset -= frames;
    std::memmove(outBuf, outBuf + size_t(frames) * size_t(oc), size_t(outputOffset) * size_t(oc) * sizeof(int16_t));
    pendingInput = total - used;
    std::memmove(inHist, inHist + 2 * used, size_t(pendingInput) * 2 * sizeof(int16_t));
}

void CSubbandUpmixer::Process(const int16_t* in, int16_t* out, int32_t frames) {
    if (in == nullptr || out == nullptr) return;
    for (int32_t done = 0; done < frames;) {
        // The output pointer advances by outputChannels samples per frame and the input pointer by
        // 2.
        const int32_t n = std::min(frames - done, kChunk);
        ProcessChunk(in + size_t(done) * 2, out + size_t(done) * size_t(outputChannels), n);
        done += n;
    }
}

CSubbandUpmixer* createSubbandUpmixer() { return createModule<CSubbandUpmixer>(mrvTag("NeoX")); }

} // namespace mrv
