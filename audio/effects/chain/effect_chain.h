// Effect chain: voice suppressor, reverb, pitch shifter, equaliser and two
// output peak limiters over interleaved 32-bit integer frames. The engine
// holds two: chain A (its output) and chain B (the 3D bus, whose reverb
// carries the listener's environment).
//
// Members: the reverb is the real one (audio/effects/reverb). The voice
// suppressor, pitch shifter and equaliser are not built yet: the chain keeps
// their settings (so the engine can store and read them), reports each of
// them inactive, and their Process operations copy in to out (the
// equaliser's still followed by limiter 2).
//
// Limiters: limiter 1 follows the reverb, limiter 2 the equaliser, each only
// while the limiters are enabled (off at construction). Per frame each
// brings a peak above 32767 down toward 32767 (half the distance per frame
// on the attack, 4/32768 of it on the release); peaks above 524287 are
// scaled as 524287 is. Gains are Q12 and start at unity.
//
// Contract: frames are interleaved int32 at the chain's channel count (2, 4,
// 6 or 8); in and out may be the same buffer. Set-up (Init, SetSampleRate,
// SetChannels) may allocate and returns the first failing member's status
// (1 out of memory, 2 not initialised, 3 unsupported rate, 5 unsupported
// channel count); processing never allocates and does not fail. No locks;
// the engine's caller serialises every call.
#pragma once

#include <cstdint>

#include "audio/effects/reverb/reverb.h"

namespace mrv {

class CEffectChain {
public:
    CEffectChain();
    virtual ~CEffectChain();
    CEffectChain(const CEffectChain&) = delete;
    CEffectChain& operator=(const CEffectChain&) = delete;

    int32_t Init();
    // 8000..48000 Hz for the reverb; 3 otherwise.
    int32_t SetSampleRate(int32_t rate);
    // 2, 4, 6 or 8; other counts give 5 and change nothing.
    int32_t SetChannels(int32_t channels);
    int32_t Channels() const { return channels_; }

    // The reverb's listener properties: id 0 none, 1 the 56-byte record,
    // 2..15 one value, 16 the output level. Codes as CReverbCore.
    int32_t SetReverbProperties(int32_t id, const void* value);
    int32_t GetReverbProperties(int32_t id, void* value);
    // Redesigns what property `index` affects.
    int32_t SetReverbParameter(int32_t index);
    // Switching off clears the reverb's delay memory.
    int32_t SetReverbEnabled(int32_t on);
    int32_t IsReverbEnabled() const { return reverb_.IsEnabled() ? 1 : 0; }

    // Equaliser parameters 0..39 (39: the whole 30-word record); 6 null
    // pointer, 10 index out of range.
    int32_t SetEqualiserParameter(int32_t index, const int32_t* value);
    int32_t GetEqualiserParameter(int32_t index, int32_t* value) const;
    // Returns the stored setting.
    int32_t SetVoiceSuppression(int32_t value);
    int32_t GetVoiceSuppression() const { return suppression_; }
    // Accepts -4..+4, others ignored; returns the stored step.
    int32_t SetPitchStep(int32_t step);
    int32_t GetPitchStep() const { return pitchStep_; }

    bool IsVoiceSuppressionActive() const { return false; }
    bool IsEqualiserActive() const { return false; }
    bool IsPitchActive() const { return false; }

    // Deferred equaliser work the engine runs at ApplyPending.
    bool TakeEqualiserDirty(int32_t index);
    void UpdateEqualiserBand(int32_t) {}
    void UpdateVoiceSuppressor() {}
    void UpdatePitch() {}
    // Both limiter gains back to unity; 0.
    int32_t ResetLimiters();
    void SetLimitersEnabled(bool on) { limitersEnabled_ = on ? 1 : 0; }
    bool LimitersEnabled() const { return limitersEnabled_ != 0; }

    void ProcessVoiceSuppressor(const int32_t* in, int32_t* out, int32_t frames);
    // The reverb, then limiter 1 on out.
    void ProcessReverb(const int32_t* in, int32_t* out, int32_t frames);
    void ProcessPitch(const int32_t* in, int32_t* out, int32_t frames);
    // The equaliser, then limiter 2 on out.
    void ProcessEqualiser(const int32_t* in, int32_t* out, int32_t frames);

    CReverb& Reverb() { return reverb_; }

private:
    void Copy(const int32_t* in, int32_t* out, int32_t frames) const;
    void Limit(int32_t* buffer, int32_t frames, int32_t* gain) const;

    int32_t limitersEnabled_ = 0;
    CReverb reverb_;
    int32_t channels_ = 2;
    int32_t limiterGain_[2] = {4096, 4096};

    int32_t equaliser_[30] = {};
    uint64_t equaliserDirty_ = 0;
    int32_t suppression_ = 0;
    int32_t pitchStep_ = 0;
};

// Q12 reciprocal table of the limiters, 8192 entries: 4096 below 512, else
// truncate(2097152 / (i + 1)). Built on first use.
const int16_t* limiterReciprocalTable();

} // namespace mrv
