/*
 * Runs the first- and second-order recursions one sample per Tick, keeping the gain-scaled input s
 * as the past input, and turns real or conjugate root pairs into second-order coefficients.
 * Process calls its own class's Tick by qualified name, so the call is not virtual and skips any
 * override.
 */
#include "audio/effects/dsp/iir_section.h"

namespace mrv {

float CFirstOrderSection::Tick(float x) {
    const float s = gain * x;
    const float y = s - b * x1 + a * y1;
    x1 = s;
    y1 = y;
    return y;
}

void CFirstOrderSection::Process(const float* src, float* dst, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) dst[i] = CFirstOrderSection::Tick(src[i]);
}

void CSecondOrderSection::SetZerosReal(float z1, float z2) {
    b1 = -(z1 + z2);
    b2 = z1 * z2;
}

// A pair re ± j·im has sum 2·re and product re² + im²: re = 0.5, im = 0.5 gives b1 = −1, b2 = 0.5.
void CSecondOrderSection::SetZerosComplex(float re, float im) {
    b1 = -2.0f * re;
    b2 = re * re + im * im;
}

void CSecondOrderSection::SetPolesReal(float p1, float p2) {
    a1 = -(p1 + p2);
    a2 = p1 * p2;
}

void CSecondOrderSection::SetPolesComplex(float re, float im) {
    a1 = -2.0f * re;
    a2 = re * re + im * im;
}

float CSecondOrderSection::Tick(float x) {
    const float s = gain * x;
    const float y = s + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = s;
    y2 = y1;
    y1 = y;
    return y;
}

void CSecondOrderSection::Process(const float* src, float* dst, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) dst[i] = CSecondOrderSection::Tick(src[i]);
}

CFirstOrderSection* createFirstOrderSection() { return new (0, mrvTag("ZPF2")) CFirstOrderSection; }
CSecondOrderSection* createSecondOrderSection() { return new (0, mrvTag("ZPF5")) CSecondOrderSection; }

} // namespace mrv
