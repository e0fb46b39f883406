/*
 * Mixes with MMX, four channels per 64-bit register. Gains for channels 0-3 and 4-7 are held in
 * two registers and each frame's sample is broadcast. The products are widened to exact 32-bit
 * values and added into the outputs. The ramp is advanced in the registers, and ramp.current is
 * written back only after the loop.
 */
#include "audio/engine/speaker_mix.h"

#include <mmintrin.h>

#include <cstring>

namespace mrv {

namespace {

// Adds (gains x x) >> 15 for four channels into out[0..3] (or [0..1]).
inline void mixFour(__m64 gains, __m64 x, int32_t* out, int lanes) {
    // mullo and mulhi give the low and high 16 bits of each 32-bit product; interleaving them
    // rebuilds the exact product before the arithmetic shift, so the result matches the scalar
    // (gain x s) >> 15.
    const __m64 lo = _mm_mullo_pi16(gains, x), hi = _mm_mulhi_pi16(gains, x);
    const __m64 p0 = _mm_srai_pi32(_mm_unpacklo_pi16(lo, hi), 15);
    const __m64 p1 = _mm_srai_pi32(_mm_unpackhi_pi16(lo, hi), 15);
    __m64 o;
    std::memcpy(&o, out, 8);
    o = _mm_add_pi32(o, p0);
    std::memcpy(out, &o, 8);
    // For 6 channels the upper group gets lanes 2, so only out[4] and out[5] are loaded and
    // stored.
    if (lanes == 4) {
        std::memcpy(&o, out + 2, 8);
        o = _mm_add_pi32(o, p1);
        std::memcpy(out + 2, &o, 8);
    }
}

__m64 load4(const int16_t* p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}

} // namespace

void speakerMixMmx(const int16_t* s, int32_t* out, int frames, int channels, CGainRamp& ramp) {
    __m64 cur0 = load4(ramp.current), cur1 = load4(ramp.current + 4);
    const __m64 step0 = load4(ramp.step), step1 = load4(ramp.step + 4);
    for (int n = 0; n < frames; ++n) {
        const __m64 x = _mm_set1_pi16(s[n]);
        mixFour(cur0, x, out, 4);
        if (channels > 4) mixFour(cur1, x, out + 4, channels - 4);
        out += channels;
        if (ramp.counter < 100) {
            cur0 = _mm_add_pi16(cur0, step0);
            cur1 = _mm_add_pi16(cur1, step1);
            ++ramp.counter;
        } else if (ramp.counter == 100) {
            cur0 = load4(ramp.target);
            cur1 = load4(ramp.target + 4);
            ramp.counter = 101;
        }
    }
    std::memcpy(ramp.current, &cur0, 8);
    std::memcpy(ramp.current + 4, &cur1, 8);
    // Clears the MMX state so that x87 floating-point code after this call works.
    _mm_empty();
}

} // namespace mrv
