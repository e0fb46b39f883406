// Window generator and the Bessel function behind its Kaiser window.
//
// Contract:
// - designWindow(values, type, beta, length) fills `length` floats,
//   symmetric about the middle, computed in single precision: type 0 Hann,
//   1 Hamming, 2 Blackman, 3 Bartlett (triangle, 1 at the centre of an odd
//   length, 0 at the ends), 4 Kaiser with shape beta, 5 four-term
//   Blackman-Harris, 6 rectangular (all 1), 7 three-term cosine. A length of 1
//   is the window's single peak value, 1. 0 on success; 0xC0000001 (nothing
//   written) for another type, a length below 1 or null values.
// - besselI0(x): the modified Bessel function of the first kind, order zero,
//   by the polynomial approximations 9.8.1 (|x| < 3.75) and 9.8.2 of
//   Abramowitz and Stegun, in single precision (relative error about 2e-7).
// - Stateless, no allocation, any thread.
#pragma once

#include <cstdint>

namespace mrv {

int32_t designWindow(float* values, int32_t type, float beta, int32_t length);
float besselI0(float x);

} // namespace mrv
