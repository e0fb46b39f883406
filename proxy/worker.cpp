#include "proxy/worker.h"

#include "proxy/stream.h"

#include <new>

namespace quillon {
namespace {

// The workers run the proxy's Service and the library's queue and buffer
// calls, none of which needs much stack: a small reservation keeps a pool
// of 64 from taking a 32-bit game's address space.
constexpr SIZE_T kWorkerStack = 256 * 1024;

template <class T> T* exchange(T* volatile& slot, T* value) {
    return static_cast<T*>(InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&slot), value));
}

} // namespace

CStreamWorker::~CStreamWorker() {
    if (thread_ != nullptr) CloseHandle(thread_);
    if (service_ != nullptr) CloseHandle(service_);
}

void CStreamWorker::Serve(COpenALStream* stream) { exchange(stream_, stream); }

void CStreamWorker::Leave() {
    Locked l(lock_);
    exchange(stream_, static_cast<COpenALStream*>(nullptr));
}

void CStreamWorker::Retire(COpenALStream* stream) {
    exchange(retiring_, stream);
    SetEvent(service_);
}

DWORD WINAPI CStreamWorker::main(void* self) {
    auto* w = static_cast<CStreamWorker*>(self);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    DWORD wait = INFINITE; // the served stream's, after its last Service
    for (;;) {
        const DWORD r = WaitForSingleObject(w->service_, wait);
        // A stream to destroy comes first, even when the pool shuts down:
        // the engine closes only after it.
        const bool retired = [&] {
            COpenALStream* retiring = exchange(w->retiring_, static_cast<COpenALStream*>(nullptr));
            if (retiring == nullptr) return false;
            w->Leave();
            destroyStream(retiring);
            w->pool_->GiveBack(w);
            return true;
        }();
        if (w->quit_ || (r != WAIT_OBJECT_0 && r != WAIT_TIMEOUT)) return 0;
        if (retired) {
            wait = INFINITE;
            continue;
        }
        Locked l(w->lock_);
        // A wake-up meant for the stream served before is harmless: Service
        // finds nothing to do.
        COpenALStream* s = w->stream_;
        if (s != nullptr) s->Service();
        wait = s != nullptr ? s->wakeMs() : INFINITE;
    }
}

CStreamWorker* CWorkerPool::make() {
    auto* w = new (std::nothrow) CStreamWorker(this);
    if (w == nullptr) return nullptr;
    w->service_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (w->service_ == nullptr) {
        delete w;
        return nullptr;
    }
    return w;
}

bool CWorkerPool::startThread(CStreamWorker* w) {
    w->thread_ =
        CreateThread(nullptr, kWorkerStack, CStreamWorker::main, w, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    return w->thread_ != nullptr;
}

bool CWorkerPool::wakeStarter() {
    if (starterAwake_ || wake_ == nullptr) return false;
    starterAwake_ = true;
    return true;
}

DWORD WINAPI CWorkerPool::starterMain(void* self) {
    auto* pool = static_cast<CWorkerPool*>(self);
    for (;;) {
        WaitForSingleObject(pool->wake_, INFINITE);
        // Every taken worker's thread is started, at shutdown too: it may
        // hold a stream to destroy. One the system refuses a thread keeps
        // its stream silent (and undestroyed until the engine closes), as a
        // stream without a thread always was.
        for (;;) {
            std::vector<CStreamWorker*> starting;
            {
                Locked l(pool->lock_);
                starting.swap(pool->starting_);
                if (starting.empty()) {
                    pool->starterAwake_ = false;
                    if (pool->closing_) return 0;
                    break;
                }
            }
            for (CStreamWorker* w : starting) startThread(w);
        }
    }
}

void CWorkerPool::Start() {
    Locked l(lock_);
    if (starter_ != nullptr || closing_) return;
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wake_ != nullptr) starter_ = CreateThread(nullptr, 0, starterMain, this, 0, nullptr);
    if (starter_ == nullptr && wake_ != nullptr) CloseHandle(wake_), wake_ = nullptr;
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
            // No starter to start its thread (or no more): start it here.
            if (closing_ || !startThread(w)) {
                delete w;
                return nullptr;
            }
        } else {
            starting_.push_back(w);
            wake = wakeStarter();
        }
        all_.push_back(w);
    }
    if (wake) SetEvent(wake_);
    return w;
}

void CWorkerPool::GiveBack(CStreamWorker* w) {
    Locked l(lock_);
    if (!closing_) ready_.push_back(w);
}

void CWorkerPool::Shutdown() {
    {
        Locked l(lock_);
        if (closing_) return;
        closing_ = true;
    }
    if (starter_ != nullptr) {
        {
            Locked l(lock_);
            starterAwake_ = true;
        }
        SetEvent(wake_);
        WaitForSingleObject(starter_, INFINITE);
        CloseHandle(starter_);
        starter_ = nullptr;
    }
    if (wake_ != nullptr) CloseHandle(wake_), wake_ = nullptr;
    // No worker is added or taken any more, and every one has its thread
    // (but one the system refused).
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
