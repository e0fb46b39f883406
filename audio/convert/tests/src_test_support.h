// Test helpers: a staging area and a driver that runs a converter through
// render cycles the way a mix bus does (CalcFrames, producers write,
// CommitWritten, Process, Rewind).
#pragma once

#include "audio/convert/sample_rate_converter.h"
#include "audio/primitives/cpu_features.h"
#include "tests/support/injected_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace mrv::test {

// A staging area whose raw address is deliberately not 32-byte aligned.
struct StagingArea {
    std::vector<uint8_t> raw = std::vector<uint8_t>(kSrcAreaRawBytes + 32);
    void* get() {
        uint8_t* p = raw.data();
        while ((reinterpret_cast<uintptr_t>(p) & 31) != 5) ++p;
        return p;
    }
};

inline constexpr uint32_t kCpuNone = 0;
inline constexpr uint32_t kCpuMmxOnly = kCpuMmx;
inline constexpr uint32_t kCpuSseNoSse2 = kCpuMmx | kCpuSse;
inline constexpr uint32_t kCpuAll = kCpuMmx | kCpuSse | kCpuSse2;

struct ConverterDeleter {
    void operator()(CSampleRateConverter* c) const { delete c; }
};
using ConverterPtr = std::unique_ptr<CSampleRateConverter, ConverterDeleter>;

// Runs `in` (frames of `stride` slots) through c. outPerCycle(cycle) gives the
// output frames asked for in each cycle. Checks on every cycle that Process
// consumed exactly what CalcFrames asked for and returned what it promised.
// Stops when the input is used up and a cycle produces nothing.
template <class T>
std::vector<T> drive(CSampleRateConverter& c, const std::vector<T>& in, int stride, int channels,
                     const std::function<int(int)>& outPerCycle) {
    std::vector<T> out;
    CSrcInputBuffer* buf = c.InputBuffer();
    const int totalFrames = int(in.size()) / stride;
    const int capacity = int(kSrcCapacityBytes / 4) / stride;
    int pos = 0;
    for (int cycle = 0; cycle < 100000; ++cycle) {
        int inFrames = std::min(totalFrames - pos, capacity);
        int outFrames = outPerCycle(cycle);
        c.CalcFrames(&inFrames, &outFrames);
        EXPECT_GE(inFrames, 0);
        EXPECT_LE(inFrames, std::min(totalFrames - pos, capacity));
        if (inFrames > 0) std::memcpy(buf->WritePointer(), &in[size_t(pos) * stride], size_t(inFrames) * stride * 4);
        EXPECT_EQ(buf->CommitWritten(uint32_t(inFrames)), uint32_t(inFrames) * uint32_t(stride) * 4);
        std::vector<T> acc(size_t(outFrames) * channels, T(0));
        const int n = c.Process(acc.data(), outFrames * channels);
        EXPECT_EQ(n, outFrames * channels) << "cycle " << cycle;
        EXPECT_EQ(buf->FramesConsumed(), uint32_t(inFrames)) << "cycle " << cycle;
        buf->Rewind();
        pos += inFrames;
        out.insert(out.end(), acc.begin(), acc.begin() + std::max(0, n));
        if (pos >= totalFrames && n == 0) break;
        if (::testing::Test::HasFailure()) break;
    }
    return out;
}

inline std::function<int(int)> fixedCycles(int frames) {
    return [frames](int) { return frames; };
}
// Request sizes 0..maxFrames from a fixed seed.
inline std::function<int(int)> randomCycles(int maxFrames, unsigned seed) {
    auto rng = std::make_shared<std::mt19937>(seed);
    return [rng, maxFrames](int) { return int((*rng)() % unsigned(maxFrames + 1)); };
}

// Least-squares fit of a*cos + b*sin at a known frequency over x[first..):
// returns the amplitude and the residual power ratio (noise / signal) in dB.
struct ToneFit {
    double amplitude;
    double snrDb;
};
inline ToneFit fitTone(const std::vector<double>& x, size_t first, double cyclesPerSample) {
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    const double w = 2.0 * std::numbers::pi * cyclesPerSample;
    for (size_t i = first; i < x.size(); ++i) {
        const double c = std::cos(w * double(i)), s = std::sin(w * double(i));
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x[i] * c;
        xs += x[i] * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
    double noise = 0, signal = 0;
    for (size_t i = first; i < x.size(); ++i) {
        const double fit = a * std::cos(w * double(i)) + b * std::sin(w * double(i));
        noise += (x[i] - fit) * (x[i] - fit);
        signal += fit * fit;
    }
    return {std::hypot(a, b), 10.0 * std::log10(signal / std::max(noise, 1e-30))};
}

} // namespace mrv::test
