// Effect chain: voice suppressor, reverb, pitch shifter, equaliser and two
// output peak limiters over interleaved 32-bit integer frames. The engine
// holds two: chain A (its output) and chain B (the 3D bus, whose reverb
// carries the listener's environment).
//
// Members, in processing order: the voice suppressor, the reverb
// (audio/effects/reverb), the pitch shifter and the equaliser's fixed-point
// form. Each is off until it is set; an inactive member's Process copies in
// to out, so the engine may run the chain without asking first.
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

#include "audio/effects/chain/pitch_shifter.h"
#include "audio/effects/chain/voice_suppressor.h"
#include "audio/effects/output/equaliser.h"
#include "audio/effects/reverb/reverb.h"

namespace mrv {

class CEffectChain {
public:
    CEffectChain();
    virtual ~CEffectChain();
    CEffectChain(const CEffectChain&) = delete;
    CEffectChain& operator=(const CEffectChain&) = delete;

    int32_t Init();
    // Every member's rate; the first failing member's status (the reverb
    // takes 8000..48000 Hz, 3 otherwise).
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

    // Equaliser parameters 0..39 (39: the whole 30-word record), stored and
    // designed at once; 6 null pointer, 10 index out of range, else the
    // design's status. The parameter is also marked for the engine.
    int32_t SetEqualiserParameter(int32_t index, const int32_t* value);
    int32_t GetEqualiserParameter(int32_t index, int32_t* value) const;
    // Returns the stored setting (non-zero: on).
    int32_t SetVoiceSuppression(int32_t value);
    int32_t GetVoiceSuppression() const { return suppressor_.setting; }
    // Accepts -4..+4, others ignored; returns the stored step.
    int32_t SetPitchStep(int32_t step);
    int32_t GetPitchStep() const { return pitch_.step; }

    bool IsVoiceSuppressionActive() const { return suppressor_.IsActive(); }
    bool IsEqualiserActive() const { return equaliser_.IsActive(); }
    bool IsPitchActive() const { return pitch_.IsActive(); }

    // Deferred equaliser work the engine runs at ApplyPending.
    bool TakeEqualiserDirty(int32_t index);
    void UpdateEqualiserBand(int32_t index) { equaliser_.Design(index); }
    void UpdateVoiceSuppressor() { suppressor_.Recompute(); }
    void UpdatePitch() { pitch_.Recompute(); }
    // Both limiter gains back to unity; 0.
    int32_t ResetLimiters();
    void SetLimitersEnabled(bool on) { limitersEnabled_ = on ? 1 : 0; }
    bool LimitersEnabled() const { return limitersEnabled_ != 0; }

    void ProcessVoiceSuppressor(const int32_t* in, int32_t* out, int32_t frames);
    // The reverb, then limiter 1 on out. With the reverb on, this starts
    // (or keeps) its tail sounding for ProcessReverbTail.
    void ProcessReverb(const int32_t* in, int32_t* out, int32_t frames);
    // The reverb's tail after its input has stopped, for blocks in which the
    // owner has no input for it: while the reverb still holds sound, runs it
    // (and limiter 1) on `frames` frames of silence into out (frames x
    // Channels() samples: the wet signal alone) and returns true. Once all it
    // held has died away, or the reverb is off, it writes nothing and
    // returns false until ProcessReverb runs again, so an idle reverb costs
    // nothing. A quiet output is checked against the delay memory at most
    // once per kReverbTailCheckFrames quiet frames.
    bool ProcessReverbTail(int32_t* out, int32_t frames);
    // Whether ProcessReverbTail would still run the reverb.
    bool ReverbTailSounding() const { return reverbTail_ && reverb_.IsEnabled(); }
    static constexpr int32_t kReverbTailCheckFrames = 4096;
    void ProcessPitch(const int32_t* in, int32_t* out, int32_t frames);
    // The equaliser, then limiter 2 on out.
    void ProcessEqualiser(const int32_t* in, int32_t* out, int32_t frames);

    CReverb& Reverb() { return reverb_; }

private:
    void Copy(const int32_t* in, int32_t* out, int32_t frames) const;
    void RunReverb(const int32_t* in, int32_t* out, int32_t frames);
    void Limit(int32_t* buffer, int32_t frames, int32_t* gain) const;

    int32_t limitersEnabled_ = 0;
    CVoiceSuppressor suppressor_;
    CReverb reverb_;
    CPitchShifter pitch_;
    CEqualiser equaliser_;
    int32_t channels_ = 2;
    int32_t limiterGain_[2] = {4096, 4096};
    uint64_t equaliserDirty_ = 0;
    bool reverbTail_ = false;     // the reverb has had input since it last fell silent
    int32_t tailQuietFrames_ = 0; // tail frames of silent output since the last check
};

// Q12 reciprocal table of the limiters, 8192 entries: 4096 below 512, else
// truncate(2097152 / (i + 1)). Built on first use.
const int16_t* limiterReciprocalTable();

} // namespace mrv
