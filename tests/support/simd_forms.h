// Runs every SIMD form of a computation against its generic form on random
// data, in the manner of FFmpeg's checkasm: the same input through each form,
// each output compared with the generic form's bit for bit (or within a
// stated bound), and a failure names the form and the first element apart.
//
// Two kinds of forms:
// - processor forms, which a factory picks from the CpuFeatures word when it
//   builds an object: expectProcessorFormsMatchGeneric builds and runs under
//   each processor this machine can run (injected_processor.h);
// - slot columns, which the dispatched primitives run (generic, SSE2):
//   expectColumnsMatchGeneric runs one object per column.
// Inputs come from fixed seeds, so a failure repeats.
#pragma once

#include "audio/primitives/dispatch.h"
#include "tests/support/float_eval.h"
#include "tests/support/injected_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

namespace mrv::test {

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

// One form's output against the generic form's. `bound` 0: bit for bit,
// except floats on a build that evaluates in extended precision
// (float_eval.h), where a few last places of the output's scale (1e-6 of its
// peak) may differ; otherwise every element within `bound`.
template <class T>
void expectMatchesGeneric(const char* form, const std::vector<T>& generic, const std::vector<T>& out,
                          double bound = 0) {
    ASSERT_EQ(generic.size(), out.size()) << form;
    if constexpr (std::is_floating_point_v<T>) {
        if (bound == 0 && kExtendedFloatEval) {
            double peak = 0;
            for (T v : generic) peak = std::max(peak, std::fabs(double(v)));
            bound = 1e-6 * peak;
        }
    }
    if (bound == 0) {
        const long i = firstBitDifference(generic, out);
        if (i >= 0)
            ADD_FAILURE() << form << " differs from generic first at " << i << ": " << +generic[size_t(i)] << " vs "
                          << +out[size_t(i)];
        return;
    }
    for (size_t i = 0; i < generic.size(); ++i)
        if (!(std::fabs(double(out[i]) - double(generic[i])) <= bound)) {
            ADD_FAILURE() << form << " differs from generic by more than " << bound << " first at " << i << ": "
                          << +generic[i] << " vs " << +out[i];
            return;
        }
}

// `run()` builds what it needs and returns its output; it runs once under
// each processor form this machine can run, the processor injected, and each
// output is compared with the generic form's.
template <class Run> void expectProcessorFormsMatchGeneric(Run run, double bound = 0) {
    bool reference = false;
    decltype(run()) generic{};
    for (const ProcessorForm& form : kProcessorForms) {
        if (!machineRuns(form)) continue;
        decltype(run()) out{};
        {
            ScopedProcessor processor(form.edx);
            out = run();
        }
        if (!reference) {
            generic = out;
            reference = true;
        } else {
            expectMatchesGeneric(form.name, generic, out, bound);
        }
    }
}

// `make()` builds an object (before any column is chosen, so that setting up
// runs alike); `run(object)` returns its output, once under the generic
// column and once under the SSE2 column where this machine has it. The slots
// are chosen anew by mrvInit afterwards.
template <class T, class Make, class Run> void expectColumnsMatchGeneric(Make make, Run run, double bound = 0) {
    mrvInit();
    std::unique_ptr<T> a(make()), b(make());
    ASSERT_TRUE(a && b);
    ASSERT_EQ(mrvFillDispatchSlots(kMrvColumnGeneric), 1);
    const auto generic = run(*a);
    if (mrvFillDispatchSlots(kMrvColumnSse2) == 1) expectMatchesGeneric("SSE2", generic, run(*b), bound);
    mrvResetDispatchForTest();
    mrvInit();
}

} // namespace mrv::test
