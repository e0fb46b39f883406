#include "audio/convert/pcm_helpers.h"
#include "audio/convert/supermix_forms.h"
#include "audio/primitives/cpu_features.h"

#include <mmintrin.h>

#include <cstring>

namespace mrv {
namespace {

constexpr int32_t kChunkFrames = 32;

inline __m64 load64(const void* p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void store64(void* p, __m64 v) { std::memcpy(p, &v, 8); }

// 16-bit frames of n channels into int32 frames of m channels. Each pair of
// inputs meets a block of four gains, (G[j][k], G[j+1][k], G[j][k+1],
// G[j+1][k+1]), in one multiply-add that gives the exact pair sums for two
// outputs. Pair sums are split into a part above the 14 fraction bits and
// the fraction itself, so adding up to four of them cannot wrap and the
// single shift of the whole sum comes out exact.
template <int N, int M>
inline void mixFrames(const int16_t* in, int32_t* out, int32_t frames, int32_t n, int32_t m, const int16_t* table) {
    if constexpr (N != 0) n = N;
    if constexpr (M != 0) m = M;
    const int32_t pairs = (n + 1) / 2;
    const int32_t outPairs = m / 2;
    const __m64 fractionMask = _mm_set1_pi32(0x3FFF);
    for (int32_t f = 0; f < frames; ++f, in += n, out += m) {
        __m64 x[4];
        for (int32_t q = 0; q < pairs; ++q) {
            const int16_t a = in[2 * q];
            const int16_t b = 2 * q + 1 < n ? in[2 * q + 1] : int16_t(0);
            x[q] = _mm_setr_pi16(a, b, a, b);
        }
        for (int32_t r = 0; r < outPairs; ++r) {
            __m64 sum;
            if (pairs == 1) {
                sum = _mm_srai_pi32(_mm_madd_pi16(x[0], load64(table + r * 4)), 14);
            } else {
                __m64 high = _mm_setzero_si64();
                __m64 low = _mm_setzero_si64();
                for (int32_t q = 0; q < pairs; ++q) {
                    const __m64 p = _mm_madd_pi16(x[q], load64(table + (q * outPairs + r) * 4));
                    high = _mm_add_pi32(high, _mm_srai_pi32(p, 14));
                    low = _mm_add_pi32(low, _mm_and_si64(p, fractionMask));
                }
                sum = _mm_add_pi32(high, _mm_srli_pi32(low, 14));
            }
            store64(out + 2 * r, _mm_add_pi32(load64(out + 2 * r), sum));
        }
    }
    _mm_empty();
}

// 8-bit frames go through a small 16-bit block: widened, then packed back
// to 16 bits with saturation (which changes no value).
template <int N, int M>
void mixU8Frames(const uint8_t* in, int32_t* out, int32_t frames, int32_t n, int32_t m, const int16_t* table) {
    int32_t wide[kChunkFrames * 8];
    int16_t narrow[kChunkFrames * 8];
    while (frames > 0) {
        const int32_t chunk = frames < kChunkFrames ? frames : kChunkFrames;
        widenU8ToS32(in, wide, chunk, n, kCpuMmx);
        for (int32_t i = 0; i < chunk * n; ++i)
            narrow[i] = int16_t(wide[i] > 32767 ? 32767 : (wide[i] < -32768 ? -32768 : wide[i]));
        mixFrames<N, M>(narrow, out, chunk, n, m, table);
        in += chunk * n;
        out += chunk * m;
        frames -= chunk;
    }
}

template <int N, int M, int Width> class CSupermixMMXDedicatedForm final : public CSupermixMMX {
public:
    CSupermixMMXDedicatedForm() : CSupermixMMX(N, M, Width, true) {}
    void Mix(const void* in, void* out, int32_t frames) override {
        if constexpr (Width == 8)
            mixU8Frames<N, M>(static_cast<const uint8_t*>(in), static_cast<int32_t*>(out), frames, N, M, table_);
        else
            mixFrames<N, M>(static_cast<const int16_t*>(in), static_cast<int32_t*>(out), frames, N, M, table_);
    }
};

class CSupermixMMXGeneralForm final : public CSupermixMMX {
public:
    CSupermixMMXGeneralForm(int32_t n, int32_t m, int32_t bits) : CSupermixMMX(n, m, bits, false) {}
    void Mix(const void* in, void* out, int32_t frames) override {
        // The 8-bit form also serves a voice whose converter delivers 16-bit
        // samples (its input word accepts both).
        const bool sixteen = bits_ == 16 || (voice_ && (voice_->ConverterOutputWord() & kFmtWidth16) != 0);
        if (sixteen)
            mixFrames<0, 0>(static_cast<const int16_t*>(in), static_cast<int32_t*>(out), frames, n_, m_,
                            inlineGains_);
        else
            mixU8Frames<0, 0>(static_cast<const uint8_t*>(in), static_cast<int32_t*>(out), frames, n_, m_,
                              inlineGains_);
    }
};

} // namespace

CSupermix* newSupermixMMX(int32_t n, int32_t m, int32_t bits) {
    if (n < 1 || n > 8 || (bits != 8 && bits != 16) || !(m == 2 || m == 4 || m == 6 || m == 8)) return nullptr;
    if (supermixMMXHasDedicated(n, m, bits)) {
        if (n == 2) return new (0, kSupermixObjectTag) CSupermixMMXDedicatedForm<2, 6, 16>;
        if (bits == 8) {
            if (m == 2) return new (0, kSupermixObjectTag) CSupermixMMXDedicatedForm<1, 2, 8>;
            if (m == 4) return new (0, kSupermixObjectTag) CSupermixMMXDedicatedForm<1, 4, 8>;
            return new (0, kSupermixObjectTag) CSupermixMMXDedicatedForm<1, 6, 8>;
        }
        if (m == 2) return new (0, kSupermixObjectTag) CSupermixMMXDedicatedForm<1, 2, 16>;
        if (m == 4) return new (0, kSupermixObjectTag) CSupermixMMXDedicatedForm<1, 4, 16>;
        return new (0, kSupermixObjectTag) CSupermixMMXDedicatedForm<1, 6, 16>;
    }
    return new (0, kSupermixObjectTag) CSupermixMMXGeneralForm(n, m, bits);
}

} // namespace mrv
