/*
 * Plain Q12 linear resampler and its factory: CalcFrames sizes a block, Process interpolates each
 * output from the two stream samples before the read position, and FinishBlock consumes the whole
 * samples passed, keeps the last two as history and rebases the position for the next block.
 */
#include "audio/convert/linear_resampler.h"

#include "audio/primitives/cpu_features.h"
#include "audio/primitives/fastmath.h"

#include <algorithm>

namespace mrv {

int CLinearResampler::Reset() {
    // 4096 is ratio 1.0; createLinearResampler treats a nonzero return as failure.
    step_ = 4096;
    position_ = 0;
    history_[0] = history_[1] = 0;
    return 0;
}

int32_t CLinearResampler::SetRatio(float ratio) {
    // A ratio of 4096 is far beyond any Doppler shift; capping there keeps
    // huge ratios fast (rather than converting to the integer minimum) and
    // keeps the read position far from wrapping. NaN and negative ratios
    // fall to the floor below.
    float scaled = ratio * 4096.0f;
    if (scaled > 16777216.0f) scaled = 16777216.0f;
    const int32_t requested = mrvFloatToInt(scaled);
    // For example, ratio 0.01 gives requested 40 and step 128, and the call still returns 40.
    step_ = requested < 128 ? 128 : requested;
    return requested;
}

int q12RunLength(uint64_t pos, int32_t step, int inFrames, int outFrames) {
    if (outFrames <= 0 || inFrames < 0) return 0;
    // The run continues while pos >> 12 <= inFrames: pos 0, step 4096 and inFrames 10 give 45055 /
    // 4096 + 1 = 11 outputs.
    const uint64_t avail = uint64_t(uint32_t(inFrames)) * 4096 + 4095;
    if (avail < pos) return 0;
    const uint64_t maxOut = (avail - pos) / uint32_t(step) + 1;
    return maxOut < uint64_t(uint32_t(outFrames)) ? int(maxOut) : outFrames;
}

void CLinearResampler::CalcFrames(int* inFrames, int* outFrames) {
    const uint64_t avail = uint64_t(uint32_t(*inFrames)) * 4096 + 4095;
    if (avail < position_) {
        *outFrames = 0;
        return;
    }
    const uint64_t maxOut = (avail - position_) / uint32_t(step_) + 1;
    // When outputs are the limit, *inFrames drops to the whole samples those outputs pass; for
    // example, pos 0, step 4096 and outFrames 4 give 4.
    if (maxOut > uint64_t(uint32_t(*outFrames)))
        *inFrames = int((position_ + uint64_t(uint32_t(*outFrames)) * uint32_t(step_)) >> 12);
    else
        *outFrames = int(maxOut);
}

void CLinearResampler::FinishBlock(const int16_t* in, int* inFrames) {
    // With consumed 0 the history stays as it was; with consumed 1, older becomes the old newer
    // and newer becomes in[0].
    const int64_t consumed = std::min<int64_t>(position_ >> 12, *inFrames);
    const int32_t older = Sample(in, consumed - 2);
    const int32_t newer = Sample(in, consumed - 1);
    history_[0] = older;
    history_[1] = newer;
    position_ -= uint32_t(consumed) * 4096;
    *inFrames = int(consumed);
}

int CLinearResampler::Process(const int16_t* in, int16_t* out, int* inFrames, int outFrames) {
    const int64_t available = *inFrames;
    int n = 0;
    while (n < outFrames) {
        const int64_t i = position_ >> 12;
        if (i > available) break;  // would need a sample beyond the block
        const int32_t f = int32_t(position_ & 4095);
        const int32_t a = Sample(in, i - 2);
        const int32_t b = Sample(in, i - 1);
        // For example, a 100, b 200 and f 2048 give 150.
        out[n++] = int16_t(a + ((f * (b - a)) >> 12));
        position_ += uint32_t(step_);
    }
    FinishBlock(in, inFrames);
    return n;
}

CLinearResampler* createLinearResampler() {
    const CpuFeatures cpu;
    CLinearResampler* r = nullptr;
    // The SSE2 flag is only stored here; the subclass checks it on each Process call.
    if (cpu.hasMmx())
        r = new (0, mrvTag("BBE0")) CLinearResamplerMmx(cpu.hasSse2());
    else
        r = new (0, mrvTag("BBE0")) CLinearResampler;
    if (r == nullptr) return nullptr;
    if (r->Reset() != 0) {
        delete r;
        return nullptr;
    }
    return r;
}

} // namespace mrv
