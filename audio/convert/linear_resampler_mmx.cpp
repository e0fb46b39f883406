#include "audio/convert/linear_resampler.h"

#include "audio/convert/pcm_helpers.h"

#include <mmintrin.h>

#include <algorithm>
#include <cstring>

namespace mrv {

int CLinearResamplerMmx::Process(const int16_t* in, int16_t* out, int* inFrames, int outFrames) {
    const int64_t available = *inFrames;
    int n = 0;
    if (step_ == 4096 && (position_ == 0 || position_ == 4096) && available >= 3 && outFrames >= 3) {
        // Ratio 1.0 on a whole-sample position: the output is the stream
        // itself, delayed by what the history still holds.
        const int lead = position_ == 0 ? 2 : 1;
        const int64_t count = std::min<int64_t>(outFrames, position_ == 0 ? available + 1 : available);
        if (lead == 2) out[n++] = int16_t(history_[0]);
        out[n++] = int16_t(history_[1]);
        copyBlock(out + n, in, std::size_t(count - n) * sizeof(int16_t));
        n = int(count);
        position_ += uint32_t(count) * 4096;
        FinishBlock(in, inFrames);
        return n;
    }

    if (sse2_) {
        // The run's length is known up front, so the loop needs no bound
        // check per output.
        n = q12RunLength(position_, step_, *inFrames, outFrames);
        linearResampleSse2(in, *inFrames, history_[0], history_[1], position_, step_, out, n);
        position_ += uint32_t(n) * uint32_t(step_);
        FinishBlock(in, inFrames);
        return n;
    }

    while (n + 2 <= outFrames) {
        const uint32_t p0 = position_;
        const uint32_t p1 = position_ + uint32_t(step_);
        if (int64_t(p1 >> 12) > available) break;
        const int64_t i0 = p0 >> 12, i1 = p1 >> 12;
        const int16_t f0 = int16_t(p0 & 4095), f1 = int16_t(p1 & 4095);
        // Samples (a0, b0, a1, b1) against weights (4096 - f0, f0, 4096 - f1, f1):
        // one multiply-add gives both interpolated values.
        const __m64 x = _mm_setr_pi16(int16_t(Sample(in, i0 - 2)), int16_t(Sample(in, i0 - 1)),
                                      int16_t(Sample(in, i1 - 2)), int16_t(Sample(in, i1 - 1)));
        const __m64 w = _mm_setr_pi16(int16_t(4096 - f0), f0, int16_t(4096 - f1), f1);
        const __m64 y = _mm_packs_pi32(_mm_srai_pi32(_mm_madd_pi16(x, w), 12), _mm_setzero_si64());
        const int32_t pair = _mm_cvtsi64_si32(y);
        std::memcpy(out + n, &pair, sizeof(pair));
        n += 2;
        position_ = p1 + uint32_t(step_);
    }
    _mm_empty();
    while (n < outFrames) {
        const int64_t i = position_ >> 12;
        if (i > available) break;
        const int32_t f = int32_t(position_ & 4095);
        const int32_t a = Sample(in, i - 2);
        const int32_t b = Sample(in, i - 1);
        out[n++] = int16_t((a * (4096 - f) + b * f) >> 12);
        position_ += uint32_t(step_);
    }
    FinishBlock(in, inFrames);
    return n;
}

} // namespace mrv
