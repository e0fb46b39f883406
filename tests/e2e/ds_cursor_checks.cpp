// Checks on the WAV of ds_cursor_game: the tone it streamed through one
// buffer must come out whole in each run of play, without a gap and without
// a seam (a lost, repeated or stale piece breaks the sine's recurrence).
// Every game plays the marker beside its buffer: the frames where the whole
// output stopped (a late renderer) are taken out by it, and a stretch where
// only the buffer fell silent (it ran dry) stays and splits the tone.
#include "tests/e2e/ds_sink_file.h"
#include "tests/support/wav_file.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The games' tone (ds_cursor_game.cpp).
constexpr double kToneHz = 997.0;

using dstest::audibleRuns;
using dstest::Span;

// The runs of tone: a gap of 2 ms or more splits one.
std::vector<Span> toneRuns(const mrvtest::WavData& w) { return audibleRuns(w, 1e-3f, w.rate / 500); }

double ms(const mrvtest::WavData& w, std::size_t frames) { return 1000.0 * double(frames) / w.rate; }

// No seam inside a run, its fades at the ends aside.
void expectSeamless(const mrvtest::WavData& w, Span run) {
    const std::size_t cut = w.rate / 100;
    ASSERT_LT(run.first + 2 * cut, run.second);
    const Span inner{run.first + cut, run.second - cut};
    for (int c = 0; c < 2; ++c) {
        const auto [at, size] = dstest::worstSeam(w, c, inner);
        EXPECT_LT(size, 0.05) << "a seam in channel " << c << " at " << ms(w, at - run.first) << " ms into the run";
    }
}

// `count` runs of tone, each without a gap and without a seam; `frames` the
// length of each when known (0: not checked).
void expectSeamlessTones(std::size_t count, std::size_t frames) {
    const mrvtest::WavData w = dstest::loadSinkWithoutMarker();
    ASSERT_EQ(w.channels, 2);
    const std::vector<Span> runs = toneRuns(w);
    ASSERT_EQ(runs.size(), count) << "runs of tone: a gap of 2 ms or more splits one";
    for (const Span& run : runs) {
        SCOPED_TRACE(testing::Message() << "the run at " << ms(w, run.first) << " ms");
        if (frames != 0) {
            EXPECT_NEAR(ms(w, run.second - run.first), ms(w, frames), 5.0) << "its length: nothing lost, nothing repeated";
        }
        expectSeamless(w, run);
    }
}

// Five starts of a looping tone, each heard whole from its first chunks on
// (the silences between them are the game's: the tone goes on where it
// stopped).
TEST(DsCursorStarts, FiveSeamlessRuns) { expectSeamlessTones(5, 0); }

// A looping tone played for as long as the game polled its cursors, heard
// in one piece.
TEST(DsCursorLead, OneSeamlessRun) { expectSeamlessTones(1, 0); }

// A game's two seconds of tone at 48 kHz in the output (whatever the
// buffer's rate), in one piece, no more and no less.
TEST(DsCursorWriter, ExactlyTheToneWritten) { expectSeamlessTones(1, 96000); }

// A one-shot of 500 ms stopped when the notification at its last frame
// fired: that comes once the frame has been heard, so all of it is.
TEST(DsCursorStopNotify, TheWholeOneShotIsHeard) { expectSeamlessTones(1, 24000); }

// A one-shot of 1 s paused with Stop and played on from the position read
// then: two pieces, 1 s in all, the second going on exactly where the first
// stopped (the tone fitted across the game's pause is one tone: nothing
// lost or repeated at the seam).
TEST(DsCursorPause, PlaysOnWhereItStopped) {
    const mrvtest::WavData w = dstest::loadSinkWithoutMarker();
    ASSERT_EQ(w.channels, 2);
    const std::vector<Span> runs = toneRuns(w);
    ASSERT_EQ(runs.size(), 2u) << "runs of tone: before the pause and after it";
    // The pause: the longest stretch of exact silence between them.
    Span pause{runs[0].second, runs[0].second};
    for (std::size_t i = runs[0].first; i < runs[1].second;) {
        std::size_t end = i;
        while (end < runs[1].second && mrvtest::silentFrame(w, end)) ++end;
        if (end - i > pause.second - pause.first) pause = {i, end};
        i = end + 1;
    }
    const Span before{runs[0].first, pause.first}, after{pause.second, runs[1].second};
    SCOPED_TRACE(testing::Message() << "paused at " << ms(w, before.second - before.first) << " ms of tone for "
                                    << ms(w, pause.second - pause.first) << " ms");
    EXPECT_NEAR(ms(w, before.second - before.first + after.second - after.first), 1000.0, 5.0)
        << "the tone heard in all: nothing lost, nothing repeated";
    EXPECT_TRUE(dstest::toneGoesOn(w, kToneHz, before, after)) << "the tone after the pause goes on where it stopped";
    for (const Span& run : runs) expectSeamless(w, run);
}

} // namespace
