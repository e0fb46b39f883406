// Float polyphase FIR resampler: 64 rows of 44 taps, the row interpolated
// between neighbouring rows by the low 9 bits of the Q15 read position, one
// interpolated row per output frame serving every channel.
//
// Contract:
// - Samples are float (the engine's 24-bit scale or any other: the filter is
//   linear); accepted and produced word 0x88200000; 2, 4, 6 or 8 channels.
// - The output lags the input by 22 65/128 input frames: output n stands for
//   input time n * step / 32768 - 22.5078125 (frames from the first one
//   committed). A constant input settles within 3e-4 of itself once 44
//   frames have entered; the low-rate up and down sets are low-pass designs
//   (cutoffs 0.86 and 0.92 of the input Nyquist frequency).
// - FltFilterSRC interpolates as ((512 - f) * prev + f * cur) / 512 and sums
//   sequentially; FltFilterSRCSSE2 and FltFilterSRCSSE as prev + (cur - prev)
//   * f / 512 with four partial sums. They differ from the generic form only
//   by rounding: within 2e-5 x the input's peak magnitude.
// - Memory: rings, interpolated row and row table are allocated by Init (tag
//   "X019") and released by the destructor; the coefficient tables are
//   shared (fir_tables.h). Process never allocates.
#pragma once

#include "audio/convert/fir_resampler_base.h"

namespace mrv {

class FltFilterSRC : public CFirResamplerBase {
public:
    explicit FltFilterSRC(int channels);
    ~FltFilterSRC() override;
    // 0; 3 for a channel count other than 2, 4, 6, 8; 4 out of memory; 8 when
    // the staging buffer cannot be initialised.
    int Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) override;
    int Process(void* out, int samples) override;

protected:
    using FrameKernel = void (*)(const float* rings, int channels, int ringIndex, const float* rows,
                                 uint32_t phase, float* scratch, float* out);
    FltFilterSRC(int channels, FrameKernel kernel);

private:
    void UseSet(FirSet set) override;

    float* rings_ = nullptr;         // per channel 64 samples stored twice
    const float** rowTable_ = nullptr; // 65 rows of the chosen expanded set
    void* ringsRaw_ = nullptr;
    float* row_ = nullptr;           // interpolated row, 48 floats
    void* rowRaw_ = nullptr;
    void* rowTableRaw_ = nullptr;
    FrameKernel kernel_;
};

class FltFilterSRCSSE2 : public FltFilterSRC {
public:
    explicit FltFilterSRCSSE2(int channels);
};

class FltFilterSRCSSE : public FltFilterSRC {
public:
    explicit FltFilterSRCSSE(int channels);
};

} // namespace mrv
