// Q12 linear interpolation four outputs at a time, shared by the SSE2 forms
// of the Doppler resampler and of the stereo panner. Include it only from
// *_sse2.cpp files: it uses SSE2 intrinsics.
//
// Contract: a run reads a 16-bit stream src; output k of the run sits at
// the Q12 position p = pos + k x step and is
//   src[i] + ((f x (src[i + 1] - src[i])) >> 12),  i = p >> 12, f = p & 4095,
// computed as (src[i] x (4096 - f) + src[i + 1] x f) >> 12, the same number
// (arithmetic shift), as one multiply-add of the pair against its weights.
// Every pair a run touches must lie inside src; the caller sizes the run.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace mrv::sse2 {

class CQ12Interp4 {
public:
    CQ12Interp4(uint32_t pos, int32_t step)
        : pos_(pos), step_(uint32_t(step)),
          lanes_(_mm_add_epi32(_mm_set1_epi32(int32_t(pos)),
                               _mm_setr_epi32(0, step, int32_t(2 * uint32_t(step)), int32_t(3 * uint32_t(step))))),
          step4_(_mm_set1_epi32(int32_t(4 * uint32_t(step)))) {}

    // The next four outputs as 32-bit lanes (each within the 16-bit range).
    __m128i Next(const int16_t* src) {
        const __m128i p0 = Pair(src), p1 = Pair(src), p2 = Pair(src), p3 = Pair(src);
        const __m128i x = _mm_unpacklo_epi64(_mm_unpacklo_epi32(p0, p1), _mm_unpacklo_epi32(p2, p3));
        const __m128i f = _mm_and_si128(lanes_, _mm_set1_epi32(4095));
        // (4096 - f) against the older sample, f against the newer one.
        const __m128i w = _mm_or_si128(_mm_slli_epi32(f, 16), _mm_sub_epi32(_mm_set1_epi32(4096), f));
        lanes_ = _mm_add_epi32(lanes_, step4_);
        return _mm_srai_epi32(_mm_madd_epi16(x, w), 12);
    }

    // One output the plain way (for the last 0 to 3 of a run).
    int16_t NextScalar(const int16_t* src) {
        const uint32_t i = pos_ >> 12;
        const int32_t f = int32_t(pos_ & 4095);
        const int32_t a = src[i], b = src[i + 1];
        pos_ += step_;
        return int16_t(a + ((f * (b - a)) >> 12));
    }

private:
    __m128i Pair(const int16_t* src) {
        int32_t pair;
        std::memcpy(&pair, src + (pos_ >> 12), sizeof(pair));
        pos_ += step_;
        return _mm_cvtsi32_si128(pair);
    }

    uint32_t pos_;
    uint32_t step_;
    __m128i lanes_;
    __m128i step4_;
};

// The outputs of a run over the stream x with x[-2] = older, x[-1] = newer
// and x[k] = in[k] for k < inFrames: output k reads x[i - 2] and x[i - 1] at
// i = (pos + k x step) >> 12, and the caller has checked that i <= inFrames
// for every k < count. quad(k, v) takes outputs k..k+3 (32-bit lanes),
// one(k, s) a single output.
template <class Quad, class One>
void interpolateStream(const int16_t* in, int inFrames, int32_t older, int32_t newer, uint32_t pos, int32_t step,
                       int count, Quad quad, One one) {
    int k = 0;
    if (pos < 8192 && count > 0) {
        // The outputs that still read a held sample, from a copy of the
        // stream's first three samples (the third only when it exists).
        const int16_t head[3] = {int16_t(older), int16_t(newer), inFrames > 0 ? in[0] : int16_t(0)};
        const uint32_t reach = (8192 - pos + uint32_t(step) - 1) / uint32_t(step);
        const int h = reach < uint32_t(count) ? int(reach) : count;
        CQ12Interp4 it(pos, step);
        for (; k + 4 <= h; k += 4) quad(k, it.Next(head));
        for (; k < h; ++k) one(k, it.NextScalar(head));
    }
    if (k == count) return;
    CQ12Interp4 it(pos + uint32_t(k) * uint32_t(step) - 8192, step);
    for (; k + 4 <= count; k += 4) quad(k, it.Next(in));
    for (; k < count; ++k) one(k, it.NextScalar(in));
}

} // namespace mrv::sse2
