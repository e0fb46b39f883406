#include "audio/effects/chain/effect_chain.h"

#include <cstring>

namespace mrv {

CEffectChain::CEffectChain() = default;
CEffectChain::~CEffectChain() = default;

int32_t CEffectChain::Init() { return 0; }

int32_t CEffectChain::SetSampleRate(int32_t rate) {
    rate_ = rate;
    return 0;
}

int32_t CEffectChain::SetChannels(int32_t channels) {
    if (channels != 2 && channels != 4 && channels != 6 && channels != 8) return 5;
    channels_ = channels;
    return 0;
}

int32_t CEffectChain::SetReverbProperties(int32_t id, const void* value) {
    if (id == 0) return 0;
    if (value == nullptr || id < 0 || id > 15) return 2;
    if (id == 1) std::memcpy(listener_, value, 14 * sizeof(int32_t));
    else std::memcpy(&listener_[id - 2], value, sizeof(int32_t));
    reverbDirty_ = 1;
    return 0;
}

int32_t CEffectChain::GetReverbProperties(int32_t id, void* value) {
    if (value == nullptr) return 6;
    if (id < 0 || id > 16) return 7;
    if (id == 1) std::memcpy(value, listener_, 14 * sizeof(int32_t));
    else if (id >= 2) std::memcpy(value, &listener_[id - 2], sizeof(int32_t));
    return 0;
}

int32_t CEffectChain::SetReverbEnabled(int32_t on) {
    reverbEnabled_ = on != 0;
    return 0;
}

int32_t CEffectChain::SetEqualiserParameter(int32_t index, const int32_t* value) {
    if (value == nullptr) return 6;
    if (index < 0 || index > 39) return 10;
    if (index == 39) {
        std::memcpy(equaliser_, value, sizeof(equaliser_));
    } else if (index == 0) {
        equaliser_[0] = (equaliser_[0] & ~1) | (*value != 0 ? 1 : 0);
    } else if (index < 3) {
        equaliser_[index] = *value;
    } else {
        const int32_t band = (index + 1) / 4;
        const int32_t slot = index - 4 * band; // -1 enable, 0 gain, 1 centre, 2 width
        if (slot < 0) equaliser_[0] = (equaliser_[0] & ~(1 << band)) | (*value != 0 ? (1 << band) : 0);
        else equaliser_[3 + 3 * (band - 1) + slot] = *value;
    }
    equaliserDirty_ |= uint64_t(1) << index;
    return 0;
}

int32_t CEffectChain::GetEqualiserParameter(int32_t index, int32_t* value) const {
    if (value == nullptr) return 6;
    if (index < 0 || index > 39) return 10;
    if (index == 39) {
        std::memcpy(value, equaliser_, sizeof(equaliser_));
    } else if (index == 0) {
        *value = equaliser_[0] & 1;
    } else if (index < 3) {
        *value = equaliser_[index];
    } else {
        const int32_t band = (index + 1) / 4;
        const int32_t slot = index - 4 * band;
        *value = slot < 0 ? (equaliser_[0] >> band) & 1 : equaliser_[3 + 3 * (band - 1) + slot];
    }
    return 0;
}

int32_t CEffectChain::SetVoiceSuppression(int32_t value) {
    suppression_ = value;
    return suppression_;
}

int32_t CEffectChain::SetPitchStep(int32_t step) {
    if (step >= -4 && step <= 4) pitchStep_ = step;
    return pitchStep_;
}

bool CEffectChain::TakeReverbDirty() {
    const bool dirty = reverbDirty_ != 0;
    reverbDirty_ = 0;
    return dirty;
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

void CEffectChain::ProcessVoiceSuppressor(const int32_t* in, int32_t* out, int32_t frames) { Copy(in, out, frames); }
void CEffectChain::ProcessReverb(const int32_t* in, int32_t* out, int32_t frames) { Copy(in, out, frames); }
void CEffectChain::ProcessPitch(const int32_t* in, int32_t* out, int32_t frames) { Copy(in, out, frames); }
void CEffectChain::ProcessEqualiser(const int32_t* in, int32_t* out, int32_t frames) { Copy(in, out, frames); }

} // namespace mrv
