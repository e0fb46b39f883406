// SSE2 reductions and element-wise functions. Sums keep four partial sums,
// so they may differ from the generic form in the last bits. Exp and Cos are
// the generic code.
#include "audio/primitives/vector_sse2_util.h"

namespace mrv::sse2 {
namespace {

// Adds the four lanes as (p0 + p1) + (p2 + p3), so lanes are combined in pairs rather than from
// left to right.
float horizontalSum(__m128 v) {
    alignas(16) float p[4];
    _mm_store_ps(p, v);
    return (p[0] + p[1]) + (p[2] + p[3]);
}

float horizontalMax(__m128 v) {
    // The first step compares lanes 0,1 with lanes 2,3, and the second compares those two results,
    // leaving the maximum of all four in lane 0. Example: {1, 7, 3, 5} gives 3 and 7 in lanes 0
    // and 1, then 7.
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(v);
}

float horizontalMin(__m128 v) {
    // Uses the same two shuffle steps with min, so the minimum ends in lane 0.
    v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(v);
}

// Lane k sums the elements i with i % 4 == k, up to n4, which is len rounded down to a multiple of
// 4. The rest is added in scalar. For len 10, n4 is 8, and elements 8 and 9 are added after the
// horizontal sum.
float sumOf(const float* src, int len) {
    __m128 acc = _mm_setzero_ps();
    const int n4 = len & ~3;
    for (int i = 0; i < n4; i += 4) acc = _mm_add_ps(acc, ld(src + i));
    float sum = horizontalSum(acc);
    for (int i = n4; i < len; ++i) sum += src[i];
    return sum;
}

// Extreme value by vectors, then the first index that holds it.
template <bool Max> int extreme(const float* src, int len, float* value, int* index) {
    float best;
    const int n4 = len & ~3;
    int i = 0;
    // With fewer than four elements no vector is loaded, and the scalar loop starts from src[0].
    if (n4 > 0) {
        __m128 acc = ld(src);
        for (i = 4; i < n4; i += 4) acc = Max ? _mm_max_ps(acc, ld(src + i)) : _mm_min_ps(acc, ld(src + i));
        best = Max ? horizontalMax(acc) : horizontalMin(acc);
    } else {
        best = src[0];
        i = 1;
    }
    // Elements past the last full group of four are compared in scalar, with the same strict test
    // as the generic form.
    for (; i < len; ++i)
        if (Max ? src[i] > best : src[i] < best) best = src[i];
    *value = best;
    // The value is found first, then the first index holding it is searched, so ties give the
    // lowest index as in the generic form: {2, 5, 1, 5, 0} gives 5 at index 1. If no earlier
    // element equals best, the index is len - 1.
    if (index != nullptr) {
        int at = 0;
        while (at < len - 1 && !(src[at] == best)) ++at;
        *index = at;
    }
    return kMrvStsNoErr;
}

} // namespace

int mrvsSum_32f(const float* src, int len, float* sum, int /*hint*/) {
    if (int s = checkArgs(len, src, sum)) return s;
    *sum = sumOf(src, len);
    return kMrvStsNoErr;
}

// Does its own argument check and sums with sumOf instead of calling mrvsSum_32f; the hint is
// ignored.
int mrvsMean_32f(const float* src, int len, float* mean, int /*hint*/) {
    if (int s = checkArgs(len, src, mean)) return s;
    *mean = sumOf(src, len) / static_cast<float>(len);
    return kMrvStsNoErr;
}

int mrvsSqr_32f_I(float* srcDst, int len) {
    // skip is false, so every call does the work; the last len % 4 elements go to the generic
    // form.
    return unaryInPlace4(srcDst, len, false, [](__m128 x) { return _mm_mul_ps(x, x); }, gen::mrvsSqr_32f_I);
}
int mrvsSqr_32f(const float* src, float* dst, int len) {
    return unary4(src, dst, len, [](__m128 x) { return _mm_mul_ps(x, x); }, gen::mrvsSqr_32f);
}
int mrvsSqrt_32f_I(float* srcDst, int len) {
    return unaryInPlace4(srcDst, len, false, [](__m128 x) { return _mm_sqrt_ps(x); }, gen::mrvsSqrt_32f_I);
}
int mrvsSqrt_32f(const float* src, float* dst, int len) {
    return unary4(src, dst, len, [](__m128 x) { return _mm_sqrt_ps(x); }, gen::mrvsSqrt_32f);
}

int mrvsNorm_L2_16s32f(const int16_t* src, int len, float* norm) {
    if (int s = checkArgs(len, src, norm)) return s;
    // Squares of 16-bit values are exact in double, and so is their sum.
    __m128d acc = _mm_setzero_pd();
    const int n4 = len & ~3;
    for (int i = 0; i < n4; i += 4) {
        // Loads four 16-bit samples (8 bytes). Unpacking x with itself puts each sample in both
        // halves of a 32-bit lane, and the arithmetic shift by 16 sign-extends it.
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
        const __m128i w = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
        const __m128d a = _mm_cvtepi32_pd(w);
        // The shuffle moves lanes 2 and 3 down so the second conversion covers them: a holds
        // samples i and i+1, b holds samples i+2 and i+3.
        const __m128d b = _mm_cvtepi32_pd(_mm_shuffle_epi32(w, _MM_SHUFFLE(1, 0, 3, 2)));
        acc = _mm_add_pd(acc, _mm_add_pd(_mm_mul_pd(a, a), _mm_mul_pd(b, b)));
    }
    alignas(16) double p[2];
    _mm_store_pd(p, acc);
    // Example: {3, 4, 0, 0} gives lanes 9 and 16, a sum of 25 and a norm of 5. The square root is
    // taken in double and only then rounded to float.
    double sum = p[0] + p[1];
    for (int i = n4; i < len; ++i) sum += double(src[i]) * double(src[i]);
    *norm = _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_sqrt_pd(_mm_set_sd(sum))));
    return kMrvStsNoErr;
}

int mrvsNorm_L2_32f(const float* src, int len, float* norm) {
    if (int s = checkArgs(len, src, norm)) return s;
    // Keeps four partial sums of squares in float, combines them pairwise, then adds the tail in
    // scalar.
    __m128 acc = _mm_setzero_ps();
    const int n4 = len & ~3;
    for (int i = 0; i < n4; i += 4) {
        const __m128 x = ld(src + i);
        acc = _mm_add_ps(acc, _mm_mul_ps(x, x));
    }
    float sum = horizontalSum(acc);
    for (int i = n4; i < len; ++i) sum += src[i] * src[i];
    *norm = _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(sum)));
    return kMrvStsNoErr;
}

int mrvsMaxIndx_32f(const float* src, int len, float* max, int* index) {
    if (int s = checkArgs(len, src, max, index)) return s;
    return extreme<true>(src, len, max, index);
}
// Passes a null index, so extreme<false> skips the index search.
int mrvsMin_32f(const float* src, int len, float* min) {
    if (int s = checkArgs(len, src, min)) return s;
    return extreme<false>(src, len, min, nullptr);
}
int mrvsMinIndx_32f(const float* src, int len, float* min, int* index) {
    if (int s = checkArgs(len, src, min, index)) return s;
    return extreme<false>(src, len, min, index);
}

// Exp and Cos forward the whole array to the generic code.
int mrvsExp_32f_I(float* srcDst, int len) { return gen::mrvsExp_32f_I(srcDst, len); }
int mrvsExp_32f(const float* src, float* dst, int len) { return gen::mrvsExp_32f(src, dst, len); }
int mrvsCos_32f(const float* src, float* dst, int len) { return gen::mrvsCos_32f(src, dst, len); }

// Lane k accumulates the products of elements with i % 4 == k; the tail is added after the
// horizontal sum.
int mrvsDotProd_32f(const float* src1, const float* src2, int len, float* dp) {
    if (int s = checkArgs(len, src1, src2, dp)) return s;
    __m128 acc = _mm_setzero_ps();
    const int n4 = len & ~3;
    for (int i = 0; i < n4; i += 4) acc = _mm_add_ps(acc, _mm_mul_ps(ld(src1 + i), ld(src2 + i)));
    float sum = horizontalSum(acc);
    for (int i = n4; i < len; ++i) sum += src1[i] * src2[i];
    *dp = sum;
    return kMrvStsNoErr;
}

int mrvsDotProd_32fc(const Mrv32fc* src1, const Mrv32fc* src2, int len, Mrv32fc* dp) {
    if (int s = checkArgs(len, src1, src2, dp)) return s;
    // Two complex partial sums per vector: (re, im, re, im).
    __m128 acc = _mm_setzero_ps();
    // ld at &src[i].re reads elements i and i+1 as four consecutive floats (re, im, re, im), and
    // cmul4 multiplies both pairs at once.
    const int n2 = len & ~1;
    for (int i = 0; i < n2; i += 2) acc = _mm_add_ps(acc, cmul4(ld(&src1[i].re), ld(&src2[i].re)));
    alignas(16) float p[4];
    _mm_store_ps(p, acc);
    // Lanes 0 and 2 hold the real parts, and lanes 1 and 3 the imaginary parts, of the sums over
    // even and odd elements.
    float re = p[0] + p[2], im = p[1] + p[3];
    // An odd len leaves one element, which is multiplied in scalar with the generic formula.
    if (len > n2) {
        const Mrv32fc a = src1[n2], b = src2[n2];
        re += a.re * b.re - a.im * b.im;
        im += a.re * b.im + a.im * b.re;
    }
    *dp = {re, im};
    return kMrvStsNoErr;
}

int mrvsMaxEvery_32f_I(const float* src, float* srcDst, int len) {
    // max_ps(s, d) is s > d ? s : d, the generic test exactly.
    return inPlace4(src, srcDst, len, [](__m128 d, __m128 s) { return _mm_max_ps(s, d); }, gen::mrvsMaxEvery_32f_I);
}
// min_ps(s, d) is s < d ? s : d, which is the generic test exactly.
int mrvsMinEvery_32f_I(const float* src, float* srcDst, int len) {
    return inPlace4(src, srcDst, len, [](__m128 d, __m128 s) { return _mm_min_ps(s, d); }, gen::mrvsMinEvery_32f_I);
}

} // namespace mrv::sse2
