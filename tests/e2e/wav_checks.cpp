// Checks on the WAV file named by MRV_WAV, one suite per end-to-end test.
#include "tests/e2e/scenes_3d.h"
#include "tests/e2e/scenes_eax.h"
#include "tests/support/wav_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

mrvtest::WavData loadSink() {
    const char* path = std::getenv("MRV_WAV");
    mrvtest::WavData w;
    std::string error;
    if (path == nullptr) ADD_FAILURE() << "MRV_WAV is not set";
    else if (!mrvtest::readWav(path, &w, &error)) ADD_FAILURE() << error;
    return w;
}

// The sink's file without the gaps a late render thread left (see
// mrvtest::removeDropouts), for the scenes whose checks measure the sound
// itself: gaps of up to 100 ms, half the shortest silence a scene plays
// (the queued 0.2 s; the players' pauses of 0.4 s and more may lose a part
// to a sink that waited for a late Wine).
mrvtest::WavData loadSinkWithoutDropouts() {
    mrvtest::WavData w = loadSink();
    if (const std::size_t removed = mrvtest::removeDropouts(&w, 4800))
        std::printf("%zu frames of silence left by a late render removed\n", removed);
    return w;
}

TEST(SinkSelfTest, LeftHoldsHalfASecondOfOneKilohertzRightIsSilent) {
    const mrvtest::WavData w = loadSink();
    ASSERT_EQ(w.channels, 2);
    ASSERT_EQ(w.rate, 48000);
    const auto [first, last] = mrvtest::audibleSpan(w, 0.01f);
    ASSERT_LT(first, last) << "nothing audible in " << w.frames() << " frames";
    // Half a second of tone, give or take one device period at each end.
    EXPECT_NEAR(double(last - first), 24000.0, 2400.0);
    const std::size_t mid = (first + last) / 2;
    EXPECT_NEAR(mrvtest::toneAmplitude(w, 0, 1000.0, mid - 4800, mid + 4800), 0.5, 0.02);
    EXPECT_LT(mrvtest::toneAmplitude(w, 0, 1500.0, mid - 4800, mid + 4800), 0.005);
    EXPECT_NEAR(mrvtest::rms(w, 0, first, last), 0.5 / std::sqrt(2.0), 0.03);
    EXPECT_EQ(mrvtest::rms(w, 1), 0.0);
}


// The scene demo: a looping stereo chord (220, 275, 330 Hz), a 1 kHz effect
// moving from the left to the right (in a concert hall from half way) and
// then stopped, then the chord stopped. The sink plays at the device's
// rate, so the player's pauses are heard at their length; the checks find
// each part by its content, without a late render's silences (a busy
// machine's), which would lower the levels measured over them.
TEST(DemoScene, MusicEffectMovingLeftToRightThenSilence) {
    const mrvtest::WavData w = loadSinkWithoutDropouts();
    ASSERT_EQ(w.channels, 2);
    ASSERT_EQ(w.rate, 48000);
    const auto [first, last] = mrvtest::audibleSpan(w, 0.001f);
    ASSERT_LT(first + 48000, last) << "less than a second audible in " << w.frames() << " frames";

    // The music bed is there from the start, on both channels.
    for (int c = 0; c < 2; ++c) {
        EXPECT_GT(mrvtest::toneAmplitude(w, c, 220.0, first + 4800, first + 14400), 0.03) << "channel " << c;
        EXPECT_GT(mrvtest::toneAmplitude(w, c, 330.0, first + 4800, first + 14400), 0.03) << "channel " << c;
    }

    // The effect: 100 ms windows where the 1 kHz tone sounds.
    const std::size_t window = 4800;
    struct Level {
        double left, right;
    };
    std::vector<Level> effect;
    std::size_t effectEnd = 0;
    for (std::size_t at = first; at + window <= last; at += window) {
        const Level l{mrvtest::toneAmplitude(w, 0, 1000.0, at, at + window),
                      mrvtest::toneAmplitude(w, 1, 1000.0, at, at + window)};
        if (std::max(l.left, l.right) > 0.005) {
            effect.push_back(l);
            effectEnd = at + window;
        }
    }
    ASSERT_GE(effect.size(), 10u) << "the effect is heard";
    // Where it starts and ends: its first and last 0.4 s at full level (at
    // least half the median window's), so that neither a window it only
    // began in, its fade nor the hall's tail after it is counted, however
    // long a busy machine made its path or its tail.
    std::vector<double> peaks;
    for (const Level& l : effect) peaks.push_back(std::max(l.left, l.right));
    std::nth_element(peaks.begin(), peaks.begin() + std::ptrdiff_t(peaks.size() / 2), peaks.end());
    const double full = 0.5 * peaks[peaks.size() / 2];
    std::vector<Level> loud;
    for (const Level& l : effect)
        if (std::max(l.left, l.right) >= full) loud.push_back(l);
    ASSERT_GE(loud.size(), 8u);
    double startLeft = 0, startRight = 0, endLeft = 0, endRight = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        startLeft += loud[i].left;
        startRight += loud[i].right;
        endLeft += loud[loud.size() - 1 - i].left;
        endRight += loud[loud.size() - 1 - i].right;
    }
    EXPECT_GT(startLeft, 1.5 * startRight) << "the effect starts on the left";
    EXPECT_GT(endRight, 1.5 * endLeft) << "and ends on the right";

    // The effect stopped while the music went on (for half a second, by the
    // player's clock and so by the sink's), then the music stopped.
    const std::size_t musicAfter = effectEnd + window / 2;
    ASSERT_LT(musicAfter + 2 * window, last) << "music after the effect";
    EXPECT_LT(mrvtest::toneAmplitude(w, 0, 1000.0, musicAfter, last), 0.001) << "the effect fell silent";
    // The chord pulses twice a second (its 220 Hz note 0.022 to 0.087 in
    // 100 ms windows), and where the effect stops in the pulse depends on the
    // player's timing: 0.2 s of it measure 0.028 at the least.
    EXPECT_GT(mrvtest::toneAmplitude(w, 0, 220.0, musicAfter, musicAfter + 2 * window), 0.015)
        << "the music goes on after the effect";
    std::size_t musicEnd = 0;
    for (std::size_t at = first; at + window <= last; at += window)
        if (mrvtest::toneAmplitude(w, 0, 220.0, at, at + window) > 0.01) musicEnd = at + window;
    // The reverb's tail outlasts the music (the level measured in one run:
    // below 0.001 about 0.3 s after the music stopped, exactly 0 about 1.3 s
    // after it); the player waits 5 s after stopping the music, of which a
    // loaded machine may hold the sink's clock for a while (at a load of
    // five times the cores, 1 s of 3).
    const std::size_t tail = 2 * 48000;
    ASSERT_LT(musicEnd + tail + 9600, w.frames()) << "the file goes on after the music stopped";
    // Past the reverb's tail, nothing at all.
    EXPECT_EQ(mrvtest::rms(w, 0, musicEnd + tail), 0.0) << "a stopped source falls silent";
    EXPECT_EQ(mrvtest::rms(w, 1, musicEnd + tail), 0.0);
}

// ---- 3D scenes (scenes_3d.h) ---------------------------------------------------------------

using Span = std::pair<std::size_t, std::size_t>;

// Stretches where either channel exceeds `threshold`, merging gaps shorter
// than `minGap` frames (noise crosses zero now and then).
std::vector<Span> audibleRuns(const mrvtest::WavData& w, float threshold, std::size_t minGap) {
    std::vector<Span> runs;
    for (std::size_t i = 0; i < w.frames(); ++i) {
        if (std::fabs(w.at(i, 0)) <= threshold && std::fabs(w.at(i, 1)) <= threshold) continue;
        if (!runs.empty() && i - runs.back().second < minGap) runs.back().second = i + 1;
        else runs.push_back({i, i + 1});
    }
    return runs;
}

// The middle 60 % of a burst: clear of the filters' fade-in and the tail.
Span middle(Span s) {
    const std::size_t cut = (s.second - s.first) / 5;
    return {s.first + cut, s.second - cut};
}

double energy(const mrvtest::WavData& w, int channel, Span s) {
    double e = 0;
    for (std::size_t i = s.first; i < s.second; ++i) e += double(w.at(i, channel)) * w.at(i, channel);
    return e;
}

// Right-over-left level difference in dB.
double levelDifference(const mrvtest::WavData& w, Span s) {
    return 10.0 * std::log10(energy(w, 1, s) / energy(w, 0, s));
}

// The lag d (frames, |d| <= maxLag) that maximises sum R[n] L[n + d]: positive
// when the right channel leads, that is when the left one hears it later.
int interauralLag(const mrvtest::WavData& w, Span s, int maxLag) {
    int best = 0;
    double bestValue = -1e300;
    for (int d = -maxLag; d <= maxLag; ++d) {
        double c = 0;
        for (std::size_t n = s.first + maxLag; n + maxLag < s.second; ++n)
            c += double(w.at(n, 1)) * w.at(std::size_t(std::ptrdiff_t(n) + d), 0);
        if (c > bestValue) bestValue = c, best = d;
    }
    return best;
}

// Checks that hold for every scene file; returns the bursts found.
std::vector<Span> sceneBursts(const mrvtest::WavData& w, std::size_t expected) {
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, scene3d::kRate);
    float peak = 0;
    for (float v : w.samples) peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, 0.99f) << "the scene should not reach full scale";
    // Between bursts the library plays exact silence; 50 ms of it separates them.
    const std::vector<Span> runs = audibleRuns(w, 1e-4f, scene3d::kRate / 20);
    EXPECT_EQ(runs.size(), expected);
    return runs;
}

// Each burst whole: the buffer's length and the ear filters' tail (about
// 2 ms), nothing lost (a late render only delays sound).
void expectWholeBursts(const std::vector<Span>& runs) {
    for (const Span& r : runs)
        EXPECT_NEAR(double(r.second - r.first), double(scene3d::kBurstFrames), 240.0) << "burst at frame " << r.first;
}

// The circling source: split into 24 segments of 15 degrees, the right-minus-
// left balance follows sin(azimuth), with the listener facing -z and +x right.
TEST(Scene3DCircle, LeftAndRightFollowTheAzimuth) {
    const mrvtest::WavData w = loadSinkWithoutDropouts();
    const std::vector<Span> runs = sceneBursts(w, 1);
    ASSERT_EQ(runs.size(), 1u);
    const Span all = runs[0];
    // The whole buffer, give or take the ear filters' latency and fade-in.
    ASSERT_NEAR(double(all.second - all.first), scene3d::kCircleFrames, 2400.0);
    constexpr int kSegments = 24;
    const std::size_t length = scene3d::kCircleFrames / kSegments;
    std::vector<double> balance, expected;
    for (int k = 0; k < kSegments; ++k) {
        const Span seg{all.first + k * length, all.first + (k + 1) * length};
        const double l = energy(w, 0, seg), r = energy(w, 1, seg);
        ASSERT_GT(l + r, 0.0) << "segment " << k;
        const double b = (r - l) / (r + l);
        const double s = std::sin(scene3d::circleAzimuth((k + 0.5) * double(length)));
        balance.push_back(b);
        expected.push_back(s);
        // Away from ahead and behind (more than 30 degrees off) the nearer ear
        // is clearly louder: at least 2 dB.
        if (std::fabs(s) >= 0.5) {
            EXPECT_GT(b * s, 0.0) << "segment " << k << ": balance " << b << " for sin(azimuth) " << s;
            EXPECT_GT(std::fabs(b), 0.23) << "segment " << k;
        }
    }
    // And the balance rises and falls with the azimuth all the way round.
    double mb = 0, ms = 0;
    for (int k = 0; k < kSegments; ++k) mb += balance[k] / kSegments, ms += expected[k] / kSegments;
    double sbs = 0, sbb = 0, sss = 0;
    for (int k = 0; k < kSegments; ++k) {
        sbs += (balance[k] - mb) * (expected[k] - ms);
        sbb += (balance[k] - mb) * (balance[k] - mb);
        sss += (expected[k] - ms) * (expected[k] - ms);
    }
    const double correlation = sbs / std::sqrt(sbb * sss);
    std::printf("balance against sin(azimuth) over %d segments: correlation %.3f\n", kSegments, correlation);
    EXPECT_GT(correlation, 0.9);
}

// A source 90 degrees to the right through the ear filters: the right ear
// hears it louder and earlier; 90 degrees to the left the mirror image.
//
// Time: a spherical head of 8.75 cm radius gives (r / c)(pi/2 + 1) = 0.66 ms
// (Woodworth), and measured heads lie around 0.6 to 0.75 ms at 90 degrees.
// The bound 0.5 to 0.9 ms leaves room for the far ear's low-pass filtering,
// which can move the cross-correlation peak of broadband noise a little, and
// still rules out no delay, a swapped sign and a delay of a whole filter block.
// Level: the head shadow makes broadband noise at 90 degrees well over 6 dB
// louder at the near ear.
TEST(Scene3DSides, InterauralLevelAndTimeDifference) {
    const mrvtest::WavData w = loadSinkWithoutDropouts();
    const std::vector<Span> runs = sceneBursts(w, 2);
    ASSERT_EQ(runs.size(), 2u);
    expectWholeBursts(runs);
    const Span right = middle(runs[0]), left = middle(runs[1]);
    const int maxLag = scene3d::kRate * 15 / 10000; // 1.5 ms
    const double lagRight = interauralLag(w, right, maxLag) * 1000.0 / scene3d::kRate;
    const double lagLeft = interauralLag(w, left, maxLag) * 1000.0 / scene3d::kRate;
    EXPECT_GE(lagRight, 0.5) << "the right ear should lead by 0.5 to 0.9 ms";
    EXPECT_LE(lagRight, 0.9);
    EXPECT_LE(lagLeft, -0.5) << "the left ear should lead by 0.5 to 0.9 ms";
    EXPECT_GE(lagLeft, -0.9);
    const double ildRight = levelDifference(w, right), ildLeft = levelDifference(w, left);
    EXPECT_GT(ildRight, 6.0);
    EXPECT_LT(ildLeft, -6.0);
    std::printf("interaural time difference %.3f / %.3f ms, level difference %.1f / %.1f dB (right / left)\n",
                lagRight, lagLeft, ildRight, ildLeft);
    // The same sound with mirrored filters: the ears swap, the sizes stay.
    EXPECT_NEAR(ildRight, -ildLeft, 0.5);
}

// A source behind the listener with a 30/60-degree cone and an outer gain of
// 0.05: pointing away, the listener is outside the cone and hears it 26 dB
// quieter (the outer gain in whole decibels, truncated toward zero) than
// with the cone pointing at the listener, on both ears.
TEST(Scene3DCone, PointingAwayIsQuieterByTheOuterGain) {
    const mrvtest::WavData w = loadSinkWithoutDropouts();
    const std::vector<Span> runs = sceneBursts(w, 2);
    ASSERT_EQ(runs.size(), 2u);
    expectWholeBursts(runs);
    const Span at = middle(runs[0]), away = middle(runs[1]);
    const double want = std::trunc(20.0 * std::log10(double(scene3d::kConeOuterGain)));
    for (int channel : {0, 1}) {
        const double perFrameAt = energy(w, channel, at) / double(at.second - at.first);
        const double perFrameAway = energy(w, channel, away) / double(away.second - away.first);
        EXPECT_NEAR(10.0 * std::log10(perFrameAway / perFrameAt), want, 0.5) << "channel " << channel;
    }
}

} // namespace

// Source scenes of al_source_player. Tone presence is measured per 5 ms
// window (240 frames: whole cycles of both 1 and 2 kHz at 48 kHz).
namespace sources {

constexpr std::size_t kWindow = 240;

struct Span {
    std::size_t first = SIZE_MAX, last = 0; // frames; last is one past the end
    bool found() const { return first != SIZE_MAX; }
};

// Windows where the tone on `channel` is at least `level` (peak amplitude).
Span toneSpan(const mrvtest::WavData& w, int channel, double hz, double level) {
    Span s;
    for (std::size_t at = 0; at + kWindow <= w.frames(); at += kWindow)
        if (mrvtest::toneAmplitude(w, channel, hz, at, at + kWindow) >= level) {
            if (!s.found()) s.first = at;
            s.last = at + kWindow;
        }
    return s;
}

TEST(SourceQueue, OneKilohertzThenQuietMarkerThenTwoKilohertzInOrder) {
    const mrvtest::WavData w = loadSinkWithoutDropouts();
    ASSERT_EQ(w.rate, 48000);
    const Span low = toneSpan(w, 0, 1000, 0.25), high = toneSpan(w, 0, 2000, 0.25);
    ASSERT_TRUE(low.found() && high.found());
    // 0.3 s, 0.2 s and 0.3 s, each within a window of its place.
    EXPECT_NEAR(double(low.last - low.first), 14400.0, 2.0 * kWindow);
    EXPECT_NEAR(double(high.first - low.last), 9600.0, 2.0 * kWindow);
    EXPECT_NEAR(double(high.last - high.first), 14400.0, 2.0 * kWindow);
    // The quiet marker (0.001 of full scale) fills the gap between them: the
    // windows that hold both a loud tone's edge and the marker may count too.
    const Span marker = toneSpan(w, 0, 3000, 0.0005);
    ASSERT_TRUE(marker.found()) << "the quiet middle buffer was played";
    EXPECT_GE(marker.first + kWindow, low.last);
    EXPECT_LE(marker.last, high.first + kWindow);
    EXPECT_NEAR(double(marker.last - marker.first), 9600.0, 2.0 * kWindow);
    // Nothing of either loud tone in the gap, nothing of 1 kHz after it.
    EXPECT_LT(mrvtest::toneAmplitude(w, 0, 1000, low.last + kWindow, high.first - kWindow), 1e-4);
    EXPECT_LT(mrvtest::toneAmplitude(w, 0, 2000, low.last + kWindow, high.first - kWindow), 1e-4);
    EXPECT_LT(toneSpan(w, 0, 1000, 0.01).last, low.last + kWindow);
    // Both channels carry the plain (unpositioned) voice alike.
    EXPECT_NEAR(mrvtest::rms(w, 1, low.first, high.last), mrvtest::rms(w, 0, low.first, high.last), 1e-3);
}

TEST(SourcePan, HardRightPutsTheEnergyOnTheRight) {
    const mrvtest::WavData w = loadSink();
    const Span right = toneSpan(w, 1, 1000, 0.1);
    ASSERT_TRUE(right.found());
    const double r = mrvtest::rms(w, 1, right.first, right.last), l = mrvtest::rms(w, 0, right.first, right.last);
    EXPECT_GT(r, 0.1);
    EXPECT_LT(l, r / 100) << "left " << l << " right " << r;
}

TEST(SourceStop, StopFallsSilentWithinOneOutputBuffer) {
    const mrvtest::WavData w = loadSink();
    const Span stopped = toneSpan(w, 0, 1000, 0.25), started = toneSpan(w, 0, 2000, 0.25);
    ASSERT_TRUE(stopped.found() && started.found());
    // The stop came before the start: the 1 kHz tone may outlast the start
    // of the other by at most one output buffer (60 ms) and one 5 ms cycle.
    // A silence between them is no fault: a loaded machine may hold the
    // player between its two calls while the render thread goes on.
    const double overlap = double(stopped.last) - double(started.first);
    EXPECT_LE(overlap, 2880.0 + 240.0 + kWindow) << "overlap " << overlap << " frames";
    // And it stays silent afterwards.
    EXPECT_LT(toneSpan(w, 0, 1000, 0.005).last, stopped.last + 2 * kWindow);
}

} // namespace sources

// ---- EAX scenes (scenes_eax.h) -----------------------------------------------------

namespace eax {

constexpr std::size_t kWindow = 480;  // 10 ms

// Level in dB (full scale 1.0) of both channels over each 10 ms window.
std::vector<double> envelope(const mrvtest::WavData& w) {
    std::vector<double> db;
    for (std::size_t at = 0; at + kWindow <= w.frames(); at += kWindow) {
        const double l = mrvtest::rms(w, 0, at, at + kWindow), r = mrvtest::rms(w, 1, at, at + kWindow);
        db.push_back(10 * std::log10((l * l + r * r) / 2 + 1e-20));
    }
    return db;
}

// The windows where a burst starts: above `floorDb` and at least `rise` dB
// above the window three before (a burst may begin inside a window), at
// least `apart` windows after the last start.
std::vector<std::size_t> onsets(const std::vector<double>& db, double floorDb, double rise, std::size_t apart) {
    std::vector<std::size_t> out;
    for (std::size_t i = 3; i < db.size(); ++i)
        if (db[i] > floorDb && db[i] - db[i - 3] > rise && (out.empty() || i >= out.back() + apart)) out.push_back(i);
    return out;
}

// Decay time (s for 60 dB) of the tail from `from` for `count` windows, by a
// least-squares line through its levels in dB.
double decayTime(const std::vector<double>& db, std::size_t from, std::size_t count) {
    double st = 0, sd = 0, stt = 0, std_ = 0;
    const double n = double(count);
    for (std::size_t k = 0; k < count; ++k) {
        const double t = double(k) * kWindow / 48000.0, d = db[from + k];
        st += t;
        sd += d;
        stt += t * t;
        std_ += t * d;
    }
    const double slope = (n * std_ - st * sd) / (n * stt - st * st);
    return slope < 0 ? -60.0 / slope : 1e9;
}

} // namespace eax

// A 1 kHz burst with the environment "generic", then with "hangar": the
// hangar's tail is far longer. Each tail is measured over 0.6 s starting
// 50 ms after its burst ends.
TEST(SceneEaxReverb, HangarTailIsLongGenericTailIsShort) {
    const mrvtest::WavData w = loadSinkWithoutDropouts();
    ASSERT_EQ(w.channels, 2);
    ASSERT_EQ(w.rate, 48000);
    const std::vector<double> db = eax::envelope(w);
    const std::vector<std::size_t> starts = eax::onsets(db, -50.0, 15.0, 200);
    ASSERT_EQ(starts.size(), 2u) << "two bursts";
    const std::size_t burst = sceneEax::kBurstFrames / eax::kWindow, from = 5, count = 60;
    double t60[2], tail[2];
    for (int b = 0; b < 2; ++b) {
        const std::size_t end = starts[b] + burst;
        ASSERT_LT(end + from + count, db.size()) << "the recording ends in burst " << b << "'s tail";
        t60[b] = eax::decayTime(db, end + from, count);
        tail[b] = db[end + 50] - db[starts[b] + burst / 2];  // 0.5 s after the end, against the burst
    }
    // The reverb's decay times: generic 1.49 s, hangar 10 s. The early part
    // of a tail measured here falls faster than the late part (one run:
    // generic 1.41 s, hangar 5.6 s).
    EXPECT_GT(t60[0], 0.7) << "generic";
    EXPECT_LT(t60[0], 3.0) << "generic";
    EXPECT_GT(t60[1], 3.5) << "hangar";
    EXPECT_GT(t60[1], 3 * t60[0]);
    EXPECT_GT(tail[1], tail[0] + 10.0) << "half a second after the burst the hangar is much louder";
    std::printf("decay time generic %.2f s, hangar %.2f s; level 0.5 s after the burst %.1f dB and %.1f dB\n", t60[0],
                t60[1], tail[0], tail[1]);
}

// Two tones (200 Hz and 5 kHz) open, then fully occluded with the default
// low-frequency ratio: the sound is muffled, not gone. 200 Hz keeps the
// level asked for at low frequencies; 5 kHz falls far below it.
TEST(SceneEaxOcclusion, FullOcclusionMufflesTheSound) {
    const mrvtest::WavData w = loadSinkWithoutDropouts();
    ASSERT_EQ(w.channels, 2);
    ASSERT_EQ(w.rate, 48000);
    const std::vector<double> db = eax::envelope(w);
    const std::vector<std::size_t> starts = eax::onsets(db, -80.0, 15.0, 40);
    ASSERT_EQ(starts.size(), 2u) << "two bursts";
    double low[2], high[2];
    for (int b = 0; b < 2; ++b) {
        // The middle 0.2 s (whole cycles of both tones).
        const std::size_t mid = (starts[b] * eax::kWindow) + sceneEax::kBurstFrames / 2;
        low[b] = high[b] = 0;
        for (int c = 0; c < 2; ++c) {
            low[b] += mrvtest::toneAmplitude(w, c, sceneEax::kLowHz, mid - 4800, mid + 4800);
            high[b] += mrvtest::toneAmplitude(w, c, sceneEax::kHighHz, mid - 4800, mid + 4800);
        }
        ASSERT_GT(low[b], 0.0);
    }
    ASSERT_GT(high[0], 0.0);
    const double lowDrop = 20 * std::log10(low[1] / low[0]);
    const double highDrop = high[1] > 0 ? 20 * std::log10(high[1] / high[0]) : -300.0;
    // The low level asked for: occlusion (mB) x LF ratio. The filter may sag
    // up to 0.48 dB below it at 200 Hz and never rises above it; 0.2 dB more
    // either way covers the 16-bit rounding of the filtered input and of the
    // output, a tone some 25 dB down that still spans hundreds of steps.
    const double lowLevel = sceneEax::kFullOcclusion * double(sceneEax::kOcclusionLfRatio) / 100.0;
    EXPECT_GT(lowDrop, lowLevel - 0.7) << "200 Hz under full occlusion keeps its low level";
    EXPECT_LT(lowDrop, lowLevel + 0.2) << "200 Hz under full occlusion keeps its low level";
    // 5 kHz is asked to fall 100 dB: below one 16-bit step of the output,
    // so far under the 200 Hz tone.
    EXPECT_LT(highDrop, -70.0) << "5 kHz under full occlusion";
    EXPECT_LT(highDrop, lowDrop - 40.0) << "the high tone loses far more than the low one";
    std::printf("occlusion: 200 Hz %.1f dB, 5 kHz %.1f dB\n", lowDrop, highDrop);
}
