// Checks on the WAV of a DirectSound game played through the proxy
// (ds_game.cpp), one suite per scene. The sink plays at the device's rate,
// but where each part lands still depends on when the game's threads run:
// the checks find each part by its content, not by its time. A renderer
// that was late leaves silence in the file with the sound whole after it;
// the scenes' checks take such silences out (removeLateSilences; the 3D and
// stream scenes by the marker they play, removeMarker) and keep every break
// that lost or repeated a piece.
#include "tests/e2e/ds_formats.h"
#include "tests/e2e/ds_sink_file.h"
#include "tests/support/wav_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using dstest::audibleRuns;
using dstest::loadSink;
using dstest::loadSinkWithoutLateSilences;
using dstest::Span;

// The middle of a run, clear of its fades.
Span inner(Span s, std::size_t cut) { return {s.first + cut, s.second - cut}; }

double levelDb(const mrvtest::WavData& w, int channel, Span s) {
    return 20.0 * std::log10(mrvtest::rms(w, channel, s.first, s.second) + 1e-12);
}

// A 3D buffer to the right of the listener, then to the left: the right
// channel leads in the first burst, the left one in the second. The game
// plays the marker beside it.
TEST(DsScene3D, RightThenLeft) {
    const mrvtest::WavData w = dstest::loadSinkWithoutMarker();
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
    const mrvtest::WavData w = loadSinkWithoutLateSilences(500.0);
    ASSERT_EQ(w.channels, 2);
    const std::vector<Span> runs = audibleRuns(w, 1e-3f, w.rate / 20);
    ASSERT_EQ(runs.size(), 1u);
    Span s = inner(runs[0], w.rate / 10);
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(mrvtest::toneAmplitude(w, c, 500.0, s.first, s.first + w.rate / 10), 0.5, 0.05) << "channel " << c;
}

// A streaming buffer refilled from its notifications: one continuous 440 Hz
// tone, at least the 23 segments of 125 ms heard before the 24th
// notification (the game stops at it), with no gap and no repeated or
// skipped piece (either would break the tone's phase, its recurrence, and
// dip its amplitude in the window that holds the seam). The game plays the
// marker beside it: where the whole output stopped is taken out, where the
// stream alone ran dry stays.
TEST(DsStream, RefilledFromNotificationsWithoutAGap) {
    const mrvtest::WavData w = dstest::loadSinkWithoutMarker();
    ASSERT_EQ(w.channels, 2);
    const std::vector<Span> runs = audibleRuns(w, 1e-3f, w.rate / 200);
    ASSERT_EQ(runs.size(), 1u) << "one run: no gap of 5 ms or more";
    EXPECT_GE(runs[0].second - runs[0].first, std::size_t(w.rate * 23 / 8)) << "23 segments";
    Span s = inner(runs[0], w.rate / 5);
    for (int c = 0; c < 2; ++c) {
        const auto [at, size] = dstest::worstSeam(w, c, s);
        EXPECT_LT(size, 0.05) << "a seam in channel " << c << " at frame " << at;
    }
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
    mrvtest::WavData w = loadSink();
    ASSERT_EQ(w.channels, 2);
    // The tone of the device the sink kept, without a late renderer's silences.
    const double tone = mrvtest::toneAmplitude(w, 0, 600.0) > mrvtest::toneAmplitude(w, 0, 900.0) ? 600.0 : 900.0;
    dstest::removeLateSilences(&w, tone);
    const auto [first, last] = mrvtest::audibleSpan(w, 1e-3f);
    ASSERT_LT(first + w.rate / 2, last);
    const std::size_t mid = (first + last) / 2;
    EXPECT_GT(std::max(mrvtest::toneAmplitude(w, 0, 600.0, mid, mid + w.rate / 10),
                       mrvtest::toneAmplitude(w, 0, 900.0, mid, mid + w.rate / 10)),
              0.05);
}

// The frequency of the tone over a span: the median of the intervals
// between its rising zero crossings (both channels summed, each crossing
// placed between its two samples), so that a late renderer's silence or a
// loop's seam inside the span moves a few intervals and not the answer.
double medianToneHz(const mrvtest::WavData& w, Span s) {
    std::vector<double> crossings, intervals;
    double prev = w.at(s.first, 0) + w.at(s.first, 1);
    for (std::size_t i = s.first + 1; i < s.second; ++i) {
        const double x = w.at(i, 0) + w.at(i, 1);
        if (prev < 0 && x >= 0) crossings.push_back(double(i - 1) + prev / (prev - x));
        prev = x;
    }
    for (std::size_t i = 1; i < crossings.size(); ++i) intervals.push_back(crossings[i] - crossings[i - 1]);
    if (intervals.empty()) return 0;
    std::nth_element(intervals.begin(), intervals.begin() + std::ptrdiff_t(intervals.size() / 2), intervals.end());
    return w.rate / intervals[intervals.size() / 2];
}

// The formats scene (ds_formats.h): the game checked each answer and who
// served each buffer; here every buffer made is heard in its turn, at the
// frequency its tone has at the rate DirectSound set, and nothing else is. The
// turns are 500 ms of silence apart (1.5 s after one of the system's), so a
// gap of 250 ms ends one. A busy machine moves those gaps in the file (the
// sink records no time while Wine is late, and Wine's own DirectSound starts
// late): a stretch longer than a turn and a quarter is two turns, parted at
// its longest silence, or where its frequency changes most when there is none;
// and a late renderer's silence may part a turn: two neighbours at the same
// frequency that together last no longer than a turn and a quarter are one.
// Wine's own DirectSound plays a 64-bit float buffer as full-scale noise, so
// of those only that something is heard is checked.
TEST(DsFormats, EachBufferMadeIsHeardAtItsRate) {
    const mrvtest::WavData w = loadSink();
    ASSERT_EQ(w.channels, 2);
    std::vector<const dsformats::Case*> heard;
    for (const dsformats::Case& c : dsformats::kCases)
        if (c.created == S_OK) heard.push_back(&c);
    const std::size_t turn = std::size_t(w.rate) * dsformats::kToneMs / 1000;
    const std::vector<Span> pieces = audibleRuns(w, 1e-3f, w.rate / 100);
    std::vector<Span> parted;
    for (Span r : audibleRuns(w, 1e-3f, w.rate / 4)) {
        while (r.second - r.first > turn * 5 / 4) {
            std::size_t cut = 0, widest = 0;
            for (std::size_t i = 1; i < pieces.size(); ++i) {
                if (pieces[i - 1].second <= r.first || pieces[i].first >= r.second) continue;
                if (pieces[i].first - pieces[i - 1].second > widest)
                    widest = pieces[i].first - pieces[i - 1].second, cut = i;
            }
            if (widest != 0) {
                parted.push_back({r.first, pieces[cut - 1].second});
                r.first = pieces[cut].first;
                continue;
            }
            // No silence between them (Wine's own DirectSound, late, ran
            // into the next turn): parted where the frequency changes most
            // between the 100 ms before and after.
            const std::size_t side = w.rate / 10, step = w.rate / 100;
            double most = 1.1;
            std::size_t at = 0;
            for (std::size_t p = r.first + side; p + side <= r.second; p += step) {
                const double before = medianToneHz(w, {p - side, p}), after = medianToneHz(w, {p, p + side});
                const double ratio = before > after ? before / std::max(after, 1.0) : after / std::max(before, 1.0);
                if (ratio > most) most = ratio, at = p;
            }
            if (at == 0) break;
            parted.push_back({r.first, at});
            r.first = at;
        }
        parted.push_back(r);
    }
    std::vector<Span> runs;
    for (Span r : parted) {
        if (!runs.empty()) {
            const Span last = runs.back();
            const double ratio = medianToneHz(w, r) / medianToneHz(w, last);
            if ((last.second - last.first) + (r.second - r.first) <= turn * 5 / 4 && ratio > 0.98 && ratio < 1.02) {
                runs.back().second = r.second;
                continue;
            }
        }
        runs.push_back(r);
    }
    std::ostringstream found;
    for (Span r : runs)
        found << std::fixed << std::setprecision(1) << "\n  at " << double(r.first) / w.rate << " s for "
              << 1000.0 * double(r.second - r.first) / w.rate << " ms, " << medianToneHz(w, r) << " Hz";
    ASSERT_EQ(runs.size(), heard.size()) << "one sound a buffer made; heard:" << found.str();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const dsformats::Case& c = *heard[i];
        SCOPED_TRACE(c.what);
        EXPECT_GT(runs[i].second - runs[i].first, std::size_t(w.rate / 4)) << "heard for its turn";
        if (!c.toneChecked) continue;
        // Clear of the start and the end, where the converters ring; at the
        // start they also hold the tone back by half their taps (16 frames
        // at the rate it plays at: 160 ms at 100 Hz, where the 20 Hz tone
        // comes in only after that much of a ring at 44 Hz).
        const std::size_t ring = w.rate / 25, heldBack = std::size_t(16.0 * w.rate / dsformats::playsAt(c));
        const double hz = medianToneHz(w, {runs[i].first + std::max(ring, heldBack), runs[i].second - ring});
        EXPECT_NEAR(hz / dsformats::heardHz(c), 1.0, 0.005) << hz << " Hz, not " << dsformats::heardHz(c);
    }
}

// The helper itself, on files made here: a 500 Hz tone (louder on the left)
// with a silence in it. After a late renderer's silence, of any length, the
// tone goes on where it stopped: the silence goes. After a lost piece it
// jumps ahead, after a repeated one it jumps back, after a move its level
// changes, and where nothing follows there is nothing to continue: the
// silence stays, and a check that counts the runs sees two.
TEST(DsLateSilence, OnlySilencesTheSoundGoesOnAfterAreRemoved) {
    struct Case {
        const char* what;
        std::size_t silence;
        double jump;      // frames the tone skips after the silence (negative: repeats)
        double rightGain; // the right channel's level after it, against before
        bool removed;
    } cases[] = {
        {"late renderer, 1 ms", 48, 0, 1, true},
        {"late renderer, 10 ms", 480, 0, 1, true},
        {"late renderer, 100 ms", 4800, 0, 1, true},
        {"late renderer, 1 s", 48000, 0, 1, true},
        {"37 frames lost", 480, 37, 1, false},
        {"as much lost as the silence lasts", 1000, 1000, 1, false},
        {"a piece of 300 frames repeated", 480, -300, 1, false},
        {"a piece of 5 frames repeated", 4800, -5, 1, false},
        {"moved: the right channel 3 dB down", 14400, 0, 0.7, false},
    };
    const int rate = 48000;
    const double omega = 2 * 3.14159265358979323846 * 500.0 / rate;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        mrvtest::WavData w;
        w.channels = 2;
        w.rate = rate;
        const std::size_t before = 24000, after = 24000;
        auto put = [&](double t, double rightGain) {
            w.samples.push_back(float(0.5 * std::sin(omega * t)));
            w.samples.push_back(float(0.3 * rightGain * std::sin(omega * t)));
        };
        for (std::size_t i = 0; i < before; ++i) put(double(i), 1.0);
        w.samples.resize(w.samples.size() + 2 * k.silence, 0.0f);
        for (std::size_t i = 0; i < after; ++i) put(double(before + i) + k.jump, k.rightGain);
        const std::size_t removed = dstest::removeLateSilences(&w, 500.0);
        EXPECT_EQ(removed, k.removed ? k.silence : 0u);
        EXPECT_EQ(audibleRuns(w, 1e-3f, 8).size(), k.removed ? 1u : 2u);
    }
    // Silence with nothing after it (the end of a sound) stays.
    mrvtest::WavData end;
    end.channels = 2;
    end.rate = rate;
    for (std::size_t i = 0; i < 24000; ++i) end.samples.insert(end.samples.end(), 2, float(0.5 * std::sin(omega * i)));
    end.samples.resize(end.samples.size() + 2 * 4800, 0.0f);
    EXPECT_EQ(dstest::removeLateSilences(&end, 500.0), 0u);
}

// The marker's rule, on files made here as a game with the marker leaves
// them: 100 ms of the marker alone (+256 on the left, -256 on the right, of
// 16-bit full scale), 500 ms of a 997 Hz tone (louder on the left) over it,
// 100 ms of the marker alone. Where every channel is 0 the whole output
// stopped: taken out at any length, and the tone comes back exactly. Where
// the marker plays alone inside the tone, the tone ran dry: it stays, as
// silence that splits the tone (2 ms or more) or breaks its recurrence. A
// frame of the tone that cancels the marker on one channel is the tone's.
TEST(DsMarker, OnlyWhereTheWholeOutputStoppedIsTakenOut) {
    const int rate = 48000;
    const float marker[2] = {256.0f / 32768, -256.0f / 32768};
    const double omega = 2 * 3.14159265358979323846 * 997.0 / rate;
    const std::size_t alone = 4800, tone = 24000, at = 9600; // the stretch 200 ms into the tone
    // Its phase puts the left channel at -marker at the stretch.
    const double phase = std::asin(-marker[0] / 0.4) - omega * double(at);
    auto sample = [&](std::size_t n, int c) {
        return float((c == 0 ? 0.4 : 0.3) * std::sin(omega * double(n) + phase));
    };
    enum Kind { Stopped, Dry, CancelsLeft };
    struct Case {
        const char* what;
        Kind kind;
        std::size_t frames;
    } cases[] = {
        {"the whole output stopped for 1 frame", Stopped, 1},
        {"the whole output stopped for 10 ms", Stopped, 480},
        {"the whole output stopped for 1 s", Stopped, 48000},
        {"the tone ran dry for 10 ms", Dry, 480},
        {"the tone ran dry for 1 ms", Dry, 48},
        {"the tone ran dry for 1 frame", Dry, 1},
        {"the tone cancels the marker on the left for 1 frame", CancelsLeft, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The file, and the tone alone as the rule must leave it.
        mrvtest::WavData w, tones;
        w.channels = tones.channels = 2;
        w.rate = tones.rate = rate;
        auto frame = [&](float left, float right, bool heard) {
            w.samples.insert(w.samples.end(), {left, right});
            if (heard) tones.samples.insert(tones.samples.end(), {left - marker[0], right - marker[1]});
        };
        w.samples.resize(2 * 480, 0.0f); // before the marker
        for (std::size_t i = 0; i < alone; ++i) frame(marker[0], marker[1], true);
        for (std::size_t n = 0, played = 0; played < tone; ++n) {
            const bool in = n >= at && n < at + k.frames;
            if (in && k.kind == Stopped) {
                frame(0, 0, false);
            } else if (in && k.kind == Dry) {
                frame(marker[0], marker[1], true);
            } else if (in && k.kind == CancelsLeft) {
                frame(-marker[0] + marker[0], sample(played, 1) + marker[1], true);
                ++played;
            } else {
                frame(sample(played, 0) + marker[0], sample(played, 1) + marker[1], true);
                ++played;
            }
        }
        for (std::size_t i = 0; i < alone; ++i) frame(marker[0], marker[1], true);
        w.samples.resize(w.samples.size() + 2 * 480, 0.0f); // after it
        std::string why;
        ASSERT_TRUE(dstest::removeMarker(&w, &why)) << why;
        const std::vector<Span> runs = audibleRuns(w, 1e-3f, rate / 500);
        if (k.kind == Dry) {
            if (k.frames >= std::size_t(rate / 500)) {
                EXPECT_EQ(runs.size(), 2u) << "the gap splits the tone";
            } else {
                ASSERT_EQ(runs.size(), 1u);
                EXPECT_GT(dstest::worstSeam(w, 0, runs[0]).second, 0.05) << "the gap breaks the tone's recurrence";
            }
        } else {
            EXPECT_TRUE(w.samples == tones.samples) << "the tone alone, as it was played";
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_LT(dstest::worstSeam(w, 0, runs[0]).second, 1e-3);
        }
    }
}

// A file the rule cannot read is refused, not read as one where nothing went
// wrong: the tone heard before the marker starts or after it stops (so a
// silence there could be the tone's own), or a marker silent on a channel
// (so a silence there tells nothing).
TEST(DsMarker, RefusesAFileTheMarkerDoesNotEnclose) {
    const double omega = 2 * 3.14159265358979323846 * 997.0 / 48000;
    const float marker[2] = {256.0f / 32768, -256.0f / 32768};
    struct Case {
        const char* what;
        std::size_t markerFrom, markerTo; // of the tone's 9600 frames
        float right;                      // the marker's right channel
    } cases[] = {
        {"the marker starts after the tone", 100, 9600, marker[1]},
        {"the marker stops before the tone", 0, 9500, marker[1]},
        {"the marker is silent on the right", 0, 9600, 0.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        mrvtest::WavData w;
        w.channels = 2;
        w.rate = 48000;
        for (std::size_t n = 0; n < 9600; ++n) {
            const bool marked = n >= k.markerFrom && n < k.markerTo;
            const float tone = n == 0 ? 0.0f : float(0.4 * std::sin(omega * double(n)));
            w.samples.insert(w.samples.end(), {tone + (marked ? marker[0] : 0.0f), tone + (marked ? k.right : 0.0f)});
        }
        std::string why;
        EXPECT_FALSE(dstest::removeMarker(&w, &why));
        EXPECT_FALSE(why.empty());
    }
}

} // namespace

namespace {

const double kPi = 3.14159265358979323846;

// A steady tone's breaks, where its band falls far down while the rest of the
// output plays on (a stream that ran dry), seen at 1 ms steps.
//
// A late renderer's silence (exact zeros on every channel: Wine plays it
// when the library's render thread was late) is not a break: it is taken
// out first, and the sound after it goes on where it stopped. Then the band
// around the tone is measured on every channel together, every millisecond:
// each channel turned down by the tone's frequency (quadrature) and averaged
// through a 4 ms Blackman window. Its weight lies within about 2 ms, and it
// keeps out what lies 600 Hz or more from the tone by 32 dB and more (the
// demo's beacon, 1 kHz beside the drone's 1.6 kHz; a shorter window lets it
// in). The tone's stretch is where the band is within 20 dB of the tone's
// median level, pauses shorter than 100 ms bridged; a break is a pause in it
// of two steps or more, which a tone gone for 4 ms or more leaves (5 ms:
// 3 to 4 steps 20 dB down, most of them 30 dB down).
struct ToneBreak {
    double at = 0;      // its middle, s into the tone's stretch (late silences out)
    double wavAt = 0;   // its middle, s in the file as written
    int steps = 0;      // 1 ms steps 20 dB or more down
    double downDb = 0;  // the lowest, below the tone's median level
};

struct ToneBreaks {
    std::size_t lateFrames = 0; // a late renderer's silence inside the sound, taken out first
    double seconds = 0;         // the tone's stretch
    double levelDb = 0;         // its median level, every channel together
    std::vector<ToneBreak> breaks;
};

ToneBreaks toneBreaks(const mrvtest::WavData& w, double hz) {
    ToneBreaks out;
    const std::size_t hop = std::size_t(w.rate) / 1000, length = 4 * hop;
    std::vector<std::size_t> kept; // frames that are not a late renderer's silence
    for (std::size_t i = 0; i < w.frames();) {
        std::size_t end = i;
        while (end < w.frames() && mrvtest::silentFrame(w, end)) ++end;
        if (end - i >= 2) i = end; // one frame is every channel crossing zero at once
        else kept.push_back(i++);
    }
    if (kept.size() < length) return out;
    // Those between the first sound and the last (the file's own start and end
    // are silent).
    out.lateFrames = kept.back() + 1 - kept.front() - kept.size();

    std::vector<double> window(length);
    double sum = 0;
    for (std::size_t n = 0; n < length; ++n) {
        const double x = 2 * kPi * (double(n) + 0.5) / double(length);
        window[n] = 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2 * x);
        sum += window[n];
    }
    const double omega = 2 * kPi * hz / w.rate;
    std::vector<double> levels; // amplitude of a sine, every channel's power summed
    for (std::size_t at = 0; at + length <= kept.size(); at += hop) {
        double power = 0;
        for (int c = 0; c < w.channels; ++c) {
            double re = 0, im = 0;
            for (std::size_t n = 0; n < length; ++n) {
                const double x = window[n] * w.at(kept[at + n], c), phase = omega * double(at + n);
                re += x * std::cos(phase);
                im -= x * std::sin(phase);
            }
            power += (re * re + im * im) * 4 / (sum * sum);
        }
        levels.push_back(std::sqrt(power));
    }

    // The tone's level: the median where it is heard at all (-40 dBFS).
    std::vector<double> heard;
    for (double l : levels)
        if (l > 0.01) heard.push_back(l);
    if (heard.empty()) return out;
    std::nth_element(heard.begin(), heard.begin() + std::ptrdiff_t(heard.size() / 2), heard.end());
    const double level = heard[heard.size() / 2], floor = level / 10;
    out.levelDb = 20 * std::log10(level);
    // Its stretch: the longest run within 20 dB, pauses under 100 ms
    // bridged, of pieces of 20 ms or more: what rings on after the tone
    // stopped (its echoes in the room, pieces of a few ms) is not the tone.
    std::size_t first = 0, last = 0, runFirst = 0, runLast = 0;
    bool inRun = false;
    for (std::size_t k = 0; k < levels.size();) {
        if (levels[k] <= floor) {
            ++k;
            continue;
        }
        std::size_t end = k;
        while (end < levels.size() && levels[end] > floor) ++end;
        if (end - k >= 20) {
            if (!inRun || k - runLast > 100) runFirst = k;
            inRun = true;
            runLast = end;
            if (runLast - runFirst > last - first) first = runFirst, last = runLast;
        }
        k = end;
    }
    out.seconds = double(last - first) * double(hop) / w.rate;
    for (std::size_t k = first; k < last;) {
        std::size_t end = k;
        double lowest = level;
        for (; levels[end] <= floor; ++end) lowest = std::min(lowest, levels[end]);
        if (end - k >= 2) {
            const std::size_t middle = (k + end) / 2;
            out.breaks.push_back({double(middle - first) * double(hop) / w.rate,
                                  double(kept[middle * hop + length / 2]) / w.rate, int(end - k),
                                  20 * std::log10(level / (lowest + 1e-12))});
        }
        k = end + 1;
    }
    return out;
}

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

// The drone plays on through its whole circle, every millisecond of it: its
// band never falls far down while the rest plays on (toneBreaks). Whatever
// late renderers left is silence of the whole output, taken out first.
TEST(DsDemo, DroneNeverBreaksOff) {
    const mrvtest::WavData w = loadSink();
    ASSERT_EQ(w.channels, 2);
    const ToneBreaks drone = toneBreaks(w, 1600.0);
    std::printf("the drone: %.3f s at %.1f dBFS (both ears), after %zu frames of a late renderer's silence were taken "
                "out; %zu breaks\n",
                drone.seconds, drone.levelDb, drone.lateFrames, drone.breaks.size());
    EXPECT_NEAR(drone.seconds, 6.0, 0.5) << "the drone's circle, late silences out";
    for (std::size_t i = 0; i < drone.breaks.size() && i < 5; ++i) {
        const ToneBreak& b = drone.breaks[i];
        ADD_FAILURE() << std::fixed << std::setprecision(3) << "around " << b.at << " s into its circle (" << b.wavAt
                      << " s in the WAV) the drone's band is 20 dB or more down for " << b.steps
                      << " steps of 1 ms (4 ms window; at most " << std::setprecision(1) << b.downDb
                      << " dB down) while the rest of the output plays on";
    }
}

// toneBreaks on files made here: the demo's sounds near the drone's band
// (the music's chord, the beacon's 1 kHz blips as loud as the drone) and the
// drone (1.6 kHz and its octave) going from the left ear to the right
// between 0.5 and 2.5 s. A drone that stops for 5 ms where the rest plays
// on is a break, even under a blip; a late renderer's 5 ms of silence of
// the whole output, the sound going on after it where it stopped, is not,
// unless the drone comes back later than the rest.
TEST(DsDemoBreaks, ADroneGoneWhereTheRestPlaysOnIsABreak) {
    struct Case {
        const char* what;
        double silenceMs; // the whole output, at 1.05 s of the sound
        double goneMs;    // the drone alone, from 1.05 s of the sound
        bool broken;
        bool echoes = false; // after it stops, two 8 ms pieces of it 12 dB down, 40 and 150 ms later
    } cases[] = {
        {"steady", 0, 0, false},
        {"the drone gone for 5 ms under a blip", 0, 5, true},
        {"a late renderer's 5 ms", 5, 0, false},
        {"a late renderer's 100 ms", 100, 0, false},
        {"a late renderer's 5 ms, the drone back 8 ms after the rest", 5, 8, true},
        {"echoes of the drone after it stopped", 0, 0, false, true},
    };
    const int rate = 48000;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        mrvtest::WavData w;
        w.channels = 2;
        w.rate = rate;
        const std::size_t silenceAt = std::size_t(1.05 * rate), silence = std::size_t(k.silenceMs * rate / 1000);
        for (std::size_t i = 0; i < std::size_t(3 * rate); ++i) {
            if (i == silenceAt) w.samples.resize(w.samples.size() + 2 * silence, 0.0f);
            const double t = double(i) / rate, p = 2 * kPi * t;
            const double chord = 0.05 * (std::sin(220 * p) + std::sin(261.5 * p) + std::sin(329.5 * p));
            const double blip = std::fmod(t, 0.5) < 0.1 ? 0.1 * std::sin(kPi * std::fmod(t, 0.5) / 0.1) : 0.0;
            const bool gone = i >= silenceAt && double(i - silenceAt) < k.goneMs * rate / 1000;
            const bool echo = k.echoes && ((t >= 2.54 && t < 2.548) || (t >= 2.65 && t < 2.658));
            const double drone = (t >= 0.5 && t < 2.5 && !gone ? 0.1 : echo ? 0.025 : 0.0) *
                                 (std::sin(1600 * p) + 0.3 * std::sin(3200 * p));
            const double right = 0.1 + 0.8 * std::clamp((t - 0.5) / 2.0, 0.0, 1.0);
            w.samples.push_back(float(chord + blip * std::sin(1000 * p) + (1 - right) * drone));
            w.samples.push_back(float(chord + blip * std::sin(1000 * p) + right * drone));
        }
        const ToneBreaks drone = toneBreaks(w, 1600.0);
        EXPECT_EQ(drone.lateFrames, silence);
        EXPECT_NEAR(drone.seconds, 2.0, 0.01);
        ASSERT_EQ(drone.breaks.size(), k.broken ? 1u : 0u);
        // Where the drone went, on the file's own time (the silence before it).
        if (k.broken) {
            EXPECT_NEAR(drone.breaks[0].wavAt, 1.05 + k.silenceMs / 1000 + k.goneMs / 2000, 0.003);
        }
    }
}

} // namespace
