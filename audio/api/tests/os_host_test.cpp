// The host OS layer: what contexts and their render threads will rely on.
#include "audio/api/os/host/host_control.h"
#include "audio/api/os/host/host_state.h"
#include "audio/api/tests/api_fixture.h"

#include <cstring>

namespace mrv::test {
namespace {

class OsHostTest : public ::testing::Test {
protected:
    void SetUp() override { os::host::reset(); }
    void TearDown() override { os::host::reset(); }

    // Opens endpoint `id` into ep_ and an audio client of it, initialised
    // for 16-bit stereo at 48 kHz and `ms` milliseconds of buffer.
    std::unique_ptr<os::CAudioClient> Pcm16Client(const wchar_t* id, int64_t ms) {
        ep_ = os::openEndpoint(id);
        if (ep_ == nullptr) return nullptr;
        std::unique_ptr<os::CAudioClient> client = ep_->Activate();
        WaveFormatExtensible f = floatStereo48k();
        f.format.bitsPerSample = 16;
        f.format.blockAlign = 4;
        if (client == nullptr || !client->Initialize(ms * 10000, f)) return nullptr;
        return client;
    }
    std::unique_ptr<os::CEndpoint> ep_;
};

TEST_F(OsHostTest, EventsWaitForAnyInArrayOrderAndReset) {
    const os::EventPtr a = os::createEvent();
    const os::EventPtr b = os::createEvent();
    os::Event* both[] = {a.get(), b.get()};
    EXPECT_EQ(os::waitAny(both, 2, 0), os::kWaitTimedOut);
    os::setEvent(b.get());
    os::setEvent(a.get());
    EXPECT_EQ(os::waitAny(both, 2, os::kWaitForever), 0);
    EXPECT_EQ(os::waitAny(both, 2, os::kWaitForever), 1);
    EXPECT_EQ(os::waitAny(both, 2, 0), os::kWaitTimedOut);
    EXPECT_EQ(os::waitAny(both, 0, 0), os::kWaitFailed);
    // Set from another thread while waiting.
    const os::ThreadPtr t = os::startThread(
        [](void* e) -> uint32_t {
            os::setEvent(static_cast<os::Event*>(e));
            return 0;
        },
        b.get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(os::waitAny(both, 2, os::kWaitForever), 1);
    EXPECT_TRUE(os::waitThread(t.get(), os::kWaitForever));
}

TEST_F(OsHostTest, ThreadStillRunningIsLeftToItself) {
    const os::EventPtr go = os::createEvent();
    const os::ThreadPtr t = os::startThread(
        [](void* e) -> uint32_t {
            os::Event* events[] = {static_cast<os::Event*>(e)};
            os::waitAny(events, 1, os::kWaitForever);
            return 0;
        },
        go.get());
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(os::waitThread(t.get(), 0));
    os::setEvent(go.get());
    EXPECT_TRUE(os::waitThread(t.get(), os::kWaitForever));
}

// A render client as contexts use it: room = size - padding, frames written
// are queued until consumed, then read back byte for byte.
TEST_F(OsHostTest, VirtualEndpointRendersWhatWasReleased) {
    os::host::addEndpoint(endpoint(L"{r1}", true, 1));
    std::unique_ptr<os::CEndpoint> ep = os::openEndpoint(L"{r1}");
    ASSERT_NE(ep, nullptr);
    std::unique_ptr<os::CAudioClient> client = ep->Activate();
    ASSERT_NE(client, nullptr);
    WaveFormatExtensible f = floatStereo48k();
    f.format.bitsPerSample = 16;
    f.format.blockAlign = 4;
    ASSERT_TRUE(client->Initialize(60 * 10000, f));  // 60 ms
    uint32_t size = 0, padding = 0;
    ASSERT_TRUE(client->GetBufferSize(size));
    EXPECT_EQ(size, 2880u);
    const os::EventPtr ready = os::createEvent();
    ASSERT_TRUE(client->SetEventHandle(ready.get()));
    std::unique_ptr<os::CRenderService> render = client->GetRenderService();
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(render->GetBuffer(size + 1), nullptr);
    uint8_t* p = render->GetBuffer(10);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 40; ++i) p[i] = uint8_t(i);
    ASSERT_TRUE(render->ReleaseBuffer(10));
    ASSERT_TRUE(client->GetCurrentPadding(padding));
    EXPECT_EQ(padding, 10u);
    EXPECT_EQ(os::host::consume(L"{r1}", 4), 0u) << "nothing plays before Start";
    ASSERT_TRUE(client->Start());
    EXPECT_EQ(os::host::consume(L"{r1}", 4), 4u);
    os::Event* events[] = {ready.get()};
    EXPECT_EQ(os::waitAny(events, 1, 0), 0) << "consumption asks for more";
    EXPECT_EQ(os::host::queuedFrames(L"{r1}"), 6u);
    std::vector<uint8_t> out = os::host::renderedBytes(L"{r1}");
    ASSERT_EQ(out.size(), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], i);
    EXPECT_EQ(os::host::liveClients(L"{r1}"), 1);
    render.reset();
    client.reset();
    ep.reset();
    EXPECT_EQ(os::host::liveClients(L"{r1}"), 0);
}

// With eventPerPeriod the endpoint wakes its client once per device period
// (10 ms, 480 frames at 48 kHz) of frames taken, however they are taken; the
// part of a take past a period counts toward the next.
TEST_F(OsHostTest, PeriodPacedEndpointSetsTheEventOncePerPeriodTaken) {
    os::host::EndpointConfig config = endpoint(L"{r1}", true, 1);
    config.eventPerPeriod = true;
    os::host::addEndpoint(config);
    std::unique_ptr<os::CAudioClient> client = Pcm16Client(L"{r1}", 60);  // 2880 frames
    ASSERT_NE(client, nullptr);
    const os::EventPtr ready = os::createEvent();
    ASSERT_TRUE(client->SetEventHandle(ready.get()));
    std::unique_ptr<os::CRenderService> render = client->GetRenderService();
    ASSERT_NE(render, nullptr);
    ASSERT_NE(render->GetBuffer(2880), nullptr);
    ASSERT_TRUE(render->ReleaseBuffer(2880));
    ASSERT_TRUE(client->Start());
    os::Event* events[] = {ready.get()};
    struct Take {
        uint32_t frames;
        bool wakes;
    };
    // Running totals 240, 479, 480 | 720, 1100 | 1440 | 1441, 1919, 1920: a
    // wake each time the total passes a multiple of 480.
    const Take takes[] = {{240, false}, {239, false}, {1, true},    {240, false}, {380, true},
                          {340, true},  {1, false},   {478, false}, {1, true}};
    uint32_t taken = 0;
    for (const Take& t : takes) {
        ASSERT_EQ(os::host::consume(L"{r1}", t.frames), t.frames);
        taken += t.frames;
        EXPECT_EQ(os::waitAny(events, 1, 0), t.wakes ? 0 : os::kWaitTimedOut) << "after " << taken << " frames";
    }
}

// The endpoint sets a client's event after leaving its own lock; an event
// whose owner closed it meanwhile is kept until that set is done.
TEST_F(OsHostTest, EventHeldForASetOutlivesItsOwnersClose) {
    os::EventPtr owned = os::createEvent();
    ASSERT_NE(owned, nullptr);
    os::Event* raw = owned.get();
    os::host::detail::holdEvent(raw);
    owned.reset();  // the owner closes it; the hold keeps it
    os::setEvent(raw);
    os::Event* events[] = {raw};
    EXPECT_EQ(os::waitAny(events, 1, 0), 0);
    os::host::detail::releaseEvent(raw);  // the last hold frees it (checked by the sanitizer builds)
}

// Many fills and drains of a small buffer, whose queue wraps around, come out
// in order; the record keeps only its first renderedLimit bytes.
TEST_F(OsHostTest, WrappingQueueKeepsOrderAndRecordStaysBounded) {
    os::host::EndpointConfig config = endpoint(L"{r1}", true, 1);
    config.renderedLimit = 1000;
    os::host::addEndpoint(config);
    std::unique_ptr<os::CAudioClient> client = Pcm16Client(L"{r1}", 1);  // 48 frames
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(client->Start());
    uint32_t next = 0, expected = 0;
    for (int round = 0; round < 40; ++round) {
        const uint32_t frames = 13 + uint32_t(round % 3) * 11;  // 13, 24, 35: never a divisor of 48
        std::unique_ptr<os::CRenderService> render = client->GetRenderService();
        ASSERT_NE(render, nullptr);
        uint8_t* p = render->GetBuffer(frames);
        ASSERT_NE(p, nullptr) << round;
        for (uint32_t i = 0; i < frames * 4; ++i) p[i] = uint8_t(next++ * 7);
        ASSERT_TRUE(render->ReleaseBuffer(frames));
        EXPECT_EQ(os::host::consume(L"{r1}", frames - 5), frames - 5);
        expected += frames - 5;
        const uint32_t left = os::host::consume(L"{r1}", 5);
        EXPECT_EQ(left, 5u);
        expected += left;
        EXPECT_EQ(os::host::queuedFrames(L"{r1}"), 0u);
    }
    ASSERT_GT(expected * 4, 1000u);
    std::vector<uint8_t> out = os::host::renderedBytes(L"{r1}");
    ASSERT_EQ(out.size(), 1000u);
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(out[i], uint8_t(i * 7)) << i;
}

TEST_F(OsHostTest, ScriptedFailuresAndFormatWatch) {
    os::host::addEndpoint(endpoint(L"{r1}", true, 1));
    os::host::addEndpoint(endpoint(L"{r2}", true, 2));
    EXPECT_EQ(os::openEndpoint(L"{none}"), nullptr);
    os::host::setEndpointFailures(L"{r1}", os::host::kFailInitialize | os::host::kFailActivate);
    std::unique_ptr<os::CEndpoint> ep = os::openEndpoint(L"{r1}");
    ASSERT_NE(ep, nullptr);
    EXPECT_EQ(ep->Activate(), nullptr);
    ep.reset();

    const os::EventPtr changed = os::createEvent();
    std::unique_ptr<os::CFormatWatch> watch = os::watchEndpointFormat(L"{r1}", changed.get());
    ASSERT_NE(watch, nullptr);
    os::Event* events[] = {changed.get()};
    WaveFormatExtensible mono = floatStereo48k();
    mono.format.channels = 1;
    os::host::setMixFormat(L"{r2}", mono);
    EXPECT_EQ(os::waitAny(events, 1, 0), os::kWaitTimedOut) << "another endpoint's change";
    os::host::setMixFormat(L"{r1}", mono);
    EXPECT_EQ(os::waitAny(events, 1, 0), 0);
    watch.reset();
    EXPECT_EQ(os::host::liveWatches(L"{r1}"), 0);
    os::host::setMixFormat(L"{r1}", floatStereo48k());
    EXPECT_EQ(os::waitAny(events, 1, 0), os::kWaitTimedOut) << "nothing after the watch is gone";
}

} // namespace
} // namespace mrv::test
