#include "audio/convert/format_converter_forms.h"

#include <emmintrin.h>

#include <cstring>

namespace mrv {
namespace {

inline __m128i loadu(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void storeu(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// Four 3-byte samples from the first 12 bytes of v, each in the low three
// bytes of a 32-bit lane (the top byte is the next sample's first byte).
inline __m128i spreadS24(__m128i v) {
    const __m128i ab = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
    const __m128i cd = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
    return _mm_unpacklo_epi64(ab, cd);
}

} // namespace

void narrowS32ToS16Sse2(int16_t* dst, const int32_t* src, int32_t count) {
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_srai_epi32(loadu(src + i), 16);
        const __m128i b = _mm_srai_epi32(loadu(src + i + 4), 16);
        storeu(dst + i, _mm_packs_epi32(a, b));  // in range: the pack changes nothing
    }
    for (; i < count; ++i) dst[i] = int16_t(src[i] >> 16);
}

void narrowS24ToS16Sse2(int16_t* dst, const uint8_t* src, int32_t count) {
    int32_t i = 0;
    // Each step reads 16 bytes at sample i and at sample i + 4, so it runs
    // only while those bytes lie inside the count x 3 input bytes.
    for (; i + 10 <= count; i += 8) {
        // (lane << 8) >> 16 keeps bytes 1 and 2 of each sample, sign-extended.
        const __m128i a = _mm_srai_epi32(_mm_slli_epi32(spreadS24(loadu(src + 3 * i)), 8), 16);
        const __m128i b = _mm_srai_epi32(_mm_slli_epi32(spreadS24(loadu(src + 3 * i + 12)), 8), 16);
        storeu(dst + i, _mm_packs_epi32(a, b));
    }
    for (; i < count; ++i) {
        const uint8_t* s = src + 3 * i;
        dst[i] = int16_t(uint16_t(s[1] | (s[2] << 8)));
    }
}

void s32ToFloatSse2(float* dst, const int32_t* src, int32_t count) {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) _mm_storeu_ps(dst + i, _mm_cvtepi32_ps(_mm_srai_epi32(loadu(src + i), 8)));
    for (; i < count; ++i) dst[i] = float(src[i] >> 8);
}

void s24ToFloatSse2(float* dst, const uint8_t* src, int32_t count) {
    int32_t i = 0;
    for (; i + 6 <= count; i += 4) {
        const __m128i v = _mm_srai_epi32(_mm_slli_epi32(spreadS24(loadu(src + 3 * i)), 8), 8);
        _mm_storeu_ps(dst + i, _mm_cvtepi32_ps(v));
    }
    for (; i < count; ++i) {
        const uint8_t* s = src + 3 * i;
        dst[i] = float(int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24) >> 8);
    }
}

void packSixChannelsSse2(int16_t* dst, const int16_t* src, int32_t frames) {
    int32_t f = 0;
    // Four frames are three vectors of input; the fourth output frame's
    // slots 6 and 7 take the first two samples of the frame after the block,
    // so a block runs only when that frame exists.
    for (; f + 4 < frames; f += 4) {
        const int16_t* s = src + f * 6;
        const __m128i v0 = loadu(s);
        const __m128i v1 = loadu(s + 8);
        const __m128i v2 = loadu(s + 16);
        int32_t nextWord;
        std::memcpy(&nextWord, s + 24, 4);
        int16_t* d = dst + f * 8;
        storeu(d, v0);
        storeu(d + 8, _mm_or_si128(_mm_srli_si128(v0, 12), _mm_slli_si128(v1, 4)));
        storeu(d + 16, _mm_or_si128(_mm_srli_si128(v1, 8), _mm_slli_si128(v2, 8)));
        storeu(d + 24, _mm_or_si128(_mm_srli_si128(v2, 4), _mm_slli_si128(_mm_cvtsi32_si128(nextWord), 12)));
    }
    for (; f < frames; ++f) std::memcpy(dst + f * 8, src + f * 6, 6 * sizeof(int16_t));
}

} // namespace mrv
