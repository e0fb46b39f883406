#include "proxy/worker.h"

#include "proxy/stream.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>

namespace quillon {
namespace {

// How long the pool's thread leaves the streams let go before it frees them.
constexpr ULONGLONG kSettleMs = 20;

// The workers run the proxy's Service and the library's calls it makes,
// none of which needs much stack: a small reservation keeps a pool of 64
// from taking a 32-bit game's address space.
constexpr SIZE_T kWorkerStack = 256 * 1024;

template <class T> T* exchange(T* volatile& slot, T* value) {
    return static_cast<T*>(InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&slot), value));
}

// The workers' way to the audio lock, one at a time; kept until the
// process ends, as the audio lock is.
CriticalSection& serviceGate() {
    static CriticalSection* gate = new CriticalSection;
    return *gate;
}

const WorkerSystem kSystem = {CreateThread, WaitForSingleObject};
std::atomic<const WorkerSystem*> g_system{&kSystem};

} // namespace

void CWorkerPool::SetSystemForTesting(const WorkerSystem* system) { g_system = system != nullptr ? system : &kSystem; }

CStreamWorker::~CStreamWorker() {
    if (thread_ != nullptr) CloseHandle(thread_);
    if (service_ != nullptr) CloseHandle(service_);
}

void CStreamWorker::Serve(COpenALStream* stream) { exchange(stream_, stream); }

void CStreamWorker::Leave() {
    Locked l(lock_);
    exchange(stream_, static_cast<COpenALStream*>(nullptr));
}

DWORD WINAPI CStreamWorker::main(void* self) {
    auto* w = static_cast<CStreamWorker*>(self);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    DWORD wait = INFINITE; // the served stream's, after its last Service
    for (;;) {
        const DWORD r = g_system.load()->wait(w->service_, wait);
        if (w->quit_) return 0;
        // A wait the system refuses cannot wake the worker on its event: it
        // looks at its stream every millisecond instead, and still sees quit_.
        if (r != WAIT_OBJECT_0 && r != WAIT_TIMEOUT) Sleep(1);
        Locked l(w->lock_);
        // A wake-up meant for the stream served before is harmless: Service
        // finds nothing to do.
        COpenALStream* s = w->stream_;
        if (s != nullptr) {
            // Through the service gate (worker.h).
            {
                Locked gate(serviceGate());
                EnterCriticalSection(&audioLock());
            }
            s->Service();
            LeaveCriticalSection(&audioLock());
        }
        wait = s != nullptr ? s->wakeMs() : INFINITE;
    }
}

CStreamWorker* CWorkerPool::make() {
    auto* w = new (std::nothrow) CStreamWorker;
    if (w == nullptr) return nullptr;
    w->service_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (w->service_ == nullptr) {
        delete w;
        return nullptr;
    }
    return w;
}

bool CWorkerPool::startThread(CStreamWorker* w) {
    w->thread_ = g_system.load()->createThread(nullptr, kWorkerStack, CStreamWorker::main, w,
                                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    return w->thread_ != nullptr;
}

bool CWorkerPool::wakeKeeper() {
    if (keeperAwake_ || wake_ == nullptr) return false;
    keeperAwake_ = true;
    return true;
}

void CWorkerPool::startThreads() {
    std::vector<CStreamWorker*> starting;
    {
        Locked l(lock_);
        // Once the pool closes no thread is started: no worker serves a
        // stream any more.
        if (closing_) return;
        starting.swap(starting_);
    }
    for (CStreamWorker* w : starting) {
        if (startThread(w)) continue;
        // The stream it was taken for stays silent until the game lets it
        // go; no other stream is given this worker.
        Locked l(lock_);
        w->refused_ = true;
        ready_.erase(std::remove(ready_.begin(), ready_.end(), w), ready_.end());
    }
}

void CWorkerPool::freeRetired() {
    // A few at a time, each time the audio lock is free and no thread waits
    // for it: the pool's thread neither queues for it nor takes it before a
    // waiting creation or Service, which wait at most for one batch.
    constexpr size_t kBatch = 4;
    std::vector<Retired> retired;
    std::vector<COpenALStream*> streams;
    for (;;) {
        retired.clear();
        streams.clear();
        if (!TryEnterCriticalSection(&audioLock())) {
            startThreads();
            Sleep(1);
            continue;
        }
        {
            // Taken off the list under the audio lock, so that a creation
            // short of sources (DropRetired) finds each stream either listed
            // or with its library objects gone.
            Locked l(lock_);
            const size_t n = std::min(kBatch, retired_.size());
            retired.assign(retired_.begin(), retired_.begin() + static_cast<std::ptrdiff_t>(n));
            retired_.erase(retired_.begin(), retired_.begin() + static_cast<std::ptrdiff_t>(n));
        }
        for (const Retired& r : retired) streams.push_back(r.stream);
        dropLibraries(streams.data(), streams.size());
        LeaveCriticalSection(&audioLock());
        if (retired.empty()) return;
        for (const Retired& r : retired) {
            // Its worker left it before it was retired; a Service of it that
            // began before that has ended once the worker's lock is free.
            { Locked l(r.worker->lock_); }
            freeStream(r.stream);
        }
    }
}

DWORD WINAPI CWorkerPool::keeperMain(void* self) {
    auto* pool = static_cast<CWorkerPool*>(self);
    DWORD wait = INFINITE;
    for (;;) {
        WaitForSingleObject(pool->wake_, wait);
        for (;;) {
            pool->startThreads();
            bool free = false;
            {
                Locked l(pool->lock_);
                wait = INFINITE;
                if (!pool->retired_.empty()) {
                    // A game lets its buffers go in bursts, and makes the
                    // next ones right after: the streams let go are freed
                    // once the burst has settled, not in its way.
                    const ULONGLONG now = GetTickCount64();
                    free = pool->closing_ || now >= pool->retiredSince_ + kSettleMs;
                    if (!free) wait = static_cast<DWORD>(pool->retiredSince_ + kSettleMs - now);
                }
                if (!free && (pool->starting_.empty() || pool->closing_)) {
                    pool->keeperAwake_ = false;
                    if (pool->closing_) return 0;
                    break;
                }
            }
            if (free) pool->freeRetired();
        }
    }
}

void CWorkerPool::Start() {
    Locked l(lock_);
    if (keeper_ != nullptr || closing_) return;
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wake_ != nullptr) keeper_ = CreateThread(nullptr, 0, keeperMain, this, 0, nullptr);
    if (keeper_ == nullptr && wake_ != nullptr) CloseHandle(wake_), wake_ = nullptr;
}

CStreamWorker* CWorkerPool::Take() {
    CStreamWorker* w = nullptr;
    bool wake = false;
    {
        Locked l(lock_);
        if (closing_) return nullptr;
        if (!ready_.empty()) {
            w = ready_.back();
            ready_.pop_back();
        }
    }
    if (w == nullptr) {
        w = make();
        if (w == nullptr) return nullptr;
        Locked l(lock_);
        if (closing_ || wake_ == nullptr) {
            // No thread of the pool's to start its thread: start it here.
            if (closing_ || !startThread(w)) {
                delete w;
                return nullptr;
            }
        } else {
            starting_.push_back(w);
            wake = wakeKeeper();
        }
        all_.push_back(w);
    }
    if (wake) SetEvent(wake_);
    return w;
}

void CWorkerPool::GiveBack(CStreamWorker* w) {
    Locked l(lock_);
    if (!closing_ && !w->refused_) ready_.push_back(w);
}

bool CWorkerPool::Retire(CStreamWorker* w, COpenALStream* stream) {
    bool wake = false;
    {
        Locked l(lock_);
        if (wake_ == nullptr) return false;
        if (retired_.empty()) retiredSince_ = GetTickCount64();
        retired_.push_back({stream, w});
        // The worker serves nothing from now on; no Service of the stream
        // begins after this.
        exchange(w->stream_, static_cast<COpenALStream*>(nullptr));
        if (!closing_ && !w->refused_) ready_.push_back(w);
        wake = wakeKeeper();
    }
    if (wake) SetEvent(wake_);
    return true;
}

bool CWorkerPool::DropRetired() {
    COpenALStream* stream = nullptr;
    {
        Locked l(lock_);
        for (const Retired& r : retired_)
            if (r.stream->source() != 0) {
                stream = r.stream;
                break;
            }
    }
    // The pool's thread takes a stream off the list only under the audio
    // lock, which the caller holds: it is still there to be dropped.
    if (stream != nullptr) dropLibraries(&stream, 1);
    return stream != nullptr;
}

void CWorkerPool::Shutdown() {
    {
        Locked l(lock_);
        if (closing_) return;
        closing_ = true;
    }
    if (keeper_ != nullptr) {
        // It frees what is retired before it ends.
        bool wake = false;
        {
            Locked l(lock_);
            wake = wakeKeeper();
        }
        if (wake) SetEvent(wake_);
        WaitForSingleObject(keeper_, INFINITE);
        CloseHandle(keeper_);
        keeper_ = nullptr;
    }
    if (wake_ != nullptr) CloseHandle(wake_), wake_ = nullptr;
    // No worker is added or taken any more, and every one has its thread
    // but those the system refused. None serves a stream: the engine closes
    // after its last stream.
    for (CStreamWorker* w : all_) {
        InterlockedExchange(&w->quit_, 1);
        if (w->thread_ != nullptr) SetEvent(w->service_);
    }
    for (CStreamWorker* w : all_) {
        if (w->thread_ != nullptr) WaitForSingleObject(w->thread_, INFINITE);
        delete w;
    }
    all_.clear();
    ready_.clear();
    starting_.clear();
}

} // namespace quillon
