#include "audio/engine/volume_control_impl.h"

#include <emmintrin.h>

namespace mrv {

void CVolumeControlSse2::Apply(float* frames, int32_t frameCount) {
    if (bypass_) return;
    const int32_t n = channels_;
    if (n != 2 && n != 4 && n != 6 && n != 8) return;
    // Gains repeated so that 12 consecutive samples (the common multiple of
    // 4 lanes and 2, 4 or 6 channels; 8 for 8 channels) line up with three
    // vectors.
    float pattern[12];
    for (int i = 0; i < 12; ++i) pattern[i] = gains_[i % n];
    const __m128 g0 = _mm_loadu_ps(pattern);
    const __m128 g1 = _mm_loadu_ps(pattern + 4);
    const __m128 g2 = _mm_loadu_ps(pattern + 8);
    const int32_t samples = frameCount * n;
    const int32_t block = n == 8 ? 8 : 12;
    int32_t i = 0;
    for (; i + block <= samples; i += block) {
        _mm_storeu_ps(frames + i, _mm_mul_ps(_mm_loadu_ps(frames + i), g0));
        _mm_storeu_ps(frames + i + 4, _mm_mul_ps(_mm_loadu_ps(frames + i + 4), g1));
        if (block == 12) _mm_storeu_ps(frames + i + 8, _mm_mul_ps(_mm_loadu_ps(frames + i + 8), g2));
    }
    for (; i < samples; ++i) frames[i] *= gains_[i % n];
}

} // namespace mrv
