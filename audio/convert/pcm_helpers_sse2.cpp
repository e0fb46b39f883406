#include "audio/convert/pcm_helpers.h"

#include <emmintrin.h>

namespace mrv {
namespace {

// Eight unsigned bytes (in the low half of v) to eight 16-bit samples.
inline __m128i bytesToS16(__m128i bytes8, __m128i zero, __m128i bias) {
    return _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(bytes8, zero), bias), 8);
}

} // namespace

void convertU8ToS16(int16_t* dst, const uint8_t* src, int count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(128);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + i), bytesToS16(b, zero, bias));
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + i + 8),
                        bytesToS16(_mm_srli_si128(b, 8), zero, bias));
    }
    if (i + 8 <= count) {
        // An 8-byte load: src + i is 16-byte aligned here, so this reads
        // exactly the block's own bytes.
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + i), bytesToS16(b, zero, bias));
        i += 8;
    }
    for (; i < count; ++i) dst[i] = int16_t((int32_t(src[i]) - 128) * 256);
}

} // namespace mrv
