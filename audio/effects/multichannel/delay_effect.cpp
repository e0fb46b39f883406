/*
 * Delays each of up to eight channels by its own millisecond setting, using a DelayBank with
 * nothing done between a block's input and its output. delayMs keeps each request in milliseconds,
 * so SetFormat can re-derive the sample delays for a new rate.
 */
#include "audio/effects/multichannel/delay_effect.h"

#include "audio/effects/dsp/effect_status.h"

namespace mrv {

int32_t CDelayEffect::Init(int32_t maxDelayMs) {
    const int32_t st = bank.Init(maxDelayMs, mrvTag("DEL1"));
    for (int32_t& d : delayMs) d = 0;
    return st;
}

int32_t CDelayEffect::SetChannels(int32_t channels) { return SetFormat(channels, sampleRate); }

int32_t CDelayEffect::SetFormat(int32_t channels, uint32_t rate) {
    if (rate > 48000 || channels < 0 || channels > DelayBank::kLines) return kFxBadArgument;
    sampleRate = rate;
    channelCount = channels;
    bank.Zero();
    // Re-applying from delayMs keeps each channel's millisecond request across rate changes. For
    // example, 10 ms at 44100 Hz is 441 samples, rounded up to 444.
    for (uint32_t i = 0; i < 8; ++i) SetChannelDelay(i, delayMs[i]);
    return kFxOk;
}

int32_t CDelayEffect::SetChannelDelay(uint32_t channel, int32_t ms) {
    if (channel > 7) return 0;
    delayMs[channel] = ms;
    return int32_t(bank.SetDelay(int32_t(channel), sampleRate, ms));
}

void CDelayEffect::Reset() { bank.Zero(); }

void CDelayEffect::ProcessPlanar(const float* const* in, float* const* out, int32_t frames) {
    bank.RunPlanar(in, out, frames, channelCount, [](int32_t) {});
}

void CDelayEffect::ProcessInterleaved(const float* in, float* out, int32_t frames) {
    bank.RunInterleaved(in, out, frames, channelCount, [](int32_t) {});
}

CDelayEffect* createDelayEffect(int32_t maxDelayMs) { return createModule<CDelayEffect>(mrvTag("DEL0"), maxDelayMs); }

} // namespace mrv
