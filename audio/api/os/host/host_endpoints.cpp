// Host virtual audio endpoints. See host_control.h.
#include "audio/api/os/host/host_state.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace mrv::os::host::detail {

// Linear search that returns the first endpoint whose id matches, so a later addEndpoint with the
// same id is never found. The pointer points into s.endpoints and stays usable only while s.m is
// held and nothing is added to or cleared from that vector.
EndpointState* findEndpoint(HostState& s, const std::wstring& id) {
    for (auto& e : s.endpoints)
        if (e.config.id == id) return &e;
    return nullptr;
}

namespace {

// True when the endpoint is gone (for example after reset cleared the list) or its scripted
// failure mask has this bit. Callers can therefore dereference findEndpoint's result once this
// returns false.
bool failing(HostState& s, const std::wstring& id, uint32_t bit) {
    EndpointState* e = findEndpoint(s, id);
    return e == nullptr || (e->config.failures & bit) != 0;
}

// The most recently initialised live client of an endpoint.
ClientState* latestClient(HostState& s, const std::wstring& id) {
    // Only initialised clients count, and the highest serial wins. If a client was initialised
    // with serial 3 and another with serial 5 on the same id, consume and the queries below act on
    // the second.
    ClientState* best = nullptr;
    for (auto& c : s.clients)
        if (c->endpointId == id && c->initialised && (best == nullptr || c->serial > best->serial)) best = c.get();
    return best;
}

// Hands out scratch through GetBuffer and moves it into the client's ring on ReleaseBuffer. It
// shares ClientState with the audio client by shared_ptr, so the state outlives the client object
// while a service exists.
class CHostRenderService final : public CRenderService {
public:
    explicit CHostRenderService(std::shared_ptr<ClientState> c) : client_(std::move(c)) {}

    uint8_t* GetBuffer(uint32_t frames) noexcept override {
        auto& s = state();
        std::lock_guard<std::mutex> hold(s.m);
        ClientState& c = *client_;
        if (failing(s, c.endpointId, kFailGetBuffer) || !c.initialised) return nullptr;
        // Room is measured in frames. Example: bufferFrames 480, blockAlign 4 and 800 queued bytes
        // give 200 queued frames, so any request above 280 frames returns null.
        uint32_t queuedFrames = uint32_t(c.queued / c.blockAlign);
        if (frames > c.bufferFrames - queuedFrames) return nullptr;
        std::fill_n(c.scratch.begin(), std::size_t(frames) * c.blockAlign, uint8_t(0xCD));  // garbage until written
        // Remembered so that ReleaseBuffer can refuse more frames than this call handed out.
        c.outstanding = frames;
        return c.scratch.data();
    }

    bool ReleaseBuffer(uint32_t frames) noexcept override {
        auto& s = state();
        {
            std::lock_guard<std::mutex> hold(s.m);
            if (!Queue(s, frames)) return false;
        }
        // Outside the lock: a waiter woken inside it would only wait for it.
        s.queuedGrew.notify_all();
        return true;
    }

    // The render thread asks for a service on every pass: recycle their
    // storage so the double allocates nothing a real client would not.
    static void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept;
    static void operator delete(void* p) noexcept;

private:
    // Under s.m: moves the written frames into the ring.
    bool Queue(HostState& s, uint32_t frames) noexcept {
        ClientState& c = *client_;
        // On success outstanding is reset to 0, so releasing the same buffer twice fails unless
        // the second release is of 0 frames.
        if (frames > c.outstanding) return false;
        // GetBuffer checked the room, so the ring takes every byte.
        const std::size_t bytes = std::size_t(frames) * c.blockAlign;
        if (bytes == 0) {
            c.outstanding = 0;
            return true;
        }
        // The write position is head plus queued, wrapped to the ring. Example: ring 1920 bytes,
        // head 1600 and queued 200 give tail 1800. Releasing 400 bytes copies 120 to the end and
        // the remaining 280 to the front, and queued becomes 600.
        const std::size_t tail = (c.head + c.queued) % c.ring.size();
        const std::size_t first = std::min(bytes, c.ring.size() - tail);
        std::copy_n(c.scratch.begin(), first, c.ring.begin() + std::ptrdiff_t(tail));
        std::copy_n(c.scratch.begin() + std::ptrdiff_t(first), bytes - first, c.ring.begin());
        c.queued += bytes;
        c.outstanding = 0;
        // Reports to the test timer the nanoseconds since GetRenderService and, when consume has
        // set the event since the last release, the nanoseconds since it did so, or -1 otherwise.
        if (s.timer != nullptr) {
            const auto now = std::chrono::steady_clock::now();
            auto ns = [&](std::chrono::steady_clock::time_point t) {
                return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now - t).count());
            };
            s.timer(s.timerUser, ns(c.servedAt), c.eventPending ? ns(c.eventAt) : -1);
        }
        c.eventPending = false;
        return true;
    }

    std::shared_ptr<ClientState> client_;
};

// Blocks freed by CHostRenderService kept for reuse, guarded by its own mutex, not s.m.
struct ServicePool {
    std::mutex m;
    std::vector<void*> free;
};
ServicePool& servicePool() {
    // Deliberately never destroyed, so a service deleted during static destruction still finds the
    // pool.
    static ServicePool* pool = new ServicePool;  // outlives every service
    return *pool;
}

void* CHostRenderService::operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    ServicePool& pool = servicePool();
    {
        std::lock_guard<std::mutex> hold(pool.m);
        // A recycled block is handed back without touching the heap, which covers the render
        // thread's steady request-and-free cycle.
        if (!pool.free.empty()) {
            void* p = pool.free.back();
            pool.free.pop_back();
            return p;
        }
        // Room to take this block back without allocating in delete.
        try {
            // Grows capacity before allocating, so that operator delete can always park this block
            // with push_back within capacity. A failed reservation fails the nothrow new.
            pool.free.reserve(pool.free.size() + 1);
        } catch (...) {
            return nullptr;
        }
    }
    return ::operator new(bytes, std::nothrow);
}

void CHostRenderService::operator delete(void* p) noexcept {
    if (p == nullptr) return;
    ServicePool& pool = servicePool();
    std::lock_guard<std::mutex> hold(pool.m);
    // Blocks beyond the reserved capacity go back to the heap, for example those allocated before
    // a reservation could succeed.
    if (pool.free.size() < pool.free.capacity()) {
        pool.free.push_back(p);
    } else {
        ::operator delete(p);
    }
}

class CHostAudioClient final : public CAudioClient {
public:
    explicit CHostAudioClient(std::shared_ptr<ClientState> c) : client_(std::move(c)) {}

    ~CHostAudioClient() override {
        auto& s = state();
        std::lock_guard<std::mutex> hold(s.m);
        // Only unregisters the shared state. A render service still holding it keeps it alive, but
        // latestClient, liveClients and consume no longer see it.
        s.clients.erase(std::remove(s.clients.begin(), s.clients.end(), client_), s.clients.end());
    }

    bool GetMixFormat(WaveFormatExtensible& out) noexcept override {
        auto& s = state();
        std::lock_guard<std::mutex> hold(s.m);
        if (failing(s, client_->endpointId, kFailMixFormat)) return false;
        // The endpoint's current mix format, which setMixFormat may change between calls.
        out = copyReportedFormat(&findEndpoint(s, client_->endpointId)->config.mixFormat);
        return true;
    }

    bool GetDevicePeriod(int64_t& period) noexcept override {
        auto& s = state();
        std::lock_guard<std::mutex> hold(s.m);
        if (failing(s, client_->endpointId, kFailDevicePeriod)) return false;
        period = findEndpoint(s, client_->endpointId)->config.devicePeriod;
        return true;
    }

    bool Initialize(int64_t duration, const WaveFormatExtensible& format) noexcept override {
        auto& s = state();
        std::lock_guard<std::mutex> hold(s.m);
        ClientState& c = *client_;
        if (failing(s, c.endpointId, kFailInitialize) || c.initialised) return false;
        // Rejects zero blockAlign or rate and non-positive duration, which would otherwise make
        // the padding and frame arithmetic divide by zero or size an empty buffer.
        if (format.format.blockAlign == 0 || format.format.samplesPerSec == 0 || duration <= 0) return false;
        c.format = format;
        c.blockAlign = format.format.blockAlign;
        // Duration is in 100-nanosecond units. Example: 100000 (10 ms) at 48000 Hz gives 100000 ×
        // 48000 / 10000000 = 480 frames.
        c.bufferFrames = uint32_t(duration * int64_t(format.format.samplesPerSec) / 10000000);
        try {
            // Ring and scratch both hold the whole buffer, with at least one byte, so that the
            // modulo in Queue and takeFrames never divides by zero. Example: 480 frames × 4 bytes
            // gives 1920 bytes each.
            const std::size_t bytes = std::max<std::size_t>(1, std::size_t(c.bufferFrames) * c.blockAlign);
            c.ring.assign(bytes, 0);
            c.scratch.assign(bytes, 0);
        } catch (...) {
            return false;
        }
        c.head = c.queued = 0;
        c.initialised = true;
        c.serial = ++s.serial;
        return true;
    }

    bool SetEventHandle(Event* event) noexcept override {
        auto& s = state();
        std::lock_guard<std::mutex> hold(s.m);
        // Requires Initialize first. The handle is stored without a hold, and takeFrames takes its
        // own before setting it.
        if (failing(s, client_->endpointId, kFailSetEvent) || !client_->initialised) return false;
        client_->event = event;
        return true;
    }

    bool GetBufferSize(uint32_t& frames) noexcept override {
        auto& s = state();
        std::lock_guard<std::mutex> hold(s.m);
        if (failing(s, client_->endpointId, kFailBufferSize) || !client_->initialised) return false;
        frames = client_->bufferFrames;
        return true;
    }

    bool GetCurrentPadding(uint32_t& frames) noexcept override {
        auto& s = state();
        std::lock_guard<std::mutex> hold(s.m);
        if (failing(s, client_->endpointId, kFailPadding) || !client_->initialised) return false;
        // Padding is the whole number of queued frames, so it ranges from 0 to bufferFrames.
        frames = uint32_t(client_->queued / client_->blockAlign);
        return true;
    }

    std::unique_ptr<CRenderService> GetRenderService() noexcept override {
        {
            auto& s = state();
            std::lock_guard<std::mutex> hold(s.m);
            if (failing(s, client_->endpointId, kFailRenderService) || !client_->initialised) return nullptr;
            // The time stamp is taken before the allocation, so the timer callback in Queue
            // measures from the request.
            client_->servedAt = std::chrono::steady_clock::now();
        }
        // The nothrow form selects the class's pooled operator new. A failed allocation yields an
        // empty pointer.
        return std::unique_ptr<CRenderService>(new (std::nothrow) CHostRenderService(client_));
    }

    bool Start() noexcept override {
        auto& s = state();
        std::lock_guard<std::mutex> hold(s.m);
        // A second Start without Stop fails, as does starting before Initialize.
        if (failing(s, client_->endpointId, kFailStart) || !client_->initialised || client_->started) return false;
        client_->started = true;
        return true;
    }

    // Ignores scripted failures and initialisation and always succeeds.
    bool Stop() noexcept override {
        auto& s = state();
        std::lock_guard<std::mutex> hold(s.m);
        client_->started = false;
        return true;
    }

private:
    std::shared_ptr<ClientState> client_;
};

class CHostEndpoint final : public CEndpoint {
public:
    explicit CHostEndpoint(std::wstring id) : id_(std::move(id)) {}

    bool GetState(uint32_t& out) noexcept override {
        auto& s = state();
        std::lock_guard<std::mutex> hold(s.m);
        if (failing(s, id_, kFailGetState)) return false;
        out = findEndpoint(s, id_)->config.state;
        return true;
    }

    std::unique_ptr<CAudioClient> Activate() noexcept override {
        auto& s = state();
        std::lock_guard<std::mutex> hold(s.m);
        // The new client is uninitialised, so latestClient and consume ignore it until Initialize.
        // liveClients counts it at once.
        if (failing(s, id_, kFailActivate)) return nullptr;
        try {
            auto c = std::make_shared<ClientState>();
            c->endpointId = id_;
            auto client = std::make_unique<CHostAudioClient>(c);
            s.clients.push_back(c);
            return client;
        } catch (...) {
            return nullptr;
        }
    }

private:
    std::wstring id_;
};

class CHostFormatWatch final : public CFormatWatch {
public:
    explicit CHostFormatWatch(uint64_t key) : key_(key) {}
    // Removes only this watch's record, found by its unique key, so further setMixFormat calls
    // stop signalling its event.
    ~CHostFormatWatch() override {
        auto& s = state();
        std::lock_guard<std::mutex> hold(s.m);
        s.watches.erase(std::remove_if(s.watches.begin(), s.watches.end(),
                                       [&](const WatchRecord& w) { return w.key == key_; }),
                        s.watches.end());
    }

private:
    uint64_t key_;
};

} // namespace
} // namespace mrv::os::host::detail

namespace mrv::os {

using namespace host::detail;

bool listEndpoints(bool render, std::vector<EndpointInfo>& out) noexcept {
    out.clear();
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.m);
    // failList is indexed by render: 1 for render, 0 for capture.
    if (s.failList[render ? 1 : 0]) return false;
    try {
        for (auto& e : s.endpoints) {
            if (e.config.render != render) continue;
            // Endpoints in neither the active nor the unplugged state are left out, while the rest
            // stay openable by id.
            if ((e.config.state & (kEndpointActive | kEndpointUnplugged)) == 0) continue;
            out.push_back({e.config.id, e.config.hasGuid, e.config.guid});
        }
    } catch (...) {
        out.clear();
        return false;
    }
    return true;
}

std::unique_ptr<CEndpoint> openEndpoint(const wchar_t* id) noexcept {
    if (id == nullptr) return nullptr;
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.m);
    try {
        // Existence is checked only here. Later calls on the endpoint go through failing, which
        // reports a removed endpoint as failure.
        if (findEndpoint(s, id) == nullptr) return nullptr;
        return std::make_unique<CHostEndpoint>(id);
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<CFormatWatch> watchEndpointFormat(const wchar_t* id, Event* event) noexcept {
    if (id == nullptr || event == nullptr) return nullptr;
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.m);
    try {
        EndpointState* e = findEndpoint(s, id);
        if (e == nullptr || (e->config.failures & host::kFailWatch) != 0) return nullptr;
        // Keys come from the same counter as client serials, so each is unique for the life of the
        // process.
        uint64_t key = ++s.serial;
        auto watch = std::make_unique<CHostFormatWatch>(key);
        s.watches.push_back({id, event, key});
        return watch;
    } catch (...) {
        return nullptr;
    }
}

} // namespace mrv::os

namespace mrv::os::host {

using namespace detail;

void reset() {
    auto& s = state();
    {
        std::lock_guard<std::mutex> hold(s.m);
        s.version = {6, 1};
        s.versionFails = false;
        // Clients and the serial counter are left untouched, so objects still alive across a reset
        // stay registered, but with their endpoints cleared every client call fails.
        s.probe.reset();
        s.hasProbe.store(false);
        s.dsAvailable = true;
        s.dsRender.clear();
        s.dsCapture.clear();
        s.dsCalls = 0;
        s.comBalance = 0;
        s.endpoints.clear();
        s.failList[0] = s.failList[1] = false;
        s.watches.clear();
        s.timer = nullptr;
        s.timerUser = nullptr;
    }
}

void addEndpoint(const EndpointConfig& config) {
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.m);
    // The rendered record starts empty for each added endpoint.
    s.endpoints.push_back({config, {}});
}

void failEndpointList(bool render, bool fail) {
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.m);
    s.failList[render ? 1 : 0] = fail;
}

void setEndpointState(const std::wstring& id, uint32_t st) {
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.m);
    if (EndpointState* e = findEndpoint(s, id)) e->config.state = st;
}

void setEndpointFailures(const std::wstring& id, uint32_t failures) {
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.m);
    if (EndpointState* e = findEndpoint(s, id)) e->config.failures = failures;
}

void setMixFormat(const std::wstring& id, const WaveFormatExtensible& format) {
    auto& s = state();
    // The events are set under the lock: a watch deleted once the lock is
    // left must not be signalled after, since its owner may have closed the
    // event by then (the events' own lock is taken inside this one, never
    // the other way round).
    std::lock_guard<std::mutex> hold(s.m);
    EndpointState* e = findEndpoint(s, id);
    if (e == nullptr) return;
    e->config.mixFormat = format;
    for (auto& w : s.watches)
        if (w.endpointId == id) setEvent(w.event);
}

namespace {
// Takes up to `frames` queued frames under s.m; `wake` receives the client's
// event, held, when it is to be set.
uint32_t takeFrames(HostState& s, const std::wstring& id, uint32_t frames, Event*& wake) {
    std::lock_guard<std::mutex> hold(s.m);
    EndpointState* e = findEndpoint(s, id);
    ClientState* c = latestClient(s, id);
    if (e == nullptr || c == nullptr || !c->started) return 0;
    // The request is clamped to the frames queued. A client that is not started, or an unknown id,
    // consumes nothing and gets no event.
    const uint32_t n = std::min<uint32_t>(frames, uint32_t(c->queued / c->blockAlign));
    std::size_t bytes = std::size_t(n) * c->blockAlign;
    // keep is the room left under renderedLimit. Example: limit 1000 with 900 recorded and 400
    // bytes taken keeps 100 bytes, and the other 300 are consumed without being recorded.
    std::size_t keep = std::min(bytes, e->config.renderedLimit - std::min(e->config.renderedLimit, e->rendered.size()));
    for (std::size_t done = 0; done < bytes;) {
        // Each run stops at the ring's end, so a wrapped queue is drained in two passes.
        const std::size_t run = std::min(bytes - done, c->ring.size() - c->head);
        const std::size_t kept = std::min(run, keep);
        try {
            e->rendered.insert(e->rendered.end(), c->ring.begin() + std::ptrdiff_t(c->head),
                               c->ring.begin() + std::ptrdiff_t(c->head + kept));
        } catch (...) {
            // The record is a test's copy: losing it must not stall the client.
        }
        keep -= kept;
        c->head = (c->head + run) % c->ring.size();
        c->queued -= run;
        done += run;
    }
    c->framesSinceEvent += n;
    uint64_t period = 0;
    // With per-period events on, the period in frames is devicePeriod in 100-nanosecond units
    // times the rate. Example: 100000 at 48000 Hz gives 480.
    if (e->config.eventPerPeriod && e->config.devicePeriod > 0)
        period = std::max<uint64_t>(1, uint64_t(e->config.devicePeriod) * c->format.format.samplesPerSec / 10000000);
    // With a period, the event fires once 480 frames have built up, and 500 frames leave a
    // remainder of 20. Without one, every started call reaches this point and sets the event, even
    // when n is 0.
    if (period != 0 && c->framesSinceEvent < period) return n;
    c->framesSinceEvent = period != 0 ? c->framesSinceEvent % period : 0;
    if (c->event != nullptr) {
        c->eventAt = std::chrono::steady_clock::now();
        c->eventPending = true;
        // The hold taken under the lock is released by consume after setEvent.
        holdEvent(c->event);
        wake = c->event;
    }
    return n;
}
} // namespace

uint32_t consume(const std::wstring& id, uint32_t frames) {
    auto& s = state();
    Event* wake = nullptr;
    const uint32_t n = takeFrames(s, id, frames, wake);
    // Set once the lock is left, so the woken render thread does not start
    // by waiting for it; the hold keeps the event alive should the client's
    // owner close it meanwhile.
    if (wake != nullptr) {
        setEvent(wake);
        releaseEvent(wake);
    }
    return n;
}

uint32_t waitQueued(const std::wstring& id, uint32_t frames, uint32_t timeoutMs) {
    auto& s = state();
    std::unique_lock<std::mutex> hold(s.m);
    auto queued = [&]() -> uint32_t {
        ClientState* c = latestClient(s, id);
        return c == nullptr ? 0 : uint32_t(c->queued / c->blockAlign);
    };
    // The predicate is rechecked on each notify from ReleaseBuffer and at the timeout, and always
    // against the latest client.
    s.queuedGrew.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return queued() >= frames; });
    // Returns the count at the moment the wait ends, which may still be below frames after a
    // timeout.
    return queued();
}

void setServiceTimer(ServiceTimer timer, void* user) {
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.m);
    s.timer = timer;
    s.timerUser = user;
}

std::vector<uint8_t> renderedBytes(const std::wstring& id) {
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.m);
    EndpointState* e = findEndpoint(s, id);
    // A copy, so the caller may read it while consume keeps appending.
    return e ? e->rendered : std::vector<uint8_t>{};
}

namespace {
template <class F> auto withLatest(const std::wstring& id, F f) -> decltype(f(std::declval<ClientState&>())) {
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.m);
    ClientState* c = latestClient(s, id);
    // With no initialised client the result is value-initialised: 0, false or a zeroed format.
    if (c == nullptr) return {};
    return f(*c);
}
} // namespace

uint32_t queuedFrames(const std::wstring& id) {
    return withLatest(id, [](ClientState& c) { return uint32_t(c.queued / c.blockAlign); });
}
uint32_t bufferFrames(const std::wstring& id) {
    return withLatest(id, [](ClientState& c) { return c.bufferFrames; });
}
bool isStarted(const std::wstring& id) {
    return withLatest(id, [](ClientState& c) { return c.started; });
}
WaveFormatExtensible initialisedFormat(const std::wstring& id) {
    return withLatest(id, [](ClientState& c) { return c.format; });
}

int liveClients(const std::wstring& id) {
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.m);
    // Counts every registered client of the id, initialised or not.
    return int(std::count_if(s.clients.begin(), s.clients.end(), [&](auto& c) { return c->endpointId == id; }));
}

int liveWatches(const std::wstring& id) {
    auto& s = state();
    std::lock_guard<std::mutex> hold(s.m);
    return int(std::count_if(s.watches.begin(), s.watches.end(), [&](auto& w) { return w.endpointId == id; }));
}

} // namespace mrv::os::host
