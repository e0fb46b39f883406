// Inside of the FFT primitives: the description, the shared tables, and the
// transform steps that both forms run with their own kernels.
#pragma once

#include "audio/primitives/fft.h"

#include <cstdint>

namespace mrv {

struct FftDescription {
    int order;          // n; N = 2^n points (complex) or samples (real)
    int length;         // N
    bool forwardScaled; // flags 1 and 4
    bool inverseScaled; // flags 2 and 4
    float scale;        // 1/N (flags 1, 2), sqrt(1/N) (flag 4), 0 (flag 8)
    int hint;           // stored, not used
    void* workBlock;    // raw block; the work area starts at its first 16-byte boundary
    float** pointers;   // {re, im} inside the work area
};

} // namespace mrv

struct mrv::MrvsFFTDesc_C_32fc : mrv::FftDescription {};
struct mrv::MrvsFFTDesc_R_32f : mrv::FftDescription {};

namespace mrv {

inline constexpr int kFftTableLevels = 8;     // level L serves 2^(L+3) points
inline constexpr int kFftLevelEntries = 256;  // 2^(L+1) for the last level
inline constexpr int kFftBitReverseSize = 1024;
inline constexpr int kFftMaxCoreOrder = 9;   // the complex transform of 512 points
inline constexpr int kFftMaxCoreJobs = 128;  // sub-transforms of the order-9 core

struct FftTables {
    uint16_t bitReverse[kFftBitReverseSize]; // 10-bit reversal of the index
    // Per level, k = 0 .. 2^(L+1) - 1, theta_k = 2 pi k / 2^(L+3).
    float cos1[kFftTableLevels][kFftLevelEntries];    // cos theta
    float negSin1[kFftTableLevels][kFftLevelEntries]; // -sin theta
    float cos3[kFftTableLevels][kFftLevelEntries];    // cos 3 theta
    float negSin3[kFftTableLevels][kFftLevelEntries]; // -sin 3 theta
    // The split-radix recursion of a core of order m flattened into the
    // sub-transforms it runs, parents before children: (offset << 4) | order.
    // Orders 2 to 6 are whole sub-transforms of 4 to 64 points (up to 32 small
    // enough to run in registers); the others one pass, followed by their
    // children.
    uint16_t coreJobs[kFftMaxCoreOrder + 1][kFftMaxCoreJobs];
    int32_t coreJobCount[kFftMaxCoreOrder + 1];
};

// Built once per process on first use (thread-safe), read-only afterwards.
const FftTables& fftTables();

// The tables without the once-only check: for transforms, which only run on
// a description whose creation has built them.
const FftTables& fftBuiltTables();

// The dedicated small transforms on split arrays, output in bit-reversed
// order; shared by both forms.
void fftButterfly4(float* re, float* im, bool inverse);
void fftButterfly8(float* re, float* im, bool inverse);

// What differs between the forms.
struct FftKernels {
    int (*deinterleave)(const float* src, int channelCount, int frames, float** channels);
    // In-place core of order m (M = 2^m, m >= 2) on split arrays, output in
    // bit-reversed order.
    void (*core)(float* re, float* im, int m, bool inverse);
    // dst[2c], dst[2c + 1] = re, im at the m-bit reversal of c.
    void (*bitReverseOut)(const float* re, const float* im, int m, float* dst);
    int (*mulCInPlace)(float value, float* srcDst, int len);
    int (*mulC)(const float* src, float value, float* dst, int len);
};

enum class FftLayout { Ccs, Pack, HalfCplx };

int fftCreate(FftDescription** out, int order, int flag, int hint, bool real);
int fftRelease(FftDescription* d);
int fftBufferSize(const FftDescription* d, int* size);
int fftComplex(const FftKernels& k, const Mrv32fc* src, Mrv32fc* dst, const FftDescription* d, bool inverse);
int fftRealForward(const FftKernels& k, const float* src, float* dst, const FftDescription* d, FftLayout layout);
int fftRealInverse(const FftKernels& k, const float* src, float* dst, const FftDescription* d, FftLayout layout);

} // namespace mrv
