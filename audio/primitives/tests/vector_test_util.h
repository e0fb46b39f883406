// Helpers for the vector primitive tests: random data, the forms to run, and
// bit comparisons.
#pragma once

#include "audio/primitives/vector_forms.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace mrv::test {

// 0 generic, 1 SSE2, 2 the public entry point (through its slot).
enum Form { kGeneric = 0, kSse2 = 1, kPublic = 2 };

inline const char* formName(int f) { return f == kGeneric ? "generic" : f == kSse2 ? "SSE2" : "public"; }

// Lengths: single element, odd, a whole SSE2 block plus a tail, large.
inline const int kLengths[] = {1, 3, 7, 16, 33, 1001};

inline std::vector<float> randomFloats(size_t n, unsigned seed, float lo = -100.0f, float hi = 100.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

template <class T> std::vector<T> randomInts(size_t n, unsigned seed, T lo, T hi) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int64_t> d(lo, hi);
    std::vector<T> v(n);
    for (T& x : v) x = static_cast<T>(d(rng));
    return v;
}

template <class T> bool sameBits(const T& a, const T& b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }

// Index of the first element whose bits differ (NaNs of one pattern count as
// equal), or -1.
template <class T> long firstBitDifference(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (!sameBits(a[i], b[i])) return static_cast<long>(i);
    return -1;
}

} // namespace mrv::test
