// Float dynamics for up to eight channels: per channel an RMS compressor,
// expander and gate stage, then a peak limiter stage, both with look-ahead,
// optionally on one frequency band only (cut out with a 33-tap band-pass,
// processed, and added back to the delayed rest). The six- and eight-channel
// engine modes run it as a 0 dB full-scale peak limiter on their output.
//
// Contract:
// - Levels are dB * 65536; times are float milliseconds; channel -1
//   addresses all channels, other channels outside 0..7 are ignored (setters
//   return 0 or what they would have stored, getters channel 0's value).
// - createMultiChannelDynamics(): null when an allocation or a delay fails.
// - SetFormat(channels, rate): 0xC0000001 (nothing changed) above 8
//   channels or 192000 Hz; 0.
// - SetCurve(t1, t2, t3, t4, ratio1, ratio2, channel): 0 and nothing changed
//   when t1 < t2 or a stage refuses its curve; 1 on success.
// - The look-ahead is trunc(ms * rate / 1000) rounded up to a multiple of 4,
//   at most 32 samples (the time then becomes 32000 / rate).
// - Process forms: 192-frame blocks; in place allowed. Integer forms convert
//   to float without scaling and back with saturation. When no channel is
//   active the input is copied to the output.
// - No allocation while processing, no locks.
#pragma once

#include <cstdint>

#include "audio/effects/dsp/band_pass_fir.h"
#include "audio/effects/dsp/double_buffer_delay.h"
#include "audio/effects/multichannel/dynamics_stage.h"
#include "audio/primitives/alloc.h"

namespace mrv {

class CMultiChannelDynamics : public alignAllocator {
public:
    static constexpr int32_t kBlock = 192;

    virtual ~CMultiChannelDynamics();
    virtual int32_t Init();
    virtual int32_t SetFormat(int32_t channels, uint32_t sampleRate);
    virtual int32_t SetSideChainBand(int32_t lowHz, int32_t highHz, int32_t channel);
    virtual int32_t SetSplitEnabled(int32_t flag, int32_t channel);
    virtual int32_t SetLimiterGainIn(int32_t dB, int32_t channel);
    virtual int32_t GetLimiterGainIn(int32_t channel);
    virtual int32_t SetLimiterGainOut(int32_t dB, int32_t channel);
    virtual int32_t GetLimiterGainOut(int32_t channel);
    virtual int32_t SetStagesEnabled(int32_t flag, int32_t channel);
    virtual int32_t IsActive(int32_t channel);
    virtual int32_t SetCurve(int32_t t1, int32_t t2, int32_t t3, int32_t t4, float ratio1, float ratio2,
                             int32_t channel);
    virtual int32_t SetFullScale(float value, int32_t channel);
    virtual float SetLookAheadMs(float ms, int32_t channel);
    virtual float GetLookAheadMs(int32_t channel);
    virtual float SetPeakAttackMs(float ms, int32_t channel);
    virtual float GetPeakAttackMs(int32_t channel);
    virtual float SetPeakReleaseMs(float ms, int32_t channel);
    virtual float GetPeakReleaseMs(int32_t channel);
    virtual float SetRmsTimeMs(float ms, int32_t channel);
    virtual float GetRmsTimeMs(int32_t channel);
    virtual float SetLevelAttackMs(float ms, int32_t channel);
    virtual float GetLevelAttackMs(int32_t channel);
    virtual float SetReleaseMs(float ms, int32_t channel);
    virtual float GetReleaseMs(int32_t channel);
    virtual float SetMinReleaseMs(float ms, int32_t channel);
    virtual float GetMinReleaseMs(int32_t channel);
    virtual float SetLimitAttackMs(float ms, int32_t channel);
    virtual float GetLimitAttackMs(int32_t channel);
    virtual float SetLimitReleaseMs(float ms, int32_t channel);
    virtual float GetLimitReleaseMs(int32_t channel);
    virtual void ProcessPlanar32s(const int32_t* const* in, int32_t* const* out, int32_t frames);
    virtual void ProcessInterleaved32s(const int32_t* in, int32_t* out, int32_t frames);
    virtual void ProcessPlanar16s(const int16_t* const* in, int16_t* const* out, int32_t frames);
    virtual void ProcessInterleaved16s(const int16_t* in, int16_t* out, int32_t frames);
    virtual void ProcessPlanarFloat(const float* const* in, float* const* out, int32_t frames);
    virtual void ProcessInterleavedFloat(const float* in, float* out, int32_t frames);

    CBandPassFir* band[8] = {};
    CDoubleBufferDelay bandDelay[8];
    CDoubleBufferDelay lookDelay[8];
    float* scratch = nullptr; // 8 x 192 interleaved floats
    float** rows = nullptr;   // the channels being processed
    float** rest = nullptr;   // the band split's remainder
    int32_t splitEnabled[8] = {};
    int32_t bandActive[8] = {};
    int32_t lowHz[8] = {};
    int32_t highHz[8] = {24000, 24000, 24000, 24000, 24000, 24000, 24000, 24000};
    int32_t compressorEnabled[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    int32_t channelCount = 8;
    uint32_t sampleRate = 48000;
    CDynamicsStage compressor;
    CDynamicsStage limiter;

private:
    void Free();
    int32_t SetLookAheadDelays();
    int32_t DesignBand(int32_t c);
    void ProcessRows(int32_t n);
    float SetBoth(float DynamicsChannelParams::*field, CDynamicsStage& stage, float ms, int32_t channel);
    static float Get(const CDynamicsStage& stage, float DynamicsChannelParams::*field, int32_t channel);
    bool AnyActive() const;
    template <class T> void InterleavedInt(const T* in, T* out, int32_t frames);
    template <class T> void PlanarInt(const T* const* in, T* const* out, int32_t frames);
};

CMultiChannelDynamics* createMultiChannelDynamics();

} // namespace mrv
