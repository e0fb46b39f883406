// One stage of the multichannel dynamics: per channel an RMS and peak level
// detector, a gain computer with four thresholds (limit, compress, expand,
// gate) and a look-ahead delay line. Levels inside are base-2 logarithms of
// amplitudes; settings arrive as dB * 65536.
//
// Contract:
// - Init(): 0 or 0xC000009A (line buffer of 8 x 312 floats).
// - SetFormat(channels, rate): 0xC0000001 and nothing changed above 8
//   channels, below 0, or above 192000 Hz (or 0 Hz); otherwise recomputes
//   every coefficient and look-ahead; 0.
// - SetCurve(t1, t2, t3, t4, ratio1, ratio2, channel): false (nothing
//   changed) unless t1 >= t2 >= t3 >= t4, ratio1 >= 1 and 0 < ratio2 <= 1.
// - Channel -1 addresses all eight channels; other channels outside 0..7 are
//   ignored.
// - Run(channel, x, n): in place on n <= 192 samples; a disabled stage
//   leaves x as it is. Detector and gain state persist across calls.
// - No allocation in Run, no locks.
#pragma once

#include <cstdint>

#include "audio/effects/multichannel/delay_bank.h"

namespace mrv {

struct DynamicsChannelParams {
    float gainIn = 1.0f;
    int32_t gainInDb = 0;
    float gainOut = 1.0f;
    int32_t gainOutDb = 0;
    int32_t thresholdDb[4] = {0, 0, -100 * 65536, -100 * 65536};
    float threshold[4] = {};    // linear, x full scale
    float thresholdLog[4] = {}; // log2 of the above
    float floorLog = 0.0f;
    float slopeLimit = 1.0f;
    float slopeCompress = 0.0f;
    float slopeExpand = 0.0f;
    float slopeGate = -100.0f;
    float gain = 1.0f;
    float lastTarget = 1.0f;
    float heldTarget = 1.0f;
    int32_t counter = 3;
    float peak = 0.0f;
    float meanSquare = 0.0f;
    float heldAttack = 0.0f;
    float heldRelease = 0.0f;
    float peakAttackMs = 0.5f, peakReleaseMs = 300.0f;
    float rmsTimeMs = 50.0f;
    float limitAttackMs = 5.0f, limitReleaseMs = 15.0f;
    float levelAttackMs = 0.16f;
    float releaseMs = 5000.0f, currentReleaseMs = 5000.0f, minReleaseMs = 1.0f;
    float cPeakAttack = 1.0f, cPeakRelease = 1.0f, cRms = 1.0f, cLimitAttack = 1.0f, cLimitRelease = 1.0f;
    float cLevelAttack = 1.0f, cRelease = 1.0f, cMinRelease = 1.0f;
    float releaseDecay = 1.0f;
    float lookAheadMs = 0.3f;
    int32_t lookAheadSamples = 0;
    uint32_t sampleRate = 48000;
    float fullScale = 1.0f;

    // c(t) = 1 - e^(-2.2 / (rate * t / 1000)) for t > 0, else 1.
    float Coefficient(float ms) const;
    void Recompute();
    float GainFor(float x);
};

// Runs f(c) for channel c in 0..7, or for all eight when channel is -1.
template <class F> void forDynamicsChannels(int32_t channel, F f) {
    if (channel == -1) {
        for (int32_t c = 0; c < 8; ++c) f(c);
    } else if (channel >= 0 && channel < 8) {
        f(channel);
    }
}

class CDynamicsStage {
public:
    static constexpr int32_t kMaxLookAhead = 32;

    CDynamicsStage();
    CDynamicsStage(const CDynamicsStage&) = delete;
    CDynamicsStage& operator=(const CDynamicsStage&) = delete;
    virtual ~CDynamicsStage() = default;

    int32_t Init();
    int32_t SetFormat(int32_t channels, uint32_t sampleRate);
    bool CurveValid(int32_t t1, int32_t t2, int32_t t3, int32_t t4, float ratio1, float ratio2) const;
    bool SetCurve(int32_t t1, int32_t t2, int32_t t3, int32_t t4, float ratio1, float ratio2, int32_t channel);
    void SetFullScale(float value, int32_t channel);
    float SetLookAheadMs(float ms, int32_t channel);
    float SetTime(float DynamicsChannelParams::*field, float ms, int32_t channel);
    int32_t SetGain(bool output, int32_t dB, int32_t channel);
    void SetEnabled(int32_t flag, int32_t channel);
    void Run(int32_t channel, float* x, int32_t n);

    DelayBank bank;
    int32_t channelCount = 8;
    DynamicsChannelParams params[8];
    int32_t enabled[8] = {};
};

} // namespace mrv
