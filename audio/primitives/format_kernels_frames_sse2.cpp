// SSE2 split and join of interleaved frames (ops 23 to 26), one kernel per
// channel count 2, 4, 6 and 8. 32-bit kernels move 4 frames a step (a 4x4
// transpose of words); 16-bit kernels move 8 frames a step, treating each
// channel pair of a frame as one 32-bit word and splitting or joining the
// words' halves at the end. Leftover frames go one at a time.
#include <emmintrin.h>

#include "audio/primitives/format_kernels.h"

namespace mrv {
namespace {

// Aligned 16-byte access, so every pointer passed here must sit on a 16-byte boundary. The kernels
// step frame and channel pointers only by whole 16-byte multiples (f + 6 * i with i a multiple of
// 4 is 96 bytes on), so aligned buffer starts keep every access aligned.
inline __m128i load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline void store(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }

// [x[i], x[j], y[k], y[l]] of 32-bit lanes.
template <int i, int j, int k, int l> inline __m128i shuf(__m128i x, __m128i y) {
    // _MM_SHUFFLE lists its selectors high lane first, hence the reversed order. The float-domain
    // shuffle only moves bits, so integer lanes come through unchanged. Example: shuf<2, 3, 0,
    // 1>(x, y) gives x[2], x[3], y[0], y[1].
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(x), _mm_castsi128_ps(y), _MM_SHUFFLE(l, k, j, i)));
}

// 4x4 transpose of 32-bit lanes in place: afterwards lane k of r_j holds what was lane j of r_k.
// Four frame rows become four channel rows, and the same call turns channel rows back into frames.
inline void transpose4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
    // The epi32 unpacks interleave row pairs (t0 = r0[0] r1[0] r0[1] r1[1]); the epi64 unpacks
    // then join the matching halves of the 0/1 and 2/3 pairs.
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
    r0 = _mm_unpacklo_epi64(t0, t1);
    r1 = _mm_unpackhi_epi64(t0, t1);
    r2 = _mm_unpacklo_epi64(t2, t3);
    r3 = _mm_unpackhi_epi64(t2, t3);
}

// Words of 4 frames with 3 words each: v0 = a0 b0 c0 a1, v1 = b1 c1 a2 b2,
// v2 = c2 a3 b3 c3, to a = a0..a3, b = b0..b3, c = c0..c3, and back.
inline void splitWords3(__m128i v0, __m128i v1, __m128i v2, __m128i& a, __m128i& b, __m128i& c) {
    // Traced: the inner shuffle gives a2 a2 a3 a3, and lanes 0 and 3 of v0 supply a0 and a1.
    a = shuf<0, 3, 0, 2>(v0, shuf<2, 2, 1, 1>(v1, v2));
    // The inner shuffles give b0 b0 b1 b1 and b2 b2 b3 b3; every second lane of each is kept.
    b = shuf<0, 2, 0, 2>(shuf<1, 1, 0, 0>(v0, v1), shuf<3, 3, 2, 2>(v1, v2));
    // The inner shuffle gives c0 c0 c1 c1; c2 and c3 come from lanes 0 and 3 of v2.
    c = shuf<0, 2, 0, 3>(shuf<2, 2, 1, 1>(v0, v1), v2);
}
inline void joinWords3(__m128i a, __m128i b, __m128i c, __m128i& v0, __m128i& v1, __m128i& v2) {
    // Each line builds two duplicated pairs and keeps every second lane: v0 comes from a0 a0 b0 b0
    // and c0 c0 a1 a1.
    v0 = shuf<0, 2, 0, 2>(shuf<0, 0, 0, 0>(a, b), shuf<0, 0, 1, 1>(c, a));
    v1 = shuf<0, 2, 0, 2>(shuf<1, 1, 1, 1>(b, c), shuf<2, 2, 2, 2>(a, b));
    v2 = shuf<0, 2, 0, 2>(shuf<2, 2, 3, 3>(c, a), shuf<3, 3, 3, 3>(b, c));
}

// Eight words (lo: frames 0-3, hi: frames 4-7), each holding channel 2k in
// its low half and 2k + 1 in its high half, to the two channels' 8 samples.
inline void splitHalves(__m128i lo, __m128i hi, int16_t* even, int16_t* odd) {
    // Shifting left 16, then arithmetic right 16, sign-extends each word's low half. Every lane
    // then holds a 16-bit value, so the saturating pack never clips; it places lo's four samples
    // ahead of hi's.
    store(even, _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16),
                                _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16)));
    // The arithmetic right shift by 16 leaves the high half sign-extended: word 0xFFFE0003 gives
    // -2 here and 3 for the even channel above.
    store(odd, _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16)));
}
inline void joinHalves(const int16_t* even, const int16_t* odd, __m128i& lo, __m128i& hi) {
    const __m128i e = load(even), o = load(odd);
    // Interleaving 16-bit lanes puts even[k] in the low half and odd[k] in the high half of word
    // k. In memory that is frame k's even channel followed by its odd one; lo covers frames 0-3,
    // hi frames 4-7.
    lo = _mm_unpacklo_epi16(e, o);
    hi = _mm_unpackhi_epi16(e, o);
}

// Scalar finish for the frames from `from` up to n that the vector loop left. When from >= n,
// which includes every n <= 0, it does nothing.
template <class T> void splitTail(const T* frames, T* const* channels, int cc, int from, int n) {
    for (int i = from; i < n; ++i)
        for (int k = 0; k < cc; ++k) channels[k][i] = frames[i * cc + k];
}
template <class T> void joinTail(const T* const* channels, T* frames, int cc, int from, int n) {
    for (int i = from; i < n; ++i)
        for (int k = 0; k < cc; ++k) frames[i * cc + k] = channels[k][i];
}

} // namespace

// ---- 32-bit ----

void mrvSplitFrames_32s_C2_SSE2(const int32_t* f, int32_t* const* ch, int n) {
    int i = 0;
    // The loop runs only on whole groups of 4 frames, so no vector load or store reaches past
    // frame n - 1. For n = 10 it moves frames 0-7 and splitTail copies frames 8 and 9.
    for (; i + 4 <= n; i += 4) {
        const __m128i v0 = load(f + 2 * i), v1 = load(f + 2 * i + 4);
        // v0 = L0 R0 L1 R1 and v1 = L2 R2 L3 R3, so the even lanes give channel 0 and the odd
        // lanes channel 1.
        store(ch[0] + i, shuf<0, 2, 0, 2>(v0, v1));
        store(ch[1] + i, shuf<1, 3, 1, 3>(v0, v1));
    }
    splitTail(f, ch, 2, i, n);
}

void mrvSplitFrames_32s_C4_SSE2(const int32_t* f, int32_t* const* ch, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const int32_t* p = f + 4 * i;
        __m128i r0 = load(p), r1 = load(p + 4), r2 = load(p + 8), r3 = load(p + 12);
        // Each loaded vector is one 4-channel frame, so the transpose yields one vector per
        // channel.
        transpose4(r0, r1, r2, r3);
        store(ch[0] + i, r0);
        store(ch[1] + i, r1);
        store(ch[2] + i, r2);
        store(ch[3] + i, r3);
    }
    splitTail(f, ch, 4, i, n);
}

void mrvSplitFrames_32s_C6_SSE2(const int32_t* f, int32_t* const* ch, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const int32_t* p = f + 6 * i;
        // The 24 words of 4 frames: v0 and v3 are frames 0 and 2's channels 0-3; v1 = f0c4 f0c5
        // f1c0 f1c1 and v2 = f1c2 f1c3 f1c4 f1c5; v4 and v5 repeat that pattern for frames 2 and
        // 3.
        const __m128i v0 = load(p), v1 = load(p + 4), v2 = load(p + 8);
        const __m128i v3 = load(p + 12), v4 = load(p + 16), v5 = load(p + 20);
        // Channels 0-3 of each frame, then the 4/5 pairs of two frames each.
        __m128i r0 = v0, r1 = shuf<2, 3, 0, 1>(v1, v2), r2 = v3, r3 = shuf<2, 3, 0, 1>(v4, v5);
        transpose4(r0, r1, r2, r3);
        // a = f0c4 f0c5 f1c4 f1c5, and b holds the same for frames 2 and 3; their even lanes give
        // channel 4 and their odd lanes channel 5.
        const __m128i a = shuf<0, 1, 2, 3>(v1, v2), b = shuf<0, 1, 2, 3>(v4, v5);
        store(ch[0] + i, r0);
        store(ch[1] + i, r1);
        store(ch[2] + i, r2);
        store(ch[3] + i, r3);
        store(ch[4] + i, shuf<0, 2, 0, 2>(a, b));
        store(ch[5] + i, shuf<1, 3, 1, 3>(a, b));
    }
    splitTail(f, ch, 6, i, n);
}

void mrvSplitFrames_32s_C8_SSE2(const int32_t* f, int32_t* const* ch, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const int32_t* p = f + 8 * i;
        // Frame k's channels 0-3 start at word 8k and its channels 4-7 at 8k + 4, so the a rows
        // and b rows are transposed separately.
        __m128i a0 = load(p), a1 = load(p + 8), a2 = load(p + 16), a3 = load(p + 24);
        __m128i b0 = load(p + 4), b1 = load(p + 12), b2 = load(p + 20), b3 = load(p + 28);
        transpose4(a0, a1, a2, a3);
        transpose4(b0, b1, b2, b3);
        store(ch[0] + i, a0);
        store(ch[1] + i, a1);
        store(ch[2] + i, a2);
        store(ch[3] + i, a3);
        store(ch[4] + i, b0);
        store(ch[5] + i, b1);
        store(ch[6] + i, b2);
        store(ch[7] + i, b3);
    }
    splitTail(f, ch, 8, i, n);
}

void mrvJoinFrames_32s_C2_SSE2(const int32_t* const* ch, int32_t* f, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i c0 = load(ch[0] + i), c1 = load(ch[1] + i);
        store(f + 2 * i, _mm_unpacklo_epi32(c0, c1));
        store(f + 2 * i + 4, _mm_unpackhi_epi32(c0, c1));
    }
    joinTail(ch, f, 2, i, n);
}

void mrvJoinFrames_32s_C4_SSE2(const int32_t* const* ch, int32_t* f, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i r0 = load(ch[0] + i), r1 = load(ch[1] + i), r2 = load(ch[2] + i), r3 = load(ch[3] + i);
        transpose4(r0, r1, r2, r3);
        int32_t* p = f + 4 * i;
        store(p, r0);
        store(p + 4, r1);
        store(p + 8, r2);
        store(p + 12, r3);
    }
    joinTail(ch, f, 4, i, n);
}

void mrvJoinFrames_32s_C6_SSE2(const int32_t* const* ch, int32_t* f, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i r0 = load(ch[0] + i), r1 = load(ch[1] + i), r2 = load(ch[2] + i), r3 = load(ch[3] + i);
        transpose4(r0, r1, r2, r3);
        const __m128i c4 = load(ch[4] + i), c5 = load(ch[5] + i);
        // a = f0c4 f0c5 f1c4 f1c5, and b holds the same for frames 2 and 3.
        const __m128i a = _mm_unpacklo_epi32(c4, c5), b = _mm_unpackhi_epi32(c4, c5);
        int32_t* p = f + 6 * i;
        store(p, r0);
        // Each 6-word frame straddles vectors: words 4-7 are frame 0's channels 4-5 followed by
        // frame 1's channels 0-1, and words 8-11 are frame 1's channels 2-5.
        store(p + 4, shuf<0, 1, 0, 1>(a, r1));
        store(p + 8, shuf<2, 3, 2, 3>(r1, a));
        store(p + 12, r2);
        store(p + 16, shuf<0, 1, 0, 1>(b, r3));
        store(p + 20, shuf<2, 3, 2, 3>(r3, b));
    }
    joinTail(ch, f, 6, i, n);
}

void mrvJoinFrames_32s_C8_SSE2(const int32_t* const* ch, int32_t* f, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i a0 = load(ch[0] + i), a1 = load(ch[1] + i), a2 = load(ch[2] + i), a3 = load(ch[3] + i);
        __m128i b0 = load(ch[4] + i), b1 = load(ch[5] + i), b2 = load(ch[6] + i), b3 = load(ch[7] + i);
        transpose4(a0, a1, a2, a3);
        transpose4(b0, b1, b2, b3);
        int32_t* p = f + 8 * i;
        store(p, a0);
        // Frame k's channels 0-3 go to word 8k and its channels 4-7 right after, so the a and b
        // rows alternate.
        store(p + 4, b0);
        store(p + 8, a1);
        store(p + 12, b1);
        store(p + 16, a2);
        store(p + 20, b2);
        store(p + 24, a3);
        store(p + 28, b3);
    }
    joinTail(ch, f, 8, i, n);
}

// ---- 16-bit ----

void mrvSplitFrames_16s_C2_SSE2(const int16_t* f, int16_t* const* ch, int n) {
    int i = 0;
    // Each load holds 4 two-channel frames as 32-bit words, with channel 0 in the low half. n
    // counts frames, so a step of 8 frames takes two loads.
    for (; i + 8 <= n; i += 8) splitHalves(load(f + 2 * i), load(f + 2 * i + 8), ch[0] + i, ch[1] + i);
    splitTail(f, ch, 2, i, n);
}

void mrvSplitFrames_16s_C4_SSE2(const int16_t* f, int16_t* const* ch, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const int16_t* p = f + 4 * i;
        const __m128i v0 = load(p), v1 = load(p + 8), v2 = load(p + 16), v3 = load(p + 24);
        // v0 holds frame 0's 01 and 23 words, then frame 1's. The even lanes collect the 01 words
        // of frames 0-3, the odd lanes the 23 words.
        splitHalves(shuf<0, 2, 0, 2>(v0, v1), shuf<0, 2, 0, 2>(v2, v3), ch[0] + i, ch[1] + i);
        splitHalves(shuf<1, 3, 1, 3>(v0, v1), shuf<1, 3, 1, 3>(v2, v3), ch[2] + i, ch[3] + i);
    }
    splitTail(f, ch, 4, i, n);
}

void mrvSplitFrames_16s_C6_SSE2(const int16_t* f, int16_t* const* ch, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const int16_t* p = f + 6 * i;
        __m128i a0, b0, c0, a1, b1, c1;
        // Three 32-bit words per frame match splitWords3's layout: the channel 0/1 word is a, 2/3
        // is b and 4/5 is c. The second call takes frames 4-7.
        splitWords3(load(p), load(p + 8), load(p + 16), a0, b0, c0);
        splitWords3(load(p + 24), load(p + 32), load(p + 40), a1, b1, c1);
        splitHalves(a0, a1, ch[0] + i, ch[1] + i);
        splitHalves(b0, b1, ch[2] + i, ch[3] + i);
        splitHalves(c0, c1, ch[4] + i, ch[5] + i);
    }
    splitTail(f, ch, 6, i, n);
}

void mrvSplitFrames_16s_C8_SSE2(const int16_t* f, int16_t* const* ch, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const int16_t* p = f + 8 * i;
        __m128i a0 = load(p), a1 = load(p + 8), a2 = load(p + 16), a3 = load(p + 24);
        __m128i b0 = load(p + 32), b1 = load(p + 40), b2 = load(p + 48), b3 = load(p + 56);
        // Each load is one whole 8-sample frame. After the transpose, a_j holds the channel
        // 2j/2j+1 words of frames 0-3 and b_j those of frames 4-7.
        transpose4(a0, a1, a2, a3);
        transpose4(b0, b1, b2, b3);
        splitHalves(a0, b0, ch[0] + i, ch[1] + i);
        splitHalves(a1, b1, ch[2] + i, ch[3] + i);
        splitHalves(a2, b2, ch[4] + i, ch[5] + i);
        splitHalves(a3, b3, ch[6] + i, ch[7] + i);
    }
    splitTail(f, ch, 8, i, n);
}

void mrvJoinFrames_16s_C2_SSE2(const int16_t* const* ch, int16_t* f, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i lo, hi;
        joinHalves(ch[0] + i, ch[1] + i, lo, hi);
        store(f + 2 * i, lo);
        store(f + 2 * i + 8, hi);
    }
    joinTail(ch, f, 2, i, n);
}

void mrvJoinFrames_16s_C4_SSE2(const int16_t* const* ch, int16_t* f, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i w0lo, w0hi, w1lo, w1hi;
        joinHalves(ch[0] + i, ch[1] + i, w0lo, w0hi);
        joinHalves(ch[2] + i, ch[3] + i, w1lo, w1hi);
        int16_t* p = f + 4 * i;
        // w0lo holds the 01 words of frames 0-3 and w1lo their 23 words; interleaving them gives
        // frames 0 and 1, then frames 2 and 3.
        store(p, _mm_unpacklo_epi32(w0lo, w1lo));
        store(p + 8, _mm_unpackhi_epi32(w0lo, w1lo));
        store(p + 16, _mm_unpacklo_epi32(w0hi, w1hi));
        store(p + 24, _mm_unpackhi_epi32(w0hi, w1hi));
    }
    joinTail(ch, f, 4, i, n);
}

void mrvJoinFrames_16s_C6_SSE2(const int16_t* const* ch, int16_t* f, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i a0, a1, b0, b1, c0, c1, v0, v1, v2;
        joinHalves(ch[0] + i, ch[1] + i, a0, a1);
        joinHalves(ch[2] + i, ch[3] + i, b0, b1);
        joinHalves(ch[4] + i, ch[5] + i, c0, c1);
        int16_t* p = f + 6 * i;
        // joinWords3 puts each frame's three words in order. Frames 0-3 come from joinHalves' low
        // outputs and frames 4-7 from its high ones.
        joinWords3(a0, b0, c0, v0, v1, v2);
        store(p, v0);
        store(p + 8, v1);
        store(p + 16, v2);
        joinWords3(a1, b1, c1, v0, v1, v2);
        store(p + 24, v0);
        store(p + 32, v1);
        store(p + 40, v2);
    }
    joinTail(ch, f, 6, i, n);
}

void mrvJoinFrames_16s_C8_SSE2(const int16_t* const* ch, int16_t* f, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i a0, a1, a2, a3, b0, b1, b2, b3;
        joinHalves(ch[0] + i, ch[1] + i, a0, b0);
        joinHalves(ch[2] + i, ch[3] + i, a1, b1);
        joinHalves(ch[4] + i, ch[5] + i, a2, b2);
        joinHalves(ch[6] + i, ch[7] + i, a3, b3);
        // Row j holds the channel 2j/2j+1 words of four frames. The transpose makes each row one
        // whole 4-word frame, stored 16 bytes apart.
        transpose4(a0, a1, a2, a3);
        transpose4(b0, b1, b2, b3);
        int16_t* p = f + 8 * i;
        store(p, a0);
        store(p + 8, a1);
        store(p + 16, a2);
        store(p + 24, a3);
        store(p + 32, b0);
        store(p + 40, b1);
        store(p + 48, b2);
        store(p + 56, b3);
    }
    joinTail(ch, f, 8, i, n);
}

// ---- dispatch on the channel count; other counts take the generic form ----

void mrvSplitFrames_16s_SSE2(const int16_t* frames, int16_t* const* channels, int channelCount, int n) {
    // Each case passes n unchanged, since every kernel counts frames, not samples.
    switch (channelCount) {
    case 2: mrvSplitFrames_16s_C2_SSE2(frames, channels, n); break;
    case 4: mrvSplitFrames_16s_C4_SSE2(frames, channels, n); break;
    case 6: mrvSplitFrames_16s_C6_SSE2(frames, channels, n); break;
    case 8: mrvSplitFrames_16s_C8_SSE2(frames, channels, n); break;
    default: mrvSplitFrames_16s(frames, channels, channelCount, n); break;
    }
}

void mrvSplitFrames_32s_SSE2(const int32_t* frames, int32_t* const* channels, int channelCount, int n) {
    switch (channelCount) {
    case 2: mrvSplitFrames_32s_C2_SSE2(frames, channels, n); break;
    case 4: mrvSplitFrames_32s_C4_SSE2(frames, channels, n); break;
    case 6: mrvSplitFrames_32s_C6_SSE2(frames, channels, n); break;
    case 8: mrvSplitFrames_32s_C8_SSE2(frames, channels, n); break;
    default: mrvSplitFrames_32s(frames, channels, channelCount, n); break;
    }
}

void mrvJoinFrames_16s_SSE2(const int16_t* const* channels, int16_t* frames, int channelCount, int n) {
    switch (channelCount) {
    case 2: mrvJoinFrames_16s_C2_SSE2(channels, frames, n); break;
    case 4: mrvJoinFrames_16s_C4_SSE2(channels, frames, n); break;
    case 6: mrvJoinFrames_16s_C6_SSE2(channels, frames, n); break;
    case 8: mrvJoinFrames_16s_C8_SSE2(channels, frames, n); break;
    default: mrvJoinFrames_16s(channels, frames, channelCount, n); break;
    }
}

void mrvJoinFrames_32s_SSE2(const int32_t* const* channels, int32_t* frames, int channelCount, int n) {
    switch (channelCount) {
    case 2: mrvJoinFrames_32s_C2_SSE2(channels, frames, n); break;
    case 4: mrvJoinFrames_32s_C4_SSE2(channels, frames, n); break;
    case 6: mrvJoinFrames_32s_C6_SSE2(channels, frames, n); break;
    case 8: mrvJoinFrames_32s_C8_SSE2(channels, frames, n); break;
    default: mrvJoinFrames_32s(channels, frames, channelCount, n); break;
    }
}

} // namespace mrv
