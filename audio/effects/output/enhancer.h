// Float enhancer for 2, 4, 6 or 8 interleaved channels: a second-order
// high-pass at an adjustable frequency, a widening of the low-passed side
// signal (two channels only), a state-variable filter whose low and high
// parts are boosted, a soft clipper, and at 88.2 kHz and above a 32 kHz
// low-pass.
//
// Contract:
// - Process works on floats of +-1.0 full scale; the input is attenuated by
//   0.25 first and every output of the soft clipper lies within -1..1 (the
//   final low-pass at high rates may ring slightly beyond).
// - ProcessS16 does the same on 16-bit samples in chunks of 96 frames.
// - in and out may be the same buffer; other overlaps are not allowed.
// - Setters clamp and recompute (clearing every state); SetSampleRate
//   refuses rates at which the filters cannot work.
// - No allocation after creation, no locks; the caller serialises every
//   call.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

struct EnhancerSettings {
    float lowBoostDb = 7.0f;
    float highBoostDb = 5.0f;
    float mix = 0.3f;
    float frequencyHz = 80.0f;
};

// y = c0 x + c1 x1 + c2 x2 + c3 y1 + c4 y2.
struct EnhancerFilter {
    float c[5];
    float x1, x2, y1, y2;
    float Tick(float x) {
        const float y = c[0] * x + c[1] * x1 + c[2] * x2 + c[3] * y1 + c[4] * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

inline constexpr int32_t kEnhancerChunk = 96;

class CEnhancer : public alignAllocator {
public:
    virtual ~CEnhancer() = default;
    // Stores n, then SetSampleRate(48000).
    virtual int32_t SetChannels(int32_t n);
    // 0xC0000001 (nothing changes) for a rate of 10000 Hz or less, where the
    // side low-pass and the state-variable filter become unstable, or above
    // 192000; otherwise stores it and recomputes, 0.
    virtual int32_t SetSampleRate(int32_t rate);
    virtual int32_t Recompute();
    virtual void Process(const float* in, float* out, int32_t frames);
    virtual void ProcessS16(const int16_t* in, int16_t* out, int32_t frames);
    // Hundredths of a dB, clamped to 300..1200; returns the clamped value.
    virtual int32_t SetLowBoost(int32_t v);
    virtual int32_t SetHighBoost(int32_t v);
    // Percent, clamped to 0..100.
    virtual int32_t SetMix(int32_t v);
    // Hz, clamped to 20..200.
    virtual int32_t SetFrequency(int32_t v);
    virtual void GetSettings(EnhancerSettings* out) const;
    // Values outside the setters' ranges are clamped to them.
    virtual void SetSettings(const EnhancerSettings* in);

    int32_t channels = 2;
    float rate = 48000.0f;
    float highGain = 1.0f;
    float lowGain = 1.0f;
    float svf = 0.0f;
    int32_t bypass = 0;
    float bypassGain = 0.5011872f; // 10^-0.3
    EnhancerSettings settings;
    EnhancerFilter side{};
    EnhancerFilter inputHighPass[8]{};
    EnhancerFilter outputLowPass[8]{};
    float svfLow[8]{};
    float svfBand[8]{};
    alignas(16) float work[2][kEnhancerChunk * 8]{};

protected:
    // One frame of every channel; the generic pairwise body.
    void Frames(const float* in, float* out, int32_t frames, int32_t n);
    // Clamps v to lo..hi, stores v / unit, recomputes; returns the clamped v.
    int32_t Setting(float* field, int32_t v, int32_t lo, int32_t hi, float unit);
};

// Null for a count other than 2, 4, 6, 8 or on allocation failure (tag
// "BBE0", 16-byte aligned).
CEnhancer* createEnhancer(int32_t channels);

} // namespace mrv
