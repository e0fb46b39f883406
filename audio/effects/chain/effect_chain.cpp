// The effect chain: its members in order, and the two output limiters.
#include "audio/effects/chain/effect_chain.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <cstring>

namespace mrv {

const int16_t* limiterReciprocalTable() {
    // Built by the first caller (a function-local static; see build_once.h).
    static const std::array<int16_t, 8192> table = [] {
        std::array<int16_t, 8192> t{};
        for (int32_t i = 0; i < 8192; ++i) t[i] = int16_t(i < 512 ? 4096 : 2097152 / (i + 1));
        return t;
    }();
    return table.data();
}

CEffectChain::CEffectChain() {
    effectSineTable();
    limiterReciprocalTable();
}

CEffectChain::~CEffectChain() = default;

namespace {

// The first non-zero status of a member, in the chain's order.
int32_t firstFailure(std::initializer_list<int32_t> statuses) {
    for (int32_t s : statuses)
        if (s != 0) return s;
    return 0;
}

} // namespace

int32_t CEffectChain::Init() {
    return firstFailure({suppressor_.Init(), reverb_.Init(), pitch_.Init(), equaliser_.Init()});
}

int32_t CEffectChain::SetSampleRate(int32_t rate) {
    return firstFailure({suppressor_.SetSampleRate(rate), reverb_.SetSampleRate(rate), pitch_.SetSampleRate(rate),
                         equaliser_.SetSampleRate(rate)});
}

int32_t CEffectChain::SetChannels(int32_t channels) {
    if (channels != 2 && channels != 4 && channels != 6 && channels != 8) return 5;
    const int32_t status = firstFailure({suppressor_.SetChannels(channels), reverb_.SetChannels(channels),
                                         pitch_.SetChannels(channels), equaliser_.SetChannels(channels)});
    if (status != 0) return status;
    channels_ = channels;
    return 0;
}

int32_t CEffectChain::SetReverbProperties(int32_t id, const void* value) { return reverb_.SetProperties(id, value); }

int32_t CEffectChain::GetReverbProperties(int32_t id, void* value) { return reverb_.GetProperties(id, value); }

int32_t CEffectChain::SetReverbParameter(int32_t index) { return reverb_.Recompute(index); }

int32_t CEffectChain::SetReverbEnabled(int32_t on) {
    if (on == 0 && reverb_.IsEnabled()) {
        reverb_.Clear();
        reverbTail_ = false;
    }
    reverb_.SetEnabled(on != 0);
    return 0;
}

int32_t CEffectChain::SetEqualiserParameter(int32_t index, const int32_t* value) {
    if (value == nullptr) return 6;
    if (index < 0 || index > 39) return 10;
    const int32_t status = equaliser_.SetParameter(index, value);
    equaliserDirty_ |= uint64_t(1) << index;
    return status;
}

int32_t CEffectChain::GetEqualiserParameter(int32_t index, int32_t* value) const {
    if (value == nullptr) return 6;
    if (index < 0 || index > 39) return 10;
    return equaliser_.GetParameter(index, value);
}

int32_t CEffectChain::SetVoiceSuppression(int32_t value) {
    if (value != suppressor_.setting) {
        suppressor_.setting = value;
        suppressor_.Recompute();
    }
    return suppressor_.setting;
}

int32_t CEffectChain::SetPitchStep(int32_t step) {
    if (step >= -4 && step <= 4 && step != pitch_.step) {
        pitch_.step = step;
        pitch_.Recompute();
    }
    return pitch_.step;
}

bool CEffectChain::TakeEqualiserDirty(int32_t index) {
    const uint64_t bit = uint64_t(1) << index;
    const bool dirty = (equaliserDirty_ & bit) != 0;
    equaliserDirty_ &= ~bit;
    return dirty;
}

int32_t CEffectChain::ResetLimiters() {
    limiterGain_[0] = limiterGain_[1] = 4096;
    return 0;
}

void CEffectChain::Copy(const int32_t* in, int32_t* out, int32_t frames) const {
    if (in != out && frames > 0) std::memmove(out, in, size_t(frames) * size_t(channels_) * sizeof(int32_t));
}

// Per frame: the peak magnitude (one less for negative values) picks a
// target gain that brings it to about 32767; the gain falls half way to a
// lower target at once and rises slowly toward a higher one. Products are
// 64-bit: a 32-bit sample times a Q12 gain does not fit in 32 bits.
void CEffectChain::Limit(int32_t* buffer, int32_t frames, int32_t* gain) const {
    const int32_t ch = channels_;
    if (ch != 2 && ch != 4 && ch != 6 && ch != 8) return;
    const int16_t* reciprocal = limiterReciprocalTable();
    int32_t g = *gain;
    for (int32_t f = 0; f < frames; ++f, buffer += ch) {
        int32_t peak = 0;
        for (int32_t c = 0; c < ch; ++c) peak = std::max(peak, buffer[c] ^ (buffer[c] >> 31));
        const int32_t target = peak <= 32767 ? 4096 : reciprocal[std::min(peak >> 6, 8191)];
        int32_t scale = g;
        if (target < g) {
            g = (g + target) >> 1;
            scale = g;
        } else if (g < 4096) {
            g = target - (((target - g) * 32764) >> 15);
        }
        for (int32_t c = 0; c < ch; ++c) buffer[c] = int32_t((int64_t(buffer[c]) * scale) >> 12);
    }
    *gain = g;
}

void CEffectChain::ProcessVoiceSuppressor(const int32_t* in, int32_t* out, int32_t frames) {
    if (suppressor_.IsActive()) suppressor_.Process(in, out, frames);
    else Copy(in, out, frames);
}

void CEffectChain::RunReverb(const int32_t* in, int32_t* out, int32_t frames) {
    reverb_.Process(in, out, frames);
    if (limitersEnabled_ != 0 && frames > 0) Limit(out, frames, &limiterGain_[0]);
}

void CEffectChain::ProcessReverb(const int32_t* in, int32_t* out, int32_t frames) {
    RunReverb(in, out, frames);
    if (reverb_.IsEnabled()) {
        reverbTail_ = true;
        tailQuietFrames_ = 0;
    }
}

bool CEffectChain::ProcessReverbTail(int32_t* out, int32_t frames) {
    if (!ReverbTailSounding() || frames <= 0) return false;
    const size_t samples = size_t(frames) * size_t(channels_);
    std::memset(out, 0, samples * sizeof(int32_t));
    RunReverb(out, out, frames);
    // A silent block says little (the sound may still be on its way through
    // the delays), so only a run of them is checked against the memory; the
    // tail stops only when nothing at all is left, so it never breaks off
    // while it can be heard and has nothing left to come back with.
    if (std::any_of(out, out + samples, [](int32_t s) { return s != 0; })) {
        tailQuietFrames_ = 0;
    } else if ((tailQuietFrames_ += frames) >= kReverbTailCheckFrames) {
        tailQuietFrames_ = 0;
        reverbTail_ = reverb_.HoldsSound();
    }
    return true;
}

void CEffectChain::ProcessPitch(const int32_t* in, int32_t* out, int32_t frames) {
    if (pitch_.IsActive()) pitch_.Process(in, out, frames);
    else Copy(in, out, frames);
}

void CEffectChain::ProcessEqualiser(const int32_t* in, int32_t* out, int32_t frames) {
    if (equaliser_.IsActive()) equaliser_.ProcessFixed(in, out, frames);
    else Copy(in, out, frames);
    if (limitersEnabled_ != 0 && frames > 0) Limit(out, frames, &limiterGain_[1]);
}

} // namespace mrv
