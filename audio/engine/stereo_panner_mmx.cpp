#include "audio/engine/stereo_panner.h"

#include <mmintrin.h>

#include <cstring>

namespace mrv {

namespace {
int16_t clamp16(int32_t v) { return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }
} // namespace

void stereoPanKernelMmx(const int16_t* samples, int32_t* out, int frames, int32_t leftGain, int32_t rightGain) {
    const int16_t gl = clamp16(leftGain), gr = clamp16(rightGain);
    // pmaddwd of (s, 0, s, 0) with (gl, 0, gr, 0) gives the two exact 32-bit
    // products, so the result matches the scalar form bit for bit.
    const __m64 gains = _mm_set_pi16(0, gr, 0, gl);
    const __m64 zero = _mm_setzero_si64();
    int i = 0;
    for (; i + 2 <= frames; i += 2) {
        int32_t pair;
        std::memcpy(&pair, samples + i, 4);
        const __m64 s = _mm_unpacklo_pi16(_mm_cvtsi32_si64(pair), zero); // s0, 0, s1, 0
        const __m64 s0 = _mm_unpacklo_pi32(s, s);
        const __m64 s1 = _mm_unpackhi_pi32(s, s);
        __m64 o0, o1;
        std::memcpy(&o0, out + 2 * i, 8);
        std::memcpy(&o1, out + 2 * i + 2, 8);
        o0 = _mm_add_pi32(o0, _mm_srai_pi32(_mm_madd_pi16(s0, gains), 15));
        o1 = _mm_add_pi32(o1, _mm_srai_pi32(_mm_madd_pi16(s1, gains), 15));
        std::memcpy(out + 2 * i, &o0, 8);
        std::memcpy(out + 2 * i + 2, &o1, 8);
    }
    _mm_empty();
    for (; i < frames; ++i) {
        out[2 * i] += (int32_t(samples[i]) * gl) >> 15;
        out[2 * i + 1] += (int32_t(samples[i]) * gr) >> 15;
    }
}

} // namespace mrv
