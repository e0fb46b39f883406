// SSE2 forms of the peak limiter's kernels, four samples a register. The
// products are the unsigned 32 x 32 -> 64-bit ones of the magnitudes, so
// the scaling equals the generic form's bit for bit.
#include "audio/engine/peak_limiter_kernels.h"

#include <emmintrin.h>

namespace mrv {

namespace {

inline __m128i load(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(int32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i load2(const int32_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void store2(int32_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Lanes of v scaled by gains: even lanes (0, 2) by the gains in the even
// lanes of g, odd lanes (1, 3) by those in the even lanes of gOdd.
inline __m128i scale(__m128i v, __m128i g, __m128i gOdd) {
    const __m128i sign = _mm_srai_epi32(v, 31);
    const __m128i m = _mm_sub_epi32(_mm_xor_si128(v, sign), sign); // 2^31 stays 2^31, unsigned
    // Products below 2^61: shifted down 30 bits the even lanes' fit their
    // low halves; shifted up 2 the odd lanes' results are their high halves.
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(m, g), 30);
    const __m128i odd = _mm_slli_epi64(_mm_mul_epu32(_mm_srli_epi64(m, 32), gOdd), 2);
    const __m128i magnitude = _mm_or_si128(even, _mm_and_si128(odd, _mm_set_epi32(-1, 0, -1, 0)));
    return _mm_sub_epi32(_mm_xor_si128(magnitude, sign), sign);
}

inline __m128i beyond(__m128i v, __m128i hi, __m128i lo) {
    return _mm_or_si128(_mm_cmpgt_epi32(v, hi), _mm_cmplt_epi32(v, lo));
}

} // namespace

int32_t limiterLastBeyondSse2(const int32_t* samples, int32_t n, int32_t bound) {
    // The samples past the last whole group of four first, then groups of
    // sixteen toward the start (one test each), then of four; the group
    // that holds one is searched again for the last.
    int32_t i = n > 0 ? n & ~3 : 0;
    const int32_t tail = limiterLastBeyondGeneric(samples + i, n - i, bound);
    if (tail >= 0) return i + tail;
    const __m128i hi = _mm_set1_epi32(bound), lo = _mm_set1_epi32(-bound);
    auto lanes = [&](int32_t at) { return beyond(load(samples + at), hi, lo); };
    auto lastIn = [&](int32_t at, int32_t groups) {
        for (int32_t k = groups - 1; k >= 0; --k) {
            const int mask = _mm_movemask_ps(_mm_castsi128_ps(lanes(at + 4 * k)));
            if (mask != 0) return at + 4 * k + 31 - __builtin_clz(unsigned(mask));
        }
        return int32_t(-1);
    };
    for (; i >= 16; i -= 16) {
        const __m128i any =
            _mm_or_si128(_mm_or_si128(lanes(i - 16), lanes(i - 12)), _mm_or_si128(lanes(i - 8), lanes(i - 4)));
        if (_mm_movemask_epi8(any) != 0) return lastIn(i - 16, 4);
    }
    return lastIn(0, i / 4);
}

void limiterScaleSse2(int32_t* frames, const int32_t* gains, int32_t count, int32_t channels) {
    int32_t f = 0;
    if (channels == 1) {
        for (; f + 3 < count; f += 4) {
            const __m128i g = load(gains + f);
            store(frames + f, scale(load(frames + f), g, _mm_srli_epi64(g, 32)));
        }
    } else if (channels == 2) {
        // Four frames a step: each gain pair (g, g) in the even lanes of
        // its register serves the left and the right samples alike.
        for (; f + 3 < count; f += 4) {
            const __m128i g = load(gains + f);
            const __m128i g01 = _mm_unpacklo_epi32(g, g), g23 = _mm_unpackhi_epi32(g, g);
            int32_t* p = frames + 2 * f;
            store(p, scale(load(p), g01, g01));
            store(p + 4, scale(load(p + 4), g23, g23));
        }
    } else {
        for (; f < count; ++f) {
            const __m128i g = _mm_set1_epi32(gains[f]);
            int32_t* frame = frames + f * channels;
            int32_t c = 0;
            for (; c + 3 < channels; c += 4) store(frame + c, scale(load(frame + c), g, g));
            if (c + 1 < channels) {
                store2(frame + c, scale(load2(frame + c), g, g));
                c += 2;
            }
            if (c < channels) limiterScaleGeneric(frame + c, gains + f, 1, 1);
        }
    }
    limiterScaleGeneric(frames + f * channels, gains + f, count - f, channels);
}

} // namespace mrv
