#include "audio/effects/output/enhancer.h"

#include <cstring>

namespace mrv {

int32_t CEnhancer::SetChannels(int32_t n) {
    channels = n;
    return SetSampleRate(48000);
}

int32_t CEnhancer::SetSampleRate(int32_t r) {
    rate = float(r);
    return 0;
}

void CEnhancer::Process(const float* in, float* out, int32_t frames) {
    if (in != out && frames > 0) std::memmove(out, in, size_t(frames) * size_t(channels) * sizeof(float));
}

CEnhancer* createEnhancer(int32_t channels) {
    if (channels != 2 && channels != 4 && channels != 6 && channels != 8) return nullptr;
    CEnhancer* e = new (0, mrvTag("BBE0")) CEnhancer;
    if (e != nullptr && e->SetChannels(channels) != 0) {
        delete e;
        e = nullptr;
    }
    return e;
}

} // namespace mrv
