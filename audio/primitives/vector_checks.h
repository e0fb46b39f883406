// Argument checks and scalar helpers shared by the generic and SSE2 vector
// forms. Everything here has internal linkage on purpose: the SSE2 files are
// compiled for another instruction set, and a shared inline definition could
// let the linker hand the SSE2-compiled copy to the generic code.
#pragma once

#include "audio/primitives/vector.h"

#include <cstdint>

namespace mrv {
namespace {

// Null pointers first, then the length.
template <class... P>
[[maybe_unused]] inline int checkArgs(int len, const P*... pointers) {
    if (((pointers == nullptr) || ...)) return kMrvStsNullPtrErr;
    return len <= 0 ? kMrvStsSizeErr : kMrvStsNoErr;
}

// 2^-sf formed by halving or doubling 1.0 as the scale factor asks. Past 200
// steps the value is already 0 or infinite, so the loop stops there.
[[maybe_unused]] inline float scaleFactor(int sf) {
    float s = 1.0f;
    for (int i = 0; i < sf && i < 200; ++i) s *= 0.5f;
    for (int i = 0; i > sf && i > -200; --i) s *= 2.0f;
    return s;
}

// Saturating truncation toward zero; NaN gives 0 so that no input is
// undefined behaviour.
[[maybe_unused]] inline int16_t truncSat16(float v) {
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    if (v != v) return 0;
    return static_cast<int16_t>(static_cast<int32_t>(v));
}

// The largest float below 2^31 is the upper bound of 32-bit results.
constexpr float kMax32sAsFloat = 2147483520.0f;

[[maybe_unused]] inline int32_t truncSat32(float v) {
    if (v >= kMax32sAsFloat) return 2147483520;
    if (v <= -2147483648.0f) return INT32_MIN;
    if (v != v) return 0;
    return static_cast<int32_t>(v);
}

} // namespace
} // namespace mrv
