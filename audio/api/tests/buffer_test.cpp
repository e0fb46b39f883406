// Buffers: registry, names, data and format acceptance, properties, deletion.
#include "audio/api/buffer.h"
#include "audio/api/tests/api_fixture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

namespace mrv::test {
namespace {

class BufferTest : public ApiTest {
protected:
    // Every buffer test runs with a current context on the speakers, since alGetError reads errors
    // from the current context and a call without one records nothing.
    void SetUp() override {
        ApiTest::SetUp();
        ASSERT_NE(currentContextOnSpeakers(), nullptr);  // so that errors are recorded
    }
    ALuint gen() {
        ALuint name = 0;
        alGenBuffers(1, &name);
        return name;
    }
    // Starts from -99 so that a query which writes nothing shows up as -99 instead of a plausible
    // 0.
    ALint geti(ALuint name, ALenum p) {
        ALint v = -99;
        alGetBufferi(name, p, &v);
        return v;
    }
    // Zeroed sample memory, 4096 bytes; the pointer-probe tests also treat it as the only readable
    // region.
    uint8_t data_[4096] = {};
};

TEST_F(BufferTest, NamesAreDistinctNonZeroAndValidatedByLookup) {
    ALuint names[5] = {};
    alGenBuffers(5, names);
    ASSERT_EQ(alGetError(), AL_NO_ERROR);
    std::set<ALuint> seen(names, names + 5);
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen.count(0), 0u);
    for (ALuint n : names) EXPECT_EQ(alIsBuffer(n), AL_TRUE);
    // Name 0 is reported as a buffer even though alGenBuffers never hands it out.
    EXPECT_EQ(alIsBuffer(0), AL_TRUE);
    alDeleteBuffers(5, names);
    ASSERT_EQ(alGetError(), AL_NO_ERROR);
    for (ALuint n : names) EXPECT_EQ(alIsBuffer(n), AL_FALSE) << "a deleted name is not a buffer";
    ALuint fresh = gen();
    // Checked right after deleting five names, so the registry must not reuse any of them for the
    // next buffer.
    EXPECT_EQ(seen.count(fresh), 0u) << "names are not handed out again at once";
    EXPECT_EQ(alIsBuffer(fresh + 1000), AL_FALSE);
}

TEST_F(BufferTest, GenAndDeleteArgumentRules) {
    // A count of 0 with a null array is a no-op for both calls, not an error.
    alGenBuffers(0, nullptr);
    alDeleteBuffers(0, nullptr);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    alGenBuffers(1, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alGenBuffers(-1, reinterpret_cast<ALuint*>(data_));
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alDeleteBuffers(2, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    // Only data_ is memory here: a count reaching past it is refused (and on
    // a 32-bit system its byte size must not wrap into a small probe).
    os::host::setPointerProbe([&](const void* p, std::size_t n, bool) {
        auto* a = static_cast<const uint8_t*>(p);
        return a < data_ || n > sizeof data_ || a + n > data_ + sizeof data_;
    });
    // 0x7FFFFFFF names of 4 bytes each reach far past data_.
    alDeleteBuffers(0x7FFFFFFF, reinterpret_cast<ALuint*>(data_));
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    // 0x40000001 * 4 is 0x100000004, which wraps to 4 in 32 bits; the call must still be refused
    // and not probe just 4 bytes.
    alDeleteBuffers(0x40000001, reinterpret_cast<ALuint*>(data_));
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    // An unwritable array: nothing is made.
    os::host::setPointerProbe([&](const void* p, std::size_t, bool) { return p == data_; });
    alGenBuffers(2, reinterpret_cast<ALuint*>(data_));
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
}

// Each case uses a fresh buffer. A refused call leaves it reporting 0 for frequency, bits,
// channels and size, and size must be a whole number of frames: MONO16 needs multiples of 2,
// STEREO16 multiples of 4.
TEST_F(BufferTest, BufferDataAcceptanceTable) {
    struct Case {
        ALenum format;
        ALsizei size;
        ALsizei frequency;
        ALenum error;
        ALint bits, channels;
    } cases[] = {
        {AL_FORMAT_MONO8, 7, 22050, AL_NO_ERROR, 8, 1},
        {AL_FORMAT_MONO16, 6, 22050, AL_NO_ERROR, 16, 1},
        {AL_FORMAT_MONO16, 5, 22050, AL_INVALID_VALUE, 0, 0},
        {AL_FORMAT_STEREO8, 6, 44100, AL_NO_ERROR, 8, 2},
        {AL_FORMAT_STEREO16, 8, 44100, AL_NO_ERROR, 16, 2},
        {AL_FORMAT_STEREO16, 6, 44100, AL_INVALID_VALUE, 0, 0},  // alignment 4
        {AL_FORMAT_STEREO16, 0, 44100, AL_NO_ERROR, 16, 2},      // empty data is data
        // The rates voices play: 100 to 192,000 Hz.
        {AL_FORMAT_MONO16, 2, 192000, AL_NO_ERROR, 16, 1},
        {AL_FORMAT_MONO16, 2, 192001, AL_INVALID_VALUE, 0, 0},
        {AL_FORMAT_MONO16, 2, 100, AL_NO_ERROR, 16, 1},
        {AL_FORMAT_MONO16, 2, 99, AL_INVALID_VALUE, 0, 0},
        {AL_FORMAT_MONO16, 2, 50, AL_INVALID_VALUE, 0, 0},
        {AL_FORMAT_MONO16, 2, 1, AL_INVALID_VALUE, 0, 0},
        {AL_FORMAT_MONO16, 2, 0, AL_INVALID_VALUE, 0, 0},
        {AL_FORMAT_MONO16, 2, -1, AL_INVALID_VALUE, 0, 0},
        {0x10010, 4, 44100, AL_INVALID_VALUE, 0, 0},             // other libraries' float format
        {AL_FORMAT_MONO16, -2, 44100, AL_INVALID_VALUE, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << std::dec << " size " << c.size << " rate "
                                        << c.frequency);
        ALuint b = gen();
        alBufferData(b, c.format, data_, c.size, c.frequency);
        EXPECT_EQ(alGetError(), c.error);
        bool ok = c.error == AL_NO_ERROR;
        // The frequency and size expected are the case's own values only when the call is
        // accepted; otherwise they are 0.
        EXPECT_EQ(geti(b, AL_FREQUENCY), ok ? c.frequency : 0);
        EXPECT_EQ(geti(b, AL_BITS), c.bits);
        EXPECT_EQ(geti(b, AL_CHANNELS), c.channels);
        EXPECT_EQ(geti(b, AL_SIZE), ok ? c.size : 0);
    }
}

// alBufferData stores the data as a 40-byte extensible format. For STEREO16 at 44100 Hz: block 2
// channels * 2 bytes = 4, bytes per second 44100 * 4 = 176400, cbSize 22, channel mask 3.
TEST_F(BufferTest, BufferDataStoresAPrivateExtensibleCopy) {
    ALuint b = gen();
    for (int i = 0; i < 8; ++i) data_[i] = uint8_t(i + 1);
    alBufferData(b, AL_FORMAT_STEREO16, data_, 8, 44100);
    ASSERT_EQ(alGetError(), AL_NO_ERROR);
    // The caller's memory is cleared before reading back, so matching bytes prove the buffer keeps
    // its own copy.
    std::memset(data_, 0, 8);
    os::CLockHold hold(bufferRegistryLock());
    CBuffer* buffer = findBuffer(b);
    ASSERT_NE(buffer, nullptr);
    WaveFormatExtensible f{};
    ASSERT_TRUE(buffer->GetFormat(f));
    // The unary + promotes the packed fields to plain integers before gtest compares and prints
    // them.
    EXPECT_EQ(+f.format.formatTag, 0xFFFE);
    EXPECT_EQ(+f.format.channels, 2);
    EXPECT_EQ(+f.format.samplesPerSec, 44100u);
    EXPECT_EQ(+f.format.avgBytesPerSec, 176400u);
    EXPECT_EQ(+f.format.blockAlign, 4);
    EXPECT_EQ(+f.format.bitsPerSample, 16);
    EXPECT_EQ(+f.format.cbSize, 22);
    EXPECT_EQ(+f.validBitsPerSample, 16);
    EXPECT_EQ(+f.channelMask, 3u);
    EXPECT_TRUE(f.subFormat == kPcmSubtype);
    ASSERT_EQ(buffer->Size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(buffer->Data()[i], i + 1);
}

// Builds a 48 kHz format whose byte rate is 48000 * align. The channel mask is always 0x3F, and
// valid bits default to bits when valid is 0.
WaveFormatExtensible pcmFormat(uint16_t tag, uint16_t channels, uint16_t bits, uint16_t align, uint16_t cbSize,
                               const Guid& sub = kPcmSubtype, uint16_t valid = 0) {
    WaveFormatExtensible f{};
    f.format = {tag, channels, 48000, 48000u * align, align, bits, cbSize};
    f.validBitsPerSample = valid ? valid : bits;
    f.channelMask = 0x3F;
    f.subFormat = sub;
    return f;
}

// Size defaults to 96 bytes, which divides by every block alignment the accepted cases use (12, 4,
// 32, 2); the size cases break that on purpose, e.g. 90 / 12 = 7.5 frames and 84 / 12 = 7.
TEST_F(BufferTest, MrvBufferDataAcceptanceTable) {
    struct Case {
        const char* what;
        WaveFormatExtensible format;
        ALenum error;
        ALsizei size = 96;
    } cases[] = {
        {"6-channel extensible PCM", pcmFormat(0xFFFE, 6, 16, 12, 22), AL_NO_ERROR},
        {"5 channels", pcmFormat(0xFFFE, 5, 16, 10, 22), AL_INVALID_VALUE},
        {"8 channels float", pcmFormat(0xFFFE, 8, 32, 32, 22, kSubtypeIeeeFloat), AL_NO_ERROR},
        {"4 channels 24-bit", pcmFormat(0xFFFE, 4, 24, 12, 22), AL_NO_ERROR},
        {"3 channels", pcmFormat(1, 3, 16, 6, 0), AL_INVALID_VALUE},
        {"plain PCM stereo", pcmFormat(1, 2, 16, 4, 0), AL_NO_ERROR},
        {"plain float mono", pcmFormat(3, 1, 32, 4, 0), AL_NO_ERROR},
        {"other tag", pcmFormat(2, 1, 16, 2, 0), AL_INVALID_VALUE},
        {"extensible, other sub-format", pcmFormat(0xFFFE, 2, 16, 4, 22, guidOf(5)), AL_INVALID_VALUE},
        {"valid bits above bits", pcmFormat(0xFFFE, 2, 16, 4, 22, kPcmSubtype, 20), AL_INVALID_VALUE},
        {"valid bits below bits", pcmFormat(0xFFFE, 2, 32, 8, 22, kPcmSubtype, 24), AL_NO_ERROR},
        // Taken as 18 bytes: no sub-format, no sample format.
        {"extensible tag, short block", pcmFormat(0xFFFE, 2, 16, 4, 0, kPcmSubtype), AL_INVALID_VALUE},
        {"block alignment off", pcmFormat(1, 2, 16, 2, 0), AL_INVALID_VALUE},
        {"zero-byte frames", pcmFormat(1, 2, 4, 0, 0), AL_INVALID_VALUE},
        // Whole frames only, as alBufferData takes them.
        {"6 channels, half a frame over", pcmFormat(0xFFFE, 6, 16, 12, 22), AL_INVALID_VALUE, 90},
        {"plain PCM stereo, one byte over", pcmFormat(1, 2, 16, 4, 0), AL_INVALID_VALUE, 93},
        {"8 channels float, 2.5 frames", pcmFormat(0xFFFE, 8, 32, 32, 22, kSubtypeIeeeFloat), AL_INVALID_VALUE, 80},
        {"4 channels 24-bit, seven frames", pcmFormat(0xFFFE, 4, 24, 12, 22), AL_NO_ERROR, 84},
        {"no frames", pcmFormat(1, 2, 16, 4, 0), AL_NO_ERROR, 0},
    };
    // The copied and the in-place form take the same formats.
    for (const Case& c : cases) {
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (inPlace ? ", in place" : ""));
            ALuint b = gen();
            (inPlace ? alMrvBufferDataStatic : alMrvBufferData)(b, &c.format.format, data_, c.size);
            EXPECT_EQ(alGetError(), c.error);
            EXPECT_EQ(geti(b, AL_SIZE), c.error == AL_NO_ERROR ? c.size : 0);
            if (c.error != AL_NO_ERROR) continue;
            EXPECT_EQ(geti(b, AL_CHANNELS), +c.format.format.channels);
            os::CLockHold hold(bufferRegistryLock());
            WaveFormatExtensible stored{};
            ASSERT_TRUE(findBuffer(b)->GetFormat(stored));
            // With cbSize 22 all 40 bytes are kept as given. A plain 18-byte format keeps only its
            // 18 bytes, and the 22 extensible bytes after them must stay zero instead of taking
            // whatever followed in caller memory.
            if (c.format.format.cbSize == 22) {
                EXPECT_EQ(std::memcmp(&stored, &c.format, 40), 0);
            } else {
                EXPECT_EQ(std::memcmp(&stored, &c.format, 18), 0);
                WaveFormatExtensible tail{};
                EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(&stored) + 18, reinterpret_cast<uint8_t*>(&tail) + 18, 22),
                          0);
            }
        }
    }
}

TEST_F(BufferTest, MrvBufferDataArgumentRules) {
    WaveFormatExtensible f = pcmFormat(1, 2, 16, 4, 0);
    for (auto call : {alMrvBufferData, alMrvBufferDataStatic}) {
        // Unlike alIsBuffer, these calls refuse name 0 with AL_INVALID_NAME.
        call(0, &f.format, data_, 4);
        EXPECT_EQ(alGetError(), AL_INVALID_NAME);
        ALuint b = gen();
        call(b, nullptr, data_, 4);
        EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
        call(b, &f.format, nullptr, 4);
        EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    }
    ALuint b = gen();
    // An extensible block is read for all 40 bytes only after they are probed.
    WaveFormatExtensible ext = pcmFormat(0xFFFE, 2, 16, 4, 22);
    const void* tail = reinterpret_cast<const uint8_t*>(&ext) + 18;
    // This refuses any probe whose range covers byte 18 of ext: probing the 18-byte header passes,
    // but the 40-byte probe an extensible tag requires fails.
    os::host::setPointerProbe([&](const void* p, std::size_t n, bool) {
        auto* a = static_cast<const uint8_t*>(p);
        return a <= tail && tail < a + n;
    });
    alMrvBufferData(b, &ext.format, data_, 4);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    // The refused call leaves the buffer without data.
    EXPECT_EQ(geti(b, AL_SIZE), 0);
}

TEST_F(BufferTest, OnlyUnusedBuffersTakeDataOrGo) {
    ALuint names[2] = {gen(), gen()};
    alBufferData(names[0], AL_FORMAT_MONO16, data_, 4, 8000);
    ASSERT_EQ(alGetError(), AL_NO_ERROR);
    CBuffer* b;
    {
        os::CLockHold hold(bufferRegistryLock());
        b = findBuffer(names[0]);
    }
    // One queue reference without a pending mark puts the buffer in AL_PROCESSED; from then on its
    // data cannot be replaced and it cannot be deleted.
    b->AddQueueRef();  // queued on a stopped source
    EXPECT_EQ(b->GetState(), AL_PROCESSED);
    alBufferData(names[0], AL_FORMAT_MONO16, data_, 2, 8000);
    EXPECT_EQ(alGetError(), AL_INVALID_OPERATION);
    EXPECT_EQ(geti(names[0], AL_SIZE), 4);
    WaveFormatExtensible f = pcmFormat(1, 1, 16, 2, 0);
    alMrvBufferData(names[0], &f.format, data_, 2);
    EXPECT_EQ(alGetError(), AL_INVALID_OPERATION);
    alMrvBufferDataStatic(names[0], &f.format, data_, 2);
    EXPECT_EQ(alGetError(), AL_INVALID_OPERATION);
    alDeleteBuffers(2, names);
    // One buffer in use refuses the whole batch, so the unused names[1] survives.
    EXPECT_EQ(alGetError(), AL_INVALID_OPERATION);
    EXPECT_EQ(alIsBuffer(names[1]), AL_TRUE) << "nothing in the batch is deleted";
    b->AddPending();
    EXPECT_EQ(b->GetState(), AL_PENDING);
    // The pending count only had 1, so the second release must leave it at 0 without wrapping; the
    // queue references behave the same way.
    b->ReleasePending();
    b->ReleasePending();  // not below 0
    b->ReleaseQueueRef();
    b->ReleaseQueueRef();
    EXPECT_EQ(b->GetState(), AL_UNUSED);
    b->AddQueueRef();
    b->ReleaseQueueRef();
    EXPECT_EQ(b->GetState(), AL_UNUSED) << "the floor at 0 did not wrap";
    // A batch may hold name 0, which is skipped, and the same name twice, which is deleted once,
    // without an error.
    const ALuint batch[] = {names[0], 0, names[1], names[0]};
    alDeleteBuffers(4, batch);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(alIsBuffer(names[0]), AL_FALSE);
    EXPECT_EQ(alIsBuffer(names[1]), AL_FALSE);
    const ALuint again[] = {names[0]};
    // A name already deleted is unknown, hence AL_INVALID_NAME.
    alDeleteBuffers(1, again);
    EXPECT_EQ(alGetError(), AL_INVALID_NAME);
}

// A buffer that never got data ignores queue references and pending marks: its counts stay 0 and
// it has no format to report.
TEST_F(BufferTest, CountsOfAnEmptyBufferDoNotMove) {
    ALuint n = gen();
    os::CLockHold hold(bufferRegistryLock());
    CBuffer* b = findBuffer(n);
    b->AddQueueRef();
    b->AddPending();
    EXPECT_EQ(b->GetState(), AL_UNUSED);
    EXPECT_EQ(b->QueueRefCount(), 0u);
    WaveFormatExtensible f{};
    EXPECT_FALSE(b->GetFormat(f));
}

TEST_F(BufferTest, PropertyCalls) {
    ALuint b = gen();
    // Offset from a live name so that it refers to no buffer.
    const ALuint unknown = b + 77;
    ALfloat f = 0;
    ALint i = 0;
    // A non-null address the host probe reports as unwritable, so output checks fail with
    // AL_INVALID_VALUE.
    float* bad = reinterpret_cast<float*>(uintptr_t(8));
    struct Case {
        const char* what;
        std::function<void()> call;
        ALenum error;
    } cases[] = {
        {"alBufferf", [&] { alBufferf(b, AL_FREQUENCY, 1); }, AL_INVALID_ENUM},
        {"alBuffer3f", [&] { alBuffer3f(b, AL_FREQUENCY, 1, 2, 3); }, AL_INVALID_ENUM},
        {"alBufferfv", [&] { alBufferfv(b, AL_FREQUENCY, &f); }, AL_INVALID_ENUM},
        {"alBufferi", [&] { alBufferi(b, AL_FREQUENCY, 1); }, AL_INVALID_ENUM},
        {"alBuffer3i", [&] { alBuffer3i(b, AL_FREQUENCY, 1, 2, 3); }, AL_INVALID_ENUM},
        {"alBufferiv", [&] { alBufferiv(b, AL_FREQUENCY, &i); }, AL_INVALID_ENUM},
        {"alBufferi unknown", [&] { alBufferi(unknown, AL_FREQUENCY, 1); }, AL_INVALID_NAME},
        {"alGetBufferf", [&] { alGetBufferf(b, AL_FREQUENCY, &f); }, AL_INVALID_ENUM},
        {"alGetBufferf bad out", [&] { alGetBufferf(b, AL_FREQUENCY, bad); }, AL_INVALID_VALUE},
        {"alGetBufferfv unknown", [&] { alGetBufferfv(unknown, AL_FREQUENCY, &f); }, AL_INVALID_NAME},
        {"alGetBuffer3f", [&] { alGetBuffer3f(b, AL_FREQUENCY, &f, &f, &f); }, AL_INVALID_ENUM},
        {"alGetBuffer3f third bad", [&] { alGetBuffer3f(b, AL_FREQUENCY, &f, &f, bad); }, AL_INVALID_VALUE},
        {"alGetBuffer3i unknown", [&] { alGetBuffer3i(unknown, AL_FREQUENCY, &i, &i, &i); }, AL_INVALID_NAME},
        {"alGetBufferi name 0", [&] { alGetBufferi(0, AL_SIZE, &i); }, AL_INVALID_NAME},
        {"alGetBufferi bad out", [&] { alGetBufferi(b, AL_SIZE, nullptr); }, AL_INVALID_VALUE},
        {"alGetBufferi other", [&] { alGetBufferi(b, AL_GAIN, &i); }, AL_INVALID_ENUM},
        {"alGetBufferiv", [&] { alGetBufferiv(b, AL_BITS, &i); }, AL_NO_ERROR},
        {"alGetBufferiv other", [&] { alGetBufferiv(b, 0x2005, &i); }, AL_INVALID_ENUM},
        {"alGetBufferiv unknown", [&] { alGetBufferiv(unknown, 0x2005, &i); }, AL_INVALID_NAME},
        {"alBufferData unknown", [&] { alBufferData(unknown, AL_FORMAT_MONO8, data_, 1, 8000); }, AL_INVALID_NAME},
        {"alBufferData unreadable", [&] { alBufferData(b, AL_FORMAT_MONO8, nullptr, 1, 8000); }, AL_INVALID_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.call();
        EXPECT_EQ(alGetError(), c.error);
    }
    // A nonzero sentinel shows whether the refused query touched the output.
    i = 5;
    alGetBufferi(b, AL_GAIN, &i);
    EXPECT_EQ(i, 5) << "a refused query writes nothing";
    EXPECT_EQ(geti(b, AL_SIZE), 0);
    EXPECT_EQ(geti(b, AL_FREQUENCY), 0);
}

TEST_F(BufferTest, BufferCallsWorkWithoutAContext) {
    // With no current context the buffer calls still act on the shared registry, but their errors
    // have no context to land in.
    alcMakeContextCurrent(nullptr);
    ALuint b = 0;
    alGenBuffers(1, &b);
    EXPECT_NE(b, 0u);
    alBufferData(b, AL_FORMAT_MONO8, data_, 3, 11025);
    EXPECT_EQ(geti(b, AL_SIZE), 3);
    alBufferData(b, 0x1234, data_, 3, 11025);  // dropped: no slot
    // The device's first context cell doubles as its context handle; making it current again must
    // find no error left over from the dropped one.
    alcMakeContextCurrent(reinterpret_cast<ALCcontext*>(deviceOf(device_)->ContextCells().front()));
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// Deletion waits for every context's lock: a render pass holding one keeps a
// buffer from going away under it.
TEST_F(BufferTest, DeletionWaitsForRenderingContexts) {
    ALuint b = gen();
    CContextBase* context = contextOf(alcGetCurrentContext());
    // The test thread stands in for a render pass by taking the context's lock itself.
    context->Lock().Enter();  // a render pass in progress
    std::atomic<bool> deleted{false};
    std::thread deleter([&] {
        alDeleteBuffers(1, &b);
        deleted = true;
    });
    // The deleter is blocked on the context's lock, not merely late.
    while (os::host::lockWaiters(context->Lock()) == 0) std::this_thread::yield();
    EXPECT_FALSE(deleted.load());
    {
        os::CLockHold hold(bufferRegistryLock());
        // While blocked, the deleter has not yet taken the buffer out of the registry.
        EXPECT_NE(findBuffer(b), nullptr);
    }
    // Releasing the lock lets the deletion finish; after the join the name must be gone.
    context->Lock().Leave();
    deleter.join();
    EXPECT_EQ(alIsBuffer(b), AL_FALSE);
}

} // namespace
} // namespace mrv::test
