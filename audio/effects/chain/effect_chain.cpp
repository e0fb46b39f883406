// The effect chain: its members in order, and the two output limiters.
#include "audio/effects/chain/effect_chain.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace mrv {

const int16_t* limiterReciprocalTable() {
    static int16_t table[8192];
    static std::once_flag once;
    std::call_once(once, [] {
        for (int32_t i = 0; i < 8192; ++i) table[i] = int16_t(i < 512 ? 4096 : 2097152 / (i + 1));
    });
    return table;
}

CEffectChain::CEffectChain() {
    effectSineTable();
    limiterReciprocalTable();
}

CEffectChain::~CEffectChain() = default;

int32_t CEffectChain::Init() { return reverb_.Init(); }

int32_t CEffectChain::SetSampleRate(int32_t rate) { return reverb_.SetSampleRate(rate); }

int32_t CEffectChain::SetChannels(int32_t channels) {
    if (channels != 2 && channels != 4 && channels != 6 && channels != 8) return 5;
    const int32_t status = reverb_.SetChannels(channels);
    if (status != 0) return status;
    channels_ = channels;
    return 0;
}

int32_t CEffectChain::SetReverbProperties(int32_t id, const void* value) { return reverb_.SetProperties(id, value); }

int32_t CEffectChain::GetReverbProperties(int32_t id, void* value) { return reverb_.GetProperties(id, value); }

int32_t CEffectChain::SetReverbParameter(int32_t index) { return reverb_.Recompute(index); }

int32_t CEffectChain::SetReverbEnabled(int32_t on) {
    if (on == 0 && reverb_.IsEnabled()) reverb_.Clear();
    reverb_.SetEnabled(on != 0);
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

void CEffectChain::ProcessVoiceSuppressor(const int32_t* in, int32_t* out, int32_t frames) { Copy(in, out, frames); }

void CEffectChain::ProcessReverb(const int32_t* in, int32_t* out, int32_t frames) {
    reverb_.Process(in, out, frames);
    if (limitersEnabled_ != 0 && frames > 0) Limit(out, frames, &limiterGain_[0]);
}

void CEffectChain::ProcessPitch(const int32_t* in, int32_t* out, int32_t frames) { Copy(in, out, frames); }

void CEffectChain::ProcessEqualiser(const int32_t* in, int32_t* out, int32_t frames) {
    Copy(in, out, frames);
    if (limitersEnabled_ != 0 && frames > 0) Limit(out, frames, &limiterGain_[1]);
}

} // namespace mrv
