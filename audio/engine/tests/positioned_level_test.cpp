// How loud a positioned sound is on a stereo output, whichever 3D engine its
// voice gets: the binaural engine serves the first eight voices of the 3D
// bus and the stereo panner the rest, so a game's later sounds, and a sound
// played again after others stopped, move between the two. Levels are
// measured in the engine's output against the panner's law worked out here:
// the near side at unit gain, the far side lowered by cos^2 of the lateral
// angle t, so pink noise of power P reaches the two ears with P (1 + cos^4 t),
// times the square of the distance gain.
#include "audio/engine/hrtf_engine.h"
#include "audio/engine/tests/engine_test_support.h"
#include "tests/support/pink_noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mrv {
namespace {

using test::makeEngine;
using test::makeFormat;
using test::TestVoice;

constexpr double kPi = 3.14159265358979323846;
constexpr int kRate = 48000;
constexpr int kPeriodOrder = 14; // 16384 frames of looping pink noise
constexpr int kPeriod = 1 << kPeriodOrder;
constexpr int kSettle = 4800;    // the filters fade in, the convolver's block of latency

enum class Wanted { Binaural, Panner, Unpositioned };

// A stereo engine with one mono 48 kHz voice under test. For the panner,
// eight other voices hold 3D engines first (stopped, silent), as the eight
// binaural places of the bus are taken in a busy scene.
class LevelScene {
public:
    explicit LevelScene(int others) : engine_(makeEngine(kRate, 2)) {
        EXPECT_NE(engine_, nullptr);
        for (int i = 0; i < others; ++i) {
            others_.push_back(std::make_unique<TestVoice>(makeFormat(1, 16, kRate)));
            Attach(*others_.back(), 1);
        }
    }
    // Attaches the voice (3D or not) at the position (x right, y up, z ahead).
    void Attach(TestVoice& v, int32_t want3D, float x = 0, float y = 0, float z = 1) {
        v.voice.listener = engine_->GetListenerParams();
        int32_t flag = want3D;
        ASSERT_EQ(engine_->AttachVoice(&v.voice, &flag, 0), 0);
        ASSERT_EQ(flag, want3D);
        const float at[3] = {x, y, z};
        v.voice.source3D.SetPosition(at);
        v.voice.Commit3D();
    }
    void DetachOther() {
        ASSERT_FALSE(others_.empty());
        engine_->Detach(&others_.back()->voice);
        others_.pop_back();
    }
    CMixerEngine& Engine() { return *engine_; }

    // One render pass into `block` (480 stereo 16-bit frames); the bytes
    // written.
    uint32_t Pass(std::vector<int16_t>& block) {
        engine_->BeginPass();
        engine_->ApplyPending();
        uint32_t bytes = uint32_t(block.size() * 2);
        const uint32_t written = engine_->Render(block.data(), &bytes);
        engine_->EndPass();
        return written;
    }

    // Plays the looping noise through v and returns the summed power of both
    // output channels over one period after the settling time (and each
    // channel's in perChannel when asked).
    double PowerOf(TestVoice& v, const std::vector<int16_t>& noise, double* perChannel = nullptr) {
        EXPECT_EQ(engine_->Play(&v.voice), 0);
        std::vector<int16_t> looped(noise.size() * 3);
        for (size_t i = 0; i < looped.size(); ++i) looped[i] = noise[i % noise.size()];
        std::vector<int16_t> out, block(480 * 2);
        size_t offset = 0;
        while (out.size() < 2 * size_t(kSettle + kPeriod)) {
            v.Feed(looped.data() + offset, (looped.size() - offset) * 2);
            const uint32_t written = Pass(block);
            if (written == 0) break;
            out.insert(out.end(), block.begin(), block.begin() + written / 2);
            offset = (offset + v.voice.inputBytes / 2) % noise.size();
        }
        EXPECT_GE(out.size(), 2 * size_t(kSettle + kPeriod));
        double sum[2] = {0.0, 0.0};
        for (size_t i = 2 * size_t(kSettle); i < 2 * size_t(kSettle + kPeriod) && i < out.size(); ++i)
            sum[i % 2] += double(out[i]) * out[i];
        engine_->Pause(&v.voice);
        if (perChannel != nullptr)
            for (int c = 0; c < 2; ++c) perChannel[c] = sum[c] / kPeriod;
        return (sum[0] + sum[1]) / kPeriod;
    }

private:
    std::unique_ptr<CMixerEngine> engine_;
    std::vector<std::unique_ptr<TestVoice>> others_;
};

std::vector<int16_t> sine(int frames, double hz, int rate, double amplitude) {
    std::vector<int16_t> x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) x[size_t(i)] = int16_t(std::lround(amplitude * std::sin(2.0 * kPi * hz * i / rate)));
    return x;
}

double meanSquare(const std::vector<int16_t>& x) {
    double sum = 0.0;
    for (int16_t s : x) sum += double(s) * s;
    return sum / double(x.size());
}

double db(double powerRatio) { return 10.0 * std::log10(powerRatio); }

// The summed power of both ears of one sound, as the voice under test of a
// fresh scene.
double measure(Wanted wanted, const std::vector<int16_t>& noise, float x, float y, float z) {
    LevelScene scene(wanted == Wanted::Panner ? 8 : 0);
    TestVoice v(makeFormat(1, 16, kRate));
    scene.Attach(v, wanted == Wanted::Unpositioned ? 0 : 1, x, y, z);
    if (wanted != Wanted::Unpositioned) {
        EXPECT_NE(v.voice.engine3D, nullptr);
        EXPECT_EQ(dynamic_cast<CHrtfEngine*>(v.voice.engine3D) != nullptr, wanted == Wanted::Binaural);
    }
    return scene.PowerOf(v, noise);
}

// Near ear over far ear (dB) of a 1 kHz tone 90 degrees to the right
// through the binaural engine.
double interauralLevelDifference() {
    const std::vector<int16_t> tone = sine(kPeriod, 1000.0, kRate, 4000.0);
    LevelScene scene(0);
    TestVoice v(makeFormat(1, 16, kRate));
    scene.Attach(v, 1, 1, 0, 0);
    EXPECT_NE(dynamic_cast<CHrtfEngine*>(v.voice.engine3D), nullptr);
    double ear[2] = {0.0, 0.0};
    scene.PowerOf(v, tone, ear);
    return db(ear[1] / ear[0]);
}

TEST(PositionedLevel, BothEnginesFollowThePannersLawAtEveryAzimuthAndDistance) {
    const std::vector<int16_t> noise = mrvtest::pinkNoise(kPeriodOrder, kRate, 2000.0);
    const double in = meanSquare(noise);
    const double unpositioned = measure(Wanted::Unpositioned, noise, 0, 0, 1);
    EXPECT_NEAR(db(unpositioned / (2.0 * in)), 0.0, 0.1) << "a mono sound unpositioned reaches both outputs";
    for (double distance : {1.0, 2.0, 8.0})
        for (int azimuth = 0; azimuth < 360; azimuth += 45) {
            const double a = azimuth * kPi / 180.0;
            const float x = float(distance * std::sin(a)), z = float(distance * std::cos(a));
            // The reference: inverse distance from the reference distance 1,
            // lateral angle t = asin(sin a) on the horizontal plane.
            const double gain = 1.0 / distance, cos2 = std::cos(a) * std::cos(a);
            const double want = in * gain * gain * (1.0 + cos2 * cos2);
            const double binaural = measure(Wanted::Binaural, noise, x, 0, z);
            const double panned = measure(Wanted::Panner, noise, x, 0, z);
            std::printf("%4.0f m %4d deg: binaural %+6.2f dB, panner %+6.2f dB against the law\n", distance, azimuth,
                        db(binaural / want), db(panned / want));
            SCOPED_TRACE(testing::Message() << distance << " m, azimuth " << azimuth);
            EXPECT_NEAR(db(binaural / want), 0.0, 1.0);
            EXPECT_NEAR(db(panned / want), 0.0, 1.0);
            EXPECT_NEAR(db(binaural / panned), 0.0, 1.0);
            if (azimuth == 0 && distance == 1.0) {
                // Ahead at the reference distance: the level of the same
                // sound unpositioned.
                EXPECT_NEAR(db(binaural / unpositioned), 0.0, 3.0);
                EXPECT_NEAR(db(panned / unpositioned), 0.0, 3.0);
            }
        }
    // A direction's level scaled as a whole: the dummy head's measurements
    // put the near ear about 6 dB above the far one at 90 degrees and 1 kHz.
    const double ild = interauralLevelDifference();
    std::printf("interaural level difference at 90 degrees, 1 kHz: %.2f dB\n", ild);
    EXPECT_NEAR(ild, 6.0, 1.5);
}

TEST(PositionedLevel, ASoundPlayedAgainInTheOtherEngineKeepsItsLevel) {
    // The ninth 3D voice of the bus gets the panner; once another voice has
    // left, the same voice detached and attached again (a source stopped and
    // played) gets the binaural engine, at the same level.
    const std::vector<int16_t> noise = mrvtest::pinkNoise(kPeriodOrder, kRate, 2000.0, 7u);
    for (int azimuth : {0, 60, 135, 270}) {
        SCOPED_TRACE(azimuth);
        const double a = azimuth * kPi / 180.0;
        LevelScene scene(8);
        TestVoice v(makeFormat(1, 16, kRate));
        scene.Attach(v, 1, float(2.0 * std::sin(a)), 0.0f, float(2.0 * std::cos(a)));
        ASSERT_EQ(dynamic_cast<CHrtfEngine*>(v.voice.engine3D), nullptr);
        const double panned = scene.PowerOf(v, noise);
        scene.DetachOther();
        scene.Engine().Detach(&v.voice);
        scene.Attach(v, 1, float(2.0 * std::sin(a)), 0.0f, float(2.0 * std::cos(a)));
        ASSERT_NE(dynamic_cast<CHrtfEngine*>(v.voice.engine3D), nullptr);
        const double binaural = scene.PowerOf(v, noise);
        EXPECT_NEAR(db(binaural / panned), 0.0, 1.0);
    }
}

struct Place {
    float x, y, z;
};

// A mono sound at its voice rate, placed.
struct Placed {
    Place at;
    int rate;
    std::vector<int16_t> sound;
};

// The engine's 16-bit output for mono sounds, a voice each, played together
// through the wanted engine until the longest has ended, the filters' tail
// included; the voices leave the scene afterwards, and a pass without them
// lets the engine's state go, so a scene serves one sound after another.
std::vector<int16_t> renderTogether(LevelScene& scene, Wanted wanted, const std::vector<Placed>& sounds) {
    struct Playing {
        explicit Playing(const Placed& p) : v(makeFormat(1, 16, p.rate)), in(p.sound) {}
        TestVoice v;
        std::vector<int16_t> in;
        size_t offset = 0;
    };
    std::vector<std::unique_ptr<Playing>> voices;
    for (const Placed& p : sounds) {
        voices.push_back(std::make_unique<Playing>(p));
        Playing& v = *voices.back();
        v.in.resize(p.sound.size() + size_t(p.rate / 50), 0);
        scene.Attach(v.v, 1, p.at.x, p.at.y, p.at.z);
        EXPECT_EQ(dynamic_cast<CHrtfEngine*>(v.v.voice.engine3D) != nullptr, wanted == Wanted::Binaural);
        EXPECT_EQ(scene.Engine().Play(&v.v.voice), 0);
    }
    std::vector<int16_t> out, block(480 * 2);
    for (;;) {
        bool left = false;
        for (auto& v : voices) {
            left = left || v->offset < v->in.size();
            v->v.Feed(v->in.data() + v->offset, (v->in.size() - v->offset) * 2);
        }
        if (!left) break;
        const uint32_t written = scene.Pass(block);
        if (written == 0) break;
        out.insert(out.end(), block.begin(), block.begin() + written / 2);
        for (auto& v : voices) v->offset += v->v.voice.inputBytes / 2;
    }
    for (auto& v : voices) scene.Engine().Detach(&v->v.voice);
    scene.Pass(block);
    return out;
}

std::vector<int16_t> renderOnce(LevelScene& scene, Wanted wanted, int rate, const std::vector<int16_t>& sound, float x,
                                float y, float z) {
    return renderTogether(scene, wanted, {{{x, y, z}, rate, sound}});
}

std::vector<int16_t> renderOnce(Wanted wanted, int rate, const std::vector<int16_t>& sound, float x, float y, float z) {
    LevelScene scene(wanted == Wanted::Panner ? 8 : 0);
    return renderOnce(scene, wanted, rate, sound, x, y, z);
}

// Full-scale mono sounds: a sine sweeping 100 Hz to 16 kHz (or 0.45 of the
// rate) slowly enough for the filters to ring up at each frequency, and
// square waves like those of a waveform generator (every sample at full
// scale).
std::vector<std::pair<const char*, std::vector<int16_t>>> fullScaleSounds(int rate) {
    std::vector<std::pair<const char*, std::vector<int16_t>>> sounds;
    const int frames = rate * 3 / 10;
    const double lo = 100.0, top = std::fmin(16000.0, 0.45 * rate);
    std::vector<int16_t> sweep(static_cast<size_t>(frames));
    double phase = 0.0;
    for (int i = 0; i < frames; ++i) {
        sweep[size_t(i)] = int16_t(std::lround(32767.0 * std::sin(phase)));
        phase += 2.0 * kPi * lo * std::pow(top / lo, double(i) / frames) / rate;
    }
    sounds.push_back({"sweep", sweep});
    struct Square { const char* name; double hz; };
    for (const Square& q : {Square{"110 Hz square", 110.0}, Square{"440 Hz square", 440.0}, Square{"2 kHz square", 2000.0}}) {
        std::vector<int16_t> square(static_cast<size_t>(rate / 10));
        for (size_t i = 0; i < square.size(); ++i)
            square[i] = std::fmod(double(i) * q.hz / rate, 1.0) < 0.5 ? 32767 : -32767;
        sounds.push_back({q.name, square});
    }
    return sounds;
}

// A converter group's limiter starts afresh when the group plays again:
// a quiet sound played after loud ones of its group were paused (their
// voices kept, so the group and its limiter stay) comes out at its own
// level from its first frame, exactly as in a scene where nothing played
// before it, not held down by what the loud ones left.
TEST(PositionedLevel, AGroupsLimiterStartsAfreshWhenTheGroupPlaysAgain) {
    const std::vector<int16_t> loud = sine(kRate / 5, 1000.0, kRate, 32767.0);
    const std::vector<int16_t> quiet = sine(kRate / 10, 1000.0, kRate, 2000.0);
    auto quietAfter = [&](bool loudBefore) {
        LevelScene scene(0);
        std::vector<int16_t> block(480 * 2), out;
        TestVoice a(makeFormat(1, 16, kRate)), b(makeFormat(1, 16, kRate)), q(makeFormat(1, 16, kRate));
        if (loudBefore) {
            // Two full-scale voices ahead: their sum is far past the ceiling.
            scene.Attach(a, 1);
            scene.Attach(b, 1);
            EXPECT_EQ(scene.Engine().Play(&a.voice), 0);
            EXPECT_EQ(scene.Engine().Play(&b.voice), 0);
            for (size_t at = 0; at + 480 <= loud.size(); at += 480) {
                a.Feed(loud.data() + at, 480 * 2);
                b.Feed(loud.data() + at, 480 * 2);
                scene.Pass(block);
            }
            scene.Engine().Pause(&a.voice);
            scene.Engine().Pause(&b.voice);
            // Passes of nothing: the engine's own limiters and the filters let go.
            for (int i = 0; i < 10; ++i) scene.Pass(block);
        }
        scene.Attach(q, 1);
        EXPECT_EQ(scene.Engine().Play(&q.voice), 0);
        for (size_t at = 0; at + 480 <= quiet.size(); at += 480) {
            q.Feed(quiet.data() + at, 480 * 2);
            const uint32_t written = scene.Pass(block);
            out.insert(out.end(), block.begin(), block.begin() + written / 2);
        }
        return out;
    };
    const std::vector<int16_t> fresh = quietAfter(false), after = quietAfter(true);
    ASSERT_EQ(after.size(), fresh.size());
    ASSERT_GT(meanSquare(fresh), 0.0);
    // Its first 20 ms, and all of it.
    const std::vector<int16_t> firstFresh(fresh.begin(), fresh.begin() + 2 * kRate / 50),
        firstAfter(after.begin(), after.begin() + 2 * kRate / 50);
    EXPECT_NEAR(db(meanSquare(firstAfter) / meanSquare(firstFresh)), 0.0, 0.1);
    EXPECT_NEAR(db(meanSquare(after) / meanSquare(fresh)), 0.0, 0.1);
}

TEST(PositionedLevel, AFullScaleSoundNeverClipsFromAnyDirectionThroughEitherEngine) {
    // Where the sound can be: around the head on the horizontal plane,
    // above and below it, straight up and down, at the reference distance
    // and beyond it, and at the listener's own place.
    std::vector<Place> places;
    for (int az = 0; az < 360; az += 15) {
        const double a = az * kPi / 180.0;
        places.push_back({float(std::sin(a)), 0.0f, float(std::cos(a))});
    }
    for (int el : {-45, 45})
        for (int az = 0; az < 360; az += 45) {
            const double a = az * kPi / 180.0, e = el * kPi / 180.0;
            places.push_back({float(std::cos(e) * std::sin(a)), float(std::sin(e)), float(std::cos(e) * std::cos(a))});
        }
    places.push_back({0.0f, 1.0f, 0.0f});
    places.push_back({0.0f, -1.0f, 0.0f});
    places.push_back({-1.2f, 0.0f, 1.2f}); // beyond the reference distance
    places.push_back({0.0f, 0.0f, 0.0f});  // the listener's own place
    for (int rate : {22050, 44100, 48000})
        for (const auto& [name, sound] : fullScaleSounds(rate))
            for (Wanted wanted : {Wanted::Binaural, Wanted::Panner}) {
                LevelScene scene(wanted == Wanted::Panner ? 8 : 0);
                int32_t loudest = 0;
                for (const Place& p : places) {
                    int32_t peak = 0;
                    for (int16_t s : renderOnce(scene, wanted, rate, sound, p.x, p.y, p.z))
                        peak = std::max(peak, std::abs(int32_t(s)));
                    loudest = std::max(loudest, peak);
                    ASSERT_LT(peak, 32767) << (wanted == Wanted::Binaural ? "binaural " : "panned ") << name << " at "
                                           << rate << " Hz from (" << p.x << ", " << p.y << ", " << p.z << ")";
                }
                std::printf("%5d Hz %-13s %-8s loudest sample %5d, %.2f dBFS\n", rate, name,
                            wanted == Wanted::Binaural ? "binaural" : "panned", loudest,
                            20.0 * std::log10(loudest / 32768.0));
                // Loud still: not kept within full scale by being made quiet.
                EXPECT_GT(loudest, 26000) << name << " at " << rate << " Hz";
            }
}

// Brought down whole, not cut: a steady full-scale tone that the filters
// lift above full scale leaves, once the filters have faded in and the
// first peak has set the gain, as the same tone played 20 dB quieter, only
// louder. Whatever cut its peaks inside the positioned path (or a gain that
// moved with the waveform) would show in the difference.
TEST(PositionedLevel, ALoudToneIsBroughtDownWholeNotCut) {
    const double side = std::sin(15.0 * kPi / 180.0), ahead = std::cos(15.0 * kPi / 180.0);
    struct Case { Wanted wanted; int rate; double hz; float x, y, z; const char* where; };
    const Case cases[] = {
        {Wanted::Binaural, 48000, 2000.0, 0, 0, 0, "at the listener"},
        {Wanted::Binaural, 48000, 1000.0, 0, 0, -1, "behind"},
        {Wanted::Binaural, 44100, 12000.0, float(side), 0, float(ahead), "15 degrees right"},
        {Wanted::Binaural, 22050, 7200.0, 1, 0, 0, "beside the head"},
        {Wanted::Panner, 22050, 1000.0, 0, 0, 1, "ahead"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.wanted == Wanted::Binaural ? "binaural " : "panned ") << c.hz << " Hz at "
                                        << c.rate << " Hz, " << c.where);
        const std::vector<int16_t> loud = renderOnce(c.wanted, c.rate, sine(c.rate * 3 / 10, c.hz, c.rate, 32767.0),
                                                     c.x, c.y, c.z);
        const std::vector<int16_t> quiet = renderOnce(c.wanted, c.rate, sine(c.rate * 3 / 10, c.hz, c.rate, 3276.7),
                                                      c.x, c.y, c.z);
        ASSERT_EQ(loud.size(), quiet.size());
        // From 100 ms to the end of the tone (0.3 s) on each ear.
        for (int ear = 0; ear < 2; ++ear) {
            double lq = 0.0, qq = 0.0, ll = 0.0;
            for (size_t i = 2 * size_t(kRate / 10) + size_t(ear); i < 2 * size_t(kRate * 3 / 10); i += 2) {
                lq += double(loud[i]) * quiet[i];
                qq += double(quiet[i]) * quiet[i];
                ll += double(loud[i]) * loud[i];
            }
            const double gain = lq / qq;
            double residual = 0.0;
            for (size_t i = 2 * size_t(kRate / 10) + size_t(ear); i < 2 * size_t(kRate * 3 / 10); i += 2) {
                const double d = loud[i] - gain * quiet[i];
                residual += d * d;
            }
            std::printf("%s: ear %d %.2f dB over the quiet tone, difference %.1f dB\n", c.where, ear,
                        20.0 * std::log10(gain), db(residual / ll));
            EXPECT_LT(db(residual / ll), -40.0) << "ear " << ear;
            // The tone did pass the ceiling: it was limited, not just played.
            EXPECT_LT(gain, 9.5) << "ear " << ear;
        }
    }
}

// The least-squares fit of a constant and of a cosine and a sine at each of
// the frequencies to one ear of a stereo 48 kHz output over frames
// [from, to), weighted by a Hann window so that tones far apart do not leak
// into each other's fit: the power of what is left against the power there
// was, both weighted alike.
double leftOverAt(const std::vector<int16_t>& out, int ear, const std::vector<double>& hz, size_t from, size_t to) {
    const size_t n = 1 + 2 * hz.size(), frames = to - from;
    // The basis, frame by frame, from rotating phasors.
    std::vector<double> basis(n * frames);
    for (size_t f = 0; f < hz.size(); ++f) {
        const double step = 2.0 * kPi * hz[f] / kRate, rc = std::cos(step), rs = std::sin(step);
        double c = std::cos(step * double(from)), s = std::sin(step * double(from));
        for (size_t i = 0; i < frames; ++i) {
            basis[i * n + 1 + 2 * f] = c;
            basis[i * n + 2 + 2 * f] = s;
            const double next = c * rc - s * rs;
            s = s * rc + c * rs;
            c = next;
        }
    }
    std::vector<double> window(frames);
    for (size_t i = 0; i < frames; ++i)
        window[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * (double(i) + 0.5) / double(frames));
    std::vector<double> m(n * (n + 1), 0.0); // the normal equations, right side last
    double total = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        double* b = &basis[i * n];
        b[0] = 1.0;
        const double y = out[2 * (from + i) + size_t(ear)], w = window[i];
        for (size_t j = 0; j < n; ++j) {
            for (size_t k = 0; k < n; ++k) m[j * (n + 1) + k] += w * b[j] * b[k];
            m[j * (n + 1) + n] += w * b[j] * y;
        }
        total += w * y * y;
    }
    // Gauss-Jordan (the matrix is symmetric and positive definite).
    for (size_t p = 0; p < n; ++p)
        for (size_t j = 0; j < n; ++j) {
            if (j == p) continue;
            const double q = m[j * (n + 1) + p] / m[p * (n + 1) + p];
            for (size_t k = 0; k <= n; ++k) m[j * (n + 1) + k] -= q * m[p * (n + 1) + k];
        }
    double left = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        double fit = 0.0;
        for (size_t j = 0; j < n; ++j) fit += basis[i * n + j] * m[j * (n + 1) + n] / m[j * (n + 1) + j];
        const double d = out[2 * (from + i) + size_t(ear)] - fit;
        left += window[i] * d * d;
    }
    return left / total;
}

// The frequency, near `hz`, at which a tone of one ear comes out: from the
// phase it advances by from the first half of frames [from, to) to the
// second (each half weighted by a Hann window, so that other tones far
// away do not disturb it), refined once at the frequency found.
double toneFrequency(const std::vector<int16_t>& out, int ear, double hz, size_t from, size_t to) {
    const size_t half = (to - from) / 2;
    std::vector<double> window(half);
    for (size_t i = 0; i < half; ++i) window[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * (double(i) + 0.5) / double(half));
    auto demodulate = [&](double f, size_t at) {
        const double step = 2.0 * kPi * f / kRate;
        std::complex<double> sum = 0.0, phasor = std::polar(1.0, -step * double(at));
        const std::complex<double> turn = std::polar(1.0, -step);
        for (size_t i = 0; i < half; ++i, phasor *= turn)
            sum += window[i] * double(out[2 * (at + i) + size_t(ear)]) * phasor;
        return sum;
    };
    for (int round = 0; round < 2; ++round)
        hz += std::arg(demodulate(hz, from + half) * std::conj(demodulate(hz, from))) /
              (2.0 * kPi * double(half) / kRate);
    return hz;
}

// A tone of the input and the rate of the voice that plays it.
struct Tone {
    double hz;
    int rate;
};

// What is left of one ear once the input's own frequencies are taken out,
// in dB: a tone sampled at a voice's rate stands for that tone and its
// images about the multiples of the rate, which a converter to 48 kHz
// passes in part (here the first images, folded about 24 kHz). The
// converters step through a voice's samples at a rate a little off its
// own, so every frequency of a voice comes out scaled a little, by as much
// as its tone is.
double leftOver(const std::vector<int16_t>& out, int ear, const std::vector<Tone>& tones, size_t from, size_t to) {
    std::vector<double> frequencies;
    for (const Tone& tone : tones) {
        const double scale = toneFrequency(out, ear, tone.hz, from, to) / tone.hz;
        for (double f : {tone.hz, double(tone.rate) - tone.hz, double(tone.rate) + tone.hz}) {
            f = std::fmod(f * scale, double(kRate));
            if (f > kRate / 2) f = kRate - f;
            bool distinct = f > 20.0 && f < kRate / 2 - 20.0;
            for (double g : frequencies) distinct = distinct && std::fabs(f - g) > 20.0;
            if (distinct) frequencies.push_back(f);
        }
    }
    return db(leftOverAt(out, ear, frequencies, from, to));
}

// Loud positioned sounds that overlap come out as the same sounds brought
// down, at every voice rate and through either engine: nothing on their way
// to the limiters cuts their sum. A 2 kHz tone from two voices at -6 dBFS
// and from four at full scale, at one place ahead and from four directions,
// leaves after the input's frequencies are taken out little more than the
// same voices at -20 dBFS leave (the converters' images and rounding, -58
// dB and less); a waveform cut anywhere on the way leaves -25 to -10 dB.
// So do four voices of the four rates, each in a group of its own, whose
// groups add up beyond full scale after their converters. Judged once the
// gain has settled: a sound's first peaks, which a converter's filter can
// carry past the ceiling (the later ones meet it), press the gain down
// further for a few tenths of a second.
TEST(PositionedLevel, OverlappingLoudSoundsComeOutWholeAtEveryRate) {
    const std::vector<Place> ahead = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    const std::vector<Place> around = {{0, 0, 1}, {1, 0, 0}, {0, 0, -1}, {-1, 0, 0}};
    struct Arrangement {
        const char* name;
        int voices;
        double amplitude;
        const std::vector<Place>* places;
    };
    const Arrangement arrangements[] = {{"two at -6 dBFS ahead", 2, 16384.0, &ahead},
                                        {"four at full scale ahead", 4, 32767.0, &ahead},
                                        {"four at full scale around", 4, 32767.0, &around},
                                        {"four at -20 dBFS around", 4, 3277.0, &around}};
    auto judge = [](const std::vector<int16_t>& out, const std::vector<Tone>& tones, const std::string& what) {
        ASSERT_GE(out.size(), size_t(kRate) * 2);
        for (int ear = 0; ear < 2; ++ear) {
            const double left = leftOver(out, ear, tones, kRate * 6 / 10, kRate * 95 / 100);
            std::printf("%-44s ear %d: %.1f dB left\n", what.c_str(), ear, left);
            EXPECT_LT(left, -45.0) << what << ", ear " << ear;
        }
    };
    const int rates[] = {11025, 22050, 44100, 48000};
    for (Wanted wanted : {Wanted::Binaural, Wanted::Panner}) {
        const std::string engine = wanted == Wanted::Binaural ? "binaural " : "panned ";
        for (int rate : rates) {
            LevelScene scene(wanted == Wanted::Panner ? 8 : 0);
            for (const Arrangement& a : arrangements) {
                std::vector<Placed> sounds;
                for (int i = 0; i < a.voices; ++i)
                    sounds.push_back({(*a.places)[size_t(i)], rate, sine(rate, 2000.0, rate, a.amplitude)});
                judge(renderTogether(scene, wanted, sounds), {{2000.0, rate}},
                      std::to_string(rate) + " Hz " + engine + a.name);
            }
        }
        // One voice of each rate around the head, each its own tone (the
        // harmonics of 500 Hz, so that their sum keeps its peaks).
        LevelScene scene(wanted == Wanted::Panner ? 8 : 0);
        std::vector<Placed> sounds;
        std::vector<Tone> tones;
        for (int i = 0; i < 4; ++i) {
            const double hz = 500.0 * (i + 1);
            sounds.push_back({around[size_t(i)], rates[i], sine(rates[i], hz, rates[i], 32767.0)});
            tones.push_back({hz, rates[i]});
        }
        judge(renderTogether(scene, wanted, sounds), tones, engine + "four rates at full scale around");
    }
}

} // namespace
} // namespace mrv
