// Effect chain: voice suppressor, reverb, pitch shifter, equaliser and two
// output limiters over interleaved 32-bit integer frames.
//
// This object passes sound through unchanged until the chain's modules are
// built: it keeps the settings it is given (the listener property record,
// equaliser parameters, suppression, pitch step, reverb switch) so the engine
// can store and read them, reports every member inactive, and its Process
// operations copy in to out.
//
// Contract: frames are interleaved int32 at the chain's channel count (2, 4,
// 6 or 8); in and out may be the same buffer. No locks; the engine's caller
// serialises every call.
#pragma once

#include <cstdint>

namespace mrv {

class CEffectChain {
public:
    CEffectChain();
    virtual ~CEffectChain();

    int32_t Init();
    int32_t SetSampleRate(int32_t rate);
    // 2, 4, 6 or 8; other counts give 5 and change nothing.
    int32_t SetChannels(int32_t channels);

    // Listener property ids: 0 none, 1 the 56-byte record, 2..15 its
    // fourteen 4-byte values, 16 (get only) the word after the record.
    int32_t SetReverbProperties(int32_t id, const void* value);
    int32_t GetReverbProperties(int32_t id, void* value);
    int32_t SetReverbEnabled(int32_t on);
    int32_t IsReverbEnabled() const { return reverbEnabled_; }
    // Equaliser parameters 0..39 (39: the whole 30-word record).
    int32_t SetEqualiserParameter(int32_t index, const int32_t* value);
    int32_t GetEqualiserParameter(int32_t index, int32_t* value) const;
    int32_t SetVoiceSuppression(int32_t value);
    int32_t GetVoiceSuppression() const { return suppression_; }
    // Accepts -4..+4, others ignored; returns the stored step.
    int32_t SetPitchStep(int32_t step);
    int32_t GetPitchStep() const { return pitchStep_; }

    bool IsVoiceSuppressionActive() const { return false; }
    bool IsEqualiserActive() const { return false; }
    bool IsPitchActive() const { return false; }

    // Deferred work the engine runs at ApplyPending.
    bool TakeReverbDirty();
    bool TakeEqualiserDirty(int32_t index);
    void SetReverbParameter(int32_t) {}
    void UpdateEqualiserBand(int32_t) {}
    void UpdateVoiceSuppressor() {}
    void UpdatePitch() {}
    int32_t ResetLimiters();

    void ProcessVoiceSuppressor(const int32_t* in, int32_t* out, int32_t frames);
    void ProcessReverb(const int32_t* in, int32_t* out, int32_t frames);
    void ProcessPitch(const int32_t* in, int32_t* out, int32_t frames);
    void ProcessEqualiser(const int32_t* in, int32_t* out, int32_t frames);

    int32_t Channels() const { return channels_; }

private:
    void Copy(const int32_t* in, int32_t* out, int32_t frames) const;

    int32_t rate_ = 48000;
    int32_t channels_ = 2;
    int32_t reverbEnabled_ = 0;
    int32_t reverbDirty_ = 0;
    int32_t listener_[15] = {}; // the record and the word after it
    int32_t equaliser_[30] = {};
    uint64_t equaliserDirty_ = 0;
    int32_t suppression_ = 0;
    int32_t pitchStep_ = 0;
    int32_t limiterGain_[2] = {0, 0};
};

} // namespace mrv
