// The peak limiter's block kernels: a scan for a sample beyond a bound and
// the scaling of frames by a gain per frame, in a generic and an SSE2 form
// that give the same results bit for bit. Only the limiter and its tests
// name these.
//
// Contract: counts of zero or less do nothing (the scan finds nothing);
// channels 1..8; the SSE2 forms only where the processor word reports SSE2.
#pragma once

#include <cstdint>

namespace mrv {

// The index of the last of the n samples whose magnitude is above bound
// (0 <= bound), or -1 when none is.
int32_t limiterLastBeyondGeneric(const int32_t* samples, int32_t n, int32_t bound);
int32_t limiterLastBeyondSse2(const int32_t* samples, int32_t n, int32_t bound);

// Scales each of `count` interleaved frames in place by its gain in 2^-30
// steps (0..2^30): a sample leaves as its magnitude times the gain, shifted
// down 30 bits (truncated toward zero), with its sign.
void limiterScaleGeneric(int32_t* frames, const int32_t* gains, int32_t count, int32_t channels);
void limiterScaleSse2(int32_t* frames, const int32_t* gains, int32_t count, int32_t channels);

} // namespace mrv
