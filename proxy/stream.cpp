#include "proxy/stream.h"

#include "proxy/buffer_config.h"
#include "proxy/engine.h"
#include "proxy/settings.h"
#include "proxy/worker.h"

#include <mmsystem.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace quillon {

namespace {

ULONGLONG systemClock() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return f.QuadPart > 0 ? f.QuadPart : 1;
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<ULONGLONG>(now.QuadPart / frequency * 1000000 + now.QuadPart % frequency * 1000000 / frequency);
}

COpenALStream::Clock g_clock = systemClock;

} // namespace

void COpenALStream::SetClockForTesting(Clock clock) { g_clock = clock != nullptr ? clock : systemClock; }

CSharedSampleBlock* CSharedSampleBlock::Create(DWORD bytes) {
    if (bytes == 0) return nullptr;
    auto* block = new (std::nothrow) CSharedSampleBlock;
    if (block == nullptr) return nullptr;
    block->data_ = new (std::nothrow) BYTE[bytes]();
    if (block->data_ == nullptr) {
        delete block;
        return nullptr;
    }
    block->size_ = bytes;
    return block;
}

void CSharedSampleBlock::Release() {
    if (InterlockedDecrement(&ref_) == 0) delete this;
}

CSharedSampleBlock::~CSharedSampleBlock() { delete[] data_; }

COpenALStream::COpenALStream(COpenALEngine* engine) : engine_(engine) {
    // The engine gave this stream a voice, which goes back when the game
    // lets the stream go or in Destroy, and the stream holds the engine
    // until deleteStream.
    engine_->AddRef();
    voiceTaken_ = true;
}

void deleteStream(COpenALStream* stream) {
    if (stream == nullptr) return;
    COpenALEngine* engine = stream->engine_;
    CStreamWorker* worker = stream->worker_;
    if (worker != nullptr && !stream->voiceBackAtEnd_) {
        // Only this thread gives such a stream's voice back. The library's
        // objects go on the worker's thread: the engine closes only after.
        {
            AudioLockGuard lock;
            if (stream->voiceTaken_) engine->giveVoiceBack(), stream->voiceTaken_ = false;
        }
        worker->Retire(stream);
    } else {
        if (worker != nullptr) worker->Leave();
        destroyStream(stream);
        if (worker != nullptr) engine->GiveWorkerBack(worker);
    }
    engine->Release();
}

void destroyStream(COpenALStream* stream) {
    stream->Destroy();
    delete stream;
}

namespace {

bool channelsAccepted(const WAVEFORMATEX* f, DWORD flags) {
    if (flags & DSBCAPS_CTRL3D) return f->nChannels == 1;
    switch (f->nChannels) {
    case 1:
    case 2:
    case 4:
    case 6:
    case 8:
        return true;
    default:
        return false;
    }
}

// The chunking needs a byte rate that matches the format: a rate of 0 would
// divide by zero, a wrong one would cut chunks that split frames.
// An extensible block shorter than its own layout cannot be handed on.
bool blockComplete(const WAVEFORMATEX* f) {
    return f->wFormatTag != WAVE_FORMAT_EXTENSIBLE || f->cbSize >= 22; // 40 bytes in all
}

bool rateConsistent(const WAVEFORMATEX* f) {
    return f->nBlockAlign != 0 && f->nSamplesPerSec != 0 && f->nAvgBytesPerSec != 0 &&
           static_cast<ULONGLONG>(f->nSamplesPerSec) * f->nBlockAlign == f->nAvgBytesPerSec;
}

} // namespace

int COpenALStream::Init(LPCDSBUFFERDESC desc, const StreamParams* params) {
    if (desc == nullptr || desc->lpwfxFormat == nullptr || engine_ == nullptr) return 0;
    const WAVEFORMATEX* f = desc->lpwfxFormat;
    if (!channelsAccepted(f, desc->dwFlags) || !rateConsistent(f) || !blockComplete(f)) return 0;
    if (desc->dwBufferBytes < f->nBlockAlign) return 0;
    AudioLockGuard lock;
    if (params != nullptr && params->block != nullptr) {
        block_ = params->block;
        block_->AddRef();
    } else {
        block_ = CSharedSampleBlock::Create(desc->dwBufferBytes);
        if (block_ == nullptr) return 0;
    }
    if (block_->size() < desc->dwBufferBytes) return 0;
    const OpenALEntryPoints& al = engine_->al();
    engine_->makeCurrent();
    al.alGetError();
    al.alGenSources(1, &source_);
    if (al.alGetError() != AL_NO_ERROR) {
        source_ = 0;
        return 0;
    }
    buffers_ = params != nullptr ? params->buffers : engine_->buffers();
    if (buffers_ == 0 || buffers_ > static_cast<UINT>(kBuffersKey.high)) return 0;
    worker_ = engine_->TakeWorker();
    if (worker_ == nullptr) return 0;
    service_ = worker_->service();

    format_ = copyFormat(f);
    if (format_ == nullptr) return 0;
    desc_ = *desc;
    desc_.dwSize = sizeof(DSBUFFERDESC);
    desc_.lpwfxFormat = format_;
    bufferBytes_ = desc->dwBufferBytes;

    const DWORD align = format_->nBlockAlign;
    ULONGLONG bufferMs = static_cast<ULONGLONG>(bufferBytes_) * 1000 / format_->nAvgBytesPerSec;
    chunkMs_ = params != nullptr ? params->chunkMs : engine_->bufSize();
    if (bufferMs < static_cast<ULONGLONG>(chunkMs_) * buffers_ * 2)
        chunkMs_ = static_cast<UINT>(bufferMs / (buffers_ * 2));
    ULONGLONG frames = static_cast<ULONGLONG>(format_->nSamplesPerSec) * chunkMs_ / 1000;
    ULONGLONG bytes = frames * align;
    // A buffer too short for millisecond chunks still plays: whole frames,
    // at least one, and never more than the buffer holds.
    if (bytes == 0) {
        ULONGLONG share = bufferBytes_ / (buffers_ * 2);
        bytes = share - share % align;
        if (bytes == 0) bytes = align;
    }
    if (bytes > bufferBytes_) bytes = bufferBytes_ - bufferBytes_ % align;
    chunkBytes_ = static_cast<DWORD>(bytes);
    frequency_ = format_->nSamplesPerSec;
    chunk_ = new (std::nothrow) BYTE[chunkBytes_];
    if (chunk_ == nullptr) return 0;

    // Whole frames of `ms` milliseconds, rounded up.
    auto framesOf = [&](ULONGLONG ms) {
        return (static_cast<ULONGLONG>(format_->nSamplesPerSec) * ms + 999) / 1000 * align;
    };
    // The write cursor's lead at Play: BUFFERS chunks, at most half the
    // buffer (a game writing a lap ahead keeps room), at least a chunk.
    const ULONGLONG half = bufferBytes_ / 2 - bufferBytes_ / 2 % align;
    lead_ = static_cast<DWORD>(std::max<ULONGLONG>(chunkBytes_, std::min<ULONGLONG>(
                                                                     ULONGLONG(buffers_) * chunkBytes_, half)));
    startSilence_ = static_cast<DWORD>(framesOf(static_cast<ULONGLONG>(engine_->startSurplusMs())));
    // Past the lead, the write cursor runs on while the library's render
    // thread is late, until the card has played its whole output buffer
    // (and a start's silence, by which the lead grows when the library's
    // output buffer was full at the start already).
    const ULONGLONG output = framesOf(static_cast<ULONGLONG>(std::max<LONG>(engine_->outputMs(), 0)));
    maxLead_ = static_cast<LONGLONG>(
        std::max<ULONGLONG>(lead_, std::min<ULONGLONG>(half, ULONGLONG(lead_) + startSilence_ + output + chunkBytes_)));
    depth_ = static_cast<UINT>((static_cast<ULONGLONG>(maxLead_) + chunkBytes_ - 1) / chunkBytes_ + 1);
    silenceBytes_ = static_cast<DWORD>(std::max<ULONGLONG>(chunkBytes_, framesOf(10)));
    names_ = new (std::nothrow) ALuint[depth_]();
    if (names_ == nullptr) return 0;
    al.alGetError();
    al.alGenBuffers(static_cast<ALsizei>(depth_), names_);
    if (al.alGetError() != AL_NO_ERROR) {
        delete[] names_;
        names_ = nullptr;
        return 0;
    }
    al.alGenBuffers(1, &silence_);
    if (al.alGetError() != AL_NO_ERROR) {
        silence_ = 0;
        return 0;
    }
    {
        BYTE* quiet = new (std::nothrow) BYTE[silenceBytes_];
        if (quiet == nullptr) return 0;
        std::memset(quiet, format_->wBitsPerSample == 8 ? 0x80 : 0, silenceBytes_);
        al.alMrvBufferData(silence_, reinterpret_cast<const oal::WaveFormat*>(format_), quiet,
                           static_cast<ALsizei>(silenceBytes_));
        delete[] quiet;
    }

    al.alSourcei(source_, AL_2D_SOURCE_MRV, (desc_.dwFlags & DSBCAPS_CTRL3D) ? 0 : 1);
    if (desc_.dwFlags & DSBCAPS_CTRL3D) {
        s3d_ = params != nullptr ? params->state3d : Stream3DState{};
        send3D(kAll3D);
        SetRolloff(engine_->rolloff());
    }
    SetVolume(0);
    SetPan(0);
    caps_.dwSize = sizeof(DSBCAPS);
    caps_.dwFlags = (desc_.dwFlags & ~DWORD(DSBCAPS_LOCSOFTWARE)) | DSBCAPS_LOCHARDWARE;
    caps_.dwBufferBytes = bufferBytes_;
    caps_.dwUnlockTransferRate = 100000000;
    caps_.dwPlayCpuOverhead = 0;
    engine_->AddStream(this);
    listed_ = true;
    eventDriven_ = engine_->eventDriven();
    worker_->Serve(this);
    return 1;
}

void COpenALStream::Destroy() {
    worker_ = nullptr;
    service_ = nullptr;
    AudioLockGuard lock;
    if (source_ != 0) stopLocked(false);
    if (listed_) engine_->RemoveStream(this), listed_ = false;
    const OpenALEntryPoints& al = engine_->al();
    if (source_ != 0) {
        engine_->makeCurrent();
        al.alSourceStopv(1, &source_);
        al.alDeleteSources(1, &source_);
        source_ = 0;
    }
    if (names_ != nullptr) {
        engine_->makeCurrent();
        al.alDeleteBuffers(static_cast<ALsizei>(depth_), names_);
        delete[] names_;
        names_ = nullptr;
    }
    if (silence_ != 0) {
        engine_->makeCurrent();
        al.alDeleteBuffers(1, &silence_);
        silence_ = 0;
    }
    operator delete(format_);
    format_ = nullptr;
    delete[] chunk_;
    chunk_ = nullptr;
    delete[] notifies_;
    notifies_ = nullptr;
    notifyCount_ = 0;
    if (block_ != nullptr) block_->Release(), block_ = nullptr;
    if (voiceTaken_) engine_->giveVoiceBack(), voiceTaken_ = false;
}

// The buffer offset of a position (clamped to 0, where Play started); a
// one-shot buffer read to its end stands at its last frame.
DWORD COpenALStream::offsetOf(LONGLONG position) const {
    if (endRead_ && position >= end_) return bufferBytes_ - format_->nBlockAlign;
    if (position < 0) position = 0;
    return static_cast<DWORD>((start_ + static_cast<ULONGLONG>(position)) % bufferBytes_);
}

// Where the buffer's data ends for a one-shot play: the end it has read, or
// the end of the lap the read position is in.
LONGLONG COpenALStream::oneShotEnd() const {
    return endRead_ ? end_ : read_ + (bufferBytes_ - offsetOf(read_));
}

// Where the chunk read next ends in the buffer's bytes (a one-shot buffer's
// last chunk ends at the buffer's end).
LONGLONG COpenALStream::nextReadEnd() const {
    const LONGLONG next = read_ + chunkBytes_;
    return (playFlags_ & DSBPLAY_LOOPING) ? next : std::min(next, oneShotEnd());
}

double COpenALStream::writeAt(ULONGLONG now) const {
    double w = wBase_;
    if (now > wTime_) w += speed_ * bytesPerUs() * static_cast<double>(now - wTime_);
    return std::min(w, static_cast<double>(heard_ + maxLead_));
}

// Under the audio lock and the stream lock, while playing. The clock
// restarts where the write cursor stands, so that it goes on from there
// whatever changed (the play cursor, the rate); the speed keeps the lead
// against the sound card's clock, which runs a little apart from this one.
void COpenALStream::rebase(ULONGLONG now) {
    wBase_ = writeAt(now);
    wTime_ = now;
    // The library's passes move the play cursor in steps of about 10 ms.
    const double band = std::max<double>(chunkBytes_, bytesPerUs() * 10000);
    const double lead = wBase_ - static_cast<double>(heard_);
    speed_ = lead < lead_ - band ? 1.02 : lead > lead_ + 2 * band ? 0.98 : 1.0;
}

// Under the audio lock with the context current: reads the next chunk from
// the block at the read position (a one-shot buffer's last chunk ends in
// silence) and uploads it.
void COpenALStream::FillChunk(ALuint name) {
    const BYTE silence = format_->wBitsPerSample == 8 ? 0x80 : 0;
    const BYTE* data = block_->data();
    const void* upload = chunk_;
    const DWORD from = offsetOf(read_);
    bool ends = false;
    if (from + chunkBytes_ > bufferBytes_) {
        const DWORD head = bufferBytes_ - from;
        std::memcpy(chunk_, data + from, head);
        const DWORD rest = chunkBytes_ - head;
        if (playFlags_ & DSBPLAY_LOOPING) {
            std::memcpy(chunk_ + head, data, rest);
        } else {
            std::memset(chunk_ + head, silence, rest);
            ends = true;
        }
    } else {
        upload = data + from;
        ends = from + chunkBytes_ == bufferBytes_ && !(playFlags_ & DSBPLAY_LOOPING);
    }
    engine_->al().alMrvBufferData(name, reinterpret_cast<const oal::WaveFormat*>(format_), upload,
                                  static_cast<ALsizei>(chunkBytes_));
    Locked l(lock_);
    if (ends) endRead_ = true, end_ = read_ + (bufferBytes_ - from);
    read_ += chunkBytes_;
}

// Sets the events of the notifications at the buffer offsets of positions
// [from, to).
void COpenALStream::fire(LONGLONG from, LONGLONG to) {
    if (to <= from || notifyCount_ == 0) return;
    const ULONGLONG first = (start_ + static_cast<ULONGLONG>(std::max<LONGLONG>(from, 0))) % bufferBytes_;
    const ULONGLONG length = static_cast<ULONGLONG>(to - std::max<LONGLONG>(from, 0));
    for (DWORD i = 0; i < notifyCount_; ++i) {
        const DWORD offset = notifies_[i].dwOffset;
        if (offset == static_cast<DWORD>(DSBPN_OFFSETSTOP) || offset >= bufferBytes_) continue;
        // How far past the range's first byte the offset lies, in the buffer's lap.
        const ULONGLONG past = (offset + bufferBytes_ - first) % bufferBytes_;
        if (past < length) SetEvent(notifies_[i].hEventNotify);
    }
}

void COpenALStream::fireStop() {
    for (DWORD i = 0; i < notifyCount_; ++i)
        if (notifies_[i].dwOffset == static_cast<DWORD>(DSBPN_OFFSETSTOP)) SetEvent(notifies_[i].hEventNotify);
}

// Under the audio lock with the context current: unqueues `count` played
// names from the queue's head (the silences come first).
void COpenALStream::takeBack(ALint count) {
    const OpenALEntryPoints& al = engine_->al();
    for (ALint i = 0; i < count && (silenceQueued_ > 0 || queued_ > 0); ++i) {
        ALuint name = 0;
        al.alSourceUnqueueBuffers(source_, 1, &name);
        Locked l(lock_);
        if (silenceQueued_ > 0) {
            --silenceQueued_;
        } else {
            head_ = (head_ + 1) % depth_;
            --queued_;
        }
    }
}

// Under the audio lock with the context current: the play cursor moves to
// what the library has taken of the game's bytes, and the notifications it
// passed fire. `dry`: the library stopped the source, having taken all.
void COpenALStream::hear(bool dry) {
    LONGLONG taken = read_;
    if (!dry) {
        // The library's offset counts from the head of what is still
        // queued: the silences first, then the chunks.
        ALint offset = 0;
        engine_->al().alGetSourcei(source_, AL_BYTE_OFFSET, &offset);
        const LONGLONG past = std::max<LONGLONG>(0, LONGLONG(offset) - LONGLONG(silenceQueued_) * silenceBytes_);
        taken = std::min<LONGLONG>(read_, read_ - LONGLONG(queued_) * chunkBytes_ + past);
    }
    if (endRead_) taken = std::min(taken, end_);
    taken -= taken % format_->nBlockAlign;
    if (taken <= heard_) return;
    const LONGLONG from = heard_;
    {
        // The write cursor may stand at its greatest lead: it goes on from
        // where it stands, not from where the clock would have taken it.
        Locked l(lock_);
        if (status_ & DSBSTATUS_PLAYING) {
            const ULONGLONG now = g_clock();
            wBase_ = writeAt(now);
            wTime_ = now;
        }
        heard_ = taken;
    }
    fire(from, taken);
}

// Under the audio lock with the context current: reads and queues every
// chunk the write cursor has passed, as far as the queue reaches.
void COpenALStream::topUp() {
    const OpenALEntryPoints& al = engine_->al();
    const ULONGLONG now = g_clock();
    while (queued_ < depth_ && !endRead_) {
        {
            Locked l(lock_);
            if (writeAt(now) < static_cast<double>(nextReadEnd())) break;
        }
        ALuint name = names_[(head_ + queued_) % depth_];
        FillChunk(name);
        al.alSourceQueueBuffers(source_, 1, &name);
        Locked l(lock_);
        ++queued_;
    }
}

// Under the audio lock with the context current, on an empty queue: `bytes`
// of silence (in whole silences), then the chunks the write cursor has
// passed.
void COpenALStream::startQueue(DWORD bytes) {
    const OpenALEntryPoints& al = engine_->al();
    for (DWORD queued = 0; queued < bytes; queued += silenceBytes_) {
        al.alSourceQueueBuffers(source_, 1, &silence_);
        Locked l(lock_);
        ++silenceQueued_;
    }
    topUp();
}

// When the worker must look again by itself: when the write cursor will
// have passed the end of the next chunk to read. The library's event comes
// as it plays a queued name; a pass after its render thread was late takes
// what the write cursor passed meanwhile, so the reading cannot wait for it.
DWORD COpenALStream::nextWakeMs(ULONGLONG now) const {
    if (!(status_ & DSBSTATUS_PLAYING) || endRead_ || queued_ >= depth_) return INFINITE;
    const double next = static_cast<double>(nextReadEnd());
    // Stopped at its greatest lead, the write cursor moves on only as the
    // library takes what is queued, and then its event comes.
    if (next > static_cast<double>(heard_ + maxLead_)) return INFINITE;
    const double us = (next - writeAt(now)) / (speed_ * bytesPerUs());
    return us < 1000 ? 1 : static_cast<DWORD>(std::ceil(us / 1000));
}

ULONGLONG COpenALStream::wakeTimeForTesting() {
    Locked l(lock_);
    return wakeAt_;
}

void COpenALStream::Service() {
    AudioLockGuard lock;
    if (source_ == 0 || !(status_ & DSBSTATUS_PLAYING)) {
        wakeMs_ = INFINITE;
        wakeAt_ = 0;
        return;
    }
    const OpenALEntryPoints& al = engine_->al();
    engine_->makeCurrent();
    ALint processed = 0;
    al.alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
    takeBack(processed);
    ALint state = AL_PLAYING;
    if (!finished()) {
        al.alGetSourcei(source_, AL_SOURCE_STATE, &state);
        if (state != AL_PLAYING) {
            // It ran dry. A stopped source plays no further, so what it
            // played since the count above can be taken back now: played
            // again from the queue's head, it would repeat.
            processed = 0;
            al.alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
            takeBack(processed);
        }
    }
    const bool dry = state != AL_PLAYING || finished();
    hear(dry);
    if (finished()) {
        stopLocked();
        if (voiceBackAtEnd_ && voiceTaken_) engine_->giveVoiceBack(), voiceTaken_ = false;
        Locked l(lock_);
        wakeMs_ = INFINITE;
        wakeAt_ = 0;
        return;
    }
    const ULONGLONG now = g_clock();
    {
        Locked l(lock_);
        rebase(now);
    }
    if (state != AL_PLAYING) {
        // Restarted once the write cursor lets it read a chunk, with the
        // silence of a start and as much as brings the write cursor's lead
        // back: the library takes the game's bytes behind it again.
        bool ready = false;
        double lag = 0;
        {
            Locked l(lock_);
            ready = !endRead_ && writeAt(now) >= static_cast<double>(nextReadEnd());
            lag = lead_ - (writeAt(now) - static_cast<double>(heard_));
        }
        if (ready) startQueue(startSilence_ + static_cast<DWORD>(std::max(0.0, lag)));
    } else {
        topUp();
    }
    if (state != AL_PLAYING && (queued_ > 0 || silenceQueued_ > 0)) al.alSourcePlay(source_);
    Locked l(lock_);
    wakeMs_ = nextWakeMs(now);
    wakeAt_ = wakeMs_ == INFINITE ? 0 : now + wakeMs_ * 1000ULL;
}

HRESULT COpenALStream::playLocked(DWORD priority, DWORD flags) {
    {
        Locked l(lock_);
        if (flags & DSBPLAY_LOOPING)
            status_ |= DSBSTATUS_LOOPING;
        else
            status_ &= ~DWORD(DSBSTATUS_LOOPING);
        playFlags_ = flags;
        priority_ = priority;
    }
    if (status_ & DSBSTATUS_PLAYING) return S_OK;
    const OpenALEntryPoints& al = engine_->al();
    engine_->makeCurrent();
    al.alSourcei(source_, AL_LOOPING, 0);
    al.alGetError();
    {
        Locked l(lock_);
        start_ = stopped_;
        heard_ = 0;
        read_ = 0;
        endRead_ = false;
        end_ = 0;
        head_ = 0;
        wBase_ = lead_;
        wTime_ = g_clock();
        speed_ = 1;
        status_ |= DSBSTATUS_PLAYING;
    }
    startQueue(startSilence_);
    if (eventDriven_) al.alMrvSourceEvent(source_, service_);
    al.alSourcePlay(source_);
    if (!eventDriven_ && timer_ == 0)
        timer_ = timeSetEvent(chunkMs_ != 0 ? chunkMs_ : 1, 0, reinterpret_cast<LPTIMECALLBACK>(service_), 0,
                              TIME_PERIODIC | TIME_CALLBACK_EVENT_SET | TIME_KILL_SYNCHRONOUS);
    // The worker reads on by the clock from now, not only on the library's
    // events.
    if (service_ != nullptr) SetEvent(service_);
    return S_OK;
}

HRESULT COpenALStream::Play(DWORD, DWORD priority, DWORD flags) {
    AudioLockGuard lock;
    return playLocked(priority, flags);
}

// Under the audio lock.
void COpenALStream::stopLocked(bool notify) {
    if (!(status_ & DSBSTATUS_PLAYING)) return;
    const OpenALEntryPoints& al = engine_->al();
    engine_->makeCurrent();
    if (eventDriven_) {
        al.alMrvSourceEvent(source_, nullptr);
    } else if (timer_ != 0) {
        timeKillEvent(timer_);
        timer_ = 0;
    }
    // Paused, the source takes nothing more: what it has taken is where the
    // buffer stops, to the byte.
    al.alSourcePause(source_);
    ALint processed = 0, state = AL_PAUSED;
    al.alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
    takeBack(processed);
    al.alGetSourcei(source_, AL_SOURCE_STATE, &state);
    if (state != AL_PAUSED && state != AL_PLAYING) {
        al.alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
        takeBack(processed);
    }
    hear(state != AL_PAUSED && state != AL_PLAYING);
    al.alSourceStop(source_);
    al.alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
    for (ALint i = 0; i < processed; ++i) {
        ALuint name = 0;
        al.alSourceUnqueueBuffers(source_, 1, &name);
    }
    // Nothing may stay queued for the next Play.
    al.alSourcei(source_, AL_BUFFER, 0);
    al.alGetError();
    {
        Locked l(lock_);
        status_ &= ~DWORD(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
        // A one-shot buffer that has played to its end starts again at 0.
        stopped_ = endRead_ && heard_ >= end_ ? 0 : offsetOf(heard_);
        endRead_ = false;
        queued_ = 0;
        silenceQueued_ = 0;
        head_ = 0;
    }
    if (notify) fireStop();
}

HRESULT COpenALStream::Stop() {
    AudioLockGuard lock;
    stopLocked();
    return S_OK;
}

HRESULT COpenALStream::SetCurrentPosition(DWORD position) {
    if (position >= bufferBytes_) return E_INVALIDARG;
    position -= position % format_->nBlockAlign;
    AudioLockGuard lock;
    const bool playing = (status_ & DSBSTATUS_PLAYING) != 0;
    if (playing) stopLocked(false); // a seek is not a stop: no DSBPN_OFFSETSTOP events
    {
        Locked l(lock_);
        stopped_ = position;
    }
    return playing ? playLocked(priority_, playFlags_) : S_OK;
}

DWORD COpenALStream::heardOffset() {
    Locked l(lock_);
    return (status_ & DSBSTATUS_PLAYING) ? offsetOf(heard_) : stopped_;
}

HRESULT COpenALStream::GetCurrentPosition(LPDWORD play, LPDWORD write) {
    Locked l(lock_);
    DWORD p = stopped_, w = stopped_;
    if (status_ & DSBSTATUS_PLAYING) {
        const DWORD align = format_->nBlockAlign;
        LONGLONG at = static_cast<LONGLONG>(writeAt(g_clock()));
        at -= at % align;
        // A one-shot buffer's write cursor stands at its last frame at most.
        if (!(playFlags_ & DSBPLAY_LOOPING)) at = std::min(at, oneShotEnd() - align);
        p = offsetOf(heard_);
        w = offsetOf(at);
    }
    if (play != nullptr) *play = p;
    if (write != nullptr) *write = w;
    return S_OK;
}

HRESULT COpenALStream::Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD n1, LPVOID* p2, LPDWORD n2,
                            DWORD flags) {
    BYTE* data = block_->data();
    if (flags & DSBLOCK_ENTIREBUFFER) {
        if (p1 == nullptr || n1 == nullptr) return E_INVALIDARG;
        *p1 = data;
        *n1 = bufferBytes_;
        if (p2 != nullptr) *p2 = nullptr;
        if (n2 != nullptr) *n2 = 0;
        return S_OK;
    }
    if (bytes > bufferBytes_ || p1 == nullptr || n1 == nullptr) return E_INVALIDARG;
    if (flags & DSBLOCK_FROMWRITECURSOR) {
        GetCurrentPosition(nullptr, &offset);
    } else if (offset >= bufferBytes_) {
        return E_INVALIDARG;
    }
    *p1 = data + offset;
    if (bytes <= bufferBytes_ - offset) {
        *n1 = bytes;
        if (p2 != nullptr) *p2 = nullptr;
        if (n2 != nullptr) *n2 = 0;
    } else {
        *n1 = bufferBytes_ - offset;
        if (p2 != nullptr) *p2 = data;
        if (n2 != nullptr) *n2 = bytes - *n1;
    }
    return S_OK;
}

HRESULT COpenALStream::GetCaps(LPDSBCAPS caps) {
    if (caps == nullptr) return E_INVALIDARG;
    if (caps->dwSize < sizeof(DSBCAPS)) return DSERR_BUFFERTOOSMALL;
    *caps = caps_;
    return S_OK;
}

HRESULT COpenALStream::GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) {
    DWORD need = formatSize(format_);
    if (format == nullptr) {
        if (written == nullptr) return E_INVALIDARG;
        *written = need;
        return S_OK;
    }
    if (size < need) return DSERR_BUFFERTOOSMALL;
    std::memcpy(format, format_, need);
    if (written != nullptr) *written = need;
    return S_OK;
}

HRESULT COpenALStream::GetVolume(LPLONG v) {
    if (v == nullptr) return E_INVALIDARG;
    *v = volume_;
    return S_OK;
}

HRESULT COpenALStream::GetPan(LPLONG p) {
    if (p == nullptr) return E_INVALIDARG;
    *p = pan_;
    return S_OK;
}

HRESULT COpenALStream::GetFrequency(LPDWORD f) {
    if (f == nullptr) return E_INVALIDARG;
    *f = frequency_;
    return S_OK;
}

HRESULT COpenALStream::GetStatus(LPDWORD s) {
    if (s == nullptr) return E_INVALIDARG;
    *s = status_;
    return S_OK;
}

HRESULT COpenALStream::SetVolume(LONG v) {
    if (v < DSBVOLUME_MIN || v > DSBVOLUME_MAX) return E_INVALIDARG;
    AudioLockGuard lock;
    volume_ = v;
    engine_->makeCurrent();
    engine_->al().alSourcef(source_, AL_GAIN, static_cast<float>(std::pow(10.0, v / 2000.0)));
    return S_OK;
}

HRESULT COpenALStream::SetPan(LONG p) {
    AudioLockGuard lock;
    pan_ = p;
    engine_->makeCurrent();
    engine_->al().alSourcei(source_, AL_PAN_MRV, p);
    return S_OK;
}

HRESULT COpenALStream::SetFrequency(DWORD f) {
    if (f != DSBFREQUENCY_ORIGINAL && (f < 100 || f > 200000)) return E_INVALIDARG;
    AudioLockGuard lock;
    {
        // The write cursor has run at the old rate until now.
        Locked l(lock_);
        if (status_ & DSBSTATUS_PLAYING) rebase(g_clock());
        frequency_ = f == DSBFREQUENCY_ORIGINAL ? format_->nSamplesPerSec : f;
    }
    engine_->makeCurrent();
    engine_->al().alSourcef(source_, AL_PITCH, static_cast<float>(frequency_) / format_->nSamplesPerSec);
    return S_OK;
}

HRESULT COpenALStream::SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY notifies) {
    AudioLockGuard lock;
    if (status_ & DSBSTATUS_PLAYING) return E_FAIL;
    if (count == 0) {
        delete[] notifies_;
        notifies_ = nullptr;
        notifyCount_ = 0;
        return S_OK;
    }
    if (notifies == nullptr || count > DSBNOTIFICATIONS_MAX) return E_INVALIDARG;
    auto* copy = new (std::nothrow) DSBPOSITIONNOTIFY[count];
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, notifies, sizeof(DSBPOSITIONNOTIFY) * count);
    delete[] notifies_;
    notifies_ = copy;
    notifyCount_ = count;
    return S_OK;
}

void COpenALStream::params(StreamParams& out) const {
    out.desc = &desc_;
    out.block = block_;
    out.buffers = buffers_;
    out.chunkMs = chunkMs_;
    out.state3d = s3d_;
}

} // namespace quillon
