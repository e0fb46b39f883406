/*
 * Produces sparse ternary dither into a buffer that the generator owns. Init allocates the buffer
 * and sets capacity, and SetLevel sets the amplitude. Each Generate call advances the register
 * held in state and overwrites the buffer's first count values.
 */
#include "audio/effects/output/noise_generator.h"

#include "audio/effects/dsp/effect_status.h"

namespace mrv {

CNoiseGenerator::~CNoiseGenerator() { mrvFree(buffer); }

int32_t CNoiseGenerator::Init(int32_t cap) {
    if (cap <= 0) return kFxBadArgument;
    // Freeing first lets Init be called again. Capacity is zeroed before allocating, so a failed
    // call leaves Generate clamping every count to 0.
    mrvFree(buffer);
    capacity = 0;
    buffer = static_cast<float*>(mrvCallocTagged(size_t(cap), sizeof(float), 0, mrvTag("NOG2")));
    if (buffer == nullptr) return kFxNoMemory;
    capacity = cap;
    return kFxOk;
}

int32_t CNoiseGenerator::SetLevel(float l) {
    if (!(l > 0.0f)) return kFxBadArgument;
    level = l;
    return kFxOk;
}

const float* CNoiseGenerator::Generate(int32_t count) {
    // A caller asking for more than the buffer holds gets the buffer's worth:
    // writing past it would corrupt the heap.
    if (count > capacity) count = capacity;
    if (count < 0) count = 0;
    // Indexing by the register's low two bits gives 0 in two of the four cases, so the output is
    // zero more often than not.
    const float values[4] = {0.0f, level, 0.0f, -level};
    uint32_t s = state;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t t = (s ^ (s << 3) ^ (s << 5) ^ (s << 11)) & 0x1800u;
        s = ((t & 0x800u) ^ (t >> 1)) | (s >> 2);
        buffer[i] = values[s & 3u];
    }
    state = s;
    lastCount = count;
    return buffer;
}

CNoiseGenerator* createNoiseGenerator(int32_t cap) {
    CNoiseGenerator* n = new (0, mrvTag("NOG0")) CNoiseGenerator;
    if (n != nullptr && n->Init(cap) != 0) {
        delete n;
        n = nullptr;
    }
    return n;
}

} // namespace mrv
