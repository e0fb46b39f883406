// Power-of-two FFTs of floats: a complex transform of interleaved Mrv32fc and
// a real transform whose half spectrum comes in one of three layouts.
//
// Contract:
// - Orders: complex 2 .. 9 (N = 2^order = 4 .. 512 points), real 3 .. 9
//   (N = 8 .. 512 samples). Other orders are refused at creation.
// - Normalisation flags: 1 divides the forward transform by N, 2 divides the
//   inverse by N, 4 divides both by sqrt(N), 8 divides neither. Unnormalised,
//   forward then inverse returns N times the input.
// - Forward: X[k] = sum x[p] e^(-j 2 pi k p / N); the inverse uses e^(+j...).
// - Real spectrum layouts (k = 0 .. N/2):
//     CCS      N + 2 floats: Re X0, Im X0 (= 0), Re X1, Im X1, ..., Re X(N/2), Im X(N/2) (= 0)
//     Pack     N floats:     Re X0, Re X1, Im X1, ..., Re X(N/2-1), Im X(N/2-1), Re X(N/2)
//     HalfCplx N floats:     Re X0, Re X1, ..., Re X(N/2), then Im X(N/2-1), ..., Im X1
//                            (position N - k holds Im Xk)
// - src may equal dst (the whole source is read before dst is written). The
//   SSE2 forms do best with 16-byte aligned src and dst but accept any.
// - A description is owned by its creator and used by one thread at a time:
//   every transform writes its work area. The work-buffer argument is ignored
//   and may be null. Transforms allocate nothing and take no locks.
// - Status: kMrvStsNullPtrErr for a null src, dst or description, else 0.
#pragma once

#include "audio/primitives/vector.h"

#include <cstdint>

namespace mrv {

struct MrvsFFTDesc_C_32fc; // opaque complex description
struct MrvsFFTDesc_R_32f;  // opaque real description

// Creates a description. Null out: kMrvStsNullPtrErr; order outside the range
// above: kMrvStsFftOrderErr; flag not 1, 2, 4 or 8: kMrvStsFftFlagErr (checked
// in that order); out of memory: kMrvStsMemAllocErr with *out null. hint is
// stored and not used.
int mrvsFFTInitAlloc_C_32fc(MrvsFFTDesc_C_32fc** out, int order, int flag, int hint);
int mrvsFFTInitAlloc_R_32f(MrvsFFTDesc_R_32f** out, int order, int flag, int hint);

// Releases a description; null gives kMrvStsNullPtrErr.
int mrvsFFTFree_C_32fc(MrvsFFTDesc_C_32fc* desc);
int mrvsFFTFree_R_32f(MrvsFFTDesc_R_32f* desc);

// Stores 0 (no caller work buffer is needed); null description or size
// pointer gives kMrvStsNullPtrErr.
int mrvsFFTGetBufSize_C_32fc(const MrvsFFTDesc_C_32fc* desc, int* size);
int mrvsFFTGetBufSize_R_32f(const MrvsFFTDesc_R_32f* desc, int* size);

// Forward transform of N complex points.
int mrvsFFTFwd_CToC_32fc(const Mrv32fc* src, Mrv32fc* dst, const MrvsFFTDesc_C_32fc* desc, uint8_t* buffer);
// Forward real transform: N samples to N + 2 floats in CCS layout.
int mrvsFFTFwd_RToCCS_32f(const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t* buffer);
// Inverse real transform: N + 2 floats in CCS layout to N samples.
int mrvsFFTInv_CCSToR_32f(const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t* buffer);

} // namespace mrv
