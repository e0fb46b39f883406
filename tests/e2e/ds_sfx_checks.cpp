// Checks on the WAV of ds_sfx_game: each restart of a shot is heard from its
// start, and a released buffer is heard no longer than a stopped one. Every
// game plays the marker beside its buffers: the frames where the whole
// output stopped (a late renderer) are taken out by it.
#include "tests/e2e/ds_sink_file.h"
#include "tests/support/wav_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

namespace {

// The games' sounds (ds_sfx_game.cpp).
constexpr int kRestarts = 300;
constexpr double kLoudMs = 15;

double ms(const mrvtest::WavData& w, std::size_t frames) { return 1000.0 * double(frames) / w.rate; }

// The shot's level at each frame: the largest sample on either channel
// within half a millisecond of it (the shot's 1 kHz tone peaks once in any
// millisecond).
std::vector<float> levels(const mrvtest::WavData& w) {
    const std::size_t half = std::size_t(w.rate) / 2000, frames = w.frames();
    std::vector<float> peak(frames), out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < w.channels; ++c) peak[i] = std::max(peak[i], std::fabs(w.at(i, c)));
    std::deque<std::size_t> window; // frames of falling peaks: the largest first
    for (std::size_t i = 0, next = 0; i < frames; ++i) {
        for (; next < std::min(frames, i + half); ++next) {
            while (!window.empty() && peak[window.back()] <= peak[next]) window.pop_back();
            window.push_back(next);
        }
        while (window.front() + half < i) window.pop_front();
        out[i] = peak[window.front()];
    }
    return out;
}

// The restarts with no rise from where the output stood when the game made
// them to where it stood at the next (the output's time, which the game
// wrote beside the file: the time the library mixed, as the file without
// its marker and its silences counts it; a restart's start is mixed before
// the game reads the output for the next), said with the rises about them
// (`riseMs`, in order).
void sayRestartsUnheard(const std::vector<double>& riseMs) {
    const char* wav = std::getenv("MRV_WAV");
    std::FILE* f = wav != nullptr ? std::fopen(mrvtest::hostPath(std::string(wav) + ".restarts").c_str(), "r") : nullptr;
    if (f == nullptr) return;
    std::vector<double> made;
    for (double at = 0; std::fscanf(f, "%lf", &at) == 1;) made.push_back(at);
    std::fclose(f);
    for (std::size_t k = 0; k < made.size(); ++k) {
        const double until = k + 1 < made.size() ? made[k + 1] : riseMs.empty() ? 0 : riseMs.back() + 1;
        const auto first = std::lower_bound(riseMs.begin(), riseMs.end(), made[k] - 2);
        if (first != riseMs.end() && *first < until) continue;
        std::printf("restart %zu, made at %.1f ms of output (the one before at %.1f, after at %.1f): no rise; rises at",
                    k, made[k], k > 0 ? made[k - 1] : 0.0, k + 1 < made.size() ? made[k + 1] : 0.0);
        for (double r : riseMs)
            if (r > made[k] - 150 && r < made[k] + 150) std::printf(" %.1f", r);
        std::printf(" ms\n");
    }
}

// 300 restarts of a shot whose first 15 ms are 8 times as loud as its
// other 45: each heard from its start is one rise of the level to the loud
// part, lasting as long as it. The loud level is read from the file (a 3D
// engine's filters change it): the level the loudest 5 % of the frames
// reach, all in loud parts. A rise is a frame above half of it after one
// below a quarter of it (the quiet part, an eighth, and silence are
// below); a restart lost, or heard from past its loud part, shows none,
// and one heard from inside it a shorter one. The loud part lasts
// kLoudMs, and a millisecond more as the level reads it; a 3D voice started
// from a stop fades its filters in over its first two blocks (5.8 ms at
// 22,050 Hz), which takes up to 3 ms from the loud part's time above half.
// A loud run longer than that holds more than one start, each made while
// the one before was loud, the last whole at its end: on a busy machine a late
// renderer asks for a larger pass, and a start in it lands at its end (the
// library takes no more of a started buffer in its first pass than the
// write cursor's lead), while the next start, in a pass of the usual size,
// lands at its beginning, so two restarts the game made 51 ms apart may
// reach the output closer than a loud part. A restart lost leaves no rise,
// and one heard from inside its loud part a shorter one, either way.
TEST(DsSfxRestarts, EachRestartHeardFromItsStart) {
    const mrvtest::WavData w = dstest::loadSinkWithoutMarker();
    ASSERT_EQ(w.channels, 2);
    const std::vector<float> level = levels(w);
    ASSERT_FALSE(level.empty());
    std::vector<float> sorted = level;
    std::nth_element(sorted.begin(), sorted.end() - std::ptrdiff_t(sorted.size() / 20), sorted.end());
    const float loud = sorted[sorted.size() - sorted.size() / 20];
    struct Rise {
        std::size_t at, frames;
        bool cut; // in a run of starts that ran into each other: not timed
    };
    const double mostLoudMs = kLoudMs + 1 + 1; // one start's loud part lasts less
    std::vector<Rise> rises;
    bool low = true;
    for (std::size_t i = 0; i < level.size(); ++i) {
        if (level[i] < loud / 4) low = true;
        if (low && level[i] > loud / 2) {
            std::size_t end = i;
            while (end < level.size() && level[end] > loud / 2) ++end;
            // A run of starts that ran into each other: as many as its
            // length needs at the least, each but the last cut short.
            const std::size_t starts = std::size_t(ms(w, end - i) / mostLoudMs) + 1;
            for (std::size_t k = 0; k < starts; ++k) {
                const std::size_t from = i + (end - i) * k / starts, to = i + (end - i) * (k + 1) / starts;
                rises.push_back({from, to - from, starts > 1});
            }
            low = false;
        }
    }
    // How many rises' loud parts last each whole number of milliseconds.
    std::vector<int> lengths;
    for (const Rise& r : rises) {
        const std::size_t n = std::size_t(ms(w, r.frames));
        if (n >= lengths.size()) lengths.resize(n + 1);
        ++lengths[n];
    }
    std::size_t shortest = ~std::size_t(0), longest = 0;
    for (const Rise& r : rises) shortest = std::min(shortest, r.frames), longest = std::max(longest, r.frames);
    std::printf("loud level %.4f; %zu rises, their loud part %.2f to %.2f ms:", double(loud), rises.size(),
                ms(w, shortest), ms(w, longest));
    for (std::size_t n = 0; n < lengths.size(); ++n)
        if (lengths[n] != 0) std::printf(" %zu-%zu x%d", n, n + 1, lengths[n]);
    std::printf("\n");
    EXPECT_EQ(rises.size(), std::size_t(kRestarts)) << "rises of the level: each restart heard from its start";
    if (rises.size() != std::size_t(kRestarts)) {
        std::vector<double> riseMs;
        for (const Rise& r : rises) riseMs.push_back(ms(w, r.at));
        sayRestartsUnheard(riseMs);
    }
    std::printf("%zu of them in runs of starts that ran into each other\n",
                std::size_t(std::count_if(rises.begin(), rises.end(), [](const Rise& r) { return r.cut; })));
    for (const Rise& r : rises) {
        const double length = ms(w, r.frames);
        if (r.cut) continue;
        EXPECT_TRUE(length > kLoudMs + 1 - 3 && length < mostLoudMs)
            << "the loud part of the rise at " << ms(w, r.at) << " ms lasts " << length << " ms";
    }
}

// Two looping tones started back to back, one only on the left, one only on
// the right; 400 ms later the left one's buffer was released, then the
// right one's stopped. Released, a buffer is silent from the library's next
// pass, as a stopped one is: the left tone ends no later than the right one
// (but for 5 ms: the Stop comes after the Release, and a pass may come
// between). Where each ended is all that counts: the two Plays may come a
// pass apart on a busy machine, and the tones start that far apart.
TEST(DsSfxRelease, ReleasedEndsNoLaterThanStopped) {
    const mrvtest::WavData w = dstest::loadSinkWithoutMarker();
    ASSERT_EQ(w.channels, 2);
    std::size_t first[2] = {w.frames(), w.frames()}, last[2] = {0, 0};
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < w.frames(); ++i)
            if (std::fabs(w.at(i, c)) > 1e-3f) first[c] = std::min(first[c], i), last[c] = i + 1;
    ASSERT_LT(first[0], last[0]) << "the released tone (left) is heard";
    ASSERT_LT(first[1], last[1]) << "the stopped tone (right) is heard";
    std::printf("left (released) %.2f to %.2f ms, right (stopped) %.2f to %.2f ms: ends %.2f ms apart\n",
                ms(w, first[0]), ms(w, last[0]), ms(w, first[1]), ms(w, last[1]), ms(w, last[0]) - ms(w, last[1]));
    // The game waits 400 ms from its first Play, but a Play held up, or an
    // output that stopped meanwhile, shortens what is heard before the end.
    EXPECT_GT(ms(w, last[1] - first[1]), 100.0) << "the stopped tone is heard for a while before its Stop";
    EXPECT_LE(ms(w, last[0]), ms(w, last[1]) + 5.0) << "the released tone ends no later than the stopped one";
}

// Two 200 ms tones 300 ms apart, each buffer made with a 16-byte PCM
// format: both are heard, whole.
TEST(DsSfxShortFormat, BothTonesAreHeard) {
    const mrvtest::WavData w = dstest::loadSinkWithoutMarker();
    const std::vector<float> level = levels(w);
    // Runs of sound, joined across gaps shorter than 50 ms.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    const std::size_t gap = std::size_t(w.rate) / 20;
    for (std::size_t i = 0; i < level.size(); ++i) {
        if (level[i] < 0.05f) continue;
        if (!runs.empty() && i - runs.back().second < gap)
            runs.back().second = i + 1;
        else
            runs.push_back({i, i + 1});
    }
    for (const auto& [from, to] : runs) std::printf("sound from %.1f to %.1f ms\n", ms(w, from), ms(w, to));
    ASSERT_EQ(runs.size(), 2u) << "the two tones, apart";
    for (const auto& [from, to] : runs) EXPECT_NEAR(ms(w, to - from), 200.0, 15.0) << "a whole tone";
}

} // namespace
