// Feeding a voice from the queue and accounting after each engine cycle,
// against a fake engine that consumes all, part or none of each chunk. The
// reference is the plain concatenation of the queued buffers' bytes.
#include "audio/api/tests/source_fixture.h"

#include <random>
#include <string>

namespace mrv::test {
namespace {

constexpr uint32_t kChunk = 480;  // 5 ms of 48 kHz mono 16-bit
constexpr int kNoName = -1;       // an entry queued as name 0

struct Layout {
    const char* what;
    std::vector<int> sizes;  // bytes per entry; kNoName for a 0 entry
};

const Layout kLayouts[] = {
    {"a buffer ending on a chunk boundary, an empty entry, another", {960, kNoName, 720}},
    {"a zero-size buffer between two", {480, 0, 480}},
    {"empty entries first and last", {kNoName, 0, 100, kNoName}},
    {"many small entries inside one chunk", {2, 4, 6, 200, kNoName, 268, 0, 1000}},
    {"two buffers ending on boundaries", {480, 480}},
    {"one long buffer", {4800}},
    {"a buffer ending on a boundary after another in the same chunk", {240, 240, 480}},
};

enum class Script { All, Half, NoneThenAll, Random };
const Script kScripts[] = {Script::All, Script::Half, Script::NoneThenAll, Script::Random};

uint32_t consumption(Script s, int cycle, std::mt19937& rng) {
    switch (s) {
    case Script::All: return kChunk;
    case Script::Half: return kChunk / 2;
    case Script::NoneThenAll: return (cycle % 2) == 0 ? 0 : kChunk;
    default: return uint32_t(rng() % (kChunk / 2 + 1)) * 2;  // whole frames, 0..chunk
    }
}

struct Queued {
    std::vector<ALuint> names;
    std::vector<uint8_t> concat;  // the reference stream
    std::vector<uint64_t> ends;   // end offset of each entry in it
};

Queued makeQueue(const Layout& layout, uint32_t seed) {
    Queued q;
    for (int size : layout.sizes) {
        ALuint name = size == kNoName ? 0 : makeBuffer(uint32_t(size), seed++);
        q.names.push_back(name);
        if (name != 0) {
            auto bytes = bufferBytes(name);
            q.concat.insert(q.concat.end(), bytes.begin(), bytes.end());
        }
        q.ends.push_back(q.concat.size());
    }
    return q;
}

TEST_F(SourceTest, PlaysEveryQueueLayoutUnderEveryConsumptionExactlyOnce) {
    uint32_t seed = 1;
    for (const Layout& layout : kLayouts) {
        for (Script script : kScripts) {
            SCOPED_TRACE(std::string(layout.what) + ", script " + std::to_string(int(script)));
            Queued q = makeQueue(layout, seed);
            seed += 100;
            CSource& s = newSource();
            ASSERT_EQ(s.QueueBuffers(ALsizei(q.names.size()), q.names.data()), AL_NO_ERROR);
            s.Play();
            ASSERT_EQ(s.State(), AL_PLAYING);
            std::mt19937 rng(seed);
            std::vector<uint8_t> played;
            uint32_t events = 0;
            int cycles = 0;
            while (s.State() == AL_PLAYING && cycles < 2000) {
                events += cycle(s, consumption(script, cycles, rng), &played);
                ++cycles;
                // Entries whose end lies before the played position are
                // finished; those ending beyond it are not.
                uint32_t before = 0, atOrBefore = 0;
                for (uint64_t end : q.ends) {
                    before += end < played.size();
                    atOrBefore += end <= played.size();
                }
                ASSERT_GE(events, before) << "cycle " << cycles;
                ASSERT_LE(events, atOrBefore) << "cycle " << cycles;
            }
            EXPECT_EQ(s.State(), AL_STOPPED);
            EXPECT_EQ(played, q.concat) << "the played bytes are the queue's bytes, in order, once";
            EXPECT_EQ(events, q.names.size()) << "one event per entry";
            EXPECT_EQ(s.GetProcessed(), q.names.size());
            for (ALuint name : q.names) {
                if (name == 0) continue;
                EXPECT_EQ(bufferOf(name)->PendingCount(), 0u);
                EXPECT_EQ(bufferOf(name)->QueueRefCount(), 1u);
            }
            deleteSource(s);
        }
    }
}

TEST_F(SourceTest, LoopingRepeatsTheQueueThenPlaysOutWhenLoopingEnds) {
    const Layout layout{"loop", {720, kNoName, 0, 500, 2}};
    for (Script script : kScripts) {
        SCOPED_TRACE(int(script));
        Queued q = makeQueue(layout, 7);
        CSource& s = newSource();
        ASSERT_EQ(s.QueueBuffers(ALsizei(q.names.size()), q.names.data()), AL_NO_ERROR);
        s.SetLooping(true);
        s.Play();
        std::mt19937 rng(3);
        std::vector<uint8_t> played;
        for (int i = 0; i < 60; ++i) {
            cycle(s, consumption(script, i, rng), &played);
            ASSERT_EQ(s.State(), AL_PLAYING);
            CSourceHold hold(s);
            ASSERT_LE(s.Queue().Finished(), q.names.size());
            ASSERT_EQ(s.GetProcessed(), 0u) << "nothing counts as processed while looping";
        }
        s.SetLooping(false);
        for (int i = 60; i < 400 && s.State() == AL_PLAYING; ++i) cycle(s, consumption(script, i, rng), &played);
        EXPECT_EQ(s.State(), AL_STOPPED);
        ASSERT_GT(played.size(), 3 * q.concat.size());
        EXPECT_EQ(played.size() % q.concat.size(), 0u) << "it stops at the end of a pass";
        for (std::size_t i = 0; i < played.size(); ++i)
            ASSERT_EQ(played[i], q.concat[i % q.concat.size()]) << "byte " << i;
        deleteSource(s);
    }
}

TEST_F(SourceTest, QueueRunningOutStopsInThePassThatTookTheLastByte) {
    ALuint a = makeBuffer(600, 1);
    CSource& s = newSource();
    ASSERT_EQ(s.QueueBuffers(1, &a), AL_NO_ERROR);
    s.Play();
    EXPECT_EQ(cycle(s, kChunk), 0u);
    EXPECT_EQ(s.Voice()->inputBytes, kChunk);
    // 120 bytes left: handed over, none consumed: the buffer is un-finished.
    EXPECT_EQ(cycle(s, 0), 0u);
    EXPECT_EQ(s.State(), AL_PLAYING);
    EXPECT_EQ(s.GetProcessed(), 0u);
    EXPECT_EQ(bufferOf(a)->GetState(), AL_PENDING);
    // Consumed whole: stopped in that pass.
    EXPECT_EQ(cycle(s, kChunk), 1u);
    EXPECT_EQ(s.State(), AL_STOPPED);
    EXPECT_EQ(bufferOf(a)->GetState(), AL_PROCESSED);
}

TEST_F(SourceTest, ChunkIsFiveMillisecondsRoundedUpToWholeFrames) {
    struct Case {
        ALenum format;
        int rate;
        uint32_t chunk;
    } cases[] = {
        {AL_FORMAT_MONO16, 44100, 442},  // 221 frames
        {AL_FORMAT_MONO16, 22050, 222},  // 111 frames
        {AL_FORMAT_STEREO16, 48000, 960},
        {AL_FORMAT_MONO8, 11025, 56},
        {AL_FORMAT_STEREO8, 8000, 80},
    };
    for (const Case& c : cases) {
        ALuint b = makeBuffer(4000, 2, c.format, c.rate);
        CSource& s = newSource();
        ASSERT_EQ(s.SetBuffer(b), AL_NO_ERROR);
        EXPECT_EQ(s.ChunkBytes(), c.chunk) << c.rate;
        deleteSource(s);
    }
}

TEST_F(SourceTest, MaximumGainZeroFeedsSilenceOfTheFormat) {
    for (ALenum format : {AL_FORMAT_MONO8, AL_FORMAT_MONO16}) {
        ALuint b = makeBuffer(4000, 5, format);
        CSource& s = newSource();
        ASSERT_EQ(s.SetBuffer(b), AL_NO_ERROR);
        ASSERT_TRUE(s.SetMaxGain(0.0f));
        s.Play();
        std::vector<uint8_t> played;
        cycle(s, 100000, &played);
        ASSERT_FALSE(played.empty());
        const uint8_t silence = format == AL_FORMAT_MONO8 ? 128 : 0;
        for (uint8_t byte : played) ASSERT_EQ(byte, silence);
        EXPECT_EQ(s.GetOffset(AL_BYTE_OFFSET), float(played.size())) << "the voice still plays on";
        deleteSource(s);
    }
}

TEST_F(SourceTest, EventIsSetOncePerFinishedBufferAndCountsWaitWithoutOne) {
    // 4 buffers of 10 ms at 48 kHz: chunks of 240 frames.
    std::vector<ALuint> names;
    for (int i = 0; i < 4; ++i) names.push_back(makeBuffer(960, 10 + i));
    CSource& s = newSource();
    ASSERT_EQ(s.QueueBuffers(4, names.data()), AL_NO_ERROR);
    s.Play();
    for (int i = 0; i < 4; ++i) {
        s.FillVoice();
        s.AccountAfterRender();  // the fake engine consumed everything
    }
    EXPECT_EQ(s.GetProcessed(), 2u) << "20 ms rendered and accounted";
    {
        CSourceHold hold(s);
        EXPECT_EQ(s.Queue().Finished(), 2u) << "two events waiting";
    }
    const os::EventPtr e = os::createEvent();
    s.SetEvent(e.get());
    s.SignalBufferEvents();
    os::Event* const list[1] = {e.get()};
    EXPECT_EQ(os::waitAny(list, 1, 0), 0) << "the event was set";
    {
        CSourceHold hold(s);
        EXPECT_EQ(s.Queue().Finished(), 0u);
    }
    s.SetEvent(nullptr);
}

// A first-pass limit: the first render pass after each play from stopped
// takes at most that many frames of the queue, and begins with the rest of
// the pass in silence of the format, whatever the engine consumes of each
// chunk; the offset does not count the silence, later passes and a pause
// start none, and a pass within the limit has none.
TEST_F(SourceTest, AFirstPassTakesNoMoreThanItsLimit) {
    struct Case {
        ALenum format;
        int rate;             // the source's
        uint32_t passFrames;  // the pass's, at 48 kHz
        uint32_t silence;     // frames of the source's
    } cases[] = {
        {AL_FORMAT_MONO16, 48000, 2000, 2000 - 700},
        {AL_FORMAT_MONO8, 48000, 2000, 2000 - 700},
        {AL_FORMAT_MONO16, 24000, 2000, 1000 - 700}, // 1000 frames of its own
        {AL_FORMAT_MONO16, 24000, 1200, 0},          // 600 of its own: within
        {AL_FORMAT_MONO16, 48000, 600, 0},
    };
    for (const Case& c : cases) {
        for (Script script : kScripts) {
            SCOPED_TRACE(testing::Message() << (c.format == AL_FORMAT_MONO8 ? "8-bit" : "16-bit") << " at " << c.rate
                                            << ", a pass of " << c.passFrames << ", script " << int(script));
            const uint32_t align = c.format == AL_FORMAT_MONO8 ? 1 : 2;
            const uint8_t silence = c.format == AL_FORMAT_MONO8 ? 128 : 0;
            ALuint b = makeBuffer(3000 * align, 9, c.format, c.rate);
            const std::vector<uint8_t> bytes = bufferBytes(b);
            CSource& s = newSource();
            ASSERT_EQ(s.SetBuffer(b), AL_NO_ERROR);
            ASSERT_TRUE(s.SetFirstPassLimit(700));
            EXPECT_EQ(s.FirstPassLimit(), 700);
            std::mt19937 rng(5);
            for (int start = 0; start < 2; ++start) {
                s.Play();
                std::vector<uint8_t> played;
                for (int i = 0; s.State() == AL_PLAYING && i < 400; ++i) {
                    s.BeginPass(c.passFrames, 48000); // only the first after Play counts
                    cycle(s, consumption(script, i, rng), &played);
                    if (played.size() <= c.silence * align) {
                        ASSERT_EQ(s.GetOffset(AL_BYTE_OFFSET), 0.0f) << "the silence is not the queue's";
                    }
                    if (i == 3) {
                        s.Pause();
                        s.Play();
                    }
                }
                EXPECT_EQ(s.State(), AL_STOPPED);
                ASSERT_EQ(played.size(), c.silence * align + bytes.size());
                for (std::size_t k = 0; k < played.size(); ++k) {
                    const uint8_t want = k < c.silence * align ? silence : bytes[k - c.silence * align];
                    ASSERT_EQ(played[k], want) << "byte " << k << " of start " << start;
                }
            }
            deleteSource(s);
        }
    }
    CSource& s = newSource();
    EXPECT_FALSE(s.SetFirstPassLimit(-1));
    EXPECT_FALSE(s.SetFirstPassLimit((1 << 24) + 1));
    EXPECT_EQ(s.FirstPassLimit(), 0) << "no limit at first";
    deleteSource(s);
}

// A buffer that plays the caller's memory: what is heard is the memory as it
// is when each chunk is taken, round and round when looping, and the offset
// walks the caller's bytes.
TEST_F(SourceTest, AnInPlaceBufferPlaysTheCallersMemoryAsItIsWhenTaken) {
    std::vector<uint8_t> ring(2000);
    for (std::size_t i = 0; i < ring.size(); ++i) ring[i] = uint8_t(i * 7 + 1);
    WaveFormatExtensible f{};
    f.format = {kWaveFormatPcm, 1, 48000, 96000, 2, 16, 0};
    ALuint b = 0;
    alGenBuffers(1, &b);
    alMrvBufferDataStatic(b, &f.format, ring.data(), ALsizei(ring.size()));
    CSource& s = newSource();
    ASSERT_EQ(s.SetBuffer(b), AL_NO_ERROR);
    s.SetLooping(true);
    ASSERT_TRUE(s.SetOffset(AL_BYTE_OFFSET, 1500));
    s.Play();
    std::vector<uint8_t> played, want;
    uint32_t at = 1500;
    for (int i = 0; i < 20; ++i) {
        // The caller writes the bytes about to be played.
        for (uint32_t k = 0; k < kChunk; ++k) ring[(at + k) % ring.size()] = uint8_t(i * 31 + k);
        for (uint32_t k = 0; k < kChunk; ++k) want.push_back(ring[(at + k) % ring.size()]);
        cycle(s, kChunk, &played);
        at = (at + kChunk) % uint32_t(ring.size());
        ASSERT_EQ(s.GetOffset(AL_BYTE_OFFSET), float(at));
    }
    EXPECT_EQ(played, want);
    s.Stop();
    deleteSource(s);
    // Deleted, it leaves the caller's memory to the caller (which frees it:
    // a buffer that freed it too would be a double free).
    alDeleteBuffers(1, &b);
    EXPECT_EQ(alIsBuffer(b), AL_FALSE);
}

// A buffer playing the caller's memory, refilled: while a source holds it
// the refill is refused and the source plays the memory it had; let go of,
// it takes other memory in place or a copy, and a source given it again
// plays exactly that, never the memory it held before.
TEST_F(SourceTest, ARefilledInPlaceBufferPlaysWhatItWasLastGiven) {
    WaveFormatExtensible f{};
    f.format = {kWaveFormatPcm, 1, 48000, 96000, 2, 16, 0};
    auto pattern = [](uint8_t seed) {
        std::vector<uint8_t> bytes(4 * kChunk);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(seed + i * 3);
        return bytes;
    };
    std::vector<uint8_t> first = pattern(1), second = pattern(2), copied = pattern(3);
    ALuint b = 0;
    alGenBuffers(1, &b);
    alMrvBufferDataStatic(b, &f.format, first.data(), ALsizei(first.size()));
    CSource& s = newSource();
    auto playWhole = [&] {
        std::vector<uint8_t> played;
        s.Play();
        while (s.State() == AL_PLAYING) cycle(s, kChunk, &played);
        return played;
    };
    ASSERT_EQ(s.SetBuffer(b), AL_NO_ERROR);
    EXPECT_EQ(playWhole(), first);
    // (No context here records errors: the buffer's state shows the refusal.)
    alMrvBufferDataStatic(b, &f.format, second.data(), ALsizei(second.size()));
    EXPECT_EQ(bufferOf(b)->Data(), first.data()) << "attached: refused";
    EXPECT_EQ(playWhole(), first) << "and the memory it had plays on";

    ASSERT_EQ(s.SetBuffer(0), AL_NO_ERROR);
    alMrvBufferDataStatic(b, &f.format, second.data(), ALsizei(second.size() / 2));
    ASSERT_EQ(bufferOf(b)->Data(), second.data());
    ASSERT_EQ(s.SetBuffer(b), AL_NO_ERROR);
    EXPECT_EQ(playWhole(), std::vector<uint8_t>(second.begin(), second.begin() + second.size() / 2))
        << "the new memory, as long as it was given";

    ASSERT_EQ(s.SetBuffer(0), AL_NO_ERROR);
    alMrvBufferData(b, &f.format, copied.data(), ALsizei(copied.size()));
    ASSERT_EQ(bufferBytes(b), copied);
    std::fill(second.begin(), second.end(), uint8_t(0x55));  // the caller's memory is its own again
    ASSERT_EQ(s.SetBuffer(b), AL_NO_ERROR);
    const std::vector<uint8_t> want = copied;
    std::fill(copied.begin(), copied.end(), uint8_t(0x66));
    EXPECT_EQ(playWhole(), want) << "a copy, not the caller's memory";
    deleteSource(s);
    alDeleteBuffers(1, &b);
}

} // namespace
} // namespace mrv::test
