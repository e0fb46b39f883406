// Designs the 512-coefficient prototype window of the sub-band upmixer's
// 32-band cosine-modulated filterbank (audio/data/upmix_window.inc).
//
//   mrv_upmix_window <out.inc>        writes the table
//   mrv_upmix_window --check <file>   fails unless <file> is exactly what it would write
//
// Design: a Kaiser-windowed sinc low-pass of 512 taps whose cutoff is
// searched so that the filterbank, run as the upmixer runs it (fold, 32-point
// DCT-IV, synthesis passes) with every band gain 1, rebuilds its input with
// the smallest residual; the prototype's sign flips every 64 taps (the
// modulation the fold expects) and it is scaled so that the rebuilt signal
// is the input x 1/64, 480 samples later. The windowed sinc leaves a gain
// ripple across each band near -60 dB, so Levenberg-Marquardt steps on the
// 256 free taps then minimise the rebuilt signal's error on noise. The
// design fails unless the residual, measured on other noise, is at or below
// -85 dB.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <utility>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/table_file.h"

#include "tools/common/bessel.h"

namespace {

constexpr int kTaps = 512, kBands = 32, kDelay = 480;
constexpr double kBeta = 9.0;
constexpr int kRefineSteps = 3;

using mrv_tools::besselI0;

std::vector<double> prototype(double cutoff) {
    std::vector<double> w(kTaps);
    const double mid = (kTaps - 1) / 2.0;
    for (int n = 0; n < kTaps; ++n) {
        const double t = n - mid;
        const double sinc = std::sin(cutoff * t) / (std::numbers::pi * t);
        const double r = 2.0 * n / (kTaps - 1) - 1.0;
        const double kaiser = besselI0(kBeta * std::sqrt(1.0 - r * r)) / besselI0(kBeta);
        w[size_t(n)] = sinc * kaiser;
    }
    for (int n = 0; n < kTaps; ++n)
        if ((n / 64) & 1) w[size_t(n)] = -w[size_t(n)];
    return w;
}

void dct4(const double* x, double* X) {
    for (int k = 0; k < kBands; ++k) {
        double s = 0.0;
        for (int n = 0; n < kBands; ++n) s += x[n] * std::cos(std::numbers::pi * (2 * n + 1) * (2 * k + 1) / 128.0);
        X[k] = s;
    }
}

// Runs the analysis (window wa) and synthesis (window ws) passes with unit
// band gains over `in`.
std::vector<double> filterbank(const std::vector<double>& wa, const std::vector<double>& ws,
                               const std::vector<double>& in) {
    std::vector<double> hist(kTaps, 0.0), V(kTaps, 0.0), a(64, 0.0), out;
    for (size_t g = 0; g + kBands <= in.size(); g += kBands) {
        std::memmove(hist.data(), hist.data() + kBands, (kTaps - kBands) * sizeof(double));
        for (int i = 0; i < kBands; ++i) hist[size_t(kTaps - kBands + i)] = in[g + size_t(i)];
        double sum[64] = {};
        for (int i = 0; i < kTaps; ++i) sum[i % 64] += hist[size_t(i)] * wa[size_t(i)];
        double y[kBands], band[kBands];
        for (int i = 0; i < kBands; ++i) y[i] = (sum[i] - sum[31 - i]) - (sum[32 + i] + sum[63 - i]);
        dct4(y, band);
        dct4(band, V.data());
        for (int k = 0; k < 8; ++k)
            for (int j = 0; j < kBands; ++j) {
                a[size_t(j)] += (V[size_t(64 * k + j)] - V[size_t(64 * k + 31 - j)]) * ws[size_t(64 * k + j)];
                a[size_t(32 + j)] -= (V[size_t(64 * k + 31 - j)] + V[size_t(64 * k + j)]) * ws[size_t(64 * k + 32 + j)];
            }
        for (int j = 0; j < kBands; ++j) out.push_back(a[size_t(j)]);
        for (int j = 0; j < kBands; ++j) a[size_t(j)] = a[size_t(32 + j)], a[size_t(32 + j)] = 0.0;
        for (int i = kTaps - 1; i >= kBands; --i) V[size_t(i)] = V[size_t(i - kBands)];
    }
    return out;
}

// Gain and residual (dB below the scaled input) of the rebuilt signal.
void measure(const std::vector<double>& w, double& gain, double& residualDb, unsigned seed = 1234) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> in(8192);
    for (double& v : in) v = d(gen);
    const std::vector<double> out = filterbank(w, w, in);
    double xy = 0, xx = 0;
    for (size_t n = 1024; n < out.size(); ++n) xy += out[n] * in[n - kDelay], xx += in[n - kDelay] * in[n - kDelay];
    gain = xy / xx;
    double e = 0, s = 0;
    for (size_t n = 1024; n < out.size(); ++n) {
        const double ref = gain * in[n - kDelay];
        e += (out[n] - ref) * (out[n] - ref);
        s += ref * ref;
    }
    residualDb = 10.0 * std::log10(e / s);
}

std::vector<double> noise(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v) x = d(gen);
    return v;
}

// Levenberg-Marquardt steps on the 256 free taps (the window stays
// antisymmetric) against the rebuilt signal's error from input / 64.
void refine(std::vector<double>& w, int iterations) {
    constexpr int P = kTaps / 2, skip = 1024;
    const std::vector<double> in = noise(4096, 99);
    const size_t R = in.size() - skip;
    auto residual = [&](const std::vector<double>& out, std::vector<double>& r) {
        r.resize(R);
        for (size_t n = 0; n < R; ++n) r[n] = out[n + skip] - in[n + skip - kDelay] / 64.0;
    };
    double lambda = 1e-3;
    std::vector<double> r;
    residual(filterbank(w, w, in), r);
    double cost = 0;
    for (double v : r) cost += v * v;
    for (int it = 0; it < iterations; ++it) {
        std::vector<std::vector<double>> J(P);
        for (int p = 0; p < P; ++p) {
            std::vector<double> d(kTaps, 0.0);
            d[size_t(p)] = ((p / 64) & 1) ? -1.0 : 1.0;
            d[size_t(kTaps - 1 - p)] = -d[size_t(p)];
            const std::vector<double> o1 = filterbank(d, w, in), o2 = filterbank(w, d, in);
            J[size_t(p)].resize(R);
            for (size_t n = 0; n < R; ++n) J[size_t(p)][n] = o1[n + skip] + o2[n + skip];
        }
        std::vector<double> JtJ(size_t{P} * P), Jtr(size_t{P});
        for (int a = 0; a < P; ++a) {
            for (int b = a; b < P; ++b) {
                double s = 0.0;
                for (size_t n = 0; n < R; ++n) s += J[size_t(a)][n] * J[size_t(b)][n];
                JtJ[size_t(a) * P + b] = JtJ[size_t(b) * P + a] = s;
            }
            double s = 0.0;
            for (size_t n = 0; n < R; ++n) s += J[size_t(a)][n] * r[n];
            Jtr[size_t(a)] = s;
        }
        for (int tries = 0; tries < 8; ++tries) {
            // Solve (JtJ + lambda diag) x = -Jtr by Gaussian elimination.
            std::vector<double> M = JtJ, x(size_t{P});
            for (int a = 0; a < P; ++a) M[size_t(a) * P + a] *= 1.0 + lambda;
            std::vector<double> b(Jtr);
            for (double& v : b) v = -v;
            for (int c = 0; c < P; ++c) {
                for (int q = c + 1; q < P; ++q) {
                    const double f = M[size_t(q) * P + c] / M[size_t(c) * P + c];
                    for (int k = c; k < P; ++k) M[size_t(q) * P + k] -= f * M[size_t(c) * P + k];
                    b[size_t(q)] -= f * b[size_t(c)];
                }
            }
            for (int c = P - 1; c >= 0; --c) {
                double s = b[size_t(c)];
                for (int k = c + 1; k < P; ++k) s -= M[size_t(c) * P + k] * x[size_t(k)];
                x[size_t(c)] = s / M[size_t(c) * P + c];
            }
            std::vector<double> trial = w;
            for (int p = 0; p < P; ++p) {
                const double sign = ((p / 64) & 1) ? -1.0 : 1.0;
                trial[size_t(p)] += sign * x[size_t(p)];
                trial[size_t(kTaps - 1 - p)] -= sign * x[size_t(p)];
            }
            std::vector<double> rt;
            residual(filterbank(trial, trial, in), rt);
            double c2 = 0;
            for (double v : rt) c2 += v * v;
            if (c2 < cost) {
                w = trial, r = rt, cost = c2, lambda *= 0.3;
                break;
            }
            lambda *= 10.0;
        }
    }
}

std::string design(double& residualDb) {
    // Golden-section search of the cutoff around pi / 64.
    double lo = 0.7 * std::numbers::pi / 64.0, hi = 1.3 * std::numbers::pi / 64.0;
    const double phi = (std::sqrt(5.0) - 1.0) / 2.0;
    auto cost = [](double c) {
        double g, r;
        measure(prototype(c), g, r);
        return r;
    };
    double x1 = hi - phi * (hi - lo), x2 = lo + phi * (hi - lo), f1 = cost(x1), f2 = cost(x2);
    for (int it = 0; it < 60; ++it) {
        if (f1 < f2) hi = x2, x2 = x1, f2 = f1, x1 = hi - phi * (hi - lo), f1 = cost(x1);
        else lo = x1, x1 = x2, f1 = f2, x2 = lo + phi * (hi - lo), f2 = cost(x2);
    }
    std::vector<double> w = prototype(0.5 * (lo + hi));
    double gain;
    measure(w, gain, residualDb);
    const double scale = std::sqrt((1.0 / 64.0) / std::fabs(gain));
    for (double& v : w) v *= scale;
    // The upmixer expects w[255] < 0 < w[256].
    if (w[256] < 0)
        for (double& v : w) v = -v;
    refine(w, kRefineSteps);
    // Judged on other noise than the refinement saw.
    measure(w, gain, residualDb, 4321);
    std::ostringstream o;
    o << mrv_tools::remakeHeader("upmix_window", "audio/data/upmix_window.inc")
      << "// Prototype window of the sub-band upmixer's filterbank: 512 taps,\n"
         "// antisymmetric (w[511 - i] = -w[i]); analysis then synthesis with unit band\n"
         "// gains returns the input x 1/64, 480 samples later.\n";
    char line[64];
    std::snprintf(line, sizeof line, "// Reconstruction residual: %.1f dB.\n", residualDb);
    o << line;
    for (int i = 0; i < kTaps; ++i) {
        std::snprintf(line, sizeof line, "%.17g,%s", w[size_t(i)], (i % 4 == 3) ? "\n" : " ");
        o << line;
    }
    return o.str();
}

} // namespace

int main(int argc, char** argv) {
    mrv_tools::TableArgs args;
    if (!mrv_tools::parseTableArgs(argc, argv, false, args)) return 2;
    double residualDb = 0;
    const std::string text = design(residualDb);
    if (residualDb > -85.0) {
        std::fprintf(stderr, "design misses the reconstruction criterion: %.1f dB\n", residualDb);
        return 1;
    }
    std::printf("residual %.1f dB\n", residualDb);
    return mrv_tools::writeOrCheck(text, args);
}
