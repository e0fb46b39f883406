#include "audio/effects/output/equaliser.h"

#include <cstring>

namespace mrv {

int32_t CEqualiser::SetSampleRate(int32_t r) {
    if (r < 8000 || r > 192000) return 3;
    rate = r;
    return 0;
}

int32_t CEqualiser::SetChannels(int32_t n) {
    if (n != 2 && n != 4 && n != 6 && n != 8) return 5;
    channels = n;
    return 0;
}

void CEqualiser::ProcessFloat(const float* in, float* out, int32_t frames) {
    if (in != out && frames > 0) std::memmove(out, in, size_t(frames) * size_t(channels) * sizeof(float));
}

CEqualiser* createEqualiser() {
    CEqualiser* eq = new (0, mrvTag("EQL0")) CEqualiser;
    if (eq != nullptr && eq->Init() != 0) {
        delete eq;
        eq = nullptr;
    }
    return eq;
}

} // namespace mrv
