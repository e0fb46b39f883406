/*
 * Owns one aligned buffer split into kLines delay lines of equal length, sized from a maximum
 * delay given in milliseconds or in samples. Init converts milliseconds and feeds InitSamples,
 * while Zero and Free act on the whole buffer.
 */
#include "audio/effects/multichannel/delay_bank.h"

#include "audio/effects/dsp/effect_status.h"
#include "audio/primitives/alloc.h"

namespace mrv {

namespace {
// Rounds a non-negative value up to a multiple of four, so 45 becomes 48 and 48 stays; negative
// values pass through unchanged.
int64_t roundUp4(int64_t v) { return v >= 0 ? (v + 3) / 4 * 4 : v; }
} // namespace

int32_t DelayBank::Init(int32_t maxDelayMs, uint32_t tag) {
    // One second is far above any delay the engine asks for and keeps the
    // buffer size well inside 32 bits.
    if (maxDelayMs < 0 || maxDelayMs > 1000) return kFxBadArgument;
    // Milliseconds are converted at 48 kHz: 10 ms gives 480 samples, and 1000 ms gives 48000, the
    // upper bound of InitSamples.
    return InitSamples(int32_t(roundUp4(int64_t(maxDelayMs) * 48000 / 1000)), tag);
}

int32_t DelayBank::InitSamples(int32_t maxDelaySamples, uint32_t tag) {
    if (maxDelaySamples < 0 || maxDelaySamples > 48000) return kFxBadArgument;
    // Any earlier buffer is released first, so a repeated Init does not hold two.
    Free();
    maxDelay = int32_t(roundUp4(maxDelaySamples));
    // Each line holds twice the maximum delay plus one block.
    lineLength = 2 * maxDelay + kBlock;
    buffer = static_cast<float*>(mrvAllocAlignedTagged(size_t(kLines) * size_t(lineLength) * sizeof(float), 0, tag));
    if (buffer == nullptr) {
        // After a failed allocation the buffer is null and the sizes are zero, so Zero writes
        // nothing.
        lineLength = maxDelay = 0;
        return kFxNoMemory;
    }
    for (int32_t i = 0; i < kLines; ++i) {
        const int32_t st = lines[i].Init(buffer + size_t(i) * size_t(lineLength), lineLength, maxDelay, kBlock);
        if (st != 0) return st;
    }
    return 0;
}

void DelayBank::Free() {
    mrvFreeAligned(buffer);
    buffer = nullptr;
    for (DelayLine& l : lines) l.Clear();
}

void DelayBank::Zero() {
    if (buffer != nullptr) mrvsZero_32f(buffer, kLines * lineLength);
}

// The product is truncated before rounding up: 44100 Hz and 1 ms give 44, already a multiple of
// four, so the result is 44.
int64_t DelayBank::DelaySamples(uint32_t rate, int32_t ms) { return roundUp4(int64_t(rate) * ms / 1000); }

} // namespace mrv
