#include "audio/api/source/source.h"

#include "audio/api/buffer.h"
#include "audio/api/source/source_names.h"
#include "audio/api/source/source_units.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace mrv {

CSource::CSource(CContext& context) noexcept : ownHost_(&context), host_(ownHost_) { Init(); }

CSource::CSource(CSourceHost& host) noexcept : ownHost_(nullptr), host_(host) { Init(); }

void CSource::Init() noexcept {
    std::memset(work_, 0, sizeof work_);
    voice_.source3D.maxDistance = FLT_MAX;
    const float none[3] = {0.0f, 0.0f, 0.0f};
    voice_.source3D.SetConeOrientation(none);
    voice_.source3D.SetConeOutsideVolume(-100.0f);
    voice_.inputData = work_;
    voice_.inputBytes = 0;
    EaxInitDefaults();
}

CSource::~CSource() {
    CSourceHold hold(*this);
    Stop();
    if (Active()) {
        // The engine would not let the voice go; the voice detaches itself
        // when it is destroyed, and the buffers must not keep our marks.
        ReleaseActiveMarks();
        state_ = AL_STOPPED;
    }
    ResetQueue();
    eaxQueue_.Take();  // deferred EAX values never committed
    unregisterSourceName(name_);
}

void CSource::StopAndDelete() { delete this; }

bool CSource::IsPlaying() {
    CSourceHold hold(*this);
    return state_ == AL_PLAYING;
}

bool CSource::IsPlayingOrPaused() {
    CSourceHold hold(*this);
    return Active();
}

ALenum CSource::State() noexcept {
    CSourceHold hold(*this);
    return state_;
}

ALenum CSource::Type() noexcept {
    CSourceHold hold(*this);
    return type_;
}

void CSource::ReleaseActiveMarks() noexcept {
    if (queue_.Looping())
        queue_.ReleasePending(0, queue_.Length());
    else
        queue_.ReleasePending(queue_.Index(), queue_.Length());
}

void CSource::ResetQueue() noexcept {
    if (Active()) return;
    for (std::size_t i = 0; i < queue_.Length(); ++i)
        if (CBuffer* b = queue_.Entry(i).buffer) b->ReleaseQueueRef();
    queue_.Clear();
}

// ---- state machine -------------------------------------------------------------

ALenum CSource::Play() noexcept {
    CSourceHold hold(*this);
    // No buffer at all: nothing happens, the state stays.
    if (type_ == AL_UNDETERMINED && queue_.Length() == 0) return AL_NO_ERROR;
    // A stop asked for before this play has been overtaken by it.
    stopFlag_.store(0, std::memory_order_release);
    if (!queue_.HasData()) {
        // A queue without data (empty entries, never-filled or zero-size
        // buffers): played out at once, as a program waiting for AL_STOPPED
        // expects, every entry processed so that it can be unqueued. An
        // active source (its data unqueued under it) lets its voice and
        // marks go as a stop would.
        if (Active()) Stop();
        if (Active()) return AL_NO_ERROR;
        queue_.MoveTo(queue_.Length());
        state_ = AL_STOPPED;
        return AL_NO_ERROR;
    }
    switch (state_) {
    case AL_PAUSED:
        if (host_.PlayVoice(voice_)) {
            state_ = AL_PLAYING;
            return AL_NO_ERROR;
        }
        GiveUpVoice();
        return kCannotStart;
    case AL_PLAYING:
        if (!queue_.Looping()) queue_.AddPending(0, queue_.Index());
        queue_.MoveTo(0);
        shortfall_ = 0;
        inTail_ = false;
        return AL_NO_ERROR;
    default:
        break;
    }
    // AL_INITIAL or AL_STOPPED: from the head, or from the offset set.
    const std::size_t from = (queue_.Looping() || !offsetSet_) ? 0 : queue_.Index();
    if (!offsetSet_) queue_.MoveTo(0);
    queue_.AddPending(from, queue_.Length());
    offsetSet_ = false;
    shortfall_ = 0;
    inTail_ = false;
    startPending_ = true;
    leadLeft_ = 0;
    leadGiven_ = 0;
    played_.store(0, std::memory_order_relaxed);
    voice_.inputData = work_;
    voice_.inputBytes = 0;
    if (!host_.AttachVoice(voice_, processed3D_)) {
        // Not playing after all: the marks just added go again, and the
        // source ends as a played-out one would, so that a caller waiting
        // for AL_STOPPED is not left waiting.
        queue_.ReleasePending(from, queue_.Length());
        queue_.MoveTo(queue_.Length());
        state_ = AL_STOPPED;
        return kCannotStart;
    }
    // Output levels live on the bus the voice just joined: a pan set while
    // the voice was off the engine is applied now.
    if (pan_ != 0) ApplyPan();
    state_ = AL_PLAYING;
    if (host_.PlayVoice(voice_)) return AL_NO_ERROR;
    GiveUpVoice();
    return kCannotStart;
}

bool CSource::LetGoOfVoice() noexcept {
    // The engine refuses to detach a voice it holds on no bus: one whose
    // move to another bus found no memory, which waits on its pending list
    // (the detach takes it off that list), or one whose output went and has
    // not come back. Either way the voice is off the engine now.
    return host_.DetachVoice(voice_) || voice_.state == kVoiceDetached;
}

void CSource::GiveUpVoice() noexcept {
    if (LetGoOfVoice()) {
        ReleaseActiveMarks();
        queue_.MoveTo(queue_.Length());
        shortfall_ = 0;
        inTail_ = false;
        leadLeft_ = 0;
        state_ = AL_STOPPED;
    } else {
        // Still on the engine but not playing: paused, so that a later play
        // or stop finds it where it is.
        state_ = AL_PAUSED;
    }
}

void CSource::Stop() noexcept {
    CSourceHold hold(*this);
    if (!Active()) return;
    if (!LetGoOfVoice()) return;
    ReleaseActiveMarks();
    queue_.MoveTo(queue_.Length());
    shortfall_ = 0;
    inTail_ = false;
    leadLeft_ = 0;
    voice_.inputBytes = 0;
    state_ = AL_STOPPED;
}

void CSource::Pause() noexcept {
    CSourceHold hold(*this);
    if (state_ != AL_PLAYING) return;
    if (host_.PauseVoice(voice_)) state_ = AL_PAUSED;
}

void CSource::Rewind() noexcept {
    CSourceHold hold(*this);
    if (state_ == AL_INITIAL) return;
    if (Active()) {
        if (!LetGoOfVoice()) return;
        // Only an active source holds marks; a stopped one has none to give.
        ReleaseActiveMarks();
    }
    queue_.MoveTo(0);
    shortfall_ = 0;
    inTail_ = false;
    voice_.inputBytes = 0;
    offsetSet_ = false;
    state_ = AL_INITIAL;
}

// ---- queue --------------------------------------------------------------------

bool CSource::FixFormat(const WaveFormatExtensible& format) noexcept {
    const uint32_t chunk = chunkBytes(format.format.blockAlign, format.format.samplesPerSec);
    if (chunk == 0 || chunk > kWorkBytes) return false;
    if (voice_.SetFormat(&format.format, 0) != kEngineOk) return false;
    format_ = format;
    chunk_ = chunk;
    ApplyFormatState();
    return true;
}

void CSource::UpdateChunk() noexcept {
    // 5 ms of what the voice takes: its rate when a pitch raises it above the
    // format's. Fed only 5 ms of the format's own rate, a voice played far
    // above it would get less than its converter needs for one output frame
    // (a 100 Hz buffer at 48,100 Hz: one frame a cycle) and fall silent.
    int32_t voiceRate = 0;
    voice_.GetSampleRate(&voiceRate);
    const uint32_t rate = format_.format.samplesPerSec;
    const uint32_t fed = chunkBytes(format_.format.blockAlign, voiceRate > int32_t(rate) ? uint32_t(voiceRate) : rate);
    // Every playable format fits at the highest voice rate; the format's own
    // chunk (checked when it was fixed) stands otherwise.
    const uint32_t own = chunkBytes(format_.format.blockAlign, rate);
    chunk_ = fed <= kWorkBytes ? fed : own;
}

void CSource::ApplyFormatState() noexcept {
    processed3D_ = format_.format.channels == 1 && !flag2D_;
    if (pitch_ != 1.0f) ApplyPitch();
    if (pan_ != 0) ApplyPanLevels();
}

ALenum CSource::SetBuffer(ALuint name) noexcept {
    CSourceHold hold(*this);
    os::CLockHold registry(bufferRegistryLock());
    CBuffer* buffer = nullptr;
    if (name != 0) {
        buffer = findBuffer(name);
        if (buffer == nullptr) return AL_INVALID_VALUE;
    }
    if (Active()) return AL_INVALID_OPERATION;
    ResetQueue();
    if (buffer == nullptr) {
        type_ = AL_UNDETERMINED;
        return AL_NO_ERROR;
    }
    os::CLockHold bufferHold(buffer->Lock());
    WaveFormatExtensible format;
    if (!buffer->GetFormat(format)) return AL_INVALID_VALUE;
    if (!queue_.Reserve(1)) return AL_OUT_OF_MEMORY;
    if (!FixFormat(format)) return AL_INVALID_OPERATION;
    queue_.Append({name, buffer, buffer->Data(), buffer->Size()});
    buffer->AddQueueRef();
    type_ = AL_STATIC;
    return AL_NO_ERROR;
}

ALenum CSource::QueueBuffers(ALsizei n, const ALuint* names) noexcept {
    if (n <= 0) return AL_NO_ERROR;
    CSourceHold hold(*this);
    os::CLockHold registry(bufferRegistryLock());
    std::vector<QueueEntry> add;
    try {
        add.resize(std::size_t(n));
    } catch (...) {
        return AL_OUT_OF_MEMORY;
    }
    for (ALsizei i = 0; i < n; ++i) {
        add[i].name = names[i];
        if (names[i] != 0 && (add[i].buffer = findBuffer(names[i])) == nullptr) return AL_INVALID_NAME;
    }
    if (type_ == AL_STATIC) return AL_INVALID_OPERATION;

    // Every buffer with data must carry the queue's format; once the format
    // is known, a buffer without data has no place in the queue either. The
    // format binds only while the queue holds buffers: a streaming source
    // whose buffers were all unqueued takes the next track's format, as a
    // game reusing its music source expects.
    bool known = type_ != AL_UNDETERMINED && queue_.HoldsBuffers();
    bool fixesFormat = false;
    WaveFormatExtensible format = format_;
    for (QueueEntry& e : add) {
        if (e.buffer == nullptr) continue;
        os::CLockHold bufferHold(e.buffer->Lock());
        WaveFormatExtensible f;
        if (!e.buffer->GetFormat(f)) continue;
        if (!known) {
            fixesFormat = type_ == AL_UNDETERMINED || std::memcmp(&f, &format_, sizeof f) != 0;
            format = f;
            known = true;
        }
    }
    for (QueueEntry& e : add) {
        if (e.buffer == nullptr) continue;
        os::CLockHold bufferHold(e.buffer->Lock());
        WaveFormatExtensible f;
        if (!e.buffer->GetFormat(f)) {
            if (known) return AL_INVALID_OPERATION;
            // No format anywhere yet: an empty entry that keeps its name.
            e.buffer = nullptr;
            continue;
        }
        if (std::memcmp(&f, &format, sizeof f) != 0) return AL_INVALID_OPERATION;
        e.data = e.buffer->Data();
        e.size = e.buffer->Size();
    }
    if (!queue_.Reserve(add.size())) return AL_OUT_OF_MEMORY;
    if (fixesFormat && !FixFormat(format)) {
        ResetQueue();
        return AL_INVALID_OPERATION;
    }
    const bool active = Active();
    for (const QueueEntry& e : add) {
        queue_.Append(e);
        if (e.buffer == nullptr) continue;
        e.buffer->AddQueueRef();
        if (active) e.buffer->AddPending();
    }
    if (fixesFormat) type_ = AL_STREAMING;
    return AL_NO_ERROR;
}

ALenum CSource::UnqueueBuffers(ALsizei n, ALuint* names) noexcept {
    if (n <= 0) return AL_NO_ERROR;
    CSourceHold hold(*this);
    // Entries of a queue that never had data (its type still undetermined)
    // come off as those of a streaming source do.
    const bool queued = type_ == AL_STREAMING || (type_ == AL_UNDETERMINED && queue_.Length() > 0);
    if (!queued || queue_.Looping()) return AL_INVALID_OPERATION;
    const std::size_t count = std::size_t(n);
    if (queue_.Index() < count || queue_.Length() < count) return AL_INVALID_VALUE;
    std::vector<CBuffer*> buffers;
    try {
        buffers.resize(count);
    } catch (...) {
        return AL_OUT_OF_MEMORY;
    }
    queue_.RemoveHead(count, names, buffers.data());
    for (CBuffer* b : buffers)
        if (b != nullptr) b->ReleaseQueueRef();
    return AL_NO_ERROR;
}

void CSource::SetLooping(bool on) noexcept {
    CSourceHold hold(*this);
    if (on == queue_.Looping()) return;
    if (Active()) {
        // The entries already played hold a mark only while they will play again.
        if (on)
            queue_.AddPending(0, queue_.Index());
        else
            queue_.ReleasePending(0, queue_.Index());
    }
    queue_.SetLoopingFlag(on);
}

bool CSource::Looping() noexcept {
    CSourceHold hold(*this);
    return queue_.Looping();
}

ALuint CSource::GetCurrentBuffer() noexcept {
    CSourceHold hold(*this);
    return queue_.Index() < queue_.Length() ? queue_.Entry(queue_.Index()).name : 0;
}

uint32_t CSource::QueueLength() noexcept {
    CSourceHold hold(*this);
    return uint32_t(queue_.Length());
}

uint32_t CSource::GetProcessed() noexcept {
    CSourceHold hold(*this);
    return queue_.Looping() ? 0 : uint32_t(queue_.Index());
}

float CSource::GetOffset(ALenum parameter) noexcept {
    CSourceHold hold(*this);
    if (type_ == AL_UNDETERMINED) return 0.0f;
    const double bytes = double(queue_.PlayedBytes());
    switch (parameter) {
    case AL_SEC_OFFSET:
        return format_.format.avgBytesPerSec != 0 ? float(bytes / format_.format.avgBytesPerSec) : 0.0f;
    case AL_SAMPLE_OFFSET:
        return format_.format.blockAlign != 0 ? float(std::floor(bytes / format_.format.blockAlign)) : 0.0f;
    default:
        return float(bytes);
    }
}

bool CSource::SetOffset(ALenum parameter, double value) noexcept {
    CSourceHold hold(*this);
    if (type_ == AL_UNDETERMINED || !std::isfinite(value) || value < 0.0) return false;
    double factor = 1.0;
    if (parameter == AL_SEC_OFFSET) factor = format_.format.avgBytesPerSec;
    else if (parameter == AL_SAMPLE_OFFSET) factor = format_.format.blockAlign;
    // The product stays a double until it is known to lie inside the queue.
    // A product within a millionth of a byte below a whole byte counts as
    // that byte: with x87 intermediates 0.075 s x 96000 B/s is a hair below
    // 7200 and would otherwise truncate a whole frame early.
    const double position = std::trunc(value * factor + 1e-6);
    const uint64_t total = queue_.TotalBytes();
    if (!(position < double(total))) return false;
    uint64_t bytes = uint64_t(position);
    if (bytes >= total) return false;
    // A position inside a frame would play the samples' bytes out of place.
    const uint32_t align = format_.format.blockAlign;
    if (align > 1) bytes -= bytes % align;
    const bool active = Active();
    if (active && !queue_.Looping()) queue_.AddPending(0, queue_.Index());
    queue_.Seek(bytes, active);
    if (!active) offsetSet_ = true;
    played_.store(0, std::memory_order_relaxed);
    return true;
}

void CSource::SetEvent(os::Event* event) noexcept {
    CSourceHold hold(*this);
    event_ = event;
}

// ---- render pass ----------------------------------------------------------------

bool CSource::BeginTail() noexcept {
    const uint64_t bytes = uint64_t(voice_.TailFrames()) * format_.format.blockAlign;
    if (bytes == 0) {
        Stop();
        return false;
    }
    inTail_ = true;
    tailBytes_ = uint32_t(bytes < kWorkBytes ? bytes : kWorkBytes);
    return true;
}

void CSource::FeedTail() noexcept {
    const uint32_t n = tailBytes_ < chunk_ ? tailBytes_ : chunk_;
    std::memset(work_, format_.format.bitsPerSample == 8 ? 128 : 0, n);
    voice_.inputBytes = n;
    shortfall_ = chunk_ - n;
}

void CSource::BeginPass(uint32_t frames, uint32_t rate) {
    CSourceHold hold(*this);
    if (stopFlag_.exchange(0, std::memory_order_acq_rel) != 0) Stop();
    if (state_ != AL_PLAYING || !startPending_ || rate == 0) return;
    startPending_ = false;
    if (firstPassFrames_ == 0) return;
    // The pass's frames in the source's own, as its voice takes them.
    const double own = std::ceil(double(frames) * double(format_.format.samplesPerSec) * double(pitch_) / rate);
    if (own <= firstPassFrames_) return;
    const double silence = (own - firstPassFrames_) * format_.format.blockAlign;
    leadLeft_ = uint32_t(std::min(silence, double(1u << 30)));
}

void CSource::FillVoice() {
    CSourceHold hold(*this);
    if (state_ != AL_PLAYING) return;
    shortfall_ = 0;
    leadGiven_ = 0;
    voice_.inputData = work_;
    voice_.inputBytes = chunk_;
    if (inTail_) {
        // Buffers queued (or looping turned on) during the tail play at once.
        if (queue_.Looping() || queue_.Index() < queue_.Length())
            inTail_ = false;
        else
            return FeedTail();
    }
    // A first pass's silence comes first, whole frames (the chunk is whole
    // frames of the format, and so is what is left of it).
    const uint8_t silence = format_.format.bitsPerSample == 8 ? 128 : 0;
    leadGiven_ = leadLeft_ < chunk_ ? leadLeft_ : chunk_;
    if (leadGiven_ > 0) {
        std::memset(work_, silence, leadGiven_);
        leadLeft_ -= leadGiven_;
        if (leadGiven_ == chunk_) return;
    }
    const FillResult r = queue_.Fill(work_ + leadGiven_, chunk_ - leadGiven_);
    if (r.ranOut && leadGiven_ == 0) {
        if (BeginTail()) return FeedTail();
        voice_.inputBytes = 0;
        shortfall_ = chunk_;
        return;
    }
    const uint32_t supplied = leadGiven_ + r.supplied;
    if (supplied < chunk_) {
        voice_.inputBytes = supplied;
        shortfall_ = chunk_ - supplied;
    }
    // A maximum gain of 0 mutes: the voice still plays, silence.
    if (maxGain_ == 0.0f) std::memset(work_, format_.format.bitsPerSample == 8 ? 128 : 0, chunk_);
}

void CSource::AccountAfterRender() {
    CSourceHold hold(*this);
    if (state_ != AL_PLAYING) return;
    const uint32_t supplied = chunk_ - shortfall_;
    const uint32_t consumed = std::min(voice_.inputBytes, supplied);
    const uint32_t excess = supplied - consumed;
    if (inTail_) {
        tailBytes_ -= std::min(consumed, tailBytes_);
        if (tailBytes_ == 0) Stop();
        return;
    }
    // What was handed over but not consumed is the end of it: the queue's
    // bytes first, then the silence.
    const uint32_t queued = supplied - leadGiven_;
    const uint32_t queueExcess = excess < queued ? excess : queued;
    leadLeft_ += excess - queueExcess;
    played_.store(played_.load(std::memory_order_relaxed) + (queued - queueExcess), std::memory_order_release);
    if (shortfall_ > 0 && excess == 0) {
        // The queue ran out and the engine took everything: played out,
        // once the voice's tail has played.
        BeginTail();
        return;
    }
    queue_.StepBack(queueExcess);
}

void CSource::PrefetchChunk() {
    // A hint only, and the caller holds the context lock, which is this
    // source's lock: nothing to enter for these reads.
    if (state_ == AL_PLAYING && !inTail_) queue_.PrefetchNext(chunk_);
}

void CSource::SignalBufferEvents() {
    CSourceHold hold(*this);
    if (event_ == nullptr) return;
    const uint32_t n = queue_.TakeFinished();
    for (uint32_t i = 0; i < n; ++i) os::setEvent(event_);
}

void CSource::ReattachAfterFormatChange() {
    CSourceHold hold(*this);
    if (!Active()) return;
    voice_.inputBytes = 0;
    if (!host_.AttachVoice(voice_, processed3D_)) {
        // A voice that is not on the engine cannot stay active: the source
        // ends stopped, its marks released.
        ReleaseActiveMarks();
        queue_.MoveTo(queue_.Length());
        shortfall_ = 0;
        inTail_ = false;
        leadLeft_ = 0;
        state_ = AL_STOPPED;
        return;
    }
    if (state_ == AL_PLAYING && !host_.PlayVoice(voice_)) {
        GiveUpVoice();
        return;
    }
    if (pan_ != 0) ApplyPan();
}

} // namespace mrv
