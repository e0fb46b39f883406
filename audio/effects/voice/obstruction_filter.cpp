#include "audio/effects/voice/obstruction_filter.h"

#include <cstring>

namespace mrv {

int32_t CObstructionFilter::SetSampleRate(int32_t r) {
    rate = r;
    return 0;
}

int32_t CObstructionFilter::SetLevel(int32_t mB) {
    if (mB < -10000) mB = -10000;
    if (mB > 0) mB = 0;
    level = float(mB);
    return mB;
}

float CObstructionFilter::SetLFRatio(float r) {
    if (!(r > 0.0f)) r = 0.0f;
    if (r >= 1.0f) r = 1.0f;
    lfRatio = r;
    return r;
}

void CObstructionFilter::ProcessU8(const uint8_t* src, uint8_t* dst, int32_t count) {
    if (src != dst && count > 0) std::memmove(dst, src, size_t(count));
}

void CObstructionFilter::ProcessS16(const int16_t* src, int16_t* dst, int32_t count) {
    if (src != dst && count > 0) std::memmove(dst, src, size_t(count) * sizeof(int16_t));
}

CObstructionFilter* createObstructionFilter() { return new (0, mrvTag("MUF0")) CObstructionFilter; }

} // namespace mrv
