#include "audio/api/context_vista.h"

#include "audio/api/device.h"
#include "audio/api/device_manager.h"
#include "audio/engine/engine_status.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace mrv {

namespace {
inline constexpr uint32_t kThreadWaitMs = 3000;
// Past the 3000 ms wait, how often to look whether the thread has let go.
inline constexpr uint32_t kLeaveSliceMs = 50;

enum : int { kThreadNotEntered = 0, kThreadEntered = 1, kThreadAbandoned = 2 };
} // namespace

// Shared by the context and its render thread, freed by the last of the two:
// a thread that has not even entered its procedure when the context gives up
// waiting for it must find out without touching the freed context.
struct CContextVista::ThreadLink {
    CContextVista* context;
    std::atomic<int> stage{kThreadNotEntered};
    std::atomic<int> refs{2};
    void Release() {
        if (refs.fetch_sub(1) == 1) delete this;
    }
};

CContextVista::CContextVista(CDevice* device) noexcept : CContext(device) {}

CContextVista::~CContextVista() {
    watch_.reset();
    {
        os::CLockHold hold(Lock());
        if (started_ && client_ != nullptr) client_->Stop();
    }
    if (thread_ != nullptr) {
        os::setEvent(quit_.get());
        // A thread that has not ended within the wait is not waited for as
        // such (it cannot end while the system holds its loader lock, as it
        // does while the library unloads), but one that runs the context's
        // loop must be done with the context before it goes.
        if (!os::waitThread(thread_.get(), kThreadWaitMs)) {
            int stage = kThreadNotEntered;
            if (!threadLink_->stage.compare_exchange_strong(stage, kThreadAbandoned)) {
                while (!threadLeft_.load() && !os::waitThread(thread_.get(), kLeaveSliceMs)) {
                }
            }
        }
        thread_.reset();
        threadLink_->Release();
        threadLink_ = nullptr;
    }
    {
        os::CLockHold hold(Lock());
        // The client goes before the event it sets each time its buffer can
        // take data: the other way round, it could set a closed event.
        ReleaseClient();
        bufferReady_.reset();
        formatChanged_.reset();
        quit_.reset();
    }
}

bool CContextVista::Init(CDevice* device) {
    if (!CContext::Init(device)) return false;
    os::CLockHold hold(Lock());
    // The format watch needs its event at once, so the events come first.
    bufferReady_ = os::createEvent();
    formatChanged_ = os::createEvent();
    quit_ = os::createEvent();
    if (bufferReady_ == nullptr || formatChanged_ == nullptr || quit_ == nullptr) return false;
    // Made here only, never by a rebuild: the render thread then never touches
    // watch_, which the destructor deletes while that thread may still run
    // (a rebuild that found it gone would have made a new watch nobody
    // deletes, signalling an event the destructor closes).
    watch_ = os::watchEndpointFormat(Device()->EndpointId().c_str(), formatChanged_.get());
    if (watch_ == nullptr) return false;
    if (!SetUpClient() || outputRefused_) return false;
    SetUpKeepAlive();  // silence is optional: rendering works without it
    if (!InitialiseClient()) return false;
    ComputeMinimumFill();
    if (!client_->SetEventHandle(bufferReady_.get())) return false;
    threadLink_ = new (std::nothrow) ThreadLink{this};
    if (threadLink_ == nullptr) return false;
    thread_ = os::startThread(&CContextVista::RenderThread, threadLink_);
    if (thread_ == nullptr) {
        delete threadLink_;
        threadLink_ = nullptr;
        return false;
    }
    return true;
}

bool CContextVista::SetUpClient() {
    std::unique_ptr<os::CEndpoint> endpoint = os::openEndpoint(Device()->EndpointId().c_str());
    if (endpoint == nullptr) return false;
    client_ = endpoint->Activate();
    if (client_ == nullptr) return false;

    WaveFormatExtensible mix{};
    if (!client_->GetMixFormat(mix)) return false;
    // A block alignment of 0 (or one that does not fit its field) would
    // leave nothing to divide the client's buffer by.
    if (mix.format.channels == 0 || mix.format.channels > 0x7FFF || mix.format.samplesPerSec == 0) return false;
    WaveFormatExtensible out = mix;
    out.format.blockAlign = uint16_t(out.format.channels * 2);
    const uint64_t bytesPerSecond = uint64_t(out.format.blockAlign) * out.format.samplesPerSec;
    out.format.avgBytesPerSec = uint32_t(std::min<uint64_t>(bytesPerSecond, std::numeric_limits<uint32_t>::max()));
    out.format.bitsPerSample = 16;
    // A plain float block would claim 16-bit floats: its 16-bit form is PCM.
    if (out.format.formatTag == kWaveFormatIeeeFloat) out.format.formatTag = kWaveFormatPcm;
    if (out.format.cbSize == kExtensibleCbSize) {
        out.validBitsPerSample = 16;
        out.subFormat = kPcmSubtype;
    }
    outputFormat = out;
    // A format the engine refuses leaves it in the one it had, which would
    // play at the wrong pitch and channel layout in these frames: the client
    // then gets silence instead (see ServeClient).
    outputRefused_ = !playableMixFormat(mix.format) ||
                     engine_.SetFormat(int32_t(out.format.samplesPerSec), 16, int32_t(out.format.channels),
                                       out.channelMask) != kEngineOk;
    return true;
}

bool CContextVista::InitialiseClient() {
    int64_t period = 0;
    if (!client_->GetDevicePeriod(period)) return false;
    if (!client_->Initialize(int64_t(outputBufferMs()) * 10000, outputFormat)) return false;
    const int64_t ms = period / 10000;
    refresh = int32_t(std::clamp<int64_t>(ms, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    return true;
}

void CContextVista::ComputeMinimumFill() {
    const int64_t ms = std::max<int64_t>(0, std::min<int64_t>(outputBufferMs(), effectiveMinimumFillMs()));
    uint64_t bytes = uint64_t(ms) * outputFormat.format.avgBytesPerSec / 1000;
    // Whole frames: the pad that tops the client up ends on a frame boundary.
    const uint32_t align = outputFormat.format.blockAlign;
    if (align != 0) bytes = (bytes + align - 1) / align * align;
    minimumFill_ = uint32_t(std::min<uint64_t>(bytes, std::numeric_limits<uint32_t>::max()));
}

void CContextVista::ReleaseClient() {
    client_.reset();
}

void CContextVista::Start() {
    os::CLockHold hold(Lock());
    if (started_ || client_ == nullptr) return;
    // Silence up to the minimum fill, as the passes leave the client between
    // sounds, and then a pass at once: the first sound of a context is taken
    // and heard as soon as a later one. A client filled whole with silence
    // had room for its first pass only once the endpoint had played a
    // period of it, a period or more after the play (on a busy machine the
    // endpoint's thread and the render thread each wait their turn first).
    if (std::unique_ptr<os::CRenderService> render = client_->GetRenderService()) {
        const uint32_t align = outputFormat.format.blockAlign;
        uint32_t queued = 0, size = 0;
        if (align != 0 && client_->GetCurrentPadding(queued) && client_->GetBufferSize(size)) {
            const uint32_t fill = std::min(size, minimumFill_ / align);
            if (queued < fill) {
                const uint32_t room = fill - queued;
                if (uint8_t* data = render->GetBuffer(room)) {
                    std::memset(data, 0, std::size_t(room) * align);
                    render->ReleaseBuffer(room);
                }
            }
        }
    }
    if (client_->Start()) {
        started_ = true;
        // The pass runs once the caller has let the lock go: every source it
        // started then has its first pass together.
        os::setEvent(bufferReady_.get());
    }
}

uint32_t CContextVista::RenderThread(void* argument) {
    auto* link = static_cast<ThreadLink*>(argument);
    int stage = kThreadNotEntered;
    if (!link->stage.compare_exchange_strong(stage, kThreadEntered)) {
        link->Release();  // the context is gone
        return 0;
    }
    CContextVista* self = link->context;
    // A rebuild opens the endpoint again from this thread.
    const os::ComInit com = os::comInitialize(os::ComModel::Multithreaded);
    os::Event* const events[3] = {self->bufferReady_.get(), self->formatChanged_.get(), self->quit_.get()};
    for (bool running = true; running;) {
        switch (os::waitAny(events, 3, os::kWaitForever)) {
        case 0: self->RenderPass(); break;
        case 1: self->ReinitAfterFormatChange(); break;
        default: running = false; break;
        }
    }
    if (com == os::ComInit::Initialised || com == os::ComInit::AlreadyInitialised) os::comUninitialize();
    self->threadLeft_.store(true);
    link->Release();
    return 0;
}

void CContextVista::RenderPass() {
    EnterForRender();
    ServeClient();
    Lock().Leave();
    passes_.fetch_add(1);
}

void CContextVista::ServeClient() {
    if (client_ == nullptr) return;
    std::unique_ptr<os::CRenderService> render = client_->GetRenderService();
    if (render == nullptr) return;
    uint32_t queued = 0, size = 0;
    const uint32_t align = outputFormat.format.blockAlign;
    if (!client_->GetCurrentPadding(queued) || !client_->GetBufferSize(size) || align == 0 || queued >= size ||
        uint64_t(size) * align > std::numeric_limits<uint32_t>::max()) {
        return;
    }
    const uint32_t total = size * align;
    const uint32_t room = size - queued;
    uint8_t* out = render->GetBuffer(room);
    if (out == nullptr) {
        return;
    }
    uint32_t need = room * align;
    uint32_t written = 0;
    // Silence after the written bytes until the client holds the minimum
    // fill, no further.
    auto padToMinimumFill = [&] {
        if (total - need >= minimumFill_) return;
        const uint32_t pad = std::min(minimumFill_ - (total - need), need);
        std::memset(out + written, 0, pad);
        written += pad;
        need -= pad;
    };

    // The last pass's surplus goes first.
    if (carryFill_ >= need) {
        std::memcpy(out, carryOver_, need);
        std::memmove(carryOver_, carryOver_ + need, carryFill_ - need);
        carryFill_ -= need;
        render->ReleaseBuffer(room);
        return;
    }
    if (carryFill_ != 0) {
        std::memcpy(out, carryOver_, carryFill_);
        written = carryFill_;
        need -= carryFill_;
        carryFill_ = 0;
    }

    if (outputRefused_) {
        // An endpoint format the engine cannot render: silence, and no cycle
        // (the sources hold still).
        padToMinimumFill();
    } else {
        UpdateKeepAlive();
        for (CContextSource* source : sources_) source->BeginPass(need / align, outputFormat.format.samplesPerSec);
        // While sources play, fill the room; while only the keep-alive voice
        // plays, stop once the client holds the minimum fill.
        while (keepAlive_.state != kVoicePlaying || total - need < minimumFill_) {
            for (CContextSource* source : sources_) source->PrefetchChunk();
            for (CContextSource* source : sources_) source->FillVoice();
            keepAlive_.inputData = keepAliveBuffer_;
            keepAlive_.inputBytes = kKeepAliveChunkBytes;
            engine_.BeginPass();
            engine_.ApplyPending();
            uint32_t bytes = kRenderCapacityBytes;
            uint32_t produced = engine_.Render(renderBuffer_, &bytes);
            engine_.EndPass();
            produced = std::min(produced, kRenderCapacityBytes);
            if (produced >= need) {
                std::memcpy(out + written, renderBuffer_, need);
                carryFill_ = produced - need;
                std::memcpy(carryOver_, renderBuffer_ + need, carryFill_);
                written += need;
                need = 0;
            } else {
                std::memcpy(out + written, renderBuffer_, produced);
                written += produced;
                need -= produced;
            }
            for (CContextSource* source : sources_) source->AccountAfterRender();
            if (produced == 0) {
                // Nothing to play.
                padToMinimumFill();
                break;
            }
            if (need == 0) break;
        }
    }

    const uint32_t frames = room - need / align;
    // A partly written last frame (the engine's frames need not match the
    // client's) is completed with silence rather than left undefined.
    std::memset(out + written, 0, std::size_t(frames) * align - written);
    render->ReleaseBuffer(frames);
    // The sources' finished-buffer events only after the audio has gone to
    // the client: setting one is a call into the system that wakes the
    // game's threads, and on a busy machine a pass's worth of them has taken
    // longer than the client's buffer lasts. Nobody woken can act before the
    // pass leaves the lock anyway.
    for (CContextSource* source : sources_) source->SignalBufferEvents();
}

void CContextVista::ReinitAfterFormatChange() {
    {
        os::CLockHold hold(Lock());
        Rebuild();
    }
    rebuilds_.fetch_add(1);
}

void CContextVista::Rebuild() {
    engine_.Detach(&keepAlive_);
    for (CContextSource* source : sources_)
        if (source->IsPlayingOrPaused()) DetachVoice(source->Voice());
    ReleaseClient();
    const uint16_t oldAlign = outputFormat.format.blockAlign;
    if (!SetUpClient()) {
        ReleaseClient();
        return;
    }
    // Surplus frames of another frame size are not frames of the new format:
    // played on, they would shift every later frame across the channels.
    // Nor does a format the engine cannot render play them.
    if (outputFormat.format.blockAlign != oldAlign || outputRefused_) carryFill_ = 0;
    SetUpKeepAlive();
    for (CContextSource* source : sources_) source->ReattachAfterFormatChange();
    if (!InitialiseClient()) {
        ReleaseClient();
        return;
    }
    ComputeMinimumFill();
    client_->SetEventHandle(bufferReady_.get());
    if (started_) client_->Start();
}

CContextBase* createContextVista(CDeviceVista& device, ALCenum* refusal) {
    auto* context = new (1, mrvTag("OPAL")) CContextVista(&device);
    if (context == nullptr) return nullptr;
    if (!context->Init(&device)) {
        if (context->OutputRefused() && refusal != nullptr) *refusal = ALC_INVALID_VALUE;
        delete context;
        return nullptr;
    }
    return context;
}

} // namespace mrv
