/*
 * CContext runs one mixer engine, the engine's listener block, a silent keep-alive voice and the
 * list of its sources, with every method taking the context's recursive lock. Init initialises the
 * engine, places the listener and allocates the zeroed work buffers. The destructor undoes this:
 * it stops the sources, drops deferred EAX values, frees the buffers, then pauses and detaches the
 * keep-alive voice. The voice services forward to the engine, and the first successful PlayVoice
 * calls the virtual Start. Sources are held both in creation order and in a by-name map;
 * AddSources and RemoveSource keep the two in step.
 */
#include "audio/api/context.h"

#include "audio/engine/engine_status.h"
#include "audio/primitives/wave_format.h"
#include "audio/primitives/alloc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace mrv {

namespace {

// Tag and pool passed to every work-buffer allocation in Init.
inline constexpr uint32_t kContextTag = mrvTag("OPAL");
inline constexpr int32_t kContextPool = 1;

} // namespace

CContext::CContext(CDevice* device) noexcept : CContextBase(device) {}

CContext::~CContext() {
    os::CLockHold hold(Lock());
    // Sources are unlinked first: stopping one calls back into the context.
    std::vector<CContextSource*> sources;
    // The loop walks a local vector, so a source that calls back into RemoveSource or HasSource
    // while it stops finds nothing listed, and the vector being iterated is never changed under
    // it.
    sources.swap(sources_);
    byName_.clear();
    for (CContextSource* source : sources) source->StopAndDelete();
    eaxListenerQueue_.Take();  // deferred listener values never committed
    mrvFree(carryOver_);
    carryOver_ = nullptr;
    carryFill_ = 0;
    mrvFree(renderRaw_);
    renderRaw_ = renderBuffer_ = nullptr;
    // The keep-alive voice is paused only if output had started, but it is detached in every case.
    if (started_) engine_.Pause(&keepAlive_);
    engine_.Detach(&keepAlive_);
    // The voice's input pointer is cleared before the buffer it points into is freed.
    keepAlive_.inputData = nullptr;
    keepAlive_.inputBytes = 0;
    mrvFree(keepAliveRaw_);
    keepAliveRaw_ = keepAliveBuffer_ = nullptr;
}

bool CContext::Init(CDevice* device) {
    if (device == nullptr) return false;
    os::CLockHold hold(Lock());
    if (engine_.Init(0) != kEngineOk) return false;
    listenerBlock_ = engine_.GetListenerParams();
    if (listenerBlock_ == nullptr) return false;
    // The listener at the origin, at rest, looking down -z with +y up (the
    // engine's frame has z negated: at (0, 0, 1)).
    const float origin[3] = {0, 0, 0};
    const float at[3] = {0, 0, 1};
    const float up[3] = {0, 1, 0};
    listenerBlock_->SetPosition(origin);
    // The velocity is zeroed by copying the all-zero origin array.
    std::memcpy(listenerBlock_->velocity, origin, sizeof origin);
    listenerBlock_->orientation.Set(at, up);
    listenerBlock_->SetSpeedOfSound(343.3f);
    listenerBlock_->SetDopplerFactor(1.0f);
    engine_.MarkListenerDirty();

    renderRaw_ = mrvCallocTagged(1, kRenderBufferBytes, kContextPool, kContextTag);
    carryOver_ = static_cast<uint8_t*>(mrvCallocTagged(1, kCarryOverBytes, kContextPool, kContextTag));
    // 16 spare bytes, so that aligning the start up to 16 still leaves kKeepAliveBufferBytes
    // usable.
    keepAliveRaw_ = mrvCallocTagged(1, kKeepAliveBufferBytes + 16, kContextPool, kContextTag);
    // A failure here returns with some buffers allocated; the destructor frees them when the
    // caller deletes the context.
    if (renderRaw_ == nullptr || carryOver_ == nullptr || keepAliveRaw_ == nullptr) return false;
    // The allocations are zeroed, so the keep-alive buffer holds silence for its 16-bit PCM input.
    renderBuffer_ = mrvAlignUp<uint8_t>(renderRaw_, 16);
    keepAliveBuffer_ = mrvAlignUp<uint8_t>(keepAliveRaw_, 16);
    carryFill_ = 0;
    return true;
}

void CContext::Start() {
    os::CLockHold hold(Lock());
    started_ = true;
}

bool CContext::SetUpKeepAlive() {
    os::CLockHold hold(Lock());
    WaveFormatExtensible f{};
    f.format.formatTag = kWaveFormatExtensible;
    f.format.channels = 1;
    f.format.samplesPerSec = 48000;
    // 48000 frames per second times 2 bytes per frame gives 96000 bytes per second.
    f.format.avgBytesPerSec = 96000;
    f.format.blockAlign = 2;
    f.format.bitsPerSample = 16;
    f.format.cbSize = 22;
    f.validBitsPerSample = 16;
    f.channelMask = 4;  // front centre
    f.subFormat = kPcmSubtype;
    if (keepAlive_.SetFormat(&f.format, 0) != kEngineOk) return false;
    keepAlive_.listener = listenerBlock_;
    int32_t want3D = 1;
    if (engine_.AttachVoice(&keepAlive_, &want3D, 0) != kEngineOk) return false;
    keepAlive_.inputData = keepAliveBuffer_;
    // No input yet; a render pass hands the voice its chunks later.
    keepAlive_.inputBytes = 0;
    return true;
}

void CContext::UpdateKeepAlive() {
    os::CLockHold hold(Lock());
    bool anyPlaying = false;
    for (CContextSource* source : sources_) {
        if (source->IsPlaying()) {
            anyPlaying = true;
            break;
        }
    }
    // The voice is restarted only from kVoiceStopped and paused only from kVoicePlaying; any other
    // state is left alone.
    if (anyPlaying) {
        if (keepAlive_.state == kVoicePlaying) engine_.Pause(&keepAlive_);
    } else if (keepAlive_.state == kVoiceStopped) {
        engine_.Play(&keepAlive_);
    }
}

// ---- services for sources ---------------------------------------------------

bool CContext::AttachVoice(CVoiceElement* voice, bool want3D) {
    if (voice == nullptr) return false;
    os::CLockHold hold(Lock());
    if (want3D) {
        voice->listener = listenerBlock_;
    } else {
        // A 2D voice has its 3D flag cleared, and its listener pointer is left as it was.
        voice->is3D = 0;
    }
    int32_t engineWant3D = 0;
    if (engine_.AttachVoice(voice, &engineWant3D, 0) != kEngineOk) return false;
    // The engine is always attached with 3D off; the move onto the 3D bus is requested afterwards,
    // and only once a listener block is bound.
    if (want3D && voice->listener != nullptr) {
        engine_.RequestVoice3D(voice);
        voice->Commit3D();
    }
    return true;
}

bool CContext::DetachVoice(CVoiceElement* voice) {
    os::CLockHold hold(Lock());
    return engine_.Detach(voice) == kEngineOk;
}

bool CContext::PlayVoice(CVoiceElement* voice) {
    os::CLockHold hold(Lock());
    if (engine_.Play(voice) != kEngineOk) return false;
    // Start is virtual, so a derived context's own start of the output runs here, reached only
    // while started_ is still false.
    if (!started_) Start();
    return true;
}

bool CContext::PauseVoice(CVoiceElement* voice) {
    if (voice == nullptr) return false;
    os::CLockHold hold(Lock());
    // The input count is zeroed even when the engine then refuses the pause.
    voice->inputBytes = 0;
    return engine_.Pause(voice) == kEngineOk;
}

void CContext::SetVoice3D(bool enable, CVoiceElement* voice) {
    if (voice == nullptr) return;
    os::CLockHold hold(Lock());
    if (enable == (voice->is3D != 0)) return;
    if (enable) {
        if (voice->listener == nullptr) voice->listener = listenerBlock_;
        // Still null before Init, in which case nothing changes.
        if (voice->listener == nullptr) return;
        engine_.RequestVoice3D(voice);
        voice->Commit3D();
    } else {
        voice->mode3D = kVoice3DOff;
        engine_.RequestVoice2D(voice);
    }
}

void CContext::Commit3D(CVoiceElement* voice) {
    if (voice == nullptr) return;
    os::CLockHold hold(Lock());
    voice->listener = listenerBlock_;
    voice->Commit3D();
}

void CContext::MarkListenerDirty() {
    os::CLockHold hold(Lock());
    engine_.MarkListenerDirty();
}

bool CContext::SetListenerGain(float gain) {
    if (std::isnan(gain) || gain < 0.0f) return false;
    os::CLockHold hold(Lock());
    // A gain above 1 is accepted without touching the engine.
    if (gain > 1.0f) return true;
    // dB x 65536, truncated; silence is the lowest level there is.
    const double level = gain > 0.0f ? std::trunc(20.0 * std::log10(double(gain)) * 65536.0) : -2147483648.0;
    int32_t engineLevel = int32_t(std::max(level, -2147483648.0));
    const int32_t status = engine_.SetMasterVolume(-1, &engineLevel);
    // The bypass is set whatever the volume call returned; only a gain of exactly 1 enables it.
    engine_.SetMasterBypass(gain == 1.0f ? 1 : 0);
    return status >= 0;
}

// ---- source list -------------------------------------------------------------

bool CContext::AddSources(CContextSource* const* sources, std::size_t count) {
    // An empty request succeeds even with a null array.
    if (count == 0) return true;
    if (sources == nullptr) return false;
    os::CLockHold hold(Lock());
    std::size_t indexed = 0;
    try {
        // Both containers reserve room before any name goes in, so that after the loop the insert
        // into sources_ does not need to allocate.
        sources_.reserve(sources_.size() + count);
        byName_.reserve(byName_.size() + count);
        for (; indexed < count; ++indexed)
            if (const uint32_t name = sources[indexed]->SourceName(); name != 0) byName_.emplace(name, sources[indexed]);
    } catch (...) {
        // Undoes the name entries added before the throw, leaving both containers as they were.
        for (std::size_t i = 0; i < indexed; ++i)
            if (const uint32_t name = sources[i]->SourceName(); name != 0) byName_.erase(name);
        return false;
    }
    sources_.insert(sources_.end(), sources, sources + count);
    return true;
}

bool CContext::RemoveSource(CContextSource* source) {
    os::CLockHold hold(Lock());
    auto it = std::find(sources_.begin(), sources_.end(), source);
    if (it == sources_.end()) return false;
    sources_.erase(it);
    // Sources named 0 never enter the map, so only the list holds them.
    if (const uint32_t name = source->SourceName(); name != 0) byName_.erase(name);
    return true;
}

bool CContext::HasSource(const CContextSource* source) {
    if (source == nullptr) return false;
    os::CLockHold hold(Lock());
    return std::find(sources_.begin(), sources_.end(), source) != sources_.end();
}

std::size_t CContext::SourceCount() {
    os::CLockHold hold(Lock());
    return sources_.size();
}

// ---- global 3D settings --------------------------------------------------------

bool CContext::SetDopplerFactor(float factor) {
    os::CLockHold hold(Lock());
    if (listenerBlock_ == nullptr) return false;
    // An unchanged factor does not mark the listener dirty.
    if (factor != listenerBlock_->dopplerFactor) {
        listenerBlock_->SetDopplerFactor(factor);
        engine_.MarkListenerDirty();
    }
    return true;
}

bool CContext::SetSpeedOfSound(float speed) {
    os::CLockHold hold(Lock());
    if (listenerBlock_ == nullptr) return false;
    if (speed != listenerBlock_->speedOfSound) {
        // The block refuses a speed the Doppler ratio cannot divide by.
        if (!listenerBlock_->SetSpeedOfSound(speed)) return false;
        engine_.MarkListenerDirty();
    }
    return true;
}

bool CContext::SetDopplerVelocity(float velocity) {
    os::CLockHold hold(Lock());
    // Zero is refused because the block keeps its reciprocal.
    if (listenerBlock_ == nullptr || velocity == 0.0f) return false;
    if (velocity != dopplerVelocity) {
        listenerBlock_->reciprocalDopplerVelocity = 1.0f / velocity;
        dopplerVelocity = velocity;
        engine_.MarkListenerDirty();
    }
    return true;
}

bool CContext::ListenerDoppler(float& dopplerFactor, float& speedOfSound) const noexcept {
    // The block is written only under the lock.
    auto& self = const_cast<CContext&>(*this);
    os::CLockHold hold(self.Lock());
    if (listenerBlock_ == nullptr) return false;
    dopplerFactor = listenerBlock_->dopplerFactor;
    speedOfSound = listenerBlock_->speedOfSound;
    return true;
}

} // namespace mrv
