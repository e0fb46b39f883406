/*
 * Designs a Butterworth low- or high-pass from order, type, sample rate and cutoff and runs it
 * through separately allocated section objects: order / 2 second-order sections plus one
 * first-order section for an odd order. Design checks every argument before touching anything,
 * then deletes and recreates all sections, which gives them fresh zero state, and sets their
 * coefficients. Process sends src through the first stage into dst and runs the remaining stages
 * in place.
 */
#include "audio/effects/dsp/butterworth_cascade.h"

#include <cmath>
#include <numbers>

#include "audio/effects/dsp/effect_status.h"
#include "audio/primitives/vector.h"

namespace mrv {

CButterworthCascade::~CButterworthCascade() { FreeSections(); }

void CButterworthCascade::FreeSections() {
    for (auto*& s : sections) {
        delete s;
        s = nullptr;
    }
    delete firstOrder;
    firstOrder = nullptr;
}

int32_t CButterworthCascade::Design(int32_t newOrder, int32_t type, int32_t sampleRate, float cutoffHz) {
    if (newOrder < 0 || newOrder > 7 || type < 0 || type > 1 || sampleRate <= 0) return kFxBadArgument;
    // The negated range test makes a NaN cutoff fail; the bound uses integer division, so 44101 Hz
    // allows cutoffs below 22050.
    if (!(1.0f <= cutoffHz && cutoffHz < float(sampleRate / 2))) return kFxBadArgument;

    FreeSections();
    const int32_t count = newOrder / 2;
    bool ok = true;
    // The && stops creation at the first failure; sections made before it are freed just below.
    for (int32_t j = 0; j < count; ++j) ok = ok && (sections[j] = createSecondOrderSection()) != nullptr;
    if (ok && (newOrder & 1) != 0) ok = (firstOrder = createFirstOrderSection()) != nullptr;
    if (!ok) {
        FreeSections();
        order = sectionCount = 0;
        return kFxNoMemory;
    }
    order = newOrder;
    sectionCount = count;

    // The cutoff as an angle per sample: 1000 Hz at 48000 Hz gives w = 2π/48 ≈ 0.131.
    const double w = 2.0 * std::numbers::pi * double(cutoffHz) / double(sampleRate);
    const double s = std::sin(w);
    const double c = std::cos(w);
    const bool lowPass = type == 0;
    for (int32_t j = 0; j < count; ++j) {
        // For order 4, j = 0 and 1 give t = sin(π/8) ≈ 0.383 and sin(3π/8) ≈ 0.924, one value per
        // pole pair.
        const double t = std::sin(double(2 * j + 1) * std::numbers::pi / (2.0 * double(newOrder)));
        const double alpha = 0.5 * (1.0 - s * t) / (1.0 + s * t);
        const double beta = alpha + 0.5;
        const double gamma = c * beta;
        sections[j]->SetDenominator(float(-2.0 * gamma), float(2.0 * alpha));
        if (lowPass) {
            sections[j]->SetNumerator(2.0f, 1.0f);
            // At DC the numerator 1 + 2 + 1 times (β − γ)/2 gives 2β − 2γ = 1 + 2α − 2γ, equal to
            // the denominator 1 − 2γ + 2α, so the gain there is exactly 1; the high-pass branch
            // balances the same way at Nyquist.
            sections[j]->SetGain(float((beta - gamma) / 2.0));
        } else {
            sections[j]->SetNumerator(-2.0f, 1.0f);
            sections[j]->SetGain(float((beta + gamma) / 2.0));
        }
    }
    if (firstOrder != nullptr) {
        const double h = c / (1.0 + s);
        if (lowPass) {
            firstOrder->SetFirstOrder(-1.0f, float(h));
            // With b = −1 the DC gain is (1 − h)/2 × 2/(1 − h) = 1.
            firstOrder->SetGain(float((1.0 - h) / 2.0));
        } else {
            firstOrder->SetFirstOrder(1.0f, float(h));
            firstOrder->SetGain(float((1.0 + h) / 2.0));
        }
    }
    designed = 1;
    return kFxOk;
}

void CButterworthCascade::Process(const float* src, float* dst, int32_t frames) {
    if (frames <= 0) return;
    // Order 0, a failed allocation (order was reset to 0) and a disabled cascade all take this
    // copy path.
    if (enabled == 0 || designed == 0 || order == 0) {
        if (src != dst) mrvsCopy_32f(src, dst, frames);
        return;
    }
    int32_t next = 0;
    // Only the first stage reads src; for order 1 that stage is the first-order section alone and
    // sectionCount is 0, so the loop runs nothing.
    if (firstOrder != nullptr) {
        firstOrder->Process(src, dst, frames);
    } else {
        sections[0]->Process(src, dst, frames);
        next = 1;
    }
    for (int32_t j = next; j < sectionCount; ++j) sections[j]->Process(dst, dst, frames);
}

CButterworthCascade* createButterworthCascade() { return new (0, mrvTag("CAB2")) CButterworthCascade; }

} // namespace mrv
