// Host stand-ins for the system services: locks, events, threads, probes,
// version, DirectSound enumeration and COM. See host_control.h.
#include "audio/api/os/host/host_control.h"
#include "audio/api/os/host/host_state.h"
#include "audio/api/os/lock_annotations.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace mrv::os {

// ---- locks -----------------------------------------------------------------

namespace {
// The lock and how many threads wait for it, so that a test can prove a
// thread is blocked on a lock instead of sleeping and hoping it is.
// A lock word that sleepers wait on (the C++20 atomic wait), made recursive by
// an owner word: a free lock costs one compare-exchange and its release one
// exchange, and the front end's entries of locks it already holds (several
// per call) a compare and an increment. ThreadSanitizer sees it as a mutex
// through its annotations (lock_annotations.h), so that it checks the order
// in which the front end takes these locks.
struct HostLock {
    // 0 free, 1 held, 2 held and a thread may sleep on it (waits on the word).
    std::atomic<int> state{0};
    std::atomic<const void*> owner{nullptr};  // the holder's thread tag, or null
    unsigned depth = 0;                       // written by the holder only
    std::atomic<int> waiting{0};
};
static_assert(sizeof(HostLock) <= 64 && alignof(HostLock) <= 16);
HostLock* hostLock(unsigned char* storage) { return std::launder(reinterpret_cast<HostLock*>(storage)); }
// A word whose address tells one live thread from every other.
const void* threadTag() noexcept {
    thread_local const char tag = 0;
    return &tag;
}
// The lock was held (`seen` is what the failed exchange found): sleeps until
// this thread has it. Apart, so that taking a free lock stays a few
// instructions.
[[gnu::noinline]] void waitForLock(HostLock& l, int seen) noexcept {
    ++l.waiting;
    // Marked 2 while anyone may sleep, so that the leaving holder wakes one.
    if (seen != 2) seen = l.state.exchange(2, std::memory_order_acquire);
    while (seen != 0) {
        l.state.wait(2, std::memory_order_relaxed);
        seen = l.state.exchange(2, std::memory_order_acquire);
    }
    --l.waiting;
}
} // namespace

CRecursiveLock::CRecursiveLock() noexcept {
    tsan::lockCreated(new (storage_) HostLock());
}
CRecursiveLock::~CRecursiveLock() {
    tsan::lockDestroyed(hostLock(storage_));
    hostLock(storage_)->~HostLock();
}
void CRecursiveLock::Enter() noexcept {
    HostLock* l = hostLock(storage_);
    const void* self = threadTag();
    // Only this thread can have stored its own tag, so a match is reliable
    // with a relaxed read.
    if (l->owner.load(std::memory_order_relaxed) == self) {
        ++l->depth;
        return;
    }
    tsan::beforeLock(l);
    int seen = 0;
    if (!l->state.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_relaxed))
        waitForLock(*l, seen);
    l->owner.store(self, std::memory_order_relaxed);
    l->depth = 1;
    tsan::afterLock(l);
}
void CRecursiveLock::Leave() noexcept {
    HostLock* l = hostLock(storage_);
    if (--l->depth != 0) return;
    tsan::beforeUnlock(l);
    l->owner.store(nullptr, std::memory_order_relaxed);
    if (l->state.exchange(0, std::memory_order_release) == 2) l->state.notify_one();
    tsan::afterUnlock(l);
}

int host::lockWaiters(CRecursiveLock& lock) {
    return hostLock(reinterpret_cast<unsigned char*>(&lock))->waiting.load();
}

// ---- events: one mutex and condition for all, so a wait can watch several ---

struct Event {
    bool signalled = false;
    // The owner's handle and each hold taken to set it after a lock is left.
    std::atomic<int> refs{1};
};

namespace {
std::mutex& eventMutex() {
    static std::mutex m;
    return m;
}
std::condition_variable& eventCondition() {
    static std::condition_variable c;
    return c;
}
} // namespace

EventPtr createEvent() noexcept { return EventPtr(new (std::nothrow) Event()); }

void setEvent(Event* event) noexcept {
    if (event == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(eventMutex());
        event->signalled = true;
    }
    eventCondition().notify_all();
}

void detail::closeEvent(Event* event) noexcept { host::detail::releaseEvent(event); }

void host::detail::holdEvent(Event* event) noexcept {
    if (event != nullptr) event->refs.fetch_add(1, std::memory_order_relaxed);
}

void host::detail::releaseEvent(Event* event) noexcept {
    if (event != nullptr && event->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete event;
}

int waitAny(Event* const* events, uint32_t count, uint32_t timeoutMs) noexcept {
    if (events == nullptr || count == 0 || count > 64) return kWaitFailed;
    for (uint32_t i = 0; i < count; ++i)
        if (events[i] == nullptr) return kWaitFailed;
    std::unique_lock<std::mutex> hold(eventMutex());
    auto firstSet = [&]() -> int {
        for (uint32_t i = 0; i < count; ++i)
            if (events[i]->signalled) return int(i);
        return -1;
    };
    int index = -1;
    if (timeoutMs == kWaitForever) {
        eventCondition().wait(hold, [&] { return (index = firstSet()) >= 0; });
    } else if (!eventCondition().wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                          [&] { return (index = firstSet()) >= 0; })) {
        return kWaitTimedOut;
    }
    events[index]->signalled = false;
    return index;
}

// ---- threads -----------------------------------------------------------------

struct Thread {
    struct Shared {
        std::mutex m;
        std::condition_variable ended;
        bool done = false;
    };
    std::shared_ptr<Shared> shared;
    std::thread thread;
};

ThreadPtr startThread(ThreadProc proc, void* argument) noexcept {
    if (proc == nullptr) return nullptr;
    try {
        auto t = std::make_unique<Thread>();
        t->shared = std::make_shared<Thread::Shared>();
        t->thread = std::thread([shared = t->shared, proc, argument] {
            proc(argument);
            std::lock_guard<std::mutex> hold(shared->m);
            shared->done = true;
            shared->ended.notify_all();
        });
        return ThreadPtr(t.release());
    } catch (...) {
        return nullptr;
    }
}

bool waitThread(Thread* thread, uint32_t timeoutMs) noexcept {
    if (thread == nullptr) return true;
    std::unique_lock<std::mutex> hold(thread->shared->m);
    if (timeoutMs == kWaitForever) {
        thread->shared->ended.wait(hold, [&] { return thread->shared->done; });
        return true;
    }
    return thread->shared->ended.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                          [&] { return thread->shared->done; });
}

void detail::closeThread(Thread* thread) noexcept {
    if (thread == nullptr) return;
    bool done;
    {
        std::lock_guard<std::mutex> hold(thread->shared->m);
        done = thread->shared->done;
    }
    if (done)
        thread->thread.join();
    else
        thread->thread.detach();
    delete thread;
}

void yieldThread() noexcept { std::this_thread::yield(); }

// ---- probes, version, DirectSound, COM ------------------------------------------

namespace {
bool defaultBad(const void* p, std::size_t bytes) {
    return bytes > 0 && reinterpret_cast<uintptr_t>(p) < 0x10000;
}
} // namespace

bool isBadReadPtr(const void* p, std::size_t bytes) noexcept {
    if (bytes == 0) return false;
    if (p == nullptr) return true;
    if (!host::detail::state().hasProbe.load()) return defaultBad(p, bytes);
    auto probe = host::detail::probe();
    return probe ? probe(p, bytes, false) : defaultBad(p, bytes);
}

bool isBadWritePtr(void* p, std::size_t bytes) noexcept {
    if (bytes == 0) return false;
    if (p == nullptr) return true;
    if (!host::detail::state().hasProbe.load()) return defaultBad(p, bytes);
    auto probe = host::detail::probe();
    return probe ? probe(p, bytes, true) : defaultBad(p, bytes);
}

bool queryOsVersion(OsVersion& out) noexcept {
    auto& s = host::detail::state();
    std::lock_guard<std::mutex> hold(s.m);
    if (s.versionFails) return false;
    out = s.version;
    return true;
}

bool listDirectSoundDevices(bool capture, std::vector<DirectSoundDevice>& out) noexcept {
    out.clear();
    auto& s = host::detail::state();
    std::lock_guard<std::mutex> hold(s.m);
    if (!s.dsAvailable) return false;
    ++s.dsCalls;
    try {
        out = capture ? s.dsCapture : s.dsRender;
    } catch (...) {
        out.clear();
        return false;
    }
    return true;
}

namespace {
// COM on each thread: the model of the first successful initialisation and
// how often it was initialised.
thread_local int comDepth = 0;
thread_local ComModel comModel = ComModel::Apartment;
} // namespace

ComInit comInitialize(ComModel model) noexcept {
    auto& s = host::detail::state();
    if (comDepth > 0 && comModel != model) return ComInit::ChangedMode;
    ComInit result = comDepth == 0 ? ComInit::Initialised : ComInit::AlreadyInitialised;
    comModel = model;
    ++comDepth;
    std::lock_guard<std::mutex> hold(s.m);
    ++s.comBalance;
    return result;
}

void comUninitialize() noexcept {
    auto& s = host::detail::state();
    if (comDepth > 0) --comDepth;
    std::lock_guard<std::mutex> hold(s.m);
    --s.comBalance;
}

} // namespace mrv::os

namespace mrv::os::host {

void setOsVersion(uint32_t major, uint32_t minor) {
    auto& s = detail::state();
    std::lock_guard<std::mutex> hold(s.m);
    s.version = {major, minor};
}

void failOsVersionQuery(bool fail) {
    auto& s = detail::state();
    std::lock_guard<std::mutex> hold(s.m);
    s.versionFails = fail;
}

void setPointerProbe(std::function<bool(const void*, std::size_t, bool)> probe) {
    auto& s = detail::state();
    std::lock_guard<std::mutex> hold(s.m);
    s.probe = std::make_shared<std::function<bool(const void*, std::size_t, bool)>>(std::move(probe));
    s.hasProbe.store(true);
}

void setDirectSound(bool available, std::vector<DirectSoundDevice> render, std::vector<DirectSoundDevice> capture) {
    auto& s = detail::state();
    std::lock_guard<std::mutex> hold(s.m);
    s.dsAvailable = available;
    s.dsRender = std::move(render);
    s.dsCapture = std::move(capture);
}

int directSoundCalls() {
    auto& s = detail::state();
    std::lock_guard<std::mutex> hold(s.m);
    return s.dsCalls;
}

int comBalance() {
    auto& s = detail::state();
    std::lock_guard<std::mutex> hold(s.m);
    return s.comBalance;
}

namespace detail {

HostState& state() {
    static HostState s;
    return s;
}

std::function<bool(const void*, std::size_t, bool)> probe() {
    auto& s = state();
    if (!s.hasProbe.load()) return {};
    std::shared_ptr<std::function<bool(const void*, std::size_t, bool)>> p;
    {
        std::lock_guard<std::mutex> hold(s.m);
        p = s.probe;
    }
    if (p && *p) return *p;
    return {};
}

} // namespace detail
} // namespace mrv::os::host
