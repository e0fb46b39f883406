// Checks on the WAV of ds_cursor_game: the tone it streamed through one
// looping buffer must come out whole in each run of play, without a gap and
// without a seam (a lost, repeated or stale piece breaks the sine's
// recurrence).
#include "tests/e2e/ds_sink_file.h"
#include "tests/support/wav_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

using dstest::audibleRuns;
using dstest::loadSink;
using dstest::Span;

// A sine obeys x[n+1] + x[n-1] = 2 cos(w) x[n]. The frame where that fails
// by the most, with the failure as a share of the tone's amplitude; cos(w)
// is fitted to the span, so the check needs no frequency.
std::pair<std::size_t, double> worstSeam(const mrvtest::WavData& w, int channel, Span s) {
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

// `count` runs of tone, each without a gap of 2 ms or more and without a
// seam; `frames` the length of each when known (0: not checked).
void expectSeamlessTones(std::size_t count, std::size_t frames) {
    const mrvtest::WavData w = loadSink();
    ASSERT_EQ(w.channels, 2);
    const std::vector<Span> runs = audibleRuns(w, 1e-3f, w.rate / 500);
    ASSERT_EQ(runs.size(), count) << "runs of tone: a gap of 2 ms or more splits one";
    for (const Span& run : runs) {
        SCOPED_TRACE(testing::Message() << "the run at " << 1000.0 * double(run.first) / w.rate << " ms");
        if (frames != 0) {
            const double ms = 1000.0 * double(run.second - run.first) / w.rate;
            EXPECT_NEAR(ms, 1000.0 * double(frames) / w.rate, 5.0) << "its length: nothing lost, nothing repeated";
        }
        const std::size_t cut = w.rate / 100; // the fades at the ends
        ASSERT_LT(run.first + 2 * cut, run.second);
        const Span inner{run.first + cut, run.second - cut};
        for (int c = 0; c < 2; ++c) {
            const auto [at, size] = worstSeam(w, c, inner);
            EXPECT_LT(size, 0.05) << "a seam in channel " << c << " at " << 1000.0 * double(at - run.first) / w.rate
                                  << " ms into the run";
        }
    }
}

// Five starts of a looping tone, each heard whole from its first chunks on.
TEST(DsCursorStarts, FiveSeamlessRuns) { expectSeamlessTones(5, 0); }

// A game's two seconds of tone at 48 kHz, in one piece, no more and no less.
TEST(DsCursorWriter, ExactlyTheToneWritten) { expectSeamlessTones(1, 96000); }

// A game's two seconds of tone at 48 kHz, in order: where the library had
// nothing to play for a while (a queue shorter than the library's largest
// pass) it played exact silence, and after it the tone goes on where it
// stopped. With the silences taken out, the tone is whole: nothing lost,
// repeated or stale.
TEST(DsCursorWriter, TheToneWrittenInOrder) {
    const mrvtest::WavData w = loadSink();
    ASSERT_EQ(w.channels, 2);
    // Silences of 16 frames or more (the tone itself rounds to 0 at a
    // zero crossing now and then, one frame at a time).
    mrvtest::WavData joined;
    joined.channels = 2;
    joined.rate = w.rate;
    std::size_t silences = 0;
    for (std::size_t i = 0; i < w.frames();) {
        std::size_t j = i;
        while (j < w.frames() && w.at(j, 0) == 0 && w.at(j, 1) == 0) ++j;
        if (j - i >= 16) {
            silences += joined.frames() > 0 && j < w.frames();
            i = j;
            continue;
        }
        for (; i < std::max(j, i + 1) && i < w.frames(); ++i)
            for (int c = 0; c < 2; ++c) joined.samples.push_back(w.at(i, c));
    }
    std::printf("silences inside the tone: %zu\n", silences);
    const std::vector<Span> runs = audibleRuns(joined, 1e-3f, joined.rate / 500);
    ASSERT_EQ(runs.size(), 1u) << "the tone, its silences taken out, is one run";
    const Span run = runs[0];
    EXPECT_NEAR(1000.0 * double(run.second - run.first) / w.rate, 2000.0, 5.0)
        << "its length: nothing lost, nothing repeated";
    const std::size_t cut = w.rate / 100;
    ASSERT_LT(run.first + 2 * cut, run.second);
    for (int c = 0; c < 2; ++c) {
        const auto [at, size] = worstSeam(joined, c, {run.first + cut, run.second - cut});
        EXPECT_LT(size, 0.05) << "a seam in channel " << c << " at " << 1000.0 * double(at - run.first) / w.rate
                              << " ms into the tone";
    }
}

} // namespace
