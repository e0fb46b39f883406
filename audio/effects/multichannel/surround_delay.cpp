/*
 * Delays each channel of six- or eight-channel float audio through one shared delay bank and
 * high-passes the surround positions in the delayed blocks. Init reserves the bank and four filter
 * cascades. SetFormat must succeed before any processing: it stores the channel count and rate,
 * clears the audio, loads the rate's coefficient row into every cascade and re-applies the stored
 * millisecond delays. Each Process call hands FilterBlock to the bank as a callback, which the
 * bank calls with a block length n.
 */
#include "audio/effects/multichannel/surround_delay.h"

#include "audio/effects/dsp/effect_status.h"

namespace mrv {

// Second-order Butterworth high-passes at 100 Hz, one per rate (the design of
// CButterworthCascade reproduces both rows to single precision).
const float kSurroundHighPass44100[6] = {0.989975989f, -1.979951978f, 0.989975989f,
                                         1.0f,         -1.979851961f, 0.980052471f};
const float kSurroundHighPass48000[6] = {0.990786672f, -1.981572986f, 0.990786672f,
                                         1.0f,         -1.981488943f, 0.98165828f};

// Deleting a null entry left by a failed Init does nothing, and nulling each slot keeps a second
// delete harmless.
CSurroundDelay::~CSurroundDelay() {
    for (CBiquadCascade*& c : highPass) {
        delete c;
        c = nullptr;
    }
}

// A bank failure returns its status before any filter is made. Cascades are created only where a
// slot is still null, so a repeated Init reuses them. Stored delays restart at 0 ms.
int32_t CSurroundDelay::Init(int32_t maxDelayMs) {
    const int32_t st = bank.Init(maxDelayMs, mrvTag("BASS"));
    if (st != 0) return st;
    for (CBiquadCascade*& c : highPass) {
        if (c == nullptr) c = createBiquadCascade(4);
        if (c == nullptr) return kFxBadArgument;
    }
    for (int32_t& d : delayMs) d = 0;
    return kFxOk;
}

int32_t CSurroundDelay::SetChannels(int32_t channels) { return SetFormat(channels, sampleRate); }

int32_t CSurroundDelay::SetFormat(int32_t channels, uint32_t rate) {
    // Only the two rates with a filter row are taken; a refused call stores
    // nothing, so the delays never run at one rate beside filters of another.
    const float* row = rate == 44100 ? kSurroundHighPass44100 : rate == 48000 ? kSurroundHighPass48000 : nullptr;
    // A refusal returns before any member is touched, so the previous format stays fully in force.
    if ((channels != 6 && channels != 8) || row == nullptr) return kFxBadArgument;
    channelCount = channels;
    sampleRate = rate;
    bank.Zero();
    for (CBiquadCascade* c : highPass) {
        const int32_t st = c->SetCoefficients(row, 1, 1.0f);
        if (st != 0) return st;
    }
    // Re-applying the stored milliseconds makes the sample counts follow the new rate, e.g. 5 ms
    // gives 220 samples at 44100 and 240 at 48000.
    for (uint32_t i = 0; i < 8; ++i) SetChannelDelay(i, delayMs[i]);
    return kFxOk;
}

int32_t CSurroundDelay::SetChannelDelay(uint32_t channel, int32_t ms) {
    // Channels above 7 store nothing and report 0; otherwise the bank's sample count is returned.
    if (channel > 7) return 0;
    delayMs[channel] = ms;
    return int32_t(bank.SetDelay(int32_t(channel), sampleRate, ms));
}

void CSurroundDelay::FilterBlock(int32_t n) {
    // Each position must stay on the same cascade from block to block, because the cascade carries
    // that channel's filter state. Six channels use cascades 0 and 1 on positions 4 and 5. Eight
    // channels use cascades 0 and 1 on positions 6 and 7, and cascades 2 and 3 on positions 4 and
    // 5.
    if (channelCount == 6) {
        highPass[0]->ProcessInPlace(bank.Read(4), n);
        highPass[1]->ProcessInPlace(bank.Read(5), n);
    } else {
        highPass[0]->ProcessInPlace(bank.Read(6), n);
        highPass[1]->ProcessInPlace(bank.Read(7), n);
        highPass[2]->ProcessInPlace(bank.Read(4), n);
        highPass[3]->ProcessInPlace(bank.Read(5), n);
    }
}

void CSurroundDelay::ProcessPlanar(const float* const* in, float* const* out, int32_t frames) {
    // channelCount is 0 until SetFormat succeeds, so output stays unwritten until then.
    if (channelCount != 6 && channelCount != 8) return;
    bank.RunPlanar(in, out, frames, channelCount, [this](int32_t n) { FilterBlock(n); });
}

void CSurroundDelay::ProcessInterleaved(const float* in, float* out, int32_t frames) {
    if (channelCount != 6 && channelCount != 8) return;
    bank.RunInterleaved(in, out, frames, channelCount, [this](int32_t n) { FilterBlock(n); });
}

CSurroundDelay* createSurroundDelay(int32_t maxDelayMs) { return createModule<CSurroundDelay>(mrvTag("H002"), maxDelayMs); }

} // namespace mrv
