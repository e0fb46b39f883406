// Scalar sample helpers shared by the generic converter forms.
//
// Integer converter samples are 32-bit sums of many voices: every filter sum
// is formed in 64 bits and every addition into the caller's accumulator
// saturates, so a loud group clips instead of wrapping around.
#pragma once

#include <cstdint>

namespace mrv {

inline int32_t mrvSat32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

inline int32_t mrvSat16(int64_t v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return int32_t(v);
}

// acc + v, clipped to the 32-bit range.
inline void mrvAccumulateSat(int32_t& acc, int64_t v) { acc = mrvSat32(int64_t(acc) + v); }

} // namespace mrv
