// SSE2 conversions. Float to integer: blocks of four rounded to nearest (ties
// to even) after saturation, the last len % 4 truncated by the generic code.
#include "audio/primitives/vector_sse2_util.h"

namespace mrv::sse2 {
namespace {

__m128 sext16to32f(__m128i x16, bool high) {
    // Each 16-bit value is doubled into a 32-bit lane and shifted right arithmetically by 16,
    // sign-extending it before the int-to-float conversion.
    const __m128i w = high ? _mm_unpackhi_epi16(x16, x16) : _mm_unpacklo_epi16(x16, x16);
    return _mm_cvtepi32_ps(_mm_srai_epi32(w, 16));
}

// Saturated to the 16-bit range in float first: the packed conversion of a
// value of 2^31 or more would otherwise come back as the most negative
// integer and pack to -32768.
__m128i round16(__m128 v) {
    v = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
    // _mm_cvtps_epi32 rounds using the current MXCSR mode, which is ties to even by default: 2.5
    // gives 2 and 3.5 gives 4.
    return _mm_cvtps_epi32(v);
}

int convert32f16s(const float* src, int16_t* dst, int len, int sf) {
    if (int s = checkArgs(len, src, dst)) return s;
    // The scale is computed even for sf 0 but applied only when scaled is true.
    const __m128 scale = _mm_set1_ps(scaleFactor(sf));
    const bool scaled = sf != 0;
    const int n4 = len & ~3;
    int i = 0;
    // Eight floats at a time fill one register of eight 16-bit results; _mm_packs_epi32 also
    // saturates, although round16 has already clamped.
    for (; i + 8 <= n4; i += 8) {
        __m128 a = ld(src + i), b = ld(src + i + 4);
        if (scaled) {
            a = _mm_mul_ps(a, scale);
            b = _mm_mul_ps(b, scale);
        }
        sti(dst + i, _mm_packs_epi32(round16(a), round16(b)));
    }
    // At most one block of four is left after the eight-wide loop; len 14 gives n4 12, so one
    // block of eight, one block of four, and two elements for the generic code.
    for (; i < n4; i += 4) {
        __m128 a = ld(src + i);
        if (scaled) a = _mm_mul_ps(a, scale);
        // Packing the same four results twice and storing only the low 64 bits writes exactly four
        // 16-bit values.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(round16(a), round16(a)));
    }
    // The generic tail truncates rather than rounds, so 2.7 stores 3 inside a block but 2 in the
    // tail.
    if (len > n4) gen::mrvsConvert_32f16s_Sfs(src + n4, dst + n4, len - n4, 0, sf);
    return kMrvStsNoErr;
}

} // namespace

int mrvsConvert_16s32f(const int16_t* src, float* dst, int len) {
    if (int s = checkArgs(len, src, dst)) return s;
    const int n8 = len & ~7;
    for (int i = 0; i < n8; i += 8) {
        const __m128i x = ldi(src + i);
        st(dst + i, sext16to32f(x, false));
        st(dst + i + 4, sext16to32f(x, true));
    }
    if (len > n8) gen::mrvsConvert_16s32f(src + n8, dst + n8, len - n8);
    return kMrvStsNoErr;
}

int mrvsConvert_16s32f_Sfs(const int16_t* src, float* dst, int len, int sf) {
    // A zero scale factor goes to the unscaled conversion.
    if (sf == 0) return mrvsConvert_16s32f(src, dst, len);
    if (int s = checkArgs(len, src, dst)) return s;
    const __m128 scale = _mm_set1_ps(scaleFactor(sf));
    const int n8 = len & ~7;
    for (int i = 0; i < n8; i += 8) {
        const __m128i x = ldi(src + i);
        st(dst + i, _mm_mul_ps(sext16to32f(x, false), scale));
        st(dst + i + 4, _mm_mul_ps(sext16to32f(x, true), scale));
    }
    if (len > n8) gen::mrvsConvert_16s32f_Sfs(src + n8, dst + n8, len - n8, sf);
    return kMrvStsNoErr;
}

int mrvsConvert_32s32f(const int32_t* src, float* dst, int len) {
    if (int s = checkArgs(len, src, dst)) return s;
    const int n4 = len & ~3;
    // Four int32 lanes are converted to float per step, and the last len % 4 go to the generic
    // cast.
    for (int i = 0; i < n4; i += 4) st(dst + i, _mm_cvtepi32_ps(ldi(src + i)));
    if (len > n4) gen::mrvsConvert_32s32f(src + n4, dst + n4, len - n4);
    return kMrvStsNoErr;
}

int mrvsConvert_32s32f_Sfs(const int32_t* src, float* dst, int len, int sf) {
    if (int s = checkArgs(len, src, dst)) return s;
    const __m128 scale = _mm_set1_ps(scaleFactor(sf));
    const int n4 = len & ~3;
    for (int i = 0; i < n4; i += 4) st(dst + i, _mm_mul_ps(_mm_cvtepi32_ps(ldi(src + i)), scale));
    if (len > n4) gen::mrvsConvert_32s32f_Sfs(src + n4, dst + n4, len - n4, sf);
    return kMrvStsNoErr;
}

int mrvsConvert_32f16s(const float* src, int16_t* dst, int len, int /*roundMode*/) {
    // Both public float-to-16-bit forms share convert32f16s and ignore roundMode; sf 0 means no
    // scaling.
    return convert32f16s(src, dst, len, 0);
}

int mrvsConvert_32f16s_Sfs(const float* src, int16_t* dst, int len, int /*roundMode*/, int sf) {
    return convert32f16s(src, dst, len, sf);
}

int mrvsConvert_32f32s_Sfs(const float* src, int32_t* dst, int len, int /*roundMode*/, int sf) {
    if (int s = checkArgs(len, src, dst)) return s;
    const __m128 scale = _mm_set1_ps(scaleFactor(sf));
    const __m128 hi = _mm_set1_ps(kMax32sAsFloat), lo = _mm_set1_ps(-2147483648.0f);
    const int n4 = len & ~3;
    for (int i = 0; i < n4; i += 4) {
        __m128 v = _mm_mul_ps(ld(src + i), scale);
        // Clamping to [-2^31, 2147483520] keeps values in range, because _mm_cvtps_epi32 returns
        // 0x80000000 for values too large; 3e9 stores 2147483520.
        v = _mm_max_ps(_mm_min_ps(v, hi), lo);
        sti(dst + i, _mm_cvtps_epi32(v));
    }
    // The tail truncates instead of rounding, with the same clamp limits through truncSat32.
    if (len > n4) gen::mrvsConvert_32f32s_Sfs(src + n4, dst + n4, len - n4, 0, sf);
    return kMrvStsNoErr;
}

} // namespace mrv::sse2
