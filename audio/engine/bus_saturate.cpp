#include "audio/engine/bus_saturate.h"

#include <cmath>
#include <limits>

namespace mrv {

namespace {
constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
constexpr int64_t kMin = std::numeric_limits<int32_t>::min();

int32_t sat(int64_t v) { return v > kMax ? int32_t(kMax) : v < kMin ? int32_t(kMin) : int32_t(v); }
} // namespace

int32_t floatToIntSat(float x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483648.0f) return int32_t(kMax);
    if (x <= -2147483648.0f) return int32_t(kMin);
    return int32_t(x);
}

void floatToIntSat(int32_t* dst, const float* src, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = floatToIntSat(src[i]);
}

void shiftLeft8Sat(int32_t* dst, const int32_t* src, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = sat(int64_t(src[i]) * 256);
}

void addIntShiftedAndFloatSat(int32_t* dst, const int32_t* a, const float* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = sat(int64_t(a[i]) * 256 + floatToIntSat(b[i]));
}

void addSat(int32_t* dst, const int32_t* a, const int32_t* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = sat(int64_t(a[i]) + b[i]);
}

void narrowTo16(int16_t* dst, const int32_t* src, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const int32_t v = src[i] >> 8;
        dst[i] = int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
}

} // namespace mrv
