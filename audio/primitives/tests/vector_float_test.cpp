// Element-wise float and complex primitives, every form against a naive loop
// written here, on random data of several lengths, in place where the
// primitive works in place.
#include "audio/primitives/tests/vector_test_util.h"
#include "tests/support/float_eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mrv::test {
namespace {

// Picks the entry for form f: the generic namespace, the SSE2 namespace, or the public mrv entry
// for any other f.
#define PICK(name) (f == kGeneric ? &gen::name : f == kSse2 ? &sse2::name : &mrv::name)
// For primitives with only generic and SSE2 entries. Every row using it sets hasPublic to false,
// so f never goes past kSse2.
#define PICK2(name) (f == kGeneric ? &gen::name : &sse2::name)

using C = Mrv32fc;
// Views interleaved floats as complex elements of two floats each.
C* cx(float* p) { return reinterpret_cast<C*>(p); }
// Const overload for input buffers.
const C* cx(const float* p) { return reinterpret_cast<const C*>(p); }

// a and b are inputs; out starts as a copy of b, so in-place primitives run
// on out. Widths: floats per element (2 for complex).
struct FloatCase {
    // Row label; the operator<< below prints it in failure messages.
    const char* name;
    // Floats per element in the inputs and in the output. For example, Magnitude_32fc reads 2 and
    // writes 1.
    int inWidth, outWidth;
    // When true, the public entry is tested after the generic and SSE2 forms.
    bool hasPublic;
    // Both inputs are drawn from this range, so a row that needs a positive or nonzero operand
    // narrows it.
    float lo, hi; // range of a
    // Calls form f with a, b and the output buffer, which already holds b, and returns the
    // primitive's status.
    int (*run)(int f, const float* a, const float* b, float* out, int len);
    // Writes the expected output into a buffer that also starts as b, so in-place references read
    // b and the others overwrite it.
    void (*ref)(const float* a, const float* b, float* out, int len);
};

constexpr float kV = 1.75f; // a constant operand
// Complex constant used by the complex constant rows.
const C kCv{0.5f, -1.25f};  // a complex constant

// Complex product: re*re - im*im and re*im + re*im. For (1+2j)(3+4j) that gives 3 - 8 = -5 and 4 +
// 6 = 10.
C cmulRef(C a, C b) { return {a.re * b.re - a.im * b.im, a.re * b.im + b.re * a.im}; }

// Ranges keep each operation defined and comparable. MulC by 0 uses a in [0, 100] so no product is
// -0.0, which would differ bit for bit from the reference 0.0. Set_32f writes -0.0, so its sign
// must survive. Div uses divisors in [1, 100]. Sqrt and PolarToCart use nonnegative inputs, Exp
// stays within ±20, and the LTInv rows stay within ±2.
const FloatCase kFloatCases[] = {
    {"Add_32f_I", 1, 1, true, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK(mrvsAdd_32f_I)(a, o, n); },
     [](const float* a, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = b[i] + a[i]; }},
    {"Add_32f", 1, 1, true, -100, 100,
     [](int f, const float* a, const float* b, float* o, int n) { return PICK(mrvsAdd_32f)(a, b, o, n); },
     [](const float* a, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = a[i] + b[i]; }},
    {"Sub_32f_I", 1, 1, true, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK(mrvsSub_32f_I)(a, o, n); },
     [](const float* a, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = b[i] - a[i]; }},
    {"Sub_32f computes src2 - src1", 1, 1, true, -100, 100,
     [](int f, const float* a, const float* b, float* o, int n) { return PICK(mrvsSub_32f)(a, b, o, n); },
     [](const float* a, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = b[i] - a[i]; }},
    {"Mul_32f_I", 1, 1, true, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK(mrvsMul_32f_I)(a, o, n); },
     [](const float* a, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = b[i] * a[i]; }},
    {"Mul_32f", 1, 1, true, -100, 100,
     [](int f, const float* a, const float* b, float* o, int n) { return PICK(mrvsMul_32f)(a, b, o, n); },
     [](const float* a, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = a[i] * b[i]; }},
    {"MulC_32f_I", 1, 1, true, -100, 100,
     [](int f, const float*, const float*, float* o, int n) { return PICK(mrvsMulC_32f_I)(kV, o, n); },
     [](const float*, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = b[i] * kV; }},
    {"MulC_32f", 1, 1, true, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK(mrvsMulC_32f)(a, kV, o, n); },
     [](const float* a, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = a[i] * kV; }},
    {"MulC_32f by 0 clears", 1, 1, true, 0, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK(mrvsMulC_32f)(a, 0.0f, o, n); },
     [](const float*, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = 0.0f; }},
    {"MulC_32f by 1 copies", 1, 1, true, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK(mrvsMulC_32f)(a, 1.0f, o, n); },
     [](const float* a, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = a[i]; }},
    {"AddWeighted_32f", 1, 1, true, -100, 100,
     [](int f, const float* a, const float* b, float* o, int n) {
         // AddWeighted and AddProductC take the count as unsigned, so the lambda converts it.
         return PICK(mrvsAddWeighted_32f)(a, 0.25f, b, -3.5f, o, unsigned(n)); },
     [](const float* a, const float* b, float* o, int n) {
         // For a = 4 and b = 2 the reference gives 1 - 7 = -6.
         for (int i = 0; i < n; ++i) o[i] = 0.25f * a[i] + -3.5f * b[i]; }},
    {"AddProductC_32f", 1, 1, true, -100, 100,
     [](int f, const float* a, const float* b, float* o, int n) {
         // For a = 2 and b = 1 the reference gives 1.75 * 2 + 1 = 4.5.
         return PICK(mrvsAddProductC_32f)(a, kV, b, o, unsigned(n)); },
     [](const float* a, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = kV * a[i] + b[i]; }},
    {"Set_32f", 1, 1, true, -100, 100,
     [](int f, const float*, const float*, float* o, int n) { return PICK(mrvsSet_32f)(-0.0f, o, n); },
     [](const float*, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = -0.0f; }},
    {"Zero_32f", 1, 1, true, -100, 100,
     [](int f, const float*, const float*, float* o, int n) { return PICK(mrvsZero_32f)(o, n); },
     [](const float*, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = 0.0f; }},
    {"Copy_32f", 1, 1, true, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK(mrvsCopy_32f)(a, o, n); },
     [](const float* a, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = a[i]; }},
    {"Move_32f", 1, 1, true, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK(mrvsMove_32f)(a, o, n); },
     [](const float* a, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = a[i]; }},
    {"Mul_32fc", 2, 2, true, -100, 100,
     [](int f, const float* a, const float* b, float* o, int n) { return PICK(mrvsMul_32fc)(cx(a), cx(b), cx(o), n); },
     [](const float* a, const float* b, float* o, int n) {
         for (int i = 0; i < n; ++i) cx(o)[i] = cmulRef(cx(a)[i], cx(b)[i]); }},
    // Never called from the system: main path only, same table.
    {"Add_32fc_I", 2, 2, false, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsAdd_32fc_I)(cx(a), cx(o), n); },
     [](const float* a, const float* b, float* o, int n) { for (int i = 0; i < 2 * n; ++i) o[i] = b[i] + a[i]; }},
    {"AddC_32f_I", 1, 1, false, -100, 100,
     [](int f, const float*, const float*, float* o, int n) { return PICK2(mrvsAddC_32f_I)(kV, o, n); },
     [](const float*, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = b[i] + kV; }},
    {"AddC_32f", 1, 1, false, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsAddC_32f)(a, kV, o, n); },
     [](const float* a, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = a[i] + kV; }},
    {"Sub_32fc_I", 2, 2, false, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsSub_32fc_I)(cx(a), cx(o), n); },
     [](const float* a, const float* b, float* o, int n) { for (int i = 0; i < 2 * n; ++i) o[i] = b[i] - a[i]; }},
    {"Sub_32fc", 2, 2, false, -100, 100,
     [](int f, const float* a, const float* b, float* o, int n) { return PICK2(mrvsSub_32fc)(cx(a), cx(b), cx(o), n); },
     [](const float* a, const float* b, float* o, int n) { for (int i = 0; i < 2 * n; ++i) o[i] = b[i] - a[i]; }},
    {"SubC_32f_I", 1, 1, false, -100, 100,
     [](int f, const float*, const float*, float* o, int n) { return PICK2(mrvsSubC_32f_I)(kV, o, n); },
     [](const float*, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = b[i] - kV; }},
    {"SubC_32f", 1, 1, false, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsSubC_32f)(a, kV, o, n); },
     [](const float* a, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = a[i] - kV; }},
    {"SubC_32fc_I", 2, 2, false, -100, 100,
     [](int f, const float*, const float*, float* o, int n) { return PICK2(mrvsSubC_32fc_I)(kCv, cx(o), n); },
     [](const float*, const float* b, float* o, int n) {
         // Subtracts the constant part by part: (1 + 1j) - kCv gives 0.5 + 2.25j.
         for (int i = 0; i < n; ++i) { o[2 * i] = b[2 * i] - kCv.re; o[2 * i + 1] = b[2 * i + 1] - kCv.im; } }},
    {"SubC_32fc", 2, 2, false, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsSubC_32fc)(cx(a), kCv, cx(o), n); },
     [](const float* a, const float*, float* o, int n) {
         // Out-of-place form: reads a, not the b already in out.
         for (int i = 0; i < n; ++i) { o[2 * i] = a[2 * i] - kCv.re; o[2 * i + 1] = a[2 * i + 1] - kCv.im; } }},
    {"SubCRev_32f_I", 1, 1, false, -100, 100,
     [](int f, const float*, const float*, float* o, int n) { return PICK2(mrvsSubCRev_32f_I)(kV, o, n); },
     [](const float*, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = kV - b[i]; }},
    {"SubCRev_32f", 1, 1, false, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsSubCRev_32f)(a, kV, o, n); },
     [](const float* a, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = kV - a[i]; }},
    {"Mul_32fc_I", 2, 2, false, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsMul_32fc_I)(cx(a), cx(o), n); },
     [](const float* a, const float* b, float* o, int n) {
         // In place: the reference multiplies the starting b by a.
         for (int i = 0; i < n; ++i) cx(o)[i] = cmulRef(cx(a)[i], cx(b)[i]); }},
    {"MulC_32fc_I", 2, 2, false, -100, 100,
     [](int f, const float*, const float*, float* o, int n) { return PICK2(mrvsMulC_32fc_I)(kCv, cx(o), n); },
     [](const float*, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) cx(o)[i] = cmulRef(cx(b)[i], kCv); }},
    {"Div_32f_I", 1, 1, false, 1, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsDiv_32f_I)(a, o, n); },
     [](const float* a, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = b[i] / a[i]; }},
    {"Div_32f computes src2 / src1", 1, 1, false, 1, 100,
     [](int f, const float* a, const float* b, float* o, int n) { return PICK2(mrvsDiv_32f)(a, b, o, n); },
     [](const float* a, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = b[i] / a[i]; }},
    {"DivC_32f_I", 1, 1, false, -100, 100,
     [](int f, const float*, const float*, float* o, int n) { return PICK2(mrvsDivC_32f_I)(4.0f, o, n); },
     [](const float*, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = b[i] * 0.25f; }},
    {"DivC_32fc_I", 2, 2, false, -100, 100,
     [](int f, const float*, const float*, float* o, int n) { return PICK2(mrvsDivC_32fc_I)(C{0.0f, 2.0f}, cx(o), n); },
     // z / 2j = z * (-0.5j)
     [](const float*, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) cx(o)[i] = cmulRef(cx(b)[i], C{0.0f, -0.5f}); }},
    {"Abs_32f_I", 1, 1, false, -100, 100,
     [](int f, const float*, const float*, float* o, int n) { return PICK2(mrvsAbs_32f_I)(o, n); },
     [](const float*, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = b[i] < 0 ? -b[i] : b[i]; }},
    {"Abs_32f", 1, 1, false, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsAbs_32f)(a, o, n); },
     [](const float* a, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = a[i] < 0 ? -a[i] : a[i]; }},
    {"Sqr_32f_I", 1, 1, false, -100, 100,
     [](int f, const float*, const float*, float* o, int n) { return PICK2(mrvsSqr_32f_I)(o, n); },
     [](const float*, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = b[i] * b[i]; }},
    {"Sqr_32f", 1, 1, false, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsSqr_32f)(a, o, n); },
     [](const float* a, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = a[i] * a[i]; }},
    {"Sqrt_32f", 1, 1, false, 0, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsSqrt_32f)(a, o, n); },
     [](const float* a, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = std::sqrt(a[i]); }},
    {"Sqrt_32f_I", 1, 1, false, 0, 100,
     [](int f, const float* a, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = a[i];
         // Copies a into out first so the in-place square root works on the same values the
         // reference reads from a.
         return PICK2(mrvsSqrt_32f_I)(o, n); },
     [](const float* a, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = std::sqrt(a[i]); }},
    {"Exp_32f", 1, 1, false, -20, 20,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsExp_32f)(a, o, n); },
     [](const float* a, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = std::exp(a[i]); }},
    {"Exp_32f_I", 1, 1, false, -20, 20,
     [](int f, const float* a, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = a[i];
         // Same copy of a as in Sqrt_32f_I, before the in-place exponential.
         return PICK2(mrvsExp_32f_I)(o, n); },
     [](const float* a, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = std::exp(a[i]); }},
    {"Cos_32f", 1, 1, false, -10, 10,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsCos_32f)(a, o, n); },
     [](const float* a, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = std::cos(a[i]); }},
    {"MaxEvery_32f_I", 1, 1, false, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsMaxEvery_32f_I)(a, o, n); },
     [](const float* a, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = a[i] > b[i] ? a[i] : b[i]; }},
    {"MinEvery_32f_I", 1, 1, false, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsMinEvery_32f_I)(a, o, n); },
     [](const float* a, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = a[i] < b[i] ? a[i] : b[i]; }},
    {"Threshold_LT_32f", 1, 1, false, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsThreshold_LT_32f)(a, o, n, 20.0f); },
     [](const float* a, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = a[i] < 20 ? 20 : a[i]; }},
    {"Threshold_LT_32f_I", 1, 1, false, -100, 100,
     [](int f, const float*, const float*, float* o, int n) { return PICK2(mrvsThreshold_LT_32f_I)(o, n, 20.0f); },
     [](const float*, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = b[i] < 20 ? 20 : b[i]; }},
    {"Threshold_GT_32f", 1, 1, false, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsThreshold_GT_32f)(a, o, n, 20.0f); },
     [](const float* a, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = a[i] > 20 ? 20 : a[i]; }},
    {"Threshold_GT_32f_I", 1, 1, false, -100, 100,
     [](int f, const float*, const float*, float* o, int n) { return PICK2(mrvsThreshold_GT_32f_I)(o, n, 20.0f); },
     [](const float*, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = b[i] > 20 ? 20 : b[i]; }},
    {"Threshold_LTValGTVal_32f", 1, 1, false, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) {
         // Values below -10 become -99 and values above 30 become 77; -10 and 30 themselves pass
         // through.
         return PICK2(mrvsThreshold_LTValGTVal_32f)(a, o, n, -10.0f, -99.0f, 30.0f, 77.0f); },
     [](const float* a, const float*, float* o, int n) {
         for (int i = 0; i < n; ++i) o[i] = a[i] < -10 ? -99.0f : (a[i] > 30 ? 77.0f : a[i]); }},
    {"Threshold_LTValGTVal_32f_I, value below replaced then above", 1, 1, false, -100, 100,
     // valueLT above levelGT: the replaced value is replaced again.
     [](int f, const float*, const float*, float* o, int n) {
         return PICK2(mrvsThreshold_LTValGTVal_32f_I)(o, n, -10.0f, 50.0f, 30.0f, 77.0f); },
     [](const float*, const float* b, float* o, int n) {
         // For b = -40 the first replacement gives 50, which exceeds 30 and becomes 77, so every
         // value below -10 ends at 77.
         for (int i = 0; i < n; ++i) o[i] = b[i] < -10 ? 77.0f : (b[i] > 30 ? 77.0f : b[i]); }},
    {"Threshold_LTInv_32f", 1, 1, false, -2, 2,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsThreshold_LTInv_32f)(a, o, n, 0.5f); },
     [](const float* a, const float*, float* o, int n) {
         // At or below 0.5 in magnitude the result is ±1/0.5 = ±2 with a's sign, and 0 gives +2.
         // Above it the result is 1/a; for example, 1.6 gives 0.625.
         for (int i = 0; i < n; ++i) o[i] = std::fabs(a[i]) <= 0.5f ? (a[i] < 0 ? -2.0f : 2.0f) : 1.0f / a[i]; }},
    {"Threshold_LTInv_32f_I", 1, 1, false, -2, 2,
     [](int f, const float* a, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = a[i];
         // Copies a into out so the in-place form sees the values the reference reads.
         return PICK2(mrvsThreshold_LTInv_32f_I)(o, n, 0.5f); },
     [](const float* a, const float*, float* o, int n) {
         // Same expectation as the out-of-place LTInv row.
         for (int i = 0; i < n; ++i) o[i] = std::fabs(a[i]) <= 0.5f ? (a[i] < 0 ? -2.0f : 2.0f) : 1.0f / a[i]; }},
    {"RealToCplx_32f", 1, 2, false, -100, 100,
     [](int f, const float* a, const float* b, float* o, int n) { return PICK2(mrvsRealToCplx_32f)(a, b, cx(o), n); },
     [](const float* a, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) { o[2 * i] = a[i]; o[2 * i + 1] = b[i]; } }},
    {"Conj_32fc", 2, 2, false, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsConj_32fc)(cx(a), cx(o), n); },
     [](const float* a, const float*, float* o, int n) { for (int i = 0; i < n; ++i) { o[2 * i] = a[2 * i]; o[2 * i + 1] = -a[2 * i + 1]; } }},
    {"Conj_32fc_I", 2, 2, false, -100, 100,
     [](int f, const float*, const float*, float* o, int n) { return PICK2(mrvsConj_32fc_I)(cx(o), n); },
     [](const float*, const float* b, float* o, int n) { for (int i = 0; i < n; ++i) { o[2 * i] = b[2 * i]; o[2 * i + 1] = -b[2 * i + 1]; } }},
    {"Real_32fc", 2, 1, false, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsReal_32fc)(cx(a), o, n); },
     [](const float* a, const float*, float* o, int n) { for (int i = 0; i < n; ++i) o[i] = a[2 * i]; }},
    {"Magnitude_32fc", 2, 1, false, -100, 100,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsMagnitude_32fc)(cx(a), o, n); },
     [](const float* a, const float*, float* o, int n) {
         // Magnitude is computed in float as sqrt(re*re + im*im); 3 + 4j gives 5.
         for (int i = 0; i < n; ++i) o[i] = std::sqrt(a[2 * i] * a[2 * i] + a[2 * i + 1] * a[2 * i + 1]); }},
    {"CartToPolar_32fc", 2, 2, false, -100, 100,
     // Output: magnitudes in the first n floats, phases in the next n.
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsCartToPolar_32fc)(cx(a), o, o + n, n); },
     [](const float* a, const float*, float* o, int n) {
         for (int i = 0; i < n; ++i) {
             o[i] = std::sqrt(a[2 * i] * a[2 * i] + a[2 * i + 1] * a[2 * i + 1]);
             // Phase from atan2(im, re), in radians within [-pi, pi].
             o[n + i] = std::atan2(a[2 * i + 1], a[2 * i]);
         } }},
    {"PolarToCart_32fc", 1, 2, false, 0, 100,
     [](int f, const float* a, const float* b, float* o, int n) { return PICK2(mrvsPolarToCart_32fc)(a, b, cx(o), n); },
     [](const float* a, const float* b, float* o, int n) {
         // a holds magnitudes and b phases in radians, both from [0, 100].
         for (int i = 0; i < n; ++i) { o[2 * i] = a[i] * std::cos(b[i]); o[2 * i + 1] = a[i] * std::sin(b[i]); } }},
    {"Threshold_LTInv_32fc", 2, 2, false, -2, 2,
     [](int f, const float* a, const float*, float* o, int n) { return PICK2(mrvsThreshold_LTInv_32fc)(cx(a), cx(o), n, 1.0f); },
     [](const float* a, const float*, float* o, int n) {
         for (int i = 0; i < n; ++i) {
             // Level 1: below it the result has magnitude 1 along 1/z.
             const double re = a[2 * i], im = a[2 * i + 1], m = std::hypot(re, im);
             // Below level 1 the divisor is m, giving magnitude 1; otherwise it is m * m, giving
             // conj(z) / |z|^2. For 3 + 4j: m = 5, d = 25, result 0.12 - 0.16j. For 0.3 + 0.4j: m
             // = 0.5, d = 0.5, result 0.6 - 0.8j.
             const double d = m < 1.0 ? m : m * m;
             o[2 * i] = float(re / d);
             o[2 * i + 1] = float(-im / d);
         } }},
};

// Lets gtest print a parameter by its name.
std::ostream& operator<<(std::ostream& os, const FloatCase& c) { return os << c.name; }

// Value-parameterized fixture; each FloatCase becomes one test instance.
class FloatPrimitive : public ::testing::TestWithParam<FloatCase> {};

// Reference-computed in double for the complex inversion; everything else is
// the same float operation per element and must match bit for bit.
bool needsTolerance(const FloatCase& c) { return std::string(c.name) == "Threshold_LTInv_32fc"; }

TEST_P(FloatPrimitive, EveryFormMatchesTheNaiveLoop) {
    const FloatCase& c = GetParam();
    for (int len : kLengths) {
        // Seeds depend on the length and differ between a and b, so each length gets its own
        // repeatable data.
        const auto a = randomFloats(size_t(len) * c.inWidth, 11 + len, c.lo, c.hi);
        const auto b = randomFloats(size_t(len) * c.inWidth, 23 + len, c.lo, c.hi);
        // Four trailing floats hold the sentinel 12345, so any write past len * outWidth changes
        // them and fails the comparison.
        std::vector<float> expect(size_t(len) * c.outWidth + 4, 12345.0f);
        // The prefix is b, capped at the output size when the output is narrower than the input,
        // so in-place rows start from b.
        for (size_t i = 0; i < b.size() && i < expect.size() - 4; ++i) expect[i] = b[i];
        c.ref(a.data(), b.data(), expect.data(), len);
        // Forms run from kGeneric up to kPublic when the row has a public entry, else up to kSse2.
        // Each form gets a fresh copy of the same starting buffer.
        for (int f = kGeneric; f <= (c.hasPublic ? kPublic : kSse2); ++f) {
            std::vector<float> out(expect.size(), 12345.0f);
            for (size_t i = 0; i < b.size() && i < out.size() - 4; ++i) out[i] = b[i];
            // Every form must return kMrvStsNoErr.
            ASSERT_EQ(c.run(f, a.data(), b.data(), out.data(), len), kMrvStsNoErr) << formName(f) << " len " << len;
            // Only the complex inversion, or any row on a build with x87 evaluation, is compared
            // with a tolerance.
            if (needsTolerance(c) || kExtendedFloatEval) {
                // x87 rounds a sum of products once, SSE each product: a few
                // float places of the products, which may cancel in the sum.
                const float span = std::max(std::fabs(c.lo), std::fabs(c.hi));
                // The cancellation allowance grows with the square of the input span: for span 100
                // it is 4 * FLT_EPSILON * 10000, about 4.8e-3.
                const float cancel = kExtendedFloatEval ? 4 * FLT_EPSILON * span * span : 0.0f;
                for (size_t i = 0; i < out.size(); ++i)
                    ASSERT_NEAR(out[i], expect[i], 1e-5f * (1.0f + std::fabs(expect[i])) + cancel)
                        << formName(f) << " len " << len << " at " << i;
            } else {
                // Here -0.0 against 0.0 fails, as does any other rounding; -1 from
                // firstBitDifference means no element differs.
                EXPECT_EQ(firstBitDifference(out, expect), -1) << formName(f) << " len " << len;
            }
        }
    }
}

// Instances are named case0, case1 and so on by table index, since the row names contain spaces
// and commas, which gtest does not allow in test names.
INSTANTIATE_TEST_SUITE_P(Vector, FloatPrimitive, ::testing::ValuesIn(kFloatCases),
                         [](const ::testing::TestParamInfo<FloatCase>& i) { return "case" + std::to_string(i.index); });

} // namespace
} // namespace mrv::test
