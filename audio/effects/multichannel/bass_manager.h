// Bass management of six- or eight-channel float output: sends the low
// frequencies of the main channels to the LFE channel or, without a
// subwoofer, to large front speakers, and applies a delay and a level to
// every channel. Positions: 0/1 front left/right, 2 centre, 3 LFE, 4 to 7
// the surround pairs.
//
// Contract:
// - createBassManager(maxDelayMs, layoutFlag): maximum delay reserved at
//   48 kHz as in the delay effect; null when the buffer or a filter cannot be
//   made. Starts bypassed, with a subwoofer and large fronts, levels 0 dB.
// - Settings are addressed by logical channel 0..7; layoutFlag 1 with six
//   channels puts logical 6 and 7 at positions 4 and 5 and leaves logical 4
//   and 5 without a position (stored, acting on nothing).
// - SetFormat(channels, rate, crossoverHz): 0xC0000001, nothing stored,
//   unless channels is 6 or 8, rate <= 48000, and both filters can be
//   designed (1 <= crossoverHz < rate / 2 and 100 < rate / 2). Otherwise
//   designs the LFE low-pass at crossoverHz and the 100 Hz high-pass of every
//   other position, clears the audio and re-applies every stored delay and
//   level; 0.
// - SetChannelDelay(channel, ms): result ms (0 and nothing stored for a
//   channel above 7). SetChannelLevel(channel, dB * 65536): clamped to
//   +-10 dB, returns the stored value. Getters return what was stored.
// - Process*: blocks of 192, in place allowed; before the first good
//   SetFormat nothing is written. Position gains apply also when bypassed.
// - No allocation while processing, no locks.
#pragma once

#include <cstdint>

#include "audio/effects/dsp/butterworth_cascade.h"
#include "audio/effects/multichannel/delay_bank.h"
#include "audio/primitives/alloc.h"

namespace mrv {

class CBassManager : public alignAllocator {
public:
    virtual ~CBassManager();
    virtual int32_t Init(int32_t maxDelayMs, int32_t layout);
    virtual int32_t SetChannels(int32_t channels);
    virtual int32_t SetFormat(int32_t channels, uint32_t sampleRate, int32_t crossover);
    virtual void ProcessPlanar(const float* const* in, float* const* out, int32_t frames);
    virtual void ProcessInterleaved(const float* in, float* out, int32_t frames);
    virtual int32_t SetChannelDelay(uint32_t channel, int32_t ms);
    virtual int32_t GetChannelDelay(uint32_t channel);
    virtual int32_t SetChannelLevel(uint32_t channel, int32_t level);
    virtual int32_t GetChannelLevel(uint32_t channel);
    virtual int32_t SetBypass(int32_t value);
    virtual int32_t GetBypass();
    virtual int32_t SetSubwoofer(int32_t value);
    virtual int32_t GetSubwoofer();
    virtual int32_t SetBassRedirect(int32_t value);
    virtual int32_t GetBassRedirect();
    virtual int32_t SetLargeFronts(int32_t value);
    virtual int32_t GetLargeFronts();

    // Output position of a logical channel for the current channel count and
    // layout, or -1.
    int32_t MapChannel(uint32_t channel) const;

    DelayBank bank;
    int32_t channelCount = 0;
    uint32_t sampleRate = 48000;
    int32_t crossoverHz = 100;
    float positionGain[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    int32_t positionDelayMs[8] = {};
    int32_t channelLevel[8] = {};
    int32_t channelDelayMs[8] = {};
    int32_t subwoofer = 1;
    int32_t bassRedirect = 0;
    int32_t bypass = 1;
    int32_t largeFronts = 1;
    CButterworthCascade* crossover[8] = {};
    int32_t layoutFlag = 0;

private:
    void BassBlock(int32_t n);
    void FreeFilters();
};

CBassManager* createBassManager(int32_t maxDelayMs, int32_t layoutFlag);

} // namespace mrv
