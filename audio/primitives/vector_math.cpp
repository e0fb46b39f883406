// Generic reductions and element-wise functions: sums, norms, extremes,
// squares and roots, exponentials, cosines, dot products.
#include "audio/primitives/vector_checks.h"
#include "audio/primitives/vector_forms.h"

#include <cmath>

namespace mrv::gen {
namespace {

// Applies op to each element and writes it back; element i is read before its own slot is written,
// so no scratch buffer is needed.
template <class Op> int unaryInPlace(float* srcDst, int len, Op op) {
    // A nonzero status from the argument check is returned as is, and nothing is written.
    if (int s = checkArgs(len, srcDst)) return s;
    for (int i = 0; i < len; ++i) srcDst[i] = op(srcDst[i]);
    return kMrvStsNoErr;
}

// Same loop as unaryInPlace with separate source and destination; src equal to dst also works
// because element i is read before dst[i] is written.
template <class Op> int unary(const float* src, float* dst, int len, Op op) {
    if (int s = checkArgs(len, src, dst)) return s;
    for (int i = 0; i < len; ++i) dst[i] = op(src[i]);
    return kMrvStsNoErr;
}

} // namespace

// Accumulates in float from left to right, and the hint is ignored. For example, {1e8, 1, -1e8}
// sums to 0, because the 1 is lost when it is added to 1e8.
int mrvsSum_32f(const float* src, int len, float* sum, int /*hint*/) {
    if (int s = checkArgs(len, src, sum)) return s;
    float acc = 0.0f;
    for (int i = 0; i < len; ++i) acc += src[i];
    *sum = acc;
    return kMrvStsNoErr;
}

// Gets the sum through mrvsSum_32f, then divides it by len in float.
int mrvsMean_32f(const float* src, int len, float* mean, int hint) {
    float sum = 0.0f;
    // A null mean is passed on as a null sum output, so mrvsSum_32f's argument check sees the
    // caller's null rather than the address of the local sum.
    if (int s = mrvsSum_32f(src, len, mean == nullptr ? nullptr : &sum, hint)) return s;
    *mean = sum / static_cast<float>(len);
    return kMrvStsNoErr;
}

int mrvsSqr_32f_I(float* srcDst, int len) { return unaryInPlace(srcDst, len, [](float x) { return x * x; }); }
int mrvsSqr_32f(const float* src, float* dst, int len) { return unary(src, dst, len, [](float x) { return x * x; }); }
int mrvsSqrt_32f_I(float* srcDst, int len) { return unaryInPlace(srcDst, len, [](float x) { return std::sqrt(x); }); }
int mrvsSqrt_32f(const float* src, float* dst, int len) {
    return unary(src, dst, len, [](float x) { return std::sqrt(x); });
}

int mrvsNorm_L2_16s32f(const int16_t* src, int len, float* norm) {
    if (int s = checkArgs(len, src, norm)) return s;
    // Squares of 16-bit values summed exactly in double.
    double acc = 0.0;
    // Example: {3, -4} gives 9 + 16 = 25 and a norm of 5.
    for (int i = 0; i < len; ++i) acc += double(src[i]) * double(src[i]);
    *norm = static_cast<float>(std::sqrt(acc));
    return kMrvStsNoErr;
}

// Squares are summed in float in index order, so rounding can differ from a form that keeps
// several partial sums.
int mrvsNorm_L2_32f(const float* src, int len, float* norm) {
    if (int s = checkArgs(len, src, norm)) return s;
    float acc = 0.0f;
    for (int i = 0; i < len; ++i) acc += src[i] * src[i];
    *norm = std::sqrt(acc);
    return kMrvStsNoErr;
}

// Strict > keeps the first position of a tie: {1, 3, 3} gives max 3 at index 1. src[0] is read
// even when the loop does not run, as for len 1.
int mrvsMaxIndx_32f(const float* src, int len, float* max, int* index) {
    if (int s = checkArgs(len, src, max, index)) return s;
    int best = 0;
    for (int i = 1; i < len; ++i)
        if (src[i] > src[best]) best = i;
    *max = src[best];
    *index = best;
    return kMrvStsNoErr;
}

// Mirrors mrvsMaxIndx_32f with strict <, so the first of equal minima wins: {2, 0, 0} gives index
// 1.
int mrvsMinIndx_32f(const float* src, int len, float* min, int* index) {
    if (int s = checkArgs(len, src, min, index)) return s;
    int best = 0;
    for (int i = 1; i < len; ++i)
        if (src[i] < src[best]) best = i;
    *min = src[best];
    *index = best;
    return kMrvStsNoErr;
}

int mrvsMin_32f(const float* src, int len, float* min) {
    int index = 0;
    // Uses a local index that the caller never sees. A null min passes a null index too, so the
    // check sees the caller's null.
    return mrvsMinIndx_32f(src, len, min, min == nullptr ? nullptr : &index);
}

// exp and cos are the <cmath> functions, applied to one element at a time.
int mrvsExp_32f_I(float* srcDst, int len) { return unaryInPlace(srcDst, len, [](float x) { return std::exp(x); }); }
int mrvsExp_32f(const float* src, float* dst, int len) { return unary(src, dst, len, [](float x) { return std::exp(x); }); }
int mrvsCos_32f(const float* src, float* dst, int len) { return unary(src, dst, len, [](float x) { return std::cos(x); }); }

// Plain float dot product, accumulated from left to right.
int mrvsDotProd_32f(const float* src1, const float* src2, int len, float* dp) {
    if (int s = checkArgs(len, src1, src2, dp)) return s;
    float acc = 0.0f;
    for (int i = 0; i < len; ++i) acc += src1[i] * src2[i];
    *dp = acc;
    return kMrvStsNoErr;
}

// The dot product has no conjugation: each term is the full complex product src1[i]*src2[i].
// Example: (1,2) and (3,4) give re = 3 - 8 = -5 and im = 4 + 6 = 10.
int mrvsDotProd_32fc(const Mrv32fc* src1, const Mrv32fc* src2, int len, Mrv32fc* dp) {
    if (int s = checkArgs(len, src1, src2, dp)) return s;
    float re = 0.0f, im = 0.0f;
    for (int i = 0; i < len; ++i) {
        re += src1[i].re * src2[i].re - src1[i].im * src2[i].im;
        im += src1[i].re * src2[i].im + src1[i].im * src2[i].re;
    }
    *dp = {re, im};
    return kMrvStsNoErr;
}

// Takes the element-wise maximum into srcDst; strict > leaves srcDst unchanged on ties.
int mrvsMaxEvery_32f_I(const float* src, float* srcDst, int len) {
    if (int s = checkArgs(len, src, srcDst)) return s;
    for (int i = 0; i < len; ++i)
        if (src[i] > srcDst[i]) srcDst[i] = src[i];
    return kMrvStsNoErr;
}

// Takes the element-wise minimum into srcDst; on ties srcDst is again left unchanged.
int mrvsMinEvery_32f_I(const float* src, float* srcDst, int len) {
    if (int s = checkArgs(len, src, srcDst)) return s;
    for (int i = 0; i < len; ++i)
        if (src[i] < srcDst[i]) srcDst[i] = src[i];
    return kMrvStsNoErr;
}

} // namespace mrv::gen
