// The sink's file as the DirectSound games' checks read it: loaded from
// $MRV_WAV, without the silences a late renderer left in it, and cut into
// the stretches where something is heard.
#pragma once

#include "tests/support/wav_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

// A tone's cosine and sine parts, least-squares fitted over frames
// [begin, end) of one channel, with the phase counted from frame `origin`.
struct TonePart {
    double c = 0, s = 0;
    double amplitude() const { return std::hypot(c, s); }
};

inline TonePart fitTone(const mrvtest::WavData& w, int channel, double hz, std::size_t begin, std::size_t end,
                        double origin) {
    const double omega = 2 * 3.14159265358979323846 * hz / w.rate;
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const double t = double(i) - origin, co = std::cos(omega * t), si = std::sin(omega * t), x = w.at(i, channel);
        cc += co * co;
        ss += si * si;
        cs += co * si;
        xc += x * co;
        xs += x * si;
    }
    const double det = cc * ss - cs * cs;
    if (det <= 0) return {};
    return {(xc * ss - xs * cs) / det, (xs * cc - xc * cs) / det};
}

// Removes the silences a late renderer leaves, at any length, and keeps
// every other break in the sound. When a program (or Wine's own
// DirectSound mixer) has nothing ready for the device, Wine's audio driver
// plays silence in its place, exact zeros on every channel, and the sound
// follows whole: the tone at `hz` goes on after the silence exactly as if it
// were not there. A lost piece makes the tone jump ahead after it, a repeated
// one makes it jump back, a new position or level changes its amplitude:
// the tone fitted just before the silence then does not continue into the
// sound just after it (to within 5 % of its amplitude, on every channel
// where it is heard). Silences of fewer than `minFrames` frames are left
// alone (a tone's own zero crossings). A few frames next to each edge are
// left out of the fits: a source that starts or stops (a 3D engine's
// filters) rings there. Returns the frames removed, and says where.
inline std::size_t removeLateSilences(mrvtest::WavData* w, double hz, std::size_t minFrames = 48) {
    const std::size_t frames = w->frames();
    auto silent = [&](std::size_t i) { return mrvtest::silentFrame(*w, i); };
    // The sound around a silence: back to the silence before it and on to
    // the one after it (minFrames or more).
    auto pieceStart = [&](std::size_t at) {
        std::size_t zeros = 0;
        for (std::size_t i = at; i > 0; --i) {
            zeros = silent(i - 1) ? zeros + 1 : 0;
            if (zeros >= minFrames) return i - 1 + zeros;
        }
        return std::size_t(0);
    };
    auto pieceEnd = [&](std::size_t at) {
        std::size_t zeros = 0;
        for (std::size_t i = at; i < frames; ++i) {
            zeros = silent(i) ? zeros + 1 : 0;
            if (zeros >= minFrames) return i + 1 - zeros;
        }
        return frames;
    };
    const double level = 0.005, tolerance = 0.05;
    auto continues = [&](std::size_t begin, std::size_t end) {
        if (begin == 0 || end == frames) return false;
        const std::size_t before = begin - pieceStart(begin), after = pieceEnd(end) - end;
        const std::size_t guard = std::min<std::size_t>(120, std::min(before, after) / 4);
        const std::size_t fit = std::min<std::size_t>(480, std::min(before, after) - guard);
        if (fit < 96) return false;
        bool heard = false;
        for (int c = 0; c < w->channels; ++c) {
            // Both fits on the timeline without the silence: frame `begin`
            // is followed by frame `end`.
            const TonePart a = fitTone(*w, c, hz, begin - guard - fit, begin - guard, double(begin));
            const TonePart b = fitTone(*w, c, hz, end + guard, end + guard + fit, double(end));
            const double big = std::max(a.amplitude(), b.amplitude());
            if (big < level) continue;
            heard = true;
            if (std::hypot(a.c - b.c, a.s - b.s) > tolerance * big) return false;
        }
        if (heard)
            std::printf("%zu frames of silence at frame %zu removed: the %g Hz tone goes on after them\n", end - begin,
                        begin, hz);
        return heard;
    };
    return mrvtest::removeSilentRuns(w, minFrames, continues);
}

// The sink's file without the silences of a late renderer (removeLateSilences).
inline mrvtest::WavData loadSinkWithoutLateSilences(double hz) {
    mrvtest::WavData w = loadSink();
    removeLateSilences(&w, hz);
    return w;
}

} // namespace dstest
