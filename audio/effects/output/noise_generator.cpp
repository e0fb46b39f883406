#include "audio/effects/output/noise_generator.h"

namespace mrv {

CNoiseGenerator::~CNoiseGenerator() { mrvFree(buffer); }

int32_t CNoiseGenerator::Init(int32_t cap) {
    if (cap <= 0) return int32_t(0xC0000001);
    mrvFree(buffer);
    buffer = static_cast<float*>(mrvCallocTagged(size_t(cap), sizeof(float), 0, mrvTag("NOG2")));
    if (buffer == nullptr) return int32_t(0xC000009A);
    capacity = cap;
    return 0;
}

int32_t CNoiseGenerator::SetLevel(float l) {
    if (!(l > 0.0f)) return int32_t(0xC0000001);
    level = l;
    return 0;
}

const float* CNoiseGenerator::Generate(int32_t) { return buffer; }

CNoiseGenerator* createNoiseGenerator(int32_t cap) {
    CNoiseGenerator* n = new (0, mrvTag("NOG0")) CNoiseGenerator;
    if (n != nullptr && n->Init(cap) != 0) {
        delete n;
        n = nullptr;
    }
    return n;
}

} // namespace mrv
