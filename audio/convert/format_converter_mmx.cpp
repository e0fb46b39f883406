/*
 * Narrows 32-bit samples to their upper 16 bits four at a time with MMX; _mm_empty clears the MMX
 * state before the scalar loop finishes the last zero to three samples.
 */
#include "audio/convert/format_converter_forms.h"

#include <mmintrin.h>

#include <cstring>

namespace mrv {

void narrowS32ToS16Mmx(int16_t* dst, const int32_t* src, int32_t count) {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m64 a, b;
        std::memcpy(&a, src + i, 8);
        std::memcpy(&b, src + i + 2, 8);
        // The saturating pack leaves the shifted values unchanged.
        const __m64 r = _mm_packs_pi32(_mm_srai_pi32(a, 16), _mm_srai_pi32(b, 16));
        std::memcpy(dst + i, &r, 8);
    }
    _mm_empty();
    for (; i < count; ++i) dst[i] = int16_t(src[i] >> 16);
}

} // namespace mrv
