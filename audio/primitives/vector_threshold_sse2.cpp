// SSE2 thresholds; the complex inversions are the generic code.
#include "audio/primitives/vector_sse2_util.h"

namespace mrv::sse2 {
namespace {

// Gives the same results as the generic invertReal, four elements at a time, with masks instead of
// branches.
int invertReal(const float* src, float* dst, int len, float level) {
    if (int s = checkArgs(len, src, dst)) return s;
    if (level < 0.0f) return kMrvStsThreshNegLevelErr;
    // Clearing the sign bit gives |x|, so small marks the lanes with |x| <= level.
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 lv = _mm_set1_ps(level);
    // Replacement for small elements: +-1/level, or +infinity at level 0.
    const float inv = 1.0f / level;
    const __m128 pos = _mm_set1_ps(inv);
    const __m128 neg = _mm_set1_ps(level == 0.0f ? inv : -inv);
    int hits = 0;
    const int n4 = len & ~3;
    for (int i = 0; i < n4; i += 4) {
        const __m128 x = ld(src + i);
        const __m128 small = _mm_cmple_ps(_mm_and_ps(x, absMask), lv);
        const __m128 isNeg = _mm_cmplt_ps(x, _mm_setzero_ps());
        // SSE2 has no blend instruction, so lanes are chosen with and, andnot and or: set mask
        // bits pick the first value, clear bits pick the second.
        const __m128 repl = _mm_or_ps(_mm_and_ps(isNeg, neg), _mm_andnot_ps(isNeg, pos));
        // 1/x is computed in every lane and discarded by the mask in small ones. Example with
        // level 0.5 and x = {0.25, -0.1, 4, -8}: small is {1,1,0,0}, and {2, -2, 0.25, -0.125} is
        // stored.
        const __m128 r = _mm_div_ps(one, x);
        st(dst + i, _mm_or_ps(_mm_and_ps(small, repl), _mm_andnot_ps(small, r)));
        // Collects which lanes were small. This becomes kMrvStsInvZero only at level 0, since then
        // only zeros are small.
        hits |= _mm_movemask_ps(small);
    }
    int status = (level == 0.0f && hits != 0) ? kMrvStsInvZero : kMrvStsNoErr;
    if (len > n4) {
        // The last len % 4 elements go to the generic form, and a kMrvStsInvZero from it is kept.
        const int t = gen::mrvsThreshold_LTInv_32f(src + n4, dst + n4, len - n4, level);
        if (t == kMrvStsInvZero) status = t;
    }
    return status;
}

// Lower selects the clamp from below, otherwise the clamp is from above; the generic form handles
// the tail, and its status is not read.
template <bool Lower> int clampTo(const float* src, float* dst, int len, float level) {
    if (int s = checkArgs(len, src, dst)) return s;
    if (level < 0.0f) return kMrvStsThreshNegLevelErr;
    const __m128 lv = _mm_set1_ps(level);
    const int n4 = len & ~3;
    // max_ps(l, x) is l > x ? l : x and min_ps(l, x) is l < x ? l : x: the
    // generic comparisons exactly.
    for (int i = 0; i < n4; i += 4) st(dst + i, Lower ? _mm_max_ps(lv, ld(src + i)) : _mm_min_ps(lv, ld(src + i)));
    if (len > n4) {
        if (Lower)
            gen::mrvsThreshold_LT_32f(src + n4, dst + n4, len - n4, level);
        else
            gen::mrvsThreshold_GT_32f(src + n4, dst + n4, len - n4, level);
    }
    return kMrvStsNoErr;
}

int replaceOutside(const float* src, float* dst, int len, float levelLT, float valueLT, float levelGT,
                   float valueGT) {
    if (int s = checkArgs(len, src, dst)) return s;
    if (levelGT < levelLT) return kMrvStsThresholdErr;
    const __m128 lt = _mm_set1_ps(levelLT), vlt = _mm_set1_ps(valueLT);
    const __m128 gt = _mm_set1_ps(levelGT), vgt = _mm_set1_ps(valueGT);
    const int n4 = len & ~3;
    for (int i = 0; i < n4; i += 4) {
        __m128 x = ld(src + i);
        // Follows the generic order: the upper test sees x after the lower replacement. A NaN
        // fails both comparisons and is stored unchanged.
        const __m128 below = _mm_cmplt_ps(x, lt);
        x = _mm_or_ps(_mm_and_ps(below, vlt), _mm_andnot_ps(below, x));
        const __m128 above = _mm_cmpgt_ps(x, gt);
        x = _mm_or_ps(_mm_and_ps(above, vgt), _mm_andnot_ps(above, x));
        st(dst + i, x);
    }
    if (len > n4)
        gen::mrvsThreshold_LTValGTVal_32f(src + n4, dst + n4, len - n4, levelLT, valueLT, levelGT, valueGT);
    return kMrvStsNoErr;
}

} // namespace

int mrvsThreshold_LTInv_32f_I(float* srcDst, int len, float level) { return invertReal(srcDst, srcDst, len, level); }
int mrvsThreshold_LTInv_32f(const float* src, float* dst, int len, float level) {
    return invertReal(src, dst, len, level);
}
int mrvsThreshold_LTInv_32fc_I(Mrv32fc* srcDst, int len, float level) {
    return gen::mrvsThreshold_LTInv_32fc_I(srcDst, len, level);
}
int mrvsThreshold_LTInv_32fc(const Mrv32fc* src, Mrv32fc* dst, int len, float level) {
    return gen::mrvsThreshold_LTInv_32fc(src, dst, len, level);
}
// The in-place wrappers pass srcDst as both pointers; each group of four is loaded before it is
// stored.
int mrvsThreshold_LT_32f_I(float* srcDst, int len, float level) { return clampTo<true>(srcDst, srcDst, len, level); }
int mrvsThreshold_LT_32f(const float* src, float* dst, int len, float level) {
    return clampTo<true>(src, dst, len, level);
}
int mrvsThreshold_GT_32f_I(float* srcDst, int len, float level) { return clampTo<false>(srcDst, srcDst, len, level); }
int mrvsThreshold_GT_32f(const float* src, float* dst, int len, float level) {
    return clampTo<false>(src, dst, len, level);
}
int mrvsThreshold_LTValGTVal_32f_I(float* srcDst, int len, float levelLT, float valueLT, float levelGT,
                                   float valueGT) {
    return replaceOutside(srcDst, srcDst, len, levelLT, valueLT, levelGT, valueGT);
}
int mrvsThreshold_LTValGTVal_32f(const float* src, float* dst, int len, float levelLT, float valueLT,
                                 float levelGT, float valueGT) {
    return replaceOutside(src, dst, len, levelLT, valueLT, levelGT, valueGT);
}

} // namespace mrv::sse2
