// Resizes a head-related transfer function to a voice's sample rate.
//
// The HRTF positioning engine holds its filters as spectra of a 128-point
// transform measured at 48000 Hz. For a voice at another rate it needs an
// impulse response of N = outputRate x length / inputRate points; this
// object keeps the source spectrum's first K = N / 2 + 1 bins and takes a
// direct inverse real DFT of length N from precomputed cosine and sine
// tables. N is made odd when the rates differ, so the resized spectrum has no
// lone Nyquist bin.
//
// Contract:
// - Init builds the tables once; ResizeSpectrum may then run any number of
//   times. Every other call before a successful Init is a caller error.
// - Output samples are 16-bit, saturated at -32768 and 32767; a value that is
//   not a number gives 0.
// - Owns its tables and bins; not shared between threads.
// - Forms: on a processor with SSE2 (the CpuFeatures word read by Init) the
//   inverse transform computes four outputs in the four lanes of a register
//   from a second copy of the tables laid out four rows side by side; every
//   output still sums its own products in bin order, one multiply then one
//   add, so on a build whose float math is SSE both forms give the same
//   samples bit for bit. When that copy cannot be allocated the generic form
//   runs.
#pragma once

#include "audio/primitives/alloc.h"

#include <cstdint>

namespace mrv {

class CDftResampler : public alignAllocator {
public:
    CDftResampler() = default;
    virtual ~CDftResampler();
    CDftResampler(const CDftResampler&) = delete;
    CDftResampler& operator=(const CDftResampler&) = delete;

    // 0, or 4 when a table cannot be allocated (what was allocated is
    // released by the destructor).
    int Init(uint32_t inputRate, uint32_t outputRate, int32_t length);

    // re and im hold the source spectrum (length / 2 + 1 bins each); out
    // receives TargetLength() samples scaled by gain (32767.0 gives a
    // full-scale 16-bit response).
    void ResizeSpectrum(const float* re, const float* im, int16_t* out, float gain);

    // The inverse transform of K bins into N samples, times ratio and gain.
    void InverseTransform(const float* re, const float* im, int16_t* out, float ratio, float gain) const;

    int32_t TargetLength() const { return targetLength_; }  // N
    int32_t BinCount() const { return targetLength_ / 2 + 1; }  // K
    const float* RealBins() const { return realBins_; }
    const float* ImagBins() const { return imagBins_; }

private:
    float* tableBlock_ = nullptr;
    float* cosTable_ = nullptr;  // N rows of K: cos(2 pi i j / N)
    float* sinTable_ = nullptr;  // same shape, sin
    uint32_t outputRate_ = 0;
    uint32_t inputRate_ = 0;
    int32_t length_ = 0;
    int32_t targetLength_ = 0;
    float* realBins_ = nullptr;
    float* imagBins_ = nullptr;
    // The SSE2 form's tables (null for the generic form): see
    // dft_resampler_sse2.h for the layout.
    float* laneBlock_ = nullptr;
    float* laneTable_ = nullptr;

    void BuildLaneTable();
};

} // namespace mrv
