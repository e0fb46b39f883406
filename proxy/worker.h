// CStreamWorker and CWorkerPool: the threads that keep an engine's streams
// fed, one worker to a stream, and the pool's own thread.
//
// Rule: a worker serves at most one stream at a time, and a stream is
// served by one worker from the end of its set-up until the game lets it
// go. A worker wakes on its service event (set by the library through
// alMrvSourceEvent, or by the stream's multimedia timer) or when its
// stream's own wait runs out, and runs the stream's Service under the
// worker's lock, the audio lock taken first through the service gate: one
// worker at a time waits for the audio lock, so that a game thread waiting
// for it waits for a Service or two rather than for every worker's (each
// may wait for a render pass of the library). The engine's pool keeps the
// workers between streams, so that making or dropping a buffer costs the
// game's thread no thread to start or end (each is several round trips to
// Wine's server, which a busy machine makes slow): a stream takes a worker
// that is ready, and when none is, a new worker's event is made at once and
// its thread is started by the pool's own thread (a stream needs no service
// before it plays, and the events set meanwhile wait for the thread).
// A stream the game lets go is retired: its worker serves it no more and is
// ready again at once (a Service of it in progress may finish meanwhile).
// Once the burst it came in has settled (kSettleMs after the first stream
// retired since the pool's thread last freed any), the pool's thread deletes
// the library objects of the retired streams, a few in each hold of the
// audio lock, which it takes only when free and unwaited for, and frees each
// stream once its worker is outside its Service. So the game's thread waits
// neither for the library nor for a worker, and waves of buffers take the
// same workers.
// A worker the system refused a thread is never ready again (the stream it
// was taken for stays silent until the game lets it go); one whose wait
// fails looks at its stream every millisecond instead. When the engine
// closes (after its last stream went), the pool's thread frees what is
// retired, and then it and the workers end.
//
// Lock order: a worker's lock, then the service gate, then the audio lock
// (the gate is let go once the audio lock is held), then the pool's lock (a
// stream takes its worker, and a creation short of sources reaches the
// retired streams, under the audio lock); nothing is taken under the pool's
// lock, and only the workers take the gate.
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

private:
    friend class CWorkerPool;
    CStreamWorker() = default;
    ~CStreamWorker();
    static DWORD WINAPI main(void* self);

    HANDLE thread_ = nullptr;
    HANDLE service_ = nullptr; // auto-reset; also wakes the worker to quit
    volatile LONG quit_ = 0;
    bool refused_ = false; // the system refused its thread; the pool's lock guards it
    CriticalSection lock_; // held around each Service
    COpenALStream* volatile stream_ = nullptr;
};

// What the workers ask of the system, which tests stand in for.
struct WorkerSystem {
    HANDLE(WINAPI* createThread)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
    DWORD(WINAPI* wait)(HANDLE, DWORD);
};

class CWorkerPool {
public:
    CWorkerPool() = default;
    ~CWorkerPool() { Shutdown(); }
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    // Starts the pool's thread.
    void Start();
    // A ready worker, or a new one whose thread the pool's thread starts;
    // null when no event can be made or the pool has shut down.
    CStreamWorker* Take();
    // A worker that serves nothing is ready again (but one refused a thread).
    void GiveBack(CStreamWorker* worker);
    // The stream `worker` serves is let go: the worker serves nothing from
    // now on and is ready again, and the pool's thread deletes the stream's
    // library objects (dropLibraries, stream.h) and frees it. Waits for
    // nothing. False, with nothing done, when the pool has no thread.
    bool Retire(CStreamWorker* worker, COpenALStream* stream);
    // Under the audio lock: the library objects of the oldest stream
    // retired that still has them are deleted now (a creation short of
    // sources); false when no such stream is left.
    bool DropRetired();
    // Frees what is retired, ends the pool's thread and every worker and
    // waits for them. The caller holds no lock.
    void Shutdown();
    // The workers' thread creation and wait (null: the system's own).
    static void SetSystemForTesting(const WorkerSystem* system);

private:
    struct Retired {
        COpenALStream* stream;
        CStreamWorker* worker; // that served it
    };
    static DWORD WINAPI keeperMain(void* self);
    CStreamWorker* make(); // its event, no thread yet
    static bool startThread(CStreamWorker* worker);
    // Under the pool's lock: wakes the pool's thread unless it is awake.
    bool wakeKeeper();
    // On the pool's thread: starts the threads of the new workers.
    void startThreads();
    // Frees what is retired: deletes its library objects and, once each
    // worker is outside its Service, each stream. The caller holds no lock.
    void freeRetired();

    CriticalSection lock_; // guards everything below but the thread's handles
    std::vector<CStreamWorker*> all_;
    std::vector<CStreamWorker*> ready_;    // idle, thread started or about to be
    std::vector<CStreamWorker*> starting_; // thread not yet started
    std::vector<Retired> retired_;         // let go, not yet freed
    ULONGLONG retiredSince_ = 0;           // when the first of them was let go
    bool closing_ = false;
    bool keeperAwake_ = false;
    HANDLE keeper_ = nullptr; // the pool's thread
    HANDLE wake_ = nullptr;   // auto-reset: the pool's thread has work
};

} // namespace quillon
