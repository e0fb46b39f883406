// The two forms of every vector primitive (slots 0 to 96 of the slot table),
// for the slot table and for tests that run each form directly. Arguments,
// results and rules are those of vector.h; primitives without a public entry
// point are described here.
//
// mrv::gen:: forms run on any processor. mrv::sse2:: forms need SSE2 and are
// compiled from the *_sse2.cpp files only.
#pragma once

#include "audio/primitives/vector.h"

#include <cstdint>

// X(slot, name, parameter list). Rows in slot order.
#define MRV_VECTOR_FORMS(X)                                                                             \
    X(0, mrvsInterleave_16s, (const int16_t* const* channels, int channelCount, int frames, int16_t* dst)) \
    X(1, mrvsInterleave_32f, (const float* const* channels, int channelCount, int frames, float* dst))  \
    X(2, mrvsDeinterleave_16s, (const int16_t* src, int channelCount, int frames, int16_t** channels))  \
    X(3, mrvsDeinterleave_32f, (const float* src, int channelCount, int frames, float** channels))      \
    X(4, mrvsAdd_16s_I, (const int16_t* src, int16_t* srcDst, int len))                                 \
    X(5, mrvsAdd_16s32s_I, (const int16_t* src, int32_t* srcDst, int len))                              \
    X(6, mrvsAdd_32f_I, (const float* src, float* srcDst, int len))                                     \
    X(7, mrvsAdd_32f, (const float* src1, const float* src2, float* dst, int len))                      \
    X(8, mrvsAdd_32fc_I, (const Mrv32fc* src, Mrv32fc* srcDst, int len))                               \
    X(9, mrvsAddC_32f_I, (float value, float* srcDst, int len))                                         \
    X(10, mrvsAddC_32f, (const float* src, float value, float* dst, int len))                           \
    X(11, mrvsAddC_64f_I, (double value, double* srcDst, int len))                                      \
    X(12, mrvsSub_32f_I, (const float* src, float* srcDst, int len))                                    \
    X(13, mrvsSub_32f, (const float* src1, const float* src2, float* dst, int len))                     \
    X(14, mrvsSub_32fc_I, (const Mrv32fc* src, Mrv32fc* srcDst, int len))                               \
    X(15, mrvsSub_32fc, (const Mrv32fc* src1, const Mrv32fc* src2, Mrv32fc* dst, int len))              \
    X(16, mrvsSubC_32f_I, (float value, float* srcDst, int len))                                        \
    X(17, mrvsSubC_32f, (const float* src, float value, float* dst, int len))                           \
    X(18, mrvsSubC_32fc_I, (Mrv32fc value, Mrv32fc* srcDst, int len))                                   \
    X(19, mrvsSubC_32fc, (const Mrv32fc* src, Mrv32fc value, Mrv32fc* dst, int len))                    \
    X(20, mrvsSubCRev_32f_I, (float value, float* srcDst, int len))                                     \
    X(21, mrvsSubCRev_32f, (const float* src, float value, float* dst, int len))                        \
    X(22, mrvsSubC_64f_I, (double value, double* srcDst, int len))                                      \
    X(23, mrvsSubCRev_64f_I, (double value, double* srcDst, int len))                                   \
    X(24, mrvsMul_32f_I, (const float* src, float* srcDst, int len))                                    \
    X(25, mrvsMul_32f, (const float* src1, const float* src2, float* dst, int len))                     \
    X(26, mrvsMul_32fc_I, (const Mrv32fc* src, Mrv32fc* srcDst, int len))                               \
    X(27, mrvsMul_32fc, (const Mrv32fc* src1, const Mrv32fc* src2, Mrv32fc* dst, int len))              \
    X(28, mrvsMulC_32f_I, (float value, float* srcDst, int len))                                        \
    X(29, mrvsMulC_32f, (const float* src, float value, float* dst, int len))                           \
    X(30, mrvsMulC_32fc_I, (Mrv32fc value, Mrv32fc* srcDst, int len))                                   \
    X(31, mrvsDiv_32f_I, (const float* src, float* srcDst, int len))                                    \
    X(32, mrvsDiv_32f, (const float* src1, const float* src2, float* dst, int len))                     \
    X(33, mrvsDivC_32f_I, (float value, float* srcDst, int len))                                        \
    X(34, mrvsDivC_32fc_I, (Mrv32fc value, Mrv32fc* srcDst, int len))                                   \
    X(35, mrvsDivC_64f_I, (double value, double* srcDst, int len))                                      \
    X(36, mrvsAbs_32f_I, (float* srcDst, int len))                                                      \
    X(37, mrvsAbs_32f, (const float* src, float* dst, int len))                                         \
    X(38, mrvsLShiftC_32s_I, (int shift, int32_t* srcDst, int len))                                     \
    X(39, mrvsRShiftC_32s_I, (int shift, int32_t* srcDst, int len))                                     \
    X(40, mrvsAddWeighted_32f, (const float* src1, float a, const float* src2, float b, float* dst, unsigned len)) \
    X(41, mrvsAddProductC_32f, (const float* src1, float value, const float* src2, float* dst, unsigned len)) \
    X(42, mrvsSet_32s, (int32_t value, int32_t* dst, int len))                                          \
    X(43, mrvsSet_32f, (float value, float* dst, int len))                                              \
    X(44, mrvsSet_64f, (double value, double* dst, int len))                                            \
    X(45, mrvsZero_8u, (uint8_t* dst, int len))                                                         \
    X(46, mrvsZero_16s, (int16_t* dst, int len))                                                        \
    X(47, mrvsZero_32s, (int32_t* dst, int len))                                                        \
    X(48, mrvsZero_32f, (float* dst, int len))                                                          \
    X(49, mrvsZero_64f, (double* dst, int len))                                                         \
    X(50, mrvsCopy_16s, (const int16_t* src, int16_t* dst, int len))                                    \
    X(51, mrvsCopy_32f, (const float* src, float* dst, int len))                                        \
    X(52, mrvsCopy_64f, (const double* src, double* dst, int len))                                      \
    X(53, mrvsMove_32f, (const float* src, float* dst, int len))                                        \
    X(54, mrvsConvert_16s32f_Sfs, (const int16_t* src, float* dst, int len, int sf))                    \
    X(55, mrvsConvert_16s32f, (const int16_t* src, float* dst, int len))                                \
    X(56, mrvsConvert_32s32f_Sfs, (const int32_t* src, float* dst, int len, int sf))                    \
    X(57, mrvsConvert_32s32f, (const int32_t* src, float* dst, int len))                                \
    X(58, mrvsConvert_32f16s_Sfs, (const float* src, int16_t* dst, int len, int roundMode, int sf))     \
    X(59, mrvsConvert_32f16s, (const float* src, int16_t* dst, int len, int roundMode))                 \
    X(60, mrvsConvert_32f32s_Sfs, (const float* src, int32_t* dst, int len, int roundMode, int sf))     \
    X(61, mrvsRealToCplx_32f, (const float* re, const float* im, Mrv32fc* dst, int len))                \
    X(62, mrvsConj_32fc_I, (Mrv32fc* srcDst, int len))                                                  \
    X(63, mrvsConj_32fc, (const Mrv32fc* src, Mrv32fc* dst, int len))                                   \
    X(64, mrvsReal_32fc, (const Mrv32fc* src, float* dstRe, int len))                                   \
    X(65, mrvsMagnitude_32fc, (const Mrv32fc* src, float* dst, int len))                                \
    X(66, mrvsSum_32f, (const float* src, int len, float* sum, int hint))                               \
    X(67, mrvsMean_32f, (const float* src, int len, float* mean, int hint))                             \
    X(68, mrvsSqr_32f_I, (float* srcDst, int len))                                                      \
    X(69, mrvsSqr_32f, (const float* src, float* dst, int len))                                         \
    X(70, mrvsSqrt_32f_I, (float* srcDst, int len))                                                     \
    X(71, mrvsSqrt_32f, (const float* src, float* dst, int len))                                        \
    X(72, mrvsNorm_L2_16s32f, (const int16_t* src, int len, float* norm))                               \
    X(73, mrvsNorm_L2_32f, (const float* src, int len, float* norm))                                    \
    X(74, mrvsMaxIndx_32f, (const float* src, int len, float* max, int* index))                         \
    X(75, mrvsMin_32f, (const float* src, int len, float* min))                                         \
    X(76, mrvsMinIndx_32f, (const float* src, int len, float* min, int* index))                         \
    X(77, mrvsCartToPolar_32fc, (const Mrv32fc* src, float* magnitude, float* phase, int len))          \
    X(78, mrvsPolarToCart_32fc, (const float* magnitude, const float* phase, Mrv32fc* dst, int len))    \
    X(79, mrvsExp_32f_I, (float* srcDst, int len))                                                      \
    X(80, mrvsExp_32f, (const float* src, float* dst, int len))                                         \
    X(81, mrvsDotProd_32f, (const float* src1, const float* src2, int len, float* dp))                  \
    X(82, mrvsDotProd_32fc, (const Mrv32fc* src1, const Mrv32fc* src2, int len, Mrv32fc* dp))           \
    X(83, mrvsMaxEvery_32f_I, (const float* src, float* srcDst, int len))                               \
    X(84, mrvsMinEvery_32f_I, (const float* src, float* srcDst, int len))                               \
    X(85, mrvsCos_32f, (const float* src, float* dst, int len))                                         \
    X(86, mrvsIIR1Pair_32f, (MrvIIR1Pair* record, int sections, int len))                               \
    X(87, mrvsThreshold_LTInv_32f_I, (float* srcDst, int len, float level))                             \
    X(88, mrvsThreshold_LTInv_32f, (const float* src, float* dst, int len, float level))                \
    X(89, mrvsThreshold_LTInv_32fc_I, (Mrv32fc* srcDst, int len, float level))                          \
    X(90, mrvsThreshold_LTInv_32fc, (const Mrv32fc* src, Mrv32fc* dst, int len, float level))           \
    X(91, mrvsThreshold_LT_32f_I, (float* srcDst, int len, float level))                                \
    X(92, mrvsThreshold_LT_32f, (const float* src, float* dst, int len, float level))                   \
    X(93, mrvsThreshold_GT_32f_I, (float* srcDst, int len, float level))                                \
    X(94, mrvsThreshold_GT_32f, (const float* src, float* dst, int len, float level))                   \
    X(95, mrvsThreshold_LTValGTVal_32f_I,                                                               \
      (float* srcDst, int len, float levelLT, float valueLT, float levelGT, float valueGT))             \
    X(96, mrvsThreshold_LTValGTVal_32f,                                                                 \
      (const float* src, float* dst, int len, float levelLT, float valueLT, float levelGT, float valueGT))

namespace mrv {

// Behaviour of the primitives without a public entry point (both forms):
// - Add_16s_I wraps around; AddC/SubC/SubCRev add, subtract from, or subtract
//   the element from a constant; the in-place AddC/SubC forms write nothing
//   for a zero constant, MulC/DivC forms nothing for a unit constant.
// - Div_32f_I: srcDst / src; Div_32f: src2 / src1; no test for zero.
//   DivC multiplies by the reciprocal (complex: conj(v) / |v|^2).
// - LShiftC/RShiftC shift by (shift & 31), arithmetic right; nothing for 0.
// - Sum, Mean, Norm_L2, DotProd, Min, MaxIndx, MinIndx store through their
//   result pointers (all checked for null). MaxIndx/MinIndx report the first
//   index of the extreme value in the generic form; the SSE2 form may report
//   another index holding the same value.
// - CartToPolar: magnitude and atan2 phase; PolarToCart: back by cos and sin.
// - Threshold_LTInv: level < 0 gives kMrvStsThreshNegLevelErr; otherwise 1/x,
//   where a real element with |x| <= level gives +-1/level with the sign of x
//   and a complex one with |z| < level gives magnitude 1/level with the phase
//   of 1/z (a zero element gives (1/level, 0)). With level 0 every zero
//   element becomes +infinity and the status is kMrvStsInvZero.
// - Threshold_LT / GT: max(x, level) / min(x, level); level < 0 gives
//   kMrvStsThreshNegLevelErr.
// - Threshold_LTValGTVal: levelGT < levelLT gives kMrvStsThresholdErr;
//   x < levelLT becomes valueLT, then a result > levelGT becomes valueGT.

#define MRV_DECLARE_FORM(slot, name, params) int name params;
namespace gen {
MRV_VECTOR_FORMS(MRV_DECLARE_FORM)
}
namespace sse2 {
MRV_VECTOR_FORMS(MRV_DECLARE_FORM)
}
#undef MRV_DECLARE_FORM

} // namespace mrv
