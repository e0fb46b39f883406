// Small recursive filter sections, single-precision float.
//
// Contract:
// - CIirSection is the common face of every section: a section is set by its
//   gain, zeros, poles or coefficients and then run sample by sample (Tick) or
//   over a block (Process). A setter that means nothing to a section is
//   ignored by it; no setter fails.
// - Process runs Tick over the block in order, so src may equal dst; other
//   overlaps are not allowed. frames <= 0 does nothing.
// - State (past inputs and outputs) lives until Reset; setters keep it.
// - No allocation outside the factories, no locks; one thread at a time per
//   section.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

class CIirSection : public alignAllocator {
public:
    virtual ~CIirSection() = default;
    virtual void SetGain(float g) { (void)g; }
    virtual void SetZero(float value) { (void)value; }
    // One real pole (the feedback coefficient of a one-pole section).
    virtual void SetPole(float value) { (void)value; }
    virtual void SetZerosReal(float z1, float z2) { (void)z1, (void)z2; }
    virtual void SetZerosComplex(float re, float im) { (void)re, (void)im; }
    virtual void SetPolesReal(float p1, float p2) { (void)p1, (void)p2; }
    virtual void SetPolesComplex(float re, float im) { (void)re, (void)im; }
    virtual void SetFirstOrder(float b, float a) { (void)b, (void)a; }
    virtual void SetNumerator(float b1, float b2) { (void)b1, (void)b2; }
    virtual void SetDenominator(float a1, float a2) { (void)a1, (void)a2; }
    virtual void Reset() = 0;
    virtual float Tick(float x) = 0;
    virtual void Process(const float* src, float* dst, int32_t frames) = 0;
};

// y = s - b*x1 + a*y1 with s = gain*x (x1 the previous s, y1 the previous y).
class CFirstOrderSection : public CIirSection {
public:
    void SetGain(float g) override { gain = g; }
    void SetFirstOrder(float b_, float a_) override { b = b_, a = a_; }
    void Reset() override { x1 = y1 = 0.0f; }
    float Tick(float x) override;
    void Process(const float* src, float* dst, int32_t frames) override;

    float b = 0.0f;
    float a = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
    float gain = 1.0f;
};

// y = s + b1*x1 + b2*x2 - a1*y1 - a2*y2 with s = gain*x (x1, x2 past values
// of s). The zero and pole setters give the numerator and denominator of the
// named roots: (1 - z1 z^-1)(1 - z2 z^-1) and so on.
class CSecondOrderSection : public CIirSection {
public:
    void SetGain(float g) override { gain = g; }
    void SetZerosReal(float z1, float z2) override;
    void SetZerosComplex(float re, float im) override;
    void SetPolesReal(float p1, float p2) override;
    void SetPolesComplex(float re, float im) override;
    void SetNumerator(float b1_, float b2_) override { b1 = b1_, b2 = b2_; }
    void SetDenominator(float a1_, float a2_) override { a1 = a1_, a2 = a2_; }
    void Reset() override { x1 = x2 = y1 = y2 = 0.0f; }
    float Tick(float x) override;
    void Process(const float* src, float* dst, int32_t frames) override;

    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float x1 = 0.0f;
    float x2 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;
    float gain = 1.0f;
};

// Null when the allocation fails (tags "ZPF2" and "ZPF5").
CFirstOrderSection* createFirstOrderSection();
CSecondOrderSection* createSecondOrderSection();

} // namespace mrv
