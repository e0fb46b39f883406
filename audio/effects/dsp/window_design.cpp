/*
 * Fills window tables and computes the modified Bessel function I0 that the Kaiser window needs.
 * designWindow calls besselI0 once for the normalising I0(beta) and once per computed Kaiser
 * sample.
 */
#include "audio/effects/dsp/window_design.h"

#include <cmath>
#include <numbers>

#include "audio/effects/dsp/effect_status.h"

namespace mrv {

float besselI0(float x) {
    const float ax = std::fabs(x);
    // Two polynomial ranges are used: below 3.75 in t = (x/3.75)^2, and above it in 3.75/|x|,
    // scaled by exp(|x|)/sqrt(|x|).
    if (ax < 3.75f) {
        float t = x / 3.75f;
        t *= t;
        return 1.0f +
               t * (3.5156229f +
                    t * (3.0899424f + t * (1.2067492f + t * (0.2659732f + t * (0.0360768f + t * 0.0045813f)))));
    }
    const float t = 3.75f / ax;
    const float p =
        0.39894228f +
        t * (0.01328592f +
             t * (0.00225319f +
                  t * (-0.00157565f +
                       t * (0.00916281f +
                            t * (-0.02057706f + t * (0.02635537f + t * (-0.01647633f + t * 0.00392377f)))))));
    return std::exp(ax) / std::sqrt(ax) * p;
}

int32_t designWindow(float* values, int32_t type, float beta, int32_t length) {
    if (values == nullptr || length < 1 || type < 0 || type > 7) return kFxBadArgument;
    if (length == 1) {
        // Every formula divides by N - 1; the one sample is the window's peak.
        values[0] = 1.0f;
        return kFxOk;
    }
    const int32_t last = length - 1;
    // One cosine period spans N - 1 samples, so k = 0 and k = last reach the same phase and the
    // two ends match.
    const float b = 2.0f * std::numbers::pi_v<float> / float(last);
    const float i0Beta = type == 4 ? besselI0(beta) : 1.0f;
    // Only the first half is computed and then mirrored. For length 5, last = 4 and k = 0..2 fill
    // positions 0/4, 1/3 and the middle 2; the middle is written twice with the same value.
    for (int32_t k = 0; k <= last / 2; ++k) {
        const float kb = float(k) * b;
        float v = 1.0f;
        switch (type) {
        case 0: v = (1.0f - std::cos(kb)) / 2.0f; break;
        case 1: v = 0.54f - 0.46f * std::cos(kb); break;
        case 2: v = 0.42f - 0.5f * std::cos(kb) + 0.08f * std::cos(2.0f * kb); break;
        // Rises linearly from 0 at k = 0 to 1 at k = last / 2 when last is even; the mirror gives
        // the falling half.
        case 3: v = 2.0f * float(k) / float(last); break;
        case 4: {
            // r runs from -1 at the edge to 0 at the centre, so the edge value is I0(0) / I0(beta)
            // and the centre value is 1.
            const float r = 2.0f * (float(k) - float(last) / 2.0f) / float(last);
            v = besselI0(beta * std::sqrt(1.0f - r * r)) / i0Beta;
            break;
        }
        case 5:
            v = 0.35875f - 0.48829f * std::cos(kb) + 0.14128f * std::cos(2.0f * kb) - 0.01168f * std::cos(3.0f * kb);
            break;
        case 6: v = 1.0f; break;
        default: v = 0.28106385f - 0.52089715f * std::cos(kb) + 0.19803897f * std::cos(2.0f * kb); break;
        }
        values[k] = v;
        values[last - k] = v;
    }
    return kFxOk;
}

} // namespace mrv
