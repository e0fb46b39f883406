// Per-channel delay of six- or eight-channel float output with a fixed
// second-order Butterworth high-pass near 100 Hz on the surround channels;
// the six- and eight-channel engine modes run it after the matrix decoder.
//
// Contract:
// - createSurroundDelay(maxDelayMs): maximum reserved at 48 kHz as in the
//   delay effect; null when the buffer or a filter cannot be made.
// - SetFormat(channels, rate): channels other than 6 and 8, or a rate other
//   than 44100 and 48000: 0xC0000001, nothing changed. Otherwise channels and
//   rate are stored, the audio cleared, the high-pass row of the rate loaded
//   (state cleared) and every channel's delay re-applied; 0.
// - SetChannelDelay(channel, ms): as the delay effect's (channels above 7
//   ignored, result 0; else the delay in samples, a multiple of 4).
// - Process*: high-pass on positions 4 and 5 (six channels) or 4 to 7 (eight
//   channels), every sample filtered once, after its delay. Before the first
//   good SetFormat nothing is written. In place allowed.
// - No allocation while processing, no locks.
#pragma once

#include <cstdint>

#include "audio/effects/dsp/biquad_cascade.h"
#include "audio/effects/multichannel/delay_bank.h"
#include "audio/effects/multichannel/delay_interface.h"

namespace mrv {

// The fixed high-pass rows (b0, b1, b2, a0, a1, a2), one section, gain 1.
extern const float kSurroundHighPass44100[6];
extern const float kSurroundHighPass48000[6];

class CSurroundDelay : public CDelayInterface {
public:
    ~CSurroundDelay() override;
    int32_t Init(int32_t maxDelayMs) override;
    int32_t SetChannels(int32_t channels) override;
    int32_t SetFormat(int32_t channels, uint32_t sampleRate) override;
    void ProcessPlanar(const float* const* in, float* const* out, int32_t frames) override;
    void ProcessInterleaved(const float* in, float* out, int32_t frames) override;
    int32_t SetChannelDelay(uint32_t channel, int32_t ms) override;

    DelayBank bank;
    int32_t channelCount = 0;
    uint32_t sampleRate = 48000;
    int32_t delayMs[8] = {};
    CBiquadCascade* highPass[4] = {nullptr, nullptr, nullptr, nullptr};

private:
    void FilterBlock(int32_t n);
};

CSurroundDelay* createSurroundDelay(int32_t maxDelayMs);

} // namespace mrv
