// Sample-format converters: turn each chunk of a voice's input (8-bit
// unsigned, 16-, 24- or 32-bit signed integer, or 32-bit float, with 1, 2,
// 4, 6 or 8 interleaved channels) into the format its next stage (a
// channel-matrix mixer or a 3D engine) accepts, or pass it through
// untouched when the stage accepts it as it is.
//
// Contract:
// - Scales: 16-bit results are the upper 16 bits of 32-bit input or the
//   upper two bytes of 24-bit input (no rounding); 8-bit u gives
//   (u - 128) << 8; float results of integer input carry the 24-bit scale
//   (32-bit input >> 8, 24-bit input as is); float input is scaled by 2^23
//   for float stages and by 32767 for 16-bit stages, truncated toward zero
//   and saturated to -32768..32767 (NaN gives 0).
// - The padded six-channel layout (word bit 0x10000000): 16-bit samples in
//   16-byte frames, channels in slots 0 to 5; slots 6 and 7 are unspecified.
// - Convert reads exactly frames x channels input samples and writes only
//   the output frames it produces; in and out must not overlap (the
//   scratch area given to Init may be the output area). No alignment is
//   required of in or out.
// - Convert never fails and keeps no state between calls.
// - Not thread-safe: created, used and destroyed under the context lock.
#pragma once

#include "audio/convert/mix_voice.h"
#include "audio/primitives/alloc.h"

#include <cstdint>

namespace mrv {

class CFormatConverter : public alignAllocator {
public:
    virtual ~CFormatConverter() = default;
    CFormatConverter(const CFormatConverter&) = delete;
    CFormatConverter& operator=(const CFormatConverter&) = delete;

    // Checks that this converter serves `bits`-bit input of `channels`
    // channels for a stage accepting targetWord, and fills the three
    // fields. 0; 3 unsupported; 4 out of memory. scratch is the bus's
    // shared conversion area (only the six-channel path uses it; null makes
    // it allocate its own).
    virtual int32_t Init(int32_t bits, int32_t channels, uint32_t targetWord, void* scratch) = 0;
    // Converts frames frames from in; returns out, or in itself for the
    // pass-through converter.
    virtual const void* Convert(void* out, const void* in, int32_t frames) = 0;

    uint32_t OutputWord() const { return outputWord_; }
    int32_t Channels() const { return channels_; }
    int32_t OutputFrameBytes() const { return outputFrameBytes_; }

protected:
    CFormatConverter() = default;
    uint32_t outputWord_ = 0;
    int32_t channels_ = 0;
    int32_t outputFrameBytes_ = 0;
};

// Gives the voice (through slot, its converter field) a converter for its
// format and its next stage: the 3D engine's accepted word when it is
// rendered in 3D, else its mixer's. A converter already in slot is kept
// while the stage's word covers its output word. Returns 0; 6 when the
// voice has no next stage; 8 when no converter fits; 4 when the one that
// fits cannot be allocated; else the status of Init (3 or 4), with slot
// cleared.
int32_t createFormatConverter(CMixVoice* voice, CFormatConverter** slot);

} // namespace mrv
