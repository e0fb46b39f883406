// Scalar float helpers for levels, angles and sample positions.
//
// Contract:
// - Exact functions compute in double precision and round once to float.
// - mrvFloatToInt truncates toward zero whatever the caller's rounding mode
//   (which it leaves alone); NaN and values outside the 32-bit range give
//   INT32_MIN, the processor's "integer indefinite".
// - The fast functions read two 512-entry tables that mrvInitLog2Exp2Tables
//   builds once per process (thread-safe); they build them on first use too.
//   Their error is one table step: a factor of 2^(1/512) for mrvFastExp2, an
//   absolute log2(1 + 1/512) for mrvFastLog2. mrvFastExp2 is meant for level
//   values of a few tens; beyond 2^24, infinities and NaN it returns
//   something finite or infinite but never faults.
// - No function reports an error; out-of-domain inputs give the floating-point
//   result (NaN for mrvLog2 of a negative value, -inf for 0).
#pragma once

#include <cstdint>

namespace mrv {

// The float nearest log2(10)/20: 10^(x/20) == 2^(x * kDbToLog2).
inline constexpr double kDbToLog2 = 0.16609640419483185;

float mrvLog2(float x);
float mrvExp2(float x);
float mrvDbToLinear(float dB);
int32_t mrvFloatToInt(float x);
float mrvHypot(float a, float b);
float mrvAtan2(float y, float x); // y first; -pi .. pi
float mrvAcos(float x);

void mrvInitLog2Exp2Tables();
float mrvFastLog2(float x);  // sign ignored; mantissa below its top 9 bits dropped
float mrvFastExp2(float x);
float mrvFastDbToLinear(float dB);

} // namespace mrv
