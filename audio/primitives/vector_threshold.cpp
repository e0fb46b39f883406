// Generic thresholds: clamps to a level, inversions bounded by a level, and
// replacements below and above two levels.
#include "audio/primitives/vector_checks.h"
#include "audio/primitives/vector_forms.h"

#include <cmath>
#include <limits>

namespace mrv::gen {
namespace {

// 1/x, with |x| <= level giving +-1/level; status +4 for a zero at level 0.
int invertReal(const float* src, float* dst, int len, float level) {
    if (int s = checkArgs(len, src, dst)) return s;
    // A negative level returns an error before any element is written.
    if (level < 0.0f) return kMrvStsThreshNegLevelErr;
    int status = kMrvStsNoErr;
    const float inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < len; ++i) {
        const float x = src[i];
        // Example with level 0.5: 0.25 gives 2, -0.1 gives -2, and 4 gives 0.25. Negative zero
        // takes the positive branch, because -0.0 < 0 is false.
        if (std::fabs(x) <= level) {
            // At level 0 only zeros reach this branch. Each becomes +infinity, and the loop goes
            // on, so the status reports that at least one zero was seen.
            if (level == 0.0f) {
                dst[i] = inf;
                status = kMrvStsInvZero;
            } else {
                dst[i] = x < 0.0f ? -1.0f / level : 1.0f / level;
            }
        } else {
            dst[i] = 1.0f / x;
        }
    }
    return status;
}

// Applies the same thresholds to complex values by magnitude: values below level are scaled to
// magnitude 1/level, and the rest are inverted exactly.
int invertComplex(const Mrv32fc* src, Mrv32fc* dst, int len, float level) {
    if (int s = checkArgs(len, src, dst)) return s;
    if (level < 0.0f) return kMrvStsThreshNegLevelErr;
    int status = kMrvStsNoErr;
    const float inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < len; ++i) {
        const Mrv32fc z = src[i];
        const float m2 = z.re * z.re + z.im * z.im;
        const float m = std::sqrt(m2);
        // The test is on the float square of the magnitude, so a value so small that its squares
        // underflow also counts as zero.
        if (m2 == 0.0f) {
            if (level == 0.0f) {
                dst[i] = {inf, 0.0f};
                status = kMrvStsInvZero;
            } else {
                dst[i] = {1.0f / level, 0.0f};
            }
        } else if (m < level) {
            // Magnitude 1/level along the direction of 1/z = conj(z) / |z|^2.
            const float k = 1.0f / (m * level);
            // Example: z = (0.3, 0.4) with level 1 gives m = 0.5 and k = 2, so the result is (0.6,
            // -0.8), of magnitude 1.
            dst[i] = {z.re * k, -z.im * k};
        } else {
            // Example: z = (3, 4) gives m2 = 25 and the result (0.12, -0.16).
            dst[i] = {z.re / m2, -z.im / m2};
        }
    }
    return status;
}

// Applies op(x, level) to each element; a negative level is an error for both clamps.
template <class Op> int clampTo(const float* src, float* dst, int len, float level, Op op) {
    if (int s = checkArgs(len, src, dst)) return s;
    if (level < 0.0f) return kMrvStsThreshNegLevelErr;
    for (int i = 0; i < len; ++i) dst[i] = op(src[i], level);
    return kMrvStsNoErr;
}

// A NaN fails both comparisons and passes through unchanged.
float atLeast(float x, float level) { return x < level ? level : x; }
float atMost(float x, float level) { return x > level ? level : x; }

// levelLT equal to levelGT is allowed; only a reversed pair is an error.
int replaceOutside(const float* src, float* dst, int len, float levelLT, float valueLT, float levelGT,
                   float valueGT) {
    if (int s = checkArgs(len, src, dst)) return s;
    if (levelGT < levelLT) return kMrvStsThresholdErr;
    for (int i = 0; i < len; ++i) {
        float x = src[i];
        if (x < levelLT) x = valueLT;
        // The upper test sees the value after the lower replacement. With levels 0 and 1, valueLT
        // 5 and valueGT 1, the input -1 becomes 5 and then 1.
        if (x > levelGT) x = valueGT;
        dst[i] = x;
    }
    return kMrvStsNoErr;
}

} // namespace

// The in-place forms pass srcDst as both pointers; each element is read before it is written.
int mrvsThreshold_LTInv_32f_I(float* srcDst, int len, float level) { return invertReal(srcDst, srcDst, len, level); }
int mrvsThreshold_LTInv_32f(const float* src, float* dst, int len, float level) {
    return invertReal(src, dst, len, level);
}
int mrvsThreshold_LTInv_32fc_I(Mrv32fc* srcDst, int len, float level) {
    return invertComplex(srcDst, srcDst, len, level);
}
int mrvsThreshold_LTInv_32fc(const Mrv32fc* src, Mrv32fc* dst, int len, float level) {
    return invertComplex(src, dst, len, level);
}
int mrvsThreshold_LT_32f_I(float* srcDst, int len, float level) { return clampTo(srcDst, srcDst, len, level, atLeast); }
int mrvsThreshold_LT_32f(const float* src, float* dst, int len, float level) {
    return clampTo(src, dst, len, level, atLeast);
}
int mrvsThreshold_GT_32f_I(float* srcDst, int len, float level) { return clampTo(srcDst, srcDst, len, level, atMost); }
int mrvsThreshold_GT_32f(const float* src, float* dst, int len, float level) {
    return clampTo(src, dst, len, level, atMost);
}
int mrvsThreshold_LTValGTVal_32f_I(float* srcDst, int len, float levelLT, float valueLT, float levelGT,
                                   float valueGT) {
    return replaceOutside(srcDst, srcDst, len, levelLT, valueLT, levelGT, valueGT);
}
int mrvsThreshold_LTValGTVal_32f(const float* src, float* dst, int len, float levelLT, float valueLT,
                                 float levelGT, float valueGT) {
    return replaceOutside(src, dst, len, levelLT, valueLT, levelGT, valueGT);
}

} // namespace mrv::gen
