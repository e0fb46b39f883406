// The listener's environment through the engine: chain B's reverb on the 3D
// bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "audio/engine/tests/engine_test_support.h"

namespace mrv {
namespace {

using test::makeEngine;
using test::makeFormat;
using test::TestVoice;

constexpr double kPi = 3.14159265358979323846;

// Attaches the voice to the 3D bus, 1 m ahead of the listener, or to the
// general bus.
void attach(CMixerEngine& e, TestVoice& v, bool threeD) {
    v.voice.listener = e.GetListenerParams();
    int32_t want3D = threeD ? 1 : 0;
    EXPECT_EQ(e.AttachVoice(&v.voice, &want3D, 0), 0);
    EXPECT_EQ(want3D, threeD ? 1 : 0);
    if (threeD) {
        const float at[3] = {0.0f, 0.0f, -1.0f};
        v.voice.source3D.SetPosition(at);
        v.voice.Commit3D();
    }
}

// A 48 kHz mono 16-bit voice holding one full-scale impulse and then
// silence, on the 3D bus (placed ahead) or on the general bus.
struct ImpulseVoice {
    ImpulseVoice(CMixerEngine& e, bool threeD, int frames) : v(makeFormat(1, 16, 48000)), data(size_t(frames) * 2, 0) {
        const int16_t one = 30000;
        std::memcpy(data.data(), &one, 2);
        attach(e, v, threeD);
        EXPECT_EQ(e.Play(&v.voice), 0);
    }
    TestVoice v;
    std::vector<uint8_t> data;
};

// Runs engine cycles over the voice's data; the 16-bit stereo output.
std::vector<int16_t> render(CMixerEngine& e, ImpulseVoice& iv) {
    std::vector<int16_t> out, block(480 * 2);
    size_t offset = 0;
    for (int cycle = 0; cycle < 1000 && offset < iv.data.size(); ++cycle) {
        iv.v.Feed(iv.data.data() + offset, iv.data.size() - offset);
        e.BeginPass();
        e.ApplyPending();
        uint32_t bytes = uint32_t(block.size() * 2);
        const uint32_t written = e.Render(block.data(), &bytes);
        e.EndPass();
        if (written == 0) break;
        out.insert(out.end(), block.begin(), block.begin() + written / 2);
        offset += iv.v.voice.inputBytes;
    }
    return out;
}

double energy(const std::vector<int16_t>& v, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to && i < v.size(); ++i) e += double(v[i]) * v[i];
    return e;
}

TEST(EngineReverb, ListenerPropertiesReachChainBAndTheFirstSetSwitchesItOn) {
    auto e = makeEngine();
    ASSERT_NE(e, nullptr);
    ReverbProperties record{};
    ASSERT_EQ(e->GetListenerPropertyB(kReverbAll, &record), 0);
    EXPECT_EQ(std::memcmp(&record, &kReverbDefaults, sizeof(record)), 0);
    float level = 0.0f;
    EXPECT_EQ(e->GetListenerPropertyB(kReverbOutputLevel, &level), 0);
    EXPECT_EQ(level, 1.0f);
    EXPECT_EQ(e->GetListenerPropertyB(17, &level), 7);
    EXPECT_EQ(e->GetListenerPropertyB(kReverbRoom, nullptr), 6);

    // Refused sets change nothing and leave the reverb off.
    const uint32_t badEnvironment = 26;
    EXPECT_EQ(e->SetListenerPropertyB(kReverbEnvironment, &badEnvironment), 8);
    EXPECT_EQ(e->SetListenerPropertyB(kReverbRoom, nullptr), 6);
    EXPECT_EQ(e->SetListenerPropertyB(17, &badEnvironment), 7);
    EXPECT_EQ(e->chainB.IsReverbEnabled(), 0);

    // Every id 1..16 is accepted and read back.
    ReverbProperties all = kReverbDefaults;
    all.room = -300;
    all.decayTime = 3.0f;
    ASSERT_EQ(e->SetListenerPropertyB(kReverbAll, &all), 0);
    EXPECT_EQ(e->chainB.IsReverbEnabled(), 1);
    EXPECT_EQ(e->chainA.IsReverbEnabled(), 0);
    const uint8_t* fields = reinterpret_cast<const uint8_t*>(&all);
    for (int32_t id = kReverbRoom; id <= kReverbFlags; ++id) {
        SCOPED_TRACE(id);
        const uint8_t* value = fields + 4 * (id - kReverbRoom);
        ASSERT_EQ(e->SetListenerPropertyB(id, value), 0);
        uint8_t back[4];
        ASSERT_EQ(e->GetListenerPropertyB(id, back), 0);
        EXPECT_EQ(std::memcmp(back, value, 4), 0);
    }
    const float half = 0.5f;
    ASSERT_EQ(e->SetListenerPropertyB(kReverbOutputLevel, &half), 0);
    ASSERT_EQ(e->GetListenerPropertyB(kReverbOutputLevel, &level), 0);
    EXPECT_EQ(level, 0.5f);
    // Chain A keeps its own record.
    ASSERT_EQ(e->GetListenerPropertyA(kReverbAll, &record), 0);
    EXPECT_EQ(record.room, kReverbDefaults.room);
}

TEST(EngineReverb, AnEnvironmentGivesThe3DBusATailAndLeavesTheGeneralBusDry) {
    const int frames = 48000;
    for (bool threeD : {true, false}) {
        SCOPED_TRACE(threeD ? "3D voice" : "general bus voice");
        auto dry = makeEngine(), wet = makeEngine();
        ASSERT_NE(dry, nullptr);
        ASSERT_NE(wet, nullptr);
        const uint32_t hangar = 10;
        ASSERT_EQ(wet->SetListenerPropertyB(kReverbEnvironment, &hangar), 0);
        ImpulseVoice a(*dry, threeD, frames), b(*wet, threeD, frames);
        const std::vector<int16_t> outDry = render(*dry, a), outWet = render(*wet, b);
        ASSERT_EQ(outDry.size(), size_t(frames) * 2);
        ASSERT_EQ(outWet.size(), outDry.size());
        // Without reverb the impulse response has died out within 10 ms.
        EXPECT_EQ(energy(outDry, 960, outDry.size()), 0.0);
        if (threeD) {
            // Hangar: a click's tail, mostly high frequencies that decay
            // fast, still carries a thousandth of the click's energy from
            // 0.1 to 0.5 s and is not gone after half a second (samples are
            // stereo pairs: 96000 samples are one second).
            const double click = energy(outWet, 0, 960);
            EXPECT_GT(energy(outWet, 9600, 48000), 1e-3 * click);
            EXPECT_GT(energy(outWet, 48000, 96000), 0.0);
        } else {
            EXPECT_EQ(outWet, outDry);
        }
    }
}

TEST(EngineReverb, BeforeAnySetTheOutputIsUntouched) {
    // An engine whose chain B was only read, refused and given to chain A
    // renders exactly what an untouched engine renders.
    const int frames = 9600;
    auto plain = makeEngine(), probed = makeEngine();
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(probed, nullptr);
    ReverbProperties record{};
    ASSERT_EQ(probed->GetListenerPropertyB(kReverbAll, &record), 0);
    const int32_t tooLoud = 1;
    EXPECT_EQ(probed->SetListenerPropertyB(kReverbRoom, &tooLoud), 8);
    const uint32_t env = 5;
    ASSERT_EQ(probed->SetListenerPropertyA(kReverbEnvironment, &env), 0);
    ImpulseVoice a(*plain, true, frames), b(*probed, true, frames);
    for (ImpulseVoice* iv : {&a, &b}) // a burst of noise-like data after the impulse
        for (size_t i = 2; i < 4800; i += 2) iv->data[i + 1] = uint8_t((i * 37) & 0x7f);
    const std::vector<int16_t> outPlain = render(*plain, a), outProbed = render(*probed, b);
    ASSERT_EQ(outPlain.size(), size_t(frames) * 2);
    EXPECT_EQ(outProbed, outPlain);
}

// Chain A's reverb serves the non-3D buses and chain B's the 3D bus, each
// by its own flag, on the plain path and on the effects path (which chain
// A's voice suppressor alone also selects). A voice on each bus, every
// combination of the two flags: the bus has a tail exactly when its chain's
// flag is on.
TEST(EngineReverb, EachChainsFlagReverberatesOnlyItsOwnBus) {
    struct Row {
        bool a, b;
    } rows[] = {{true, false}, {false, true}, {true, true}, {false, false}};
    const int frames = 24000;
    for (bool suppressor : {false, true}) {
        for (const Row& row : rows) {
            for (bool threeD : {true, false}) {
                SCOPED_TRACE(testing::Message() << "chain A " << (row.a ? "on" : "off") << ", chain B "
                                                << (row.b ? "on" : "off") << (suppressor ? ", A's suppressor on" : "")
                                                << (threeD ? ", 3D voice" : ", general bus voice"));
                auto e = makeEngine();
                ASSERT_NE(e, nullptr);
                // Both chains hold a large room; only the flags differ.
                const uint32_t hangar = 10;
                ASSERT_EQ(e->SetListenerPropertyA(kReverbEnvironment, &hangar), 0);
                ASSERT_EQ(e->SetListenerPropertyB(kReverbEnvironment, &hangar), 0);
                ASSERT_EQ(e->SetReverbEnabledA(row.a ? 1 : 0), 0);
                ASSERT_EQ(e->SetReverbEnabledB(row.b ? 1 : 0), 0);
                if (suppressor) e->SetVoiceSuppressionA(1);
                ImpulseVoice v(*e, threeD, frames);
                const std::vector<int16_t> out = render(*e, v);
                ASSERT_EQ(out.size(), size_t(frames) * 2);
                EXPECT_EQ(e->effectsActive != 0, row.a || suppressor);
                // From 0.1 s on: a tail of at least a thousandth of the
                // click's energy, or nothing at all.
                const double click = energy(out, 0, 960), tail = energy(out, 9600, out.size());
                ASSERT_GT(click, 0.0);
                if (threeD ? row.b : row.a) {
                    EXPECT_GT(tail, 1e-3 * click);
                } else {
                    EXPECT_EQ(tail, 0.0);
                }
            }
        }
    }
}

// A mono 48 kHz 16-bit voice that plays its data from `start` to `stop`
// (output frames of the run), on the 3D bus ahead of the listener or on the
// general bus.
struct TimedVoice {
    TimedVoice(CMixerEngine& e, bool threeD, std::vector<int16_t> samples, int start, int stop)
        : v(makeFormat(1, 16, 48000)), data(std::move(samples)), start(start), stop(stop) {
        attach(e, v, threeD);
    }
    TestVoice v;
    std::vector<int16_t> data;
    int start, stop;
    size_t offset = 0; // samples consumed
};

// Renders output frames `from` to `to` of `channels` channels, starting and
// pausing each voice at its times, as a source's play and stop do.
std::vector<int16_t> playTimeline(CMixerEngine& e, const std::vector<TimedVoice*>& voices, int from, int to,
                                  int channels) {
    std::vector<int16_t> out, block(size_t(480) * channels);
    int t = from;
    for (int cycle = 0; cycle < 10000 && t < to; ++cycle) {
        for (TimedVoice* tv : voices) {
            const bool on = tv->start <= t && t < tv->stop;
            if (on && tv->v.voice.state != kVoicePlaying) {
                EXPECT_EQ(e.Play(&tv->v.voice), 0);
            } else if (!on && tv->v.voice.state == kVoicePlaying) {
                EXPECT_EQ(e.Pause(&tv->v.voice), 0);
            }
            tv->v.Feed(tv->data.data() + tv->offset, (tv->data.size() - tv->offset) * 2);
        }
        e.BeginPass();
        e.ApplyPending();
        uint32_t bytes = uint32_t(block.size() * 2);
        const uint32_t written = e.Render(block.data(), &bytes);
        e.EndPass();
        EXPECT_GT(written, 0u);
        if (written == 0) break;
        out.insert(out.end(), block.begin(), block.begin() + written / 2);
        t += int(written / 2) / channels;
        for (TimedVoice* tv : voices)
            if (tv->v.voice.state == kVoicePlaying) tv->offset += tv->v.voice.inputBytes / 2;
    }
    return out;
}

// The paths that run chain B's reverb on the 3D bus: mode 0's plain path and
// its effects path (which chain A's voice suppressor alone selects), and the
// multichannel modes.
struct ReverbPath {
    const char* name;
    int mode, channels;
    bool effectsPath;
};
constexpr ReverbPath kReverbPaths[] = {{"plain path", 0, 2, false},
                                       {"effects path", 0, 2, true},
                                       {"upmix mode", 4, 6, false},
                                       {"decoding mode", 1, 6, false}};

// An engine of the path's mode and layout at `rate`, 16-bit.
std::unique_ptr<CMixerEngine> pathEngine(const ReverbPath& path, int rate) {
    auto e = std::make_unique<CMixerEngine>();
    EXPECT_EQ(e->Init(path.mode), 0);
    EXPECT_EQ(e->SetFormat(rate, 16, path.channels, 0), 0);
    if (path.effectsPath) e->SetVoiceSuppressionA(1);
    return e;
}

// A 3D sound stops while a 2D sound plays on: its reverb tail goes on
// decaying as the 2D sound plays, and when the 3D bus has data again (the
// front end's silent keep-alive voice, here at the 2D sound's end) nothing
// of a stale tail comes back. The 3D part of the output is measured as the
// difference from an engine that plays the same without the 3D sound, in
// 20 ms windows: from 20 ms after the stop no window falls more than 12 dB
// below the one before it or rises more than 12 dB above it while the tail
// is above a floor of 4 LSB RMS, and once it has fallen below that floor it
// never comes back above four times the floor. A long room (hangar, 10 s)
// still sounds when the 2D sound stops; a short one (0.5 s) has died away
// by then, and its reverb has stopped running.
TEST(EngineReverb, The3DTailDecaysOnWhileA2DSoundPlaysAndNeverComesBack) {
    struct Room {
        const char* name;
        uint32_t environment;
        float decayTime; // 0: the environment's own
        bool soundsAtTheEnd;
    } rooms[] = {{"hangar", 10, 0.0f, true}, {"short room", 0, 0.5f, false}};
    const int rate = 48000, stop3D = rate * 3 / 10, stop2D = rate * 3 / 2, end = rate * 5 / 2;
    const int window = rate / 50;
    std::vector<int16_t> noise(size_t(stop3D) + 480), tone(size_t(stop2D) + 480), silence(size_t(end) + 480, 0);
    uint32_t seed = 1;
    for (int16_t& s : noise) {
        seed = seed * 1664525u + 1013904223u;
        s = int16_t(int32_t(seed >> 16) % 16001 - 8000);
    }
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(std::lround(6000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * double(i) / rate)));

    for (const ReverbPath& path : kReverbPaths) {
        for (const Room& room : rooms) {
            SCOPED_TRACE(testing::Message() << path.name << ", " << room.name);
            std::unique_ptr<CMixerEngine> engines[2];
            std::vector<int16_t> outs[2];
            for (int withSound = 0; withSound < 2; ++withSound) {
                auto& e = engines[withSound];
                e = pathEngine(path, rate);
                ASSERT_EQ(e->SetListenerPropertyB(kReverbEnvironment, &room.environment), 0);
                if (room.decayTime > 0.0f) {
                    ASSERT_EQ(e->SetListenerPropertyB(kReverbDecayTime, &room.decayTime), 0);
                }
                TimedVoice sound(*e, true, noise, 0, withSound ? stop3D : 0);
                TimedVoice music(*e, false, tone, 0, stop2D);
                TimedVoice keepAlive(*e, true, silence, stop2D, end);
                const std::vector<TimedVoice*> voices = {&sound, &music, &keepAlive};
                outs[withSound] = playTimeline(*e, voices, 0, stop2D, path.channels);
                // When the 2D sound stops, the short room's reverb has found
                // its memory empty and no longer runs; the hangar's sounds.
                if (withSound) {
                    EXPECT_EQ(e->chainB.ReverbTailSounding(), room.soundsAtTheEnd);
                }
                const std::vector<int16_t> rest = playTimeline(*e, voices, stop2D, end, path.channels);
                outs[withSound].insert(outs[withSound].end(), rest.begin(), rest.end());
                ASSERT_EQ(outs[withSound].size(), size_t(end) * path.channels);
            }
            if (path.mode == 0) {
                EXPECT_EQ(engines[1]->effectsActive != 0, path.effectsPath);
            }

            // Window energies of the 3D part, in double precision.
            std::vector<double> energy;
            for (int w = 0; w + window <= end; w += window) {
                double sum = 0.0;
                for (size_t i = size_t(w) * path.channels; i < size_t(w + window) * path.channels; ++i) {
                    const double d = double(outs[1][i]) - double(outs[0][i]);
                    sum += d * d;
                }
                energy.push_back(sum);
            }
            const double floor = 16.0 * window * path.channels;
            // The sound stops at the start of a window; the 3D engine's own
            // few milliseconds are over by the next one.
            const size_t first = size_t(stop3D / window + 1), at2DStop = size_t(stop2D / window);
            EXPECT_GT(energy[first], 100.0 * floor); // a tail worth hearing
            size_t broken = 0; // the first window that breaks the rules
            bool fell = false;
            for (size_t k = first; k + 1 < energy.size() && broken == 0; ++k) {
                const double now = energy[k], next = energy[k + 1];
                fell = fell || now <= floor;
                const bool smooth = fell ? next < 4.0 * floor : next > now / 16.0 && next < now * 16.0;
                if (!smooth) broken = k + 1;
            }
            EXPECT_EQ(broken, 0u) << "the window at " << double(broken * window) / rate << " s holds "
                                  << energy[broken] << " after " << energy[broken - 1] << " (floor " << floor << ")";
            EXPECT_EQ(energy[at2DStop] > floor, room.soundsAtTheEnd);
        }
    }
}

// The reverb never takes a positioned sound past the positioned ceiling, 1 dB
// below full scale (29204 of 32768): a full-scale 2 kHz tone ahead for a
// second, then its tail, in a hangar grown to 100 m, also with the reverb and
// the reflections at their largest (+2000 and +1000 mB), on every path that
// runs chain B's reverb. Without the limiter after the wet sound the
// hangar's sum passes full scale in runs of samples.
TEST(EngineReverb, ALoudSoundInALargeRoomNeverPassesTheCeiling) {
    const int rate = 48000, toneEnd = rate, end = 2 * rate;
    for (const ReverbPath& path : kReverbPaths)
        for (bool loudest : {false, true})
            for (double amplitude : {32767.0, 16384.0}) {
                SCOPED_TRACE(testing::Message() << path.name << (loudest ? ", reverb and reflections at most" : "")
                                                << ", amplitude " << amplitude);
                const std::unique_ptr<CMixerEngine> engine = pathEngine(path, rate);
                CMixerEngine& e = *engine;
                const uint32_t hangar = 10;
                const float size = 100.0f;
                ASSERT_EQ(e.SetListenerPropertyB(kReverbEnvironment, &hangar), 0);
                ASSERT_EQ(e.SetListenerPropertyB(kReverbEnvironmentSize, &size), 0);
                if (loudest) {
                    const int32_t reverb = 2000, reflections = 1000;
                    ASSERT_EQ(e.SetListenerPropertyB(kReverbReverb, &reverb), 0);
                    ASSERT_EQ(e.SetListenerPropertyB(kReverbReflections, &reflections), 0);
                }
                std::vector<int16_t> tone(size_t(end) + 480, 0);
                for (int i = 0; i < toneEnd; ++i)
                    tone[size_t(i)] = int16_t(std::lround(amplitude * std::sin(2.0 * kPi * 2000.0 * i / rate)));
                TimedVoice sound(e, true, tone, 0, end);
                const std::vector<int16_t> out = playTimeline(e, {&sound}, 0, end, path.channels);
                ASSERT_EQ(out.size(), size_t(end) * path.channels);
                int32_t peak = 0;
                size_t over = 0;
                for (int16_t s : out) {
                    peak = std::max(peak, std::abs(int32_t(s)));
                    over += std::abs(int32_t(s)) > 29204;
                }
                std::printf("%-13s %s amplitude %5.0f: loudest sample %d, %zu past -1 dBFS\n", path.name,
                            loudest ? "+2000/+1000 mB" : "hangar 100 m  ", amplitude, peak, over);
                EXPECT_LE(peak, 29204);
                // Still loud: brought down, not made quiet (the layouts of
                // six speakers share the sound out).
                EXPECT_GT(peak, amplitude * 0.4);
            }
}

} // namespace
} // namespace mrv
