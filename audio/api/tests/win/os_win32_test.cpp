// The Windows OS layer against the real system services (under Wine: one
// 48 kHz stereo render endpoint over the ALSA file sink).
#include "audio/api/os/os.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>

namespace mrv::os {
namespace {

// A recursive lock may be entered again by the thread holding it, and each Enter is balanced by
// its own Leave.
TEST(OsWin32, RecursiveLockEventsAndThreads) {
    CRecursiveLock lock;
    lock.Enter();
    lock.Enter();
    lock.Leave();
    lock.Leave();

    // Events start clear and reset themselves. Each waitAny returns the lowest set index in array
    // order and clears only that event, so b, though set first, is reported second. A count of 0
    // fails rather than timing out.
    const EventPtr a = createEvent();
    const EventPtr b = createEvent();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    Event* both[] = {a.get(), b.get()};
    EXPECT_EQ(waitAny(both, 2, 0), kWaitTimedOut) << "created clear";
    setEvent(b.get());
    setEvent(a.get());
    EXPECT_EQ(waitAny(both, 2, 0), 0) << "the first set event in array order";
    EXPECT_EQ(waitAny(both, 2, 0), 1);
    EXPECT_EQ(waitAny(both, 2, 0), kWaitTimedOut) << "auto-reset";
    EXPECT_EQ(waitAny(both, 0, 0), kWaitFailed);

    // arg lives on this stack, so the thread must have ended, via waitThread below, before the
    // test returns. ran is atomic because the new thread writes it and this thread reads it.
    struct Arg {
        Event* done;
        std::atomic<int> ran{0};
    } arg{a.get()};
    const ThreadPtr t = startThread(
        [](void* p) -> uint32_t {
            auto* arg = static_cast<Arg*>(p);
            arg->ran = 1;
            setEvent(arg->done);
            return 0;
        },
        &arg);
    ASSERT_NE(t, nullptr);
    // A count of 1 watches only a, which the earlier waits left clear, so index 0 here means the
    // thread reached setEvent.
    EXPECT_EQ(waitAny(both, 1, kWaitForever), 0);
    EXPECT_TRUE(waitThread(t.get(), kWaitForever));
    EXPECT_EQ(arg.ran.load(), 1);
    detail::closeEvent(nullptr); // what a deleter may be handed
    detail::closeThread(nullptr);
}

// Size 0 is never bad, even at null. The read-only page reads but does not write, 4097 bytes reach
// one byte past the committed page, and after VirtualFree the same address reads as bad.
TEST(OsWin32, PointerProbes) {
    int local = 0;
    EXPECT_FALSE(isBadReadPtr(&local, sizeof local));
    EXPECT_FALSE(isBadWritePtr(&local, sizeof local));
    EXPECT_TRUE(isBadReadPtr(nullptr, 1));
    EXPECT_FALSE(isBadReadPtr(nullptr, 0));
    void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(isBadReadPtr(page, 4096));
    EXPECT_TRUE(isBadWritePtr(page, 4));
    EXPECT_TRUE(isBadReadPtr(page, 4097));
    VirtualFree(page, 0, MEM_RELEASE);
    EXPECT_TRUE(isBadReadPtr(page, 1));
}

// The primary device comes first with the null GUID, so at least one real endpoint means at least
// two render entries.
TEST(OsWin32, VersionAndDirectSoundDescriptions) {
    OsVersion v{};
    ASSERT_TRUE(queryOsVersion(v));
    EXPECT_GE(v.major, 6u);
    std::vector<DirectSoundDevice> render;
    ASSERT_TRUE(listDirectSoundDevices(false, render));
    ASSERT_GE(render.size(), 2u) << "the primary device, then the endpoint";
    EXPECT_FALSE(render[0].hasGuid) << "the primary device has the null GUID";
    EXPECT_TRUE(render[1].hasGuid);
    EXPECT_TRUE(render[1].hasDescription);
    std::vector<DirectSoundDevice> capture;
    EXPECT_TRUE(listDirectSoundDevices(true, capture));
}

// Each test runs with COM initialised multithreaded; TearDown undoes this in both success states
// and does nothing if initialising failed.
class EndpointTest : public ::testing::Test {
protected:
    void SetUp() override { com_ = comInitialize(ComModel::Multithreaded); }
    void TearDown() override {
        if (com_ == ComInit::Initialised || com_ == ComInit::AlreadyInitialised) comUninitialize();
    }
    ComInit com_ = ComInit::Failed;
};

TEST_F(EndpointTest, EndpointGuidsMatchDirectSound) {
    ASSERT_NE(com_, ComInit::Failed);
    std::vector<EndpointInfo> endpoints;
    ASSERT_TRUE(listEndpoints(true, endpoints));
    ASSERT_GE(endpoints.size(), 1u);
    EXPECT_FALSE(endpoints[0].id.empty());
    ASSERT_TRUE(endpoints[0].hasGuid);
    std::vector<DirectSoundDevice> ds;
    ASSERT_TRUE(listDirectSoundDevices(false, ds));
    bool matched = false;
    for (auto& d : ds) matched |= d.hasGuid && d.guid == endpoints[0].guid;
    EXPECT_TRUE(matched) << "the endpoint's GUID names the same device in DirectSound";
}

TEST_F(EndpointTest, SharedEventDrivenRenderClient) {
    ASSERT_NE(com_, ComInit::Failed);
    std::vector<EndpointInfo> endpoints;
    ASSERT_TRUE(listEndpoints(true, endpoints));
    ASSERT_FALSE(endpoints.empty());
    std::unique_ptr<CEndpoint> endpoint = openEndpoint(endpoints[0].id.c_str());
    ASSERT_NE(endpoint, nullptr);
    uint32_t state = 0;
    ASSERT_TRUE(endpoint->GetState(state));
    EXPECT_EQ(state, kEndpointActive);
    std::unique_ptr<CAudioClient> client = endpoint->Activate();
    ASSERT_NE(client, nullptr);
    WaveFormatExtensible mix{};
    ASSERT_TRUE(client->GetMixFormat(mix));
    EXPECT_EQ(+mix.format.samplesPerSec, 48000u);
    EXPECT_EQ(+mix.format.channels, 2);
    int64_t period = 0;
    ASSERT_TRUE(client->GetDevicePeriod(period));
    EXPECT_GT(period, 0);

    // The 16-bit PCM form of the mix format, as contexts render it.
    WaveFormatExtensible out = mix;
    // For stereo, blockAlign is 2 * 2 = 4 bytes and avgBytesPerSec is 4 * 48000 = 192000. The
    // extensible fields are rewritten only when cbSize says they are present.
    out.format.bitsPerSample = 16;
    out.format.blockAlign = uint16_t(out.format.channels * 2);
    out.format.avgBytesPerSec = out.format.blockAlign * out.format.samplesPerSec;
    if (out.format.cbSize == kExtensibleCbSize) {
        out.validBitsPerSample = 16;
        out.subFormat = kPcmSubtype;
    }
    ASSERT_TRUE(client->Initialize(60 * 10000, out));
    const EventPtr ready = createEvent();
    ASSERT_TRUE(client->SetEventHandle(ready.get()));
    uint32_t frames = 0, padding = 99;
    ASSERT_TRUE(client->GetBufferSize(frames));
    // The buffer must hold at least half of 60 ms at 48 kHz: 48000 * 60 / 1000 = 2880 frames,
    // halved to 1440.
    EXPECT_GE(frames, 48000u * 60 / 1000 / 2);
    ASSERT_TRUE(client->GetCurrentPadding(padding));
    EXPECT_EQ(padding, 0u);
    std::unique_ptr<CRenderService> render = client->GetRenderService();
    ASSERT_NE(render, nullptr);
    // The whole buffer is filled with silence and released before Start, so padding then equals
    // its size and no frame remains for a further GetBuffer.
    uint8_t* data = render->GetBuffer(frames);
    ASSERT_NE(data, nullptr);
    std::memset(data, 0, std::size_t(frames) * out.format.blockAlign);
    ASSERT_TRUE(render->ReleaseBuffer(frames));
    ASSERT_TRUE(client->GetCurrentPadding(padding));
    EXPECT_EQ(padding, frames);
    EXPECT_EQ(render->GetBuffer(1), nullptr) << "no room in a full buffer";
    ASSERT_TRUE(client->Start());
    Event* events[] = {ready.get()};
    EXPECT_EQ(waitAny(events, 1, 5000), 0) << "the endpoint asks for data";
    EXPECT_TRUE(client->Stop());
    // The explicit resets free the client before ready, the event it signals. At scope exit,
    // ready, being declared later, would be destroyed first.
    render.reset();
    client.reset();
    endpoint.reset();
}

TEST_F(EndpointTest, OpenUnknownEndpointAndWatchFormat) {
    ASSERT_NE(com_, ComInit::Failed);
    EXPECT_EQ(openEndpoint(L"{no such endpoint}"), nullptr);
    std::vector<EndpointInfo> endpoints;
    ASSERT_TRUE(listEndpoints(true, endpoints));
    ASSERT_FALSE(endpoints.empty());
    const EventPtr changed = createEvent();
    std::unique_ptr<CFormatWatch> watch = watchEndpointFormat(endpoints[0].id.c_str(), changed.get());
    ASSERT_NE(watch, nullptr);
    // The watch is removed before the poll, and with the format unchanged the event stays clear.
    watch.reset();
    Event* events[] = {changed.get()};
    EXPECT_EQ(waitAny(events, 1, 0), kWaitTimedOut);
}

} // namespace
} // namespace mrv::os
