// The library's guards of function-local statics (dll/static_guard.cpp),
// linked into this program as into the library: the statics below are
// built through them.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>

namespace {

std::atomic<int> g_slowBuilds{0};

int slowBuild() {
    g_slowBuilds.fetch_add(1);
    Sleep(100);
    return 42;
}

int slowStatic() {
    static const int value = slowBuild();
    return value;
}

std::atomic<int> g_flakyBuilds{0};

// The first build throws after a while; the next one succeeds.
int flakyBuild() {
    const int attempt = g_flakyBuilds.fetch_add(1) + 1;
    Sleep(50);
    if (attempt == 1) throw attempt;
    return attempt;
}

int flakyStatic() {
    static const int value = flakyBuild();
    return value;
}

// Another static built inside a static's initialiser.
int innerStatic() {
    static const int value = [] {
        Sleep(50);
        return 43;
    }();
    return value;
}

int outerStatic() {
    static const int value = innerStatic() * 2;
    return value;
}

struct Racer {
    int (*get)();
    HANDLE start;
    int seen = -1;
    bool threw = false;
};

DWORD WINAPI race(void* p) {
    auto* r = static_cast<Racer*>(p);
    WaitForSingleObject(r->start, INFINITE);
    try {
        r->seen = r->get();
    } catch (int) {
        r->threw = true;
    }
    return 0;
}

// Runs get() on `n` threads released at once; false when a thread could not
// be had or did not end within 10 s (a waiter that was never woken).
bool raceOn(int (*get)(), Racer* racers, int n) {
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE threads[8] = {};
    bool ok = start != nullptr && n <= 8;
    for (int i = 0; ok && i < n; ++i) {
        racers[i] = Racer{get, start};
        threads[i] = CreateThread(nullptr, 0, race, &racers[i], 0, nullptr);
        ok = threads[i] != nullptr;
    }
    if (start != nullptr) SetEvent(start);
    for (int i = 0; i < n; ++i) {
        if (threads[i] == nullptr) continue;
        ok = WaitForSingleObject(threads[i], 10000) == WAIT_OBJECT_0 && ok;
        CloseHandle(threads[i]);
    }
    if (start != nullptr) CloseHandle(start);
    return ok;
}

TEST(StaticGuard, ConcurrentFirstCallersWaitForTheOneBuild) {
    Racer racers[8];
    ASSERT_TRUE(raceOn(slowStatic, racers, 8));
    EXPECT_EQ(g_slowBuilds.load(), 1);
    for (const Racer& r : racers) EXPECT_EQ(r.seen, 42);
}

TEST(StaticGuard, ABuildThatThrowsIsTakenUpByAWaitingCaller) {
    Racer racers[2];
    ASSERT_TRUE(raceOn(flakyStatic, racers, 2));
    EXPECT_EQ(g_flakyBuilds.load(), 2);
    EXPECT_NE(racers[0].threw, racers[1].threw) << "one build threw, the other caller built it";
    for (const Racer& r : racers) {
        if (!r.threw) {
            EXPECT_EQ(r.seen, 2);
        }
    }
    EXPECT_EQ(flakyStatic(), 2);
}

TEST(StaticGuard, AStaticBuiltInsideAnotherStaticsBuild) {
    Racer racers[4];
    ASSERT_TRUE(raceOn(outerStatic, racers, 4));
    for (const Racer& r : racers) EXPECT_EQ(r.seen, 86);
}

} // namespace
