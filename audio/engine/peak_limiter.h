// A peak limiter over interleaved 32-bit frames: what keeps loud positioned
// sounds from clipping. The head-related filters lift some frequencies of
// some directions well above the level they give broadband sound, several
// loud sounds add up, and the reverb adds its wet sound, so the positioned
// path may pass full scale; this brings it back without cutting the
// waveform.
//
// Rule: one gain g, 1 at the start, scales each frame in turn. When the
// frame's largest magnitude p times g would pass the ceiling c, g falls at
// once to c / p. While frames keep reaching the ceiling (p g within 1/1024
// of c) g holds; 1024 frames (21 ms at 48 kHz, longer than a period of any
// tone above 47 Hz) after the last one it recovers toward 1 by 1/8192 of the
// distance per frame, rounded up so that it reaches 1 exactly (a time
// constant of 171 ms at 48 kHz). So no sample leaves beyond the ceiling, the
// first peak of a loud sound is pressed to it and the later ones meet it
// at a steady gain (the waveform is carried down, not cut), and a signal
// within the ceiling passes unchanged once g is back at 1. Let() gives g
// back at once.
//
// Contract: integer arithmetic only (the gain in 2^-30 steps, a sample
// leaving as its magnitude times g truncated, with its sign; products in 64
// bits), so every build and every processor form gives the same samples;
// frames are limited in place; channels 1..8. The common cases (at unity
// gain nothing beyond the ceiling; while the gain holds nothing that would
// pass it; while it recovers nothing near it) take a scan and a scaling of
// whole runs of frames on the vector kernels of peak_limiter_kernels.h,
// chosen at construction from the processor word; the rest goes frame by
// frame. No allocation, no locks.
#pragma once

#include <cstdint>

namespace mrv {

// The ceiling of positioned sounds on the 16-bit scale: 1 dB below full
// scale (29204 of 32768).
inline constexpr int32_t kPositionedCeiling = 29204;

class CPeakLimiter {
public:
    // ceiling: the largest magnitude a sample may leave with, > 0.
    explicit CPeakLimiter(int32_t ceiling);

    void Process(int32_t* frames, int32_t count, int32_t channels);
    // Back to unit gain: nothing is left to keep level with.
    void Let() {
        gain_ = kUnity;
        hold_ = 0;
    }

    double Gain() const { return double(gain_) / double(kUnity); }

private:
    static constexpr int32_t kHoldFrames = 1024;
    static constexpr int32_t kReleaseShift = 13; // 8192 frames
    static constexpr int32_t kReleaseRound = (1 << kReleaseShift) - 1;
    static constexpr int32_t kUnity = 1 << 30;
    // Frames taken at a time: the gains of a run are worked out before its
    // samples are scaled.
    static constexpr int32_t kRunFrames = 64;

    // The frames of a run at the gains that hold and recovery give them, when
    // that is what the rule gives: while the gain holds through the run, no
    // frame passes the ceiling; while it recovers, none comes near it. False,
    // with nothing done, otherwise.
    bool RunSteady(int32_t* frames, int32_t count, int32_t channels);
    // The rule frame by frame.
    void RunByFrame(int32_t* frames, int32_t count, int32_t channels);

    int32_t ceiling_;
    int64_t limit_;   // the ceiling in gain steps: c 2^30
    int64_t reached_; // 1/1024 below it
    int32_t gain_ = kUnity;
    int32_t hold_ = 0; // frames left before the gain may recover
    int32_t (*lastBeyond_)(const int32_t*, int32_t, int32_t);
    void (*scale_)(int32_t*, const int32_t*, int32_t, int32_t);
};

} // namespace mrv
