// MMX forms of the sample-format kernels. They accept any natural alignment
// (8-byte accesses through memcpy) and end with EMMS so that x87 code may
// follow. Results equal the generic forms' for every count.
#include "audio/primitives/format_kernels.h"
#include "audio/primitives/format_kernels_scalar.h"
#include "audio/primitives/format_kernels_mmx.h"
#include "audio/primitives/format_kernels_simd.h"

namespace mrv {

using namespace fk;

namespace {

// Unaligned 8-byte access through memcpy, so src and dst need only their element alignment.
inline __m64 load(const void* p) { return loadM64(p); }
inline void store(void* p, __m64 v) { storeM64(p, v); }

} // namespace

void mrvWiden_16s32s_MMX(int32_t* dst, const int16_t* src, int n) {
    // The first lambda handles 4 samples starting at i, the second a single sample.
    // unpacklo_pi16(v, v) puts s0 in both halves of a 32-bit lane, and the arithmetic shift by 16
    // leaves s0 sign-extended: 0xFFFEFFFE becomes -2.
    blocksThenTail<4>(n, [&](int i) {
        const __m64 v = load(src + i);
        store(dst + i, _mm_srai_pi32(_mm_unpacklo_pi16(v, v), 16));
        store(dst + i + 2, _mm_srai_pi32(_mm_unpackhi_pi16(v, v), 16));
    }, [&](int i) { dst[i] = src[i]; });
    // EMMS after all MMX work, so x87 code may follow.
    _mm_empty();
}

void mrvNarrowSat_32s16s_MMX(int16_t* dst, const int32_t* src, int n) {
    // packs_pi32 clamps each 32-bit lane to -32768..32767, matching sat16 in the one-sample
    // lambda: 40000 packs to 32767.
    blocksThenTail<4>(n, [&](int i) { store(dst + i, _mm_packs_pi32(load(src + i), load(src + i + 2))); },
                      [&](int i) { dst[i] = int16_t(sat16(src[i])); });
    _mm_empty();
}

void mrvShiftL8_32s_MMX(int32_t* dst, const int32_t* src, int n) {
    // _mm_slli_pi32 drops the bits shifted out, the same plain shift the one-sample lambda
    // applies.
    blocksThenTail<2>(n, [&](int i) { store(dst + i, _mm_slli_pi32(load(src + i), 8)); },
                      [&](int i) { dst[i] = shl(src[i], 8); });
    _mm_empty();
}

void mrvSat16ShiftL16_32s_MMX(int32_t* dst, const int32_t* src, int n) {
    const __m64 zero = _mm_setzero_si64();
    blocksThenTail<4>(n, [&](int i) {
        const __m64 packed = _mm_packs_pi32(load(src + i), load(src + i + 2));
        // Interleaving zero below each packed sample makes each 32-bit lane the sample << 16:
        // 70000 saturates to 32767 and becomes 0x7FFF0000.
        store(dst + i, _mm_unpacklo_pi16(zero, packed));
        store(dst + i + 2, _mm_unpackhi_pi16(zero, packed));
    }, [&](int i) { dst[i] = shl(sat16(src[i]), 16); });
    _mm_empty();
}

void mrvShiftR8_32s_MMX(int32_t* dst, const int32_t* src, int n) {
    // An arithmetic right shift, matching >> on the signed value in the one-sample lambda.
    blocksThenTail<2>(n, [&](int i) { store(dst + i, _mm_srai_pi32(load(src + i), 8)); },
                      [&](int i) { dst[i] = src[i] >> 8; });
    _mm_empty();
}

void mrvHighHalf_32s_MMX(int32_t* dst, const int32_t* src, int n) {
    blocksThenTail<2>(n, [&](int i) { store(dst + i, _mm_srai_pi32(load(src + i), 16)); },
                      [&](int i) { dst[i] = src[i] >> 16; });
    _mm_empty();
}

void mrvAddNarrowSat_32s16s_MMX(int16_t* dst, const int32_t* a, const int32_t* b, int n) {
    blocksThenTail<4>(n, [&](int i) {
        // Saturating the 32-bit sum first keeps the sign of the exact sum, so the 16-bit pack
        // equals sat16 of the exact 64-bit sum. 2147483647 + 1 would wrap to -2^31 and pack to
        // -32768; saturated, it stays 2147483647 and packs to 32767.
        const __m64 lo = addSat32(load(a + i), load(b + i));
        const __m64 hi = addSat32(load(a + i + 2), load(b + i + 2));
        store(dst + i, _mm_packs_pi32(lo, hi));
    }, [&](int i) { dst[i] = int16_t(sat16(int64_t(a[i]) + b[i])); });
    _mm_empty();
}

void mrvAddBuffers_32s_MMX(int32_t* dst, const int32_t* a, const int32_t* b, int n) {
    blocksThenTail<2>(n, [&](int i) { store(dst + i, addSat32(load(a + i), load(b + i))); },
                      [&](int i) { dst[i] = sat32(int64_t(a[i]) + b[i]); });
    _mm_empty();
}

// Two frames a step: each channel's pair of samples is one 8-byte store.
void mrvSplitFrames_32s_C6_MMX(const int32_t* f, int32_t* const* ch, int n) {
    int i = 0;
    // f0c01 holds frame 0's channels 0 and 1. Unpacking the low words of two frames gives channel
    // 0's two samples, and the high words give channel 1's.
    for (; i + 2 <= n; i += 2) {
        const int32_t* p = f + 6 * i;
        const __m64 f0c01 = load(p), f0c23 = load(p + 2), f0c45 = load(p + 4);
        const __m64 f1c01 = load(p + 6), f1c23 = load(p + 8), f1c45 = load(p + 10);
        store(ch[0] + i, _mm_unpacklo_pi32(f0c01, f1c01));
        store(ch[1] + i, _mm_unpackhi_pi32(f0c01, f1c01));
        store(ch[2] + i, _mm_unpacklo_pi32(f0c23, f1c23));
        store(ch[3] + i, _mm_unpackhi_pi32(f0c23, f1c23));
        store(ch[4] + i, _mm_unpacklo_pi32(f0c45, f1c45));
        store(ch[5] + i, _mm_unpackhi_pi32(f0c45, f1c45));
    }
    // EMMS comes before the scalar tail, so MMX state is released on every path, including n < 2.
    _mm_empty();
    for (; i < n; ++i)
        for (int k = 0; k < 6; ++k) ch[k][i] = f[6 * i + k];
}

// Four frames a step: channel pairs become 32-bit words (01, 23, 45), and
// each frame is three such words.
void mrvJoinFrames_16s_C6_MMX(const int16_t* const* ch, int16_t* f, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m64 c0 = load(ch[0] + i), c1 = load(ch[1] + i), c2 = load(ch[2] + i);
        const __m64 c3 = load(ch[3] + i), c4 = load(ch[4] + i), c5 = load(ch[5] + i);
        // w01[0] holds the 0/1 words of frames 0 and 1, and w01[1] those of frames 2 and 3.
        const __m64 w01[2] = {_mm_unpacklo_pi16(c0, c1), _mm_unpackhi_pi16(c0, c1)};
        const __m64 w23[2] = {_mm_unpacklo_pi16(c2, c3), _mm_unpackhi_pi16(c2, c3)};
        const __m64 w45[2] = {_mm_unpacklo_pi16(c4, c5), _mm_unpackhi_pi16(c4, c5)};
        int16_t* p = f + 6 * i;
        for (int h = 0; h < 2; ++h, p += 12) { // frames 2h and 2h + 1
            store(p, _mm_unpacklo_pi32(w01[h], w23[h]));
            // Shifting w01 right by 32 bits brings frame 2h + 1's 0/1 word down, so this store is
            // frame 2h's channels 4-5 followed by frame 2h + 1's channels 0-1.
            store(p + 4, _mm_unpacklo_pi32(w45[h], _mm_srli_si64(w01[h], 32)));
            store(p + 8, _mm_unpackhi_pi32(w23[h], w45[h]));
        }
    }
    _mm_empty();
    for (; i < n; ++i)
        for (int k = 0; k < 6; ++k) f[6 * i + k] = ch[k][i];
}

void mrvSplitFrames_32s_MMX(const int32_t* frames, int32_t* const* channels, int channelCount, int n) {
    // Only six channels have an MMX kernel; other counts go to the generic form.
    if (channelCount == 6)
        mrvSplitFrames_32s_C6_MMX(frames, channels, n);
    else
        mrvSplitFrames_32s(frames, channels, channelCount, n);
}

void mrvJoinFrames_16s_MMX(const int16_t* const* channels, int16_t* frames, int channelCount, int n) {
    if (channelCount == 6)
        mrvJoinFrames_16s_C6_MMX(channels, frames, n);
    else
        mrvJoinFrames_16s(channels, frames, channelCount, n);
}

} // namespace mrv
