// The voice as the stages that its mix bus builds for it see it: the
// channel-matrix mixer (supermix.h) and the format converter
// (format_converter.h) read the voice's format and bus through this
// interface and hand their results back through it. The render engine's
// voice element implements it; the conversion library depends on nothing
// above it.
//
// Contract:
// - Every call is made under the caller's context lock, during chain
//   construction or gain loading; none is made from Mix or Convert except
//   ConverterOutputWord.
// - The voice owns its mixer: SetMixer(m) deletes the mixer it held before
//   (unless it is m) and keeps m; SetMixer(nullptr) destroys the mixer.
//   createSupermix never deletes a mixer itself.
#pragma once

#include <cstdint>

#include "audio/convert/format_word.h"
#include "audio/primitives/wave_format.h"

namespace mrv {

class CSupermix;

// The fields of the voice's WaveFormatEx / WaveFormatExtensible that the
// chain factories read.
struct MixVoiceFormat {
    uint16_t formatTag = 1;      // 1 PCM, 3 IEEE float, 0xFFFE extensible
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    Guid subFormat = kNullGuid;  // the extensible record's sub-format
};

class CMixVoice {
public:
    virtual bool HasBus() const = 0;
    virtual int32_t Channels() const = 0;           // N: 1, 2, 4, 6 or 8
    virtual int32_t BusChannels() const = 0;        // M: 2, 4, 6 or 8 (others are refused)
    virtual int32_t BusBytesPerSample() const = 0;  // 2 or 4
    virtual uint32_t BusCpuWord() const = 0;        // the CpuFeatures word the bus keeps
    virtual void* BusConversionScratch() const = 0; // the bus's shared conversion scratch, or null
    virtual int32_t BitsPerSample() const = 0;
    virtual int32_t ResampleQuality() const = 0;    // 1, 16 or 256
    virtual MixVoiceFormat Format() const = 0;
    // N rows of M linear gains (entry j x M + k: input j into bus channel k).
    virtual const float* GainMatrix() const = 0;
    // True when the voice is rendered in 3D and has a 3D engine, whose
    // accepted input word then is Engine3DInputWord.
    virtual bool Uses3DEngine() const = 0;
    virtual uint32_t Engine3DInputWord() const = 0;
    virtual CSupermix* Mixer() const = 0;
    // Replaces the voice's mixer, deleting the one it held before.
    virtual void SetMixer(CSupermix* mixer) = 0;
    // The output word of the voice's format converter, 0 without one.
    virtual uint32_t ConverterOutputWord() const = 0;
    // Sets the voice's and its bus's gains-dirty flags.
    virtual void MarkGainsDirty() = 0;
    // Recomputes the float gain matrix from volumes and routing.
    virtual int32_t RecomputeGains() = 0;

protected:
    ~CMixVoice() = default;
};

} // namespace mrv
