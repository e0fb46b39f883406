/*
 * Filters float blocks through up to `capacity` second-order sections, each a six-float
 * coefficient row paired with a four-float state row (y1, y2, x1, x2). Allocate sizes both tables
 * and leaves no section in use, SetCoefficients copies rows in and zeroes all state, and
 * ProcessInPlace runs the sections one after another over the whole block, with Process first
 * copying src to dst when they differ.
 */
#include "audio/effects/dsp/biquad_cascade.h"

#include <cstring>

#include "audio/effects/dsp/effect_status.h"
#include "audio/primitives/vector.h"

namespace mrv {

namespace {
constexpr uint32_t kTag = mrvTag("BIIR");
}

CBiquadCascade::~CBiquadCascade() {
    mrvFreeAligned(coefficients);
    mrvFreeAligned(state);
}

int32_t CBiquadCascade::Allocate(int32_t maxSections) {
    if (maxSections <= 0) return kFxBadArgument;
    // Freeing first lets Allocate be called again without leaking the old tables.
    mrvFreeAligned(coefficients);
    mrvFreeAligned(state);
    coefficients = static_cast<float*>(mrvAllocAlignedTagged(size_t(maxSections) * 6 * sizeof(float), 0, kTag));
    state = static_cast<float*>(mrvAllocAlignedTagged(size_t(maxSections) * 4 * sizeof(float), 0, kTag));
    // Either failure drops both tables and sets capacity to 0, so SetCoefficients then accepts
    // only zero sections.
    if (coefficients == nullptr || state == nullptr) {
        mrvFreeAligned(coefficients);
        mrvFreeAligned(state);
        coefficients = state = nullptr;
        capacity = sectionCount = 0;
        return kFxNoMemory;
    }
    capacity = maxSections;
    sectionCount = 0;
    return kFxOk;
}

int32_t CBiquadCascade::SetCoefficients(const float* rows, int32_t sections, float g) {
    if (sections < 0 || sections > capacity || (rows == nullptr && sections > 0)) return kFxBadArgument;
    gain = g;
    sectionCount = sections;
    if (sections > 0) std::memcpy(coefficients, rows, size_t(sections) * 6 * sizeof(float));
    // Every state row up to capacity is cleared, not just those in use, so sections enabled later
    // also start from zero.
    if (capacity > 0) std::memset(state, 0, size_t(capacity) * 4 * sizeof(float));
    return kFxOk;
}

void CBiquadCascade::Process(const float* src, float* dst, int32_t frames) {
    if (frames <= 0) return;
    if (src != dst) mrvsCopy_32f(src, dst, frames);
    ProcessInPlace(dst, frames);
}

void CBiquadCascade::ProcessInPlace(float* values, int32_t frames) {
    for (int32_t s = 0; s < sectionCount; ++s) {
        const float* c = coefficients + 6 * s;
        float* st = state + 4 * s;
        // c[3], the a0 slot, is skipped.
        const float b0 = c[0], b1 = c[1], b2 = c[2], a1 = c[4], a2 = c[5];
        // State lives in locals during the block and is stored back after it, so consecutive
        // blocks continue one signal.
        float y1 = st[0], y2 = st[1], x1 = st[2], x2 = st[3];
        for (int32_t i = 0; i < frames; ++i) {
            // The gain is applied at each section's input: with gain 0.5 and two sections of b0 =
            // 1 (others 0), the output is 0.25 x.
            const float e = gain * values[i];
            const float y = b0 * e + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = e;
            y2 = y1;
            y1 = y;
            values[i] = y;
        }
        st[0] = y1, st[1] = y2, st[2] = x1, st[3] = x2;
    }
}

CBiquadCascade* createBiquadCascade(int32_t maxSections) {
    auto* c = new (0, kTag) CBiquadCascade;
    // Allocate also refuses maxSections <= 0, so such a request returns null too.
    if (c != nullptr && c->Allocate(maxSections) != kFxOk) {
        delete c;
        c = nullptr;
    }
    return c;
}

} // namespace mrv
