#include "audio/convert/supermix_forms.h"

#include <emmintrin.h>

#include <cstring>

namespace mrv {
namespace {

// One class per (N, M). Each pair of input slots is broadcast to four lanes
// and meets a vector of gains (G[j][k], G[j+1][k]) for four outputs k in one
// multiply-add, which gives the exact pair sums. Pair sums are split into a
// part above the 14 fraction bits and the fraction itself, so adding up to
// four of them cannot wrap and the single shift of the whole sum comes out
// exact. N = 6 reads 16-byte padded frames (slots 6 and 7 meet gain 0); M = 6
// writes eight-word frames whose words 6 and 7 receive 0.
template <int N, int M> class CSupermixQuickSSE2Form final : public CSupermixQuickSSE2 {
    static constexpr int kPairs = N >= 6 ? 4 : (N + 1) / 2;
    static constexpr int kGroups = M <= 4 ? 1 : 2;
    static constexpr int kInStride = N == 6 ? 8 : N;
    static constexpr int kOutStride = M == 6 ? 8 : M;

public:
    CSupermixQuickSSE2Form() : CSupermixQuickSSE2(N, M) {}

    void Mix(const void* in, void* out, int32_t frames) override {
        const int16_t* x = static_cast<const int16_t*>(in);
        int32_t* o = static_cast<int32_t*>(out);
        const __m128i* gains = reinterpret_cast<const __m128i*>(table_);
        const __m128i fractionMask = _mm_set1_epi32(0x3FFF);
        for (int32_t f = 0; f < frames; ++f, x += kInStride, o += kOutStride) {
            __m128i pair[kPairs];
            if constexpr (N == 1) {
                pair[0] = _mm_set1_epi32(int32_t(uint16_t(x[0])));
            } else if constexpr (N <= 4) {
                for (int q = 0; q < kPairs; ++q) {
                    int32_t word;
                    std::memcpy(&word, x + 2 * q, 4);
                    pair[q] = _mm_set1_epi32(word);
                }
            } else {
                const __m128i frame = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
                pair[0] = _mm_shuffle_epi32(frame, 0x00);
                pair[1] = _mm_shuffle_epi32(frame, 0x55);
                pair[2] = _mm_shuffle_epi32(frame, 0xAA);
                pair[3] = _mm_shuffle_epi32(frame, 0xFF);
            }
            for (int g = 0; g < kGroups; ++g) {
                __m128i sum;
                if constexpr (kPairs == 1) {
                    sum = _mm_srai_epi32(_mm_madd_epi16(pair[0], _mm_load_si128(gains + g)), 14);
                } else {
                    __m128i high = _mm_setzero_si128();
                    __m128i low = _mm_setzero_si128();
                    for (int q = 0; q < kPairs; ++q) {
                        const __m128i p = _mm_madd_epi16(pair[q], _mm_load_si128(gains + q * kGroups + g));
                        high = _mm_add_epi32(high, _mm_srai_epi32(p, 14));
                        low = _mm_add_epi32(low, _mm_and_si128(p, fractionMask));
                    }
                    sum = _mm_add_epi32(high, _mm_srli_epi32(low, 14));
                }
                __m128i* dst = reinterpret_cast<__m128i*>(o + 4 * g);
                if constexpr (M == 2)
                    _mm_storel_epi64(dst, _mm_add_epi32(_mm_loadl_epi64(dst), sum));
                else
                    _mm_storeu_si128(dst, _mm_add_epi32(_mm_loadu_si128(dst), sum));
            }
        }
    }
};

} // namespace

CSupermix* newSupermixQuickSSE2(int32_t n, int32_t m) { return newSupermixForm<CSupermixQuickSSE2Form>(n, m); }

} // namespace mrv
