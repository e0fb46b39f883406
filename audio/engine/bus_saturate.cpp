/*
 * Saturating sample conversions: float to int32, shift left by 8 onto the 24-bit scale, add, and
 * narrow back to 16 bits. Each public function calls through a table chosen once, on first use,
 * between the SSE2 forms and portable loops, depending on the processor. The one exception is
 * addIntShiftedAndFloatSat, which always runs its own scalar loop.
 */
#include "audio/engine/bus_saturate.h"

#include <cmath>
#include <limits>

#include "audio/engine/bus_saturate_forms.h"
#include "audio/primitives/cpu_features.h"

namespace mrv {

namespace {
constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
constexpr int64_t kMin = std::numeric_limits<int32_t>::min();

// Values outside the int32 range clamp to its nearest end.
int32_t sat(int64_t v) { return v > kMax ? int32_t(kMax) : v < kMin ? int32_t(kMin) : int32_t(v); }
} // namespace

int32_t floatToIntSat(float x) {
    // NaN becomes 0, and values at or beyond ±2^31 clamp. Values in range truncate toward zero, so
    // -1.7 becomes -1.
    if (std::isnan(x)) return 0;
    if (x >= 2147483648.0f) return int32_t(kMax);
    if (x <= -2147483648.0f) return int32_t(kMin);
    return int32_t(x);
}

namespace generic {

void floatToIntSat(int32_t* dst, const float* src, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = mrv::floatToIntSat(src[i]);
}

void shiftLeft8Sat(int32_t* dst, const int32_t* src, int32_t n) {
    // The product is formed in 64 bits, so 0x00800000 × 256 = 2^31 clamps to the int32 maximum
    // instead of wrapping.
    for (int32_t i = 0; i < n; ++i) dst[i] = sat(int64_t(src[i]) * 256);
}

void addSat(int32_t* dst, const int32_t* a, const int32_t* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i) dst[i] = sat(int64_t(a[i]) + b[i]);
}

void narrowTo16(int16_t* dst, const int32_t* src, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        // The shift takes the 24-bit scale back to 16 bits; for example, 0x00900000 becomes 36864
        // and is clamped to 32767.
        const int32_t v = src[i] >> 8;
        dst[i] = int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
}

} // namespace generic

namespace {

// The forms for this processor, chosen once per process at the first call.
struct Forms {
    void (*floatToInt)(int32_t*, const float*, int32_t);
    void (*shiftLeft8)(int32_t*, const int32_t*, int32_t);
    void (*add)(int32_t*, const int32_t*, const int32_t*, int32_t);
    void (*narrow)(int16_t*, const int32_t*, int32_t);
};

const Forms& forms() {
    // The choice is made in a function-local static, so it runs once at the first call and every
    // later call reuses it.
    static const Forms chosen = CpuFeatures().hasSse2()
                                    ? Forms{&sse2::floatToIntSat, &sse2::shiftLeft8Sat, &sse2::addSat, &sse2::narrowTo16}
                                    : Forms{&generic::floatToIntSat, &generic::shiftLeft8Sat, &generic::addSat,
                                            &generic::narrowTo16};
    return chosen;
}

} // namespace

void floatToIntSat(int32_t* dst, const float* src, int32_t n) { forms().floatToInt(dst, src, n); }

void shiftLeft8Sat(int32_t* dst, const int32_t* src, int32_t n) { forms().shiftLeft8(dst, src, n); }

void addIntShiftedAndFloatSat(int32_t* dst, const int32_t* a, const float* b, int32_t n) {
    // a is brought to the 24-bit scale before b is added: a = 100 with b = 0.5 gives 25600 + 0 =
    // 25600.
    for (int32_t i = 0; i < n; ++i) dst[i] = sat(int64_t(a[i]) * 256 + floatToIntSat(b[i]));
}

void addSat(int32_t* dst, const int32_t* a, const int32_t* b, int32_t n) { forms().add(dst, a, b, n); }

void narrowTo16(int16_t* dst, const int32_t* src, int32_t n) { forms().narrow(dst, src, n); }

} // namespace mrv
