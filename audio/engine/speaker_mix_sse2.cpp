/*
 * Mixes with SSE2, with all eight channel gains in one register. Each frame's sample is broadcast
 * and multiplied into exact 32-bit products. The products are added into out with unaligned loads
 * and stores. The ramp advances in the register and is written back at the end.
 */
#include "audio/engine/speaker_mix.h"

#include <emmintrin.h>

namespace mrv {

void speakerMixSse2(const int16_t* s, int32_t* out, int frames, int channels, CGainRamp& ramp) {
    __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ramp.current));
    const __m128i step = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ramp.step));
    for (int n = 0; n < frames; ++n) {
        const __m128i x = _mm_set1_epi16(s[n]);
        // Exact 32-bit products from the low and high halves.
        const __m128i lo = _mm_mullo_epi16(cur, x), hi = _mm_mulhi_epi16(cur, x);
        // p0 holds the products for channels 0-3, p1 those for channels 4-7.
        const __m128i p0 = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 15);
        const __m128i p1 = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 15);
        __m128i* o = reinterpret_cast<__m128i*>(out);
        _mm_storeu_si128(o, _mm_add_epi32(_mm_loadu_si128(o), p0));
        if (channels == 8) {
            _mm_storeu_si128(o + 1, _mm_add_epi32(_mm_loadu_si128(o + 1), p1));
        } else if (channels == 6) {
            // For 6 channels only outputs 4 and 5 are read and written, so the next frame's values
            // are left alone; for 4 channels p1 is dropped.
            const __m128i o1 = _mm_loadl_epi64(o + 1);
            _mm_storel_epi64(o + 1, _mm_add_epi32(o1, p1));
        }
        out += channels;
        if (ramp.counter < 100) {
            cur = _mm_add_epi16(cur, step);
            ++ramp.counter;
        } else if (ramp.counter == 100) {
            cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ramp.target));
            ramp.counter = 101;
        }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ramp.current), cur);
}

} // namespace mrv
