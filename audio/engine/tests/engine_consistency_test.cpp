// A seeded random walk over many voices: attach, play, pause, detach, format
// changes while idle, deferred rate / quality / 3D changes and render cycles,
// with the allocator failing now and then. After every step the engine's own
// checks must pass and its lists must agree with a model of what the front
// end believes about each voice.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/convert/sample_rate_converter.h"
#include "audio/engine/tests/engine_test_support.h"
#include "audio/primitives/alloc.h"

namespace mrv {
namespace {

using test::makeFormat;

// Allocations succeed until the count runs out; then every one fails.
std::atomic<int> g_allocationsLeft{-1};
void* failingHeap(std::size_t count, std::size_t size) {
    const int left = g_allocationsLeft.load();
    if (left == 0) return nullptr;
    if (left > 0) g_allocationsLeft.store(left - 1);
    return std::calloc(count, size);
}

struct ScopedHeapFailure {
    explicit ScopedHeapFailure(int after) {
        g_allocationsLeft = after;
        mrvSetHeapHook(failingHeap);
    }
    ~ScopedHeapFailure() {
        mrvSetHeapHook(nullptr);
        g_allocationsLeft = -1;
    }
};

// What the front end believes about a voice. A pending voice is detached on
// the engine's pending list; `state` then is the state it will get back.
struct Belief {
    int32_t state = kVoiceDetached;
    bool pending = false;
    bool Attached() const { return !pending && state != kVoiceDetached; }
};

struct Voice {
    Voice(int channels, int bits, int rate) {
        const WaveFormatExtensible f = makeFormat(channels, bits, rate);
        status = voice.SetFormat(&f.format, 0);
        data.assign(16 * 1024 + 16, 0);
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37 + channels);
    }
    const uint8_t* Aligned() const {
        return reinterpret_cast<const uint8_t*>((reinterpret_cast<uintptr_t>(data.data()) + 15) & ~uintptr_t(15));
    }
    CVoiceElement voice;
    int32_t status = 0;
    std::vector<uint8_t> data;
};

class Walk {
public:
    explicit Walk(uint32_t seed) : rng_(seed) {}

    void Run(int steps) {
        ASSERT_EQ(engine_.Init(0), 0);
        ASSERT_EQ(engine_.SetFormat(48000, 16, 2, 0x3), 0);
        const int channels[] = {1, 1, 1, 2, 2, 4, 6, 8};
        const int rates[] = {22050, 44100, 48000, 96000, 11025, 32000};
        for (int i = 0; i < kVoices; ++i) {
            voices_.push_back(std::make_unique<Voice>(channels[i % 8], (i % 3) == 0 ? 8 : 16, rates[i % 6]));
            ASSERT_EQ(voices_.back()->status, 0);
            voices_.back()->voice.listener = engine_.GetListenerParams();
        }
        beliefs_.assign(kVoices, Belief{});
        for (step_ = 0; step_ < steps && !testing::Test::HasFatalFailure(); ++step_) {
            // Phases of filling towards the voice limit and of draining
            // towards an idle engine (where a format change is allowed).
            if (step_ % 400 == 0) filling_ = !filling_;
            Step();
            Check();
        }
        for (int i = 0; i < kVoices; ++i) engine_.Detach(&voices_[size_t(i)]->voice);
        EXPECT_EQ(engine_.IsIdle(), 1);
        EXPECT_TRUE(engine_.pendingVoices->Empty());
    }

    // How often the walk reached what it is meant to exercise.
    struct Reached {
        int limitRefusals = 0, fullAttaches = 0, formatChanges = 0, wentPending = 0, cameBack = 0;
    } reached;

private:
    static constexpr int kVoices = 80;
    static constexpr int kFilling[7] = {50, 15, 8, 3, 2, 10, 12};
    static constexpr int kDraining[7] = {4, 10, 8, 40, 6, 10, 22};

    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    int Count(bool (*pred)(const Belief&)) const {
        int n = 0;
        for (const Belief& b : beliefs_) n += pred(b) ? 1 : 0;
        return n;
    }
    int AttachedCount() const { return Count([](const Belief& b) { return b.Attached(); }); }
    int PendingCount() const { return Count([](const Belief& b) { return b.pending; }); }

    // Mostly a voice for which the operation does something, sometimes any.
    int PickVoice(bool attached) {
        std::vector<int> fitting;
        for (int i = 0; i < kVoices; ++i)
            if (beliefs_[size_t(i)].Attached() == attached) fitting.push_back(i);
        if (fitting.empty() || Pick(5) == 0) return Pick(kVoices);
        return fitting[size_t(Pick(int(fitting.size())))];
    }

    void Step() {
        injected_ = Pick(12) == 0;
        std::unique_ptr<ScopedHeapFailure> failure;
        if (injected_) failure = std::make_unique<ScopedHeapFailure>(Pick(7));
        const int roll = Pick(100);
        // Filling: attach 50, play 15, pause 8, detach 3, format 2, change 10,
        // cycle 12. Draining: attach 4, play 10, pause 8, detach 40, format 6,
        // change 10, cycle 22.
        const int* share = filling_ ? kFilling : kDraining;
        int op = 0;
        for (int edge = share[0]; roll >= edge; edge += share[++op]) {
        }
        const int i = PickVoice(op != 0);
        lastOp_ = op;
        lastVoice_ = i;
        CVoiceElement& v = voices_[size_t(i)]->voice;
        Belief& b = beliefs_[size_t(i)];
        switch (op) {
        case 0: Attach(v, b); break;
        case 1: {
            // A pending voice takes the state it will get back.
            const int32_t s = engine_.Play(&v);
            Expect(s, b.Attached() || b.pending ? kEngineOk : kEngineInvalidState, "Play");
            if (s == kEngineOk) b.state = kVoicePlaying;
            break;
        }
        case 2: {
            const int32_t s = engine_.Pause(&v);
            Expect(s, b.Attached() || b.pending ? kEngineOk : kEngineInvalidState, "Pause");
            if (s == kEngineOk) b.state = kVoiceStopped;
            break;
        }
        case 3:
            // Detach never allocates, so it never fails.
            EXPECT_EQ(engine_.Detach(&v), b.Attached() ? kEngineOk : kEngineInvalidState) << Where("Detach");
            b = Belief{};
            break;
        case 4: SetFormat(); break;
        case 5: RequestChange(v); break;
        default: Cycle(); break;
        }
        failure.reset();
        if (injected_) Reconcile();
    }

    void Attach(CVoiceElement& v, Belief& b) {
        if (b.pending) return; // the front end believes it attached
        const int attached = AttachedCount();
        // Keep room for every pending voice so that its retry can succeed;
        // at the limit itself the refusal is what is checked.
        if (attached < kMaxEngineVoices && attached + PendingCount() >= kMaxEngineVoices) return;
        int32_t want3D = Pick(3) == 0 ? 1 : 0;
        const int32_t s = engine_.AttachVoice(&v, &want3D, 0);
        if (attached >= kMaxEngineVoices) {
            EXPECT_EQ(s, kEngineVoiceLimit) << Where("AttachVoice at the limit");
            ++reached.limitRefusals;
            return;
        }
        Expect(s, b.state == kVoiceDetached ? kEngineOk : kEngineInvalidState, "AttachVoice");
        if (s == kEngineOk) {
            b.state = kVoiceStopped;
            if (attached + 1 == kMaxEngineVoices) ++reached.fullAttaches;
        }
        if (s == kEngineOk && want3D != 0) {
            EXPECT_EQ(v.bus, &engine_.Bus(kBus3D)) << Where("3D attach");
        }
    }

    void SetFormat() {
        static const int kRates[] = {44100, 48000, 96000, 192000};
        static const int kChannels[] = {2, 4, 6, 8};
        const int rate = kRates[Pick(4)], channels = kChannels[Pick(4)];
        const int32_t s = engine_.SetFormat(rate, 16, channels, 0);
        Expect(s, AttachedCount() == 0 ? kEngineOk : kEngineInvalidState, "SetFormat");
        if (s == kEngineOk) ++reached.formatChanges;
    }

    // Deferred changes: nothing happens until the next cycle applies them.
    void RequestChange(CVoiceElement& v) {
        static const int kRates[] = {8000, 11025, 22050, 24000, 44100, 48000, 96000, 192000, 12345, 50};
        static const Guid kAlgorithms[] = {kNullGuid, kAlgorithmNoVirtualization, kAlgorithmHrtfFull, kAlgorithmHrtfLight};
        switch (Pick(5)) {
        case 0: v.SetResampleQuality(1 + Pick(3)); break;
        case 1: v.SetSampleRate(kRates[Pick(10)]); break;
        case 2: v.Set3DAlgorithm(kAlgorithms[Pick(4)]); break;
        case 3:
            v.mode3D = kVoice3DAbsolute;
            engine_.RequestVoice3D(&v);
            break;
        default:
            v.mode3D = kVoice3DOff;
            engine_.RequestVoice2D(&v);
            break;
        }
    }

    void Cycle() {
        std::vector<uint32_t> fed(kVoices, 0);
        for (int i = 0; i < kVoices; ++i) {
            CVoiceElement& v = voices_[size_t(i)]->voice;
            if (beliefs_[size_t(i)].Attached() && beliefs_[size_t(i)].state == kVoicePlaying)
                fed[size_t(i)] = uint32_t(v.BlockAlign() * Pick(600));
            v.inputData = voices_[size_t(i)]->Aligned();
            v.inputBytes = fed[size_t(i)];
        }
        engine_.BeginPass();
        engine_.ApplyPending();
        alignas(16) static uint8_t out[61440];
        uint32_t bytes = sizeof(out);
        const uint32_t written = engine_.Render(out, &bytes);
        engine_.EndPass();
        const uint32_t frameBytes = uint32_t(2 * engine_.outputChannels);
        EXPECT_EQ(written, bytes) << Where("Render");
        EXPECT_EQ(written % frameBytes, 0u) << Where("Render");
        EXPECT_LE(written, 480u * frameBytes) << Where("Render");
        for (int i = 0; i < kVoices; ++i) {
            const CVoiceElement& v = voices_[size_t(i)]->voice;
            EXPECT_LE(v.inputBytes, fed[size_t(i)]) << Where("consumed bytes") << " voice " << i;
            EXPECT_EQ(v.inputBytes % uint32_t(v.BlockAlign()), 0u) << Where("consumed bytes") << " voice " << i;
        }
        // Without a failure every pending voice is back in its state.
        if (!injected_)
            for (Belief& b : beliefs_)
                if (b.pending) {
                    b.pending = false;
                    ++reached.cameBack;
                }
    }

    // After a step with failing allocations: a voice that had to be re-added
    // may wait on the pending list, and a pending voice may have come back.
    // Nothing else may differ from the belief.
    void Reconcile() {
        for (int i = 0; i < kVoices; ++i) {
            const CVoiceElement& v = voices_[size_t(i)]->voice;
            Belief& b = beliefs_[size_t(i)];
            const bool listed = engine_.pendingVoices->Contains(&v);
            if (b.Attached() && v.state == kVoiceDetached && listed && v.rememberedState == b.state) {
                b.pending = true;
                ++reached.wentPending;
            } else if (b.pending && !listed && v.state == b.state) {
                b.pending = false;
                ++reached.cameBack;
            }
        }
    }

    void Check() {
        int attached = 0, playing = 0, pending = 0;
        for (int i = 0; i < kVoices; ++i) {
            const CVoiceElement& v = voices_[size_t(i)]->voice;
            const Belief& b = beliefs_[size_t(i)];
            SCOPED_TRACE(testing::Message() << "voice " << i << " " << Where(""));
            if (b.pending) {
                ++pending;
                EXPECT_EQ(v.state, kVoiceDetached);
                EXPECT_EQ(v.rememberedState, b.state);
                EXPECT_TRUE(engine_.pendingVoices->Contains(&v));
            } else {
                EXPECT_EQ(v.state, b.state);
                EXPECT_FALSE(engine_.pendingVoices->Contains(&v));
            }
            attached += b.Attached() ? 1 : 0;
            playing += b.Attached() && b.state == kVoicePlaying ? 1 : 0;
            EXPECT_EQ(v.bus != nullptr, b.Attached());
            EXPECT_EQ(v.group != nullptr, b.Attached());
            EXPECT_EQ(engine_.playingVoices->Contains(&v), b.Attached() && b.state == kVoicePlaying);
            EXPECT_EQ(engine_.stoppedVoices->Contains(&v), b.Attached() && b.state == kVoiceStopped);
            if (testing::Test::HasFailure()) {
                // One voice's story is enough to find the fault.
                FAIL() << "state " << v.state << ", believed " << b.state << (b.pending ? " (pending)" : "");
            }
        }
        EXPECT_EQ(engine_.VoiceCount(), attached) << Where("VoiceCount");
        EXPECT_EQ(engine_.playingVoices->Count(), playing) << Where("playing list");
        EXPECT_EQ(engine_.pendingVoices->Count(), pending) << Where("pending list");
        EXPECT_EQ(engine_.IsIdle(), attached == 0 ? 1 : 0) << Where("IsIdle");
        EXPECT_EQ(engine_.Validate(), 0) << Where("Validate");
        for (int i = 0; i < kBusCount; ++i) EXPECT_EQ(engine_.Bus(i).Validate(), 0) << Where("bus Validate") << i;
        if (testing::Test::HasFailure()) FAIL() << "stopping the walk";
    }

    // A status that matches, or (only while allocations fail) any failure.
    void Expect(int32_t got, int32_t want, const char* what) {
        if (injected_ && want == kEngineOk && got != kEngineOk) return;
        EXPECT_EQ(got, want) << Where(what);
    }

    std::string Where(const char* what) const {
        return std::string(what) + " at step " + std::to_string(step_) + (injected_ ? " (allocations failing)" : "") + ", operation " + std::to_string(lastOp_) +
               " on voice " + std::to_string(lastVoice_);
    }

    std::mt19937 rng_;
    // The voices outlive the engine, which lists them until it is destroyed.
    std::vector<std::unique_ptr<Voice>> voices_;
    CMixerEngine engine_;
    std::vector<Belief> beliefs_;
    int step_ = 0;
    bool filling_ = false;
    bool injected_ = false;
    int lastOp_ = 0, lastVoice_ = 0;
};

TEST(EngineConsistency, ARandomWalkOverManyVoicesKeepsTheEngineListsAndVoiceStatesInStep) {
    Walk::Reached total;
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        auto walk = std::make_unique<Walk>(seed);
        walk->Run(2500);
        if (testing::Test::HasFailure()) return;
        total.limitRefusals += walk->reached.limitRefusals;
        total.fullAttaches += walk->reached.fullAttaches;
        total.formatChanges += walk->reached.formatChanges;
        total.wentPending += walk->reached.wentPending;
        total.cameBack += walk->reached.cameBack;
    }
    EXPECT_GT(total.limitRefusals, 0);
    EXPECT_GT(total.fullAttaches, 0);
    EXPECT_GT(total.formatChanges, 0);
    EXPECT_GT(total.wentPending, 0);
    EXPECT_GT(total.cameBack, 0);
}

// An 8-bit quad voice at 22050 Hz (a format converter, a mixer and a new
// converter group for every chain), attached and playing, asked for a new
// quality: the next pass re-adds it in a new chain.
test::TestVoice* playingVoiceAskingForANewChain(CMixerEngine& e, std::unique_ptr<test::TestVoice>& v) {
    v = std::make_unique<test::TestVoice>(makeFormat(4, 8, 22050));
    v->voice.quality = v->voice.requestedQuality = 1;
    int32_t want3D = 0;
    if (e.AttachVoice(&v->voice, &want3D, 0) != 0 || e.Play(&v->voice) != 0) return nullptr;
    v->voice.SetResampleQuality(3);
    return v.get();
}

// A playing voice whose new quality needs a new chain, re-added while the
// allocator fails after each possible number of allocations: it either plays
// in its new chain or waits on the pending list to play again; it is never
// dropped and never left stopped.
TEST(EngineConsistency, AReaddFailingAtAnyAllocationKeepsTheVoiceToPlayAgain) {
    for (int after = 0; after < 40; ++after) {
        SCOPED_TRACE(testing::Message() << "allocations fail after " << after);
        auto e = test::makeEngine();
        ASSERT_NE(e, nullptr);
        std::unique_ptr<test::TestVoice> made;
        ASSERT_NE(playingVoiceAskingForANewChain(*e, made), nullptr);
        test::TestVoice& v = *made;
        for (int pass = 0; pass < 2; ++pass) {
            {
                ScopedHeapFailure failing(after);
                e->BeginPass();
            }
            const bool pending = e->pendingVoices->Contains(&v.voice);
            if (pending) {
                EXPECT_EQ(v.voice.state, kVoiceDetached);
                EXPECT_EQ(v.voice.rememberedState, kVoicePlaying);
                EXPECT_EQ(e->VoiceCount(), 0);
            } else {
                EXPECT_EQ(v.voice.state, kVoicePlaying);
                EXPECT_TRUE(e->playingVoices->Contains(&v.voice));
                EXPECT_EQ(e->VoiceCount(), 1);
            }
            EXPECT_EQ(e->Validate(), 0);
            EXPECT_EQ(e->Bus(kBusGeneral).Validate(), 0);
        }
        e->BeginPass();
        EXPECT_EQ(v.voice.state, kVoicePlaying);
        EXPECT_EQ(v.voice.quality, 256);
        EXPECT_TRUE(e->pendingVoices->Empty());
        EXPECT_EQ(e->Validate(), 0);
        if (testing::Test::HasFailure()) return;
    }
}

// A voice waiting on the pending list is still the front end's to pause,
// play and detach: a pause there holds when it comes back (it returns
// stopped), a play after it returns playing, and a detach takes it off the
// list for good (6: it has no bus to leave), so that it never comes back.
TEST(EngineConsistency, APendingVoiceTakesPauseAndPlayAndLeavesOnDetach) {
    struct Step {
        const char* what;
        int32_t (CMixerEngine::*call)(CVoiceElement*);
        int32_t status;
        int32_t back;  // the state the voice comes back in; detached: never
    } const steps[] = {
        {"paused", &CMixerEngine::Pause, kEngineOk, kVoiceStopped},
        {"played", &CMixerEngine::Play, kEngineOk, kVoicePlaying},
        {"detached", &CMixerEngine::Detach, kEngineInvalidState, kVoiceDetached},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        auto e = test::makeEngine();
        ASSERT_NE(e, nullptr);
        std::unique_ptr<test::TestVoice> made;
        ASSERT_NE(playingVoiceAskingForANewChain(*e, made), nullptr);
        test::TestVoice& v = *made;
        // Paused before it goes pending, so that the play has a state to change.
        if (step.back == kVoicePlaying) {
            ASSERT_EQ(e->Pause(&v.voice), 0);
        }
        {
            ScopedHeapFailure failing(0);
            e->BeginPass();
            ASSERT_TRUE(e->pendingVoices->Contains(&v.voice)) << "a re-add without memory waits";
            EXPECT_EQ((e.get()->*step.call)(&v.voice), step.status);
            e->BeginPass();
        }
        e->BeginPass();
        EXPECT_EQ(v.voice.state, step.back);
        EXPECT_EQ(e->pendingVoices->Empty(), true);
        EXPECT_EQ(e->VoiceCount(), step.back == kVoiceDetached ? 0 : 1);
        EXPECT_EQ(e->playingVoices->Contains(&v.voice), step.back == kVoicePlaying);
        EXPECT_EQ(e->Validate(), 0);
        e->Detach(&v.voice);
    }
}

// The last playing voice of a group leaves while the group keeps a stopped
// voice, with the group node pool empty and no memory to be had: the group
// still becomes idle, as the bus's own check demands.
TEST(EngineConsistency, AGroupLeftWithoutPlayingVoicesTurnsIdleEvenWithoutMemory) {
    auto e = test::makeEngine();
    ASSERT_NE(e, nullptr);
    test::TestVoice a(makeFormat(1, 16, 22050)), b(makeFormat(1, 16, 22050));
    test::TestVoice c(makeFormat(1, 16, 32000)), d(makeFormat(1, 16, 11025));
    int32_t want3D = 0;
    ASSERT_EQ(e->AttachVoice(&a.voice, &want3D, 0), 0);
    ASSERT_EQ(e->AttachVoice(&b.voice, &want3D, 0), 0);
    ASSERT_EQ(e->AttachVoice(&c.voice, &want3D, 0), 0);
    ASSERT_EQ(e->Play(&a.voice), 0);
    ASSERT_EQ(e->AttachVoice(&d.voice, &want3D, 0), 0); // takes the last free group node
    ASSERT_EQ(a.voice.group, b.voice.group);
    ASSERT_EQ(e->groupNodes.FreeCount(), 0);
    {
        ScopedHeapFailure failing(0);
        EXPECT_EQ(e->Detach(&a.voice), 0);
    }
    EXPECT_EQ(e->Bus(kBusGeneral).Validate(), 0);
    EXPECT_TRUE(e->Bus(kBusGeneral).activeGroups->Empty());
    EXPECT_TRUE(e->Bus(kBusGeneral).idleGroups->Contains(b.voice.group));
    EXPECT_EQ(e->Validate(), 0);
}

// A deferred rate change to a pair that no converter of the voice's bus
// serves (a high-rate bus converts only whole ratios of its rate) moves the
// voice to the bus that takes the new rate, still playing, instead of
// dropping it or leaving it at its former rate.
TEST(EngineConsistency, ARateItsBusDoesNotConvertMovesTheVoiceStillPlaying) {
    auto e = test::makeEngine(192000, 2);
    ASSERT_NE(e, nullptr);
    test::TestVoice v(makeFormat(2, 16, 96000));
    int32_t want3D = 0;
    ASSERT_EQ(e->AttachVoice(&v.voice, &want3D, 0), 0);
    ASSERT_EQ(v.voice.bus, &e->Bus(kBusHighRateGeneral));
    ASSERT_EQ(e->Play(&v.voice), 0);
    // The pair this test relies on is refused by the converter factory.
    CSampleRateConverter* probe = nullptr;
    alignas(16) static uint8_t area[9216 + 64];
    ASSERT_NE(createSampleRateConverter(2, 44100, 192000, 256, v.voice.chainFormat, area, &probe), 0);
    ASSERT_EQ(probe, nullptr);

    v.voice.SetSampleRate(44100);
    e->BeginPass();
    e->ApplyPending();
    EXPECT_EQ(v.voice.state, kVoicePlaying);
    EXPECT_EQ(v.voice.bus, &e->Bus(kBusGeneral));
    EXPECT_EQ(v.voice.sampleRate, 44100);
    EXPECT_EQ(e->VoiceCount(), 1);
    EXPECT_EQ(e->Bus(kBusHighRateGeneral).VoiceCount(), 0);
    EXPECT_TRUE(e->playingVoices->Contains(&v.voice));
    EXPECT_EQ(e->Validate(), 0);
    // And it still plays.
    std::vector<int16_t> input(960 * 2, 1000);
    v.Feed(input.data(), input.size() * 2);
    alignas(16) static int16_t out[61440 / 2];
    uint32_t bytes = sizeof(out);
    EXPECT_GT(e->Render(out, &bytes), 0u);
    EXPECT_GT(v.voice.inputBytes, 0u);
}

} // namespace
} // namespace mrv
