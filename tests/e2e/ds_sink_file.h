// The sink's file as the DirectSound games' checks read it: loaded from
// $MRV_WAV, and cut into the stretches where something is heard.
#pragma once

#include "tests/support/wav_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace dstest {

using Span = std::pair<std::size_t, std::size_t>;

inline mrvtest::WavData loadSink() {
    const char* path = std::getenv("MRV_WAV");
    mrvtest::WavData w;
    std::string error;
    if (path == nullptr)
        ADD_FAILURE() << "MRV_WAV is not set";
    else if (!mrvtest::readWav(path, &w, &error))
        ADD_FAILURE() << error;
    return w;
}

// Stretches where either channel exceeds `threshold`, gaps shorter than
// `minGap` frames merged.
inline std::vector<Span> audibleRuns(const mrvtest::WavData& w, float threshold, std::size_t minGap) {
    std::vector<Span> runs;
    for (std::size_t i = 0; i < w.frames(); ++i) {
        if (std::fabs(w.at(i, 0)) <= threshold && std::fabs(w.at(i, 1)) <= threshold) continue;
        if (!runs.empty() && i - runs.back().second < minGap)
            runs.back().second = i + 1;
        else
            runs.push_back({i, i + 1});
    }
    return runs;
}

} // namespace dstest
