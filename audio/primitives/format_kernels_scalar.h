// Per-sample arithmetic shared by every form of the format kernels: the
// generic loops use it for all samples, the MMX and SSE2 forms for the
// samples left over after their vector blocks, so all forms agree there.
#pragma once

#include <cstdint>

namespace mrv::fk {

// Internal linkage on purpose: these helpers are compiled into generic,
// MMX and SSE2 files alike, and a shared inline copy picked by the linker
// from an SSE2 file would run SSE2 code inside a generic form.
namespace {

inline int32_t clampInt(int64_t x, int64_t lo, int64_t hi) {
    return int32_t(x < lo ? lo : (x > hi ? hi : x));
}
inline int32_t sat16(int64_t x) { return clampInt(x, -32768, 32767); }
inline int32_t sat24(int64_t x) { return clampInt(x, -8388608, 8388607); }
inline int32_t sat32(int64_t x) { return clampInt(x, INT32_MIN, INT32_MAX); }

// Plain left shift: the bits shifted out are lost (no signed overflow).
inline int32_t shl(int32_t x, int s) { return int32_t(uint32_t(x) << s); }

// Largest float below 2^31: the top of every float-to-int32 clamp.
inline constexpr float kMaxFloatBelow2p31 = 2147483520.0f;

// Clamps f to [lo, hi] (NaN to 0), then truncates toward zero. lo and hi must
// be within the int32 range, so the conversion is always defined.
inline int32_t clampTrunc(float f, float lo, float hi) {
    if (f >= lo) {
        if (f > hi) f = hi;
    } else {
        f = (f < lo) ? lo : 0.0f;
    }
    return int32_t(f);
}

// int(f) of the kernels' generic forms: truncation, saturated to what an
// int32 can take.
inline int32_t truncToInt(float f) { return clampTrunc(f, -2147483648.0f, kMaxFloatBelow2p31); }

} // namespace

} // namespace mrv::fk
