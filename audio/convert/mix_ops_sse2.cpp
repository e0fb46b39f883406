// SSE2 forms of operations 27 to 46 and the two copy helpers. Frame buffers
// are 16-byte aligned; most forms move two frames a step (one 16-byte vector
// of stereo words) and finish an odd last frame through the generic form.
// The downmixes compute in single precision with the outer weight folded
// into the inner ones.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "audio/convert/mix_ops.h"
#include "audio/convert/mix_ops_forms.h"
#include "audio/primitives/format_kernels_sse2.h"

namespace mrv {
namespace {

// The aligned moves need addresses that are multiples of 16. The two-frame loops keep them so,
// because two frames of 2, 4, 6 or 8 four-byte channels span 16, 32, 48 or 64 bytes.
inline __m128i ld(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline void st(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }
inline __m128 ldf(const float* p) { return _mm_load_ps(p); }

// [x[i], x[j], y[k], y[l]] of 32-bit lanes.
template <int i, int j, int k, int l> inline __m128 shuf(__m128 x, __m128 y) {
    // _MM_SHUFFLE lists its selectors from the highest lane down, hence the reversed order:
    // shuf<2, 3, 0, 1>(x, y) gives [x2, x3, y0, y1].
    return _mm_shuffle_ps(x, y, _MM_SHUFFLE(l, k, j, i));
}
template <int i, int j, int k, int l> inline __m128i shuf(__m128i x, __m128i y) {
    return _mm_castps_si128(shuf<i, j, k, l>(_mm_castsi128_ps(x), _mm_castsi128_ps(y)));
}

// Word pointers at frame i of a buffer with `width` channels.
inline unsigned char* at(void* p, int i, int width) { return static_cast<unsigned char*>(p) + std::size_t(i) * width * 4; }
inline const unsigned char* at(const void* p, int i, int width) {
    return static_cast<const unsigned char*>(p) + std::size_t(i) * width * 4;
}

inline __m128 madd(__m128 acc, __m128 x, __m128 w) { return _mm_add_ps(acc, _mm_mul_ps(x, w)); }

} // namespace

// ---- copies ----

void copyAlignedSse2(void* dst, const void* src, int bytes) {
    // A non-positive count, or a copy onto itself, returns before touching memory.
    if (bytes <= 0 || dst == src) return;
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    std::size_t n = std::size_t(bytes);
    if (n < 16) {
        std::memcpy(d, s, n);
        return;
    }
    // This is the number of bytes that brings d onto a 16-byte boundary: a d ending in 0x4 gives
    // 12, an aligned d gives 0. Since n is at least 16 here, head never exceeds n.
    const std::size_t head = (16 - reinterpret_cast<std::uintptr_t>(d) % 16) % 16;
    std::memcpy(d, s, head);
    d += head, s += head, n -= head;
    // If s is aligned after the head too, both sides use aligned moves. Otherwise only the stores
    // are aligned: the loads go unaligned two vectors a step, plus one more for a rest of 16 to 31
    // bytes, and memcpy takes the last 0 to 15 bytes.
    if (reinterpret_cast<std::uintptr_t>(s) % 16 == 0) {
        for (; n >= 16; n -= 16, d += 16, s += 16) st(d, ld(s));
    } else {
        for (; n >= 32; n -= 32, d += 32, s += 32) {
            st(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
            st(d + 16, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)));
        }
        if (n >= 16) {
            st(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
            d += 16, s += 16, n -= 16;
        }
    }
    std::memcpy(d, s, n);
}

void copyBlocks16(void* dst, const void* src, int bytes) {
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    // Only whole 16-byte blocks move, and both pointers must be aligned: bytes 40 copies 32 and
    // leaves the last 8, and a count under 16 copies nothing.
    for (int b = 0; b < bytes / 16; ++b) st(d + 16 * b, ld(s + 16 * b));
}

// ---- expansions and reductions (two frames a step) ----

void expandStereoTo4_SSE2(void* dst, const void* src, int n) {
    const __m128i z = _mm_setzero_si128();
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128i v = ld(at(src, i, 2));
        // From v = [L0 R0 L1 R1] each frame gets its pair followed by two zeros: [L0 R0 0 0], then
        // [L1 R1 0 0].
        st(at(dst, i, 4), _mm_unpacklo_epi64(v, z));
        st(at(dst, i, 4) + 16, _mm_unpackhi_epi64(v, z));
    }
    // Finishes the one frame left when n is odd, or every frame when n is below 2.
    expandStereoTo4(at(dst, i, 4), at(src, i, 2), n - i);
}

void expandStereoTo6_SSE2(void* dst, const void* src, int n) {
    const __m128i z = _mm_setzero_si128();
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128i v = ld(at(src, i, 2));
        unsigned char* d = at(dst, i, 6);
        st(d, _mm_unpacklo_epi64(v, z));
        // [0 0 L1 R1] fills channels 4 and 5 of the first frame and channels 0 and 1 of the
        // second; the zero vector then covers the second frame's channels 2 to 5.
        st(d + 16, _mm_unpackhi_epi64(z, v));
        st(d + 32, z);
    }
    expandStereoTo6(at(dst, i, 6), at(src, i, 2), n - i);
}

void expandStereoTo8_SSE2(void* dst, const void* src, int n) {
    const __m128i z = _mm_setzero_si128();
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128i v = ld(at(src, i, 2));
        unsigned char* d = at(dst, i, 8);
        st(d, _mm_unpacklo_epi64(v, z));
        st(d + 16, z);
        st(d + 32, _mm_unpackhi_epi64(v, z));
        st(d + 48, z);
    }
    expandStereoTo8(at(dst, i, 8), at(src, i, 2), n - i);
}

void expand6To8_SSE2(void* dst, const void* src, int n) {
    const __m128i z = _mm_setzero_si128();
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const unsigned char* s = at(src, i, 6);
        // For frames a and b the three vectors are [a0 a1 a2 a3], [a4 a5 b0 b1] and [b2 b3 b4 b5].
        const __m128i v0 = ld(s), v1 = ld(s + 16), v2 = ld(s + 32);
        unsigned char* d = at(dst, i, 8);
        st(d, v0);
        // Output channels 4 and 5 become zero and source channels 4 and 5 move to 6 and 7; the
        // last store does the same for frame b.
        st(d + 16, _mm_unpacklo_epi64(z, v1));
        st(d + 32, shuf<2, 3, 0, 1>(v1, v2));
        st(d + 48, _mm_unpackhi_epi64(z, v2));
    }
    expand6To8(at(dst, i, 8), at(src, i, 6), n - i);
}

void reduce8To6_SSE2(void* dst, const void* src, int n) {
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const unsigned char* s = at(src, i, 8);
        const __m128i u0 = ld(s), u1 = ld(s + 16), u2 = ld(s + 32), u3 = ld(s + 48);
        unsigned char* d = at(dst, i, 6);
        st(d, u0);
        // This reverses expand6To8: [a6 a7 b0 b1] and [b2 b3 b6 b7], so source channels 6 and 7
        // become output 4 and 5, and source 4 and 5 are dropped.
        st(d + 16, shuf<2, 3, 0, 1>(u1, u2));
        st(d + 32, shuf<2, 3, 2, 3>(u2, u3));
    }
    reduce8To6(at(dst, i, 6), at(src, i, 8), n - i);
}

void expand4To8_SSE2(void* dst, const void* src, int n) {
    const __m128i z = _mm_setzero_si128();
    // It moves one frame a step with no generic tail: each 16-byte source frame and 32-byte
    // destination frame stays aligned.
    for (int i = 0; i < n; ++i) {
        unsigned char* d = at(dst, i, 8);
        st(d, z);
        // Channels 4 to 7 receive [s2 s3 s0 s1], while channels 0 to 3 are zeroed.
        st(d + 16, _mm_shuffle_epi32(ld(at(src, i, 4)), _MM_SHUFFLE(1, 0, 3, 2)));
    }
}

// Channels 0 and 1 of dst are written with 8-byte stores, so channels 2 to 5
// of dst are never touched.
void addStereoTo6_SSE2(int32_t* dst, const int32_t* src, const int32_t* stereo, int n) {
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const int32_t* s = src + 6 * i;
        // Gathers channels 0 and 1 of both source frames, [a0 a1 b0 b1], to line up with the
        // stereo vector [L0 R0 L1 R1].
        const __m128i sum = fk::addSat32(shuf<0, 1, 2, 3>(ld(s), ld(s + 4)), ld(stereo + 2 * i));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 6 * i), sum);
        // The second frame starts 24 bytes on and is only 8-byte aligned, so each half of the sum
        // goes out through its own 8-byte store.
        _mm_storeh_pd(reinterpret_cast<double*>(dst + 6 * i + 6), _mm_castsi128_pd(sum));
    }
    addStereoTo6(dst + 6 * i, src + 6 * i, stereo + 2 * i, n - i);
}

void takePairFrom4_SSE2(void* dst, void* src, int n) {
    const __m128i z = _mm_setzero_si128();
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        unsigned char* s = at(src, i, 4);
        const __m128i u0 = ld(s), u1 = ld(s + 16);
        // dst gets the front pairs of both frames. Each source frame is rewritten in place with
        // channels 0 and 1 zeroed and channels 2 and 3 kept.
        st(at(dst, i, 2), _mm_unpacklo_epi64(u0, u1));
        st(s, _mm_unpackhi_epi64(z, u0));
        st(s + 16, _mm_unpackhi_epi64(z, u1));
    }
    takePairFrom4(at(dst, i, 2), at(src, i, 4), n - i);
}

void takePairFrom6_SSE2(void* dst, void* src, int n) {
    const __m128i z = _mm_setzero_si128();
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        unsigned char* s = at(src, i, 6);
        const __m128i v0 = ld(s), v1 = ld(s + 16);
        st(at(dst, i, 2), shuf<0, 1, 2, 3>(v0, v1));
        st(s, _mm_unpackhi_epi64(z, v0));
        // [a4 a5 0 0] zeroes frame b's channels 0 and 1 and rewrites a4 a5 unchanged; the third
        // vector, b2 to b5, is not touched.
        st(s + 16, _mm_move_epi64(v1));
    }
    takePairFrom6(at(dst, i, 2), at(src, i, 6), n - i);
}

void takePairFrom8_SSE2(void* dst, void* src, int n) {
    const __m128i z = _mm_setzero_si128();
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        unsigned char* s = at(src, i, 8);
        const __m128i u0 = ld(s), u2 = ld(s + 32);
        // Only the first vector of each 32-byte frame is read and rewritten, with channels 0 and 1
        // zeroed.
        st(at(dst, i, 2), _mm_unpacklo_epi64(u0, u2));
        st(s, _mm_unpackhi_epi64(z, u0));
        st(s + 32, _mm_unpackhi_epi64(z, u2));
    }
    takePairFrom8(at(dst, i, 2), at(src, i, 8), n - i);
}

void takeSidePairFrom8_SSE2(void* dst, void* src, int n) {
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        unsigned char* s = at(src, i, 8);
        const __m128i u1 = ld(s + 16), u3 = ld(s + 48);
        // Channels 6 and 7 of each frame, [a6 a7 b6 b7], go to dst and are zeroed in the source,
        // while channels 4 and 5 are kept.
        st(at(dst, i, 2), _mm_unpackhi_epi64(u1, u3));
        st(s + 16, _mm_move_epi64(u1));
        st(s + 48, _mm_move_epi64(u3));
    }
    takeSidePairFrom8(at(dst, i, 2), at(src, i, 8), n - i);
}

// ---- float downmixes ----

// Two 6-channel frames v0 v1 v2 to [f0 a, f0 b, f1 a, f1 b] arrangements.
struct Six2 {
    __m128 v0, v1, v2;
    // s must be 16-byte aligned; the three loads cover exactly two six-channel frames, 12 floats.
    explicit Six2(const float* s) : v0(ldf(s)), v1(ldf(s + 4)), v2(ldf(s + 8)) {}
    __m128 front() const { return shuf<0, 1, 2, 3>(v0, v1); }  // s0 s1 | s0 s1
    __m128 centre() const { return shuf<2, 2, 0, 0>(v0, v2); } // s2 s2 | s2 s2
    __m128 rear() const { return shuf<0, 1, 2, 3>(v1, v2); }   // s4 s5 | s4 s5
    __m128 rearSwapped() const { return shuf<1, 0, 3, 2>(v1, v2); }
};

// Unlike the moves above, the float downmixes take the source first and the destination second.
void downmix6To2_SSE2(const float* src, float* dst, int n) {
    const float outer = kMixW0376;
    const __m128 wFront = _mm_set1_ps(outer), wCentre = _mm_set1_ps(outer * kMixW0707);
    const float d = outer * kMixW0871, c = outer * kMixW049;
    // Left takes -0.871 s4 - 0.49 s5, right +0.49 s4 + 0.871 s5.
    const __m128 wRear = _mm_setr_ps(-d, d, -d, d), wRearSwapped = _mm_setr_ps(-c, c, -c, c);
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const Six2 f(src + 6 * i);
        // Left becomes outer × (s0 + kMixW0707 × s2) − d × s4 − c × s5, and right becomes outer ×
        // (s1 + kMixW0707 × s2) + c × s4 + d × s5; s3 is not used.
        __m128 acc = _mm_mul_ps(f.front(), wFront);
        acc = madd(acc, f.centre(), wCentre);
        acc = madd(acc, f.rear(), wRear);
        acc = madd(acc, f.rearSwapped(), wRearSwapped);
        _mm_store_ps(dst + 2 * i, acc);
    }
    downmix6To2(src + 6 * i, dst + 2 * i, n - i);
}

void downmix6To4_SSE2(const float* src, float* dst, int n) {
    const __m128 w = _mm_set1_ps(kMixW0586), wCentre = _mm_set1_ps(kMixW0586 * kMixW0707);
    const __m128 z = _mm_setzero_ps();
    // It works one frame a step: a frame is 24 bytes, so an odd frame's source is only 8-byte
    // aligned, while each 16-byte output frame stays aligned.
    for (int i = 0; i < n; ++i) {
        const float* s = src + 6 * i;
        // One frame: s0 s1 s4 s5 and s2 s2 0 0 (loads stay on 8-byte halves).
        const __m128 lo = _mm_loadl_pi(z, reinterpret_cast<const __m64*>(s));
        const __m128 mid = _mm_loadl_pi(z, reinterpret_cast<const __m64*>(s + 2));
        const __m128 rear = _mm_loadl_pi(z, reinterpret_cast<const __m64*>(s + 4));
        const __m128 direct = _mm_movelh_ps(lo, rear);
        // With direct [s0 s1 s4 s5] and centre [s2 s2 0 0], channels 0 and 1 become kMixW0586 ×
        // (s0 or s1 + kMixW0707 × s2) and channels 2 and 3 become kMixW0586 × s4 and s5. s3 is
        // dropped.
        const __m128 centre = shuf<0, 0, 2, 2>(mid, z);
        _mm_store_ps(dst + 4 * i, madd(_mm_mul_ps(direct, w), centre, wCentre));
    }
}

void downmix8To6_SSE2(const float* src, float* dst, int n) {
    const float outer = kMixW0424;
    const __m128 wDirect = _mm_set1_ps(outer * kMixW0871), wCross = _mm_set1_ps(outer * kMixW049);
    const __m128 wSide = _mm_set1_ps(outer);
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const float* s = src + 8 * i;
        const __m128 u0 = ldf(s), u1 = ldf(s + 4), u2 = ldf(s + 8), u3 = ldf(s + 12);
        // For each frame the new pair is outer × (kMixW0871 × s4 + kMixW049 × s5 + s6) and outer ×
        // (kMixW0871 × s5 + kMixW049 × s4 + s7).
        __m128 t = _mm_mul_ps(shuf<0, 1, 0, 1>(u1, u3), wDirect);  // s4 s5 | s4 s5
        t = madd(t, shuf<1, 0, 1, 0>(u1, u3), wCross);             // s5 s4 | s5 s4
        t = madd(t, shuf<2, 3, 2, 3>(u1, u3), wSide);              // s6 s7 | s6 s7
        float* d = dst + 6 * i;
        _mm_store_ps(d, u0);
        // Channels 0 to 3 pass unscaled. The stores interleave t with the second frame as [a4' a5'
        // b0 b1] and [b2 b3 b4' b5'], where primes mark the mixed pair.
        _mm_store_ps(d + 4, shuf<0, 1, 0, 1>(t, u2));
        _mm_store_ps(d + 8, shuf<2, 3, 2, 3>(u2, t));
    }
    downmix8To6(src + 8 * i, dst + 6 * i, n - i);
}

void spread6To8_SSE2(const float* src, float* dst, int n) {
    const __m128 w = _mm_set1_ps(kMixW07079);
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const Six2 f(src + 6 * i);
        float* d = dst + 8 * i;
        _mm_store_ps(d, f.v0);
        // The rear pair, scaled by kMixW07079, is written twice: into channels 4 and 5, and again
        // into 6 and 7.
        _mm_store_ps(d + 4, _mm_mul_ps(shuf<0, 1, 0, 1>(f.v1, f.v1), w));
        _mm_store_ps(d + 8, shuf<2, 3, 0, 1>(f.v1, f.v2));
        _mm_store_ps(d + 12, _mm_mul_ps(shuf<2, 3, 2, 3>(f.v2, f.v2), w));
    }
    spread6To8(src + 6 * i, dst + 8 * i, n - i);
}

void sum6To2_SSE2(const float* src, float* dst, int n) {
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const Six2 f(src + 6 * i);
        // Left is s0 + s2 + s4 and right is s1 + s2 + s5, with no weights; s3 is left out.
        _mm_store_ps(dst + 2 * i, _mm_add_ps(_mm_add_ps(f.front(), f.centre()), f.rear()));
    }
    sum6To2(src + 6 * i, dst + 2 * i, n - i);
}

void sum6To4_SSE2(const float* src, float* dst, int n) {
    const __m128 wCentre = _mm_set1_ps(kMixW0707);
    const __m128 z = _mm_setzero_ps();
    for (int i = 0; i < n; ++i) {
        const float* s = src + 6 * i;
        const __m128 lo = _mm_loadl_pi(z, reinterpret_cast<const __m64*>(s));
        const __m128 mid = _mm_loadl_pi(z, reinterpret_cast<const __m64*>(s + 2));
        const __m128 rear = _mm_loadl_pi(z, reinterpret_cast<const __m64*>(s + 4));
        // Channel 0 becomes s0 + kMixW0707 × s2 and channel 1 becomes s1 + kMixW0707 × s2;
        // channels 2 and 3 take s4 and s5 unchanged.
        _mm_store_ps(dst + 4 * i, madd(_mm_movelh_ps(lo, rear), shuf<0, 0, 2, 2>(mid, z), wCentre));
    }
}

void sum8To6_SSE2(const float* src, float* dst, int n) {
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const float* s = src + 8 * i;
        const __m128 u0 = ldf(s), u1 = ldf(s + 4), u2 = ldf(s + 8), u3 = ldf(s + 12);
        // Channels 4 and 5 become s4 + s6 and s5 + s7; channels 0 to 3 copy through, stored as in
        // downmix8To6.
        const __m128 t = _mm_add_ps(shuf<0, 1, 0, 1>(u1, u3), shuf<2, 3, 2, 3>(u1, u3));
        float* d = dst + 6 * i;
        _mm_store_ps(d, u0);
        _mm_store_ps(d + 4, shuf<0, 1, 0, 1>(t, u2));
        _mm_store_ps(d + 8, shuf<2, 3, 2, 3>(u2, t));
    }
    sum8To6(src + 8 * i, dst + 6 * i, n - i);
}

} // namespace mrv
