// The sink's file as the DirectSound games' checks read it: loaded from
// $MRV_WAV, without the silences a late renderer left in it (told by the
// tone going on after them, or by the marker a game played beside its
// sound), and cut into the stretches where something is heard.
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

// A sine obeys x[n+1] + x[n-1] = 2 cos(w) x[n]. The frame of span `s` of one
// channel where that fails by the most, with the failure as a share of the
// tone's amplitude: a gap, a lost, repeated or stale piece breaks the
// recurrence. cos(w) is fitted to the span, so the check needs no frequency.
inline std::pair<std::size_t, double> worstSeam(const mrvtest::WavData& w, int channel, Span s) {
    double xy = 0, xx = 0;
    for (std::size_t n = s.first + 1; n + 1 < s.second; ++n) {
        const double x = w.at(n, channel);
        xy += x * (w.at(n + 1, channel) + w.at(n - 1, channel));
        xx += x * x;
    }
    const double c = xx > 0 ? xy / (2 * xx) : 0;
    const double amplitude = std::sqrt(2 * xx / double(s.second - s.first));
    std::pair<std::size_t, double> worst{s.first, 0};
    for (std::size_t n = s.first + 1; n + 1 < s.second; ++n) {
        const double r = std::fabs(w.at(n + 1, channel) + w.at(n - 1, channel) - 2 * c * w.at(n, channel));
        if (r > worst.second) worst = {n, r};
    }
    if (amplitude > 0) worst.second /= amplitude;
    return worst;
}

// Whether the tone at `hz` heard over `before` goes on over `after` as if
// the last frame of `before` were followed by the first of `after`: the
// tone fitted next to the end of one and the start of the other, on that
// joined timeline, is the same to within 5 % of its amplitude on every
// channel where it is heard (at least on one). A lost piece makes it jump
// ahead, a repeated one jump back, a new position or level changes its
// amplitude. The fits take up to 480 frames and leave out a few next to
// each edge (a source that starts or stops, a 3D engine's filters, rings
// there); either side too short for 96 frames tells nothing: false.
inline bool toneGoesOn(const mrvtest::WavData& w, double hz, Span before, Span after) {
    const double level = 0.005, tolerance = 0.05;
    const std::size_t shorter = std::min(before.second - before.first, after.second - after.first);
    const std::size_t guard = std::min<std::size_t>(120, shorter / 4);
    const std::size_t fit = std::min<std::size_t>(480, shorter - guard);
    if (fit < 96) return false;
    const std::size_t end = before.second, start = after.first;
    bool heard = false;
    for (int c = 0; c < w.channels; ++c) {
        const TonePart a = fitTone(w, c, hz, end - guard - fit, end - guard, double(end));
        const TonePart b = fitTone(w, c, hz, start + guard, start + guard + fit, double(start));
        const double big = std::max(a.amplitude(), b.amplitude());
        if (big < level) continue;
        heard = true;
        if (std::hypot(a.c - b.c, a.s - b.s) > tolerance * big) return false;
    }
    return heard;
}

// Removes the silences a late renderer leaves, at any length, and keeps
// every other break in the sound. When a program (or Wine's own
// DirectSound mixer) has nothing ready for the device, Wine's audio driver
// plays silence in its place, exact zeros on every channel, and the sound
// follows whole: the tone at `hz` goes on after the silence exactly as if it
// were not there (toneGoesOn, from the silence before it to the one after
// it). Silences of fewer than `minFrames` frames are left alone (a tone's
// own zero crossings). Returns the frames removed, and says where.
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
    auto continues = [&](std::size_t begin, std::size_t end) {
        if (begin == 0 || end == frames) return false;
        if (!toneGoesOn(*w, hz, {pieceStart(begin), begin}, {end, pieceEnd(end)})) return false;
        std::printf("%zu frames of silence at frame %zu removed: the %g Hz tone goes on after them\n", end - begin,
                    begin, hz);
        return true;
    };
    return mrvtest::removeSilentRuns(w, minFrames, continues);
}

// Takes the marker (tests/e2e/ds_marker.h) out of the sink's file of a game
// that played it beside its sound, and with it the frames where the whole
// output stopped, leaving the game's sound alone, as it was played.
//  - The marker is the file's first sound and its last: it starts no later
//    than the game's sound (whose first frame adds nothing: a tone from 0)
//    and stops after it. Its level, a constant on each channel, is read from
//    the first frame that is not silent, and the last must be the same, with
//    no channel at 0; else the file is not one this rule reads (false, and
//    `why`).
//  - Between the two, a frame where every channel is exactly 0 is one where
//    the whole output stopped (Wine played silence for a renderer that was
//    late; the marker cannot run dry), or where the game stopped the marker
//    between its sounds: those frames go, at any length.
//  - From every other frame the marker's level is subtracted, so a stretch
//    where the tested buffer ran dry while the output played on becomes
//    exact silence in the game's sound, and splits it.
// Only frames where every channel is 0 are taken out: a frame of the sound
// that cancels the marker on one channel keeps the other (the marker's
// channels differ in sign), and comes out as it was.
// Frames before the marker's first and after its last go too. Says where
// the output stopped.
inline bool removeMarker(mrvtest::WavData* w, std::string* why) {
    const std::size_t frames = w->frames(), channels = std::size_t(w->channels);
    std::size_t first = 0, last = frames;
    while (first < frames && mrvtest::silentFrame(*w, first)) ++first;
    while (last > first && mrvtest::silentFrame(*w, last - 1)) --last;
    if (first == frames) {
        *why = "the file is silent: no marker";
        return false;
    }
    const std::vector<float> level(w->samples.begin() + std::ptrdiff_t(first * channels),
                                   w->samples.begin() + std::ptrdiff_t((first + 1) * channels));
    auto ms = [&](std::size_t frame) { return 1000.0 * double(frame) / w->rate; };
    for (std::size_t c = 0; c < channels; ++c) {
        if (level[c] == 0.0f || w->at(last - 1, int(c)) != level[c]) {
            *why = "the file does not start and end with the marker alone (channel " + std::to_string(c) +
                   " at its first sound, " + std::to_string(ms(first)) + " ms: " + std::to_string(level[c]) +
                   ", at its last, " + std::to_string(ms(last - 1)) + " ms: " + std::to_string(w->at(last - 1, int(c))) +
                   "): it must start no later than the game's sound, end after it, and play on every channel";
            return false;
        }
    }
    std::vector<float> kept;
    kept.reserve((last - first) * channels);
    std::size_t stops = 0, removed = 0;
    for (std::size_t i = first; i < last; ++i) {
        if (mrvtest::silentFrame(*w, i)) {
            if (i == first || !mrvtest::silentFrame(*w, i - 1)) {
                std::size_t end = i;
                while (end < last && mrvtest::silentFrame(*w, end)) ++end;
                if (++stops <= 8) std::printf("the whole output silent for %.2f ms at %.1f ms: taken out\n", ms(end - i), ms(i));
            }
            ++removed;
            continue;
        }
        for (std::size_t c = 0; c < channels; ++c) kept.push_back(w->at(i, int(c)) - level[c]);
    }
    std::printf("marker %g", double(level[0]));
    for (std::size_t c = 1; c < channels; ++c) std::printf("/%g", double(level[c]));
    std::printf(" from %.1f to %.1f ms; the whole output silent %zu times, %.1f ms in all\n", ms(first), ms(last), stops,
                ms(removed));
    w->samples.swap(kept);
    return true;
}

// The sink's file without the silences of a late renderer (removeLateSilences).
inline mrvtest::WavData loadSinkWithoutLateSilences(double hz) {
    mrvtest::WavData w = loadSink();
    removeLateSilences(&w, hz);
    return w;
}

// The sink's file of a game that played the marker: its sound alone
// (removeMarker). A file the rule cannot read fails the test.
inline mrvtest::WavData loadSinkWithoutMarker() {
    mrvtest::WavData w = loadSink();
    std::string why;
    if (!removeMarker(&w, &why)) ADD_FAILURE() << why;
    return w;
}

} // namespace dstest
