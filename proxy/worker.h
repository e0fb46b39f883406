// CStreamWorker and CWorkerPool: the threads that keep an engine's streams
// fed, one worker to a stream.
//
// Rule: a worker serves at most one stream at a time, and a stream is
// served by one worker from the end of its set-up until it is destroyed. A
// worker wakes on its service event (set by the library through
// alMrvSourceEvent, or by the stream's multimedia timer) or when its
// stream's own wait runs out, and runs the stream's Service under the
// worker's lock. The engine's pool keeps the workers between streams, so
// that making or dropping a buffer costs the game's thread no thread to
// start or end (each is several round trips to Wine's server, which a busy
// machine makes slow): a stream takes a worker that is ready, and when none
// is, a new worker's event is made at once and its thread is started by the
// pool's own thread, the starter (a stream needs no service before it
// plays, and the events set meanwhile wait for the thread).
// A stream the game has let go is destroyed by its own worker (Retire),
// off the game's thread; one destroyed on another thread is first left by
// its worker (Leave), which waits for a Service in progress. When the
// engine closes, the pool ends the starter and the workers, after the
// streams they are destroying.
//
// Lock order: a worker's lock, then the audio lock (Service takes it), then
// the pool's lock (a stream takes its worker under the audio lock); nothing
// is taken under the pool's lock.
#pragma once

#include "proxy/module.h"

#include <windows.h>

#include <vector>

namespace quillon {

class COpenALStream;
class CWorkerPool;

class CStreamWorker {
public:
    // The event the stream hands to the library or to its timer.
    HANDLE service() const { return service_; }
    // Serves `stream`, set up, from now on. Takes no lock: the worker is
    // idle, and the caller may hold the audio lock.
    void Serve(COpenALStream* stream);
    // Serves nothing from now on; returns once the worker is outside the
    // stream's Service. The caller holds neither the audio lock nor the
    // stream's lock.
    void Leave();
    // Destroys and frees `stream`, the stream it serves, on the worker's
    // thread (destroyStream, stream.h), and then goes back to its pool.
    // Returns at once.
    void Retire(COpenALStream* stream);

private:
    friend class CWorkerPool;
    explicit CStreamWorker(CWorkerPool* pool) : pool_(pool) {}
    ~CStreamWorker();
    static DWORD WINAPI main(void* self);

    CWorkerPool* pool_;
    HANDLE thread_ = nullptr;
    HANDLE service_ = nullptr; // auto-reset; also wakes the worker to quit
    volatile LONG quit_ = 0;
    CriticalSection lock_; // held around each Service
    COpenALStream* volatile stream_ = nullptr;
    COpenALStream* volatile retiring_ = nullptr;
};

class CWorkerPool {
public:
    CWorkerPool() = default;
    ~CWorkerPool() { Shutdown(); }
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    // Starts the starter.
    void Start();
    // A ready worker, or a new one whose thread the starter starts; null
    // when no event can be made or the pool has shut down.
    CStreamWorker* Take();
    // A worker that serves nothing is ready again.
    void GiveBack(CStreamWorker* worker);
    // Ends the starter and every worker, after the stream it may be
    // destroying, and waits for them. The caller holds no lock.
    void Shutdown();

private:
    static DWORD WINAPI starterMain(void* self);
    CStreamWorker* make(); // its event, no thread yet
    static bool startThread(CStreamWorker* worker);
    // Under the pool's lock: wakes the starter unless it is awake already.
    bool wakeStarter();

    CriticalSection lock_; // guards everything below but the starter's handles
    std::vector<CStreamWorker*> all_;
    std::vector<CStreamWorker*> ready_;    // idle, thread started
    std::vector<CStreamWorker*> starting_; // taken, thread not yet started
    bool closing_ = false;
    bool starterAwake_ = false;
    HANDLE starter_ = nullptr;
    HANDLE wake_ = nullptr; // auto-reset: the starter has work
};

} // namespace quillon
