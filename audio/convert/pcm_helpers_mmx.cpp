#include "audio/convert/pcm_helpers.h"

#include <mmintrin.h>

#include <cstring>

namespace mrv {
namespace {

// Unaligned 8-byte moves through memcpy keep the accesses well defined.
inline __m64 load64(const void* p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void store64(void* p, __m64 v) { std::memcpy(p, &v, 8); }

} // namespace

void widenS16ToS32Mmx(const int16_t* src, int32_t* dst, int count) {
    int i = 0;
    // Single samples until the source sits on an 8-byte boundary.
    while (i < count && (reinterpret_cast<uintptr_t>(src + i) & 7) != 0) {
        dst[i] = src[i];
        ++i;
    }
    for (; i + 8 <= count; i += 8) {
        const __m64 a = load64(src + i);
        const __m64 b = load64(src + i + 4);
        // Interleaving each sample with itself and shifting right by 16
        // sign-extends it.
        store64(dst + i, _mm_srai_pi32(_mm_unpacklo_pi16(a, a), 16));
        store64(dst + i + 2, _mm_srai_pi32(_mm_unpackhi_pi16(a, a), 16));
        store64(dst + i + 4, _mm_srai_pi32(_mm_unpacklo_pi16(b, b), 16));
        store64(dst + i + 6, _mm_srai_pi32(_mm_unpackhi_pi16(b, b), 16));
    }
    _mm_empty();
    for (; i < count; ++i) dst[i] = src[i];
}

void widenU8ToS32Mmx(const uint8_t* src, int32_t* dst, int count) {
    int i = 0;
    while (i < count && (reinterpret_cast<uintptr_t>(src + i) & 7) != 0) {
        dst[i] = (int32_t(src[i]) - 128) * 256;
        ++i;
    }
    const __m64 zero = _mm_setzero_si64();
    const __m64 bias = _mm_set1_pi16(128);
    for (; i + 8 <= count; i += 8) {
        const __m64 bytes = load64(src + i);
        // Bytes to 16-bit, minus 128, times 256: the 16-bit sample.
        const __m64 lo = _mm_slli_pi16(_mm_sub_pi16(_mm_unpacklo_pi8(bytes, zero), bias), 8);
        const __m64 hi = _mm_slli_pi16(_mm_sub_pi16(_mm_unpackhi_pi8(bytes, zero), bias), 8);
        store64(dst + i, _mm_srai_pi32(_mm_unpacklo_pi16(lo, lo), 16));
        store64(dst + i + 2, _mm_srai_pi32(_mm_unpackhi_pi16(lo, lo), 16));
        store64(dst + i + 4, _mm_srai_pi32(_mm_unpacklo_pi16(hi, hi), 16));
        store64(dst + i + 6, _mm_srai_pi32(_mm_unpackhi_pi16(hi, hi), 16));
    }
    _mm_empty();
    for (; i < count; ++i) dst[i] = (int32_t(src[i]) - 128) * 256;
}

} // namespace mrv
