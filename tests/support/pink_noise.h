// Pink noise for level tests: equal power in every octave from 20 Hz to
// 20 kHz (or 0.45 of the rate when that is lower), nothing outside, made in
// double precision as a sum of cosines with seeded random phases, one per
// bin of a period of 2^order samples, so the noise loops without a seam.
// The same seed gives the same samples on every platform (its own
// generator, no library distribution).
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace mrvtest {

// In-place radix-2 inverse transform (no 1/n).
inline void inverseFft(std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    const double pi = 3.14159265358979323846;
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double a = 2.0 * pi / double(len);
        for (std::size_t i = 0; i < n; i += len)
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> w(std::cos(a * double(k)), std::sin(a * double(k)));
                const std::complex<double> u = x[i + k], v = x[i + k + len / 2] * w;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
    }
}

// 2^order samples of pink noise at `rate` with the given RMS (of 32767 full
// scale), rounded to 16 bits.
inline std::vector<int16_t> pinkNoise(int order, int rate, double rmsLevel, uint32_t seed = 1u) {
    const std::size_t n = std::size_t(1) << order;
    std::vector<std::complex<double>> x(n);
    const double top = std::fmin(20000.0, 0.45 * rate);
    uint32_t state = seed;
    const double pi = 3.14159265358979323846;
    for (std::size_t k = 1; k < n / 2; ++k) {
        state = state * 1664525u + 1013904223u;
        const double f = double(k) * rate / double(n);
        if (f < 20.0 || f > top) continue;
        const double phase = 2.0 * pi * double(state >> 8) / 16777216.0;
        x[k] = std::polar(1.0 / std::sqrt(f), phase);
        x[n - k] = std::conj(x[k]);
    }
    inverseFft(x);
    double power = 0.0;
    for (const auto& v : x) power += v.real() * v.real();
    const double scale = rmsLevel / std::sqrt(power / double(n));
    std::vector<int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = std::round(x[i].real() * scale);
        out[i] = int16_t(v > 32767.0 ? 32767.0 : (v < -32768.0 ? -32768.0 : v));
    }
    return out;
}

} // namespace mrvtest
