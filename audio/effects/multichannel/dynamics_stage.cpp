/*
 * A per-channel level processor with look-ahead. Each setter writes a channel's
 * DynamicsChannelParams and calls Recompute, which turns times into one-pole coefficients, dB
 * settings into linear and log2 thresholds, and the look-ahead into a sample count that the
 * channel's delay line is set to. Run copies a block into the line, feeds the detector samples L
 * positions ahead of those being scaled, and writes the gained, delayed block back. Init must come
 * first: it builds the log2/exp2 tables that Recompute uses and the line buffer that Run needs.
 */
#include "audio/effects/multichannel/dynamics_stage.h"

#include <cmath>

#include "audio/effects/dsp/effect_status.h"
#include "audio/primitives/alloc.h"
#include "audio/primitives/fastmath.h"

namespace mrv {

namespace {

// Below this amplitude the mean square only decays instead of integrating a*a.
constexpr float kSilence = 1.533294e-19f;
// -100 dB in the dB * 65536 format; the detected level is never taken below it.
constexpr int32_t kFloorDb = -100 * 65536;

// The dB * 65536 value is turned into dB, then into amplitude. For example, -6 * 65536 gives about
// 0.501.
float dbToLinear(int32_t dB) { return float(std::pow(10.0, double(dB) / 65536.0 / 20.0)); }

} // namespace

// A time that is not positive, or NaN, gives 1, which means instant tracking. At 48 kHz, 1 ms is
// 48 samples and gives 1 - e^(-2.2/48), about 0.0448.
float DynamicsChannelParams::Coefficient(float ms) const {
    if (!(ms > 0.0f)) return 1.0f;
    return float(1.0 - std::exp(-2.2 / (double(sampleRate) * double(ms) / 1000.0)));
}

void DynamicsChannelParams::Recompute() {
    cPeakAttack = Coefficient(peakAttackMs);
    cPeakRelease = Coefficient(peakReleaseMs);
    cRms = Coefficient(rmsTimeMs);
    cLimitAttack = Coefficient(limitAttackMs);
    cLimitRelease = Coefficient(limitReleaseMs);
    cLevelAttack = Coefficient(levelAttackMs);
    cRelease = Coefficient(releaseMs);
    cMinRelease = Coefficient(minReleaseMs);
    // Dividing currentReleaseMs by releaseDecay takes rate * releaseMs * 0.07 / 1000 updates to go
    // from releaseMs down to minReleaseMs. With the defaults at 48 kHz that is 16800 updates, one
    // every four samples, or 1.4 s.
    releaseDecay = releaseMs > minReleaseMs
                       ? float(std::pow(double(releaseMs) / minReleaseMs, 1000.0 / (double(sampleRate) * releaseMs * 0.07)))
                       : 1.0f;
    // The look-ahead is truncated, rounded up to a multiple of 4 and capped at kMaxLookAhead, and
    // a capped lookAheadMs is rewritten to match. The default 0.3 ms at 48 kHz gives 14.4, then
    // 14, then 16 samples. At 192 kHz it gives 57.6, then 60, capped to 32, and lookAheadMs
    // becomes 32000/192000, about 0.167.
    int64_t samples = int64_t(double(lookAheadMs) * sampleRate / 1000.0);
    if (samples < 0) samples = 0;
    samples = (samples + 3) / 4 * 4;
    if (samples > CDynamicsStage::kMaxLookAhead) {
        samples = CDynamicsStage::kMaxLookAhead;
        lookAheadMs = 32000.0f / float(sampleRate);
    }
    lookAheadSamples = int32_t(samples);
    for (int32_t i = 0; i < 4; ++i) {
        threshold[i] = dbToLinear(thresholdDb[i]) * fullScale;
        thresholdLog[i] = mrvFastLog2(threshold[i]);
    }
    floorLog = mrvFastLog2(dbToLinear(kFloorDb) * fullScale);
}

// Updates the peak and mean-square detectors on every sample. The target gain is recomputed only
// on every fourth call, and the smoothed gain times gainOut is returned.
float DynamicsChannelParams::GainFor(float x) {
    const float a = std::fabs(x);
    if (a < peak)
        peak -= peak * cPeakRelease;
    else
        peak += cPeakAttack * (a - peak);
    if (a > kSilence)
        meanSquare += cRms * (a * a - meanSquare);
    else
        meanSquare = (1.0f - cRms) * meanSquare;
    float h = 0.5f * mrvFastLog2(meanSquare);
    const float T1 = thresholdLog[0], T2 = thresholdLog[1], T3 = thresholdLog[2], T4 = thresholdLog[3];
    float attack = 0.0f, release = 0.0f;
    // counter starts at 3, so the first call already computes a target.
    counter = (counter + 1) & 3;
    if (counter == 0) {
        float r;
        // The peak above the top threshold selects limiting. Its curve starts from the compress
        // branch's value at level T1, so the two branches meet there.
        if (peak > threshold[0]) {
            r = slopeCompress * (T2 - T1) - slopeLimit * (mrvFastLog2(peak) - T1);
            attack = cLimitAttack;
            release = cLimitRelease;
        } else {
            if (h < floorLog) h = floorLog;
            attack = cLevelAttack;
            // With slopeCompress = 1 - 1/ratio1, a ratio of 4 gives 0.75. A level 2 log2 units
            // above T2 then gives r = -1.5, a target of about 0.354.
            if (h >= T2) {
                r = -(h - T2) * slopeCompress;
                release = cRelease;
                currentReleaseMs = releaseMs;
            } else if (h >= T3) {
                r = 0.0f;
                if (currentReleaseMs > minReleaseMs) {
                    currentReleaseMs /= releaseDecay;
                    release = Coefficient(currentReleaseMs);
                } else {
                    release = cMinRelease;
                }
            } else if (h >= T4) {
                // slopeExpand is 1 - 1/ratio2, which is at most 0, so levels below T3 lower the
                // gain. The gate branch starts from the expand branch's value at T4.
                r = -(h - T3) * slopeExpand;
                currentReleaseMs /= releaseDecay;
                release = currentReleaseMs > minReleaseMs ? Coefficient(currentReleaseMs) : cMinRelease;
            } else {
                r = (T3 - T4) * slopeExpand - slopeGate * (h - T4);
                release = cMinRelease;
            }
        }
        lastTarget = heldTarget;
        heldTarget = mrvFastExp2(r);
    }
    // attack and release are set only in the update branch, so on the other three of every four
    // samples k is 0 and the gain holds. The attack coefficient is used only when the gain must
    // fall and the level is above T4.
    const float k = (T4 < h && gain > heldTarget) ? attack : release;
    gain += (heldTarget - gain) * k;
    return gainOut * gain;
}

CDynamicsStage::CDynamicsStage() {
    // Fills the coefficients from the defaults so params are consistent before Init.
    for (DynamicsChannelParams& p : params) p.Recompute();
}

int32_t CDynamicsStage::Init() {
    // The tables come first because Recompute calls mrvFastLog2. A failed line allocation returns
    // before any line delay is set.
    mrvInitLog2Exp2Tables();
    const int32_t st = bank.InitSamples(60, mrvTag("FDR4"));
    if (st != 0) return st;
    for (int32_t c = 0; c < 8; ++c) {
        params[c].Recompute();
        bank.lines[c].SetDelay(uint32_t(params[c].lookAheadSamples));
    }
    return kFxOk;
}

int32_t CDynamicsStage::SetFormat(int32_t channels, uint32_t sampleRate) {
    // All eight channels are recomputed whatever the count, so channels switched on later already
    // match the rate.
    if (channels < 0 || channels > 8 || sampleRate == 0 || sampleRate > 192000) return kFxBadArgument;
    channelCount = channels;
    for (int32_t c = 0; c < 8; ++c) {
        params[c].sampleRate = sampleRate;
        params[c].Recompute();
        bank.lines[c].SetDelay(uint32_t(params[c].lookAheadSamples));
    }
    return kFxOk;
}

bool CDynamicsStage::CurveValid(int32_t t1, int32_t t2, int32_t t3, int32_t t4, float ratio1, float ratio2) const {
    return t1 >= t2 && t2 >= t3 && t3 >= t4 && ratio1 >= 1.0f && ratio2 > 0.0f && ratio2 <= 1.0f;
}

bool CDynamicsStage::SetCurve(int32_t t1, int32_t t2, int32_t t3, int32_t t4, float ratio1, float ratio2,
                              int32_t channel) {
    if (!CurveValid(t1, t2, t3, t4, ratio1, ratio2)) return false;
    forDynamicsChannels(channel, [&](int32_t c) {
        DynamicsChannelParams& p = params[c];
        p.thresholdDb[0] = t1, p.thresholdDb[1] = t2, p.thresholdDb[2] = t3, p.thresholdDb[3] = t4;
        // ratio2 = 0.5 gives slopeExpand = -1, so every log2 unit below T3 lowers the gain by
        // another unit.
        p.slopeCompress = 1.0f - 1.0f / ratio1;
        p.slopeExpand = 1.0f - 1.0f / ratio2;
        p.Recompute();
    });
    return true;
}

void CDynamicsStage::SetFullScale(float value, int32_t channel) {
    if (!(value > 0.0f)) return;
    forDynamicsChannels(channel, [&](int32_t c) {
        params[c].fullScale = value;
        params[c].Recompute();
    });
}

// Returns the look-ahead actually stored for the last channel touched, which may be capped. If the
// channel is ignored, the request is returned unchanged.
float CDynamicsStage::SetLookAheadMs(float ms, int32_t channel) {
    float set = ms;
    forDynamicsChannels(channel, [&](int32_t c) {
        params[c].lookAheadMs = ms;
        params[c].Recompute();
        bank.lines[c].SetDelay(uint32_t(params[c].lookAheadSamples));
        set = params[c].lookAheadMs;
    });
    return set;
}

float CDynamicsStage::SetTime(float DynamicsChannelParams::*field, float ms, int32_t channel) {
    forDynamicsChannels(channel, [&](int32_t c) {
        params[c].*field = ms;
        // Setting releaseMs also restarts the shrinking release from the new value.
        if (field == &DynamicsChannelParams::releaseMs) params[c].currentReleaseMs = ms;
        params[c].Recompute();
    });
    return ms;
}

int32_t CDynamicsStage::SetGain(bool output, int32_t dB, int32_t channel) {
    const int32_t limit = 20 * 65536;
    // Clamped to ±20 dB and returned. For example, 30 * 65536 returns 20 * 65536.
    const int32_t v = dB < -limit ? -limit : dB > limit ? limit : dB;
    forDynamicsChannels(channel, [&](int32_t c) {
        (output ? params[c].gainOutDb : params[c].gainInDb) = v;
        (output ? params[c].gainOut : params[c].gainIn) = dbToLinear(v);
    });
    return v;
}

void CDynamicsStage::SetEnabled(int32_t flag, int32_t channel) {
    forDynamicsChannels(channel, [&](int32_t c) { enabled[c] = flag != 0 ? 1 : 0; });
}

void CDynamicsStage::Run(int32_t channel, float* x, int32_t n) {
    // Also returns when Prepare fails, leaving x unchanged.
    if (enabled[channel] == 0 || n <= 0) return;
    DelayLine& line = bank.lines[channel];
    DynamicsChannelParams& p = params[channel];
    if (!line.Prepare(n)) return;
    mrvsCopy_32f(x, line.WritePosition(), n);
    float* rd = line.ReadPosition();
    // GainFor is fed rd[i + L], where L is the line's delay, while rd[i] is scaled, so the
    // detector runs L samples ahead of the audio it changes. The input gain scales, in place, the
    // samples the detector reads.
    const int32_t L = int32_t(line.delay);
    if (p.gainIn != 1.0f) mrvsMulC_32f_I(p.gainIn, rd + L, n);
    for (int32_t i = 0; i < n; ++i) rd[i] *= p.GainFor(rd[i + L]);
    mrvsCopy_32f(rd, x, n);
    line.Advance(n);
}

} // namespace mrv
