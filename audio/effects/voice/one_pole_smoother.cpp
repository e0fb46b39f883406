/*
 * Runs the one-pole recursion y = b*x + a*y on floats, per sample through Tick or over a block
 * through Process, keeping y between calls; a zero feedback coefficient reduces a block to a plain
 * scaling by b.
 */
#include "audio/effects/voice/one_pole_smoother.h"

#include "audio/primitives/dispatch.h"
#include "audio/primitives/vector.h"

namespace mrv {

float COnePoleSmoother::Tick(float x) {
    y = b * x + a * y;
    return y;
}

void COnePoleSmoother::Process(const float* src, float* dst, int32_t frames) {
    if (frames <= 0) return;
    if (a == 0.0f) {
        mrvsMulC_32f(src, b, dst, frames);
        return;
    }
    float y1 = y;
    int32_t i = 0;
    for (; i + 2 <= frames; i += 2) {
        const float x0 = src[i], x1 = src[i + 1];
        const float y0 = b * x0 + a * y1;
        y1 = b * x1 + a * y0;
        dst[i] = y0;
        dst[i + 1] = y1;
    }
    // y is stored before the odd last sample because Tick continues from y and updates it itself.
    y = y1;
    if (i < frames) dst[i] = COnePoleSmoother::Tick(src[i]);
}

COnePoleSmoother* createSmoother() {
    auto* s = new (0, mrvTag("ZPF1")) COnePoleSmoother;
    if (s != nullptr) mrvInit();
    return s;
}

} // namespace mrv
