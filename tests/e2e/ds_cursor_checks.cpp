// Checks on the WAV of ds_cursor_game: the tone it streamed through one
// looping buffer must come out whole in each run of play, without a gap and
// without a seam (a lost, repeated or stale piece breaks the sine's
// recurrence).
#include "tests/e2e/ds_sink_file.h"
#include "tests/support/wav_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace {

// The games' tone (ds_cursor_game.cpp).
constexpr double kToneHz = 997.0;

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
// `lateSilences`: a late renderer's silences are taken out first (exact
// zeros with the tone going on after them exactly where it stopped: Wine
// played silence while the library's render thread was late, and nothing
// was lost).
void expectSeamlessTones(std::size_t count, std::size_t frames, bool lateSilences) {
    mrvtest::WavData w = loadSink();
    if (lateSilences) dstest::removeLateSilences(&w, kToneHz);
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

// Five starts of a looping tone, each heard whole from its first chunks on
// (the silences between them are the game's: the tone goes on where it
// stopped).
TEST(DsCursorStarts, FiveSeamlessRuns) { expectSeamlessTones(5, 0, false); }

// A game's two seconds of tone at 48 kHz, in one piece, no more and no less,
// once a late renderer's silences are out (at the settings' ends also where
// the library took more than the queue held: exact silence, and the tone
// goes on where it stopped).
TEST(DsCursorWriter, ExactlyTheToneWritten) { expectSeamlessTones(1, 96000, true); }

} // namespace
