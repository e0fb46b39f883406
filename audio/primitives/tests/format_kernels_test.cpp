/*
 * Checks each audio sample-format kernel in whichever of its generic, MMX and SSE2 forms exist. A
 * table pairs every kernel with a reference written in double arithmetic. checkForm feeds a form
 * random inputs built around the clamp and shift bounds, compares each output sample with the
 * reference under the roundings that form may use, and checks that guard bytes past the count stay
 * untouched. Fixed edge values are then run at a count that reaches the vector body and at one
 * that reaches only the final pair, NaN is run through the generic forms, and the frame split and
 * join kernels are checked for channel counts one to eight.
 */
#include "audio/primitives/format_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include "audio/primitives/alloc.h"
#include "tests/support/float_eval.h"

namespace mrv {
namespace {

// ---- buffers and inputs ----

enum class Kind { I16, I32, F32 };
// Bytes per element: 2 for I16, 4 for both I32 and F32. Used to size blocks and to find where the
// guard bytes begin.
std::size_t sizeOf(Kind k) { return k == Kind::I16 ? 2 : 4; }

// Every block starts filled with this byte, so a byte a kernel writes past its count shows up as a
// changed guard byte.
constexpr unsigned char kGuard = 0x5A;
// Elements of slack allocated past the count in each block; checkForm and checkFrames check all of
// it.
constexpr int kGuardElems = 8;

// 64-byte aligned block filled with the guard byte.
struct Block {
    // Memory comes from mrvAllocAligned and is released with mrvFreeAligned in the destructor;
    // copying is deleted so each block is freed once.
    explicit Block(std::size_t bytes) : bytes(bytes), p(static_cast<unsigned char*>(mrvAllocAligned(bytes))) {
        std::memset(p, kGuard, bytes);
    }
    ~Block() { mrvFreeAligned(p); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    // True when every byte from offset to the end still holds the guard; an offset at or past the
    // end gives true.
    bool guardIntactFrom(std::size_t offset) const {
        for (std::size_t i = offset; i < bytes; ++i)
            if (p[i] != kGuard) return false;
        return true;
    }
    std::size_t bytes;
    unsigned char* p;
};

// Reads element i as the type the Kind names and widens it to double, which holds every int16,
// int32 and float value exactly.
double readAs(Kind k, const void* base, int i) {
    switch (k) {
    case Kind::I16: return static_cast<const int16_t*>(base)[i];
    case Kind::I32: return static_cast<const int32_t*>(base)[i];
    default: return static_cast<const float*>(base)[i];
    }
}
// Stores v as the Kind's type. Integer inputs from randomValue are in range, so the casts keep
// them; a float store rounds to the nearest float, which is why checkForm reads each value back.
void writeAs(Kind k, void* base, int i, double v) {
    switch (k) {
    case Kind::I16: static_cast<int16_t*>(base)[i] = int16_t(v); break;
    case Kind::I32: static_cast<int32_t*>(base)[i] = int32_t(v); break;
    default: static_cast<float*>(base)[i] = float(v); break;
    }
}

// Values on and around every bound the kernels clamp, shift or round at,
// mixed with random values of several magnitudes.
double randomValue(Kind k, std::mt19937& rng) {
    // Integer probes for I32 sources; the I16 path draws its values directly.
    static const double ints[] = {0, 1, -1, 255, 256, -256, -257, 32767, 32768, -32768, -32769, 40000, -40000,
                                  0x7FFF, 0xFFFF00, 8388607, 8388608, -8388608, -8388609, 0x7FFFFF, 16777216,
                                  -16777217, 0x7FFF8000, -2147418113 /* 0x8000FFFF */, 2147483647, -2147483648.0};
    // Halves such as 2.5 and -2.5 hit rounding ties, 2147483520.0 and 2147483648.0 sit on both
    // sides of the clamp in toInt, and 1e30 and the infinities go far past it.
    static const double floats[] = {0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 1.9, -0.9, 0.75, -0.75, -256.5, 32767.5,
                                    -32768.5, 40000.0, -40000.0, 8388607.5, -8388608.5, 3.0e9, -3.0e9, 2147483520.0,
                                    2147483648.0, -2147483648.0, -2147483904.0, 1e30, -1e30,
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity()};
    // how picks one of eight equally likely draws; each source kind maps the eight draws to its
    // own mix of probes and random ranges.
    std::uniform_int_distribution<int> pick(0, 7);
    const int how = pick(rng);
    if (k == Kind::I16) {
        // One draw in eight is an int16 extreme; the rest keep the low 16 bits of a raw 32-bit
        // draw.
        if (how == 0) return (rng() & 1) ? 32767 : -32768;
        return int16_t(rng());
    }
    if (k == Kind::I32) {
        // I32: a quarter of the values come from the probe table, a quarter span all of int32, a
        // quarter lie within plus or minus 2^25 and a quarter within 2^17.
        if (how <= 1) return ints[rng() % std::size(ints)];
        if (how <= 3) return int32_t(rng());
        if (how <= 5) return std::uniform_int_distribution<int32_t>(-(1 << 25), 1 << 25)(rng);
        return std::uniform_int_distribution<int32_t>(-(1 << 17), 1 << 17)(rng);
    }
    // F32: a quarter of the values come from the float probes.
    if (how <= 1) return floats[rng() % std::size(floats)];
    // Multiples of 0.25 within plus or minus 40000, all exact in float, so fractions of .25, .5
    // and .75, and with them exact ties, come up often.
    if (how <= 3) return std::uniform_int_distribution<int32_t>(-160000, 160000)(rng) * 0.25f;
    // The last two ranges reach past the 24-bit bound and past the int32 range.
    if (how <= 5) return std::uniform_real_distribution<float>(-1.2e7f, 1.2e7f)(rng);
    return std::uniform_real_distribution<float>(-3e9f, 3e9f)(rng);
}

// ---- independent reference arithmetic (int64 and double) ----

enum class Rnd { Trunc, Nearest, Floor, Ceil };

double roundBy(double x, Rnd r) {
    switch (r) {
    case Rnd::Trunc: return std::trunc(x);
    case Rnd::Nearest: return std::nearbyint(x); // ties to even in the default mode
    case Rnd::Floor: return std::floor(x);
    default: return std::ceil(x);
    }
}
// Limits x to [lo, hi]; c16, c24 and c32 give the signed 16-, 24- and 32-bit ranges.
double clampD(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }
double c16(double x) { return clampD(x, -32768, 32767); }
double c24(double x) { return clampD(x, -8388608, 8388607); }
double c32(double x) { return clampD(x, -2147483648.0, 2147483647.0); }
// A float the integer side cannot hold is first limited to the int32 range.
double toInt(double f, Rnd r) { return roundBy(clampD(f, -2147483648.0, 2147483520.0), r); }
double wrap32(double x) { // what a plain 32-bit shift leaves
    // fmod keeps the sign of x. A negative remainder is first moved into [0, 2^32), then the upper
    // half is mapped to negatives. For x = 8388608 * 256 = 2^31, u is 2^31 and the result is
    // -2147483648.
    const double m = std::fmod(x, 4294967296.0);
    const double u = m < 0 ? m + 4294967296.0 : m;
    return u >= 2147483648.0 ? u - 4294967296.0 : u;
}

using RunFn = void (*)(void* dst, const void* a, const void* b, int n);
using RefFn = double (*)(double a, double b, Rnd r);

// One row per kernel. It holds the element kinds of output and sources, the generic, MMX and SSE2
// entries (nullptr where a form does not exist, which the test skips), the double reference, and
// the roundings the SSE2 form may use.
struct KernelCase {
    const char* name;
    Kind dst, a, b; // b unused by unary kernels (Kind of a again)
    bool binary;
    // Type-erased entries built with the U, BI and SC macros below.
    RunFn generic, mmx, sse2;
    // Returns the exact expected output for inputs a and b under rounding r. Unary references
    // ignore b, and references with no float-to-int step ignore r.
    RefFn ref;
    // Roundings the vector forms may use instead of the generic truncation.
    std::vector<Rnd> simdRoundings;
    // When set, checkForm runs the form a second time, passing the output block as the first
    // source too.
    bool inPlace; // dst may be the first source
};

// Wraps a unary kernel as a RunFn. The captureless lambda converts to a plain function pointer,
// casts the untyped buffers back to the kernel's types and ignores the second source.
#define U(fn, D, S) [](void* d, const void* a, const void*, int n) { fn(static_cast<D*>(d), static_cast<const S*>(a), n); }
#define BI(fn, D, A, B) [](void* d, const void* a, const void* b, int n) { \
    fn(static_cast<D*>(d), static_cast<const A*>(a), static_cast<const B*>(b), n); }
// Like U, with the scale factor c fixed in the lambda body, so each scale gets its own row.
#define SC(fn, D, c) [](void* d, const void* a, const void*, int n) { fn(static_cast<D*>(d), static_cast<const float*>(a), n, c); }

// Allowed roundings for generic and MMX forms, and for SSE2 forms whose vector body rounds like
// the generic form.
const std::vector<Rnd> kExact = {Rnd::Trunc};
// For SSE2 forms whose body rounds a float to nearest while the generic form and the final pair
// truncate; a sample passes if it matches either.
const std::vector<Rnd> kNearestBody = {Rnd::Trunc, Rnd::Nearest};

std::vector<KernelCase> kernelCases() {
    using K = Kind;
    // Rows with float output wrap the double reference in float() so it rounds like the kernel's
    // result. Most float-input rows go through toInt, which clamps before rounding.
    return {
        {"0 widen", K::I32, K::I16, K::I16, false, U(mrvWiden_16s32s, int32_t, int16_t),
         U(mrvWiden_16s32s_MMX, int32_t, int16_t), U(mrvWiden_16s32s_SSE2, int32_t, int16_t),
         [](double a, double, Rnd) { return a; }, kExact, false},
        {"1 narrow sat", K::I16, K::I32, K::I32, false, U(mrvNarrowSat_32s16s, int16_t, int32_t),
         U(mrvNarrowSat_32s16s_MMX, int16_t, int32_t), U(mrvNarrowSat_32s16s_SSE2, int16_t, int32_t),
         [](double a, double, Rnd) { return c16(a); }, kExact, false},
        {"2 shl8", K::I32, K::I32, K::I32, false, U(mrvShiftL8_32s, int32_t, int32_t),
         U(mrvShiftL8_32s_MMX, int32_t, int32_t), U(mrvShiftL8_32s_SSE2, int32_t, int32_t),
         [](double a, double, Rnd) { return wrap32(a * 256); }, kExact, true},
        {"3 sat16 shl16", K::I32, K::I32, K::I32, false, U(mrvSat16ShiftL16_32s, int32_t, int32_t),
         U(mrvSat16ShiftL16_32s_MMX, int32_t, int32_t), U(mrvSat16ShiftL16_32s_SSE2, int32_t, int32_t),
         [](double a, double, Rnd) { return c16(a) * 65536; }, kExact, true},
        {"4 shl8 to float", K::F32, K::I32, K::I32, false, U(mrvShiftL8ToFloat_32s, float, int32_t), nullptr,
         U(mrvShiftL8ToFloat_32s_SSE2, float, int32_t),
         [](double a, double, Rnd) { return double(float(wrap32(a * 256))); }, kExact, true},
        {"5 shr8", K::I32, K::I32, K::I32, false, U(mrvShiftR8_32s, int32_t, int32_t),
         U(mrvShiftR8_32s_MMX, int32_t, int32_t), U(mrvShiftR8_32s_SSE2, int32_t, int32_t),
         [](double a, double, Rnd) { return std::floor(a / 256); }, kExact, true},
        {"6 sat24 shl8", K::I32, K::I32, K::I32, false, U(mrvSat24ShiftL8_32s, int32_t, int32_t), nullptr,
         U(mrvSat24ShiftL8_32s_SSE2, int32_t, int32_t), [](double a, double, Rnd) { return c24(a) * 256; },
         kExact, true},
        {"7 high half", K::I32, K::I32, K::I32, false, U(mrvHighHalf_32s, int32_t, int32_t),
         U(mrvHighHalf_32s_MMX, int32_t, int32_t), U(mrvHighHalf_32s_SSE2, int32_t, int32_t),
         [](double a, double, Rnd) { return std::floor(a / 65536); }, kExact, true},
        {"8 shr8 to float", K::F32, K::I32, K::I32, false, U(mrvShiftR8ToFloat_32s, float, int32_t), nullptr,
         U(mrvShiftR8ToFloat_32s_SSE2, float, int32_t),
         [](double a, double, Rnd) { return double(float(std::floor(a / 256))); }, kExact, true},
        {"9 float sat16 shl16", K::I32, K::F32, K::F32, false, U(mrvFloatSat16ShiftL16, int32_t, float), nullptr,
         U(mrvFloatSat16ShiftL16_SSE2, int32_t, float),
         [](double a, double, Rnd r) { return c16(toInt(a, r)) * 65536; }, kNearestBody, true},
        {"10 float shr8", K::I32, K::F32, K::F32, false, U(mrvFloatShiftR8, int32_t, float), nullptr,
         U(mrvFloatShiftR8_SSE2, int32_t, float),
         [](double a, double, Rnd r) { return std::floor(toInt(a, r) / 256); }, kNearestBody, true},
        {"11 float sat24 shl8", K::I32, K::F32, K::F32, false, U(mrvFloatSat24ShiftL8, int32_t, float), nullptr,
         U(mrvFloatSat24ShiftL8_SSE2, int32_t, float),
         [](double a, double, Rnd r) { return c24(toInt(a, r)) * 256; }, kNearestBody, true},
        {"12 int to float", K::F32, K::I32, K::I32, false, U(mrvIntToFloat_32s, float, int32_t), nullptr,
         U(mrvIntToFloat_32s_SSE2, float, int32_t), [](double a, double, Rnd) { return double(float(a)); },
         kExact, true},
        {"13 float to int", K::I32, K::F32, K::F32, false, U(mrvFloatToInt_32s, int32_t, float), nullptr,
         U(mrvFloatToInt_32s_SSE2, int32_t, float), [](double a, double, Rnd r) { return toInt(a, r); },
         kNearestBody, true},
        {"14 add narrow sat", K::I16, K::I32, K::I32, true, BI(mrvAddNarrowSat_32s16s, int16_t, int32_t, int32_t),
         BI(mrvAddNarrowSat_32s16s_MMX, int16_t, int32_t, int32_t),
         BI(mrvAddNarrowSat_32s16s_SSE2, int16_t, int32_t, int32_t),
         [](double a, double b, Rnd) { return c16(a + b); }, kExact, false},
        {"15 add shift sat24", K::I32, K::I32, K::I32, true, BI(mrvAddShiftSat24_32s, int32_t, int32_t, int32_t),
         nullptr, BI(mrvAddShiftSat24_32s_SSE2, int32_t, int32_t, int32_t),
         [](double a, double b, Rnd) { return c24(a * 256 + std::floor(b / 256)) * 256; }, kExact, true},
        {"16 add float shl8", K::I32, K::I32, K::F32, true, BI(mrvAddFloatShiftL8_32s, int32_t, int32_t, float),
         nullptr, BI(mrvAddFloatShiftL8_32s_SSE2, int32_t, int32_t, float),
         [](double a, double b, Rnd r) { return c32(a * 256 + toInt(b, r)); }, kNearestBody, true},
        // The vector form rounds the sum a * 256 + b, not b alone: it lands
        // on one of the two integers around the exact sum.
        {"17 add float sat24", K::I32, K::I32, K::F32, true, BI(mrvAddFloatSat24_32s, int32_t, int32_t, float),
         nullptr, BI(mrvAddFloatSat24_32s_SSE2, int32_t, int32_t, float),
         [](double a, double b, Rnd r) {
             // Same clamp as toInt, applied to b before the sum.
             const double bi = clampD(b, -2147483648.0, 2147483520.0);
             // Trunc mirrors the generic form, which truncates b alone; Floor and Ceil bracket the
             // exact sum. For a = 1, b = 0.75: truncation gives 256, floor 256, ceil 257.
             const double sum = r == Rnd::Trunc ? a * 256 + std::trunc(bi) : roundBy(a * 256 + bi, r);
             // The saturated 24-bit sum is shifted up 8 bits, so every result is a multiple of
             // 256.
             return c24(sum) * 256;
         },
         {Rnd::Trunc, Rnd::Floor, Rnd::Ceil}, true},
        {"18 scale 0.7071", K::F32, K::F32, K::F32, false, SC(mrvScale_32f, float, 0.7071f), nullptr,
         SC(mrvScale_32f_SSE2, float, 0.7071f), [](double a, double, Rnd) { return double(float(a * 0.7071f)); },
         kExact, true},
        {"19 scale sat 32s x0.75", K::I32, K::F32, K::F32, false, SC(mrvScaleSat_32f32s, int32_t, 0.75f), nullptr,
         SC(mrvScaleSat_32f32s_SSE2, int32_t, 0.75f),
         [](double a, double, Rnd r) { return toInt(double(float(a * 0.75f)), r); }, kNearestBody, true},
        {"19 scale sat 32s x1000", K::I32, K::F32, K::F32, false, SC(mrvScaleSat_32f32s, int32_t, 1000.0f), nullptr,
         SC(mrvScaleSat_32f32s_SSE2, int32_t, 1000.0f),
         [](double a, double, Rnd r) { return toInt(double(float(a * 1000.0f)), r); }, kNearestBody, true},
        {"20 scale sat 16s x0.5", K::I16, K::F32, K::F32, false, SC(mrvScaleSat_32f16s, int16_t, 0.5f), nullptr,
         SC(mrvScaleSat_32f16s_SSE2, int16_t, 0.5f),
         [](double a, double, Rnd r) { return roundBy(c16(double(float(a * 0.5f))), r); }, kNearestBody, false},
        {"21 add float", K::F32, K::F32, K::F32, true, BI(mrvAddBuffers_32f, float, float, float), nullptr,
         BI(mrvAddBuffers_32f_SSE2, float, float, float), [](double a, double b, Rnd) { return double(float(a + b)); },
         kExact, true},
        {"22 add int sat", K::I32, K::I32, K::I32, true, BI(mrvAddBuffers_32s, int32_t, int32_t, int32_t),
         BI(mrvAddBuffers_32s_MMX, int32_t, int32_t, int32_t), BI(mrvAddBuffers_32s_SSE2, int32_t, int32_t, int32_t),
         [](double a, double b, Rnd) { return c32(a + b); }, kExact, true},
    };
}

// Counts cover empty input, the smallest counts, counts just below, at and above 8 and 16, 31 and
// a long run, to reach both whole blocks and leftover samples.
constexpr int kCounts[] = {0, 1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 1027};

// Runs one form on fresh random inputs and checks every sample against the
// reference in one of the allowed roundings, and every byte past the count.
void checkForm(const KernelCase& c, RunFn run, const char* form, const std::vector<Rnd>& allowed, int n,
               bool inPlace, std::mt19937& rng) {
    // Each block holds n elements plus kGuardElems of guard, so an overrun lands in guard bytes.
    const int cap = n + kGuardElems;
    // All three blocks start guard-filled; source bytes past n stay guard-filled as well.
    Block a(cap * sizeOf(c.a)), b(cap * sizeOf(c.b)), out(cap * sizeOf(c.dst));
    std::vector<double> va(n), vb(n);
    for (int i = 0; i < n; ++i) {
        va[i] = randomValue(c.a, rng);
        vb[i] = randomValue(c.b, rng);
        writeAs(c.a, a.p, i, va[i]);
        writeAs(c.b, b.p, i, vb[i]);
        va[i] = readAs(c.a, a.p, i); // the value as stored (floats rounded)
        vb[i] = readAs(c.b, b.p, i);
    }
    // In place, the output block starts as a copy of source a and is passed as both dst and first
    // source.
    if (inPlace) std::memcpy(out.p, a.p, std::size_t(n) * sizeOf(c.a));
    // b is passed even to unary kernels; their wrappers ignore it.
    run(out.p, inPlace ? out.p : a.p, b.p, n);
    for (int i = 0; i < n; ++i) {
        const double got = readAs(c.dst, out.p, i);
        bool ok = false;
        for (Rnd r : allowed) {
            const double want = c.ref(va[i], vb[i], r);
            ok = ok || got == want || (std::isnan(got) && std::isnan(want)); // inf + -inf
            // x87 keeps a float product exact where SSE rounds it to 24 bits
            // before the integer conversion: one float place of the result.
            if (test::kExtendedFloatEval && (c.a == Kind::F32 || c.b == Kind::F32 || c.dst == Kind::F32))
                ok = ok || std::fabs(got - want) <= std::ldexp(std::fabs(want), -23) + 1;
        }
        // The failure message prints only the truncating reference, even when other roundings were
        // allowed.
        ASSERT_TRUE(ok) << c.name << " " << form << " n=" << n << (inPlace ? " in place" : "") << " i=" << i
                        << " a=" << va[i] << " b=" << vb[i] << " got " << got << " want "
                        << c.ref(va[i], vb[i], Rnd::Trunc);
    }
    // First byte past the output samples.
    const std::size_t end = std::size_t(n) * sizeOf(c.dst);
    // In place, the copied source bytes reach up to n * sizeOf(c.a), so the guard check starts
    // after whichever span is longer.
    EXPECT_TRUE(out.guardIntactFrom(inPlace ? std::max(end, std::size_t(n) * sizeOf(c.a)) : end))
        << c.name << " " << form << " wrote past n=" << n;
}

// Each kernel, existing form and count runs once out of place and, for in-place rows, once in
// place. Inputs come from one generator with a fixed seed, so a failure repeats from run to run.
TEST(FormatKernels, EveryFormMatchesTheReferenceForEveryCount) {
    // The Nearest reference uses std::nearbyint, which follows the current rounding mode, so the
    // test requires round-to-nearest.
    ASSERT_EQ(std::fegetround(), FE_TONEAREST);
    std::mt19937 rng(1234);
    for (const KernelCase& c : kernelCases()) {
        struct Form { const char* name; RunFn run; const std::vector<Rnd>* allowed; };
        // Generic and MMX forms must match the truncating reference; only the SSE2 form is checked
        // against the row's simdRoundings.
        const Form forms[] = {{"generic", c.generic, &kExact}, {"MMX", c.mmx, &kExact},
                              {"SSE2", c.sse2, &c.simdRoundings}};
        for (const Form& f : forms) {
            // Kernels with no MMX or generic form have nullptr here and are skipped.
            if (f.run == nullptr) continue;
            for (int n : kCounts) {
                checkForm(c, f.run, f.name, *f.allowed, n, false, rng);
                if (c.inPlace) checkForm(c, f.run, f.name, *f.allowed, n, true, rng);
            }
        }
    }
}

// ---- the documented edge values, per form and position ----

// Runs `run` on `n` copies of one input and returns output element 0.
template <class D, class A, class B>
D one(void (*run)(D*, const A*, const B*, int), std::type_identity_t<A> a, std::type_identity_t<B> b, int n) {
    // Each buffer holds 64 elements, so n must not exceed 64. The type_identity_t parameters keep
    // a and b out of deduction, so D, A and B come from the kernel pointer alone and literals such
    // as 32768 convert to the source type.
    Block ba(64 * sizeof(A)), bb(64 * sizeof(B)), bo(64 * sizeof(D));
    std::fill_n(reinterpret_cast<A*>(ba.p), n, a);
    std::fill_n(reinterpret_cast<B*>(bb.p), n, b);
    run(reinterpret_cast<D*>(bo.p), reinterpret_cast<A*>(ba.p), reinterpret_cast<B*>(bb.p), n);
    // Only element 0 is read; the count decides whether it goes through the vector body or the
    // final pair.
    return reinterpret_cast<D*>(bo.p)[0];
}
// Overload for unary kernels, with the same 64-element limit.
template <class D, class S> D one(void (*run)(D*, const S*, int), std::type_identity_t<S> s, int n) {
    Block bs(64 * sizeof(S)), bo(64 * sizeof(D));
    std::fill_n(reinterpret_cast<S*>(bs.p), n, s);
    run(reinterpret_cast<D*>(bo.p), reinterpret_cast<S*>(bs.p), n);
    return reinterpret_cast<D*>(bo.p)[0];
}
// For kernels that take a scale factor c after the count.
template <class D> D oneScaled(void (*run)(D*, const float*, int, float), float s, float c, int n) {
    Block bs(64 * sizeof(float)), bo(64 * sizeof(D));
    std::fill_n(reinterpret_cast<float*>(bs.p), n, s);
    run(reinterpret_cast<D*>(bo.p), reinterpret_cast<float*>(bs.p), n, c);
    return reinterpret_cast<D*>(bo.p)[0];
}

// A count of 8 puts sample 0 in the vector body of every SSE2 form; a count
// of 2 leaves both samples to the final pair, which truncates.
constexpr int kBody = 8, kPair = 2;

TEST(FormatKernels, DocumentedEdgeValues) {
    // Every edge value is checked at both kPair and kBody, so both paths of each SSE2 form meet
    // it.
    for (int n : {kPair, kBody}) {
        for (auto f : {mrvNarrowSat_32s16s, mrvNarrowSat_32s16s_MMX, mrvNarrowSat_32s16s_SSE2}) {
            // 32768 is one past the int16 maximum and saturates; -32769 is one below the minimum.
            EXPECT_EQ(one(f, 32768, n), 32767);
            EXPECT_EQ(one(f, -32769, n), -32768);
            EXPECT_EQ(one(f, 32767, n), 32767);
            EXPECT_EQ(one(f, -32768, n), -32768);
        }
        for (auto f : {mrvAddNarrowSat_32s16s, mrvAddNarrowSat_32s16s_MMX, mrvAddNarrowSat_32s16s_SSE2}) {
            EXPECT_EQ(one(f, 32767, 1, n), 32767);
            EXPECT_EQ(one(f, -32768, -1, n), -32768);
            // 32000 + 767 = 32767, the largest sum that fits.
            EXPECT_EQ(one(f, 32000, 767, n), 32767);
            // The 32-bit sum would wrap to the other extreme.
            EXPECT_EQ(one(f, INT32_MAX, 1, n), 32767);
            EXPECT_EQ(one(f, INT32_MIN, -1, n), -32768);
        }
        for (auto f : {mrvSat16ShiftL16_32s, mrvSat16ShiftL16_32s_MMX, mrvSat16ShiftL16_32s_SSE2}) {
            // 40000 saturates to 32767 before the 16-bit shift, giving 32767 * 65536. -40000 gives
            // -32768 * 65536, which is INT32_MIN.
            EXPECT_EQ(one(f, 40000, n), 0x7FFF0000);
            EXPECT_EQ(one(f, -40000, n), INT32_MIN);
            EXPECT_EQ(one(f, 1, n), 0x00010000);
        }
        for (auto f : {mrvSat24ShiftL8_32s, mrvSat24ShiftL8_32s_SSE2}) {
            // 8388608 is one past the 24-bit maximum, so the result is 8388607 * 256; -8388609
            // gives -8388608 * 256 = INT32_MIN.
            EXPECT_EQ(one(f, 8388608, n), 0x7FFFFF00);
            EXPECT_EQ(one(f, -8388609, n), INT32_MIN);
        }
        for (auto f : {mrvHighHalf_32s, mrvHighHalf_32s_MMX, mrvHighHalf_32s_SSE2}) {
            // The high half floors: 0x7FFF8000 / 65536 is 32767.5, giving 32767.
            EXPECT_EQ(one(f, 0x7FFF8000, n), 32767);
            // 0x8000FFFF as int32 is -32768 * 65536 + 65535, so its floor is -32768 and not
            // -32767.
            EXPECT_EQ(one(f, int32_t(0x8000FFFFu), n), -32768);
        }
        for (auto f : {mrvAddShiftSat24_32s, mrvAddShiftSat24_32s_SSE2})
            EXPECT_EQ(one(f, 0x7FFF, 0xFFFF00, n), 0x7FFFFF00);
        // INT32_MAX + 1 and INT32_MIN - 1 saturate, while INT32_MIN + INT32_MAX = -1 is in range
        // and comes back exactly.
        for (auto f : {mrvAddBuffers_32s, mrvAddBuffers_32s_MMX, mrvAddBuffers_32s_SSE2}) {
            EXPECT_EQ(one(f, INT32_MAX, 1, n), INT32_MAX);
            EXPECT_EQ(one(f, INT32_MIN, -1, n), INT32_MIN);
            EXPECT_EQ(one(f, INT32_MIN, INT32_MAX, n), -1);
        }
        for (auto f : {mrvAddFloatShiftL8_32s, mrvAddFloatShiftL8_32s_SSE2}) {
            // 0x7FFFFF * 256 = 2147483392, and adding 1e9 goes past INT32_MAX, so the result
            // saturates.
            EXPECT_EQ(one(f, 0x7FFFFF, 1e9f, n), INT32_MAX);
            EXPECT_EQ(one(f, -0x800000, -1e9f, n), INT32_MIN);
            // 0x800000 * 256 is 2^31, already past INT32_MAX, yet the exact sum with -2^31 is 0,
            // which is the expected result.
            EXPECT_EQ(one(f, 0x800000, -2147483648.0f, n), 0);
        }
        for (auto f : {mrvFloatSat16ShiftL16, mrvFloatSat16ShiftL16_SSE2}) EXPECT_EQ(one(f, 40000.0f, n), 0x7FFF0000);
        for (auto f : {mrvScaleSat_32f32s, mrvScaleSat_32f32s_SSE2}) {
            // 3.0e9 saturates at 2147483520 rather than at INT32_MAX, the same bound toInt uses.
            EXPECT_EQ(oneScaled(f, 3.0e9f, 1.0f, n), 2147483520);
            EXPECT_EQ(oneScaled(f, -3.0e9f, 1.0f, n), INT32_MIN);
        }
        for (auto f : {mrvScaleSat_32f16s, mrvScaleSat_32f16s_SSE2}) EXPECT_EQ(oneScaled(f, 40000.0f, 1.0f, n), 32767);
        // Out-of-range floats saturate instead of converting to garbage.
        for (auto f : {mrvFloatToInt_32s, mrvFloatToInt_32s_SSE2}) {
            // 3.0e9 and -1e10 lie outside int32; infinity saturates at the same upper bound.
            EXPECT_EQ(one(f, 3.0e9f, n), 2147483520);
            EXPECT_EQ(one(f, -1e10f, n), INT32_MIN);
            EXPECT_EQ(one(f, std::numeric_limits<float>::infinity(), n), 2147483520);
        }
        // 1e20 saturates at 2147483520 before the shift, so the result is 2147483520 >> 8 =
        // 8388607.
        for (auto f : {mrvFloatShiftR8, mrvFloatShiftR8_SSE2}) EXPECT_EQ(one(f, 1e20f, n), 2147483520 >> 8);
    }
    // Truncation in the generic forms and the final pair, nearest in the body.
    EXPECT_EQ(one(mrvFloatSat16ShiftL16, 1.9f, kBody), 1 << 16);
    // The SSE2 form truncates in the final pair and rounds to nearest in the body. 1.9 gives 1 at
    // kPair and 2 at kBody, while the generic form gives 1 at any count.
    EXPECT_EQ(one(mrvFloatSat16ShiftL16_SSE2, 1.9f, kPair), 1 << 16);
    EXPECT_EQ(one(mrvFloatSat16ShiftL16_SSE2, 1.9f, kBody), 2 << 16);
    EXPECT_EQ(one(mrvFloatSat16ShiftL16, -1.5f, kBody), -1 * 65536);
    // -1.5 is a tie: nearest-even gives -2 in the body, truncation gives -1.
    EXPECT_EQ(one(mrvFloatSat16ShiftL16_SSE2, -1.5f, kBody), -2 * 65536);
    EXPECT_EQ(one(mrvFloatSat16ShiftL16_SSE2, -1.5f, kPair), -1 * 65536);
    // Truncation gives -256, and the arithmetic 8-bit shift then yields -1.
    EXPECT_EQ(one(mrvFloatShiftR8, -256.5f, kBody), -1);
    EXPECT_EQ(one(mrvAddFloatShiftL8_32s, 1, 0.75f, kBody), 256);
    // 1 * 256 plus 0.75 is truncated to 256 in the generic form and the pair, and rounded to 257
    // in the body.
    EXPECT_EQ(one(mrvAddFloatShiftL8_32s_SSE2, 1, 0.75f, kBody), 257);
    EXPECT_EQ(one(mrvAddFloatShiftL8_32s_SSE2, 1, 0.75f, kPair), 256);
    EXPECT_EQ(oneScaled(mrvScaleSat_32f16s, -0.9f, 1.0f, kBody), 0);
    // -0.9 truncates to 0 but rounds to -1.
    EXPECT_EQ(oneScaled(mrvScaleSat_32f16s_SSE2, -0.9f, 1.0f, kBody), -1);
    EXPECT_EQ(oneScaled(mrvScaleSat_32f16s_SSE2, -0.9f, 1.0f, kPair), 0);
    // Ties go to even in the body.
    EXPECT_EQ(one(mrvFloatToInt_32s_SSE2, 2.5f, kBody), 2);
    // 2.5 and -3.5 are ties: nearest-even gives 2 and -4.
    EXPECT_EQ(one(mrvFloatToInt_32s_SSE2, -3.5f, kBody), -4);
}

// Only generic forms are run with NaN. The float-only kernels give 0. AddFloatSat24 with a = 5
// treats NaN b as 0, so its result is (5 * 256 + 0) * 256.
TEST(FormatKernels, NanNeverFaultsAndGivesZeroInTheGenericForms) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(one(mrvFloatToInt_32s, nan, 3), 0);
    EXPECT_EQ(one(mrvFloatSat24ShiftL8, nan, 3), 0);
    EXPECT_EQ(oneScaled(mrvScaleSat_32f32s, nan, 1.0f, 3), 0);
    EXPECT_EQ(oneScaled(mrvScaleSat_32f16s, nan, 1.0f, 3), 0);
    EXPECT_EQ(one(mrvAddFloatSat24_32s, 5, nan, 3), 5 * 256 * 256);
}

// ---- split and join ----

template <class T> struct FrameForms {
    using Split = void (*)(const T*, T* const*, int, int);
    using Join = void (*)(const T* const*, T*, int, int);
    const char* name;
    // Takes interleaved frames and one pointer per channel, then the channel count and the frame
    // count.
    Split split;
    // Reverse of Split with the same argument order: channel pointers, interleaved output, channel
    // count, frame count.
    Join join;
};

// For each channel count from 1 to 8 and each frame count, splits random interleaved frames and
// checks each channel sample and its guard. It then joins the channels and requires the original
// bytes back, so Join is checked as the inverse of Split.
template <class T> void checkFrames(const FrameForms<T>& f) {
    std::mt19937 rng(99);
    for (int cc = 1; cc <= 8; ++cc) {
        for (int n : {0, 1, 3, 7, 8, 9, 16, 17, 100}) {
            const int cap = n + kGuardElems;
            // Frames are stored frame by frame: sample i of channel k sits at index i * cc + k.
            Block frames(std::size_t(cap) * cc * sizeof(T)), joined(std::size_t(cap) * cc * sizeof(T));
            // Each channel gets its own guard-filled block, so an overrun past any one channel is
            // caught on its own.
            std::vector<std::unique_ptr<Block>> chans;
            std::vector<T*> ptrs;
            for (int k = 0; k < cc; ++k) {
                chans.push_back(std::make_unique<Block>(cap * sizeof(T)));
                ptrs.push_back(reinterpret_cast<T*>(chans.back()->p));
            }
            T* fr = reinterpret_cast<T*>(frames.p);
            // The conversion keeps the low bits of each 32-bit draw, so any bit pattern of T can
            // occur.
            for (int i = 0; i < n * cc; ++i) fr[i] = T(rng());
            f.split(fr, ptrs.data(), cc, n);
            for (int k = 0; k < cc; ++k) {
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(ptrs[k][i], fr[i * cc + k]) << f.name << " split cc=" << cc << " n=" << n << " k=" << k
                                                          << " i=" << i;
                EXPECT_TRUE(chans[k]->guardIntactFrom(n * sizeof(T))) << f.name << " split cc=" << cc << " n=" << n;
            }
            std::vector<const T*> cptrs(ptrs.begin(), ptrs.end());
            // cptrs supplies the const channel pointers Join expects.
            f.join(cptrs.data(), reinterpret_cast<T*>(joined.p), cc, n);
            // Joining what Split produced must give back the original frames byte for byte.
            EXPECT_EQ(std::memcmp(joined.p, frames.p, std::size_t(n) * cc * sizeof(T)), 0)
                << f.name << " join cc=" << cc << " n=" << n;
            EXPECT_TRUE(joined.guardIntactFrom(std::size_t(n) * cc * sizeof(T))) << f.name << " join cc=" << cc;
        }
    }
}

// Each row pairs a split with a join; rows that name MMX use an MMX form in one direction and the
// generic form in the other.
TEST(FormatKernels, SplitAndJoinEveryChannelCountAndFrameCount) {
    const FrameForms<int16_t> f16[] = {
        {"16 generic", mrvSplitFrames_16s, mrvJoinFrames_16s},
        {"16 MMX", mrvSplitFrames_16s, mrvJoinFrames_16s_MMX},
        {"16 SSE2", mrvSplitFrames_16s_SSE2, mrvJoinFrames_16s_SSE2},
    };
    const FrameForms<int32_t> f32[] = {
        {"32 generic", mrvSplitFrames_32s, mrvJoinFrames_32s},
        {"32 MMX", mrvSplitFrames_32s_MMX, mrvJoinFrames_32s},
        {"32 SSE2", mrvSplitFrames_32s_SSE2, mrvJoinFrames_32s_SSE2},
    };
    for (const auto& f : f16) checkFrames(f);
    for (const auto& f : f32) checkFrames(f);
}

} // namespace
} // namespace mrv
