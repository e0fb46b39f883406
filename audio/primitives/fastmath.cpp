#include "audio/primitives/fastmath.h"

#include <bit>
#include <cmath>
#include <limits>

#include "audio/primitives/build_once.h"

namespace mrv {
namespace {

constexpr int kTableSize = 512;
float g_log2Table[kTableSize];
float g_exp2Table[kTableSize];

void buildTables() {
    for (int i = 0; i < kTableSize; ++i) {
        g_log2Table[i] = mrvLog2(1.0f + float(i) / kTableSize);
        g_exp2Table[i] = mrvExp2(float(i) / kTableSize);
    }
}

int unbiasedExponent(uint32_t bits) { return int((bits >> 23) & 0xFF) - 127; }

} // namespace

float mrvLog2(float x) { return float(std::log2(double(x))); }

float mrvExp2(float x) {
    // 2^x split as 2^r * 2^f with r the nearest integer, so the fractional
    // power stays in [-0.5, 0.5] where it is most accurate.
    const double xd = x;
    if (!std::isfinite(xd)) return float(std::exp2(xd));
    const double r = std::nearbyint(xd);
    const double f = xd - r;
    const double clampedR = std::fmin(std::fmax(r, -2000.0), 2000.0);
    return float(std::ldexp(std::exp2(f), int(clampedR)));
}

float mrvDbToLinear(float dB) { return mrvExp2(float(double(dB) * kDbToLog2)); }

int32_t mrvFloatToInt(float x) {
    // A C++ cast truncates toward zero without touching the rounding mode;
    // out-of-range values are answered here because the cast would be undefined.
    if (x >= -2147483648.0f && x < 2147483648.0f) return int32_t(x);
    return std::numeric_limits<int32_t>::min();
}

float mrvHypot(float a, float b) {
    const double ad = a, bd = b;
    return float(std::sqrt(ad * ad + bd * bd));
}

float mrvAtan2(float y, float x) { return float(std::atan2(double(y), double(x))); }

float mrvAcos(float x) {
    const double xd = x;
    return float(std::atan2(std::sqrt(1.0 - xd * xd), xd));
}

void mrvInitLog2Exp2Tables() { buildOnce<buildTables>(); }

float mrvFastLog2(float x) {
    mrvInitLog2Exp2Tables();
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const uint32_t m9 = (bits >> 14) & 0x1FF;
    return g_log2Table[m9] + float(unbiasedExponent(bits));
}

float mrvFastExp2(float x) {
    mrvInitLog2Exp2Tables();
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    if (unbiasedExponent(bits) <= -9) return mrvExp2(x);
    const float a = std::fabs(x);
    int n = 128;
    uint32_t k = 0;
    if (a < 128.0f) { // also false for NaN
        n = int(a);
        k = uint32_t(std::floor(double(a) * kTableSize)) % kTableSize;
    }
    // 2^n built from its exponent field; n == 128 is the infinity pattern.
    const float pow2n = std::bit_cast<float>(uint32_t(n + 127) << 23);
    float result = pow2n * g_exp2Table[k];
    if (x < 0) result = 1.0f / result;
    return result;
}

float mrvFastDbToLinear(float dB) { return mrvFastExp2(float(double(dB) * kDbToLog2)); }

} // namespace mrv
