/*
 * Checks the scalar math helpers from fastmath.h in five ways: fixed inputs with exact or near
 * results, float-to-int truncation under each rounding mode, the exact functions against double
 * references within test::kEvalUlps, the table-based fast functions within one table step of the
 * true value, and table setup from several threads at once. The ulp checks pass each float input
 * through test::stored before use, so the reference and the helper see the same float.
 */
#include "audio/primitives/fastmath.h"
#include "tests/support/float_eval.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace mrv {
namespace {

constexpr double kPi = 3.14159265358979323846;
const float kInf = std::numeric_limits<float>::infinity();

TEST(MathHelpers, EdgeValues) {
    // A tol of zero asks for exact equality; any other value is an absolute tolerance for
    // EXPECT_NEAR.
    struct Case { const char* what; float got; float want; float tol; };
    const Case cases[] = {
        {"dB 0", mrvDbToLinear(0.0f), 1.0f, 0.0f},
        {"dB -6.0206", mrvDbToLinear(-6.0206f), 0.5f, 1e-5f},
        {"dB 20", mrvDbToLinear(20.0f), 10.0f, 1e-5f},
        {"dB -100", mrvDbToLinear(-100.0f), 1e-5f, 1e-10f},
        {"log2 8", mrvLog2(8.0f), 3.0f, 0.0f},
        {"log2 0.5", mrvLog2(0.5f), -1.0f, 0.0f},
        {"exp2 3", mrvExp2(3.0f), 8.0f, 0.0f},
        {"exp2 -2.5", mrvExp2(-2.5f), float(std::exp2(-2.5)), 0.0f},
        {"hypot 3 4", mrvHypot(3.0f, 4.0f), 5.0f, 0.0f},
        {"acos 1", mrvAcos(1.0f), 0.0f, 0.0f},
        {"acos -1", mrvAcos(-1.0f), float(kPi), 0.0f},
        {"acos 0.5", mrvAcos(0.5f), float(kPi / 3), 1e-7f},
        {"atan2 y first", mrvAtan2(1.0f, 0.0f), float(kPi / 2), 0.0f},
        {"atan2 -x", mrvAtan2(0.0f, -1.0f), float(kPi), 0.0f},
        {"fastlog2 1", mrvFastLog2(1.0f), 0.0f, 0.0f},
        {"fastlog2 8", mrvFastLog2(8.0f), 3.0f, 0.0f},
        {"fastlog2 -8", mrvFastLog2(-8.0f), 3.0f, 0.0f},
        {"fastlog2 0", mrvFastLog2(0.0f), -127.0f, 0.0f},
        {"fastexp2 3", mrvFastExp2(3.0f), 8.0f, 0.0f},
        {"fastexp2 -1", mrvFastExp2(-1.0f), 0.5f, 0.0f},
        {"fastexp2 0.001", mrvFastExp2(0.001f), mrvExp2(0.001f), 0.0f},
        {"fastexp2 200", mrvFastExp2(200.0f), kInf, 0.0f},
        {"fastexp2 -200", mrvFastExp2(-200.0f), 0.0f, 0.0f},
        {"fastdb 0", mrvFastDbToLinear(0.0f), 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        // Exact rows pin behaviour: mrvFastLog2(-8) gives 3, so the fast log ignores the sign, and
        // mrvFastLog2(0) gives -127 rather than -inf.
        if (c.tol == 0.0f) EXPECT_EQ(c.got, c.want) << c.what;
        else EXPECT_NEAR(c.got, c.want, c.tol) << c.what;
    }
    // NaN never compares equal, so it is checked with isnan outside the table.
    EXPECT_TRUE(std::isnan(mrvLog2(-1.0f)));
    EXPECT_EQ(mrvLog2(0.0f), -kInf);
}

TEST(MathHelpers, FloatToIntTruncatesUnderEveryRoundingModeAndRestoresIt) {
    struct Case { float in; int32_t want; };
    // Fractions truncate toward zero in both directions. 2147483648.0f is one past INT32_MAX and,
    // like -3e9, the infinities and NaN, yields INT32_MIN.
    const Case cases[] = {
        {2.9f, 2}, {-2.9f, -2}, {0.5f, 0}, {-0.5f, 0}, {2147483520.0f, 2147483520},
        {-2147483648.0f, INT32_MIN}, {2147483648.0f, INT32_MIN}, {-3e9f, INT32_MIN},
        {kInf, INT32_MIN}, {-kInf, INT32_MIN}, {std::numeric_limits<float>::quiet_NaN(), INT32_MIN},
    };
    // Each mode is set before the calls. The check after them shows the conversion leaves the
    // caller's rounding mode as it found it.
    for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const Case& c : cases) EXPECT_EQ(mrvFloatToInt(c.in), c.want) << c.in << " mode " << mode;
        EXPECT_EQ(std::fegetround(), mode);
    }
    // Puts back round-to-nearest so later tests in the same process are not run under FE_DOWNWARD
    // or another leftover mode.
    std::fesetround(FE_TONEAREST);
}

TEST(MathHelpers, ExactFunctionsMatchDoubleReferenceRoundedOnce) {
    // On the x87 unit the double steps keep extended precision, so the float
    // result may round once from a value a double would have rounded first.
    using test::stored;
    using test::ulpDistance;
    // x is re-stored each step so the accumulated loop value is the float actually tested, not a
    // wider intermediate.
    for (float x = -60.0f; x <= 60.0f; x += 0.37f) {
        x = stored(x);
        EXPECT_LE(ulpDistance(mrvExp2(x), float(std::exp2(double(x)))), test::kEvalUlps) << x;
        // The reference rounds the scaled exponent to float first and then takes exp2 in double.
        const float p = stored(float(double(x) * 0.16609640419483185));
        EXPECT_LE(ulpDistance(mrvDbToLinear(x), float(std::exp2(double(p)))), test::kEvalUlps) << x;
    }
    // The multiplicative step of 1.7 samples 1e-6 to 1e6 evenly in log scale.
    for (float x = 1e-6f; x < 1e6f; x *= 1.7f) {
        x = stored(x);
        EXPECT_LE(ulpDistance(mrvLog2(x), float(std::log2(double(x)))), test::kEvalUlps) << x;
    }
}

TEST(MathHelpers, FastFunctionsStayWithinOneTableStep) {
    // A mantissa step of 1/512 is worth log2(1 + 1/512) in log2, about 0.0028. The fast log may
    // sit below the true value by up to that much, and never above it.
    const double logStep = std::log2(1.0 + 1.0 / 512);
    const double expFactor = std::exp2(1.0 / 512);
    for (float x = 1e-3f; x < 1e5f; x *= 1.013f) {
        const double ref = std::log2(double(x));
        EXPECT_LE(ref - mrvFastLog2(x), logStep + 1e-6) << x;
        EXPECT_GE(ref - mrvFastLog2(x), -1e-6) << x; // dropped bits only lower it
    }
    // The fast exp2 may be off by a factor of up to 2^(1/512) either way, so the check is on the
    // ratio rather than the difference.
    for (float x = -40.0f; x <= 40.0f; x += 0.0173f) {
        const double ratio = double(mrvFastExp2(x)) / std::exp2(double(x));
        EXPECT_LE(ratio, expFactor * (1 + 1e-6)) << x;
        EXPECT_GE(ratio, 1 / expFactor / (1 + 1e-6)) << x;
    }
    for (float dB = -100.0f; dB <= 20.0f; dB += 0.5f) {
        const double ratio = double(mrvFastDbToLinear(dB)) / std::pow(10.0, dB / 20.0);
        EXPECT_NEAR(ratio, 1.0, 3e-3) << dB;
    }
}

TEST(MathHelpers, ConcurrentTableInitialisationGivesOneResult) {
    std::vector<std::thread> threads;
    std::vector<float> results(8);
    // Eight threads race to initialise the tables and use them at once. Every thread must get the
    // same sum, so a racing setup must not leave partial tables.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &results] {
            mrvInitLog2Exp2Tables();
            results[t] = mrvFastExp2(5.3f) + mrvFastLog2(77.0f);
        });
    for (auto& t : threads) t.join();
    for (float r : results) EXPECT_EQ(r, results[0]);
}

} // namespace
} // namespace mrv
