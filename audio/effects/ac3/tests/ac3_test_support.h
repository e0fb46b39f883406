// Helpers of the AC-3 tests: reading the generated streams, running the
// engine over a whole stream, running one frame through the core's
// commands, and SNR after the decoder's delay.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/effects/ac3/ac3.h"

namespace ac3test {

inline std::string streamDir() {
    const char* d = std::getenv("MRV_AC3_STREAMS");
    return d != nullptr ? d : "";
}

template <class T> std::vector<T> readFile(const std::string& path) {
    std::vector<T> v;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return v;
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    v.resize(size_t(n) / sizeof(T));
    if (!v.empty() && std::fread(v.data(), sizeof(T), v.size(), f) != v.size()) v.clear();
    std::fclose(f);
    return v;
}

// Runs the engine over the stream in calls of `chunk` input frames.
inline std::vector<int16_t> decodeAll(mrv::CAC3DecoderEngine* e, const std::vector<uint32_t>& in, size_t chunk = 240) {
    std::vector<int16_t> out(in.size() * size_t(e->channels));
    for (size_t pos = 0; pos < in.size(); pos += chunk) {
        const size_t n = in.size() - pos < chunk ? in.size() - pos : chunk;
        e->Process(in.data() + pos, unsigned(n * 4), out.data() + pos * size_t(e->channels), nullptr, nullptr);
    }
    return out;
}

// Runs one frame through the core's commands; out[pos] gets 1536 samples.
// Frames decoded one after the other continue each other (the overlap
// carries over).
struct CoreRun {
    mrv::ac3::CAc3Core* core = mrv::ac3::createAc3Core();
    double out[6][1536] = {};
    int16_t status[6] = {};
    ~CoreRun() { mrv::ac3::destroyAc3Core(core); }
    int16_t info(const std::vector<uint16_t>& f) {
        mrv::ac3::FrameParams fp;
        fp.data = f.data();
        fp.dataWords = uint32_t(f.size());
        mrv::ac3::CommandRecord rec;
        rec.command = mrv::ac3::kCmdFrameInfo;
        rec.params = &fp;
        mrv::ac3::runAc3Command(core, &rec);
        EXPECT_EQ(rec.resultWord, 0x0701);
        return rec.status;
    }
    void decode(const std::vector<uint16_t>& f, uint16_t config = 0x200F, const int16_t* marks = nullptr) {
        info(f);
        for (int b = 0; b < 6; ++b) {
            double* ptr[6];
            int16_t strides[6] = {1, 1, 1, 1, 1, 1};
            for (int p = 0; p < 6; ++p) ptr[p] = out[p] + b * 256;
            mrv::ac3::BlockParams bp;
            bp.frame = f.data();
            bp.frameWords = uint32_t(f.size());
            bp.outputs = ptr;
            bp.strides = strides;
            bp.configuration = config;
            bp.blockNumber = uint16_t(b);
            mrv::ac3::CommandRecord rec;
            rec.command = mrv::ac3::kCmdDecodeBlock;
            rec.argument = marks != nullptr ? marks[b] : 0;
            rec.params = &bp;
            mrv::ac3::runAc3Command(core, &rec);
            status[b] = rec.status;
        }
    }
};

// Finds the delay (0..maxLag output frames) that best aligns the decoded
// output with the input, then gives each input channel's SNR in dB over the
// middle of the stream. map[c]: output channel of input channel c.
inline std::vector<double> snrAfterDelay(const std::vector<int16_t>& in, int inCh, const std::vector<int16_t>& out,
                                         int outCh, const std::vector<int>& map, int maxLag, int* lagOut) {
    const size_t fin = in.size() / size_t(inCh), fout = out.size() / size_t(outCh);
    const size_t from = 4800, to = fin > 9600 ? fin - 9600 : 0;
    double best = 1e300;
    int lag = 0;
    for (int l = 0; l <= maxLag; ++l) {
        double e = 0;
        for (size_t i = from; i < from + 4800 && i + size_t(l) < fout; ++i)
            for (int c = 0; c < inCh; ++c) {
                const double d = double(in[i * inCh + c]) - double(out[(i + l) * outCh + map[c]]);
                e += d * d;
            }
        if (e < best) {
            best = e;
            lag = l;
        }
    }
    if (lagOut != nullptr) *lagOut = lag;
    std::vector<double> snr;
    for (int c = 0; c < inCh; ++c) {
        double s = 0, e = 0;
        for (size_t i = from; i < to && i + size_t(lag) < fout; ++i) {
            const double a = in[i * inCh + c], b = out[(i + lag) * outCh + map[c]];
            s += a * a;
            e += (a - b) * (a - b);
        }
        snr.push_back(10.0 * std::log10(s / (e > 1e-9 ? e : 1e-9)));
    }
    return snr;
}

} // namespace ac3test
