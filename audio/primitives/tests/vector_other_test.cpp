// Integer, double, conversion, reduction, interleave and filter primitives in
// every form, against naive loops and the documented edge values.
#include "audio/primitives/tests/vector_test_util.h"
#include "tests/support/float_eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mrv::test {
namespace {

// Picks the implementation for form f, which must be in scope: kGeneric takes gen::, kSse2 takes
// sse2::, and any other value takes the public mrv:: entry. PICK2 has only the generic and SSE2
// branches, so it is used where the public form is not tested.
#define PICK(name) (f == kGeneric ? &gen::name : f == kSse2 ? &sse2::name : &mrv::name)
#define PICK2(name) (f == kGeneric ? &gen::name : &sse2::name)

TEST(VectorIntegers, WrapShiftFillClearCopy) {
    for (int len : kLengths) {
        // Seeds are offset by len, so each length gets its own data. The full int16 and int32
        // ranges reach the wrap and sign cases.
        const auto a16 = randomInts<int16_t>(len, 1 + len, INT16_MIN, INT16_MAX);
        const auto b16 = randomInts<int16_t>(len, 2 + len, INT16_MIN, INT16_MAX);
        const auto b32 = randomInts<int32_t>(len, 3 + len, INT32_MIN, INT32_MAX);
        for (int f = kGeneric; f <= kPublic; ++f) {
            SCOPED_TRACE(std::string(formName(f)) + " len " + std::to_string(len));
            // The in-place 16-bit add, the shifts, and the 32-bit and 8-bit Set and Zero are
            // checked only in the generic and SSE2 forms.
            if (f != kPublic) {
                auto d = b16;
                ASSERT_EQ(PICK2(mrvsAdd_16s_I)(a16.data(), d.data(), len), 0);
                // The expected sum wraps modulo 2^16 instead of saturating. For example, 30000 +
                // 10000 gives 40000, which reads back as -25536.
                for (int i = 0; i < len; ++i) ASSERT_EQ(d[i], int16_t(uint16_t(a16[i] + b16[i])));

                auto s = b32;
                ASSERT_EQ(PICK2(mrvsLShiftC_32s_I)(35, s.data(), len), 0); // 35 & 31 = 3
                // The reference shifts an unsigned copy, so negative inputs shift without
                // undefined behaviour in the test itself.
                for (int i = 0; i < len; ++i) ASSERT_EQ(s[i], int32_t(uint32_t(b32[i]) << 3));
                s = b32;
                ASSERT_EQ(PICK2(mrvsRShiftC_32s_I)(5, s.data(), len), 0);
                // This expects an arithmetic shift, which rounds toward minus infinity: -33 >> 5
                // is -((33 + 31) / 32) = -2. The int64 negation keeps INT32_MIN from overflowing.
                for (int i = 0; i < len; ++i) ASSERT_EQ(s[i], b32[i] >= 0 ? b32[i] / 32 : -((-int64_t(b32[i]) + 31) / 32));

                // The extra element holds 9 and must survive, which proves that nothing is written
                // past len.
                std::vector<int32_t> v(len + 1, 9);
                ASSERT_EQ(PICK2(mrvsSet_32s)(-7, v.data(), len), 0);
                for (int i = 0; i < len; ++i) ASSERT_EQ(v[i], -7);
                ASSERT_EQ(v[len], 9);
                ASSERT_EQ(PICK2(mrvsZero_32s)(v.data(), len), 0);
                for (int i = 0; i < len; ++i) ASSERT_EQ(v[i], 0);
                ASSERT_EQ(v[len], 9);
                std::vector<uint8_t> bytes(len + 1, 9);
                ASSERT_EQ(PICK2(mrvsZero_8u)(bytes.data(), len), 0);
                for (int i = 0; i < len; ++i) ASSERT_EQ(bytes[i], 0);
                ASSERT_EQ(bytes[len], 9);
            }
            std::vector<int32_t> acc(b32.size());
            // Quartering b32 keeps each accumulator within about 2^29, so adding any int16 cannot
            // overflow int32.
            for (int i = 0; i < len; ++i) acc[i] = b32[i] / 4;
            const auto accBefore = acc;
            ASSERT_EQ(PICK(mrvsAdd_16s32s_I)(a16.data(), acc.data(), len), 0);
            for (int i = 0; i < len; ++i) ASSERT_EQ(acc[i], accBefore[i] + int32_t(a16[i]));

            // One guard element past len catches overruns in both Copy and Zero.
            std::vector<int16_t> c(len + 1, 9);
            ASSERT_EQ(PICK(mrvsCopy_16s)(a16.data(), c.data(), len), 0);
            for (int i = 0; i < len; ++i) ASSERT_EQ(c[i], a16[i]);
            ASSERT_EQ(c[len], 9);
            ASSERT_EQ(PICK(mrvsZero_16s)(c.data(), len), 0);
            for (int i = 0; i < len; ++i) ASSERT_EQ(c[i], 0);
            ASSERT_EQ(c[len], 9);
        }
    }
}

TEST(VectorDoubles, ConstantsFillClearCopy) {
    for (int len : kLengths) {
        std::vector<double> src(len);
        for (int i = 0; i < len; ++i) src[i] = 0.1 * i - 3.3;
        for (int f = kGeneric; f <= kPublic; ++f) {
            SCOPED_TRACE(std::string(formName(f)) + " len " + std::to_string(len));
            std::vector<double> d(len + 1, 42.0);
            ASSERT_EQ(PICK(mrvsCopy_64f)(src.data(), d.data(), len), 0);
            for (int i = 0; i < len; ++i) ASSERT_EQ(d[i], src[i]);
            ASSERT_EQ(d[len], 42.0);
            // The public form is checked only for Copy_64f; the constant arithmetic below uses the
            // generic and SSE2 forms.
            if (f == kPublic) continue;
            ASSERT_EQ(PICK2(mrvsAddC_64f_I)(1.5, d.data(), len), 0);
            // Exact equality holds because one in-place add rounds once, just as the reference
            // does.
            for (int i = 0; i < len; ++i) ASSERT_EQ(d[i], src[i] + 1.5);
            ASSERT_EQ(PICK2(mrvsSubC_64f_I)(1.5, d.data(), len), 0);
            // d held the rounded sum between the two calls, so the expected value applies both
            // steps, each passed through stored(). The result need not equal src[i].
            for (int i = 0; i < len; ++i) ASSERT_EQ(d[i], stored(stored(src[i] + 1.5) - 1.5));
            // d is reloaded from src because the reverse subtract below must start from the
            // original values.
            ASSERT_EQ(PICK2(mrvsCopy_64f)(src.data(), d.data(), len), 0);
            ASSERT_EQ(PICK2(mrvsSubCRev_64f_I)(1.5, d.data(), len), 0);
            for (int i = 0; i < len; ++i) ASSERT_EQ(d[i], 1.5 - src[i]);
            ASSERT_EQ(PICK2(mrvsDivC_64f_I)(4.0, d.data(), len), 0);
            // Dividing by 4 and multiplying by 0.25 scale by the same power of two, so for these
            // normal values the results match bit for bit.
            for (int i = 0; i < len; ++i) ASSERT_EQ(d[i], (1.5 - src[i]) * 0.25);
            ASSERT_EQ(PICK2(mrvsSet_64f)(-2.5, d.data(), len), 0);
            for (int i = 0; i < len; ++i) ASSERT_EQ(d[i], -2.5);
            ASSERT_EQ(PICK2(mrvsZero_64f)(d.data(), len), 0);
            for (int i = 0; i < len; ++i) ASSERT_EQ(d[i], 0.0);
            ASSERT_EQ(d[len], 42.0);
        }
    }
}

TEST(VectorConstants, UnitAndZeroConstantsWriteNothing) {
    // A signalling NaN would come back quiet, and -0 + 0 would come back +0,
    // if these wrote anything.
    const uint32_t sNaN = 0x7f800001u;
    for (int f = kGeneric; f <= kPublic; ++f) {
        float x[9];
        // memcpy sets the bit pattern directly, so the signalling NaN is not quieted by a float
        // assignment.
        for (float& v : x) std::memcpy(&v, &sNaN, 4);
        // A multiply by 1.0 must leave the bits untouched.
        ASSERT_EQ(PICK(mrvsMulC_32f_I)(1.0f, x, 9), 0);
        for (const float& v : x) EXPECT_EQ(std::memcmp(&v, &sNaN, 4), 0) << formName(f);
        // Copy and Move with the same source and destination must also leave the bits unchanged.
        ASSERT_EQ(PICK(mrvsCopy_32f)(x, x, 9), 0);
        ASSERT_EQ(PICK(mrvsMove_32f)(x, x, 9), 0);
        for (const float& v : x) EXPECT_EQ(std::memcmp(&v, &sNaN, 4), 0) << formName(f);
        if (f == kPublic) continue;
        float z[9];
        for (float& v : z) v = -0.0f;
        ASSERT_EQ(PICK2(mrvsAddC_32f_I)(0.0f, z, 9), 0);
        for (float v : z) EXPECT_TRUE(std::signbit(v)) << formName(f);
        double zd[5] = {-0.0, -0.0, -0.0, -0.0, -0.0};
        ASSERT_EQ(PICK2(mrvsAddC_64f_I)(0.0, zd, 5), 0);
        for (double v : zd) EXPECT_TRUE(std::signbit(v)) << formName(f);
        int32_t s[5] = {-1, -2, -3, -4, -5};
        ASSERT_EQ(PICK2(mrvsRShiftC_32s_I)(32, s, 5), 0); // 32 & 31 = 0
        EXPECT_EQ(s[4], -5);
    }
}

TEST(VectorMove, OverlapInBothDirections) {
    for (int shift : {1, 2, 3, 4, 5, 17}) {
        for (int f = kGeneric; f <= kPublic; ++f) {
            std::vector<float> up(64), down(64);
            for (int i = 0; i < 64; ++i) up[i] = down[i] = float(i);
            // Moving 64 - shift elements keeps both the source and the destination inside the
            // 64-element buffer.
            const int n = 64 - shift;
            // The destination lies above the source, so a front-to-back copy would overwrite
            // source elements before reading them.
            ASSERT_EQ(PICK(mrvsMove_32f)(up.data(), up.data() + shift, n), 0);
            // The destination lies below the source, so a back-to-front copy would overwrite
            // source elements before reading them.
            ASSERT_EQ(PICK(mrvsMove_32f)(down.data() + shift, down.data(), n), 0);
            for (int i = 0; i < n; ++i) {
                // After the moves, up[i + shift] holds the old up[i] and down[i] holds the old
                // down[i + shift]. Shifts 1 to 5 and 17 place the overlap at varied offsets.
                ASSERT_EQ(up[i + shift], float(i)) << formName(f) << " shift " << shift;
                ASSERT_EQ(down[i], float(i + shift)) << formName(f) << " shift " << shift;
            }
        }
    }
}

// Float to integer: truncation in the generic form; in the SSE2 form the
// first len - len % 4 elements round to nearest, ties to even.
template <class T> T expectedConversion(float v, int f, bool inVectorBody, double lo, double hi) {
    // The comparison is done in double so that the bounds, such as 2^31, are exact.
    const double x = double(v);
    // Saturation comes first; for example, 40000 with hi 32767 gives 32767. The 32-bit callers
    // pass 2147483520, which is 2^31 - 128, the largest float below 2^31.
    if (x >= hi) return T(hi);
    if (x <= lo) return T(lo);
    // nearbyint follows the default rounding mode, nearest with ties to even. So 2.5 gives 2 and
    // -1.5 gives -2, where trunc gives 2 and -1.
    return T(f == kSse2 && inVectorBody ? std::nearbyint(x) : std::trunc(x));
}

TEST(VectorConvert, FloatToIntegerSaturatesAndRoundsByForm) {
    for (int len : kLengths) {
        // The range of ±40000 exceeds int16, so the saturation paths are taken.
        auto src = randomFloats(len, 5 + len, -40000.0f, 40000.0f);
        // Every third element becomes an exact .5 tie, which floats this size represent exactly.
        // Ties are where rounding and truncation differ.
        for (int i = 0; i < len; i += 3) src[i] = std::floor(src[i]) + 0.5f; // ties
        // The range of ±3e9 exceeds int32, so the 32-bit saturation is exercised.
        auto big = randomFloats(len, 6 + len, -3.0e9f, 3.0e9f);
        for (int f = kGeneric; f <= kPublic; ++f) {
            // The public form is expected to match the generic form: truncation throughout.
            const int form = f == kPublic ? kGeneric : f;
            // body is the rounded prefix. For len 10 under SSE2 it is 8, so elements 8 and 9
            // truncate.
            const int body = form == kSse2 ? len - len % 4 : 0;
            for (int sf : {0, 2, -1}) {
                // scale is 2^-sf: sf 2 gives 0.25 and sf -1 gives 2. A power of two leaves src[i]
                // * scale exact unless it overflows.
                const float scale = std::ldexp(1.0f, -sf);
                std::vector<int16_t> d16(len);
                ASSERT_EQ(PICK(mrvsConvert_32f16s_Sfs)(src.data(), d16.data(), len, 1, sf), 0);
                for (int i = 0; i < len; ++i) {
                    const int16_t e = expectedConversion<int16_t>(src[i] * scale, form, i < body, -32768, 32767);
                    ASSERT_EQ(d16[i], e) << formName(f) << " sf " << sf << " at " << i << " of " << len;
                    // The stated bound between the forms.
                    ASSERT_LE(std::abs(int(d16[i]) - int(expectedConversion<int16_t>(src[i] * scale, kGeneric, false, -32768, 32767))), 1);
                }
                std::vector<int32_t> d32(len);
                ASSERT_EQ(PICK(mrvsConvert_32f32s_Sfs)(big.data(), d32.data(), len, 1, sf), 0);
                for (int i = 0; i < len; ++i)
                    ASSERT_EQ(d32[i], expectedConversion<int32_t>(big[i] * scale, form, i < body, -2147483648.0, 2147483520.0))
                        << formName(f) << " sf " << sf << " at " << i;
                if (f != kPublic) {
                    // This is the unscaled 16-bit conversion, compared against the raw source with
                    // no scale factor.
                    ASSERT_EQ(PICK2(mrvsConvert_32f16s)(src.data(), d16.data(), len, 0), 0);
                    for (int i = 0; i < len; ++i)
                        ASSERT_EQ(d16[i], expectedConversion<int16_t>(src[i], form, i < body, -32768, 32767));
                }
            }
        }
    }
}

TEST(VectorConvert, DocumentedEdgeValues) {
    const float v[5] = {1.5f, 2.5f, -1.5f, 40000.0f, -40000.0f};
    const int16_t generic[5] = {1, 2, -1, 32767, -32768};
    const int16_t sse2[5] = {2, 2, -2, 32767, -32768};
    int16_t d[5];
    // Generic truncates toward zero, so 1.5 gives 1 and -1.5 gives -1. ±40000 saturates.
    ASSERT_EQ(gen::mrvsConvert_32f16s_Sfs(v, d, 5, 0, 0), 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d[i], generic[i]);
    // SSE2 rounds ties to even in the first four elements. The fifth, -40000, is past len - len %
    // 4 and saturates the same in both forms.
    ASSERT_EQ(sse2::mrvsConvert_32f16s_Sfs(v, d, 5, 0, 0), 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d[i], sse2[i]);

    // Values of 2^31 and beyond saturate upward in the 16-bit SSE2 form too.
    const float huge[4] = {3.0e9f, 1.0e20f, -3.0e9f, std::numeric_limits<float>::infinity()};
    ASSERT_EQ(sse2::mrvsConvert_32f16s_Sfs(huge, d, 4, 0, 0), 0);
    EXPECT_EQ(d[0], 32767);
    EXPECT_EQ(d[1], 32767);
    EXPECT_EQ(d[2], -32768);
    // Positive infinity saturates to 32767 as well.
    EXPECT_EQ(d[3], 32767);

    for (int f = kGeneric; f <= kSse2; ++f) {
        // Every element exceeds 2^31. All five are the same, so both the first four and the fifth
        // must saturate.
        const float b[5] = {3.0e9f, 3.0e9f, 3.0e9f, 3.0e9f, 3.0e9f};
        int32_t r[5];
        ASSERT_EQ(PICK2(mrvsConvert_32f32s_Sfs)(b, r, 5, 0, 0), 0);
        // The result is 2^31 - 128, the upper bound that expectedConversion also uses for int32.
        for (int32_t x : r) EXPECT_EQ(x, 2147483520) << formName(f);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float n[5] = {nan, nan, nan, nan, nan};
        // Any result, but no undefined behaviour (the sanitizer watches).
        ASSERT_EQ(PICK2(mrvsConvert_32f32s_Sfs)(n, r, 5, 0, 0), 0);
        // The scale factor 3 is applied to NaN input; only the status is checked.
        ASSERT_EQ(PICK2(mrvsConvert_32f16s_Sfs)(n, d, 5, 0, 3), 0);

        const int16_t s[9] = {16384, 3, -32768, 32767, -1, 0, 5, 7, 16384};
        float o[9];
        // A scale factor of 15 divides by 2^15, so 16384 gives 0.5. Both the first element and the
        // ninth are checked.
        ASSERT_EQ(PICK2(mrvsConvert_16s32f_Sfs)(s, o, 9, 15), 0);
        EXPECT_EQ(o[0], 0.5f);
        EXPECT_EQ(o[8], 0.5f);
        // A scale factor of -1 doubles the values: 3 gives 6 and -32768 gives -65536.
        ASSERT_EQ(PICK2(mrvsConvert_16s32f_Sfs)(s, o, 9, -1), 0);
        EXPECT_EQ(o[1], 6.0f);
        EXPECT_EQ(o[2], -65536.0f);
        // Extreme scale factors end in zero or infinity without running long.
        ASSERT_EQ(PICK2(mrvsConvert_16s32f_Sfs)(s, o, 9, INT32_MAX), 0);
        // 16384 scaled by 2^-INT32_MAX underflows to zero.
        EXPECT_EQ(o[0], 0.0f);
        ASSERT_EQ(PICK2(mrvsConvert_16s32f_Sfs)(s, o, 9, INT32_MIN), 0);
        // 16384 scaled by 2^(-INT32_MIN) overflows to positive infinity.
        EXPECT_EQ(o[0], std::numeric_limits<float>::infinity());
    }
}

TEST(VectorConvert, IntegerToFloat) {
    for (int len : kLengths) {
        const auto s16 = randomInts<int16_t>(len, 7 + len, INT16_MIN, INT16_MAX);
        const auto s32 = randomInts<int32_t>(len, 8 + len, INT32_MIN, INT32_MAX);
        for (int f = kGeneric; f <= kPublic; ++f) {
            std::vector<float> d(len);
            ASSERT_EQ(PICK(mrvsConvert_16s32f)(s16.data(), d.data(), len), 0);
            for (int i = 0; i < len; ++i) ASSERT_EQ(d[i], float(s16[i]));
            ASSERT_EQ(PICK(mrvsConvert_16s32f_Sfs)(s16.data(), d.data(), len, 3), 0);
            // A scale factor of 3 divides by 8. That is exact in float, so equality holds.
            for (int i = 0; i < len; ++i) ASSERT_EQ(d[i], float(s16[i]) / 8.0f);
            ASSERT_EQ(PICK(mrvsConvert_32s32f)(s32.data(), d.data(), len), 0);
            for (int i = 0; i < len; ++i) ASSERT_EQ(d[i], float(s32[i]));
            if (f == kPublic) continue;
            ASSERT_EQ(PICK2(mrvsConvert_32s32f_Sfs)(s32.data(), d.data(), len, 4), 0);
            // 0.0625 is 2^-4, which scales exactly the float already rounded from the int32.
            for (int i = 0; i < len; ++i) ASSERT_EQ(d[i], float(s32[i]) * 0.0625f);
        }
    }
}

TEST(VectorReductions, AgreeWithDoublePrecision) {
    for (int len : kLengths) {
        // Each buffer holds 2 * len floats so that the complex dot product can read len pairs. The
        // real reductions use only the first len values.
        const auto a = randomFloats(2 * len, 9 + len, -10.0f, 10.0f);
        const auto b = randomFloats(2 * len, 10 + len, -10.0f, 10.0f);
        const auto s16 = randomInts<int16_t>(len, 11 + len, INT16_MIN, INT16_MAX);
        double sum = 0, sumAbs = 0, sq = 0, dot = 0, dotAbs = 0, sq16 = 0, cre = 0, cim = 0, cAbs = 0;
        for (int i = 0; i < len; ++i) {
            sum += a[i];
            sumAbs += std::fabs(a[i]);
            sq += double(a[i]) * a[i];
            dot += double(a[i]) * b[i];
            dotAbs += std::fabs(double(a[i]) * b[i]);
            sq16 += double(s16[i]) * s16[i];
            // Complex element i is the pair at 2i (real part) and 2i+1 (imaginary part).
            const double ar = a[2 * i], ai = a[2 * i + 1], br = b[2 * i], bi = b[2 * i + 1];
            cre += ar * br - ai * bi;
            cim += ar * bi + ai * br;
            // cAbs sums the magnitudes of all four partial products, which scales the complex
            // tolerance.
            cAbs += std::fabs(ar * br) + std::fabs(ai * bi) + std::fabs(ar * bi) + std::fabs(ai * br);
        }
        const double eps = 1e-6 * len; // float accumulation error bound, loosely
        for (int f = kGeneric; f <= kSse2; ++f) {
            SCOPED_TRACE(std::string(formName(f)) + " len " + std::to_string(len));
            float r = 0;
            ASSERT_EQ(PICK2(mrvsSum_32f)(a.data(), len, &r, 0), 0);
            // The tolerance grows with len and with the sum of magnitudes. For len 100 it is 1e-4
            // times sumAbs, plus a floor for small sums.
            EXPECT_NEAR(r, sum, eps * sumAbs + 1e-6);
            ASSERT_EQ(PICK2(mrvsMean_32f)(a.data(), len, &r, 0), 0);
            EXPECT_NEAR(r, sum / len, (eps * sumAbs + 1e-6) / len);
            ASSERT_EQ(PICK2(mrvsNorm_L2_32f)(a.data(), len, &r), 0);
            EXPECT_NEAR(r, std::sqrt(sq), eps * std::sqrt(sq) + 1e-6);
            ASSERT_EQ(PICK2(mrvsNorm_L2_16s32f)(s16.data(), len, &r), 0);
            // Each int16 square is below 2^31 and the reference sums them exactly in double. So
            // the result must equal the float-rounded square root exactly.
            EXPECT_EQ(r, float(std::sqrt(sq16))); // exact sums of squares
            ASSERT_EQ(PICK2(mrvsDotProd_32f)(a.data(), b.data(), len, &r), 0);
            EXPECT_NEAR(r, dot, eps * dotAbs + 1e-6);
            Mrv32fc c{};
            // The float buffers are viewed as arrays of Mrv32fc pairs with re and im members.
            ASSERT_EQ(PICK2(mrvsDotProd_32fc)(reinterpret_cast<const Mrv32fc*>(a.data()),
                                              reinterpret_cast<const Mrv32fc*>(b.data()), len, &c), 0);
            EXPECT_NEAR(c.re, cre, eps * cAbs + 1e-6);
            EXPECT_NEAR(c.im, cim, eps * cAbs + 1e-6);

            // Extremes: exact values; the generic form reports the first index.
            auto e = std::vector<float>(a.begin(), a.begin() + len);
            // For len > 2 this plants ±50, outside the ±10 random range. The comma expressions run
            // left to right, so later writes win where indices coincide. For len 3, e[1] ends at
            // -50 and e[2] at 50, with no ties. For larger lengths the maximum or the minimum can
            // appear twice.
            if (len > 2) e[len - 1] = e[len / 2] = 50.0f, e[1] = -50.0f, e[len - 2] = -50.0f;
            float mx = 0, mn = 0, mn2 = 0;
            int imx = -1, imn = -1;
            ASSERT_EQ(PICK2(mrvsMaxIndx_32f)(e.data(), len, &mx, &imx), 0);
            ASSERT_EQ(PICK2(mrvsMinIndx_32f)(e.data(), len, &mn, &imn), 0);
            ASSERT_EQ(PICK2(mrvsMin_32f)(e.data(), len, &mn2), 0);
            float rmx = e[0], rmn = e[0];
            int first = 0, firstMin = 0;
            // The strict comparisons keep the first index of a tie, which is what the generic form
            // must report.
            for (int i = 1; i < len; ++i) {
                if (e[i] > rmx) rmx = e[i], first = i;
                if (e[i] < rmn) rmn = e[i], firstMin = i;
            }
            EXPECT_EQ(mx, rmx);
            EXPECT_EQ(mn, rmn);
            EXPECT_EQ(mn2, rmn);
            // Any form may report any index that holds the extreme value.
            ASSERT_TRUE(imx >= 0 && imx < len && e[imx] == rmx);
            ASSERT_TRUE(imn >= 0 && imn < len && e[imn] == rmn);
            if (f == kGeneric) {
                EXPECT_EQ(imx, first);
                EXPECT_EQ(imn, firstMin);
            }
        }
    }
}

template <class T> void checkInterleave(int f, int channels, int frames) {
    constexpr bool isFloat = std::is_same_v<T, float>;
    // Each channel holds frames + 1 samples, and sample i of channel c is c * 1000 + i. For
    // example, channel 2, frame 5 holds 2005, which identifies where any misplaced value came
    // from.
    std::vector<std::vector<T>> ch(channels, std::vector<T>(frames + 1));
    std::vector<const T*> cptr(channels);
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i <= frames; ++i) ch[c][i] = T(c * 1000 + i);
        cptr[c] = ch[c].data();
    }
    // One -7 guard follows the channels * frames interleaved samples.
    std::vector<T> inter(size_t(channels) * frames + 1, T(-7));
    int s;
    if constexpr (isFloat)
        s = PICK(mrvsInterleave_32f)(cptr.data(), channels, frames, inter.data());
    else
        s = PICK(mrvsInterleave_16s)(cptr.data(), channels, frames, inter.data());
    ASSERT_EQ(s, 0);
    for (int fr = 0; fr < frames; ++fr)
        for (int c = 0; c < channels; ++c) ASSERT_EQ(inter[size_t(fr) * channels + c], T(c * 1000 + fr));
    ASSERT_EQ(inter.back(), T(-7));

    std::vector<std::vector<T>> back(channels, std::vector<T>(frames + 1, T(-7)));
    std::vector<T*> bptr(channels);
    for (int c = 0; c < channels; ++c) bptr[c] = back[c].data();
    // In the public form, the float deinterleave is reached through mrv:: and the 16-bit one
    // through gen::.
    if constexpr (isFloat)
        s = f == kPublic ? mrv::mrvsDeinterleave_32f(inter.data(), channels, frames, bptr.data())
                         : PICK2(mrvsDeinterleave_32f)(inter.data(), channels, frames, bptr.data());
    else
        s = f == kPublic ? gen::mrvsDeinterleave_16s(inter.data(), channels, frames, bptr.data())
                         : PICK2(mrvsDeinterleave_16s)(inter.data(), channels, frames, bptr.data());
    ASSERT_EQ(s, 0);
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < frames; ++i) ASSERT_EQ(back[c][i], T(c * 1000 + i));
        // Each channel's guard sample past frames must stay -7.
        ASSERT_EQ(back[c][frames], T(-7));
    }
}

TEST(VectorInterleave, EveryChannelCountAndFrameCount) {
    // Channel counts 1 to 8 and frame counts around multiples of four cover both full groups and
    // leftover frames.
    for (int f = kGeneric; f <= kPublic; ++f)
        for (int channels = 1; channels <= 8; ++channels)
            for (int frames : {1, 3, 4, 8, 17, 100}) {
                SCOPED_TRACE(std::string(formName(f)) + " channels " + std::to_string(channels) + " frames " +
                             std::to_string(frames));
                checkInterleave<float>(f, channels, frames);
                checkInterleave<int16_t>(f, channels, frames);
            }
}

struct IirRun {
    std::vector<float> inA, inB, outA, outB;
    float coefA[3], coefB[3], stateA, stateB;
};

TEST(VectorIIR1Pair, TwoTransposedSectionsInEveryForm) {
    for (int len : {0, 1, 3, 4, 9, 100}) {
        for (int alias = 0; alias < 3; ++alias) { // 0 separate, 1 A == B source, 2 in place
            // The sources hold len + 1 samples, and the extra sample must not reach the outputs.
            const auto x = randomFloats(len + 1, 13 + len, -1.0f, 1.0f);
            const auto y = randomFloats(len + 1, 14 + len, -1.0f, 1.0f);
            // Naive reference: y = c0 x + s; s = c2 x + c1 y.
            const float ca[3] = {0.5f, 0.9f, -0.25f}, cb[3] = {1.25f, -0.5f, 0.75f};
            std::vector<float> ea(len), eb(len);
            // With alias 1, section B reads the same samples as section A.
            const std::vector<float>& srcB = alias == 1 ? x : y;
            // Nonzero starting states check that the stored state feeds the first output.
            float sa = 0.125f, sb = -0.5f;
            for (int n = 0; n < len; ++n) {
                const float oa = ca[0] * x[n] + sa, ob = cb[0] * srcB[n] + sb;
                sa = ca[2] * x[n] + ca[1] * oa;
                sb = cb[2] * srcB[n] + cb[1] * ob;
                ea[n] = oa;
                eb[n] = ob;
            }
            for (int f = kGeneric; f <= kPublic; ++f) {
                // The outputs carry a 9.0 guard past len. Each form gets fresh copies of the
                // sources and states.
                std::vector<float> a = x, b = (alias == 1 ? x : y), oa(len + 1, 9.0f), ob(len + 1, 9.0f);
                float stA = 0.125f, stB = -0.5f;
                // With alias 2, each section writes over its own source. With alias 1, both
                // sections read the buffer a.
                MrvIIR1Pair r{a.data(), alias == 2 ? a.data() : oa.data(), ca, &stA,
                              alias == 1 ? a.data() : b.data(), alias == 2 ? b.data() : ob.data(), cb, &stB};
                ASSERT_EQ(PICK(mrvsIIR1Pair_32f)(&r, 2, len), 0);
                for (int n = 0; n < len; ++n) {
                    ASSERT_TRUE(evalClose(r.dstA[n], ea[n])) << formName(f) << " alias " << alias << " n " << n;
                    ASSERT_TRUE(evalClose(r.dstB[n], eb[n])) << formName(f) << " alias " << alias << " n " << n;
                }
                // The states left after len samples must match the reference.
                EXPECT_TRUE(evalClose(stA, sa));
                EXPECT_TRUE(evalClose(stB, sb));
                // The guard is checked only when dstA is the separate buffer oa. For len 0,
                // nothing may be written at all.
                if (alias != 2) {
                    EXPECT_EQ(oa[len], 9.0f);
                }
            }
        }
    }
}

TEST(VectorIIR1Pair, UnitSectionCopiesAndKeepsZeroStates) {
    // With c0 1 and c1 and c2 both 0, each output is x + s and the state becomes 0. Starting from
    // zero, the output equals the input exactly.
    const float unit[3] = {1.0f, 0.0f, 0.0f};
    const auto x = randomFloats(13, 99);
    for (int f = kGeneric; f <= kPublic; ++f) {
        std::vector<float> oa(13), ob(13);
        float sa = 0.0f, sb = 0.0f;
        MrvIIR1Pair r{x.data(), oa.data(), unit, &sa, x.data(), ob.data(), unit, &sb};
        ASSERT_EQ(PICK(mrvsIIR1Pair_32f)(&r, 2, 13), 0);
        // Exact equality holds because x + 0 is x.
        EXPECT_EQ(oa, x);
        EXPECT_EQ(ob, x);
        EXPECT_EQ(sa, 0.0f);
        EXPECT_EQ(sb, 0.0f);
    }
}

TEST(VectorAlignment, SseFormsAcceptMisalignedBuffers) {
    // Callers promise 16-byte alignment; a broken promise must not fault.
    std::vector<float> a = randomFloats(40, 1), b = randomFloats(40, 2), d1(40), d2(40);
    // Offsets of 1 and 3 floats move the starts by 4 and 12 bytes from the vector data. The 33
    // elements end inside the 40-element buffers.
    ASSERT_EQ(sse2::mrvsAdd_32f(a.data() + 1, b.data() + 3, d1.data() + 1, 33), 0);
    ASSERT_EQ(gen::mrvsAdd_32f(a.data() + 1, b.data() + 3, d2.data() + 1, 33), 0);
    // All 40 elements are compared, so a write outside the range in either form shows up as a
    // mismatch.
    for (size_t i = 0; i < d1.size(); ++i) EXPECT_TRUE(evalClose(d1[i], d2[i])) << i;
    // 15 complex values are 30 floats. With the destination at float 3, the writes end before
    // index 33.
    ASSERT_EQ(sse2::mrvsMul_32fc(reinterpret_cast<const Mrv32fc*>(a.data() + 1),
                                 reinterpret_cast<const Mrv32fc*>(b.data() + 1),
                                 reinterpret_cast<Mrv32fc*>(d1.data() + 3), 15), 0);
    ASSERT_EQ(gen::mrvsMul_32fc(reinterpret_cast<const Mrv32fc*>(a.data() + 1),
                                reinterpret_cast<const Mrv32fc*>(b.data() + 1),
                                reinterpret_cast<Mrv32fc*>(d2.data() + 3), 15), 0);
    for (size_t i = 0; i < d1.size(); ++i) EXPECT_TRUE(evalClose(d1[i], d2[i])) << i;
}

} // namespace
} // namespace mrv::test
