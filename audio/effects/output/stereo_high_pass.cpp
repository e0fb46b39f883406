#include "audio/effects/output/stereo_high_pass.h"

#include <cstring>

namespace mrv {

int32_t CStereoHighPass::SetFormat(int32_t r, int32_t ch) {
    if (r < 8000 || r > 192000 || ch != 2) return int32_t(0xC0000001);
    rate = r;
    return 0;
}

int32_t CStereoHighPass::SetChannel(int32_t c, int32_t o, int32_t channel) {
    const int32_t r = rate != 0 ? rate : 48000;
    if (r / 2 < c || o > 2 || o < 0 || channel < -1 || channel > 1) {
        order[0] = order[1] = 0;
        return int32_t(0xC0000001);
    }
    for (int i = 0; i < 2; ++i) {
        if (channel == -1 || channel == i) {
            cutoff[i] = c;
            order[i] = o;
        }
    }
    return 0;
}

void CStereoHighPass::Process(const float* in, float* out, int32_t frames) {
    if (channels != 2) return;
    if (in != out && frames > 0) std::memmove(out, in, size_t(frames) * 2 * sizeof(float));
}

CStereoHighPass* createStereoHighPass() { return new (0, mrvTag("P003")) CStereoHighPass; }

} // namespace mrv
