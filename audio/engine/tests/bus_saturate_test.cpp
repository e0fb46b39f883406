/*
 * Checks the SSE2 saturating conversions against their generic counterparts and against a plain
 * double-precision definition of each, over random and edge inputs at lengths from 0 to 963. Each
 * definition is computed in double, where no int32 sum or product can overflow, and then clamped,
 * so both forms must saturate rather than wrap.
 */
#include "audio/engine/bus_saturate_forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace mrv {
namespace {

// Clamps while still in double, since converting an out-of-range double to int32 is undefined;
// 2147483647 times 256, for one, comes out as 2147483647.
int32_t clamp32(double v) { return int32_t(std::clamp(v, -2147483648.0, 2147483647.0)); }

// Random samples with the edges mixed in; odd lengths leave tails for the
// generic part of the vector forms.
std::vector<int32_t> randomInts(std::mt19937& rng, int n) {
    // Times 256, 0x7FFFFF and -0x800000 still fit in int32, while 0x800000 and -0x800001 just
    // overflow.
    const int32_t edges[] = {INT32_MAX, INT32_MIN, 0x7FFFFF, 0x800000, -0x800000, -0x800001, 0, -1, 8388607 * 256};
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (auto& x : v) x = rng() % 5 == 0 ? edges[rng() % 9] : rng() % 2 ? int32_t(rng()) : int32_t(rng() % 40000000) - 20000000;
    return v;
}

TEST(BusSaturate, Sse2FormsMatchTheGenericFormsAndTheDefinition) {
    std::mt19937 rng(31);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float fedges[] = {nan, inf, -inf, 2147483648.0f, -2147483648.0f, 2147483520.0f, -0.7f, 0.99f, 8388607.5f};
    for (int n : {0, 1, 3, 4, 7, 8, 9, 480, 963}) {
        const auto a = randomInts(rng, n), b = randomInts(rng, n);
        std::vector<float> f(static_cast<size_t>(n));
        for (auto& x : f) x = rng() % 5 == 0 ? fedges[rng() % 9] : float(int32_t(rng())) * (rng() % 2 ? 1.0f : 1.37f);

        std::vector<int32_t> expect(static_cast<size_t>(n)), g(static_cast<size_t>(n)), s(static_cast<size_t>(n));
        // Truncates toward zero, so -0.7 and 0.99 both give 0; NaN gives 0, and the infinities and
        // 2147483648 saturate.
        for (int i = 0; i < n; ++i) expect[i] = std::isnan(f[i]) ? 0 : clamp32(std::trunc(double(f[i])));
        generic::floatToIntSat(g.data(), f.data(), n);
        sse2::floatToIntSat(s.data(), f.data(), n);
        EXPECT_EQ(g, expect) << "float to int, " << n;
        EXPECT_EQ(s, expect) << "float to int, " << n;

        for (int i = 0; i < n; ++i) expect[i] = clamp32(double(a[i]) * 256.0);
        generic::shiftLeft8Sat(g.data(), a.data(), n);
        // The SSE2 shift runs in place, with the destination equal to the source, while the
        // generic one writes a separate buffer.
        s = a; // in place
        sse2::shiftLeft8Sat(s.data(), s.data(), n);
        EXPECT_EQ(g, expect) << "shift, " << n;
        EXPECT_EQ(s, expect) << "shift, " << n;

        for (int i = 0; i < n; ++i) expect[i] = clamp32(double(a[i]) + double(b[i]));
        generic::addSat(g.data(), a.data(), b.data(), n);
        sse2::addSat(s.data(), a.data(), b.data(), n);
        EXPECT_EQ(g, expect) << "add, " << n;
        EXPECT_EQ(s, expect) << "add, " << n;

        std::vector<int16_t> e16(static_cast<size_t>(n)), g16(static_cast<size_t>(n)), s16(static_cast<size_t>(n));
        // Floor rather than truncation matches an arithmetic shift right by 8: -1 gives -1, not 0,
        // and 2147483647 gives 8388607, which clamps to 32767.
        for (int i = 0; i < n; ++i) e16[i] = int16_t(std::clamp(std::floor(double(a[i]) / 256.0), -32768.0, 32767.0));
        generic::narrowTo16(g16.data(), a.data(), n);
        sse2::narrowTo16(s16.data(), a.data(), n);
        EXPECT_EQ(g16, e16) << "narrow, " << n;
        EXPECT_EQ(s16, e16) << "narrow, " << n;
    }
}

} // namespace
} // namespace mrv
