/*
 * Runs a compressor stage and a limiter stage on each of up to eight channels, optionally only on
 * one frequency band of each channel. Init creates a band-pass filter per channel, float work
 * rows, a 16-sample band delay and a look-ahead delay per channel. SetFormat then fixes the
 * channel count and rate and redesigns the bands. In split mode the filtered band goes through the
 * stages, while the remainder (the delayed input with the band removed) is delayed by the stages'
 * look-ahead and added back. Every process form works in kBlock-frame pieces and leaves the audio
 * unchanged when no channel's limiter is enabled. Integer forms convert to float and back with
 * saturation.
 */
#include "audio/effects/multichannel/multichannel_dynamics.h"

#include "audio/effects/dsp/effect_status.h"
#include "audio/effects/multichannel/delay_interface.h"
#include "audio/primitives/dispatch.h"
#include "audio/primitives/fastmath.h"
#include "audio/primitives/vector.h"

namespace mrv {

namespace {
constexpr int32_t kBandTaps = 33;
constexpr int32_t kKaiser = 4;
using P = DynamicsChannelParams;
} // namespace

CMultiChannelDynamics::~CMultiChannelDynamics() { Free(); }

void CMultiChannelDynamics::Free() {
    for (CBandPassFir*& b : band) {
        delete b;
        b = nullptr;
    }
    mrvFreeAligned(scratch);
    scratch = nullptr;
    mrvFreeRows(&rows, 8);
    mrvFreeRows(&rest, 8);
}

int32_t CMultiChannelDynamics::Init() {
    mrvInit();
    mrvInitLog2Exp2Tables();
    int32_t st = compressor.Init();
    if (st == 0) st = limiter.Init();
    if (st != 0) return st;
    for (CBandPassFir*& b : band)
        if ((b = createBandPassFir()) == nullptr) st = kFxNoMemory;
    scratch = static_cast<float*>(mrvAllocAlignedTagged(size_t(8 * kBlock) * sizeof(float), 0, mrvTag("FDR1")));
    if (st != 0 || scratch == nullptr || !mrvAllocRows_32f(&rows, 8, kBlock, 0, mrvTag("FDR2")) ||
        !mrvAllocRows_32f(&rest, 8, kBlock, 0, mrvTag("FDR3"))) {
        Free();
        return kFxNoMemory;
    }
    for (int32_t c = 0; c < 8; ++c) {
        if (bandDelay[c].Init(16) != 0 || lookDelay[c].Init(64) != 0) {
            Free();
            return kFxNoMemory;
        }
        // 16 is the centre-tap offset (33 − 1) / 2 of the kBandTaps band filter.
        if (bandDelay[c].SetDelay(16) != 0) return kFxBadArgument;
    }
    // Look-ahead delays depend on the stage parameters, so they are set after the stages are
    // initialised.
    return SetLookAheadDelays();
}

// The remainder path of a channel is delayed by the limiter's look-ahead, plus the compressor's
// when that channel's compressor is on. For example, 48 + 12 = 60 samples, which fits in the
// 64-sample capacity given in Init.
int32_t CMultiChannelDynamics::SetLookAheadDelays() {
    for (int32_t c = 0; c < 8; ++c) {
        int32_t d = limiter.params[c].lookAheadSamples;
        if (compressorEnabled[c] != 0) d += compressor.params[c].lookAheadSamples;
        if (lookDelay[c].SetDelay(d) != 0) return kFxBadArgument;
    }
    return kFxOk;
}

int32_t CMultiChannelDynamics::DesignBand(int32_t c) {
    // Edges are normalised to the rate: 300 Hz and 3000 Hz at 48000 give 0.00625 and 0.0625.
    float lo = float(lowHz[c]) / float(sampleRate), hi = float(highHz[c]) / float(sampleRate);
    // This is checked before clamping, so reversed edges are refused rather than collapsed.
    if (hi < lo) return kFxBadArgument;
    if (lo < 0.0f) lo = 0.0f;
    if (hi > 0.5f) hi = 0.5f;
    // A band spanning 0 to 0.5, or of zero width, turns splitting off for the channel, so the
    // stages see the whole signal. For example, 0 to 30000 Hz at 48000 clamps to 0..0.5.
    if ((lo == 0.0f && hi == 0.5f) || lo == hi) {
        bandActive[c] = 0;
        return kFxOk;
    }
    bandActive[c] = 1;
    return band[c]->Design(lo, hi, kBandTaps, kKaiser);
}

int32_t CMultiChannelDynamics::SetFormat(int32_t channels, uint32_t rate) {
    if (channels < 0 || channels > 8 || rate == 0 || rate > 192000) return kFxBadArgument;
    channelCount = channels;
    sampleRate = rate;
    int32_t st = compressor.SetFormat(channels, rate);
    if (st == 0) st = limiter.SetFormat(channels, rate);
    if (st == 0) st = SetLookAheadDelays();
    // Bands are redesigned because their normalised edges depend on the rate. The loop stops at
    // the first failure, which leaves later channels with their earlier design.
    for (int32_t c = 0; c < 8 && st == 0; ++c) st = DesignBand(c);
    return st;
}

int32_t CMultiChannelDynamics::SetSideChainBand(int32_t low, int32_t high, int32_t channel) {
    if (high < low) return kFxBadArgument;
    int32_t st = kFxOk;
    forDynamicsChannels(channel, [&](int32_t c) {
        lowHz[c] = low;
        highHz[c] = high;
        const int32_t s = DesignBand(c);
        // st keeps the first failure, but every selected channel is still stored and redesigned.
        if (st == 0) st = s;
    });
    return st;
}

int32_t CMultiChannelDynamics::SetSplitEnabled(int32_t flag, int32_t channel) {
    forDynamicsChannels(channel, [&](int32_t c) { splitEnabled[c] = flag != 0 ? 1 : 0; });
    // Returns the flag as given, not the stored 0 or 1.
    return flag;
}

int32_t CMultiChannelDynamics::SetLimiterGainIn(int32_t dB, int32_t channel) { return limiter.SetGain(false, dB, channel); }
int32_t CMultiChannelDynamics::SetLimiterGainOut(int32_t dB, int32_t channel) { return limiter.SetGain(true, dB, channel); }
int32_t CMultiChannelDynamics::GetLimiterGainIn(int32_t channel) {
    return limiter.params[channel >= 0 && channel < 8 ? channel : 0].gainInDb;
}
int32_t CMultiChannelDynamics::GetLimiterGainOut(int32_t channel) {
    return limiter.params[channel >= 0 && channel < 8 ? channel : 0].gainOutDb;
}

int32_t CMultiChannelDynamics::SetStagesEnabled(int32_t flag, int32_t channel) {
    compressor.SetEnabled(flag, channel);
    limiter.SetEnabled(flag, channel);
    return flag;
}

int32_t CMultiChannelDynamics::IsActive(int32_t channel) {
    // -1 asks whether any channel is active. Activity is the limiter's enabled flag, the same flag
    // ProcessRows uses to pass a channel through.
    if (channel == -1) return AnyActive() ? 1 : 0;
    return channel >= 0 && channel < 8 ? limiter.enabled[channel] : 0;
}

bool CMultiChannelDynamics::AnyActive() const {
    for (int32_t c = 0; c < 8; ++c)
        if (limiter.enabled[c] != 0) return true;
    return false;
}

int32_t CMultiChannelDynamics::SetCurve(int32_t t1, int32_t t2, int32_t t3, int32_t t4, float ratio1, float ratio2,
                                        int32_t channel) {
    // Refusal returns 0 and success returns 1, unlike the status codes used elsewhere. The negated
    // test also refuses a NaN ratio.
    if (t1 < t2 || !(ratio1 >= 1.0f)) return 0;
    // -100 dB in 16.16 fixed point.
    const int32_t floorDb = -100 * 65536;
    // The compressor is on when the first segment actually compresses, or when a second segment
    // with ratio2 below 1 sits above the floor.
    const bool enable = (t1 != t2 && ratio1 > 1.0f) || (t3 > floorDb && ratio2 < 1.0f);
    // m is the compressed level at t1. For example, t2 = -20 dB, t1 = -10 dB and ratio 2 give -20
    // + 10 / 2 = -15 dB. The limiter's curve is then built with m as both of its first thresholds.
    const int32_t m = int32_t(double(t2) + double(t1 - t2) / ratio1);
    // Both curves are checked before either is stored, so a refusal changes nothing.
    if ((enable && !compressor.CurveValid(0, t2, t3, t4, ratio1, ratio2)) ||
        !limiter.CurveValid(m, m, floorDb, floorDb, 1.0f, 1.0f))
        return 0;
    forDynamicsChannels(channel, [&](int32_t c) { compressorEnabled[c] = enable ? 1 : 0; });
    if (enable) compressor.SetCurve(0, t2, t3, t4, ratio1, ratio2, channel);
    limiter.SetCurve(m, m, floorDb, floorDb, 1.0f, 1.0f, channel);
    // compressorEnabled may have changed, so the look-ahead delays are recomputed.
    return SetLookAheadDelays() == 0 ? 1 : kFxBadArgument;
}

int32_t CMultiChannelDynamics::SetFullScale(float value, int32_t channel) {
    compressor.SetFullScale(value, channel);
    limiter.SetFullScale(value, channel);
    // Always 0, whatever the stages do with the value.
    return 0;
}

float CMultiChannelDynamics::SetLookAheadMs(float ms, int32_t channel) {
    compressor.SetLookAheadMs(ms, channel);
    const float set = limiter.SetLookAheadMs(ms, channel);
    // A new look-ahead changes the remainder delay. The value returned is the one the limiter
    // stored.
    SetLookAheadDelays();
    return set;
}

// The pointer to member picks the field. Channels out of range read channel 0.
float CMultiChannelDynamics::Get(const CDynamicsStage& stage, float P::*field, int32_t channel) {
    return stage.params[channel >= 0 && channel < 8 ? channel : 0].*field;
}

float CMultiChannelDynamics::GetLookAheadMs(int32_t ch) { return Get(limiter, &P::lookAheadMs, ch); }
float CMultiChannelDynamics::SetPeakAttackMs(float ms, int32_t ch) { return limiter.SetTime(&P::peakAttackMs, ms, ch); }
float CMultiChannelDynamics::GetPeakAttackMs(int32_t ch) { return Get(limiter, &P::peakAttackMs, ch); }
float CMultiChannelDynamics::SetPeakReleaseMs(float ms, int32_t ch) { return limiter.SetTime(&P::peakReleaseMs, ms, ch); }
float CMultiChannelDynamics::GetPeakReleaseMs(int32_t ch) { return Get(limiter, &P::peakReleaseMs, ch); }
float CMultiChannelDynamics::SetRmsTimeMs(float ms, int32_t ch) { return compressor.SetTime(&P::rmsTimeMs, ms, ch); }
float CMultiChannelDynamics::GetRmsTimeMs(int32_t ch) { return Get(compressor, &P::rmsTimeMs, ch); }
float CMultiChannelDynamics::SetLevelAttackMs(float ms, int32_t ch) { return compressor.SetTime(&P::levelAttackMs, ms, ch); }
float CMultiChannelDynamics::GetLevelAttackMs(int32_t ch) { return Get(compressor, &P::levelAttackMs, ch); }
float CMultiChannelDynamics::SetReleaseMs(float ms, int32_t ch) { return compressor.SetTime(&P::releaseMs, ms, ch); }
float CMultiChannelDynamics::GetReleaseMs(int32_t ch) { return Get(compressor, &P::releaseMs, ch); }
float CMultiChannelDynamics::SetMinReleaseMs(float ms, int32_t ch) { return compressor.SetTime(&P::minReleaseMs, ms, ch); }
float CMultiChannelDynamics::GetMinReleaseMs(int32_t ch) { return Get(compressor, &P::minReleaseMs, ch); }
float CMultiChannelDynamics::SetLimitAttackMs(float ms, int32_t ch) { return limiter.SetTime(&P::limitAttackMs, ms, ch); }
float CMultiChannelDynamics::GetLimitAttackMs(int32_t ch) { return Get(limiter, &P::limitAttackMs, ch); }
float CMultiChannelDynamics::SetLimitReleaseMs(float ms, int32_t ch) { return limiter.SetTime(&P::limitReleaseMs, ms, ch); }
float CMultiChannelDynamics::GetLimitReleaseMs(int32_t ch) { return Get(limiter, &P::limitReleaseMs, ch); }

void CMultiChannelDynamics::ProcessRows(int32_t n) {
    for (int32_t c = 0; c < channelCount; ++c) {
        // The limiter flag gates the whole channel, the compressor included.
        if (limiter.enabled[c] == 0) continue; // inactive: through unchanged
        float* x = rows[c];
        // Splitting needs both the channel's flag and a band that DesignBand kept active.
        const bool split = splitEnabled[c] != 0 && bandActive[c] != 0;
        if (split) {
            bandDelay[c].Process(x, rest[c], n);
            band[c]->Process(x, x, n);
            // rest holds the input delayed by 16 samples, and the filtered band is removed from
            // it, so band plus remainder rebuilds the delayed input.
            mrvsSub_32f_I(x, rest[c], n);
        }
        // The compressor runs before the limiter, so the limiter sees the compressed band.
        if (compressorEnabled[c] != 0) compressor.Run(c, x, n);
        limiter.Run(c, x, n);
        if (split) {
            // The remainder is delayed by the stages' look-ahead before it is added back to the
            // processed band.
            lookDelay[c].Process(rest[c], rest[c], n);
            mrvsAdd_32f_I(rest[c], x, n);
        }
    }
}

void CMultiChannelDynamics::ProcessPlanarFloat(const float* const* in, float* const* out, int32_t frames) {
    if (in == nullptr || out == nullptr || rows == nullptr) return;
    for (int32_t done = 0; done < frames;) {
        const int32_t n = frames - done < kBlock ? frames - done : kBlock;
        // Copying through rows lets out alias in.
        for (int32_t c = 0; c < channelCount; ++c) mrvsCopy_32f(in[c] + done, rows[c], n);
        if (AnyActive()) ProcessRows(n);
        for (int32_t c = 0; c < channelCount; ++c) mrvsCopy_32f(rows[c], out[c] + done, n);
        done += n;
    }
}

void CMultiChannelDynamics::ProcessInterleavedFloat(const float* in, float* out, int32_t frames) {
    if (in == nullptr || out == nullptr || rows == nullptr || channelCount < 1) return;
    const size_t ch = size_t(channelCount);
    for (int32_t done = 0; done < frames;) {
        const int32_t n = frames - done < kBlock ? frames - done : kBlock;
        if (!AnyActive()) {
            // An in-place call needs no copy when nothing is active.
            if (in != out) mrvsCopy_32f(in + size_t(done) * ch, out + size_t(done) * ch, n * channelCount);
        } else {
            mrvsDeinterleave_32f(in + size_t(done) * ch, channelCount, n, rows);
            ProcessRows(n);
            mrvsInterleave_32f(rows, channelCount, n, out + size_t(done) * ch);
        }
        done += n;
    }
}

namespace {
// These overloads let the templates below pick the conversion by sample type.
void toFloat(const int32_t* src, float* dst, int32_t n) { mrvsConvert_32s32f(src, dst, n); }
void toFloat(const int16_t* src, float* dst, int32_t n) { mrvsConvert_16s32f(src, dst, n); }
// Saturating conversions back (the primitives clamp before they convert).
void fromFloat(const float* src, int32_t* dst, int32_t n) { mrvsConvert_32f32s_Sfs(src, dst, n, 0, 0); }
void fromFloat(const float* src, int16_t* dst, int32_t n) { mrvsConvert_32f16s_Sfs(src, dst, n, 0, 0); }
} // namespace

template <class T>
void CMultiChannelDynamics::InterleavedInt(const T* in, T* out, int32_t frames) {
    if (in == nullptr || out == nullptr || scratch == nullptr || channelCount < 1) return;
    const size_t ch = size_t(channelCount);
    for (int32_t done = 0; done < frames;) {
        const int32_t n = frames - done < kBlock ? frames - done : kBlock;
        toFloat(in + size_t(done) * ch, scratch, n * channelCount);
        // Processing works in place on scratch, which holds 8 × kBlock floats, enough for one
        // block of up to eight channels.
        ProcessInterleavedFloat(scratch, scratch, n);
        fromFloat(scratch, out + size_t(done) * ch, n * channelCount);
        done += n;
    }
}

template <class T>
void CMultiChannelDynamics::PlanarInt(const T* const* in, T* const* out, int32_t frames) {
    if (in == nullptr || out == nullptr || rows == nullptr) return;
    for (int32_t done = 0; done < frames;) {
        const int32_t n = frames - done < kBlock ? frames - done : kBlock;
        // Planar integer input goes straight into the work rows, so no scratch is needed.
        for (int32_t c = 0; c < channelCount; ++c) toFloat(in[c] + done, rows[c], n);
        if (AnyActive()) ProcessRows(n);
        for (int32_t c = 0; c < channelCount; ++c) fromFloat(rows[c], out[c] + done, n);
        done += n;
    }
}

void CMultiChannelDynamics::ProcessInterleaved32s(const int32_t* in, int32_t* out, int32_t frames) {
    InterleavedInt(in, out, frames);
}
void CMultiChannelDynamics::ProcessInterleaved16s(const int16_t* in, int16_t* out, int32_t frames) {
    InterleavedInt(in, out, frames);
}
void CMultiChannelDynamics::ProcessPlanar32s(const int32_t* const* in, int32_t* const* out, int32_t frames) {
    PlanarInt(in, out, frames);
}
void CMultiChannelDynamics::ProcessPlanar16s(const int16_t* const* in, int16_t* const* out, int32_t frames) {
    PlanarInt(in, out, frames);
}

CMultiChannelDynamics* createMultiChannelDynamics() {
    return createModule<CMultiChannelDynamics>(mrvTag("FDR0"));
}

} // namespace mrv
