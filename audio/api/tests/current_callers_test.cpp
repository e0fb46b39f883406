// A context is retired before its device deletes it, and the retirement
// waits for every caller that may have read it as the current context
// (handles.h). A caller counts itself in the slot of the phase it read; a
// caller that read the phase before a whole retirement and counted itself
// after it sits in the slot of a phase that retirement already waited out,
// and may still have read the next context made current: the retirement of
// that context must wait for it too. The window lies between two atomic
// operations of CCurrentLock, so the test holds a caller between its steps
// (currentCallerSlot, countCurrentCaller, uncountCurrentCaller) instead of
// hoping for a thread to be preempted there.
#include "audio/api/handles.h"
#include "audio/api/tests/api_fixture.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace mrv::test {
namespace {

TEST_F(ApiTest, ARetirementWaitsForACallerCountedInAPhaseAnEarlierOneWaitedOut) {
    ALCcontext* first = currentContextOnSpeakers();
    ASSERT_NE(first, nullptr);
    ALCcontext* second = createContext(device_);
    ASSERT_NE(second, nullptr);

    std::promise<void> slotRead, mayCount, counted, mayLeave;
    std::thread caller([&] {
        const uint32_t slot = currentCallerSlot();
        slotRead.set_value();
        mayCount.get_future().wait();
        countCurrentCaller(slot);
        counted.set_value();
        mayLeave.get_future().wait();
        uncountCurrentCaller(slot);
    });
    slotRead.get_future().wait();
    // A whole retirement between the caller's reading of its slot and its
    // count: the second context becomes current, the first goes.
    ASSERT_EQ(alcMakeContextCurrent(second), ALC_TRUE);
    destroyContext(device_, first);
    mayCount.set_value();
    counted.get_future().wait();

    // The caller may have read the second context: destroying it waits
    // until the caller takes its count back.
    ASSERT_EQ(alcMakeContextCurrent(nullptr), ALC_TRUE);
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        destroyContext(device_, second);
        destroyed.store(true);
    });
    for (int ms = 0; ms < 500 && !destroyed.load(); ++ms) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(destroyed.load()) << "the context was destroyed under a caller that may hold it";
    mayLeave.set_value();
    destroyer.join();
    caller.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_EQ(alcCloseDevice(device_), ALC_TRUE);
}

} // namespace
} // namespace mrv::test
