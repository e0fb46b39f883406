// SSE2 element-wise arithmetic; results equal the generic form's.
#include "audio/primitives/vector_sse2_util.h"

namespace mrv::sse2 {
namespace {

// No SIMD constants at namespace scope: their initialisers would run at load
// on processors without SSE2.
__m128 absMask() { return _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)); }

// Complex arrays as float arrays of twice the length; the generic complex
// form finishes an odd last element.
template <class V, class Tail>
int complexInPlace(const Mrv32fc* src, Mrv32fc* srcDst, int len, V op, Tail tail) {
    if (int s = checkArgs(len, src, srcDst)) return s;
    // Each 128-bit register holds two complex values, so n2 rounds len down to an even count; len
    // 5 gives n2 4.
    const int n2 = len & ~1;
    // A non-zero status from checkArgs, meaning a null pointer or a length of zero or less, is
    // returned before any element is read.
    const float* s = &src[0].re;
    // Both arrays are walked as plain floats, so complex index i starts at float offset 2 * i and
    // one load covers elements i and i + 1.
    float* d = &srcDst[0].re;
    for (int i = 0; i < n2; i += 2) st(d + 2 * i, op(ld(d + 2 * i), ld(s + 2 * i)));
    // Since n2 is even, at most one element is left over, and the generic form finishes it with a
    // length of 1.
    if (len > n2) tail(src + n2, srcDst + n2, 1);
    return kMrvStsNoErr;
}

template <class V, class Tail>
int complexBinary(const Mrv32fc* src1, const Mrv32fc* src2, Mrv32fc* dst, int len, V op, Tail tail) {
    // The same split as the in-place form: two complex values per register and one odd element
    // handed to the generic code.
    if (int s = checkArgs(len, src1, src2, dst)) return s;
    const int n2 = len & ~1;
    for (int i = 0; i < n2; i += 2) st(&dst[i].re, op(ld(&src1[i].re), ld(&src2[i].re)));
    if (len > n2) tail(src1 + n2, src2 + n2, dst + n2, 1);
    return kMrvStsNoErr;
}

template <class V, class Tail> int complexUnaryInPlace(Mrv32fc* srcDst, int len, bool skip, V op, Tail tail) {
    if (int s = checkArgs(len, srcDst)) return s;
    // A true skip flag means the operation would leave every element as it is, so only the
    // argument check runs and a bad pointer or length still reports its error.
    if (skip) return kMrvStsNoErr;
    const int n2 = len & ~1;
    for (int i = 0; i < n2; i += 2) st(&srcDst[i].re, op(ld(&srcDst[i].re)));
    if (len > n2) tail(srcDst + n2, 1);
    return kMrvStsNoErr;
}

template <class V, class Tail>
int complexUnary(const Mrv32fc* src, Mrv32fc* dst, int len, V op, Tail tail) {
    if (int s = checkArgs(len, src, dst)) return s;
    const int n2 = len & ~1;
    for (int i = 0; i < n2; i += 2) st(&dst[i].re, op(ld(&src[i].re)));
    // As in the other complex helpers, the tail call covers a single element, so its status is not
    // needed and the result is no error.
    if (len > n2) tail(src + n2, dst + n2, 1);
    return kMrvStsNoErr;
}

// Repeats one complex value in both halves of a register, matching the layout of two adjacent
// elements so one lane-wise operation covers both.
__m128 pairOf(Mrv32fc v) { return _mm_setr_ps(v.re, v.im, v.re, v.im); }

} // namespace

int mrvsAdd_16s_I(const int16_t* src, int16_t* srcDst, int len) {
    if (int s = checkArgs(len, src, srcDst)) return s;
    // Eight 16-bit lanes fit per register; len 13 gives n8 8, and the generic code takes the last
    // 5.
    const int n8 = len & ~7;
    // _mm_add_epi16 wraps modulo 2^16, so 32767 + 1 stores -32768.
    for (int i = 0; i < n8; i += 8) sti(srcDst + i, _mm_add_epi16(ldi(srcDst + i), ldi(src + i)));
    if (len > n8) gen::mrvsAdd_16s_I(src + n8, srcDst + n8, len - n8);
    return kMrvStsNoErr;
}

int mrvsAdd_16s32s_I(const int16_t* src, int32_t* srcDst, int len) {
    if (int s = checkArgs(len, src, srcDst)) return s;
    const int n8 = len & ~7;
    for (int i = 0; i < n8; i += 8) {
        const __m128i x = ldi(src + i);
        // Unpacking x with itself puts each 16-bit sample in both halves of a 32-bit lane, and the
        // arithmetic shift by 16 sign-extends it: -2 (0xFFFE) becomes 0xFFFEFFFE and then
        // 0xFFFFFFFE, which is -2 as a 32-bit value.
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
        // The high four samples take the same path into the second group of four 32-bit sums.
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
        sti(srcDst + i, _mm_add_epi32(ldi(srcDst + i), lo));
        sti(srcDst + i + 4, _mm_add_epi32(ldi(srcDst + i + 4), hi));
    }
    if (len > n8) gen::mrvsAdd_16s32s_I(src + n8, srcDst + n8, len - n8);
    return kMrvStsNoErr;
}

int mrvsAdd_32f_I(const float* src, float* srcDst, int len) {
    // The generic function is passed as the handler for the elements left after whole blocks of
    // four, in the same way as the complex helpers above.
    return inPlace4(src, srcDst, len, [](__m128 d, __m128 s) { return _mm_add_ps(d, s); }, gen::mrvsAdd_32f_I);
}
int mrvsAdd_32f(const float* src1, const float* src2, float* dst, int len) {
    return binary4(src1, src2, dst, len, [](__m128 a, __m128 b) { return _mm_add_ps(a, b); }, gen::mrvsAdd_32f);
}
int mrvsAdd_32fc_I(const Mrv32fc* src, Mrv32fc* srcDst, int len) {
    // Complex addition is lane-wise, so the plain float add serves real and imaginary parts alike.
    return complexInPlace(src, srcDst, len, [](__m128 d, __m128 s) { return _mm_add_ps(d, s); }, gen::mrvsAdd_32fc_I);
}

int mrvsAddC_32f_I(float value, float* srcDst, int len) {
    const __m128 v = _mm_set1_ps(value);
    // A zero value is passed as the skip flag, because adding zero is treated as leaving the data
    // unchanged; the tail lambda captures value because the generic form takes it as its first
    // argument.
    return unaryInPlace4(srcDst, len, value == 0.0f, [v](__m128 d) { return _mm_add_ps(d, v); },
                         [value](float* p, int n) { return gen::mrvsAddC_32f_I(value, p, n); });
}
int mrvsAddC_32f(const float* src, float value, float* dst, int len) {
    const __m128 v = _mm_set1_ps(value);
    return unary4(src, dst, len, [v](__m128 s) { return _mm_add_ps(s, v); },
                  [value](const float* s, float* d, int n) { return gen::mrvsAddC_32f(s, value, d, n); });
}
int mrvsAddC_64f_I(double value, double* srcDst, int len) {
    const __m128d v = _mm_set1_pd(value);
    // Doubles fill a register two at a time, so this uses the two-lane helper with the same skip
    // rule as the float form.
    return unaryInPlace2d(srcDst, len, value == 0.0, [v](__m128d d) { return _mm_add_pd(d, v); },
                          [value](double* p, int n) { return gen::mrvsAddC_64f_I(value, p, n); });
}

int mrvsSub_32f_I(const float* src, float* srcDst, int len) {
    return inPlace4(src, srcDst, len, [](__m128 d, __m128 s) { return _mm_sub_ps(d, s); }, gen::mrvsSub_32f_I);
}
int mrvsSub_32f(const float* src1, const float* src2, float* dst, int len) {
    // The operand order is reversed relative to the add and multiply forms, so each lane gives b -
    // a.
    return binary4(src1, src2, dst, len, [](__m128 a, __m128 b) { return _mm_sub_ps(b, a); }, gen::mrvsSub_32f);
}
int mrvsSub_32fc_I(const Mrv32fc* src, Mrv32fc* srcDst, int len) {
    return complexInPlace(src, srcDst, len, [](__m128 d, __m128 s) { return _mm_sub_ps(d, s); }, gen::mrvsSub_32fc_I);
}
int mrvsSub_32fc(const Mrv32fc* src1, const Mrv32fc* src2, Mrv32fc* dst, int len) {
    // complexBinary passes src1 as a and src2 as b, so dst = src2 - src1; with src1 5+1i and src2
    // 2+2i, the stored value is -3+1i.
    return complexBinary(src1, src2, dst, len, [](__m128 a, __m128 b) { return _mm_sub_ps(b, a); }, gen::mrvsSub_32fc);
}

int mrvsSubC_32f_I(float value, float* srcDst, int len) {
    const __m128 v = _mm_set1_ps(value);
    return unaryInPlace4(srcDst, len, value == 0.0f, [v](__m128 d) { return _mm_sub_ps(d, v); },
                         [value](float* p, int n) { return gen::mrvsSubC_32f_I(value, p, n); });
}
int mrvsSubC_32f(const float* src, float value, float* dst, int len) {
    const __m128 v = _mm_set1_ps(value);
    return unary4(src, dst, len, [v](__m128 s) { return _mm_sub_ps(s, v); },
                  [value](const float* s, float* d, int n) { return gen::mrvsSubC_32f(s, value, d, n); });
}
int mrvsSubC_32fc_I(Mrv32fc value, Mrv32fc* srcDst, int len) {
    const __m128 v = pairOf(value);
    // The call is skipped only when both parts are zero, because subtracting 0+1i still changes
    // the imaginary part.
    return complexUnaryInPlace(srcDst, len, value.re == 0.0f && value.im == 0.0f,
                               [v](__m128 d) { return _mm_sub_ps(d, v); },
                               [value](Mrv32fc* p, int n) { return gen::mrvsSubC_32fc_I(value, p, n); });
}
int mrvsSubC_32fc(const Mrv32fc* src, Mrv32fc value, Mrv32fc* dst, int len) {
    const __m128 v = pairOf(value);
    return complexUnary(src, dst, len, [v](__m128 s) { return _mm_sub_ps(s, v); },
                        [value](const Mrv32fc* s, Mrv32fc* d, int n) { return gen::mrvsSubC_32fc(s, value, d, n); });
}
int mrvsSubCRev_32f_I(float value, float* srcDst, int len) {
    const __m128 v = _mm_set1_ps(value);
    // No constant makes value - x equal to x for every x, so the skip flag is always false here.
    return unaryInPlace4(srcDst, len, false, [v](__m128 d) { return _mm_sub_ps(v, d); },
                         [value](float* p, int n) { return gen::mrvsSubCRev_32f_I(value, p, n); });
}
int mrvsSubCRev_32f(const float* src, float value, float* dst, int len) {
    const __m128 v = _mm_set1_ps(value);
    // The constant is the minuend: with value 10, an element of 3 stores 7.
    return unary4(src, dst, len, [v](__m128 s) { return _mm_sub_ps(v, s); },
                  [value](const float* s, float* d, int n) { return gen::mrvsSubCRev_32f(s, value, d, n); });
}
int mrvsSubC_64f_I(double value, double* srcDst, int len) {
    const __m128d v = _mm_set1_pd(value);
    return unaryInPlace2d(srcDst, len, value == 0.0, [v](__m128d d) { return _mm_sub_pd(d, v); },
                          [value](double* p, int n) { return gen::mrvsSubC_64f_I(value, p, n); });
}
int mrvsSubCRev_64f_I(double value, double* srcDst, int len) {
    const __m128d v = _mm_set1_pd(value);
    // This is the double form of the reversed subtraction, so it is likewise never skipped.
    return unaryInPlace2d(srcDst, len, false, [v](__m128d d) { return _mm_sub_pd(v, d); },
                          [value](double* p, int n) { return gen::mrvsSubCRev_64f_I(value, p, n); });
}

int mrvsMul_32f_I(const float* src, float* srcDst, int len) {
    return inPlace4(src, srcDst, len, [](__m128 d, __m128 s) { return _mm_mul_ps(d, s); }, gen::mrvsMul_32f_I);
}
int mrvsMul_32f(const float* src1, const float* src2, float* dst, int len) {
    return binary4(src1, src2, dst, len, [](__m128 a, __m128 b) { return _mm_mul_ps(a, b); }, gen::mrvsMul_32f);
}
int mrvsMul_32fc_I(const Mrv32fc* src, Mrv32fc* srcDst, int len) {
    // Complex products are not lane-wise, so cmul4 combines the paired parts; operand order does
    // not change a complex product.
    return complexInPlace(src, srcDst, len, [](__m128 d, __m128 s) { return cmul4(s, d); }, gen::mrvsMul_32fc_I);
}
int mrvsMul_32fc(const Mrv32fc* src1, const Mrv32fc* src2, Mrv32fc* dst, int len) {
    return complexBinary(src1, src2, dst, len, [](__m128 a, __m128 b) { return cmul4(a, b); }, gen::mrvsMul_32fc);
}
int mrvsMulC_32f_I(float value, float* srcDst, int len) {
    const __m128 v = _mm_set1_ps(value);
    // Multiplying by one is the skip case.
    return unaryInPlace4(srcDst, len, value == 1.0f, [v](__m128 d) { return _mm_mul_ps(d, v); },
                         [value](float* p, int n) { return gen::mrvsMulC_32f_I(value, p, n); });
}
int mrvsMulC_32f(const float* src, float value, float* dst, int len) {
    // The arguments are checked before the shortcuts, so a null pointer or bad length is reported
    // even for value 0 or 1.
    if (int s = checkArgs(len, src, dst)) return s;
    // Shortcuts of this form: 0 clears, 1 copies.
    if (value == 0.0f) return mrvsZero_32f(dst, len);
    if (value == 1.0f) return mrvsCopy_32f(src, dst, len);
    const __m128 v = _mm_set1_ps(value);
    return unary4(src, dst, len, [v](__m128 s) { return _mm_mul_ps(v, s); },
                  [value](const float* s, float* d, int n) { return gen::mrvsMulC_32f(s, value, d, n); });
}
int mrvsMulC_32fc_I(Mrv32fc value, Mrv32fc* srcDst, int len) {
    const __m128 v = pairOf(value);
    return complexUnaryInPlace(srcDst, len, value.re == 1.0f && value.im == 0.0f,
                               [v](__m128 d) { return cmul4(d, v); },
                               [value](Mrv32fc* p, int n) { return gen::mrvsMulC_32fc_I(value, p, n); });
}

int mrvsDiv_32f_I(const float* src, float* srcDst, int len) {
    return inPlace4(src, srcDst, len, [](__m128 d, __m128 s) { return _mm_div_ps(d, s); }, gen::mrvsDiv_32f_I);
}
int mrvsDiv_32f(const float* src1, const float* src2, float* dst, int len) {
    return binary4(src1, src2, dst, len, [](__m128 a, __m128 b) { return _mm_div_ps(b, a); }, gen::mrvsDiv_32f);
}
int mrvsDivC_32f_I(float value, float* srcDst, int len) {
    // The reciprocal is computed once and each block is multiplied by it; the tail instead calls
    // the generic form with value itself.
    const float r = 1.0f / value;
    const __m128 v = _mm_set1_ps(r);
    return unaryInPlace4(srcDst, len, value == 1.0f, [v](__m128 d) { return _mm_mul_ps(d, v); },
                         [value](float* p, int n) { return gen::mrvsDivC_32f_I(value, p, n); });
}
int mrvsDivC_32fc_I(Mrv32fc value, Mrv32fc* srcDst, int len) {
    // Division by value is done as multiplication by its reciprocal conj(value) / |value|^2: for
    // value 3+4i, m is 25 and r is 0.12-0.16i.
    const float m = value.re * value.re + value.im * value.im;
    const Mrv32fc r{value.re / m, -value.im / m};
    const __m128 v = pairOf(r);
    // The skip test looks at value, not r, and only 1+0i skips.
    return complexUnaryInPlace(srcDst, len, value.re == 1.0f && value.im == 0.0f,
                               [v](__m128 d) { return cmul4(d, v); },
                               [value](Mrv32fc* p, int n) { return gen::mrvsDivC_32fc_I(value, p, n); });
}
int mrvsDivC_64f_I(double value, double* srcDst, int len) {
    // The double form also multiplies by a reciprocal computed once.
    const __m128d v = _mm_set1_pd(1.0 / value);
    return unaryInPlace2d(srcDst, len, value == 1.0, [v](__m128d d) { return _mm_mul_pd(d, v); },
                          [value](double* p, int n) { return gen::mrvsDivC_64f_I(value, p, n); });
}

int mrvsAbs_32f_I(float* srcDst, int len) {
    // absMask has only the sign bit clear, so the AND clears each float's sign: -2.5 becomes 2.5,
    // and -0 becomes +0.
    return unaryInPlace4(srcDst, len, false, [](__m128 d) { return _mm_and_ps(d, absMask()); }, gen::mrvsAbs_32f_I);
}
int mrvsAbs_32f(const float* src, float* dst, int len) {
    return unary4(src, dst, len, [](__m128 s) { return _mm_and_ps(s, absMask()); }, gen::mrvsAbs_32f);
}

int mrvsLShiftC_32s_I(int shift, int32_t* srcDst, int len) {
    if (int s = checkArgs(len, srcDst)) return s;
    // Only the low five bits of shift are used, so 33 becomes 1 and 32 becomes 0.
    const int n = shift & 31;
    // A masked shift of zero leaves the array unchanged, so the function returns right after the
    // argument check.
    if (n == 0) return kMrvStsNoErr;
    // The count goes in the low lane of a register, which is the form _mm_sll_epi32 and
    // _mm_sra_epi32 read.
    const __m128i count = _mm_cvtsi32_si128(n);
    const int n4 = len & ~3;
    for (int i = 0; i < n4; i += 4) sti(srcDst + i, _mm_sll_epi32(ldi(srcDst + i), count));
    if (len > n4) gen::mrvsLShiftC_32s_I(shift, srcDst + n4, len - n4);
    return kMrvStsNoErr;
}
int mrvsRShiftC_32s_I(int shift, int32_t* srcDst, int len) {
    if (int s = checkArgs(len, srcDst)) return s;
    const int n = shift & 31;
    if (n == 0) return kMrvStsNoErr;
    const __m128i count = _mm_cvtsi32_si128(n);
    const int n4 = len & ~3;
    // _mm_sra_epi32 shifts in copies of the sign bit, so -8 shifted by 1 is -4.
    for (int i = 0; i < n4; i += 4) sti(srcDst + i, _mm_sra_epi32(ldi(srcDst + i), count));
    if (len > n4) gen::mrvsRShiftC_32s_I(shift, srcDst + n4, len - n4);
    return kMrvStsNoErr;
}

int mrvsAddWeighted_32f(const float* src1, float a, const float* src2, float b, float* dst, unsigned len) {
    // This form takes an unsigned length and checks it inline: null pointers first, then a zero
    // length as a size error, the same order as checkArgs.
    if (src1 == nullptr || src2 == nullptr || dst == nullptr) return kMrvStsNullPtrErr;
    if (len == 0) return kMrvStsSizeErr;
    const __m128 va = _mm_set1_ps(a), vb = _mm_set1_ps(b);
    const unsigned n4 = len & ~3u;
    // Each output is a * src1 + b * src2; with a 0.5, b 2, src1 4 and src2 1, it stores 4.
    for (unsigned i = 0; i < n4; i += 4)
        st(dst + i, _mm_add_ps(_mm_mul_ps(va, ld(src1 + i)), _mm_mul_ps(vb, ld(src2 + i))));
    if (len > n4) gen::mrvsAddWeighted_32f(src1 + n4, a, src2 + n4, b, dst + n4, len - n4);
    return kMrvStsNoErr;
}
int mrvsAddProductC_32f(const float* src1, float value, const float* src2, float* dst, unsigned len) {
    if (src1 == nullptr || src2 == nullptr || dst == nullptr) return kMrvStsNullPtrErr;
    if (len == 0) return kMrvStsSizeErr;
    const __m128 v = _mm_set1_ps(value);
    const unsigned n4 = len & ~3u;
    // Each output is value * src1 + src2, written to dst rather than accumulated in place; value
    // 3, src1 2 and src2 1 store 7.
    for (unsigned i = 0; i < n4; i += 4) st(dst + i, _mm_add_ps(_mm_mul_ps(v, ld(src1 + i)), ld(src2 + i)));
    if (len > n4) gen::mrvsAddProductC_32f(src1 + n4, value, src2 + n4, dst + n4, len - n4);
    return kMrvStsNoErr;
}

} // namespace mrv::sse2
