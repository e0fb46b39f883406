// A context: one rendering instance on an open device. It embeds a mixer
// engine in the general mode, the silent keep-alive voice that plays while no
// source does, the list of its sources, the listener's 3D block (the engine's)
// and the work memory of the render passes. CContext holds what does not
// depend on the output; CContextVista (context_vista.h) adds the audio client
// and the render thread, and is the class every device makes.
//
// Contract:
// - Allocated through the tagged allocator (pool 1, tag "OPAL") and deleted
//   only by its device under the device lock (see context_base.h); the
//   deleting destructor stops and deletes every source still listed.
// - Lock(): guards every field here, the engine, the voices, the listener
//   block and the source list. Every public member function takes it for its
//   duration (it is recursive, so callers that hold it may call them); the
//   render thread holds it for each render pass.
// - The listener block is the engine's own; it is written only under Lock().
// - Sources are owned by the source module; the context lists them (in
//   creation order) and deletes those still listed when it is destroyed.
#pragma once

#include "audio/api/context_base.h"
#include "audio/api/eax_property_sets.h"
#include "audio/api/source/context_source.h"
#include "audio/engine/mixer_engine.h"
#include "audio/engine/params3d.h"
#include "audio/engine/voice_element.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace mrv {

class CDevice;

// Work memory of the render passes.
inline constexpr uint32_t kCarryOverBytes = 61440;
inline constexpr uint32_t kRenderBufferBytes = 61456;  // used from its first 16-byte aligned address
inline constexpr uint32_t kRenderCapacityBytes = 61440;
inline constexpr uint32_t kKeepAliveBufferBytes = 61440;
// The keep-alive voice gets 5 ms of 48 kHz mono 16-bit input each cycle.
inline constexpr uint32_t kKeepAliveChunkBytes = 480;

// The number of sources a context accepts is stereoBudget + monoBudget.
inline constexpr int32_t kSourceBudgetTotal = 66;

class CContext : public CContextBase {
public:
    explicit CContext(CDevice* device) noexcept;
    ~CContext() override;

    // The engine in the general mode, the listener block bound and set up
    // (speed of sound 343.3, Doppler factor 1), the work buffers allocated.
    // False on any failure; the caller then deletes the context.
    virtual bool Init(CDevice* device);
    // Starts the output; here only sets the started flag.
    virtual void Start();

    // ---- services for sources (each under Lock()) ----

    // Attaches a detached voice (stopped). With want3D the voice is bound to
    // the listener block and asked onto the 3D bus; without it its 3D flag is
    // cleared. False when the engine refuses it.
    bool AttachVoice(CVoiceElement* voice, bool want3D);
    // True when the engine detached it.
    bool DetachVoice(CVoiceElement* voice);
    // Plays an attached voice; the first voice played starts the output.
    bool PlayVoice(CVoiceElement* voice);
    // Takes the voice's input away and pauses it; true on success.
    bool PauseVoice(CVoiceElement* voice);
    // Moves a voice onto (enable) or off the 3D bus when that differs from
    // its 3D flag. Onto: nothing without a listener block. Off: 3D mode off.
    void SetVoice3D(bool enable, CVoiceElement* voice);
    // Binds the voice to the listener block and marks it for a 3D update.
    void Commit3D(CVoiceElement* voice);
    void MarkListenerDirty();
    // The output level for a listener gain g (0 to 1; above 1 changes
    // nothing): 20 log10(g) dB to the engine's master volume, bypassed at 1.
    // True when the engine took the level (and for g above 1); false for a
    // NaN or negative g.
    bool SetListenerGain(float gain);
    // Plays the keep-alive voice while no source plays, pauses it while one
    // does. Called at the start of each render pass.
    void UpdateKeepAlive();
    // The engine's listener block, or null before Init.
    C3DListenerParams* ListenerBlock() const noexcept { return listenerBlock_; }
    CMixerEngine& Engine() noexcept { return engine_; }

    // ---- the source list (each under Lock()) ----

    // Appends all `count` sources in order, or none (false: no memory).
    bool AddSources(CContextSource* const* sources, std::size_t count);
    // Unlinks the source; false when it is not listed.
    bool RemoveSource(CContextSource* source);
    bool HasSource(const CContextSource* source);
    // The listed source named `name` (its SourceName), or null. The caller
    // holds Lock() (this one does not take it: it runs once per AL call).
    CContextSource* FindSource(uint32_t name) const noexcept {
        auto it = byName_.find(name);
        return it == byName_.end() ? nullptr : it->second;
    }
    std::size_t SourceCount();
    // Read under Lock().
    const std::vector<CContextSource*>& Sources() const noexcept { return sources_; }

    // ---- global 3D settings (the exports check the values) ----

    // Each returns false (nothing changed) without a listener block.
    bool SetDopplerFactor(float factor);
    bool SetSpeedOfSound(float speed);
    // `velocity` non-zero; the block keeps its reciprocal.
    bool SetDopplerVelocity(float velocity);

    bool ListenerDoppler(float& dopplerFactor, float& speedOfSound) const noexcept override;
    CContext* FullContext() noexcept override { return this; }

    // The listener's own gain as last stored by the listener (under Lock()).
    float listenerGain = 1.0f;

    // ---- EAX listener sets (context_eax.cpp; each under Lock()) ----

    // The immediate set of an EAX 1.0 or 2.0 listener id: `value` holds at
    // least min(size, kEaxMaxValueBytes) bytes. kEaxOk, or kEaxRefused for an
    // id, size or value the set refuses (nothing changes) or an engine
    // refusal. EAX 2.0 id 0 does nothing.
    ALenum EaxListenerSet(EaxSet set, uint32_t id, const uint8_t* value, uint32_t size);
    // The value of an id into `out` (eaxValueBytes(set, id) bytes); size is
    // the caller's. kEaxOk or kEaxRefused.
    ALenum EaxListenerGet(EaxSet set, uint32_t id, uint8_t* out, uint32_t size);
    // Queues a deferred listener record; false when memory runs out.
    bool EaxDeferListener(const EaxRecord& record);
    // Applies the deferred listener records in order (their codes ignored)
    // and empties the queue.
    void EaxCommitListener();
    std::size_t EaxDeferredListenerCount();

    bool Started() const noexcept { return started_; }
    // The keep-alive voice (read under Lock()).
    CVoiceElement& KeepAliveVoice() noexcept { return keepAlive_; }
    // Bytes waiting in the carry-over buffer (read under Lock()).
    uint32_t CarryOverFill() const noexcept { return carryFill_; }

protected:
    // Formats the keep-alive voice (48 kHz mono 16-bit), binds it to the
    // listener block and attaches it with 3D; false when that fails.
    bool SetUpKeepAlive();
    // Sets the started flag.
    void MarkStarted() noexcept { started_ = true; }

    CMixerEngine engine_;
    CVoiceElement keepAlive_;
    C3DListenerParams* listenerBlock_ = nullptr;
    std::vector<CContextSource*> sources_;
    // The named ones of sources_ by name: a call finds its source without
    // walking the list.
    std::unordered_map<uint32_t, CContextSource*> byName_;
    bool started_ = false;
    CEaxQueue eaxListenerQueue_;

    uint8_t* carryOver_ = nullptr;  // kCarryOverBytes
    uint32_t carryFill_ = 0;
    void* renderRaw_ = nullptr;
    uint8_t* renderBuffer_ = nullptr;  // 16-byte aligned, kRenderCapacityBytes usable
    void* keepAliveRaw_ = nullptr;
    uint8_t* keepAliveBuffer_ = nullptr;  // 16-byte aligned, zeros
};

} // namespace mrv
