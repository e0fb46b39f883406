// The SSE2 inverse transform of CDftResampler and the table layout it reads.
//
// The N outputs are taken four at a time, in blocks of four rows (the last
// block padded with zero rows). Block b holds, as groups of four floats
// (rows 4b .. 4b + 3 side by side, 16-byte aligned):
// - `pairs` cosine columns, bins 1 .. pairs;
// - for an even N, the cosine column of bin N / 2;
// - `pairs` sine columns, bins 1 .. pairs.
// where pairs = (N - 1) / 2 for an odd N and N / 2 - 1 for an even one. The
// values are copies of the row tables, so both forms multiply the same
// numbers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mrv {

// Floats of one block of the lane table.
inline std::size_t dftLaneBlockFloats(int32_t n) {
    const int32_t pairs = (n & 1) ? (n - 1) / 2 : n / 2 - 1;
    return 4 * std::size_t(2 * pairs + ((n & 1) ? 0 : 1));
}

// The N samples of CDftResampler::InverseTransform from the lane table
// (16-byte aligned); defined in dft_resampler_sse2.cpp, which only SSE2
// processors may run.
void dftInverseTransformSse2(const float* lanes, int32_t n, const float* re, const float* im, int16_t* out,
                             float ratio, float gain);

} // namespace mrv
