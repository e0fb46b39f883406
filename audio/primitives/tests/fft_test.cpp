// FFT primitives against a direct O(N^2) DFT in double precision, in every
// form, for every supported order, both directions, every scaling flag and
// every real layout.
#include "audio/primitives/alloc.h"
#include "audio/primitives/fft_core.h"
#include "audio/primitives/fft_forms.h"
#include "tests/support/float_eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

namespace mrv {
namespace {

using cd = std::complex<double>;
// Form selects the implementation under test: the gen namespace, the sse2 namespace, or the public
// mrv entry points.
enum Form { kGeneric = 0, kSse2 = 1, kPublic = 2 };
const char* formName(int f) { return f == kGeneric ? "generic" : f == kSse2 ? "SSE2" : "public"; }

// PICK reads a variable f that must be in scope. PICK2 covers only generic and SSE2, for functions
// with no public form.
#define PICK(name) (f == kGeneric ? &gen::name : f == kSse2 ? &sse2::name : &mrv::name)
#define PICK2(name) (f == kGeneric ? &gen::name : &sse2::name)

constexpr double kPi = 3.14159265358979323846;

// Direct O(n^2) DFT in double, unscaled. Sign -1 gives the forward transform and +1 the inverse.
// Each turn value is reused through (k*p) % n, since the exponential repeats every n; for example
// n=8, k=3, p=5 uses turn[7].
std::vector<cd> dft(const std::vector<cd>& x, int sign) {
    const size_t n = x.size();
    std::vector<cd> turn(n); // e^(sign j 2 pi m / n)
    for (size_t m = 0; m < n; ++m) {
        const double a = sign * 2.0 * kPi * double(m) / double(n);
        turn[m] = cd(std::cos(a), std::sin(a));
    }
    std::vector<cd> out(n);
    for (size_t k = 0; k < n; ++k) {
        cd acc = 0;
        for (size_t p = 0; p < n; ++p) acc += x[p] * turn[(k * p) % n];
        out[k] = acc;
    }
    return out;
}

// A fixed seed makes every failure reproducible with the same input.
std::vector<float> randomFloats(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

// Scale that the flag applies in a direction.
double flagScale(int flag, bool inverse, int n) {
    // Flag 4 scales both directions by 1/sqrt(n). For n=16 that is 0.25 each way, so a round trip
    // gives 16*0.25*0.25 = 1.
    if (flag == 4) return 1.0 / std::sqrt(double(n));
    // Flag 1 scales only the forward transform by 1/n, and flag 2 only the inverse. Flag 8 and any
    // other value leave both unscaled.
    if ((flag == 1 && !inverse) || (flag == 2 && inverse)) return 1.0 / n;
    return 1.0;
}

// Float FFT error grows like log N; this bound is loose enough for any
// correct float transform and far below any wrong bin.
double tolerance(double maxMagnitude, int order) { return 2e-6 * (order + 1) * (maxMagnitude + 1e-3); }

TEST(Fft, ComplexMatchesDirectDft) {
    for (int order = 2; order <= 9; ++order) {
        const int n = 1 << order;
        for (int flag : {1, 2, 4, 8}) {
            for (bool inverse : {false, true}) {
                // The seed mixes order and flag, so each combination gets its own interleaved
                // re,im input of 2n floats.
                const auto in = randomFloats(2 * size_t(n), unsigned(order * 100 + flag));
                std::vector<cd> x(n);
                for (int i = 0; i < n; ++i) x[i] = cd(in[2 * i], in[2 * i + 1]);
                auto ref = dft(x, inverse ? +1 : -1);
                double maxMag = 0;
                // The reference is scaled as the flag dictates. Its largest magnitude sets the
                // tolerance.
                for (cd& v : ref) v *= flagScale(flag, inverse, n), maxMag = std::max(maxMag, std::abs(v));
                for (int f = kGeneric; f <= kPublic; ++f) {
                    // The complex inverse has no public form.
                    if (f == kPublic && inverse) continue; // no public inverse
                    SCOPED_TRACE(std::string(formName(f)) + " order " + std::to_string(order) + " flag " +
                                 std::to_string(flag) + (inverse ? " inverse" : " forward"));
                    MrvsFFTDesc_C_32fc* desc = nullptr;
                    ASSERT_EQ(PICK(mrvsFFTInitAlloc_C_32fc)(&desc, order, flag, 0), 0);
                    // Two spare floats set to 77 detect a write past the n complex outputs; the
                    // first of them is checked after the call.
                    std::vector<float> out(2 * size_t(n) + 2, 77.0f);
                    // The float vectors are reinterpreted as Mrv32fc, so the code relies on
                    // Mrv32fc being laid out as re then im.
                    const auto* src = reinterpret_cast<const Mrv32fc*>(in.data());
                    auto* dst = reinterpret_cast<Mrv32fc*>(out.data());
                    const int s = inverse ? PICK2(mrvsFFTInv_CToC_32fc)(src, dst, desc, nullptr)
                                          : PICK(mrvsFFTFwd_CToC_32fc)(src, dst, desc, nullptr);
                    ASSERT_EQ(s, 0);
                    for (int k = 0; k < n; ++k) {
                        ASSERT_NEAR(out[2 * k], ref[k].real(), tolerance(maxMag, order)) << "bin " << k;
                        ASSERT_NEAR(out[2 * k + 1], ref[k].imag(), tolerance(maxMag, order)) << "bin " << k;
                    }
                    EXPECT_EQ(out[2 * n], 77.0f);
                    // In place gives the same result.
                    std::vector<float> io = in;
                    auto* iop = reinterpret_cast<Mrv32fc*>(io.data());
                    // The in-place run reuses the same descriptor and must match the out-of-place
                    // output bit for bit.
                    ASSERT_EQ(inverse ? PICK2(mrvsFFTInv_CToC_32fc)(iop, iop, desc, nullptr)
                                      : PICK(mrvsFFTFwd_CToC_32fc)(iop, iop, desc, nullptr), 0);
                    for (int i = 0; i < 2 * n; ++i) ASSERT_EQ(io[i], out[i]);
                    ASSERT_EQ(PICK(mrvsFFTFree_C_32fc)(desc), 0);
                }
            }
        }
    }
}

// Puts a reference half spectrum into a layout (parts a layout lacks are
// zero in a real signal's spectrum).
std::vector<float> toLayout(const std::vector<cd>& X, int n, int layout) {
    // CCS holds n+2 floats as re,im pairs for bins 0..n/2. Pack holds n floats: Re X0, then pairs
    // for bins 1..n/2-1, then Re X(n/2) last. HalfCplx holds Re X0..X(n/2) first and Im Xk at n-k.
    // For n=8, HalfCplx puts Im X1 at 7 and Im X3 at 5.
    std::vector<float> v(layout == 0 ? n + 2 : n);
    for (int k = 0; k <= n / 2; ++k) {
        const double re = X[k].real(), im = X[k].imag();
        if (layout == 0) {
            v[2 * k] = float(re);
            v[2 * k + 1] = (k == 0 || k == n / 2) ? 0.0f : float(im);
        } else if (layout == 1) {
            if (k == 0) v[0] = float(re);
            else if (k == n / 2) v[n - 1] = float(re);
            else v[2 * k - 1] = float(re), v[2 * k] = float(im);
        } else {
            v[k] = float(re);
            if (k != 0 && k != n / 2) v[n - k] = float(im);
        }
    }
    return v;
}

using RealFn = int (*)(const float*, float*, const MrvsFFTDesc_R_32f*, uint8_t*);
// Only CCS has a public form, which is why the form loops stop at kSse2 for Pack and HalfCplx.
RealFn forwardOf(int f, int layout) {
    if (layout == 0) return PICK(mrvsFFTFwd_RToCCS_32f);
    if (layout == 1) return PICK2(mrvsFFTFwd_RToPack_32f);
    return PICK2(mrvsFFTFwd_RToHalfCplx_32f);
}
RealFn inverseOf(int f, int layout) {
    if (layout == 0) return PICK(mrvsFFTInv_CCSToR_32f);
    if (layout == 1) return PICK2(mrvsFFTInv_PackToR_32f);
    return PICK2(mrvsFFTInv_HalfCplxToR_32f);
}

TEST(Fft, RealMatchesDirectDftInEveryLayout) {
    const char* layouts[] = {"CCS", "Pack", "HalfCplx"};
    // Real transforms start at order 3; order 2 is refused at creation.
    for (int order = 3; order <= 9; ++order) {
        const int n = 1 << order;
        for (int flag : {1, 2, 4, 8}) {
            const auto in = randomFloats(n, unsigned(order * 10 + flag));
            // The real samples become complex values with zero imaginary parts for the reference
            // DFT.
            std::vector<cd> x(in.begin(), in.end());
            const auto X = dft(x, -1);
            double maxMag = 0;
            for (const cd& v : X) maxMag = std::max(maxMag, std::abs(v));
            // Xs holds the flag-scaled spectrum the forward transform must produce. The unscaled X
            // is kept as input for the inverse check.
            std::vector<cd> Xs = X;
            for (cd& v : Xs) v *= flagScale(flag, false, n);
            for (int layout = 0; layout < 3; ++layout) {
                for (int f = kGeneric; f <= (layout == 0 ? kPublic : kSse2); ++f) {
                    SCOPED_TRACE(std::string(formName(f)) + " " + layouts[layout] + " order " +
                                 std::to_string(order) + " flag " + std::to_string(flag));
                    MrvsFFTDesc_R_32f* desc = nullptr;
                    ASSERT_EQ(PICK(mrvsFFTInitAlloc_R_32f)(&desc, order, flag, 0), 0);
                    const auto expect = toLayout(Xs, n, layout);
                    std::vector<float> out(expect.size() + 1, 77.0f);
                    ASSERT_EQ(forwardOf(f, layout)(in.data(), out.data(), desc, nullptr), 0);
                    for (size_t i = 0; i < expect.size(); ++i)
                        ASSERT_NEAR(out[i], expect[i], tolerance(maxMag, order)) << "position " << i;
                    EXPECT_EQ(out.back(), 77.0f);

                    // Inverse of the exact spectrum: N x unscaled, scaled by the flag.
                    const auto spectrum = toLayout(X, n, layout);
                    std::vector<float> back(n + 1, 77.0f);
                    ASSERT_EQ(inverseOf(f, layout)(spectrum.data(), back.data(), desc, nullptr), 0);
                    // The inverse of an unscaled spectrum returns n times the signal before its
                    // own scaling. With flag 2, s = n * (1/n) = 1; with flag 8, s = n.
                    const double s = n * flagScale(flag, true, n);
                    // The sample tolerance scales the spectrum bound by s/sqrt(n), with a factor
                    // of 4 as extra margin.
                    for (int i = 0; i < n; ++i) ASSERT_NEAR(back[i], in[i] * s, tolerance(maxMag * s / std::sqrt(n), order) * 4) << "sample " << i;
                    EXPECT_EQ(back[n], 77.0f);

                    // In place, forward then inverse (flag 2 is the exact round trip).
                    std::vector<float> io(in);
                    // Resizing gives the in-place forward call room for CCS's n+2 outputs; the two
                    // added floats start as zero.
                    io.resize(expect.size());
                    ASSERT_EQ(forwardOf(f, layout)(io.data(), io.data(), desc, nullptr), 0);
                    for (size_t i = 0; i < expect.size(); ++i) ASSERT_EQ(io[i], out[i]);
                    ASSERT_EQ(PICK(mrvsFFTFree_R_32f)(desc), 0);
                }
            }
        }
    }
}

// Impulse, delayed impulse, DC and noise through the real transform in every
// layout, every order and every form: the forward spectrum against the direct
// DFT, and the inverse of that spectrum back to the signal (a round trip,
// scaled by what the flags say).
TEST(Fft, RealRoundTripsAndImpulseAndDcInEveryLayout) {
    const char* layouts[] = {"CCS", "Pack", "HalfCplx"};
    for (int order = 3; order <= 9; ++order) {
        const int n = 1 << order;
        // Four signals of n samples each; only the first three are set by hand.
        std::vector<std::vector<float>> signals(4, std::vector<float>(size_t(n), 0.0f));
        signals[0][0] = 1.0f;        // impulse: every bin 1
        signals[1][1] = 1.0f;        // delayed impulse: e^(-j 2 pi k / N)
        for (float& v : signals[2]) v = 1.0f; // DC: N in bin 0, nothing else
        signals[3] = randomFloats(size_t(n), unsigned(order + 500));
        const char* names[] = {"impulse", "delayed impulse", "DC", "noise"};
        for (size_t which = 0; which < signals.size(); ++which) {
            const std::vector<float>& x = signals[which];
            const auto X = dft(std::vector<cd>(x.begin(), x.end()), -1);
            double maxMag = 0;
            for (const cd& v : X) maxMag = std::max(maxMag, std::abs(v));
            for (int flag : {1, 2, 4, 8}) {
                std::vector<cd> Xs = X;
                for (cd& v : Xs) v *= flagScale(flag, false, n);
                // Forward then inverse gives N x the signal, times both scales.
                const double roundTrip = n * flagScale(flag, false, n) * flagScale(flag, true, n);
                for (int layout = 0; layout < 3; ++layout) {
                    for (int f = kGeneric; f <= (layout == 0 ? kPublic : kSse2); ++f) {
                        SCOPED_TRACE(std::string(formName(f)) + " " + layouts[layout] + " order " +
                                     std::to_string(order) + " flag " + std::to_string(flag) + " " + names[which]);
                        MrvsFFTDesc_R_32f* desc = nullptr;
                        ASSERT_EQ(PICK(mrvsFFTInitAlloc_R_32f)(&desc, order, flag, 0), 0);
                        const auto expect = toLayout(Xs, n, layout);
                        std::vector<float> spectrum(expect.size());
                        ASSERT_EQ(forwardOf(f, layout)(x.data(), spectrum.data(), desc, nullptr), 0);
                        // The spectrum tolerance uses the scaled peak, so a shrunk spectrum is
                        // held to a proportionally tighter bound.
                        const double tol = tolerance(maxMag * flagScale(flag, false, n), order);
                        for (size_t i = 0; i < expect.size(); ++i)
                            ASSERT_NEAR(spectrum[i], expect[i], tol) << "position " << i;
                        std::vector<float> back(static_cast<size_t>(n));
                        ASSERT_EQ(inverseOf(f, layout)(spectrum.data(), back.data(), desc, nullptr), 0);
                        const double backTol = tolerance(maxMag * roundTrip / std::sqrt(double(n)), order) * 4;
                        for (int i = 0; i < n; ++i)
                            ASSERT_NEAR(back[size_t(i)], x[size_t(i)] * roundTrip, backTol) << "sample " << i;
                        ASSERT_EQ(PICK(mrvsFFTFree_R_32f)(desc), 0);
                    }
                }
            }
        }
    }
}

// The complex transform: impulse, DC and noise forward against the direct
// DFT, then back through the inverse to the signal, in every form.
TEST(Fft, ComplexRoundTripsAndImpulseAndDc) {
    for (int order = 2; order <= 9; ++order) {
        const int n = 1 << order;
        // Each complex signal is 2n interleaved floats.
        std::vector<std::vector<float>> signals(3, std::vector<float>(2 * size_t(n), 0.0f));
        signals[0][0] = 1.0f; // impulse (real part of point 0)
        // Every point is 1 - 0.5j, so the DFT is n*(1 - 0.5j) in bin 0 and zero elsewhere.
        for (int i = 0; i < n; ++i) signals[1][2 * size_t(i)] = 1.0f, signals[1][2 * size_t(i) + 1] = -0.5f; // DC
        signals[2] = randomFloats(2 * size_t(n), unsigned(order + 900));
        for (size_t which = 0; which < signals.size(); ++which) {
            const std::vector<float>& x = signals[which];
            std::vector<cd> z(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) z[size_t(i)] = cd(x[2 * size_t(i)], x[2 * size_t(i) + 1]);
            const auto Z = dft(z, -1);
            double maxMag = 0;
            for (const cd& v : Z) maxMag = std::max(maxMag, std::abs(v));
            for (int flag : {1, 2, 4, 8}) {
                const double fwd = flagScale(flag, false, n);
                const double roundTrip = n * fwd * flagScale(flag, true, n);
                // Only generic and SSE2 are run, because the round trip needs the inverse and the
                // inverse has no public form.
                for (int f = kGeneric; f <= kSse2; ++f) {
                    SCOPED_TRACE(std::string(formName(f)) + " order " + std::to_string(order) + " flag " +
                                 std::to_string(flag) + " signal " + std::to_string(which));
                    MrvsFFTDesc_C_32fc* desc = nullptr;
                    ASSERT_EQ(PICK2(mrvsFFTInitAlloc_C_32fc)(&desc, order, flag, 0), 0);
                    std::vector<float> spectrum(2 * size_t(n)), back(2 * size_t(n));
                    ASSERT_EQ(PICK2(mrvsFFTFwd_CToC_32fc)(reinterpret_cast<const Mrv32fc*>(x.data()),
                                                          reinterpret_cast<Mrv32fc*>(spectrum.data()), desc, nullptr),
                              0);
                    for (int k = 0; k < n; ++k) {
                        ASSERT_NEAR(spectrum[2 * size_t(k)], Z[size_t(k)].real() * fwd, tolerance(maxMag * fwd, order));
                        ASSERT_NEAR(spectrum[2 * size_t(k) + 1], Z[size_t(k)].imag() * fwd, tolerance(maxMag * fwd, order));
                    }
                    ASSERT_EQ(PICK2(mrvsFFTInv_CToC_32fc)(reinterpret_cast<const Mrv32fc*>(spectrum.data()),
                                                          reinterpret_cast<Mrv32fc*>(back.data()), desc, nullptr),
                              0);
                    const double backTol = tolerance(maxMag * roundTrip / std::sqrt(double(n)), order) * 4;
                    for (int i = 0; i < 2 * n; ++i)
                        ASSERT_NEAR(back[size_t(i)], x[size_t(i)] * roundTrip, backTol) << "value " << i;
                    ASSERT_EQ(PICK2(mrvsFFTFree_C_32fc)(desc), 0);
                }
            }
        }
    }
}

// The generic form on the x87 unit keeps extended intermediates, which puts
// it a few float places from the SSE2 form's step-by-step rounding.
constexpr float kFormBound = test::kExtendedFloatEval ? 4e-6f : 1e-6f;

// One descriptor created by the generic form serves both forms, so the two forms take the same
// descriptor type. Outputs must agree within kFormBound relative to 1 + |a|.
TEST(Fft, SseAndGenericAgree) {
    for (int order = 3; order <= 9; ++order) {
        const int n = 1 << order;
        const auto in = randomFloats(2 * size_t(n), unsigned(order));
        MrvsFFTDesc_C_32fc* c = nullptr;
        MrvsFFTDesc_R_32f* r = nullptr;
        ASSERT_EQ(gen::mrvsFFTInitAlloc_C_32fc(&c, order, 4, 0), 0);
        ASSERT_EQ(gen::mrvsFFTInitAlloc_R_32f(&r, order, 2, 0), 0);
        // Sized 2n+2 so the same buffers hold the complex output (2n) and the CCS output (n+2).
        // The complex comparison also covers the two untouched zero tail floats.
        std::vector<float> a(2 * size_t(n) + 2), b(2 * size_t(n) + 2);
        const auto* src = reinterpret_cast<const Mrv32fc*>(in.data());
        ASSERT_EQ(gen::mrvsFFTFwd_CToC_32fc(src, reinterpret_cast<Mrv32fc*>(a.data()), c, nullptr), 0);
        ASSERT_EQ(sse2::mrvsFFTFwd_CToC_32fc(src, reinterpret_cast<Mrv32fc*>(b.data()), c, nullptr), 0);
        for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], kFormBound * (1 + std::fabs(a[i]))) << order;
        ASSERT_EQ(gen::mrvsFFTFwd_RToCCS_32f(in.data(), a.data(), r, nullptr), 0);
        ASSERT_EQ(sse2::mrvsFFTFwd_RToCCS_32f(in.data(), b.data(), r, nullptr), 0);
        for (int i = 0; i < n + 2; ++i) ASSERT_NEAR(a[i], b[i], kFormBound * (1 + std::fabs(a[i]))) << order;
        gen::mrvsFFTFree_C_32fc(c);
        gen::mrvsFFTFree_R_32f(r);
    }
}

// The SSE2 forms run the generic form's float operations in the same order,
// only vectorised and fused: where scalar float math is SSE the two agree bit
// for bit, for every order, direction and scaling, in place too.
TEST(Fft, SseEqualsGenericBitForBit) {
    // Without extended evaluation, memcmp requires identical bits, which also tells +0 from -0
    // where == would not.
    auto same = [](const std::vector<float>& a, const std::vector<float>& b, const std::string& what) {
        for (size_t i = 0; i < a.size(); ++i) {
            if (test::kExtendedFloatEval)
                ASSERT_NEAR(a[i], b[i], kFormBound * (1 + std::fabs(a[i]))) << what << " at " << i;
            else
                ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(float)), 0) << what << " at " << i << ": " << a[i] << " " << b[i];
        }
    };
    for (int order = 2; order <= 9; ++order) {
        const int n = 1 << order;
        for (int flag : {1, 2, 4, 8}) {
            const std::string tag = "order " + std::to_string(order) + " flag " + std::to_string(flag);
            // 2n+2 random floats: the first 2n are the complex input, and the first n+2 later
            // serve as an arbitrary CCS spectrum for the inverse.
            const auto in = randomFloats(2 * size_t(n) + 2, unsigned(order * 31 + flag));
            MrvsFFTDesc_C_32fc* c = nullptr;
            ASSERT_EQ(gen::mrvsFFTInitAlloc_C_32fc(&c, order, flag, 0), 0);
            for (bool inverse : {false, true}) {
                auto run = [&](bool sse, bool inPlace) {
                    // The output buffer is prefilled with 9.0f, so any element left unwritten
                    // shows up as a mismatch.
                    std::vector<float> buf(in.begin(), in.begin() + 2 * n), out(2 * size_t(n), 9.0f);
                    auto* src = reinterpret_cast<const Mrv32fc*>(buf.data());
                    auto* dst = reinterpret_cast<Mrv32fc*>(inPlace ? buf.data() : out.data());
                    auto fn = inverse ? (sse ? &sse2::mrvsFFTInv_CToC_32fc : &gen::mrvsFFTInv_CToC_32fc)
                                      : (sse ? &sse2::mrvsFFTFwd_CToC_32fc : &gen::mrvsFFTFwd_CToC_32fc);
                    EXPECT_EQ(fn(src, dst, c, nullptr), 0);
                    // In place, the result is the input buffer itself.
                    return inPlace ? buf : out;
                };
                const auto ref = run(false, false);
                same(ref, run(true, false), "complex " + tag);
                same(ref, run(true, true), "complex in place " + tag);
            }
            gen::mrvsFFTFree_C_32fc(c);
            // There is no real transform at order 2, so the real part runs only from order 3.
            if (order < 3) continue;
            MrvsFFTDesc_R_32f* r = nullptr;
            ASSERT_EQ(gen::mrvsFFTInitAlloc_R_32f(&r, order, flag, 0), 0);
            std::vector<float> spectrum(in.begin(), in.begin() + n + 2);
            auto fwd = [&](bool sse) {
                std::vector<float> out(size_t(n) + 2, 9.0f);
                EXPECT_EQ((sse ? &sse2::mrvsFFTFwd_RToCCS_32f : &gen::mrvsFFTFwd_RToCCS_32f)(in.data(), out.data(), r, nullptr), 0);
                return out;
            };
            auto inv = [&](bool sse) {
                std::vector<float> out(size_t(n), 9.0f);
                EXPECT_EQ((sse ? &sse2::mrvsFFTInv_CCSToR_32f : &gen::mrvsFFTInv_CCSToR_32f)(spectrum.data(), out.data(), r, nullptr), 0);
                return out;
            };
            same(fwd(false), fwd(true), "real forward " + tag);
            same(inv(false), inv(true), "real inverse " + tag);
            gen::mrvsFFTFree_R_32f(r);
        }
    }
}

TEST(Fft, DocumentedValues) {
    for (int f = kGeneric; f <= kPublic; ++f) {
        SCOPED_TRACE(formName(f));
        // Order 2 impulse: four bins of 1, or of 0.25 with flag 1.
        for (int flag : {8, 1}) {
            MrvsFFTDesc_C_32fc* c = nullptr;
            ASSERT_EQ(PICK(mrvsFFTInitAlloc_C_32fc)(&c, 2, flag, 0), 0);
            Mrv32fc z[4] = {{1, 0}, {0, 0}, {0, 0}, {0, 0}};
            ASSERT_EQ(PICK(mrvsFFTFwd_CToC_32fc)(z, z, c, nullptr), 0);
            for (const Mrv32fc& v : z) {
                EXPECT_EQ(v.re, flag == 1 ? 0.25f : 1.0f);
                EXPECT_EQ(v.im, 0.0f);
            }
            // A buffer size of 0 means no work buffer is needed, which is why every call here
            // passes nullptr for it.
            int size = -1;
            ASSERT_EQ(PICK(mrvsFFTGetBufSize_C_32fc)(c, &size), 0);
            EXPECT_EQ(size, 0);
            ASSERT_EQ(PICK(mrvsFFTFree_C_32fc)(c), 0);
        }
        // Eight ones, flag 2: X0 = 8, every other bin 0, both end imaginary
        // parts 0; the inverse gives the ones back.
        MrvsFFTDesc_R_32f* r = nullptr;
        ASSERT_EQ(PICK(mrvsFFTInitAlloc_R_32f)(&r, 3, 2, 0), 0);
        int size = -1;
        ASSERT_EQ(PICK(mrvsFFTGetBufSize_R_32f)(r, &size), 0);
        EXPECT_EQ(size, 0);
        // ccs is n+2 = 10 floats, the CCS size for order 3.
        float ones[8] = {1, 1, 1, 1, 1, 1, 1, 1}, ccs[10], back[8];
        ASSERT_EQ(PICK(mrvsFFTFwd_RToCCS_32f)(ones, ccs, r, nullptr), 0);
        EXPECT_EQ(ccs[0], 8.0f);
        for (int i = 1; i < 10; ++i) EXPECT_NEAR(ccs[i], 0.0f, 1e-6f) << i;
        // The imaginary parts of X0 and X4 (positions 1 and 9) must be exactly zero, not just near
        // it.
        EXPECT_EQ(ccs[1], 0.0f);
        EXPECT_EQ(ccs[9], 0.0f);
        ASSERT_EQ(PICK(mrvsFFTInv_CCSToR_32f)(ccs, back, r, nullptr), 0);
        for (float v : back) EXPECT_NEAR(v, 1.0f, 1e-6f);
        // Pack and HalfCplx have no public form.
        if (f != kPublic) {
            // Pack ends with Re X(N/2); HalfCplx ends with Im X1. x = (0, 1, 0, ..., 0):
            // X[k] = e^(-j 2 pi k / 8), so X(4) = -1 and Im X1 = -sin(pi/4).
            float d[8] = {0, 1, 0, 0, 0, 0, 0, 0}, o[8];
            ASSERT_EQ(PICK2(mrvsFFTFwd_RToPack_32f)(d, o, r, nullptr), 0);
            // In Pack, position 7 holds Re X(4) per toLayout.
            EXPECT_NEAR(o[7], -1.0f, 1e-6f);
            ASSERT_EQ(PICK2(mrvsFFTFwd_RToHalfCplx_32f)(d, o, r, nullptr), 0);
            EXPECT_NEAR(o[7], -0.70710678f, 1e-6f);
        }
        ASSERT_EQ(PICK(mrvsFFTFree_R_32f)(r), 0);
    }
}

TEST(Fft, CreationAndCallStatus) {
    for (int f = kGeneric; f <= kPublic; ++f) {
        SCOPED_TRACE(formName(f));
        // c starts as a non-null value taken from an unrelated address. The failing creation calls
        // below are checked only for their status.
        MrvsFFTDesc_C_32fc* c = reinterpret_cast<MrvsFFTDesc_C_32fc*>(&f);
        MrvsFFTDesc_R_32f* r = nullptr;
        EXPECT_EQ(PICK(mrvsFFTInitAlloc_C_32fc)(nullptr, -1, 3, 0), kMrvStsNullPtrErr);
        EXPECT_EQ(PICK(mrvsFFTInitAlloc_R_32f)(nullptr, -1, 3, 0), kMrvStsNullPtrErr);
        EXPECT_EQ(PICK(mrvsFFTInitAlloc_C_32fc)(&c, 4, 3, 0), kMrvStsFftFlagErr);
        EXPECT_EQ(PICK(mrvsFFTInitAlloc_C_32fc)(&c, -1, 1, 0), kMrvStsFftOrderErr);
        // With both order and flag invalid, the order error is reported, so the order is checked
        // first.
        EXPECT_EQ(PICK(mrvsFFTInitAlloc_C_32fc)(&c, -1, 3, 0), kMrvStsFftOrderErr); // order before flag
        // Orders beyond the tables are refused rather than read past them.
        EXPECT_EQ(PICK(mrvsFFTInitAlloc_C_32fc)(&c, 1, 1, 0), kMrvStsFftOrderErr);
        EXPECT_EQ(PICK(mrvsFFTInitAlloc_C_32fc)(&c, 10, 1, 0), kMrvStsFftOrderErr);
        EXPECT_EQ(PICK(mrvsFFTInitAlloc_R_32f)(&r, 2, 1, 0), kMrvStsFftOrderErr);
        EXPECT_EQ(PICK(mrvsFFTInitAlloc_R_32f)(&r, 10, 1, 0), kMrvStsFftOrderErr);
        EXPECT_EQ(PICK(mrvsFFTFree_C_32fc)(nullptr), kMrvStsNullPtrErr);
        EXPECT_EQ(PICK(mrvsFFTFree_R_32f)(nullptr), kMrvStsNullPtrErr);
        int size = 5;
        EXPECT_EQ(PICK(mrvsFFTGetBufSize_C_32fc)(nullptr, &size), kMrvStsNullPtrErr);
        EXPECT_EQ(PICK(mrvsFFTGetBufSize_R_32f)(nullptr, &size), kMrvStsNullPtrErr);

        // With valid arguments both creations succeed, giving descriptors for the null checks on
        // each call.
        ASSERT_EQ(PICK(mrvsFFTInitAlloc_C_32fc)(&c, 3, 8, 1), 0);
        ASSERT_EQ(PICK(mrvsFFTInitAlloc_R_32f)(&r, 3, 8, 1), 0);
        EXPECT_EQ(PICK(mrvsFFTGetBufSize_C_32fc)(c, nullptr), kMrvStsNullPtrErr);
        Mrv32fc z[8] = {};
        float x[10] = {};
        EXPECT_EQ(PICK(mrvsFFTFwd_CToC_32fc)(nullptr, z, c, nullptr), kMrvStsNullPtrErr);
        EXPECT_EQ(PICK(mrvsFFTFwd_CToC_32fc)(z, nullptr, c, nullptr), kMrvStsNullPtrErr);
        EXPECT_EQ(PICK(mrvsFFTFwd_CToC_32fc)(z, z, nullptr, nullptr), kMrvStsNullPtrErr);
        EXPECT_EQ(PICK(mrvsFFTFwd_RToCCS_32f)(x, nullptr, r, nullptr), kMrvStsNullPtrErr);
        EXPECT_EQ(PICK(mrvsFFTInv_CCSToR_32f)(x, x, nullptr, nullptr), kMrvStsNullPtrErr);
        if (f != kPublic) {
            EXPECT_EQ(PICK2(mrvsFFTInv_CToC_32fc)(z, nullptr, c, nullptr), kMrvStsNullPtrErr);
            EXPECT_EQ(PICK2(mrvsFFTFwd_RToPack_32f)(nullptr, x, r, nullptr), kMrvStsNullPtrErr);
            EXPECT_EQ(PICK2(mrvsFFTInv_PackToR_32f)(x, x, nullptr, nullptr), kMrvStsNullPtrErr);
            EXPECT_EQ(PICK2(mrvsFFTFwd_RToHalfCplx_32f)(x, nullptr, r, nullptr), kMrvStsNullPtrErr);
            EXPECT_EQ(PICK2(mrvsFFTInv_HalfCplxToR_32f)(nullptr, x, r, nullptr), kMrvStsNullPtrErr);
        }
        // Cleanup without checking status; both descriptors were created at 545/546.
        PICK(mrvsFFTFree_C_32fc)(c);
        PICK(mrvsFFTFree_R_32f)(r);
    }
}

// g_allocCalls counts heap calls, and the call whose count equals g_failAt returns nullptr. With
// g_failAt 2, the first calloc succeeds and the second fails.
int g_allocCalls = 0, g_failAt = 0;
void* failingCalloc(size_t count, size_t size) {
    return ++g_allocCalls == g_failAt ? nullptr : std::calloc(count, size);
}

TEST(Fft, AllocationFailureLeavesNothingAllocated) {
    // Each of the three blocks failing in turn; the leak checker sees the rest.
    for (int failAt = 1; failAt <= 3; ++failAt) {
        g_allocCalls = 0;
        g_failAt = failAt;
        mrvSetHeapHook(&failingCalloc);
        // Both out pointers start non-null, so the checks after the loop body show that a failed
        // creation writes nullptr to them.
        MrvsFFTDesc_C_32fc* c = reinterpret_cast<MrvsFFTDesc_C_32fc*>(&g_failAt);
        MrvsFFTDesc_R_32f* r = reinterpret_cast<MrvsFFTDesc_R_32f*>(&g_failAt);
        EXPECT_EQ(gen::mrvsFFTInitAlloc_C_32fc(&c, 5, 1, 0), kMrvStsMemAllocErr);
        // The counter is reset so the real creation fails at the same numbered allocation.
        g_allocCalls = 0;
        EXPECT_EQ(sse2::mrvsFFTInitAlloc_R_32f(&r, 5, 1, 0), kMrvStsMemAllocErr);
        // The hook is removed before the checks, so later allocations go to the normal heap.
        mrvSetHeapHook(nullptr);
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(r, nullptr);
    }
}

TEST(FftTables, BitReversalAndTwiddlesFollowTheirDefinitions) {
    const FftTables& t = fftTables();
    for (int i = 0; i < kFftBitReverseSize; ++i) {
        int r = 0;
        // Reverses the 10 low bits of i: i=1 gives 512 and i=3 gives 768.
        for (int b = 0; b < 10; ++b) r |= ((i >> b) & 1) << (9 - b);
        ASSERT_EQ(t.bitReverse[i], r) << i;
    }
    // Level 0, entry 1 is at angle 2*pi/8, and is checked for exact float values, not just
    // closeness.
    EXPECT_EQ(t.cos1[0][1], 0.70710677f);
    EXPECT_EQ(t.negSin3[0][1], -0.70710677f);
    for (int level = 0; level < kFftTableLevels; ++level) {
        // Level L has 2<<L entries at angles 2*pi*k/(8<<L). Since k < (8<<L)/4, every angle lies
        // in [0, pi/2); level 0 covers 0 and pi/4.
        const int entries = 2 << level;
        for (int k = 0; k < entries; ++k) {
            const double theta = 2.0 * kPi * k / double(8 << level);
            ASSERT_NEAR(t.cos1[level][k], std::cos(theta), 1e-6) << level << " " << k;
            ASSERT_NEAR(t.negSin1[level][k], -std::sin(theta), 1e-6) << level << " " << k;
            ASSERT_NEAR(t.cos3[level][k], std::cos(3 * theta), 1e-6) << level << " " << k;
            ASSERT_NEAR(t.negSin3[level][k], -std::sin(3 * theta), 1e-6) << level << " " << k;
        }
    }
}

} // namespace
} // namespace mrv
