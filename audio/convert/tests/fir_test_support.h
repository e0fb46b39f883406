// Drives a resampler through render cycles as the mix bus does and measures
// tones against a double-precision reference, for the FIR resampler tests.
#pragma once

#include "audio/convert/fir_resamplers.h"
#include "audio/convert/sample_rate_converter.h"
#include "audio/convert/src_input_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace mrv::firtest {

inline constexpr double kPi = 3.14159265358979323846;

struct ConverterDeleter {
    void operator()(CSampleRateConverter* p) const { delete p; }
};
using ConverterPtr = std::unique_ptr<CSampleRateConverter, ConverterDeleter>;

// A staging area as a bus owns one, deliberately not 32-byte aligned.
class StagingArea {
public:
    StagingArea() : raw_(kSrcAreaRawBytes + 64) {}
    void* get() { return raw_.data() + 7; }

private:
    std::vector<uint8_t> raw_;
};

// One FIR resampler built by the creation functions and initialised.
struct Built {
    StagingArea area;
    ConverterPtr src;
    int status = -1;
};

inline std::unique_ptr<Built> buildInt(SrcForm form, int channels, uint32_t in, uint32_t out, bool padded = false) {
    auto b = std::make_unique<Built>();
    b->src.reset(createIntegerFirResampler(form, channels, padded));
    if (b->src) b->status = b->src->Init(in, out, channels, b->area.get());
    return b;
}

inline std::unique_ptr<Built> buildFloat(SrcForm form, int channels, uint32_t in, uint32_t out) {
    auto b = std::make_unique<Built>();
    b->src.reset(createFloatFirResampler(form, channels));
    if (b->src) b->status = b->src->Init(in, out, channels, b->area.get());
    return b;
}

// Runs all of `input` (interleaved, stagingChannels samples a frame) through
// the converter in render cycles: CalcFrames, producers add the frames,
// CommitWritten, Process into the accumulator, Rewind. Each cycle offers at
// most chunk(rng) input frames and asks for at most maxOut output frames.
// Checks that Process returns what CalcFrames promised and consumes exactly
// the frames it predicted. Stops when the input is used up and a cycle makes
// no progress.
template <class T, class Chunk>
std::vector<T> runCycles(CSampleRateConverter& src, const std::vector<T>& input, int stagingChannels,
                         int outChannels, int maxOut, Chunk chunk) {
    CSrcInputBuffer* buf = src.InputBuffer();
    std::vector<T> out;
    const size_t frames = input.size() / size_t(stagingChannels);
    const int capacity = int(kSrcCapacityBytes / (4u * uint32_t(stagingChannels)));
    size_t pos = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        int in = int(std::min<size_t>(frames - pos, size_t(std::min(capacity, chunk()))));
        int want = maxOut;
        src.CalcFrames(&in, &want);
        if (in == 0 && want == 0 && pos == frames) break;
        T* w = reinterpret_cast<T*>(buf->WritePointer());
        for (size_t i = 0; i < size_t(in) * size_t(stagingChannels); ++i) w[i] += input[pos * stagingChannels + i];
        buf->CommitWritten(uint32_t(in));
        const size_t old = out.size();
        out.resize(old + size_t(want) * size_t(outChannels), T(0));
        const int got = src.Process(out.data() + old, want * outChannels);
        EXPECT_EQ(got, want * outChannels);
        EXPECT_EQ(buf->FramesConsumed(), uint32_t(in)) << "cycle " << guard;
        buf->Rewind();
        pos += size_t(in);
    }
    return out;
}

template <class T>
std::vector<T> runCycles(CSampleRateConverter& src, const std::vector<T>& input, int stagingChannels,
                         int outChannels, int maxOut = 480, int maxIn = 240) {
    return runCycles(src, input, stagingChannels, outChannels, maxOut, [maxIn] { return maxIn; });
}

// Least-squares fit of a * sin(w t) + b * cos(w t) to y over the given times.
struct ToneFit {
    double gain = 0;      // sqrt(a^2 + b^2) / amplitude
    double phaseErr = 0;  // radians; 0 when the output is where the reference says
    double snrDb = 0;     // fitted tone against everything else
};

inline ToneFit fitTone(const std::vector<double>& y, const std::vector<double>& t, double w, double amplitude) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t n = 0; n < y.size(); ++n) {
        const double s = std::sin(w * t[n]), c = std::cos(w * t[n]);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y[n] * s;
        yc += y[n] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    double sig = 0, res = 0;
    for (size_t n = 0; n < y.size(); ++n) {
        const double fit = a * std::sin(w * t[n]) + b * std::cos(w * t[n]);
        sig += fit * fit;
        res += (y[n] - fit) * (y[n] - fit);
    }
    ToneFit f;
    f.gain = std::sqrt(a * a + b * b) / amplitude;
    f.phaseErr = std::atan2(b, a);
    f.snrDb = 10.0 * std::log10(sig / std::max(res, 1e-30));
    return f;
}

// RMS of y relative to the amplitude, in dB (a full sine is -3 dB).
inline double levelDb(const std::vector<double>& y, double amplitude) {
    double p = 0;
    for (double v : y) p += v * v;
    return 10.0 * std::log10(std::max(p / double(y.size()), 1e-30) / (amplitude * amplitude));
}

} // namespace mrv::firtest
