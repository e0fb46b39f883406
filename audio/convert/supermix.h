// Channel-matrix mixers: add a voice's frames of N channels (1, 2, 4, 6 or
// 8), weighted by an N x M gain matrix, into its bus's frames of M channels
// (2, 4, 6 or 8).
//
// Contract:
// - Samples: integer forms read 8-bit unsigned or 16-bit samples (an 8-bit
//   sample u counts as (u - 128) << 8) and add 32-bit sums on the 16-bit
//   scale into int32 frames: out[f][k] += (sum over j of x[f][j] x G[j][k])
//   >> 14 with Q14 gains G = trunc(g x 16384), the sum formed exactly and
//   shifted once (arithmetic). A contribution beyond the int32 range
//   saturates; the add into out wraps like every accumulator add of the
//   engine. Float forms add sum over j of in[f][j] x g[j][k] in single
//   precision into float frames.
// - Mix ADDS into out and never clears it; it processes exactly `frames`
//   frames, reading N samples per input frame (8 slots for the padded
//   six-channel input) and writing M words per output frame (8 for the
//   padded six-channel output).
// - Gains: the 32-bit integer and float forms take any gain; the 16-bit Q14
//   tables of the MMX and SSE2 forms hold gains from -1.99994 to 1.99994
//   (wider gains saturate there). A gain that is not a number counts as 0.
// - The vector forms need 16-byte aligned input and output frames.
// - Words: InputWord is the capability word of what Mix reads (the format
//   converter targets it), OutputWord of what it adds into.
// - Not thread-safe: created, loaded and run under the context lock.
#pragma once

#include "audio/convert/mix_voice.h"
#include "audio/primitives/alloc.h"

#include <cstdint>

namespace mrv {

class CSupermix : public alignAllocator {
public:
    virtual ~CSupermix() = default;
    CSupermix(const CSupermix&) = delete;
    CSupermix& operator=(const CSupermix&) = delete;

    // Binds the mixer to the voice, sets the default gains and marks the
    // voice's gains dirty. 0; 2 for a null voice; 4 when a gain table
    // cannot be allocated.
    virtual int32_t Attach(CMixVoice* voice);
    // Loads the voice's float gain matrix. 0; 6 when the voice has no bus.
    virtual int32_t LoadGains() = 0;
    // Adds frames frames of the weighted input into out (int32 or float
    // frames, by OutputWord).
    virtual void Mix(const void* in, void* out, int32_t frames) = 0;

    CMixVoice* Voice() const { return voice_; }
    int32_t InputChannels() const { return inputChannels_; }
    int32_t OutputChannels() const { return outputChannels_; }
    uint32_t InputWord() const { return inputWord_; }
    uint32_t OutputWord() const { return outputWord_; }

protected:
    CSupermix(uint32_t inputWord, uint32_t outputWord) : inputWord_(inputWord), outputWord_(outputWord) {}

    CMixVoice* voice_ = nullptr;
    int32_t inputChannels_ = 0;
    int32_t outputChannels_ = 0;
    uint32_t inputWord_;
    uint32_t outputWord_;
};

// Gives the voice a mixer for its channels, sample width and quality onto
// its bus, choosing the form from the bus's processor word (float: SSE,
// else generic; integer: SSE2, then MMX, then generic). A mixer the voice
// already has is kept when it still fits (its gains marked dirty).
// Returns 0; 6 without a voice or bus; 8 for a bus of other than 2, 4, 6 or
// 8 channels (or a voice of more than 8 channels or an unknown width); 4
// when the mixer cannot be allocated; else the status of Attach. On any
// failure the voice is left without a mixer.
int32_t createSupermix(CMixVoice* voice);

} // namespace mrv
