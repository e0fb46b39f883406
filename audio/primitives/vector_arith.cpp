// Generic element-wise arithmetic: add, subtract, multiply, divide, absolute
// value, shifts and weighted sums.
#include "audio/primitives/vector_checks.h"
#include "audio/primitives/vector_forms.h"

#include <cmath>

namespace mrv::gen {
namespace {

// srcDst[i] = op(srcDst[i], src[i])
template <class T, class Op> int inPlace(const T* src, T* srcDst, int len, Op op) {
    // checkArgs returns a nonzero status before the loop, so a refused call writes nothing. Each
    // element of srcDst and src is read before it is stored, so src may equal srcDst.
    if (int s = checkArgs(len, src, srcDst)) return s;
    for (int i = 0; i < len; ++i) srcDst[i] = op(srcDst[i], src[i]);
    return kMrvStsNoErr;
}

// dst[i] = op(src1[i], src2[i])
template <class T, class Op> int binary(const T* src1, const T* src2, T* dst, int len, Op op) {
    // All three pointers go through the same check.
    if (int s = checkArgs(len, src1, src2, dst)) return s;
    for (int i = 0; i < len; ++i) dst[i] = op(src1[i], src2[i]);
    return kMrvStsNoErr;
}

// srcDst[i] = op(srcDst[i]); nothing at all when skip is true.
template <class T, class Op> int unaryInPlace(T* srcDst, int len, bool skip, Op op) {
    // skip is tested only after the argument checks, so an identity constant still gets the
    // pointer and length errors.
    if (int s = checkArgs(len, srcDst)) return s;
    if (skip) return kMrvStsNoErr;
    for (int i = 0; i < len; ++i) srcDst[i] = op(srcDst[i]);
    return kMrvStsNoErr;
}

// This is the out-of-place counterpart of unaryInPlace. It has no skip, because dst must always be
// written.
template <class T, class Op> int unary(const T* src, T* dst, int len, Op op) {
    if (int s = checkArgs(len, src, dst)) return s;
    for (int i = 0; i < len; ++i) dst[i] = op(src[i]);
    return kMrvStsNoErr;
}

// This is the complex product. Example: (1+2i)(3+4i) gives re = 3 - 8 = -5 and im = 4 + 6 = 10.
// Both terms are symmetric in a and b, so swapping the arguments gives the same bits.
Mrv32fc cmul(Mrv32fc a, Mrv32fc b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + b.re * a.im};
}

} // namespace

int mrvsAdd_16s_I(const int16_t* src, int16_t* srcDst, int len) {
    // The sum wraps around: computed in 32 bits, the low 16 kept.
    return inPlace(src, srcDst, len, [](int16_t d, int16_t s) {
        // Example: 32767 + 1 is 32768 in 32 bits, and its low 16 bits read back as -32768.
        return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(d) + static_cast<uint32_t>(s)));
    });
}

// The 16-bit source is sign-extended before the unsigned add. So -1 becomes 0xFFFFFFFF and lowers
// srcDst by one modulo 2^32, and INT32_MAX + 1 gives INT32_MIN.
int mrvsAdd_16s32s_I(const int16_t* src, int32_t* srcDst, int len) {
    if (int s = checkArgs(len, src, srcDst)) return s;
    // Wrapping 32-bit sum: an overflow must not be undefined behaviour.
    for (int i = 0; i < len; ++i)
        srcDst[i] = static_cast<int32_t>(static_cast<uint32_t>(srcDst[i]) + static_cast<uint32_t>(int32_t(src[i])));
    return kMrvStsNoErr;
}

int mrvsAdd_32f_I(const float* src, float* srcDst, int len) {
    return inPlace(src, srcDst, len, [](float d, float s) { return d + s; });
}
int mrvsAdd_32f(const float* src1, const float* src2, float* dst, int len) {
    return binary(src1, src2, dst, len, [](float a, float b) { return a + b; });
}
int mrvsAdd_32fc_I(const Mrv32fc* src, Mrv32fc* srcDst, int len) {
    return inPlace(src, srcDst, len, [](Mrv32fc d, Mrv32fc s) { return Mrv32fc{d.re + s.re, d.im + s.im}; });
}

int mrvsAddC_32f_I(float value, float* srcDst, int len) {
    // Adding 0 skips all writes; -0.0f also compares equal to 0.0f and is skipped.
    return unaryInPlace(srcDst, len, value == 0.0f, [value](float d) { return d + value; });
}
int mrvsAddC_32f(const float* src, float value, float* dst, int len) {
    return unary(src, dst, len, [value](float s) { return s + value; });
}
int mrvsAddC_64f_I(double value, double* srcDst, int len) {
    return unaryInPlace(srcDst, len, value == 0.0, [value](double d) { return d + value; });
}

int mrvsSub_32f_I(const float* src, float* srcDst, int len) {
    return inPlace(src, srcDst, len, [](float d, float s) { return d - s; });
}
int mrvsSub_32f(const float* src1, const float* src2, float* dst, int len) {
    // The second source is the minuend. Example: src1 = 1 and src2 = 5 give 4.
    return binary(src1, src2, dst, len, [](float a, float b) { return b - a; });
}
int mrvsSub_32fc_I(const Mrv32fc* src, Mrv32fc* srcDst, int len) {
    return inPlace(src, srcDst, len, [](Mrv32fc d, Mrv32fc s) { return Mrv32fc{d.re - s.re, d.im - s.im}; });
}
int mrvsSub_32fc(const Mrv32fc* src1, const Mrv32fc* src2, Mrv32fc* dst, int len) {
    // The complex form uses the same order, src2 - src1.
    return binary(src1, src2, dst, len, [](Mrv32fc a, Mrv32fc b) { return Mrv32fc{b.re - a.re, b.im - a.im}; });
}

int mrvsSubC_32f_I(float value, float* srcDst, int len) {
    return unaryInPlace(srcDst, len, value == 0.0f, [value](float d) { return d - value; });
}
int mrvsSubC_32f(const float* src, float value, float* dst, int len) {
    return unary(src, dst, len, [value](float s) { return s - value; });
}
int mrvsSubC_32fc_I(Mrv32fc value, Mrv32fc* srcDst, int len) {
    return unaryInPlace(srcDst, len, value.re == 0.0f && value.im == 0.0f,
                        [value](Mrv32fc d) { return Mrv32fc{d.re - value.re, d.im - value.im}; });
}
int mrvsSubC_32fc(const Mrv32fc* src, Mrv32fc value, Mrv32fc* dst, int len) {
    return unary(src, dst, len, [value](Mrv32fc s) { return Mrv32fc{s.re - value.re, s.im - value.im}; });
}
int mrvsSubCRev_32f_I(float value, float* srcDst, int len) {
    // Never skipped, because value - d is not an identity for any value.
    return unaryInPlace(srcDst, len, false, [value](float d) { return value - d; });
}
int mrvsSubCRev_32f(const float* src, float value, float* dst, int len) {
    return unary(src, dst, len, [value](float s) { return value - s; });
}
int mrvsSubC_64f_I(double value, double* srcDst, int len) {
    return unaryInPlace(srcDst, len, value == 0.0, [value](double d) { return d - value; });
}
int mrvsSubCRev_64f_I(double value, double* srcDst, int len) {
    return unaryInPlace(srcDst, len, false, [value](double d) { return value - d; });
}

int mrvsMul_32f_I(const float* src, float* srcDst, int len) {
    return inPlace(src, srcDst, len, [](float d, float s) { return d * s; });
}
int mrvsMul_32f(const float* src1, const float* src2, float* dst, int len) {
    return binary(src1, src2, dst, len, [](float a, float b) { return a * b; });
}
int mrvsMul_32fc_I(const Mrv32fc* src, Mrv32fc* srcDst, int len) {
    // The argument order of cmul makes no difference here; see cmul.
    return inPlace(src, srcDst, len, [](Mrv32fc d, Mrv32fc s) { return cmul(s, d); });
}
int mrvsMul_32fc(const Mrv32fc* src1, const Mrv32fc* src2, Mrv32fc* dst, int len) {
    return binary(src1, src2, dst, len, [](Mrv32fc a, Mrv32fc b) { return cmul(a, b); });
}
int mrvsMulC_32f_I(float value, float* srcDst, int len) {
    // With value 1.0 the array is left untouched.
    return unaryInPlace(srcDst, len, value == 1.0f, [value](float d) { return d * value; });
}
int mrvsMulC_32f(const float* src, float value, float* dst, int len) {
    return unary(src, dst, len, [value](float s) { return value * s; });
}
int mrvsMulC_32fc_I(Mrv32fc value, Mrv32fc* srcDst, int len) {
    // The skip happens only for exactly (1, 0).
    return unaryInPlace(srcDst, len, value.re == 1.0f && value.im == 0.0f,
                        [value](Mrv32fc d) { return cmul(d, value); });
}

int mrvsDiv_32f_I(const float* src, float* srcDst, int len) {
    return inPlace(src, srcDst, len, [](float d, float s) { return d / s; });
}
int mrvsDiv_32f(const float* src1, const float* src2, float* dst, int len) {
    // The second source is divided by the first. Example: src1 = 2 and src2 = 6 give 3.
    return binary(src1, src2, dst, len, [](float a, float b) { return b / a; });
}
int mrvsDivC_32f_I(float value, float* srcDst, int len) {
    // The division becomes a multiply by a reciprocal computed once, before the checks. Example:
    // value 4 gives r = 0.25, so 2 becomes 0.5.
    const float r = 1.0f / value;
    return unaryInPlace(srcDst, len, value == 1.0f, [r](float d) { return d * r; });
}
int mrvsDivC_32fc_I(Mrv32fc value, Mrv32fc* srcDst, int len) {
    // The reciprocal is conj(v) / |v|^2. Example: v = (0, 2) gives m = 4 and r = (0, -0.5), and d
    // = (0, 2) times r is (1, 0).
    const float m = value.re * value.re + value.im * value.im;
    const Mrv32fc r{value.re / m, -value.im / m};
    return unaryInPlace(srcDst, len, value.re == 1.0f && value.im == 0.0f,
                        [r](Mrv32fc d) { return cmul(d, r); });
}
int mrvsDivC_64f_I(double value, double* srcDst, int len) {
    // This is the same reciprocal multiply in double precision.
    const double r = 1.0 / value;
    return unaryInPlace(srcDst, len, value == 1.0, [r](double d) { return d * r; });
}

int mrvsAbs_32f_I(float* srcDst, int len) {
    return unaryInPlace(srcDst, len, false, [](float d) { return std::fabs(d); });
}
int mrvsAbs_32f(const float* src, float* dst, int len) {
    return unary(src, dst, len, [](float s) { return std::fabs(s); });
}

int mrvsLShiftC_32s_I(int shift, int32_t* srcDst, int len) {
    // The count is masked to 0..31 and the shift is done in unsigned, so bits shifted out are
    // dropped. Example: shift 33 gives 1, shift -1 gives 31, and a multiple of 32 skips the loop.
    const unsigned n = static_cast<unsigned>(shift) & 31u;
    return unaryInPlace(srcDst, len, n == 0,
                        [n](int32_t d) { return static_cast<int32_t>(static_cast<uint32_t>(d) << n); });
}
int mrvsRShiftC_32s_I(int shift, int32_t* srcDst, int len) {
    const unsigned n = static_cast<unsigned>(shift) & 31u;
    // d is signed, so the right shift is arithmetic (fixed by C++20). Example: -8 >> 1 is -4. The
    // count is masked as in the left shift.
    return unaryInPlace(srcDst, len, n == 0, [n](int32_t d) { return static_cast<int32_t>(d >> n); });
}

int mrvsAddWeighted_32f(const float* src1, float a, const float* src2, float b, float* dst, unsigned len) {
    // Unsigned lengths cannot be negative, so after the pointer checks only 0 is refused.
    if (src1 == nullptr || src2 == nullptr || dst == nullptr) return kMrvStsNullPtrErr;
    if (len == 0) return kMrvStsSizeErr;
    for (unsigned i = 0; i < len; ++i) dst[i] = a * src1[i] + b * src2[i];
    return kMrvStsNoErr;
}
int mrvsAddProductC_32f(const float* src1, float value, const float* src2, float* dst, unsigned len) {
    // This follows the same check order as mrvsAddWeighted_32f.
    if (src1 == nullptr || src2 == nullptr || dst == nullptr) return kMrvStsNullPtrErr;
    if (len == 0) return kMrvStsSizeErr;
    for (unsigned i = 0; i < len; ++i) dst[i] = value * src1[i] + src2[i];
    return kMrvStsNoErr;
}

} // namespace mrv::gen
