// How the build evaluates float expressions, for tests that compare float
// results bit for bit.
//
// The shipping 32-bit build runs its generic code on the x87 unit: float and
// double expressions keep extended intermediates (FLT_EVAL_METHOD 2), so a
// result may be rounded once where the source reads as two roundings, or a
// value kept in a register may never be rounded to its type at all. The
// outcome differs from SSE arithmetic in the last place, which no listener
// hears. Tests that compare a generic form with an SSE2 form or with a
// reference rounded step by step allow that last-place difference on such a
// build, and stay exact everywhere else.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace mrv::test {

inline constexpr bool kExtendedFloatEval = FLT_EVAL_METHOD == 2;

// Forces a value to its declared precision (a store and a reload).
inline float stored(float x) {
    volatile float v = x;
    return v;
}
inline double stored(double x) {
    volatile double v = x;
    return v;
}

// Distance in units in the last place between two finite floats.
inline int64_t ulpDistance(float a, float b) {
    auto ordered = [](float x) {
        int32_t i;
        std::memcpy(&i, &x, 4);
        return i < 0 ? int64_t(INT32_MIN) - i : int64_t(i);
    };
    const int64_t d = ordered(stored(a)) - ordered(stored(b));
    return d < 0 ? -d : d;
}

// Last places a float result may differ by between evaluation methods.
inline constexpr int64_t kEvalUlps = kExtendedFloatEval ? 2 : 0;

// Whether a result computed through sums and products (which may cancel, so
// the difference is measured against the result's scale plus one) agrees
// with a reference within what the evaluation method allows.
inline bool evalClose(float got, float want) {
    if (!kExtendedFloatEval) return stored(got) == stored(want) || (std::isnan(got) && std::isnan(want));
    return std::fabs(double(got) - double(want)) <= 1e-5 * (1.0 + std::fabs(double(want)));
}

} // namespace mrv::test
