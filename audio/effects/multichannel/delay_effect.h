// Delay of up to eight channels of float audio, one delay per channel given
// in milliseconds; the six- and eight-channel engine modes run it in place on
// their interleaved output.
//
// Contract:
// - createDelayEffect(maxDelayMs): the maximum is reserved at 48 kHz and
//   rounded up to a multiple of 4 samples (10 ms: 480 samples, lines of 1152);
//   null when the buffer cannot be allocated.
// - SetFormat(channels, rate): 0xC0000001 and nothing changed for a rate
//   above 48000 or channels outside 0..8. Otherwise stores both, clears the
//   audio and re-applies every channel's delay at the new rate; 0.
// - SetChannelDelay(channel, ms): channels above 7 (unsigned) are ignored
//   (result 0). Otherwise stores ms and sets the line to trunc(rate*ms/1000)
//   rounded up to a multiple of 4, limited to the maximum (a negative request
//   gives the maximum); returns the delay in samples.
// - Reset(): clears the audio, keeps positions and delays.
// - Process*: `frames` frames of `channelCount` channels, blocks of 192;
//   in place allowed; a delay of 0 passes the input through unchanged.
// - No allocation while processing, no locks: the engine serialises calls.
#pragma once

#include <cstdint>

#include "audio/effects/multichannel/delay_bank.h"
#include "audio/effects/multichannel/delay_interface.h"

namespace mrv {

class CDelayEffect : public CDelayInterface {
public:
    int32_t Init(int32_t maxDelayMs) override;
    int32_t SetChannels(int32_t channels) override;
    int32_t SetFormat(int32_t channels, uint32_t sampleRate) override;
    void ProcessPlanar(const float* const* in, float* const* out, int32_t frames) override;
    void ProcessInterleaved(const float* in, float* out, int32_t frames) override;
    int32_t SetChannelDelay(uint32_t channel, int32_t ms) override;
    virtual void Reset();

    DelayBank bank;
    int32_t channelCount = 0;
    uint32_t sampleRate = 48000;
    int32_t delayMs[8] = {};
};

CDelayEffect* createDelayEffect(int32_t maxDelayMs);

} // namespace mrv
