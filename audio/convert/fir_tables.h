// Coefficient sets of the polyphase FIR resamplers.
//
// Contract:
// - Three sets, chosen by the rate pair (firChooseSet): Down when the output
//   rate is below the input rate, else LowRateUp below 22050 Hz input, else Up.
// - Integer sets: 8 phases x 32 taps, signed Q15 (32768 = 1.0). Phase 7 - k is
//   phase k reversed, so only phases 0..3 are stored. Tap j multiplies window
//   frame j of the 32 newest input frames, oldest first. Every value fits in
//   16 bits.
// - Float sets: 64 rows x 43 taps, each row summing to 1 within 3e-4; row
//   63 - k is row k reversed. Their expanded form (firFloatExpandedRows) has 65
//   rows of 44 floats, 176 bytes apart, the table 32-byte aligned: row k =
//   0 then source row k; row 64 = source row 63 then 0 (row 63 one tap
//   older, the row before row 0). Tap i multiplies window sample i of the 44
//   newest, oldest first.
// - The merged rows of the 16-bit SSE2 resampler (firIntMergedRows): 8 rows of
//   40 (low, high) pairs of int16, 160 bytes apart, 32-byte aligned. Pair m
//   multiplies the frame 39 - m frames older than the newest; for k = 1..7
//   pair 8 + j is (phase k - 1 tap j, phase k tap j); for k = 0 the low value
//   of pair 7 + j is phase 7 tap j (one frame older) and the high value of
//   pair 8 + j is phase 0 tap j; all other values are 0.
// - The derived tables are built once per process on first request
//   (thread-safe) and are read-only afterwards; the pointers stay valid for
//   the life of the process.
#pragma once

#include <cstdint>

namespace mrv {

enum class FirSet : int { Up = 0, LowRateUp = 1, Down = 2 };
inline constexpr int kFirSetCount = 3;

inline FirSet firChooseSet(uint32_t inRate, uint32_t outRate) {
    if (outRate < inRate) return FirSet::Down;
    return inRate < 22050 ? FirSet::LowRateUp : FirSet::Up;
}

// ---- Integer sets ---------------------------------------------------------
inline constexpr int kFirIntPhases = 8;
inline constexpr int kFirIntTaps = 32;
inline constexpr int kFirIntMergedPairs = 40;

// Phases 0..3 of each set, in FirSet order.
extern const int32_t kFirIntPhaseRows[kFirSetCount][kFirIntPhases / 2][kFirIntTaps];

// Tap j (0..31) of phase k (0..7).
inline int32_t firIntTap(FirSet set, int phase, int tap) {
    const int s = int(set);
    return phase < kFirIntPhases / 2 ? kFirIntPhaseRows[s][phase][tap]
                                     : kFirIntPhaseRows[s][kFirIntPhases - 1 - phase][kFirIntTaps - 1 - tap];
}

// Row k of the merged table at [k * 80], pairs (low, high) interleaved.
const int16_t* firIntMergedRows(FirSet set);

// ---- Float sets -------------------------------------------------------------
inline constexpr int kFirFloatRows = 64;
inline constexpr int kFirFloatSourceTaps = 43;
inline constexpr int kFirFloatTaps = 44;

extern const float kFirFloatSourceRows[kFirSetCount][kFirFloatRows][kFirFloatSourceTaps];

// Row k (0..64) of the expanded table at [k * 44].
const float* firFloatExpandedRows(FirSet set);

// ---- Audible reach ------------------------------------------------------------
// Frames of silence after a sound's last frame past which every coefficient
// of the set that still reaches that frame (or an older one) is below 1%
// (-40 dB) of the set's largest, in any phase: the integer windows (32 taps,
// and phase 0's interpolation from phase 7 one frame older) and the float
// ones (44 taps). Built once per set; the render pass asks at a sound's end.
int32_t firIntAudibleTail(FirSet set);
int32_t firFloatAudibleTail(FirSet set);

// The reach of `rows` rows of `taps` coefficients, tap(k, t) the t-th of row
// k: tap t weighs on the frame taps - 1 - t frames older than the newest,
// and the last row's on one frame older too (the rows wrap round to the
// first, a frame on). One past the oldest age whose largest magnitude is
// at least 1% of the set's largest.
template <class T, class Tap> int32_t firAudibleTail(int rows, int taps, Tap tap) {
    constexpr int kMostAges = 64;
    if (taps >= kMostAges) return taps;
    T weight[kMostAges] = {};
    for (int k = 0; k < rows; ++k)
        for (int t = 0; t < taps; ++t) {
            const T c = tap(k, t);
            const T v = c < T(0) ? -c : c;
            const int age = taps - 1 - t;
            if (v > weight[age]) weight[age] = v;
            if (k == rows - 1 && v > weight[age + 1]) weight[age + 1] = v;
        }
    T peak = T(0);
    for (const T w : weight)
        if (w > peak) peak = w;
    int32_t tail = 0;
    for (int a = 0; a < kMostAges; ++a)
        if (weight[a] * T(100) >= peak && peak > T(0)) tail = a + 1;
    return tail;
}

} // namespace mrv
