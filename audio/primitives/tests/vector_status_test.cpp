// Status codes of every vector primitive: a null required pointer gives -8
// before any length check, a non-positive length -6, and a refused call
// writes nothing. Also the level checks of the thresholds.
#include "audio/primitives/tests/vector_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace mrv::test {
namespace {

// PICK gives the address of one form of a primitive: the generic one for kGeneric, the SSE2 one
// for kSse2, and the public mrv entry point for any other value. It reads a variable named f from
// the enclosing scope, so it works only inside the test lambdas and the form loops. Use it only
// for primitives whose row has hasPublic set.
#define PICK(name) (f == kGeneric ? &gen::name : f == kSse2 ? &sse2::name : &mrv::name)
// PICK2 covers primitives that have only a generic and an SSE2 form. Every f other than kGeneric
// picks SSE2, so loops that use it stop at kSse2.
#define PICK2(name) (f == kGeneric ? &gen::name : &sse2::name)

alignas(16) unsigned char g_buffer[4096];

// The buffer, or null when bit `bit` of the mask is set.
template <class T> T* ptr(int mask, int bit) {
    // Example: with mask 0b101, bits 0 and 2 give null and bit 1 gives the buffer. The same mask
    // can therefore null several arguments at once.
    return ((mask >> bit) & 1) ? nullptr : reinterpret_cast<T*>(g_buffer);
}
// P uses the lambda parameter m as the mask. Bit k stands for the k-th required pointer in call
// order, so bit numbers match the "null #k" messages.
#define P(T, bit) ptr<T>(m, bit)

using C = Mrv32fc;
using i16 = int16_t;
using i32 = int32_t;

// One row per primitive. run makes the call, and the other fields tell the test which masks, forms
// and status order to expect.
struct StatusCase {
    const char* name;
    // This is also the number of mask bits in use. The all-null mask is (1 << pointers) - 1; for 3
    // pointers that is 0b111.
    int pointers;    // required pointer arguments
    // When true, the form loop goes on to kPublic and run may use PICK; when false it stops at
    // kSse2 and run must use PICK2.
    bool hasPublic;
    bool lengthFirst; // generic form checks the length before the pointer
    // f is a Form value, m is the null mask and the last argument is the length passed through
    // unchanged. The result is the primitive's raw status.
    int (*run)(int f, int m, int len);
};

// Scalar arguments are fixed values, and the threshold rows use level 1.0 or ordered levels. A bad
// value therefore cannot produce a status other than the pointer or length error under test.
const StatusCase kCases[] = {
    {"Interleave_16s", 2, true, false, [](int f, int m, int n) {
         // The single channel points past the half of the buffer that dst uses. A channel count of
         // 1 meets the 1-or-even rule of the 16-bit interleave.
         const i16* ch[1] = {reinterpret_cast<const i16*>(g_buffer + 2048)};
         // Bit 0 nulls the channel-pointer array itself rather than its entry, because only the
         // array is a required pointer.
         return PICK(mrvsInterleave_16s)((m & 1) ? nullptr : ch, 1, n, P(i16, 1)); }},
    {"Interleave_32f", 2, true, false, [](int f, int m, int n) {
         const float* ch[1] = {reinterpret_cast<const float*>(g_buffer + 2048)};
         return PICK(mrvsInterleave_32f)((m & 1) ? nullptr : ch, 1, n, P(float, 1)); }},
    {"Deinterleave_16s", 2, false, false, [](int f, int m, int n) {
         i16* ch[1] = {reinterpret_cast<i16*>(g_buffer + 2048)};
         // Here the source is bit 0 and the channel array is bit 1, matching their order in the
         // call.
         return PICK2(mrvsDeinterleave_16s)(P(const i16, 0), 1, n, (m & 2) ? nullptr : ch); }},
    {"Deinterleave_32f", 2, true, false, [](int f, int m, int n) {
         float* ch[1] = {reinterpret_cast<float*>(g_buffer + 2048)};
         return PICK(mrvsDeinterleave_32f)(P(const float, 0), 1, n, (m & 2) ? nullptr : ch); }},
    {"Add_16s_I", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsAdd_16s_I)(P(i16, 0), P(i16, 1), n); }},
    {"Add_16s32s_I", 2, true, false, [](int f, int m, int n) { return PICK(mrvsAdd_16s32s_I)(P(i16, 0), P(i32, 1), n); }},
    {"Add_32f_I", 2, true, false, [](int f, int m, int n) { return PICK(mrvsAdd_32f_I)(P(float, 0), P(float, 1), n); }},
    {"Add_32f", 3, true, false, [](int f, int m, int n) { return PICK(mrvsAdd_32f)(P(float, 0), P(float, 1), P(float, 2), n); }},
    {"Add_32fc_I", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsAdd_32fc_I)(P(C, 0), P(C, 1), n); }},
    {"AddC_32f_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsAddC_32f_I)(2.0f, P(float, 0), n); }},
    {"AddC_32f", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsAddC_32f)(P(float, 0), 2.0f, P(float, 1), n); }},
    {"AddC_64f_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsAddC_64f_I)(2.0, P(double, 0), n); }},
    {"Sub_32f_I", 2, true, false, [](int f, int m, int n) { return PICK(mrvsSub_32f_I)(P(float, 0), P(float, 1), n); }},
    {"Sub_32f", 3, true, false, [](int f, int m, int n) { return PICK(mrvsSub_32f)(P(float, 0), P(float, 1), P(float, 2), n); }},
    {"Sub_32fc_I", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsSub_32fc_I)(P(C, 0), P(C, 1), n); }},
    {"Sub_32fc", 3, false, false, [](int f, int m, int n) { return PICK2(mrvsSub_32fc)(P(C, 0), P(C, 1), P(C, 2), n); }},
    {"SubC_32f_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsSubC_32f_I)(2.0f, P(float, 0), n); }},
    {"SubC_32f", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsSubC_32f)(P(float, 0), 2.0f, P(float, 1), n); }},
    {"SubC_32fc_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsSubC_32fc_I)(C{1, 1}, P(C, 0), n); }},
    {"SubC_32fc", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsSubC_32fc)(P(C, 0), C{1, 1}, P(C, 1), n); }},
    {"SubCRev_32f_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsSubCRev_32f_I)(2.0f, P(float, 0), n); }},
    {"SubCRev_32f", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsSubCRev_32f)(P(float, 0), 2.0f, P(float, 1), n); }},
    {"SubC_64f_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsSubC_64f_I)(2.0, P(double, 0), n); }},
    {"SubCRev_64f_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsSubCRev_64f_I)(2.0, P(double, 0), n); }},
    {"Mul_32f_I", 2, true, false, [](int f, int m, int n) { return PICK(mrvsMul_32f_I)(P(float, 0), P(float, 1), n); }},
    {"Mul_32f", 3, true, false, [](int f, int m, int n) { return PICK(mrvsMul_32f)(P(float, 0), P(float, 1), P(float, 2), n); }},
    {"Mul_32fc_I", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsMul_32fc_I)(P(C, 0), P(C, 1), n); }},
    {"Mul_32fc", 3, true, false, [](int f, int m, int n) { return PICK(mrvsMul_32fc)(P(C, 0), P(C, 1), P(C, 2), n); }},
    {"MulC_32f_I", 1, true, false, [](int f, int m, int n) { return PICK(mrvsMulC_32f_I)(2.0f, P(float, 0), n); }},
    {"MulC_32f", 2, true, false, [](int f, int m, int n) { return PICK(mrvsMulC_32f)(P(float, 0), 2.0f, P(float, 1), n); }},
    {"MulC_32fc_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsMulC_32fc_I)(C{2, 0}, P(C, 0), n); }},
    {"Div_32f_I", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsDiv_32f_I)(P(float, 0), P(float, 1), n); }},
    {"Div_32f", 3, false, false, [](int f, int m, int n) { return PICK2(mrvsDiv_32f)(P(float, 0), P(float, 1), P(float, 2), n); }},
    {"DivC_32f_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsDivC_32f_I)(2.0f, P(float, 0), n); }},
    {"DivC_32fc_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsDivC_32fc_I)(C{2, 0}, P(C, 0), n); }},
    {"DivC_64f_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsDivC_64f_I)(2.0, P(double, 0), n); }},
    {"Abs_32f_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsAbs_32f_I)(P(float, 0), n); }},
    {"Abs_32f", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsAbs_32f)(P(float, 0), P(float, 1), n); }},
    {"LShiftC_32s_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsLShiftC_32s_I)(3, P(i32, 0), n); }},
    {"RShiftC_32s_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsRShiftC_32s_I)(3, P(i32, 0), n); }},
    {"Set_32s", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsSet_32s)(7, P(i32, 0), n); }},
    {"Set_32f", 1, true, false, [](int f, int m, int n) { return PICK(mrvsSet_32f)(7.0f, P(float, 0), n); }},
    {"Set_64f", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsSet_64f)(7.0, P(double, 0), n); }},
    {"Zero_8u", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsZero_8u)(P(uint8_t, 0), n); }},
    {"Zero_16s", 1, true, true, [](int f, int m, int n) { return PICK(mrvsZero_16s)(P(i16, 0), n); }},
    {"Zero_32s", 1, false, true, [](int f, int m, int n) { return PICK2(mrvsZero_32s)(P(i32, 0), n); }},
    {"Zero_32f", 1, true, true, [](int f, int m, int n) { return PICK(mrvsZero_32f)(P(float, 0), n); }},
    {"Zero_64f", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsZero_64f)(P(double, 0), n); }},
    {"Copy_16s", 2, true, false, [](int f, int m, int n) { return PICK(mrvsCopy_16s)(P(i16, 0), P(i16, 1), n); }},
    {"Copy_32f", 2, true, false, [](int f, int m, int n) { return PICK(mrvsCopy_32f)(P(float, 0), P(float, 1), n); }},
    {"Copy_64f", 2, true, false, [](int f, int m, int n) { return PICK(mrvsCopy_64f)(P(double, 0), P(double, 1), n); }},
    {"Move_32f", 2, true, false, [](int f, int m, int n) { return PICK(mrvsMove_32f)(P(float, 0), P(float, 1), n); }},
    {"Convert_16s32f_Sfs", 2, true, false, [](int f, int m, int n) { return PICK(mrvsConvert_16s32f_Sfs)(P(i16, 0), P(float, 1), n, 3); }},
    {"Convert_16s32f", 2, true, false, [](int f, int m, int n) { return PICK(mrvsConvert_16s32f)(P(i16, 0), P(float, 1), n); }},
    {"Convert_32s32f_Sfs", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsConvert_32s32f_Sfs)(P(i32, 0), P(float, 1), n, 3); }},
    {"Convert_32s32f", 2, true, false, [](int f, int m, int n) { return PICK(mrvsConvert_32s32f)(P(i32, 0), P(float, 1), n); }},
    {"Convert_32f16s_Sfs", 2, true, false, [](int f, int m, int n) { return PICK(mrvsConvert_32f16s_Sfs)(P(float, 0), P(i16, 1), n, 0, 2); }},
    {"Convert_32f16s", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsConvert_32f16s)(P(float, 0), P(i16, 1), n, 0); }},
    {"Convert_32f32s_Sfs", 2, true, false, [](int f, int m, int n) { return PICK(mrvsConvert_32f32s_Sfs)(P(float, 0), P(i32, 1), n, 0, 2); }},
    {"RealToCplx_32f", 3, false, false, [](int f, int m, int n) { return PICK2(mrvsRealToCplx_32f)(P(float, 0), P(float, 1), P(C, 2), n); }},
    {"Conj_32fc_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsConj_32fc_I)(P(C, 0), n); }},
    {"Conj_32fc", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsConj_32fc)(P(C, 0), P(C, 1), n); }},
    {"Real_32fc", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsReal_32fc)(P(C, 0), P(float, 1), n); }},
    {"Magnitude_32fc", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsMagnitude_32fc)(P(C, 0), P(float, 1), n); }},
    {"Sum_32f", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsSum_32f)(P(float, 0), n, P(float, 1), 0); }},
    {"Mean_32f", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsMean_32f)(P(float, 0), n, P(float, 1), 0); }},
    {"Sqr_32f_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsSqr_32f_I)(P(float, 0), n); }},
    {"Sqr_32f", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsSqr_32f)(P(float, 0), P(float, 1), n); }},
    {"Sqrt_32f_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsSqrt_32f_I)(P(float, 0), n); }},
    {"Sqrt_32f", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsSqrt_32f)(P(float, 0), P(float, 1), n); }},
    {"Norm_L2_16s32f", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsNorm_L2_16s32f)(P(i16, 0), n, P(float, 1)); }},
    {"Norm_L2_32f", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsNorm_L2_32f)(P(float, 0), n, P(float, 1)); }},
    {"MaxIndx_32f", 3, false, false, [](int f, int m, int n) { return PICK2(mrvsMaxIndx_32f)(P(float, 0), n, P(float, 1), P(int, 2)); }},
    {"Min_32f", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsMin_32f)(P(float, 0), n, P(float, 1)); }},
    {"MinIndx_32f", 3, false, false, [](int f, int m, int n) { return PICK2(mrvsMinIndx_32f)(P(float, 0), n, P(float, 1), P(int, 2)); }},
    {"CartToPolar_32fc", 3, false, false, [](int f, int m, int n) { return PICK2(mrvsCartToPolar_32fc)(P(C, 0), P(float, 1), P(float, 2), n); }},
    {"PolarToCart_32fc", 3, false, false, [](int f, int m, int n) { return PICK2(mrvsPolarToCart_32fc)(P(float, 0), P(float, 1), P(C, 2), n); }},
    {"Exp_32f_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsExp_32f_I)(P(float, 0), n); }},
    {"Exp_32f", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsExp_32f)(P(float, 0), P(float, 1), n); }},
    {"DotProd_32f", 3, false, false, [](int f, int m, int n) { return PICK2(mrvsDotProd_32f)(P(float, 0), P(float, 1), n, P(float, 2)); }},
    {"DotProd_32fc", 3, false, false, [](int f, int m, int n) { return PICK2(mrvsDotProd_32fc)(P(C, 0), P(C, 1), n, P(C, 2)); }},
    {"MaxEvery_32f_I", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsMaxEvery_32f_I)(P(float, 0), P(float, 1), n); }},
    {"MinEvery_32f_I", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsMinEvery_32f_I)(P(float, 0), P(float, 1), n); }},
    {"Cos_32f", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsCos_32f)(P(float, 0), P(float, 1), n); }},
    {"Threshold_LTInv_32f_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsThreshold_LTInv_32f_I)(P(float, 0), n, 1.0f); }},
    {"Threshold_LTInv_32f", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsThreshold_LTInv_32f)(P(float, 0), P(float, 1), n, 1.0f); }},
    {"Threshold_LTInv_32fc_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsThreshold_LTInv_32fc_I)(P(C, 0), n, 1.0f); }},
    {"Threshold_LTInv_32fc", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsThreshold_LTInv_32fc)(P(C, 0), P(C, 1), n, 1.0f); }},
    {"Threshold_LT_32f_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsThreshold_LT_32f_I)(P(float, 0), n, 1.0f); }},
    {"Threshold_LT_32f", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsThreshold_LT_32f)(P(float, 0), P(float, 1), n, 1.0f); }},
    {"Threshold_GT_32f_I", 1, false, false, [](int f, int m, int n) { return PICK2(mrvsThreshold_GT_32f_I)(P(float, 0), n, 1.0f); }},
    {"Threshold_GT_32f", 2, false, false, [](int f, int m, int n) { return PICK2(mrvsThreshold_GT_32f)(P(float, 0), P(float, 1), n, 1.0f); }},
    {"Threshold_LTValGTVal_32f_I", 1, false, false, [](int f, int m, int n) {
         // The arguments give a lower level of 0 and an upper level of 1. The levels are in order,
         // so kMrvStsThresholdErr cannot appear here.
         return PICK2(mrvsThreshold_LTValGTVal_32f_I)(P(float, 0), n, 0.0f, 0.0f, 1.0f, 1.0f); }},
    {"Threshold_LTValGTVal_32f", 2, false, false, [](int f, int m, int n) {
         return PICK2(mrvsThreshold_LTValGTVal_32f)(P(float, 0), P(float, 1), n, 0.0f, 0.0f, 1.0f, 1.0f); }},
};

// For every row and form, each single null pointer must give -8 and each bad length -6. With all
// pointers null and a bad length, the status shows which check runs first.
TEST(VectorStatus, NullPointersThenLengthsAndNothingWritten) {
    for (const StatusCase& c : kCases) {
        // The form loop covers generic, SSE2 and, for rows with hasPublic, the public entry point.
        for (int f = kGeneric; f <= (c.hasPublic ? kPublic : kSse2); ++f) {
            // The public entry points run the generic form until mrvInit.
            const bool lengthFirst = c.lengthFirst && f != kSse2;
            for (unsigned char& b : g_buffer) b = 0xA5;
            // Only one pointer is null per call and the length is a valid 8. At 8 bytes per
            // element that is 64 bytes, well inside the buffer, so only the pointer check can
            // refuse.
            for (int bit = 0; bit < c.pointers; ++bit)
                EXPECT_EQ(c.run(f, 1 << bit, 8), kMrvStsNullPtrErr) << c.name << " " << formName(f) << " null #" << bit;
            // These are zero, minus one and the most negative int.
            for (int len : {0, -1, INT32_MIN}) {
                // Mask 0 leaves every pointer valid, so only the length is wrong.
                EXPECT_EQ(c.run(f, 0, len), kMrvStsSizeErr) << c.name << " " << formName(f) << " len " << len;
                // With every pointer null, -8 is expected unless the row checks the length first.
                // Example: for 2 pointers the mask is 3. The SSE2 form never counts as
                // length-first.
                EXPECT_EQ(c.run(f, (1 << c.pointers) - 1, len), lengthFirst ? kMrvStsSizeErr : kMrvStsNullPtrErr)
                    << c.name << " " << formName(f) << " all null, len " << len;
            }
            // An ASSERT here ends the whole test at the first changed byte.
            for (unsigned char b : g_buffer) ASSERT_EQ(b, 0xA5) << c.name << " " << formName(f) << " wrote on refusal";
        }
    }
}

// The two primitives with unsigned lengths can only be refused for length 0. Null pointers are
// still reported before the length.
TEST(VectorStatus, UnsignedLengthsRefuseOnlyZero) {
    // The arrays live on the stack, since these calls do not use g_buffer.
    float a[4] = {1, 2, 3, 4}, b[4] = {1, 1, 1, 1}, d[4] = {};
    for (int f = kGeneric; f <= kPublic; ++f) {
        EXPECT_EQ(PICK(mrvsAddWeighted_32f)(a, 1.0f, b, 1.0f, d, 0u), kMrvStsSizeErr);
        EXPECT_EQ(PICK(mrvsAddProductC_32f)(a, 1.0f, b, d, 0u), kMrvStsSizeErr);
        // A null pointer together with length 0 gives -8, not -6.
        EXPECT_EQ(PICK(mrvsAddWeighted_32f)(nullptr, 1.0f, b, 1.0f, d, 0u), kMrvStsNullPtrErr);
        // Here the length is valid and only dst is null.
        EXPECT_EQ(PICK(mrvsAddProductC_32f)(a, 1.0f, b, nullptr, 4u), kMrvStsNullPtrErr);
    }
}

// Covers the level checks, the zero-inversion warning and the results of the inverting thresholds.
TEST(VectorStatus, ThresholdLevels) {
    // x holds +0, -0, two non-zero values and another +0, so both signs of zero are inverted.
    float x[5] = {0.0f, -0.0f, 2.0f, -4.0f, 0.0f}, d[5];
    const float inf = std::numeric_limits<float>::infinity();
    for (int f = kGeneric; f <= kSse2; ++f) {
        // Negative levels are refused by LT, GT and LTInv, both real and complex, in-place and
        // not.
        EXPECT_EQ(PICK2(mrvsThreshold_LT_32f)(x, d, 5, -1.0f), kMrvStsThreshNegLevelErr);
        EXPECT_EQ(PICK2(mrvsThreshold_GT_32f_I)(d, 5, -1.0f), kMrvStsThreshNegLevelErr);
        EXPECT_EQ(PICK2(mrvsThreshold_LTInv_32f)(x, d, 5, -0.5f), kMrvStsThreshNegLevelErr);
        // The five floats of d hold the 2 complex elements.
        EXPECT_EQ(PICK2(mrvsThreshold_LTInv_32fc_I)(reinterpret_cast<Mrv32fc*>(d), 2, -0.5f), kMrvStsThreshNegLevelErr);
        // Wrong order: the lower level is 1.0 and the upper level is 0.5.
        EXPECT_EQ(PICK2(mrvsThreshold_LTValGTVal_32f)(x, d, 5, 1.0f, 0.0f, 0.5f, 0.0f), kMrvStsThresholdErr);

        // Level 0: zeros (of either sign) become +infinity, with the warning.
        ASSERT_EQ(PICK2(mrvsThreshold_LTInv_32f)(x, d, 5, 0.0f), kMrvStsInvZero) << formName(f);
        // Traced results: 1/2 = 0.5 and 1/-4 = -0.25, while each zero becomes +inf.
        EXPECT_EQ(d[0], inf);
        EXPECT_EQ(d[1], inf);
        EXPECT_EQ(d[2], 0.5f);
        EXPECT_EQ(d[3], -0.25f);
        EXPECT_EQ(d[4], inf);
        const float nz[4] = {1.0f, 2.0f, 4.0f, -8.0f};
        // With no zero in the input, level 0 returns plain success without the warning.
        EXPECT_EQ(PICK2(mrvsThreshold_LTInv_32f)(nz, d, 4, 0.0f), kMrvStsNoErr);
        // The inputs are a zero, 3+4j with magnitude 5, and 0.1 with magnitude below 0.5.
        Mrv32fc z[3] = {{0, 0}, {3, 4}, {0.1f, 0}}, r[3];
        // A complex zero at level 0 becomes (+inf, 0) and raises the warning.
        ASSERT_EQ(PICK2(mrvsThreshold_LTInv_32fc)(z, r, 3, 0.0f), kMrvStsInvZero);
        EXPECT_EQ(r[0].re, inf);
        EXPECT_EQ(r[0].im, 0.0f);
        // At a non-zero level a zero input gives no warning.
        ASSERT_EQ(PICK2(mrvsThreshold_LTInv_32fc)(z, r, 3, 0.5f), kMrvStsNoErr);
        EXPECT_EQ(r[0].re, 2.0f); // a zero gives (1/level, 0)
        EXPECT_EQ(r[0].im, 0.0f);
        EXPECT_NEAR(r[1].re, 0.12f, 1e-7f); // 1/(3+4j) = (3-4j)/25
        EXPECT_NEAR(r[1].im, -0.16f, 1e-7f);
        EXPECT_NEAR(r[2].re, 2.0f, 1e-6f); // below the level: magnitude 1/level
    }
}

} // namespace
} // namespace mrv::test
