// Small fixtures shared by the conversion tests: aligned buffers, seeded
// random samples and a processor that reports a chosen feature word.
#pragma once

#include "audio/primitives/alloc.h"
#include "audio/primitives/cpu_features.h"
#include "tests/support/injected_processor.h"

#include <cstdint>
#include <cstring>
#include <random>

namespace mrv::testing_support {

// A 64-byte aligned, zero-filled array of count elements.
template <class T> class AlignedBuffer {
public:
    explicit AlignedBuffer(std::size_t count)
        : count_(count), data_(static_cast<T*>(mrvAllocAligned(count * sizeof(T) + 64))) {}
    ~AlignedBuffer() { mrvFreeAligned(data_); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    std::size_t size() const { return count_; }

private:
    std::size_t count_;
    T* data_;
};

inline std::mt19937& rng() {
    static std::mt19937 g(12345);
    return g;
}
template <class T> T randomInt(T lo, T hi) {
    return T(std::uniform_int_distribution<int64_t>(lo, hi)(rng()));
}
inline float randomFloat(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng()); }

} // namespace mrv::testing_support
