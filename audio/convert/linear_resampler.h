// Pitch (Doppler) resampling of one mono 16-bit stream for the HRTF
// positioning engine: linear interpolation with a Q12 read position
// (4096 = one input sample).
//
// Contract:
// - Consecutive Process calls form one continuous stream: the object keeps
//   its read position and the two input samples before the next block.
//   The stream is delayed by two samples: after Reset at ratio 1.0 output n
//   is input n - 2, the first two outputs 0.
// - The caller sizes each Process call with CalcFrames first; Process then
//   reads no sample past the input block it is given and writes at most
//   outFrames samples.
// - The plain and MMX forms give identical output; neither has an alignment
//   demand. Not shared between threads.
#pragma once

#include "audio/primitives/alloc.h"

#include <cstdint>

namespace mrv {

class CLinearResampler : public alignAllocator {
public:
    CLinearResampler() = default;
    virtual ~CLinearResampler() = default;

    // Step 4096, position 0, history 0 and 0. Returns 0.
    virtual int Reset();
    // Sizes a Process call: lowers *outFrames to what *inFrames input can
    // give, or lowers *inFrames to what *outFrames outputs consume.
    virtual void CalcFrames(int* inFrames, int* outFrames);
    // Writes up to outFrames samples and returns how many; *inFrames
    // becomes the number of input samples consumed.
    virtual int Process(const int16_t* in, int16_t* out, int* inFrames, int outFrames);

    // step = trunc(ratio x 4096), raised to 128 (ratio 1/32) when smaller.
    // Returns the step before the raise.
    int32_t SetRatio(float ratio);

    int32_t Step() const { return step_; }
    uint32_t Position() const { return position_; }

protected:
    // Sample k of the stream: the input block for k >= 0, the history for
    // k = -1 (newer) and k = -2 (older).
    int32_t Sample(const int16_t* in, int64_t k) const {
        return k >= 0 ? int32_t(in[k]) : (k == -1 ? history_[1] : history_[0]);
    }
    // After the outputs: consume whole input samples, keep the two newest
    // as history and rebase the position on the next block.
    void FinishBlock(const int16_t* in, int* inFrames);

    int32_t step_ = 4096;
    uint32_t position_ = 0;
    int32_t history_[2] = {0, 0};  // older, newer
};

// The MMX form: two outputs per step as (a x (4096 - f) + b x f) >> 12, and
// a plain copy at ratio 1.0. On a processor with SSE2 it interpolates four
// outputs per step instead (the same numbers).
class CLinearResamplerMmx : public CLinearResampler {
public:
    explicit CLinearResamplerMmx(bool sse2) : sse2_(sse2) {}
    int Process(const int16_t* in, int16_t* out, int* inFrames, int outFrames) override;
    bool UsesSse2() const { return sse2_; }

private:
    bool sse2_;
};

// How many outputs a run from the Q12 position pos (relative to the first
// sample of the input block) can give before it needs a sample past
// inFrames, at most outFrames: the output count of CalcFrames.
int q12RunLength(uint64_t pos, int32_t step, int inFrames, int outFrames);

// The SSE2 interpolation of CLinearResamplerMmx: writes the count outputs
// from position pos over the stream of history (older, newer) then in.
void linearResampleSse2(const int16_t* in, int inFrames, int32_t older, int32_t newer, uint32_t pos, int32_t step,
                        int16_t* out, int count);

// The MMX form when the processor has MMX, else the plain one; null when
// the object cannot be allocated.
CLinearResampler* createLinearResampler();

} // namespace mrv
