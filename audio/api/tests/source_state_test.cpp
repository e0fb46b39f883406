// The state machine, the queue operations and offsets of a source on a fake
// host, and a randomised run that checks after every operation that each
// buffer's counts are exactly what the queues hold.
#include "audio/api/tests/source_fixture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace mrv::test {
namespace {

// What the queues hold of `b`: entries, and entries that must carry a
// pending mark (of an active source: all while looping, else from the index).
void expectCounts(const std::vector<CSource*>& sources, ALuint name, const char* where) {
    // The buffer is looked up once and matched by pointer against every entry of every live
    // source, so a 0 entry never counts towards it.
    CBuffer* b = bufferOf(name);
    uint32_t refs = 0, pending = 0;
    for (CSource* s : sources) {
        // Queue, state and voice of each source are read inside one CSourceHold, so the counts
        // compared below come from a single consistent view of that source.
        CSourceHold hold(*s);
        const CSourceQueue& q = s->Queue();
        const ALenum state = s->State();
        // Paused counts as active: a paused source keeps its voice attached and its pending marks,
        // just as a playing one does.
        const bool active = state == AL_PLAYING || state == AL_PAUSED;
        for (std::size_t i = 0; i < q.Length(); ++i) {
            if (q.Entry(i).buffer != b) continue;
            ++refs;
            // Looping, every entry will play again and so carries a mark; otherwise only entries
            // from the current index on do. Example: queue [b, b, c] at index 1, not looping,
            // gives b two refs and one pending mark.
            if (active && (q.Looping() || i >= q.Index())) ++pending;
        }
        // Index may equal Length once playback has passed the last entry, so the cursor is only
        // checked while an entry exists at Index.
        ASSERT_LE(q.Index(), q.Length()) << where;
        ASSERT_LE(q.Finished(), q.Length()) << where;
        if (q.Index() < q.Length()) {
            // The cursor is the byte position inside the current entry; it may sit at the entry's
            // end but never past it.
            ASSERT_LE(q.Cursor(), q.Entry(q.Index()).size) << where;
        }
        // Even after an injected host failure, a stopped or initial source must hold no voice, and
        // a playing or paused one must hold one.
        ASSERT_EQ(s->Voice()->state != kVoiceDetached, active) << where << ": attached exactly while active";
    }
    // The totals span all live sources, because one buffer can sit in several queues at once and
    // several times in one queue.
    ASSERT_EQ(b->QueueRefCount(), refs) << where << " buffer " << name;
    ASSERT_EQ(b->PendingCount(), pending) << where << " buffer " << name;
}

// Six seeds, each running 3000 random operations over three sources that share a pool of six
// buffers, with every buffer's counts rechecked after each operation.
TEST_F(SourceTest, RandomOperationsNeverLetTheBufferCountsDrift) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::vector<ALuint> pool;
        // The sizes give a buffer of no bytes, one of exactly one 48 kHz mono chunk, one of two
        // chunks, and ones that end inside a chunk; each gets its own seed.
        for (uint32_t size : {0u, 2u, 480u, 700u, 960u, 1500u}) pool.push_back(makeBuffer(size, seed * 10 + size));
        std::vector<CSource*> live;
        for (int i = 0; i < 3; ++i) live.push_back(&newSource());
        auto pick = [&](std::size_t n) { return std::size_t(rng() % n); };
        for (int step = 0; step < 3000; ++step) {
            CSource& s = *live[pick(live.size())];
            // Each host service fails with odds of 1 in 20 during this step only; the flags are
            // cleared right after the operation, so the checks and the next step see a working
            // host.
            host_.failAttach = pick(20) == 0;
            host_.failPlay = pick(20) == 0;
            host_.failDetach = pick(20) == 0;
            // pick(14) gives 0 to 13; values 9, 10, 11 and 13 have no case and fall to the
            // default, so about four steps in fourteen run an engine cycle.
            const int op = int(pick(14));
            switch (op) {
            case 0: s.Play(); break;
            case 1: s.Stop(); break;
            case 2: s.Pause(); break;
            case 3: s.Rewind(); break;
            // Offsets up to 4999 may land inside the queue, at its end or beyond it; a refused
            // offset must leave the counts as they were.
            case 4: s.SetOffset(AL_BYTE_OFFSET, double(pick(5000))); break;
            case 5: {
                ALuint names[3];
                const std::size_t n = 1 + pick(3);
                // One name in five is 0, which queues an empty entry; a call refused as a whole,
                // for a format mismatch or a static source, must change no counts.
                for (std::size_t i = 0; i < n; ++i) names[i] = pick(5) == 0 ? 0 : pool[pick(pool.size())];
                s.QueueBuffers(ALsizei(n), names);
                break;
            }
            case 6: {
                ALuint out[2];
                // n is 1 or 2, which fits out; asking for more entries than are processed is
                // refused and must change nothing.
                s.UnqueueBuffers(ALsizei(1 + pick(2)), out);
                break;
            }
            case 7: s.SetLooping(pick(2) == 0); break;
            case 8: s.SetBuffer(pick(4) == 0 ? 0 : pool[pick(pool.size())]); break;
            case 12: {
                // Detach is made to succeed before the source is deleted, and the replacement
                // takes the same slot so that three sources stay live.
                host_.failDetach = false;
                const std::size_t at = std::size_t(std::find(live.begin(), live.end(), &s) - live.begin());
                deleteSource(s);
                live[at] = &newSource();
                break;
            }
            // The cycle consumes 0, 240 or 480 bytes: none, half or all of a 48 kHz mono chunk.
            default: cycle(s, uint32_t(pick(3)) * 240); break;
            }
            host_.failAttach = host_.failPlay = host_.failDetach = false;
            for (ALuint name : pool) {
                expectCounts(live, name, ("op " + std::to_string(op) + " step " + std::to_string(step)).c_str());
                // A failed ASSERT inside expectCounts returns only from that helper, so the test
                // stops here at the first drift instead of reporting it thousands of times.
                if (HasFatalFailure()) return;
            }
        }
        // Once every source is deleted, no buffer may keep a queue ref or a pending mark.
        for (CSource* s : live) deleteSource(*s);
        for (ALuint name : pool) {
            EXPECT_EQ(bufferOf(name)->QueueRefCount(), 0u);
            EXPECT_EQ(bufferOf(name)->PendingCount(), 0u);
        }
    }
}

// Without any buffer a play does nothing; a queue without data (empty
// entries, buffers never filled or of no bytes) plays out at once, every
// entry processed and unqueued as a streaming source's are.
TEST_F(SourceTest, PlayWithoutBuffersDoesNothingAndAQueueWithoutDataPlaysOutAtOnce) {
    CSource& s = newSource();
    s.Play();
    EXPECT_EQ(s.State(), AL_INITIAL) << "no buffer: nothing happens";
    ALuint zero = makeBuffer(0, 1);
    ASSERT_EQ(s.SetBuffer(zero), AL_NO_ERROR);
    s.Play();
    // A source holding only a buffer of no bytes goes straight to stopped without ever asking the
    // host for a voice.
    EXPECT_EQ(s.State(), AL_STOPPED) << "only a zero-size buffer";
    EXPECT_EQ(host_.attaches, 0);

    const ALuint never = makeEmptyBuffer();
    // Three queues with no data: only empty entries, a never-filled buffer before one, and a
    // zero-size buffer before one.
    const std::vector<ALuint> queues[] = {{0, 0, 0}, {never, 0}, {zero, 0}};
    for (const std::vector<ALuint>& names : queues) {
        CSource& q = newSource();
        ASSERT_EQ(q.QueueBuffers(ALsizei(names.size()), names.data()), AL_NO_ERROR);
        ALuint out[3] = {};
        // Before a play nothing is processed, so even one entry is more than can be unqueued.
        EXPECT_EQ(q.UnqueueBuffers(1, out), AL_INVALID_VALUE) << "none processed before the play";
        q.Play();
        EXPECT_EQ(q.State(), AL_STOPPED);
        EXPECT_EQ(q.GetProcessed(), names.size()) << "every entry processed";
        ASSERT_EQ(q.UnqueueBuffers(ALsizei(names.size()), out), AL_NO_ERROR);
        // Unqueued names come back in queue order, with each empty entry returned as 0.
        EXPECT_EQ(std::vector<ALuint>(out, out + names.size()), names) << "each entry unqueued, in order";
        EXPECT_EQ(q.QueueLength(), 0u);
        // A zero-size buffer fixed a format: the source streams, with
        // nothing processed now; the others are undetermined again.
        EXPECT_EQ(q.UnqueueBuffers(1, out), q.Type() == AL_STREAMING ? AL_INVALID_VALUE : AL_INVALID_OPERATION);
        EXPECT_EQ(host_.attaches, 0);
        deleteSource(q);
    }
    // The zero-size buffer is still set on the first source, which stopped, so its state reads
    // processed.
    EXPECT_EQ(bufferOf(zero)->GetState(), AL_PROCESSED) << "still attached to the first source";
}

TEST_F(SourceTest, StateMachineAndItsVoice) {
    ALuint b = makeBuffer(4800, 1);
    CSource& s = newSource();
    ASSERT_EQ(s.SetBuffer(b), AL_NO_ERROR);
    EXPECT_EQ(s.Type(), AL_STATIC);
    s.Pause();
    EXPECT_EQ(s.State(), AL_INITIAL) << "pause only from playing";
    s.Play();
    EXPECT_EQ(s.State(), AL_PLAYING);
    EXPECT_EQ(host_.attaches, 1);
    EXPECT_TRUE(host_.lastWant3D) << "a mono source is 3D-processed";
    EXPECT_EQ(bufferOf(b)->GetState(), AL_PENDING);
    s.Pause();
    EXPECT_EQ(s.State(), AL_PAUSED);
    s.Play();
    EXPECT_EQ(s.State(), AL_PLAYING);
    EXPECT_EQ(host_.attaches, 1) << "resumed, not attached again";
    cycle(s, 480);
    s.Play();
    // A cycle of 480 bytes moved the offset, and a second Play while playing sends it back to 0.
    EXPECT_EQ(s.GetOffset(AL_BYTE_OFFSET), 0.0f) << "play while playing restarts";
    s.Stop();
    EXPECT_EQ(s.State(), AL_STOPPED);
    EXPECT_EQ(host_.detaches, 1);
    EXPECT_EQ(bufferOf(b)->GetState(), AL_PROCESSED);
    // A rewind of a stopped source leaves the buffer queued but unmarked; a second rewind of an
    // initial source changes nothing.
    s.Rewind();
    EXPECT_EQ(s.State(), AL_INITIAL);
    EXPECT_EQ(bufferOf(b)->GetState(), AL_PROCESSED) << "queued, not pending";
    s.Rewind();
    EXPECT_EQ(s.State(), AL_INITIAL);
}

TEST_F(SourceTest, EngineFailuresLeaveConsistentStates) {
    ALuint b = makeBuffer(4800, 1);
    CSource& s = newSource();
    ASSERT_EQ(s.SetBuffer(b), AL_NO_ERROR);
    // A play that cannot start says so (AL_OUT_OF_MEMORY) and stands
    // stopped, never initial: a caller waiting for AL_STOPPED gets it.
    struct Case {
        const char* what;
        bool paused;     // played and paused first
        bool voiceGone;  // the engine no longer holds its voice (a rebuild of the output failed)
        bool failAttach, failPlay, failDetach;
        ALenum state;
    } cases[] = {
        {"attach fails", false, false, true, false, false, AL_STOPPED},
        {"play fails", false, false, false, true, false, AL_STOPPED},
        {"a paused source cannot resume", true, false, false, true, false, AL_STOPPED},
        {"its voice is off the engine: nothing to detach", true, true, false, true, true, AL_STOPPED},
        // Paused, where a later play or stop finds it.
        {"the engine keeps a voice it cannot play", true, false, false, true, true, AL_PAUSED},
    };
    // All the cases run on one source, so each starts from whatever state the previous case left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.paused) {
            ASSERT_EQ(s.Play(), AL_NO_ERROR);
            s.Pause();
            ASSERT_EQ(s.State(), AL_PAUSED);
        }
        // This simulates the engine having lost the voice while the source still counts as paused.
        if (c.voiceGone) s.Voice()->state = kVoiceDetached;
        host_.failAttach = c.failAttach;
        host_.failPlay = c.failPlay;
        host_.failDetach = c.failDetach;
        // Every case returns AL_OUT_OF_MEMORY; only the resulting state differs.
        EXPECT_EQ(s.Play(), AL_OUT_OF_MEMORY);
        EXPECT_EQ(s.State(), c.state);
        if (c.state == AL_STOPPED) {
            EXPECT_EQ(s.Voice()->state, kVoiceDetached);
            EXPECT_EQ(bufferOf(b)->PendingCount(), 0u) << "no mark left behind";
        }
        host_.failAttach = host_.failPlay = host_.failDetach = false;
    }
    // The last case left the source paused, so this play resumes it with a working host.
    EXPECT_EQ(s.Play(), AL_NO_ERROR);
    host_.failDetach = true;
    // With detach failing, neither Stop nor Rewind changes the state; once detach works again,
    // Rewind reaches initial and clears the mark.
    s.Stop();
    EXPECT_EQ(s.State(), AL_PLAYING) << "detach failed: nothing changes";
    s.Rewind();
    EXPECT_EQ(s.State(), AL_PLAYING);
    host_.failDetach = false;
    s.Rewind();
    EXPECT_EQ(s.State(), AL_INITIAL);
    EXPECT_EQ(bufferOf(b)->PendingCount(), 0u);
}

TEST_F(SourceTest, RewindOfAStoppedSourceTakesNoOtherSourcesMarks) {
    ALuint b = makeBuffer(4800, 1);
    CSource& playing = newSource();
    CSource& stopped = newSource();
    ASSERT_EQ(playing.SetBuffer(b), AL_NO_ERROR);
    ASSERT_EQ(stopped.SetBuffer(b), AL_NO_ERROR);
    // One mark comes from the playing source; the stopped source is given an offset and looping
    // and then rewound, and that must not remove the other source's mark.
    playing.Play();
    ASSERT_TRUE(stopped.SetOffset(AL_BYTE_OFFSET, 100));
    stopped.SetLooping(true);
    stopped.Rewind();
    EXPECT_EQ(bufferOf(b)->PendingCount(), 1u);
    EXPECT_EQ(bufferOf(b)->GetState(), AL_PENDING) << "still playing on the other source";
}

TEST_F(SourceTest, SetBufferRules) {
    ALuint b = makeBuffer(4800, 1);
    ALuint noData = makeEmptyBuffer();
    CSource& s = newSource();
    EXPECT_EQ(s.SetBuffer(0xDEAD), AL_INVALID_VALUE);
    // A buffer with no data is refused, just like an unknown name, and the source stays
    // undetermined and empty.
    EXPECT_EQ(s.SetBuffer(noData), AL_INVALID_VALUE);
    EXPECT_EQ(s.Type(), AL_UNDETERMINED);
    EXPECT_EQ(s.QueueLength(), 0u);
    ASSERT_EQ(s.SetBuffer(b), AL_NO_ERROR);
    EXPECT_EQ(bufferOf(b)->QueueRefCount(), 1u);
    s.Play();
    EXPECT_EQ(s.SetBuffer(b), AL_INVALID_OPERATION) << "not while playing";
    // When the name is unknown, that error wins over the not-while-playing error.
    EXPECT_EQ(s.SetBuffer(0xDEAD), AL_INVALID_VALUE) << "the name is checked first";
    s.Stop();
    // Once stopped, SetBuffer(0) empties the queue, resets the type and releases the buffer's ref.
    EXPECT_EQ(s.SetBuffer(0), AL_NO_ERROR);
    EXPECT_EQ(s.Type(), AL_UNDETERMINED);
    EXPECT_EQ(bufferOf(b)->QueueRefCount(), 0u);
    // A stopped streaming source becomes static.
    ALuint q[2] = {b, b};
    ASSERT_EQ(s.QueueBuffers(2, q), AL_NO_ERROR);
    EXPECT_EQ(s.Type(), AL_STREAMING);
    ASSERT_EQ(s.SetBuffer(b), AL_NO_ERROR);
    EXPECT_EQ(s.Type(), AL_STATIC);
    // SetBuffer replaces both queued entries with one, so b drops from two refs to one.
    EXPECT_EQ(s.QueueLength(), 1u);
    EXPECT_EQ(bufferOf(b)->QueueRefCount(), 1u);
}

TEST_F(SourceTest, QueueingChecksNamesTypeAndFormat) {
    ALuint mono = makeBuffer(960, 1);
    ALuint mono2 = makeBuffer(480, 2);
    ALuint stereo = makeBuffer(960, 3, AL_FORMAT_STEREO16);
    ALuint slow = makeBuffer(960, 4, AL_FORMAT_MONO16, 22050);
    ALuint noData = makeEmptyBuffer();
    CSource& s = newSource();
    {
        ALuint names[] = {mono, 0xBEEF};
        // One bad name refuses the whole call; not even the valid first name is queued.
        EXPECT_EQ(s.QueueBuffers(2, names), AL_INVALID_NAME);
        EXPECT_EQ(s.QueueLength(), 0u);
    }
    {
        ALuint names[] = {mono, stereo};
        EXPECT_EQ(s.QueueBuffers(2, names), AL_INVALID_OPERATION) << "formats differ within the call";
        EXPECT_EQ(s.QueueLength(), 0u);
        EXPECT_EQ(s.Type(), AL_UNDETERMINED);
    }
    {
        ALuint names[] = {noData, 0, noData};
        // Entries of a buffer without data are queued but give it no ref, and no format is fixed
        // yet.
        EXPECT_EQ(s.QueueBuffers(3, names), AL_NO_ERROR) << "nothing has a format yet";
        EXPECT_EQ(s.Type(), AL_UNDETERMINED);
        EXPECT_EQ(bufferOf(noData)->QueueRefCount(), 0u);
    }
    {
        ALuint names[] = {0, mono, 0, mono2};
        EXPECT_EQ(s.QueueBuffers(4, names), AL_NO_ERROR);
        EXPECT_EQ(s.Type(), AL_STREAMING);
        // The three earlier entries plus these four make seven.
        EXPECT_EQ(s.QueueLength(), 7u);
    }
    for (ALuint other : {stereo, slow, noData}) {
        // Once the queue is streaming mono 16-bit at 48 kHz, a stereo buffer, one at 22.05 kHz and
        // one with no format are all refused.
        EXPECT_EQ(s.QueueBuffers(1, &other), AL_INVALID_OPERATION) << "a streaming queue keeps one format";
        EXPECT_EQ(s.QueueLength(), 7u);
    }
    // The buffer queued without data gets data later: it stays an empty
    // entry and its counts are untouched by this queue.
    const uint8_t bytes[960] = {};
    alBufferData(noData, AL_FORMAT_MONO16, bytes, 960, 48000);
    s.Play();
    // noData got its data after it was queued, so its entry stays empty and carries no mark; mono
    // was queued once and so has one mark.
    EXPECT_EQ(bufferOf(noData)->PendingCount(), 0u);
    EXPECT_EQ(bufferOf(mono)->PendingCount(), 1u);
    CSource& fixed = newSource();
    ASSERT_EQ(fixed.SetBuffer(mono), AL_NO_ERROR);
    EXPECT_EQ(fixed.QueueBuffers(1, &mono), AL_INVALID_OPERATION) << "not onto a static source";
}

TEST_F(SourceTest, AStreamingSourceWithAnEmptyQueueTakesTheNextFormat) {
    // A music source reused for the next track: 22.05 kHz mono played out,
    // stopped and unqueued, then 44.1 kHz stereo.
    ALuint first = makeBuffer(444, 1, AL_FORMAT_MONO16, 22050);
    ALuint next = makeBuffer(1764, 2, AL_FORMAT_STEREO16, 44100);
    ALuint mono = makeBuffer(480, 3);
    CSource& s = newSource();
    ASSERT_EQ(s.QueueBuffers(1, &first), AL_NO_ERROR);
    s.Play();
    while (s.State() == AL_PLAYING) cycle(s, 1u << 20);
    EXPECT_EQ(s.QueueBuffers(1, &next), AL_INVALID_OPERATION) << "the queue still holds the old track";
    ALuint out = 0;
    ASSERT_EQ(s.UnqueueBuffers(1, &out), AL_NO_ERROR);
    EXPECT_EQ(s.Type(), AL_STREAMING);
    ASSERT_EQ(s.QueueBuffers(1, &next), AL_NO_ERROR);
    EXPECT_EQ(s.Type(), AL_STREAMING);
    // 44100 × 0.005 = 220.5 frames, rounded up to 221; at 4 bytes per stereo 16-bit frame that is
    // 884 bytes.
    EXPECT_EQ(s.ChunkBytes(), 4u * 221) << "5 ms of 44.1 kHz stereo";
    EXPECT_FALSE(s.Is3DProcessed()) << "stereo is not positioned";
    EXPECT_EQ(s.QueueBuffers(1, &mono), AL_INVALID_OPERATION) << "and now that format binds";
    std::vector<uint8_t> played;
    s.Play();
    while (s.State() == AL_PLAYING) cycle(s, 1u << 20, &played);
    EXPECT_EQ(played.size(), 1764u);
    // Only empty entries left behind do not bind a format either.
    ASSERT_EQ(s.UnqueueBuffers(1, &out), AL_NO_ERROR);
    ALuint zero = 0;
    ASSERT_EQ(s.QueueBuffers(1, &zero), AL_NO_ERROR);
    // With only an empty entry left, the mono buffer is taken, which also makes the source
    // 3D-processed again.
    EXPECT_EQ(s.QueueBuffers(1, &mono), AL_NO_ERROR);
    EXPECT_TRUE(s.Is3DProcessed());
}

TEST_F(SourceTest, UnqueueingTakesProcessedEntriesOnly) {
    std::vector<ALuint> names = {makeBuffer(480, 1), 0, makeBuffer(480, 2), makeBuffer(480, 3)};
    CSource& s = newSource();
    ALuint out[4] = {};
    // With nothing queued the source is not streaming, so the unqueue is refused as an invalid
    // operation.
    EXPECT_EQ(s.UnqueueBuffers(1, out), AL_INVALID_OPERATION) << "not streaming";
    ASSERT_EQ(s.QueueBuffers(4, names.data()), AL_NO_ERROR);
    s.Play();
    cycle(s, 480);
    cycle(s, 480);
    // Two cycles of 480 bytes finish the first buffer, the empty entry right after it, and the
    // second buffer: three processed.
    ASSERT_EQ(s.GetProcessed(), 3u);  // the empty entry passed with the first buffer
    // Four exceeds the three processed, so nothing is unqueued and the queue keeps all four.
    EXPECT_EQ(s.UnqueueBuffers(4, out), AL_INVALID_VALUE);
    EXPECT_EQ(s.QueueLength(), 4u);
    s.SetLooping(true);
    EXPECT_EQ(s.UnqueueBuffers(1, out), AL_INVALID_OPERATION) << "not while looping";
    s.SetLooping(false);
    EXPECT_EQ(s.UnqueueBuffers(2, out), AL_NO_ERROR);
    EXPECT_EQ(out[0], names[0]);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(s.GetProcessed(), 1u);
    EXPECT_EQ(bufferOf(names[0])->QueueRefCount(), 0u);
    // The buffer, now in no queue, reads unused.
    EXPECT_EQ(bufferOf(names[0])->GetState(), AL_UNUSED);
    EXPECT_EQ(s.UnqueueBuffers(1, out), AL_NO_ERROR);
    EXPECT_EQ(out[0], names[2]);
    // The current buffer is the first unfinished entry, the fourth one.
    EXPECT_EQ(s.GetCurrentBuffer(), names[3]);
}

TEST_F(SourceTest, OffsetsAreWholeFramesInsideTheQueue) {
    // Two 50 ms buffers of 48 kHz mono 16-bit: 4800 bytes each, 96000 bytes/s.
    ALuint names[2] = {makeBuffer(4800, 1), makeBuffer(4800, 2)};
    CSource& s = newSource();
    EXPECT_FALSE(s.SetOffset(AL_BYTE_OFFSET, 0)) << "undetermined";
    EXPECT_EQ(s.GetOffset(AL_BYTE_OFFSET), 0.0f);
    ASSERT_EQ(s.QueueBuffers(2, names), AL_NO_ERROR);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        ALenum parameter;
        double value;
        bool accepted;
        uint64_t bytes;
    } cases[] = {
        {AL_BYTE_OFFSET, 7200, true, 7200},   // 1.5 buffers: the second, in the middle
        {AL_BYTE_OFFSET, 7201, true, 7200},   // inside a frame: taken down to it
        {AL_SAMPLE_OFFSET, 3600, true, 7200},
        {AL_SEC_OFFSET, 0.075, true, 7200},
        {AL_BYTE_OFFSET, 4800, true, 4800},   // the first byte of the second buffer
        {AL_BYTE_OFFSET, 9599, true, 9598},
        {AL_BYTE_OFFSET, 0, true, 0},
        {AL_BYTE_OFFSET, 9600, false, 0},     // the end is not inside
        {AL_SEC_OFFSET, 0.1, false, 0},
        {AL_SAMPLE_OFFSET, 1e10, false, 0},
        {AL_BYTE_OFFSET, 1e30, false, 0},
        {AL_BYTE_OFFSET, -1, false, 0},
        {AL_BYTE_OFFSET, nan, false, 0},
        {AL_SEC_OFFSET, inf, false, 0},
        {AL_SAMPLE_OFFSET, -inf, false, 0},
    };
    // Each case starts from offset 2, so a refused value shows up as 2 unchanged.
    for (const Case& c : cases) {
        ASSERT_TRUE(s.SetOffset(AL_BYTE_OFFSET, 2));
        EXPECT_EQ(s.SetOffset(c.parameter, c.value), c.accepted) << c.parameter << " " << c.value;
        CSourceHold hold(s);
        // PlayedBytes counts from the start of the queue. For example, 0.075 s × 96000 bytes/s =
        // 7200, and 3600 samples × 2 bytes = 7200; 9599 rounds down to the frame at 9598; 0.1 s is
        // 9600, the end, and is refused.
        EXPECT_EQ(s.Queue().PlayedBytes(), c.accepted ? c.bytes : 2u) << c.parameter << " " << c.value;
    }
    ASSERT_TRUE(s.SetOffset(AL_BYTE_OFFSET, 7200));
    EXPECT_EQ(s.GetCurrentBuffer(), names[1]);
    EXPECT_EQ(s.GetOffset(AL_BYTE_OFFSET), 7200.0f);
    EXPECT_EQ(s.GetOffset(AL_SAMPLE_OFFSET), 3600.0f);
    EXPECT_FLOAT_EQ(s.GetOffset(AL_SEC_OFFSET), 0.075f);
    // The next play starts there.
    s.Play();
    std::vector<uint8_t> played;
    cycle(s, 480, &played);
    const auto second = bufferBytes(names[1]);
    ASSERT_EQ(played.size(), 480u);
    // 7200 minus the first buffer's 4800 leaves the play starting 2400 bytes into the second
    // buffer.
    EXPECT_TRUE(std::equal(played.begin(), played.end(), second.begin() + 2400));
    EXPECT_EQ(bufferOf(names[0])->GetState(), AL_PROCESSED) << "skipped, not pending";
    // While playing, the passed entries count as finished.
    ASSERT_TRUE(s.SetOffset(AL_BYTE_OFFSET, 100));
    // Going back to 100 and then forward to 5000 passes the first buffer again while playing,
    // which finishes it once more.
    ASSERT_TRUE(s.SetOffset(AL_BYTE_OFFSET, 5000));
    {
        CSourceHold hold(s);
        EXPECT_EQ(s.Queue().Finished(), 1u) << "the first buffer, passed again";
    }
    EXPECT_EQ(bufferOf(names[0])->GetState(), AL_PROCESSED);
    EXPECT_EQ(bufferOf(names[1])->GetState(), AL_PENDING);
}

TEST_F(SourceTest, ByteOffsetsBeyondFloatPrecisionStayExact) {
    // 8-bit mono: one byte a frame, so no frame rounding hides an error.
    const uint32_t size = 17000000;
    ALuint big = makeBuffer(size, 9, AL_FORMAT_MONO8, 11025);
    CSource& s = newSource();
    ASSERT_EQ(s.SetBuffer(big), AL_NO_ERROR);
    // 16777217 is 2^24 + 1, the first integer a float cannot hold, so the offset must be carried
    // without a float.
    ASSERT_TRUE(s.SetOffset(AL_BYTE_OFFSET, 16777217.0));
    CSourceHold hold(s);
    EXPECT_EQ(s.Queue().PlayedBytes(), 16777217u) << "a float would have made it 16777216";
}

TEST_F(SourceTest, FormatsWhoseChunkCannotBeFedAreRefused) {
    // 8 channels of 128-bit samples: 128-byte frames. At 48 kHz a chunk is
    // 30720 bytes; at 192 kHz it would be 122880, past the work buffer. The
    // buffer calls take neither such samples nor 0 Hz: the buffers are
    // filled behind them, so that the source's own guard is what is tested.
    struct Case {
        uint32_t rate;
        ALenum expect;
    } cases[] = {{48000, AL_NO_ERROR}, {192000, AL_INVALID_OPERATION}, {0, AL_INVALID_OPERATION}};
    for (const Case& c : cases) {
        WaveFormatExtensible f{};
        // 8 channels of 16-byte samples make 128-byte frames. At 48 kHz a 5 ms chunk is 240 frames
        // × 128 = 30720 bytes; at 0 Hz no chunk can be formed.
        f.format = {kWaveFormatIeeeFloat, 8, c.rate, c.rate * 128, 128, 128, 0};
        std::vector<uint8_t> bytes(128 * 10);
        ALuint b = makeEmptyBuffer();
        // Store fills the buffer directly, bypassing the buffer calls that would refuse this
        // format.
        ASSERT_TRUE(bufferOf(b)->Store(f, bytes.data(), uint32_t(bytes.size())));
        CSource& fixed = newSource();
        CSource& streamed = newSource();
        EXPECT_EQ(fixed.SetBuffer(b), c.expect) << c.rate;
        EXPECT_EQ(streamed.QueueBuffers(1, &b), c.expect) << c.rate;
        // When accepted, both sources hold a ref; when refused, neither does.
        EXPECT_EQ(bufferOf(b)->QueueRefCount(), c.expect == AL_NO_ERROR ? 2u : 0u);
        deleteSource(fixed);
        deleteSource(streamed);
    }
}

} // namespace
} // namespace mrv::test
