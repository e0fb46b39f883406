// Holding every context lock (buffer deletion) against contexts made and
// destroyed meanwhile.
#include "audio/api/tests/api_fixture.h"

#include <chrono>
#include <thread>

namespace mrv::test {
namespace {

using LockAllTest = ApiTest;

TEST_F(LockAllTest, LeavesExactlyTheLocksItEntered) {
    ALCcontext* a = currentContextOnSpeakers();
    ASSERT_NE(a, nullptr);
    std::vector<CContextBase*> held;
    ASSERT_TRUE(lockAllContexts(held));
    ASSERT_EQ(held.size(), 1u);
    // Made in between, not touched. On a thread of its own, as an application
    // would make it: the thread holding the context locks never enters a
    // device lock after them (the lock order of handles.h).
    ALCcontext* b = nullptr;
    std::thread maker([&] { b = createContext(device_); });
    maker.join();
    ASSERT_NE(b, nullptr);
    unlockAllContexts(held);
    EXPECT_TRUE(held.empty());
    std::thread other([&] {
        for (ALCcontext* c : {a, b}) {
            contextOf(c)->Lock().Enter();
            contextOf(c)->Lock().Leave();
        }
    });
    other.join();
}

// A context destroyed while its lock is held by the deletion: the destroyer
// waits inside the device lock, and the release must not need that lock.
TEST_F(LockAllTest, ReleaseDoesNotWaitForADestroyer) {
    ASSERT_NE(currentContextOnSpeakers(), nullptr);
    ALCcontext* doomed = createContext(device_);
    ASSERT_NE(doomed, nullptr);
    std::vector<CContextBase*> held;
    ASSERT_TRUE(lockAllContexts(held));
    ASSERT_EQ(held.size(), 2u);
    CContextBase* doomedContext = contextOf(doomed);
    std::thread destroyer([&] { destroyContext(device_, doomed); });
    // The destroyer has reached the context lock and waits there.
    while (os::host::lockWaiters(doomedContext->Lock()) == 0) std::this_thread::yield();
    unlockAllContexts(held);
    destroyer.join();
    EXPECT_EQ(alcMakeContextCurrent(doomed), ALC_FALSE);
    EXPECT_EQ(alGetError(), AL_NO_ERROR) << "the current context lives on";
}

} // namespace
} // namespace mrv::test
