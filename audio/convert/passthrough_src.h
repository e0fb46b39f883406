// Same-rate pass-through converters: add the committed input frames into the
// accumulator unchanged, so that a group whose rate needs no change still has
// the converter interface.
//
// Contract:
// - COPYSRC: int32 samples, words 0x88500000 in and out; COPYSRCFlt: float
//   samples, words 0x88600000. The padded forms accept 0x18500000 and
//   0x18600000: they read frames of eight slots (the first six carry the
//   channels) and write packed six-channel frames.
// - Integer additions saturate at the 32-bit range.
// - Init does not compare the rates (the factory does, through IsSupported).
//   Nothing is carried between calls; SetRate does nothing.
#pragma once

#include "audio/convert/sample_rate_converter.h"

namespace mrv {

class CPassThroughSrc : public CSampleRateConverter {
public:
    // 0; 4 when the staging buffer object cannot be allocated; 8 when it
    // cannot be initialised or the accepted word is unusable.
    int Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) override;
    // Adds min(committed frames, samples / channels) frames; returns the samples added.
    int Process(void* out, int samples) override;
    // Both become min(in, out).
    void CalcFrames(int* inFrames, int* outFrames) override;
    bool IsSupported(uint32_t inRate, uint32_t outRate) override { return inRate == outRate; }
    void SetRate(uint32_t, uint32_t) override {}
    int Channels() const { return channels_; }

protected:
    CPassThroughSrc(bool isFloat, bool padded6);

private:
    int32_t channels_ = 0;
    bool float_;
};

class COPYSRC final : public CPassThroughSrc {
public:
    explicit COPYSRC(bool padded6 = false) : CPassThroughSrc(false, padded6) {}
};

class COPYSRCFlt final : public CPassThroughSrc {
public:
    explicit COPYSRCFlt(bool padded6 = false) : CPassThroughSrc(true, padded6) {}
};

} // namespace mrv
