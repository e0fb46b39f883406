// Limiter, compressor, expander and gate for 2, 4, 6 or 8 interleaved
// 32-bit channels, in fixed point: a peak follower drives an infinite-ratio
// limiter above the top threshold, a mean-square follower drives
// compression, a neutral zone, expansion and a gate below, all on a base-2
// logarithmic scale; the resulting Q12 gain is smoothed and applied to
// look-ahead-delayed samples.
//
// Contract:
// - Samples are int32 on the 16-bit scale (thresholds are dB relative to
//   32767); Process works in place and saturates to 32 bits. Products that
//   can exceed 32 bits are taken in 64 bits.
// - Curve values are 16.16 dB (t1 >= t2 >= t3 >= t4) and 16.16 ratios
//   (r1 >= 1 above t2, 0 < r2 <= 1 below t3); gains are 16.16 dB.
// - The look-ahead delays every channel by the same n frames (see
//   SetLookAheadMs), so the stored milliseconds are what is heard.
// - Times T1..T8 in ms: 1 peak rise, 2 peak fall, 3 mean square, 4 limiter
//   attack, 5 limiter smoothing, 6 attack elsewhere, 7 slow release and
//   start of the adaptive release, 8 its fast end.
// - No allocation after Init, no locks; the engine's caller serialises
//   every call.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

struct DrcSettings {
    int32_t t1, t2, t3, t4, r1, r2;
    int32_t gainA, gainB; // 16.16 dB
    float lookAheadMs;
    float times[6]; // T1..T6
};

class CDynamicRangeControl : public alignAllocator {
public:
    virtual ~CDynamicRangeControl();
    // Allocates the tables once (0xC000009A on failure), default times,
    // neutral curve, disabled, both gains 0 dB; 0.
    virtual int32_t Init();
    // Output (make-up) gain, clamped to -20..+50 dB; above 0 dB enables.
    // Returns the stored dB.
    virtual int32_t SetGainA(int32_t dB);
    virtual int32_t GetGainA() const { return gainADb; }
    // Input gain, as SetGainA.
    virtual int32_t SetGainB(int32_t dB);
    virtual int32_t GetGainB() const { return gainBDb; }
    virtual int32_t SetEnabled(int32_t on);
    virtual int32_t IsEnabled() const { return enabled; }
    // 1 on success, 0 (nothing changes) unless t1 >= t2 >= t3 >= t4,
    // r1 >= 1.0 and 0 < r2 <= 1.0.
    virtual int32_t SetCurve(int32_t t1, int32_t t2, int32_t t3, int32_t t4, int32_t r1, int32_t r2);
    // Time k (1..8) in ms; a time at or below 0 (or NaN) takes its default.
    // Returns the stored time; an unknown k does nothing and gives 0.
    virtual float SetTime(int32_t k, float ms);
    virtual float GetTime(int32_t k) const;
    // n = ms x rate / 1000 frames (negative as 0); when channels x n
    // reaches 512 it becomes 511 / channels and the stored ms follows.
    // Returns the stored ms.
    virtual float SetLookAheadMs(float ms);
    virtual float GetLookAheadMs() const { return lookAheadMs; }
    virtual void GetSettings(DrcSettings* out) const;
    // Curve, gains, look-ahead and T1..T6, in that order.
    virtual void SetSettings(const DrcSettings* in);
    // 0xC0000001 unless channels is 2, 4, 6 or 8 and 8000 <= rate <=
    // 192000. Otherwise re-derives every time, clears the ring, followers
    // and smoothed gain, re-applies the look-ahead; 0.
    virtual int32_t SetFormat(int32_t channels, int32_t rate);
    // In place; nothing (0) when disabled, else the frames processed.
    virtual int32_t Process(int32_t* frames, int32_t count);

    int32_t* logTable = nullptr; // 256 entries
    int32_t* expTable = nullptr; // 256 entries
    int32_t* ring = nullptr;     // 4 planes of 512
    int32_t enabled = 0;
    int32_t gainA = 4096; // Q12
    int32_t gainADb = 0;
    int32_t gainB = 4096;
    int32_t gainBDb = 0;
    int32_t curve[6] = {}; // t1..t4, r1, r2
    int32_t peakThreshold = 0; // linear t1
    int32_t logThreshold[4] = {};
    int32_t slope1 = 0, slope2 = 0;
    int32_t channels = 2;
    int32_t rate = 48000;
    int32_t ringIndex = 0; // plane write index, even
    int32_t delay = 0;     // channels x n
    float times[8] = {};
    int32_t coefficient[8] = {}; // Q17
    int32_t peak = 0;
    int64_t meanSquare = 0;
    int32_t target = 4096; // Q12
    int64_t smoothed = int64_t(4096) << 17; // Q29
    float releaseMs = 0.0f;
    float releaseFactor = 1.0f;
    float lookAheadMs = 3.0f;

    // 256 log2(x) from the table (0 for x = 0).
    int32_t Log(uint64_t x) const;
    // 4096 x 2^(t / 256) from the table.
    int32_t Exp(int32_t t) const;
    int32_t CoefficientOf(float ms) const;

private:
    // Clamps, stores the dB and its Q12 gain, enables above 0 dB.
    int32_t StoreGain(int32_t dB, int32_t* linear, int32_t* stored);
    void UpdateReleaseFactor();
    template <int N> void Run(int32_t* frames, int32_t count);
};

// Null when Init or SetFormat fails (tag "DRC0"); curve neutral, disabled.
CDynamicRangeControl* createDynamicRangeControl(int32_t channels, int32_t rate);

} // namespace mrv
