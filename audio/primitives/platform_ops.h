// The six operations of the signal-processing platform that the bass manager
// and the virtualiser call directly (not through the primitive slot table),
// written here as plain code: aligned allocation and release, in-place add,
// in-place multiplication by a constant, interleave and de-interleave.
//
// Contract:
// - Status codes as in vector.h: a null pointer gives kMrvStsNullPtrErr, a
//   length (or channel count) below 1 kMrvStsSizeErr, and nothing is written.
// - mrvpMalloc_8u returns a 32-byte aligned block (not cleared) or null for a
//   length below 1 or an exhausted heap; release it with mrvpFree (null is a
//   no-op).
// - No state and no locks; nothing to initialise.
#pragma once

#include <cstdint>

namespace mrv {

void* mrvpMalloc_8u(int len);
void mrvpFree(void* p);
// srcDst[i] += src[i].
int mrvpAdd_32f_I(const float* src, float* srcDst, int len);
// srcDst[i] *= value.
int mrvpMulC_32f_I(float value, float* srcDst, int len);
// dst[f * channelCount + c] = channels[c][f].
int mrvpInterleave_32f(const float* const* channels, int channelCount, int frames, float* dst);
// channels[c][f] = src[f * channelCount + c].
int mrvpDeinterleave_32f(const float* src, int channelCount, int frames, float** channels);

} // namespace mrv
