#include "audio/convert/linear_resampler.h"
#include "audio/convert/linear_resampler_sse2.h"
#include "audio/engine/stereo_panner.h"

namespace mrv {

namespace {

// (s x gain) >> 15 for both sides of four frames, added into the pairs at
// out. pmaddwd of the sign-extended sample (s, sign) with (gain, 0) gives the
// exact 32-bit product, as the scalar form computes it.
struct CPanInto {
    int32_t* out;
    __m128i gains; // (gl, 0), (gr, 0), (gl, 0), (gr, 0) as 16-bit halves
    int32_t gl, gr;

    void Quad(int k, __m128i s) const {
        __m128i* o = reinterpret_cast<__m128i*>(out + 2 * k);
        const __m128i lo = _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 1, 0, 0));
        const __m128i hi = _mm_shuffle_epi32(s, _MM_SHUFFLE(3, 3, 2, 2));
        _mm_storeu_si128(o, _mm_add_epi32(_mm_loadu_si128(o), _mm_srai_epi32(_mm_madd_epi16(lo, gains), 15)));
        _mm_storeu_si128(o + 1,
                         _mm_add_epi32(_mm_loadu_si128(o + 1), _mm_srai_epi32(_mm_madd_epi16(hi, gains), 15)));
    }
    void One(int k, int16_t s) const {
        out[2 * k] += (int32_t(s) * gl) >> 15;
        out[2 * k + 1] += (int32_t(s) * gr) >> 15;
    }
};

CPanInto panInto(int32_t* out, int32_t leftGain, int32_t rightGain) {
    const int16_t gl = int16_t(leftGain < -32768 ? -32768 : (leftGain > 32767 ? 32767 : leftGain));
    const int16_t gr = int16_t(rightGain < -32768 ? -32768 : (rightGain > 32767 ? 32767 : rightGain));
    const int32_t l = int32_t(uint16_t(gl)), r = int32_t(uint16_t(gr));
    return {out, _mm_setr_epi32(l, r, l, r), gl, gr};
}

// One run of count outputs over the stream (older, newer, in[0..inFrames)),
// panned into out.
void panStream(const int16_t* in, int inFrames, CStereoPanState& st, int count, const CPanInto& pan) {
    sse2::interpolateStream(
        in, inFrames, st.prev, st.cur, uint32_t(st.phase), st.step, count,
        [pan](int k, __m128i v) { pan.Quad(k, v); }, [pan](int k, int16_t s) { pan.One(k, s); });
}

} // namespace

int stereoPanMono16Sse2(const int16_t* in, int32_t* out, int* inputFrames, int outputFrames, CStereoPanState& st,
                        int32_t leftGain, int32_t rightGain) {
    const int count = q12RunLength(uint32_t(st.phase), st.step, *inputFrames, outputFrames);
    panStream(in, *inputFrames, st, count, panInto(out, leftGain, rightGain));
    st.Advance(count, in, inputFrames);
    return count;
}

int stereoPanMono8Sse2(const uint8_t* in, int32_t* out, int* inputFrames, int outputFrames, CStereoPanState& st,
                       int32_t leftGain, int32_t rightGain) {
    // The 8-bit samples are widened a slice at a time ((b - 128) << 8: the
    // byte with its top bit flipped, as the high byte) and the slices
    // rendered as one stream.
    constexpr int kSlice = 512;
    alignas(16) int16_t wide[kSlice];
    const CPanInto pan = panInto(out, leftGain, rightGain);
    const int available = *inputFrames;
    int used = 0, produced = 0;
    for (;;) {
        const int n = available - used < kSlice ? available - used : kSlice;
        const uint8_t* src = in + used;
        int i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)),
                                            _mm_set1_epi8(char(0x80)));
            _mm_store_si128(reinterpret_cast<__m128i*>(wide + i), _mm_unpacklo_epi8(_mm_setzero_si128(), b));
            _mm_store_si128(reinterpret_cast<__m128i*>(wide + i + 8), _mm_unpackhi_epi8(_mm_setzero_si128(), b));
        }
        for (; i < n; ++i) wide[i] = int16_t((int32_t(src[i]) - 128) * 256);
        const int count = q12RunLength(uint32_t(st.phase), st.step, n, outputFrames - produced);
        panStream(wide, n, st, count, CPanInto{pan.out + 2 * produced, pan.gains, pan.gl, pan.gr});
        int consumed = n;
        st.Advance(count, wide, &consumed);
        used += consumed;
        produced += count;
        // Done when the output is full or the input is spent; a slice that
        // ran out of samples goes on with the next one.
        if (produced == outputFrames || used == available || consumed < n) break;
    }
    // A full output may still owe input: whole samples the position has
    // passed, taken as the single call would take them.
    const int skip = st.Skippable(available - used);
    if (skip > 0) {
        const auto at = [&](int k) { return int32_t((int32_t(in[used + k]) - 128) * 256); };
        st.prev = skip >= 2 ? at(skip - 2) : st.cur;
        st.cur = at(skip - 1);
        st.phase -= skip * 4096;
        used += skip;
    }
    *inputFrames = used;
    return produced;
}

} // namespace mrv
