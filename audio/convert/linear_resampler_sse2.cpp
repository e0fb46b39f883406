/*
 * Feeds the resampler through the shared run: each group of four 32-bit results is packed into
 * four 16-bit samples and stored with no alignment demand; leftover outputs are stored one at a
 * time.
 */
#include "audio/convert/linear_resampler_sse2.h"

#include "audio/convert/linear_resampler.h"

namespace mrv {

void linearResampleSse2(const int16_t* in, int inFrames, int32_t older, int32_t newer, uint32_t pos, int32_t step,
                        int16_t* out, int count) {
    sse2::interpolateStream(
        in, inFrames, older, newer, pos, step, count,
        [out](int k, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(v, v)); },
        [out](int k, int16_t s) { out[k] = s; });
}

} // namespace mrv
