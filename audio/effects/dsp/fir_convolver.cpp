/*
 * Computes a direct-form FIR over chunks of up to 32 samples: taps are stored reversed and history
 * holds the last lastTap inputs followed by the current chunk, so each output is one dot product
 * over a window sliding through history. A process-wide flag, set by every createFirConvolver call
 * or by firConvolverUseSse2, picks the SSE2 or the generic dot product for all convolvers.
 */
#include "audio/effects/dsp/fir_convolver.h"

#include <atomic>

#include "audio/effects/dsp/effect_status.h"
#include "audio/primitives/cpu_features.h"
#include "audio/primitives/vector.h"

namespace mrv {

namespace {

// One flag for all convolvers, as the last factory call found the processor.
std::atomic<bool> g_useSse2{false};

float dotGeneric(const float* a, const float* b, int32_t n) {
    float sum = 0.0f;
    for (int32_t j = 0; j < n; ++j) sum += a[j] * b[j];
    return sum;
}

} // namespace

void firConvolverUseSse2(bool on) { g_useSse2.store(on, std::memory_order_relaxed); }

CFirConvolver::~CFirConvolver() {
    mrvFreeAligned(taps);
    mrvFreeAligned(history);
}

int32_t CFirConvolver::SetCoefficients(const float* given, int32_t length) {
    if (given == nullptr || length < 1) return kFxBadArgument;
    mrvFreeAligned(taps);
    mrvFreeAligned(history);
    // lastTap stays −1 unless both buffers exist; with taps null, ConvolveChunk writes zeros.
    lastTap = -1;
    taps = static_cast<float*>(mrvAllocAlignedTagged(size_t(length) * sizeof(float), 0, mrvTag("CVF1")));
    history = static_cast<float*>(mrvAllocAlignedTagged(size_t(length + kFirMaxChunk - 1) * sizeof(float), 0, mrvTag("CVF2")));
    if (taps == nullptr || history == nullptr) {
        mrvFreeAligned(taps);
        mrvFreeAligned(history);
        taps = history = nullptr;
        return kFxNoMemory;
    }
    lastTap = length - 1;
    // Length 3 stores g2, g1, g0 against the window x[i−2], x[i−1], x[i], so g0 meets the newest
    // sample.
    for (int32_t i = 0; i < length; ++i) taps[i] = given[length - 1 - i];
    return kFxOk;
}

void CFirConvolver::ConvolveChunk(const float* src, float* dst, int32_t frames) {
    if (frames < 1 || frames > kFirMaxChunk) return;
    if (taps == nullptr) {
        mrvsZero_32f(dst, frames);
        return;
    }
    // The input goes into the history first, so dst may be src.
    for (int32_t i = 0; i < frames; ++i) history[lastTap + i] = src[i];
    const bool sse2 = g_useSse2.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < frames; ++i) {
        const float* h = history + i;
        const float head = sse2 ? firDotSse2(taps, h, lastTap) : dotGeneric(taps, h, lastTap);
        // The dot product covers the first lastTap taps and the last tap is added apart; for
        // length 1, lastTap is 0 and the dot product adds nothing.
        dst[i] = head + taps[lastTap] * h[lastTap];
    }
    // Keeps the last lastTap inputs at the front for the next chunk: with lastTap 2 and 4 frames,
    // history[4..5] moves to [0..1].
    if (lastTap > 0) mrvsMove_32f(history + frames, history, lastTap);
}

CFirConvolver* createFirConvolver() {
    firConvolverUseSse2(CpuFeatures().hasSse2());
    return new (0, mrvTag("CVF0")) CFirConvolver;
}

} // namespace mrv
