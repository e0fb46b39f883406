// Checks on the WAV of a DirectSound game played through the proxy
// (ds_game.cpp), one suite per scene. The sink plays at the device's rate,
// but where each part lands still depends on when the game's threads run:
// the checks find each part by its content, not by its time.
#include "tests/e2e/ds_sink_file.h"
#include "tests/support/wav_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

using dstest::audibleRuns;
using dstest::loadSink;
using dstest::Span;

// The middle of a run, clear of its fades.
Span inner(Span s, std::size_t cut) { return {s.first + cut, s.second - cut}; }

double levelDb(const mrvtest::WavData& w, int channel, Span s) {
    return 20.0 * std::log10(mrvtest::rms(w, channel, s.first, s.second) + 1e-12);
}

// A 3D buffer to the right of the listener, then to the left: the right
// channel leads in the first burst, the left one in the second.
TEST(DsScene3D, RightThenLeft) {
    const mrvtest::WavData w = loadSink();
    ASSERT_EQ(w.channels, 2);
    const std::vector<Span> runs = audibleRuns(w, 1e-3f, w.rate / 20);
    ASSERT_EQ(runs.size(), 2u) << "two bursts separated by the stop";
    const std::size_t cut = w.rate / 10;
    for (std::size_t i = 0; i < 2; ++i) {
        Span s = inner(runs[i], cut);
        ASSERT_LT(s.first, s.second);
        double rightOverLeft = levelDb(w, 1, s) - levelDb(w, 0, s);
        SCOPED_TRACE(testing::Message() << "burst " << i << ": right over left " << rightOverLeft << " dB");
        EXPECT_GT(i == 0 ? rightOverLeft : -rightOverLeft, 3.0);
        EXPECT_GT(mrvtest::toneAmplitude(w, i == 0 ? 1 : 0, 1000.0, s.first, s.first + w.rate / 10), 0.05);
    }
}

// A software buffer passes to the system DirectSound unchanged: a 500 Hz
// tone of amplitude 0.5 on both channels.
TEST(DsPassThrough, SoftwareBufferIsHeard) {
    const mrvtest::WavData w = loadSink();
    ASSERT_EQ(w.channels, 2);
    const std::vector<Span> runs = audibleRuns(w, 1e-3f, w.rate / 20);
    ASSERT_EQ(runs.size(), 1u);
    Span s = inner(runs[0], w.rate / 10);
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(mrvtest::toneAmplitude(w, c, 500.0, s.first, s.first + w.rate / 10), 0.5, 0.05) << "channel " << c;
}

// A streaming buffer refilled from its notifications: one continuous 440 Hz
// tone, at least the 23 segments of 125 ms heard before the 24th
// notification (the game stops at it), with no gap and
// no repeated or skipped piece (either would break the tone's phase and
// dip its amplitude in the window that holds the seam).
TEST(DsStream, RefilledFromNotificationsWithoutAGap) {
    const mrvtest::WavData w = loadSink();
    ASSERT_EQ(w.channels, 2);
    const std::vector<Span> runs = audibleRuns(w, 1e-3f, w.rate / 200);
    ASSERT_EQ(runs.size(), 1u) << "one run: no gap of 5 ms or more";
    EXPECT_GE(runs[0].second - runs[0].first, std::size_t(w.rate * 23 / 8)) << "23 segments";
    Span s = inner(runs[0], w.rate / 5);
    const std::size_t window = w.rate / 50; // 20 ms, about nine cycles
    std::vector<double> amplitudes;
    for (std::size_t at = s.first; at + window <= s.second; at += window / 2)
        amplitudes.push_back(mrvtest::toneAmplitude(w, 0, 440.0, at, at + window));
    ASSERT_FALSE(amplitudes.empty());
    std::vector<double> sorted = amplitudes;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    EXPECT_GT(median, 0.05);
    for (std::size_t i = 0; i < amplitudes.size(); ++i)
        if (std::fabs(amplitudes[i] - median) > 0.1 * median) {
            ADD_FAILURE() << "the tone's amplitude is " << amplitudes[i] << " against " << median << " at frame "
                          << s.first + i * window / 2;
            break;
        }
}

// Two device objects play at once. The sink keeps the output of one audio
// client only (each open of the ALSA file device starts the file again, and
// the two open in either order), so one device's tone (600 or 900 Hz) is
// there; that the other device played without fault is the game's exit code.
TEST(DsTwoDevices, OneDeviceIsHeard) {
    const mrvtest::WavData w = loadSink();
    ASSERT_EQ(w.channels, 2);
    const auto [first, last] = mrvtest::audibleSpan(w, 1e-3f);
    ASSERT_LT(first + w.rate / 2, last);
    const std::size_t mid = (first + last) / 2;
    EXPECT_GT(std::max(mrvtest::toneAmplitude(w, 0, 600.0, mid, mid + w.rate / 10),
                       mrvtest::toneAmplitude(w, 0, 900.0, mid, mid + w.rate / 10)),
              0.05);
}

} // namespace

namespace {

// The DirectSound demo (demo/ds_demo.cpp): the music bed on both ears, the
// drone circling the listener once in 6 s from the left (in front, right,
// behind, left), the tune. The drone's level on each ear in 50 ms windows is
// what demo.sh plots: it must follow the drone round, so wherever the drone
// is well to one side that side reads louder, through the whole circle.
TEST(DsDemo, MusicDroneCirclingAndTune) {
    const mrvtest::WavData w = loadSink();
    ASSERT_EQ(w.channels, 2);
    const auto [first, last] = mrvtest::audibleSpan(w, 1e-3f);
    ASSERT_LT(first + 4 * std::size_t(w.rate), last);
    for (int c = 0; c < 2; ++c)
        EXPECT_GT(mrvtest::toneAmplitude(w, c, 220.0, first + w.rate / 10, first + w.rate / 2), 0.02) << "channel " << c;

    // The drone on each ear, every 50 ms; it plays where either ear hears it.
    const std::size_t window = w.rate / 20;
    struct Level { double left, right; };
    std::vector<Level> levels;
    for (std::size_t at = first; at + window <= last; at += window)
        levels.push_back({mrvtest::toneAmplitude(w, 0, 1600.0, at, at + window),
                          mrvtest::toneAmplitude(w, 1, 1600.0, at, at + window)});
    auto heard = [](const Level& l) { return std::max(l.left, l.right) > 0.01; };
    const auto start = std::find_if(levels.begin(), levels.end(), heard);
    ASSERT_NE(start, levels.end()) << "the drone is never heard";
    const auto end = std::find_if_not(start, levels.end(), heard);
    const double seconds = double(end - start) * 0.05;
    EXPECT_NEAR(seconds, 6.0, 0.5) << "the drone plays once round, and nothing of it rings on";
    // Where it is: its angle from the left, one turn over the windows it is
    // heard in; the windows within 40 degrees of straight left or right.
    const double kPi = 3.14159265358979323846;
    int sided = 0, wrong = 0;
    for (auto it = start; it != end; ++it) {
        const double angle = 2.0 * kPi * (double(it - start) + 0.5) / double(end - start);
        const double x = -std::cos(angle); // -1 left, +1 right
        if (std::fabs(x) < std::cos(40.0 * kPi / 180.0)) continue;
        ++sided;
        const double rightOverLeft = 20.0 * std::log10((it->right + 1e-9) / (it->left + 1e-9));
        if (rightOverLeft * x < 3.0 && ++wrong <= 5)
            ADD_FAILURE() << "at " << (double(it - start) * 0.05) << " s into its circle the drone is on the "
                          << (x > 0 ? "right" : "left") << ", but the right ear reads " << rightOverLeft
                          << " dB over the left";
    }
    EXPECT_GT(sided, 40) << "windows with the drone well to one side";
    EXPECT_EQ(wrong, 0) << "windows of the circle read on the wrong side, or level";
    double tune = 0;
    for (std::size_t at = first; at + w.rate / 10 <= last; at += w.rate / 10)
        tune = std::max(tune, mrvtest::toneAmplitude(w, 0, 523.25, at, at + w.rate / 10));
    EXPECT_GT(tune, 0.02) << "the streamed tune";
}

} // namespace
