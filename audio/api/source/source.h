// A source: a queue of buffers played through its own voice, the play,
// pause, stop and rewind state machine, the per-cycle feeding of the voice
// in 5 ms chunks, and the source's properties.
//
// Contract:
// - Owned by its context (the context's source list); made and deleted under
//   the context lock. The host (its context) outlives it.
// - Every operation takes the source lock, which is the context lock
//   (recursive; the order of handles.h), and the buffer-registry lock after
//   it when it looks up buffers. Errors are returned as AL codes for the
//   caller to record after it has left its locks; nothing here records.
// - The voice is attached to the engine exactly while the state is
//   AL_PLAYING or AL_PAUSED. While active the queue's pending marks follow
//   source_queue.h; while AL_INITIAL or AL_STOPPED no entry holds one. Every
//   buffer entry holds one queue reference until it leaves the queue.
// - FillVoice, PrefetchChunk, AccountAfterRender and SignalBufferEvents run
//   on the render thread inside the render pass (context lock held) and
//   allocate nothing.
// - Two words are shared without the lock: the played count, which only the
//   render pass and the lock's holders write, and the stop flag, which any
//   thread may raise; the next pass's BeginPass stops a source whose flag is
//   up, and a play lowers it.
// - Chunk: block alignment x ceil(rate / 200) bytes, 5 ms of the format at
//   its own rate or at the voice's when a pitch raises that, at most
//   kWorkBytes; a format whose chunk would not fit the work buffer is refused.
// - End of a queue that does not loop: once the voice has taken the last
//   byte, it is fed silence for its chain's tail (a 3D engine's, and the
//   rate converter's until what it holds of the sound is 40 dB down) and
//   the source stops after it, so the far ear's delay, the filter's tail
//   and the samples still inside the rate converter are heard instead of
//   cut, and the stop comes as the sound ends. The source stays AL_PLAYING
//   meanwhile; buffers queued then play at once.
#pragma once

#include "mrv_oal/al.h"
#include "audio/api/eax_property_sets.h"
#include "audio/api/os/os.h"
#include "audio/api/source/sound_element.h"
#include "audio/api/source/context_source.h"
#include "audio/api/source/source_host.h"
#include "audio/api/source/source_context_host.h"
#include "audio/api/source/source_queue.h"
#include "audio/primitives/wave_format.h"
#include "audio/engine/voice_element.h"

#include <atomic>
#include <cstdint>

namespace mrv {

class CContext;

class CSource : public CSoundElement, public CContextSource {
public:
    static constexpr uint32_t kWorkBytes = 61440;

    // A source of `context`, using its voice services.
    explicit CSource(CContext& context) noexcept;
    // A source on any host (tests).
    explicit CSource(CSourceHost& host) noexcept;
    // Stops the source and releases every count it holds on its buffers.
    ~CSource() override;

    // The source's lock is its context's: every holder enters the context
    // lock first anyway, so a lock of its own would guard nothing more and
    // cost each AL call and each render cycle two more interlocked steps.
    os::CRecursiveLock& Lock() noexcept { return host_.ContextLock(); }
    CSourceHost& Host() noexcept { return host_; }
    CVoiceElement* Voice() override { return &voice_; }
    // The name the source registry gave it (0 until named).
    ALuint Name() const noexcept { return name_; }
    uint32_t SourceName() const noexcept override { return name_; }
    void SetName(ALuint name) noexcept { name_ = name; }

    // ---- what the context calls (context_source.h) ----
    bool IsPlaying() override;
    bool IsPlayingOrPaused() override;
    void BeginPass(uint32_t frames, uint32_t rate) override;
    void FillVoice() override;
    void PrefetchChunk() override;
    void AccountAfterRender() override;
    // Sets the event once per entry finished since the last call; without an
    // event the count waits.
    void SignalBufferEvents() override;
    void ReattachAfterFormatChange() override;
    // Unregisters the name and deletes the source (which stops it first).
    void StopAndDelete() override;

    // What Play answers when the engine could not start the source (no
    // voice or memory for it): the source stands AL_STOPPED (AL_PAUSED in
    // the one case where the engine also kept its voice).
    static constexpr ALenum kCannotStart = AL_OUT_OF_MEMORY;

    // ---- state machine ----
    ALenum State() noexcept;
    ALenum Type() noexcept;
    // AL_NO_ERROR, or kCannotStart. Play without any buffer does nothing; a
    // queue without data plays out at once (AL_STOPPED, every entry
    // processed). Stop, Pause and Rewind report nothing: they act on the
    // voice wherever the engine holds it (on a bus, or waiting on its
    // pending list), and only an engine that keeps the voice on a bus
    // against them leaves the state as it was.
    ALenum Play() noexcept;
    void Stop() noexcept;
    void Pause() noexcept;
    void Rewind() noexcept;

    // ---- queue: each returns AL_NO_ERROR or the code to record ----
    // AL_BUFFER: 0 empties the queue (type undetermined).
    ALenum SetBuffer(ALuint name) noexcept;
    // names: n readable names (the caller probed them).
    ALenum QueueBuffers(ALsizei n, const ALuint* names) noexcept;
    // names: n writable slots (the caller probed them). A static source, a
    // looping one, and one of undetermined type with nothing queued give
    // AL_INVALID_OPERATION.
    ALenum UnqueueBuffers(ALsizei n, ALuint* names) noexcept;
    void SetLooping(bool on) noexcept;
    bool Looping() noexcept;
    // The name of the entry at the index, or 0 past the end.
    ALuint GetCurrentBuffer() noexcept;
    uint32_t QueueLength() noexcept;
    // 0 while looping, else the index.
    uint32_t GetProcessed() noexcept;
    // AL_SEC_OFFSET, AL_SAMPLE_OFFSET or AL_BYTE_OFFSET; 0 while undetermined.
    float GetOffset(ALenum parameter) noexcept;
    // False for an undetermined type, a value that is NaN, infinite or
    // negative, or one at or past the end of the queue. Byte positions are
    // taken down to a whole frame.
    bool SetOffset(ALenum parameter, double value) noexcept;
    // The caller's event, set once per finished entry (null: none).
    void SetEvent(os::Event* event) noexcept;
    // alMrvSourcePlayed: bytes of the queue played since the last start or
    // offset set, read by other threads without the lock.
    const std::atomic<uint32_t>& Played() const noexcept { return played_; }
    // alMrvSourceStopFlag: raised by another thread without the lock, it
    // stops the source at the start of the next render pass (a play since
    // lowers it). So a caller that must not wait for a render pass still
    // silences the source from the next pass on.
    std::atomic<uint32_t>& StopFlag() noexcept { return stopFlag_; }

    // ---- properties (source_properties.cpp) ----
    bool GetPosition(float* x, float* y, float* z) override;
    bool SetPosition(float x, float y, float z) override;
    bool GetVelocity(float* x, float* y, float* z) override;
    bool SetVelocity(float x, float y, float z) override;
    bool GetDirection(float* x, float* y, float* z) noexcept;
    bool SetDirection(float x, float y, float z) noexcept;
    bool SetGain(float g) override;
    bool GetGainValue(float* out) noexcept { return GetGain(out); }
    // Minimum and maximum gain, cone outer gain: 0..1.
    bool SetMinGain(float g) noexcept;
    bool SetMaxGain(float g) noexcept;
    bool SetConeOuterGain(float g) noexcept;
    bool SetReferenceDistance(float d) noexcept;
    bool SetMaxDistance(float d) noexcept;
    bool SetRolloff(float r) noexcept;
    bool SetConeInnerAngle(float a) noexcept;
    bool SetConeOuterAngle(float a) noexcept;
    // Not 0, NaN or infinite; negative values are taken.
    bool SetPitch(float p) noexcept;
    // Each 0 or 1.
    bool SetSourceRelative(int32_t v) noexcept;
    bool Set3DDisabled(int32_t v) noexcept;
    bool Set2D(int32_t v) noexcept;
    // -10000..10000, only for a source that is not 3D-processed.
    bool SetPan(int32_t p) noexcept;
    // AL_FIRST_PASS_MRV: sample frames, 0 (no limit) to 2^24; false outside.
    bool SetFirstPassLimit(int32_t frames) noexcept;
    int32_t FirstPassLimit() noexcept;

    float MinGain() noexcept;
    float MaxGain() noexcept;
    float ConeOuterGain() noexcept;
    float ReferenceDistance() noexcept;
    float MaxDistance() noexcept;
    float Rolloff() noexcept;
    float ConeInnerAngle() noexcept;
    float ConeOuterAngle() noexcept;
    float Pitch() noexcept;
    bool SourceRelative() noexcept;
    bool Is3DDisabled() noexcept;
    bool Is2D() noexcept;
    bool Is3DProcessed() noexcept;
    int32_t Pan() noexcept;

    // Level of the voice from gain and direct-path level; pan levels to the
    // output channels; the voice's 3D mode from the flags.
    void ApplyLevel() noexcept;
    void ApplyPan() noexcept;
    void Update3DMode() noexcept;

    // The direct-path level in millibels that the gain is combined with.
    void SetDirectPathLevel(int32_t mB) noexcept;

    // ---- EAX buffer sets (source_eax.cpp; each under the source lock) ----

    // The immediate set of an EAX 1.0 or 2.0 buffer id: `value` holds at
    // least min(size, kEaxMaxValueBytes) bytes. kEaxOk, or kEaxRefused for an
    // id, size or value the set refuses (nothing changes). For the record
    // (EAX 2.0 id 1) every field is checked before any is set. EAX 2.0 id 0
    // does nothing.
    ALenum EaxBufferSet(EaxSet set, uint32_t id, const uint8_t* value, uint32_t size) noexcept;
    // The value of an id into `out` (eaxValueBytes(set, id) bytes); size is
    // the caller's. kEaxOk or kEaxRefused.
    ALenum EaxBufferGet(EaxSet set, uint32_t id, uint8_t* out, uint32_t size) noexcept;
    // Queues a deferred record; false when memory runs out.
    bool EaxDefer(const EaxRecord& record) noexcept;
    // Applies the deferred records in order (codes ignored); empties the queue.
    void EaxCommit() noexcept;
    std::size_t EaxDeferredCount() noexcept;

    // The queue, for inspection under Lock().
    const CSourceQueue& Queue() const noexcept { return queue_; }
    uint32_t ChunkBytes() const noexcept { return chunk_; }

private:
    void Init() noexcept;
    void EaxInitDefaults() noexcept;
    bool Active() const noexcept { return state_ == AL_PLAYING || state_ == AL_PAUSED; }
    // Detaches the voice from the engine wherever the engine holds it; false
    // only when the engine keeps it on a bus.
    bool LetGoOfVoice() noexcept;
    // After a failed play of an attached voice: detached and stopped, or
    // paused when the engine keeps it.
    void GiveUpVoice() noexcept;
    // The queue has played out: starts feeding the voice's tail, or stops
    // when the voice holds none. True while the tail plays.
    bool BeginTail() noexcept;
    // Feeds the next chunk of the tail (silence).
    void FeedTail() noexcept;
    // Releases the pending marks an active source holds.
    void ReleaseActiveMarks() noexcept;
    // Releases every queue reference and empties the queue (inactive only).
    void ResetQueue() noexcept;
    // Fixes the format: the voice's format, the chunk size and what depends
    // on the format. False (nothing fixed) when the voice refuses it or the
    // chunk would not fit the work buffer.
    bool FixFormat(const WaveFormatExtensible& format) noexcept;
    void ApplyFormatState() noexcept;
    // Sets the voice's rate from the pitch, and the chunk after it.
    void ApplyPitch() noexcept;
    // The chunk: 5 ms of the format at the voice's rate, or at the format's
    // own when that is higher.
    void UpdateChunk() noexcept;
    // The pan's channel levels, whatever the type.
    void ApplyPanLevels() noexcept;
    bool TypeKnown() const noexcept { return type_ != AL_UNDETERMINED; }

    CContextSourceHost ownHost_;
    CSourceHost& host_;
    ALuint name_ = 0;
    CVoiceElement voice_;
    ALenum state_ = AL_INITIAL;
    ALenum type_ = AL_UNDETERMINED;
    WaveFormatExtensible format_{};
    bool sourceRelative_ = false;
    bool processed3D_ = false;
    bool flag2D_ = false;
    bool disabled3D_ = false;
    CSourceQueue queue_;
    uint32_t chunk_ = 0;
    uint32_t shortfall_ = 0;
    // Bytes of silence still to feed after the queue played out, so that
    // what the voice's chain still holds (a positioned voice's far-ear delay
    // and filter tail, the converter's samples) comes out before it is
    // stopped; 0 while the queue plays.
    uint32_t tailBytes_ = 0;
    bool inTail_ = false;
    // The first pass after a start takes at most firstPassFrames_ of the
    // queue (0: no limit) and begins with the rest in silence: a start not
    // yet given its first pass, the bytes of silence still to feed, and
    // those fed in the cycle under way (ahead of the queue's bytes in the
    // work buffer).
    uint32_t firstPassFrames_ = 0;
    bool startPending_ = false;
    uint32_t leadLeft_ = 0;
    uint32_t leadGiven_ = 0;
    float minGain_ = 0.0f;
    float maxGain_ = 1.0f;
    float rolloff_ = 1.0f;
    float pitch_ = 1.0f;
    float coneOuterGain_ = 0.0f;
    bool offsetSet_ = false;
    int32_t pan_ = 0;
    int32_t directPathMb_ = 0;  // EAX 2.0 direct (mB)
    // The EAX values the source only stores: the EAX 1.0 reverb mix and the
    // EAX 2.0 buffer fields as 4-byte words of the published record (index
    // id - 2; direct lives in directPathMb_, obstruction and occlusion in the
    // voice).
    float eaxReverbMix_ = 0.0f;
    uint32_t eaxWords_[13] = {};
    CEaxQueue eaxQueue_;
    os::Event* event_ = nullptr;
    std::atomic<uint32_t> played_{0};
    std::atomic<uint32_t> stopFlag_{0};
    static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free,
                  "alMrvSourcePlayed and alMrvSourceStopFlag hand out the words themselves");
    alignas(16) uint8_t work_[kWorkBytes];
};

// The context lock, which is also the source lock, for a scope.
class CSourceHold {
public:
    explicit CSourceHold(CSource& s) noexcept : hold_(s.Lock()) {}

private:
    os::CLockHold hold_;
};

} // namespace mrv
