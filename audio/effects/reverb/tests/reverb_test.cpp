#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "audio/effects/reverb/reverb.h"
#include "audio/effects/reverb/tests/reverb_rooms.h"

namespace mrv {
namespace {

constexpr int kRate = 48000;

// A reverb initialised and switched on with `record` at `channels`, run
// until every smoothed value has reached its target (on silence, so the
// delay memory stays empty).
struct Rig {
    explicit Rig(const ReverbProperties& record, int channels = 2, int rate = kRate) : ch(channels) {
        EXPECT_EQ(reverb.Init(), 0);
        EXPECT_EQ(reverb.SetSampleRate(rate), 0);
        EXPECT_EQ(reverb.SetChannels(channels), 0);
        EXPECT_EQ(reverb.SetProperties(kReverbAll, &record), 0);
        reverb.SetEnabled(true);
        Settle();
    }
    void Settle() {
        std::vector<int32_t> silence(size_t(256) * ch, 0);
        for (int i = 0; i < 400 && reverb.Smoothing(); ++i) reverb.Process(silence.data(), silence.data(), 256);
        EXPECT_FALSE(reverb.Smoothing());
    }
    // Runs `frames` frames of `in` (frames x ch) and returns the output.
    std::vector<int32_t> Run(const std::vector<int32_t>& in) {
        std::vector<int32_t> out(in.size());
        const int frames = int(in.size()) / ch;
        for (int f = 0; f < frames; f += 240) {
            const int n = std::min(240, frames - f);
            reverb.Process(in.data() + size_t(f) * ch, out.data() + size_t(f) * ch, n);
        }
        return out;
    }
    CReverb reverb;
    int ch;
};

using test::plainRoom;

std::vector<int32_t> impulse(int frames, int ch, int32_t level = 32767) {
    std::vector<int32_t> v(size_t(frames) * ch, 0);
    for (int c = 0; c < ch; ++c) v[c] = level;
    return v;
}

std::vector<int32_t> noise(int frames, int ch, int32_t peak, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> d(-peak, peak);
    std::vector<int32_t> v(size_t(frames) * ch);
    for (int32_t& s : v) s = d(rng);
    return v;
}

TEST(Reverb, CopiesItsInputExactlyUntilSwitchedOn) {
    for (int ch : {2, 4, 6, 8}) {
        SCOPED_TRACE(ch);
        CReverb r;
        ASSERT_EQ(r.Init(), 0);
        ASSERT_EQ(r.SetChannels(ch), 0);
        // Values far outside the 16-bit range pass untouched too: bypass
        // is a copy, not the clamped dry path.
        std::vector<int32_t> in = noise(1000, ch, 1 << 30, 7);
        std::vector<int32_t> out(in.size(), 0);
        r.Process(in.data(), out.data(), 1000);
        EXPECT_EQ(out, in);
        std::vector<int32_t> same = in;
        r.Process(same.data(), same.data(), 1000);
        EXPECT_EQ(same, in);
        // A property set alone does not switch it on; the owner does.
        const int32_t room = -500;
        ASSERT_EQ(r.SetProperties(kReverbRoom, &room), 0);
        r.Process(in.data(), out.data(), 1000);
        EXPECT_EQ(out, in);
    }
}

// Fails the n-th allocation from now on (counting from 1), 0 for none.
int gFailAt = 0;
int gCalls = 0;
void* failingHeap(std::size_t count, std::size_t size) {
    return ++gCalls == gFailAt ? nullptr : std::calloc(count, size);
}

TEST(Reverb, AnAllocationFailureLeavesItUnusableAndLeaksNothing) {
    // Five allocations: state, input line, modulation table, network line,
    // work area. Failing any one gives 1; without its memory the reverb
    // refuses settings, has no channel count and writes nothing.
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        CReverb r;
        gCalls = 0;
        gFailAt = n;
        mrvSetHeapHook(failingHeap);
        const int32_t status = r.Init();
        mrvSetHeapHook(nullptr);
        EXPECT_EQ(status, 1);
        if (n == 5) continue; // the core itself is whole
        const int32_t room = -100;
        EXPECT_EQ(r.SetProperties(kReverbRoom, &room), 2);
        EXPECT_EQ(r.SetSampleRate(44100), 2);
        EXPECT_EQ(r.SetChannels(2), 2);
        r.SetEnabled(true);
        const std::vector<int32_t> in = noise(100, 2, 20000, 1);
        std::vector<int32_t> out(in.size(), 7);
        r.Process(in.data(), out.data(), 100);
        EXPECT_EQ(out, std::vector<int32_t>(in.size(), 7));
    }
}

TEST(Reverb, EnvironmentLoadsItsModelValues) {
    CReverb r;
    ASSERT_EQ(r.Init(), 0);
    const uint32_t env = 0;
    ASSERT_EQ(r.SetProperties(kReverbEnvironment, &env), 0);
    const ReverbProperties& p = r.Properties();
    EXPECT_EQ(p.reflections, -1401);
    EXPECT_FLOAT_EQ(p.reflectionsDelay, 0.0075f);
    EXPECT_EQ(p.reverb, 518);
    EXPECT_FLOAT_EQ(p.reverbDelay, 0.01125f);
    EXPECT_FLOAT_EQ(p.decayTime, 1.5f);
    EXPECT_EQ(p.roomHF, -290);
    EXPECT_FLOAT_EQ(p.airAbsorptionHF, -5.0f);
    EXPECT_EQ(p.flags, 0x3fu);

    // Hangar (10) at size 100 m: every scaled value follows the size,
    // computed here from the environment's model constants.
    const uint32_t hangar = 10;
    ASSERT_EQ(r.SetProperties(kReverbEnvironment, &hangar), 0);
    const float size = 100.0f;
    ASSERT_EQ(r.SetProperties(kReverbEnvironmentSize, &size), 0);
    EXPECT_EQ(r.Properties().reflections, int32_t(2000.0 * std::log10(50.0 / 100.0)));
    EXPECT_FLOAT_EQ(r.Properties().reflectionsDelay, float(0.39 * 100.0 / 1000.0));
    EXPECT_EQ(r.Properties().reverb, int32_t(2000.0 * std::log10(52.954 / 100.0)));
    EXPECT_FLOAT_EQ(r.Properties().reverbDelay, float(0.59 * 100.0 / 1000.0));
    EXPECT_FLOAT_EQ(r.Properties().decayTime, 20.0f); // 0.2 s/m x 100 m, at most 20

    // Without the scale flags the size changes nothing else.
    const uint32_t flags = 0;
    ASSERT_EQ(r.SetProperties(kReverbFlags, &flags), 0);
    const ReverbProperties before = r.Properties();
    const float small = 2.0f;
    ASSERT_EQ(r.SetProperties(kReverbEnvironmentSize, &small), 0);
    EXPECT_EQ(r.Properties().reflections, before.reflections);
    EXPECT_EQ(r.Properties().decayTime, before.decayTime);
}

TEST(Reverb, PropertyRangesAreInclusiveAndRefuseNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int32_t id;
        bool isFloat;
        double lo, hi, below, above;
    };
    const Case cases[] = {
        {kReverbRoom, false, -10000, 0, -10001, 1},
        {kReverbRoomHF, false, -10000, 0, -10001, 1},
        {kReverbRoomRolloffFactor, true, 0.0, 10.0, -0.001, 10.001},
        {kReverbDecayTime, true, 0.1, 20.0, 0.0999, 20.001},
        {kReverbDecayHFRatio, true, 0.1, 2.0, 0.0999, 2.001},
        {kReverbReflections, false, -10000, 1000, -10001, 1001},
        {kReverbReflectionsDelay, true, 0.0, 0.3, -0.0001, 0.3001},
        {kReverbReverb, false, -10000, 2000, -10001, 2001},
        {kReverbReverbDelay, true, 0.0, 0.1, -0.0001, 0.1001},
        {kReverbEnvironment, false, 0, 25, -1, 26},
        {kReverbEnvironmentSize, true, 1.0, 100.0, 0.999, 100.01},
        {kReverbEnvironmentDiffusion, true, 0.0, 1.0, -0.001, 1.5},
        {kReverbAirAbsorptionHF, true, -100.0, 0.0, -100.01, 0.001},
        {kReverbFlags, false, 0, 0x3f, -1, 0x40},
        {kReverbOutputLevel, true, 0.0, 1.5, -0.001, 1.501},
    };
    CReverb r;
    ASSERT_EQ(r.Init(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto set = [&](double v) {
            uint8_t bytes[4];
            if (c.isFloat) {
                const float f = float(v);
                std::memcpy(bytes, &f, 4);
            } else {
                const int32_t i = int32_t(v);
                std::memcpy(bytes, &i, 4);
            }
            return r.SetProperties(c.id, bytes);
        };
        EXPECT_EQ(set(c.lo), 0);
        EXPECT_EQ(set(c.hi), 0);
        uint8_t kept[4], now[4];
        ASSERT_EQ(r.GetProperties(c.id, kept), 0);
        EXPECT_EQ(set(c.below), 8);
        EXPECT_EQ(set(c.above), 8);
        if (c.isFloat) {
            EXPECT_EQ(r.SetProperties(c.id, &nan), 8);
        }
        ASSERT_EQ(r.GetProperties(c.id, now), 0);
        EXPECT_EQ(std::memcmp(kept, now, 4), 0);
    }
    const int32_t any = 0;
    EXPECT_EQ(r.SetProperties(kReverbNone, nullptr), 0);
    EXPECT_EQ(r.SetProperties(kReverbRoom, nullptr), 6);
    EXPECT_EQ(r.SetProperties(17, &any), 7);
    EXPECT_EQ(r.SetProperties(-1, &any), 7);
    int32_t out = 0;
    EXPECT_EQ(r.GetProperties(17, &out), 7);
    EXPECT_EQ(r.GetProperties(kReverbRoom, nullptr), 6);

    // The whole record: one bad field (NaN included) refuses all of it.
    const ReverbProperties before = r.Properties();
    ReverbProperties bad = plainRoom();
    bad.environmentSize = nan;
    EXPECT_EQ(r.SetProperties(kReverbAll, &bad), 8);
    bad = plainRoom();
    bad.flags = 0x40;
    EXPECT_EQ(r.SetProperties(kReverbAll, &bad), 8);
    bad = plainRoom();
    bad.environment = 26;
    EXPECT_EQ(r.SetProperties(kReverbAll, &bad), 8);
    EXPECT_EQ(std::memcmp(&before, &r.Properties(), sizeof(before)), 0);
    ReverbProperties got{};
    EXPECT_EQ(r.GetProperties(kReverbAll, &got), 0);
    EXPECT_EQ(std::memcmp(&before, &got, sizeof(got)), 0);

    // Without memory every setter refuses.
    CReverb none;
    const int32_t room = -100;
    EXPECT_EQ(none.SetProperties(kReverbRoom, &room), 2);
    EXPECT_EQ(none.SetSampleRate(48000), 2);
    EXPECT_EQ(none.SetChannels(2), 2);
    EXPECT_EQ(r.SetChannels(3), 5);
    EXPECT_EQ(r.Channels(), 2);
    EXPECT_EQ(r.SetSampleRate(96000), 3);
    EXPECT_EQ(r.SetSampleRate(7999), 3);
}

TEST(Reverb, RoomAtMinus10000LeavesTheDrySignalExactly) {
    for (int ch : {2, 4, 6, 8}) {
        SCOPED_TRACE(ch);
        ReverbProperties p = plainRoom();
        p.room = -10000;
        p.reflections = 0;
        p.reverb = 0;
        Rig rig(p, ch);
        // Loud noise with values beyond the 16-bit range: the dry value is
        // the input clamped to that range, and nothing is added.
        std::vector<int32_t> in = noise(20000, ch, 60000, 3);
        const std::vector<int32_t> out = rig.Run(in);
        for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], std::clamp(in[i], -32768, 32767)) << i;
    }
}

TEST(Reverb, TheFourthChannelNeverFeedsTheReverb) {
    for (int ch : {6, 8}) {
        SCOPED_TRACE(ch);
        Rig rig(plainRoom(), ch);
        std::vector<int32_t> in(size_t(20000) * ch, 0);
        for (int f = 0; f < 20000; f += 97) in[size_t(f) * ch + 3] = 30000;
        EXPECT_EQ(rig.Run(in), in);
    }
}

TEST(Reverb, EightChannelsBlendTheirLastPairFromTheOtherLines) {
    // Late sound only (no reflections, no modulation): channels 6 and 7 carry
    // the mean of the lines of channels 0 and 4, and 1 and 5.
    ReverbProperties p = plainRoom();
    p.reflections = -10000;
    Rig rig(p, 8);
    const std::vector<int32_t> out = rig.Run(impulse(9600, 8, 20000));
    int64_t energy = 0;
    for (size_t f = 1; f < 9600; ++f) {
        const int32_t* o = &out[f * 8];
        ASSERT_EQ(o[6], (int64_t(o[0]) + o[4]) >> 1) << f;
        ASSERT_EQ(o[7], (int64_t(o[1]) + o[5]) >> 1) << f;
        energy += int64_t(o[3]) * o[3];
    }
    EXPECT_GT(energy, 0); // the fourth channel is fed by the reverb, only its input is not
}

TEST(Reverb, TheTapsStartAtTheirDelays) {
    struct Case {
        float reflectionsDelay, reverbDelay;
    };
    const Case cases[] = {{0.0f, 0.0f}, {0.007f, 0.011f}, {0.05f, 0.1f}, {0.3f, 0.1f}};
    for (int rate : {48000, 44100, 22050}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << c.reflectionsDelay << " + " << c.reverbDelay);
            const double dR = std::max(0.001, double(c.reflectionsDelay));
            const double dV = std::max(0.001, double(c.reverbDelay));
            auto firstSound = [&](bool late) {
                ReverbProperties p = plainRoom();
                p.reflectionsDelay = c.reflectionsDelay;
                p.reverbDelay = c.reverbDelay;
                p.reflections = late ? -10000 : 0;
                p.reverb = late ? 0 : -10000;
                Rig rig(p, 2, rate);
                const std::vector<int32_t> out = rig.Run(impulse(24000, 2));
                for (size_t f = 1; f < out.size() / 2; ++f)
                    if (out[2 * f] != 0 || out[2 * f + 1] != 0) return double(f);
                return -1.0;
            };
            EXPECT_NEAR(firstSound(false), rate * dR, 1.0);
            EXPECT_NEAR(firstSound(true), rate * (dR + dV), 1.0);
        }
    }
}

// Reverberation time from the impulse response by backward integration of
// its energy: the slope between -5 and -25 dB, extrapolated to -60 dB (T20;
// further down the fixed-point network's small values lose a little more
// per pass, as they round toward zero).
double measureDecayTime(const std::vector<int32_t>& out, int ch, int rate) {
    const size_t frames = out.size() / ch;
    std::vector<double> edc(frames + 1, 0.0);
    for (size_t f = frames; f-- > 0;) {
        double e = 0;
        for (int c = 0; c < ch; ++c) e += double(out[f * ch + c]) * out[f * ch + c];
        edc[f] = edc[f + 1] + e;
    }
    // Least-squares line through the decay curve in dB between -5 and -25.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (size_t f = 1; f < frames; ++f) {
        const double dB = 10.0 * std::log10(edc[f] / edc[1]);
        if (dB > -5.0) continue;
        if (dB < -25.0) break;
        const double t = double(f) / rate;
        sx += t;
        sy += dB;
        sxx += t * t;
        sxy += t * dB;
        ++n;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return -60.0 / slope;
}

TEST(Reverb, TheTailDecaysInTheSetDecayTime) {
    for (float T : {0.5f, 1.0f, 2.0f, 4.0f}) {
        for (int rate : {48000, 22050}) {
            SCOPED_TRACE(testing::Message() << T << " s at " << rate);
            ReverbProperties p = plainRoom();
            p.decayTime = T;
            p.reflections = -10000;
            Rig rig(p, 2, rate);
            const std::vector<int32_t> out = rig.Run(impulse(int(rate * T * 1.5), 2));
            EXPECT_NEAR(measureDecayTime(out, 2, rate), T, 0.2 * T);
        }
    }
}

TEST(Reverb, StrongDampingDecaysToSilence) {
    ReverbProperties p = plainRoom();
    p.roomHF = -10000;
    p.decayHFRatio = 0.1f;
    p.decayTime = 0.5f;
    p.reflections = 1000;
    p.reverb = 2000;
    p.flags = kReverbFlagDecayHFLimit;
    p.airAbsorptionHF = -100.0f;
    for (int ch : {2, 8}) {
        SCOPED_TRACE(ch);
        Rig rig(p, ch);
        std::vector<int32_t> in = noise(4800, ch, 32767, 11);
        in.resize(size_t(48000 * 8) * ch, 0);
        const std::vector<int32_t> out = rig.Run(in);
        // After 4 seconds (eight decay times) of silence: nothing at all.
        for (size_t i = size_t(48000 * 4) * ch; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i / ch;
    }
}

// The owner may stop running the reverb on silence once it holds no sound:
// it must hold sound while the sound is still on its way to the taps (in the
// plain room 0.3 s of silent output before the reflections), must stop once
// the tail has died away, and from then on silence in gives silence out, so
// that a reverb started again later brings nothing old back. A plain room
// and one whose modulated early taps sound at once.
TEST(Reverb, HoldsSoundUntilItsTailHasDiedAway) {
    for (uint32_t environment : {0u, 23u}) {
        SCOPED_TRACE(environment);
        ReverbProperties p = plainRoom();
        p.environment = environment;
        p.reflectionsDelay = 0.3f;
        p.reverbDelay = 0.1f;
        p.decayTime = 0.3f;
        Rig rig(p);
        EXPECT_FALSE(rig.reverb.HoldsSound());
        const std::vector<int32_t> silence(size_t(240) * 2, 0);
        std::vector<int32_t> block = impulse(240, 2, 20000);
        rig.reverb.Process(block.data(), block.data(), 240);
        int heard = -1, held = 0; // blocks until the first sound and until the end
        for (int b = 1; b < 2000 && rig.reverb.HoldsSound(); ++b, held = b) {
            block = silence;
            rig.reverb.Process(block.data(), block.data(), 240);
            if (heard < 0 && block != silence) heard = b;
        }
        if (environment == 0) {
            EXPECT_EQ(heard, 0.3 * kRate / 240);
        }
        EXPECT_GE(heard, 0);
        EXPECT_GT(held, heard);
        EXPECT_LT(held, 5 * kRate / 240); // gone within 5 s (about 16 decay times)
        for (int b = 0; b < 400; ++b) {
            rig.reverb.Process(silence.data(), block.data(), 240);
            ASSERT_EQ(block, silence) << b;
        }
        EXPECT_FALSE(rig.reverb.HoldsSound());
        rig.reverb.Process(impulse(240, 2).data(), block.data(), 240);
        EXPECT_TRUE(rig.reverb.HoldsSound());
        rig.reverb.Clear();
        EXPECT_FALSE(rig.reverb.HoldsSound());
    }
}

TEST(Reverb, GainChangesRampAndReachTheirTargets) {
    ReverbProperties p = plainRoom();
    p.reflections = 0;
    Rig rig(p);
    // A small change of the tap gains applies at once, a large one ramps.
    const int32_t smallStep = -50;
    ASSERT_EQ(rig.reverb.SetProperties(kReverbReflections, &smallStep), 0);
    EXPECT_FALSE(rig.reverb.Smoothing());
    const int32_t bigStep = -3000;
    ASSERT_EQ(rig.reverb.SetProperties(kReverbReverb, &bigStep), 0);
    EXPECT_TRUE(rig.reverb.Smoothing());
    rig.Settle();
    // Line gains fall to a lower target (a shorter decay) and rise again.
    for (float T : {4.0f, 0.3f, 2.0f, 0.1f}) {
        ASSERT_EQ(rig.reverb.SetProperties(kReverbDecayTime, &T), 0);
        rig.Settle();
    }
}

TEST(Reverb, NoAirAbsorptionMeansNoDecayLimit) {
    ReverbProperties limited = plainRoom();
    limited.decayHFRatio = 0.5f;
    limited.flags = kReverbFlagDecayHFLimit;
    limited.airAbsorptionHF = 0.0f;
    ReverbProperties free = limited;
    free.flags = 0;
    Rig a(limited), b(free);
    const std::vector<int32_t> in = noise(48000, 2, 20000, 5);
    EXPECT_EQ(a.Run(in), b.Run(in));
}

TEST(Reverb, OutputLevelScalesOnlyTheWetSignal) {
    Rig rig(plainRoom());
    const float zero = 0.0f;
    ASSERT_EQ(rig.reverb.SetProperties(kReverbOutputLevel, &zero), 0);
    float got = -1.0f;
    ASSERT_EQ(rig.reverb.GetProperties(kReverbOutputLevel, &got), 0);
    EXPECT_EQ(got, 0.0f);
    const std::vector<int32_t> in = noise(24000, 2, 20000, 9);
    EXPECT_EQ(rig.Run(in), in);
}

TEST(Reverb, ARateChangeClearsTheTail) {
    Rig rig(plainRoom());
    std::vector<int32_t> tail = rig.Run(impulse(4800, 2));
    ASSERT_NE(std::count(tail.begin(), tail.end(), 0), ptrdiff_t(tail.size()));
    // The same rate class keeps the tail going...
    ASSERT_EQ(rig.reverb.SetSampleRate(47000), 0);
    const std::vector<int32_t> silence(size_t(4800) * 2, 0);
    tail = rig.Run(silence);
    EXPECT_NE(std::count(tail.begin(), tail.end(), 0), ptrdiff_t(tail.size()));
    // ...another one starts from silence.
    ASSERT_EQ(rig.reverb.SetSampleRate(44100), 0);
    EXPECT_FALSE(rig.reverb.Smoothing());
    EXPECT_EQ(rig.Run(silence), silence);
}

TEST(Reverb, ModulatedEnvironmentsStayBoundedAndDie) {
    // Environments with modulation (15, 16, 22..25), switched while sound
    // runs, crossfade without blowing up and fall silent afterwards.
    CReverb r;
    ASSERT_EQ(r.Init(), 0);
    r.SetEnabled(true);
    std::vector<int32_t> in = noise(48000, 2, 32767, 13);
    std::vector<int32_t> out(in.size());
    for (uint32_t env : {15u, 23u, 0u, 25u, 22u}) {
        ASSERT_EQ(r.SetProperties(kReverbEnvironment, &env), 0);
        for (int f = 0; f < 48000; f += 240) r.Process(in.data() + 2 * f, out.data() + 2 * f, 240);
        for (int32_t s : out) ASSERT_LT(std::abs(int64_t(s)), int64_t(1) << 24);
    }
    const int32_t room = -10000;
    ASSERT_EQ(r.SetProperties(kReverbRoom, &room), 0);
    const std::vector<int32_t> silence(in.size(), 0);
    for (int i = 0; i < 20; ++i)
        for (int f = 0; f < 48000; f += 240) r.Process(silence.data() + 2 * f, out.data() + 2 * f, 240);
    EXPECT_EQ(out, silence);
}

} // namespace
} // namespace mrv
