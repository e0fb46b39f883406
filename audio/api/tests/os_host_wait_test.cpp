// The host layer's blocking wait for queued frames, which lets a consumer
// drain a virtual endpoint exactly as fast as a render thread fills it.
#include "audio/api/os/host/host_control.h"
#include "audio/api/tests/api_fixture.h"

#include <algorithm>
#include <thread>

namespace mrv::test {
namespace {

TEST(OsHostWaitTest, WaitsUntilEnoughFramesAreQueued) {
    os::host::reset();
    os::host::addEndpoint(endpoint(L"{r1}", true, 1));
    EXPECT_EQ(os::host::waitQueued(L"{r1}", 1, 0), 0u) << "no client yet";
    std::unique_ptr<os::CEndpoint> ep = os::openEndpoint(L"{r1}");
    ASSERT_NE(ep, nullptr);
    std::unique_ptr<os::CAudioClient> client = ep->Activate();
    ASSERT_NE(client, nullptr);
    WaveFormatExtensible f = floatStereo48k();
    f.format.bitsPerSample = 16;
    f.format.blockAlign = 4;
    ASSERT_TRUE(client->Initialize(60 * 10000, f));
    ASSERT_TRUE(client->Start());
    std::unique_ptr<os::CRenderService> render = client->GetRenderService();
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(os::host::waitQueued(L"{r1}", 1, 0), 0u);

    // Released in two steps by another thread; the wait needs both.
    std::thread producer([&] {
        for (int step = 0; step < 2; ++step) {
            uint8_t* p = render->GetBuffer(100);
            if (p == nullptr) return;
            std::fill(p, p + 400, uint8_t(step + 1));
            render->ReleaseBuffer(100);
        }
    });
    EXPECT_EQ(os::host::waitQueued(L"{r1}", 200, os::kWaitForever), 200u);
    producer.join();
    EXPECT_EQ(os::host::consume(L"{r1}", 150), 150u);
    EXPECT_EQ(os::host::waitQueued(L"{r1}", 51, 0), 50u) << "a timed-out wait reports what is queued";
    std::vector<uint8_t> out = os::host::renderedBytes(L"{r1}");
    ASSERT_EQ(out.size(), 600u);
    EXPECT_EQ(out[399], 1);
    EXPECT_EQ(out[400], 2);

    render.reset();
    client.reset();
    ep.reset();
    os::host::reset();
}

} // namespace
} // namespace mrv::test
