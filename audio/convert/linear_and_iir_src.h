// The two cheap converters for integer mix-bus samples: linear interpolation
// (LISRC, with an MMX form, and LISRCSSE2) and quadratic B-spline
// interpolation after a first-order emphasis filter (IIRSRC).
//
// Contract:
// - int32 samples on the accepted/produced word 0x88500000; the padded forms
//   (LISRCSSE2 and IIRSRC with padded6) accept 0x18500000, read frames of
//   eight slots and write packed six-channel frames.
// - Input 100..200000 Hz, output 44100 or 48000 Hz (IsSupported). Init does
//   not check the rates.
// - Linear: Q12 phase and step (4096 = one input frame). Each output is
//   p[-2] + (p[-1] - p[-2]) * f / 4096 over the two frames before the read
//   position; the last two frames of a call are kept in the object and lent to
//   the staging area's history lead during the next call. The MMX and SSE2
//   forms saturate p[-1] - p[-2] to 16 bits before the product; the generic
//   form keeps the whole difference (64-bit product).
// - IIRSRC: Q15 phase and step; inputs are clipped to 16 bits, filtered by
//   y = x + 0.3125 (x - previous y) and read through the quadratic B-spline
//   of the three newest filtered samples. State per channel: y0, y1, y2.
// - Additions into the accumulator saturate at the 32-bit range.
// - SetRate keeps phase, history and filter state.
#pragma once

#include "audio/convert/sample_rate_converter.h"

namespace mrv {

// One run of the linear interpolation loop, shared by the generic, MMX and
// SSE2 kernels. Positions are frame indices from `in`; the kernel stops when
// pos > endPos or framesLeft reaches 0.
struct LinearRun {
    const int32_t* in;   // frame 0 (the read pointer); frames -2 and -1 are history
    uint32_t pos;        // frame index of p
    uint32_t endPos;     // committed frames
    uint32_t frac;       // Q12 fraction
    uint32_t step;       // Q12 step
    int32_t* out;        // next output frame
    int framesLeft;      // output frames still wanted
    int stride;          // input slots per frame
    int channels;        // output channels per frame
};

using LinearKernel = void (*)(LinearRun& run);
void mrvLinearRunGeneric(LinearRun& run);
void mrvLinearRunMmx(LinearRun& run);   // 2, 4 and 6 channels
void mrvLinearRunSse2(LinearRun& run);  // 2, 4, 6 (padded, stride 8) and 8 channels

class LISRC : public CSampleRateConverter {
public:
    // mmxForm picks the MMX kernel (2, 4 and 6 channels).
    explicit LISRC(bool mmxForm = false);
    // 0; 4 when the staging buffer object cannot be allocated; 8 when it
    // cannot be initialised or the accepted word is unusable.
    int Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) override;
    int Process(void* out, int samples) override;
    void CalcFrames(int* inFrames, int* outFrames) override;
    bool IsSupported(uint32_t inRate, uint32_t outRate) override;
    void SetRate(uint32_t inRate, uint32_t outRate) override;
    // The two frames each output lies between.
    int32_t TailFrames() const override { return 2; }

    uint32_t Phase() const { return phase_; }
    uint32_t Step() const { return step_; }

protected:
    LISRC(LinearKernel kernel, uint32_t tag, bool padded6);

private:
    LinearKernel kernel_;
    uint32_t tag_;
    int32_t channels_ = 0;
    uint32_t step_ = 0;
    uint32_t phase_ = 0;
    int32_t history_[16] = {}; // two frames of up to eight slots
};

class LISRCSSE2 final : public LISRC {
public:
    explicit LISRCSSE2(bool padded6 = false);
};

// The two halves of an IIRSRC block, shared by the generic and SSE2 forms.
//
// Filter: y[3 + j] = x + ((x - y[2 + j]) * 10240 >> 15) for the `frames`
// input frames x (each clipped to 16 bits, `stride` slots apart), channel by
// channel; y holds `channels` values per frame, frames 0..2 being the state
// (y2, y1, y0) before the first input. Every y stays within +-62557, so all
// sums below fit in 32 bits.
using IirFilterKernel = void (*)(const int32_t* in, int stride, int channels, int frames, int32_t* y);
// Output: for k < frames, at pos = phase + k * step (Q15), i = pos >> 15 and
// n = pos & 32767, out[k] += (w2 y[i] + w1 y[i + 1] + w0 y[i + 2]) >> 15 per
// channel (saturated) with the quadratic B-spline weights of n.
using IirOutputKernel = void (*)(const int32_t* y, int channels, uint32_t phase, uint32_t step, int frames,
                                 int32_t* out);
void mrvIirFilterGeneric(const int32_t* in, int stride, int channels, int frames, int32_t* y);
void mrvIirFilterSse2(const int32_t* in, int stride, int channels, int frames, int32_t* y);
void mrvIirOutputGeneric(const int32_t* y, int channels, uint32_t phase, uint32_t step, int frames, int32_t* out);
void mrvIirOutputSse2(const int32_t* y, int channels, uint32_t phase, uint32_t step, int frames, int32_t* out);

class IIRSRC final : public CSampleRateConverter {
public:
    // sse2 picks the SSE2 kernels (any channel count); the results are the
    // same.
    explicit IIRSRC(bool padded6 = false, bool sse2 = false);
    // 0; 4 or 8 as for LISRC.
    int Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) override;
    int Process(void* out, int samples) override;
    void CalcFrames(int* inFrames, int* outFrames) override;
    bool IsSupported(uint32_t inRate, uint32_t outRate) override;
    void SetRate(uint32_t inRate, uint32_t outRate) override;
    // The spline's three frames, and the emphasis filter's echo of a
    // full-scale sample, which shrinks by 0.3125 a frame and is below one
    // 16-bit step after ten.
    int32_t TailFrames() const override { return 13; }
    // The spline's three frames and four of the echo, which is below 1%
    // (0.3125^4) after them.
    int32_t AudibleTailFrames() const override { return 7; }

    uint32_t Phase() const { return phase_; }
    uint32_t Step() const { return step_; }

private:
    IirFilterKernel filter_;
    IirOutputKernel output_;
    int32_t channels_ = 0;
    uint32_t step_ = 0;
    uint32_t phase_ = 0;
    int32_t state_[8][3] = {}; // per channel: y0 (newest), y1, y2
};

} // namespace mrv
