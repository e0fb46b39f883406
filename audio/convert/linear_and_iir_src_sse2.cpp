// SSE2 kernels of the linear resampler and of IIRSRC. Linear: four channels
// per register (two for the last pair of a 2- or 6-channel frame); the frame
// difference is saturated to 16 bits before the product.
#include "audio/convert/linear_and_iir_src.h"

#include <emmintrin.h>

#include "audio/primitives/format_kernels_sse2.h"

namespace mrv {
namespace {

using fk::addSat32;
using fk::subSat32;

// One output lane group: out += a2 + (sat16(a1 - a2) * f >> 12).
inline __m128i lerp(__m128i out, __m128i a2, __m128i a1, __m128i f) {
    const __m128i d = subSat32(a1, a2);
    const __m128i d16 = _mm_unpacklo_epi16(_mm_packs_epi32(d, d), _mm_setzero_si128());
    const __m128i t = _mm_srai_epi32(_mm_madd_epi16(d16, f), 12);
    return addSat32(out, addSat32(a2, t));
}

} // namespace

void mrvLinearRunSse2(LinearRun& r) {
    while (r.pos <= r.endPos && r.framesLeft > 0) {
        const int32_t* p2 = r.in + (ptrdiff_t(r.pos) - 2) * r.stride;
        const int32_t* p1 = p2 + r.stride;
        const __m128i f = _mm_set1_epi32(int32_t(r.frac));
        int c = 0;
        for (; c + 3 < r.channels; c += 4) {
            const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + c));
            const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + c));
            __m128i* o = reinterpret_cast<__m128i*>(r.out + c);
            _mm_storeu_si128(o, lerp(_mm_loadu_si128(o), a2, a1, f));
        }
        for (; c + 1 < r.channels; c += 2) {
            const __m128i a2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p2 + c));
            const __m128i a1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1 + c));
            __m128i* o = reinterpret_cast<__m128i*>(r.out + c);
            _mm_storel_epi64(o, lerp(_mm_loadl_epi64(o), a2, a1, f));
        }
        r.out += r.channels;
        --r.framesLeft;
        r.frac += r.step;
        r.pos += r.frac >> 12;
        r.frac &= 4095;
    }
}

} // namespace mrv

// ---- IIRSRC ----------------------------------------------------------------
//
// The emphasis filter runs four channels per register (two for a 2- or
// 6-channel frame's last pair); the 16-bit clip is a signed pack, and the
// product by 10240 is (d << 13) + (d << 11). The interpolation multiplies
// 32-bit lanes with the unsigned 32 x 32 -> 64-bit product: its low 32 bits
// are the signed product, and the sums fit in 32 bits (the filtered values
// stay within +-62557 and the weights sum to 32768), so the result equals
// the generic form's bit for bit.
namespace mrv {
namespace {

// 32-bit lanes of a (sign-extended from the packed 16-bit clip of a).
inline __m128i clip16(__m128i a) {
    const __m128i p = _mm_packs_epi32(a, a);
    return _mm_srai_epi32(_mm_unpacklo_epi16(p, p), 16);
}

// x + ((x - prev) * 10240 >> 15) per lane.
inline __m128i emphasis(__m128i x, __m128i prev) {
    const __m128i d = _mm_sub_epi32(x, prev);
    const __m128i m = _mm_add_epi32(_mm_slli_epi32(d, 13), _mm_slli_epi32(d, 11));
    return _mm_add_epi32(x, _mm_srai_epi32(m, 15));
}

inline __m128i load4(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load2(const int32_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void store4(int32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void store2(int32_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Low 32 bits of the products of the even lanes (0, 2) of y and w, and of
// the odd lanes (1, 3) of y with the same even lanes of w, added to the two
// 64-bit accumulators.
inline void mulAdd(__m128i y, __m128i w, __m128i& even, __m128i& odd) {
    even = _mm_add_epi32(even, _mm_mul_epu32(y, w));
    odd = _mm_add_epi32(odd, _mm_mul_epu32(_mm_srli_epi64(y, 32), w));
}

// out += (the four sums) >> 15, saturated; lanes from the accumulators.
inline __m128i finish(__m128i out, __m128i even, __m128i odd) {
    const __m128i lo = _mm_shuffle_epi32(even, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i hi = _mm_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 2, 0));
    return addSat32(out, _mm_srai_epi32(_mm_unpacklo_epi32(lo, hi), 15));
}

// The three weights (w2, w1, w0) of four output positions, one per lane.
struct Weights {
    __m128i w2, w1, w0;
};
inline Weights weights4(__m128i pos) {
    const __m128i n = _mm_and_si128(pos, _mm_set1_epi32(32767));
    const __m128i sq = _mm_srli_epi32(_mm_madd_epi16(n, n), 15); // n < 2^15: one 16-bit product per lane
    const __m128i h = _mm_srli_epi32(sq, 1);
    const __m128i half = _mm_set1_epi32(16384);
    return {_mm_add_epi32(_mm_sub_epi32(h, n), half), _mm_add_epi32(_mm_sub_epi32(n, sq), half), h};
}

// Two stereo output frames at frame indices i and j; w lanes 0 and 2 hold
// their weights.
inline __m128i stereoPair(const int32_t* y, uint32_t i, uint32_t j, __m128i w2, __m128i w1, __m128i w0, __m128i out) {
    const int32_t* a = y + size_t(i) * 2;
    const int32_t* b = y + size_t(j) * 2;
    __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128();
    mulAdd(_mm_unpacklo_epi64(load2(a), load2(b)), w2, even, odd);
    mulAdd(_mm_unpacklo_epi64(load2(a + 2), load2(b + 2)), w1, even, odd);
    mulAdd(_mm_unpacklo_epi64(load2(a + 4), load2(b + 4)), w0, even, odd);
    return finish(out, even, odd);
}

// Four (or two) channels of one output frame: p holds the channels' first
// filtered frame, the next two follow `channels` apart.
template <int Lanes> inline void lanes(const int32_t* p, int channels, const Weights& w, int32_t* out) {
    auto load = [](const int32_t* q) { return Lanes == 4 ? load4(q) : load2(q); };
    __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128();
    mulAdd(load(p), w.w2, even, odd);
    mulAdd(load(p + channels), w.w1, even, odd);
    mulAdd(load(p + 2 * channels), w.w0, even, odd);
    const __m128i r = finish(load(out), even, odd);
    if (Lanes == 4) store4(out, r);
    else store2(out, r);
}

// The emphasis filter on four (or two) channels of every input frame.
template <int Lanes> inline void filterLanes(const int32_t* x, int stride, int channels, int frames, int32_t* y) {
    auto load = [](const int32_t* q) { return Lanes == 4 ? load4(q) : load2(q); };
    __m128i prev = load(y + 2 * channels);
    int32_t* dst = y + 3 * channels;
    for (int j = 0; j < frames; ++j, x += stride, dst += channels) {
        prev = emphasis(clip16(load(x)), prev);
        if (Lanes == 4) store4(dst, prev);
        else store2(dst, prev);
    }
}

} // namespace

void mrvIirFilterSse2(const int32_t* in, int stride, int channels, int frames, int32_t* y) {
    if (channels % 2 != 0) {
        mrvIirFilterGeneric(in, stride, channels, frames, y);
        return;
    }
    int c = 0;
    for (; c + 3 < channels; c += 4) filterLanes<4>(in + c, stride, channels, frames, y + c);
    if (c < channels) filterLanes<2>(in + c, stride, channels, frames, y + c);
}

void mrvIirOutputSse2(const int32_t* y, int channels, uint32_t phase, uint32_t step, int frames, int32_t* out) {
    int k = 0;
    if (channels == 2) {
        const __m128i steps = _mm_setr_epi32(0, int32_t(step), int32_t(2 * step), int32_t(3 * step));
        for (; k + 3 < frames; k += 4, out += 8) {
            const uint32_t p0 = phase + uint32_t(k) * step;
            const Weights w = weights4(_mm_add_epi32(_mm_set1_epi32(int32_t(p0)), steps));
            const uint32_t p1 = p0 + step, p2 = p1 + step, p3 = p2 + step;
            store4(out, stereoPair(y, p0 >> 15, p1 >> 15, _mm_unpacklo_epi32(w.w2, w.w2),
                                   _mm_unpacklo_epi32(w.w1, w.w1), _mm_unpacklo_epi32(w.w0, w.w0), load4(out)));
            store4(out + 4, stereoPair(y, p2 >> 15, p3 >> 15, _mm_unpackhi_epi32(w.w2, w.w2),
                                       _mm_unpackhi_epi32(w.w1, w.w1), _mm_unpackhi_epi32(w.w0, w.w0),
                                       load4(out + 4)));
        }
    } else if (channels % 2 == 0) {
        for (; k < frames; ++k, out += channels) {
            const uint32_t pos = phase + uint32_t(k) * step;
            const Weights w = weights4(_mm_set1_epi32(int32_t(pos)));
            const int32_t* p = y + size_t(pos >> 15) * size_t(channels);
            int c = 0;
            for (; c + 3 < channels; c += 4) lanes<4>(p + c, channels, w, out + c);
            if (c < channels) lanes<2>(p + c, channels, w, out + c);
        }
    }
    if (k < frames) mrvIirOutputGeneric(y, channels, phase + uint32_t(k) * step, step, frames - k, out);
}

} // namespace mrv
