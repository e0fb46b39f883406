// SSE2 forms of the sample-format kernels (ops 0 to 22). Every buffer is
// 16-byte aligned; the vector bodies convert floats to integers by rounding to
// nearest (the processor's default mode), the scalar tail truncates.
#include <emmintrin.h>

#include "audio/primitives/format_kernels.h"
#include "audio/primitives/format_kernels_scalar.h"
#include "audio/primitives/format_kernels_simd.h"
#include "audio/primitives/format_kernels_sse2.h"

namespace mrv {

using namespace fk;

namespace {

// Aligned 16-byte load and store: the address must sit on a 16-byte boundary. Each block keeps to
// that because i only advances by whole vectors from the aligned start of a buffer.
inline __m128i loadI(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline void storeI(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }
// Aligned load of four floats, with the same boundary rule as loadI.
inline __m128 loadF(const float* p) { return _mm_load_ps(p); }

// Clamps each lane to [lo, hi] with integer compares.
inline __m128i clampI(__m128i x, __m128i lo, __m128i hi) {
    // Signed compares per lane. Lanes above hi are replaced by hi through the all-ones mask, then
    // lanes below lo by lo. Each step is a branch-free select built from and, andnot and or.
    const __m128i over = _mm_cmpgt_epi32(x, hi);
    x = _mm_or_si128(_mm_and_si128(over, hi), _mm_andnot_si128(over, x));
    const __m128i under = _mm_cmplt_epi32(x, lo);
    return _mm_or_si128(_mm_and_si128(under, lo), _mm_andnot_si128(under, x));
}

// Clamps as floats (NaN becomes lo), then rounds to nearest.
inline __m128i roundClamped(__m128 x, float lo, float hi) {
    // The clamp must come first because _mm_cvtps_epi32 returns 0x80000000 for any lane outside
    // the int32 range. After it every lane converts to its nearest integer; in the default
    // round-to-even mode 2.5 gives 2 and 3.5 gives 4.
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(x, _mm_set1_ps(lo)), _mm_set1_ps(hi)));
}
// Full int32 range, with the same top bound that the scalar truncToInt uses.
inline __m128i roundToInt(__m128 x) { return roundClamped(x, -2147483648.0f, kMaxFloatBelow2p31); }

// Two lanes of a * 256 + c, exact in double precision, saturated to 32 bits;
// the result sits in the low 64 bits.
inline __m128i mulAddSat32Pair(__m128i a, __m128i c) {
    // Only lanes 0 and 1 of a and c are widened to doubles. a * 256 + c of two int32 values fits
    // exactly in a double's 53-bit mantissa. For a = 8388608 and c = 0 the sum is 2147483648,
    // which the next line clamps to 2147483647.
    __m128d s = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(a), _mm_set1_pd(256.0)), _mm_cvtepi32_pd(c));
    s = _mm_min_pd(_mm_max_pd(s, _mm_set1_pd(-2147483648.0)), _mm_set1_pd(2147483647.0));
    // _mm_cvtpd_epi32 writes the two results to lanes 0 and 1 and zeroes lanes 2 and 3.
    return _mm_cvtpd_epi32(s);
}

} // namespace

void mrvWiden_16s32s_SSE2(int32_t* dst, const int16_t* src, int n) {
    // Eight 16-bit samples per block fill exactly one 16-byte source vector and two destination
    // vectors.
    blocksThenTail<8>(n, [&](int i) {
        const __m128i v = loadI(src + i);
        // Unpacking v with itself puts each 16-bit value in both halves of a 32-bit lane, and the
        // arithmetic shift by 16 then sign-extends it. For example, 0xFFFE becomes 0xFFFEFFFE and
        // then -2.
        storeI(dst + i, _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
        storeI(dst + i + 4, _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
    }, [&](int i) { dst[i] = src[i]; });
}

void mrvNarrowSat_32s16s_SSE2(int16_t* dst, const int32_t* src, int n) {
    blocksThenTail<8>(n, [&](int i) {
        // _mm_packs_epi32 saturates each 32-bit lane to int16 while packing eight lanes into one
        // vector. This matches sat16 in the tail: 40000 becomes 32767.
        storeI(dst + i, _mm_packs_epi32(loadI(src + i), loadI(src + i + 4)));
    }, [&](int i) { dst[i] = int16_t(sat16(src[i])); });
}

void mrvShiftL8_32s_SSE2(int32_t* dst, const int32_t* src, int n) {
    blocksThenTail<4>(n, [&](int i) { storeI(dst + i, _mm_slli_epi32(loadI(src + i), 8)); },
                      [&](int i) { dst[i] = shl(src[i], 8); });
}

void mrvSat16ShiftL16_32s_SSE2(int32_t* dst, const int32_t* src, int n) {
    const __m128i zero = _mm_setzero_si128();
    blocksThenTail<8>(n, [&](int i) {
        // The pack saturates to 16 bits. Interleaving zero below each packed value then builds
        // 32-bit lanes whose high half is that value, which is the saturated value shifted left by
        // 16: 40000 gives 0x7FFF0000.
        const __m128i packed = _mm_packs_epi32(loadI(src + i), loadI(src + i + 4));
        storeI(dst + i, _mm_unpacklo_epi16(zero, packed));
        storeI(dst + i + 4, _mm_unpackhi_epi16(zero, packed));
    }, [&](int i) { dst[i] = shl(sat16(src[i]), 16); });
}

void mrvShiftL8ToFloat_32s_SSE2(float* dst, const int32_t* src, int n) {
    blocksThenTail<4>(n, [&](int i) { _mm_store_ps(dst + i, _mm_cvtepi32_ps(_mm_slli_epi32(loadI(src + i), 8))); },
                      [&](int i) { dst[i] = float(shl(src[i], 8)); });
}

void mrvShiftR8_32s_SSE2(int32_t* dst, const int32_t* src, int n) {
    blocksThenTail<4>(n, [&](int i) { storeI(dst + i, _mm_srai_epi32(loadI(src + i), 8)); },
                      [&](int i) { dst[i] = src[i] >> 8; });
}

void mrvSat24ShiftL8_32s_SSE2(int32_t* dst, const int32_t* src, int n) {
    const __m128i lo = _mm_set1_epi32(-8388608), hi = _mm_set1_epi32(8388607);
    // Clamping to 24 bits before the shift by 8 puts the value's sign bit exactly at bit 31.
    blocksThenTail<4>(n, [&](int i) { storeI(dst + i, _mm_slli_epi32(clampI(loadI(src + i), lo, hi), 8)); },
                      [&](int i) { dst[i] = shl(sat24(src[i]), 8); });
}

void mrvHighHalf_32s_SSE2(int32_t* dst, const int32_t* src, int n) {
    blocksThenTail<4>(n, [&](int i) { storeI(dst + i, _mm_srai_epi32(loadI(src + i), 16)); },
                      [&](int i) { dst[i] = src[i] >> 16; });
}

void mrvShiftR8ToFloat_32s_SSE2(float* dst, const int32_t* src, int n) {
    blocksThenTail<4>(n, [&](int i) { _mm_store_ps(dst + i, _mm_cvtepi32_ps(_mm_srai_epi32(loadI(src + i), 8))); },
                      [&](int i) { dst[i] = float(src[i] >> 8); });
}

void mrvFloatSat16ShiftL16_SSE2(int32_t* dst, const float* src, int n) {
    blocksThenTail<4>(n, [&](int i) {
        // The float clamp takes the place of sat16, so the value already fits 16 bits before the
        // shift.
        storeI(dst + i, _mm_slli_epi32(roundClamped(loadF(src + i), -32768.0f, 32767.0f), 16));
    }, [&](int i) { dst[i] = shl(sat16(truncToInt(src[i])), 16); });
}

void mrvFloatShiftR8_SSE2(int32_t* dst, const float* src, int n) {
    blocksThenTail<4>(n, [&](int i) { storeI(dst + i, _mm_srai_epi32(roundToInt(loadF(src + i)), 8)); },
                      [&](int i) { dst[i] = truncToInt(src[i]) >> 8; });
}

void mrvFloatSat24ShiftL8_SSE2(int32_t* dst, const float* src, int n) {
    blocksThenTail<4>(n, [&](int i) {
        storeI(dst + i, _mm_slli_epi32(roundClamped(loadF(src + i), -8388608.0f, 8388607.0f), 8));
    }, [&](int i) { dst[i] = shl(sat24(truncToInt(src[i])), 8); });
}

void mrvIntToFloat_32s_SSE2(float* dst, const int32_t* src, int n) {
    blocksThenTail<4>(n, [&](int i) { _mm_store_ps(dst + i, _mm_cvtepi32_ps(loadI(src + i))); },
                      [&](int i) { dst[i] = float(src[i]); });
}

void mrvFloatToInt_32s_SSE2(int32_t* dst, const float* src, int n) {
    blocksThenTail<4>(n, [&](int i) { storeI(dst + i, roundToInt(loadF(src + i))); },
                      [&](int i) { dst[i] = truncToInt(src[i]); });
}

void mrvAddNarrowSat_32s16s_SSE2(int16_t* dst, const int32_t* a, const int32_t* b, int n) {
    blocksThenTail<8>(n, [&](int i) {
        // addSat32 saturates the sum to 32 bits and the pack then saturates it to 16. Doing both
        // gives the same result as saturating the exact sum once: 30000 + 30000 gives 32767.
        const __m128i lo = addSat32(loadI(a + i), loadI(b + i));
        const __m128i hi = addSat32(loadI(a + i + 4), loadI(b + i + 4));
        storeI(dst + i, _mm_packs_epi32(lo, hi));
    }, [&](int i) { dst[i] = int16_t(sat16(int64_t(a[i]) + b[i])); });
}

// The clamp runs on floats: a * 256 is exact for every a below 2^24 and any
// larger a is out of range whatever b adds, so the float sum clamps exactly.
void mrvAddShiftSat24_32s_SSE2(int32_t* dst, const int32_t* a, const int32_t* b, int n) {
    const __m128 k256 = _mm_set1_ps(256.0f);
    blocksThenTail<4>(n, [&](int i) {
        const __m128 fa = _mm_mul_ps(_mm_cvtepi32_ps(loadI(a + i)), k256);
        // b is shifted right by 8 before the conversion, so it fits 24 bits and converts to float
        // exactly.
        const __m128 fb = _mm_cvtepi32_ps(_mm_srai_epi32(loadI(b + i), 8));
        storeI(dst + i, _mm_slli_epi32(roundClamped(_mm_add_ps(fa, fb), -8388608.0f, 8388607.0f), 8));
    }, [&](int i) { dst[i] = shl(sat24(int64_t(a[i]) * 256 + (b[i] >> 8)), 8); });
}

void mrvAddFloatShiftL8_32s_SSE2(int32_t* dst, const int32_t* a, const float* b, int n) {
    blocksThenTail<4>(n, [&](int i) {
        const __m128i va = loadI(a + i);
        // Here b is rounded to an integer first and only then added to a * 256, in double
        // precision.
        const __m128i vc = roundToInt(loadF(b + i));
        const __m128i lo = mulAddSat32Pair(va, vc);
        // Shifting both vectors right by 8 bytes moves lanes 2 and 3 into the low positions, the
        // only ones mulAddSat32Pair reads.
        const __m128i hi = mulAddSat32Pair(_mm_srli_si128(va, 8), _mm_srli_si128(vc, 8));
        // The two 64-bit low halves join into lanes 0 to 3 in order.
        storeI(dst + i, _mm_unpacklo_epi64(lo, hi));
    }, [&](int i) { dst[i] = sat32(int64_t(a[i]) * 256 + truncToInt(b[i])); });
}

// (a << 8) + b as a float sum, b first limited to the int32 range as the
// generic form's int(b) is, then clamped to 24 bits and rounded.
void mrvAddFloatSat24_32s_SSE2(int32_t* dst, const int32_t* a, const float* b, int n) {
    const __m128 k256 = _mm_set1_ps(256.0f);
    const __m128 bLo = _mm_set1_ps(-2147483648.0f), bHi = _mm_set1_ps(kMaxFloatBelow2p31);
    blocksThenTail<4>(n, [&](int i) {
        const __m128 fa = _mm_mul_ps(_mm_cvtepi32_ps(loadI(a + i)), k256);
        const __m128 fb = _mm_min_ps(_mm_max_ps(loadF(b + i), bLo), bHi);
        storeI(dst + i, _mm_slli_epi32(roundClamped(_mm_add_ps(fa, fb), -8388608.0f, 8388607.0f), 8));
    }, [&](int i) { dst[i] = shl(sat24(int64_t(a[i]) * 256 + truncToInt(b[i])), 8); });
}

void mrvScale_32f_SSE2(float* dst, const float* src, int n, float c) {
    const __m128 vc = _mm_set1_ps(c);
    blocksThenTail<4>(n, [&](int i) { _mm_store_ps(dst + i, _mm_mul_ps(loadF(src + i), vc)); },
                      [&](int i) { dst[i] = src[i] * c; });
}

void mrvScaleSat_32f32s_SSE2(int32_t* dst, const float* src, int n, float c) {
    const __m128 vc = _mm_set1_ps(c);
    blocksThenTail<4>(n, [&](int i) { storeI(dst + i, roundToInt(_mm_mul_ps(loadF(src + i), vc))); },
                      [&](int i) { dst[i] = truncToInt(src[i] * c); });
}

void mrvScaleSat_32f16s_SSE2(int16_t* dst, const float* src, int n, float c) {
    const __m128 vc = _mm_set1_ps(c);
    blocksThenTail<8>(n, [&](int i) {
        // Each half is clamped to the int16 range before the pack, so the pack's own saturation
        // never changes a value.
        const __m128i lo = roundClamped(_mm_mul_ps(loadF(src + i), vc), -32768.0f, 32767.0f);
        const __m128i hi = roundClamped(_mm_mul_ps(loadF(src + i + 4), vc), -32768.0f, 32767.0f);
        storeI(dst + i, _mm_packs_epi32(lo, hi));
    }, [&](int i) { dst[i] = int16_t(clampTrunc(src[i] * c, -32768.0f, 32767.0f)); });
}

void mrvAddBuffers_32f_SSE2(float* dst, const float* a, const float* b, int n) {
    blocksThenTail<4>(n, [&](int i) { _mm_store_ps(dst + i, _mm_add_ps(loadF(a + i), loadF(b + i))); },
                      [&](int i) { dst[i] = a[i] + b[i]; });
}

void mrvAddBuffers_32s_SSE2(int32_t* dst, const int32_t* a, const int32_t* b, int n) {
    // The vector form finds overflow from the signs of a, b and the wrapped sum. The tail instead
    // widens to 64 bits, so the sum cannot wrap before sat32.
    blocksThenTail<4>(n, [&](int i) { storeI(dst + i, addSat32(loadI(a + i), loadI(b + i))); },
                      [&](int i) { dst[i] = sat32(int64_t(a[i]) + b[i]); });
}

} // namespace mrv
