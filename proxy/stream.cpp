#include "proxy/stream.h"

#include "proxy/buffer_config.h"
#include "proxy/engine.h"

#include <mmsystem.h>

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
    // The engine gave this stream a voice; the stream gives it back, and its
    // engine reference, in Destroy.
    engine_->AddRef();
    voiceTaken_ = true;
}

void deleteStream(COpenALStream* stream) {
    if (stream == nullptr) return;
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
    if (buffers_ == 0 || buffers_ > kMaxBuffers) return 0;
    quit_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    service_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (quit_ == nullptr || service_ == nullptr) return 0;
    worker_ = CreateThread(nullptr, 0, workerMain, this, 0, nullptr);
    if (worker_ == nullptr) return 0;
    SetThreadPriority(worker_, THREAD_PRIORITY_TIME_CRITICAL);

    format_ = copyFormat(f);
    if (format_ == nullptr) return 0;
    desc_ = *desc;
    desc_.dwSize = sizeof(DSBUFFERDESC);
    desc_.lpwfxFormat = format_;
    bufferBytes_ = desc->dwBufferBytes;

    ULONGLONG bufferMs = static_cast<ULONGLONG>(bufferBytes_) * 1000 / format_->nAvgBytesPerSec;
    chunkMs_ = params != nullptr ? params->chunkMs : engine_->bufSize();
    if (bufferMs < static_cast<ULONGLONG>(chunkMs_) * buffers_ * 2)
        chunkMs_ = static_cast<UINT>(bufferMs / (buffers_ * 2));
    ULONGLONG frames = static_cast<ULONGLONG>(format_->nSamplesPerSec) * chunkMs_ / 1000;
    ULONGLONG bytes = frames * format_->nBlockAlign;
    // A buffer too short for millisecond chunks still plays: whole frames,
    // at least one, and never more than the buffer holds.
    if (bytes == 0) {
        ULONGLONG share = bufferBytes_ / (buffers_ * 2);
        bytes = share - share % format_->nBlockAlign;
        if (bytes == 0) bytes = format_->nBlockAlign;
    }
    if (bytes > bufferBytes_) bytes = bufferBytes_ - bufferBytes_ % format_->nBlockAlign;
    chunkBytes_ = static_cast<DWORD>(bytes);
    frequency_ = format_->nSamplesPerSec;
    chunk_ = new (std::nothrow) BYTE[chunkBytes_];
    if (chunk_ == nullptr) return 0;
    // Room for one pass of the library's whole output buffer, in chunks.
    const ULONGLONG outputBytes =
        static_cast<ULONGLONG>(engine_->outputMs() > 0 ? engine_->outputMs() : 0) * format_->nAvgBytesPerSec / 1000;
    const ULONGLONG burst = (outputBytes + chunkBytes_ - 1) / chunkBytes_;
    burst_ = static_cast<UINT>(burst < kMaxBurst ? burst : kMaxBurst);
    // Past the chunk read next, 20 ms for the refills to wander: a sound
    // card's period of the library's passes and as much of the worker's
    // wake-up.
    settle_ = chunkBytes_ + 20.0 * format_->nAvgBytesPerSec / 1000;
    depth_ = buffers_ + burst_;
    names_ = new (std::nothrow) ALuint[depth_]();
    if (names_ == nullptr) return 0;
    al.alGetError();
    al.alGenBuffers(static_cast<ALsizei>(depth_), names_);
    if (al.alGetError() != AL_NO_ERROR) {
        delete[] names_;
        names_ = nullptr;
        return 0;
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
    return 1;
}

void COpenALStream::Destroy() {
    if (source_ != 0) Stop();
    if (worker_ != nullptr) {
        SetEvent(quit_);
        WaitForSingleObject(worker_, INFINITE);
        CloseHandle(worker_);
        worker_ = nullptr;
    }
    if (quit_ != nullptr) CloseHandle(quit_), quit_ = nullptr;
    if (service_ != nullptr) CloseHandle(service_), service_ = nullptr;
    {
        AudioLockGuard lock;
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
        operator delete(format_);
        format_ = nullptr;
        delete[] chunk_;
        chunk_ = nullptr;
        delete[] notifies_;
        notifies_ = nullptr;
        notifyCount_ = 0;
        if (block_ != nullptr) block_->Release(), block_ = nullptr;
    }
    if (voiceTaken_) engine_->giveVoiceBack(), voiceTaken_ = false;
    if (engine_ != nullptr) engine_->Release(), engine_ = nullptr;
}

DWORD WINAPI COpenALStream::workerMain(void* self) {
    auto* s = static_cast<COpenALStream*>(self);
    HANDLE events[2] = {s->quit_, s->service_};
    for (;;) {
        DWORD r = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0) return 0;
        if (r == WAIT_OBJECT_0 + 1) s->Service();
    }
}

// Under the stream lock, while playing: the write cursor is where the game
// may write, so a refill reads only chunks that lie wholly behind it (the
// chunk read next is the game's before it is read). Once the library plays,
// it runs at the buffer's rate (what the library plays meanwhile is what the
// next refills read), so it moves smoothly, as DirectSound's does, however
// the refills fall; a little slower (by 1/16) while it is further ahead than
// the worker's refills wander (settle), so that room left for a first pass
// that did not come is given back; a little faster (by 1/4) while a refill
// had to stop at it, so that the queue a late pass of the library emptied
// fills up again without the cursor jumping past what a game wrote just
// beyond it. It never runs more than half the buffer ahead, so that a game
// writing past it has room to.
void COpenALStream::runWriteCursor(ULONGLONG now) {
    double ahead = writeAhead_;
    const double chunk = chunkBytes_;
    if (libraryRunning_ && now > writeTime_) {
        const double rate = static_cast<double>(frequency_) * format_->nBlockAlign; // bytes a second
        double ran = static_cast<double>(now - writeTime_) * rate / 1e6;
        if (behind_ && ahead < settle_)
            ran += ran / 4;
        else if (ahead > settle_)
            ran -= ran / 16;
        ahead += ran;
    }
    writeTime_ = now;
    // Until the game asks for it, the cursor stands at least a chunk ahead,
    // so that the chunk read next is past it; once given, it may come down
    // to the read cursor, since refills then stop at it instead.
    const double least = writeGiven_ ? 0 : chunk;
    if (ahead < least) ahead = least;
    const DWORD half = bufferBytes_ / 2 - bufferBytes_ / 2 % format_->nBlockAlign;
    const double most = half > chunkBytes_ ? half : chunk;
    if (ahead > most) ahead = most;
    writeAhead_ = ahead;
}

// Under the stream lock, after a refill at `now`. `started`: the source has
// just been started and its first pass may take the library's whole output
// buffer, which the write cursor leaves room for; it runs once the library
// has played.
void COpenALStream::anchorWriteCursor(ULONGLONG now, bool started) {
    if (started) {
        const double start = static_cast<double>(burst_ + 1) * chunkBytes_;
        if (writeAhead_ < start) writeAhead_ = start;
        libraryRunning_ = false;
    } else if (!libraryRunning_) {
        libraryRunning_ = true;
    }
    runWriteCursor(now);
}

// Under the audio lock with the context current: reads the next chunk from
// the block at the read cursor (silence once a one-shot buffer's data has
// all been read), uploads it, and only then moves the read cursor past it
// and fires the notifications it passed: until the library has its copy,
// the game must not write there.
void COpenALStream::FillChunk(ALuint name) {
    const BYTE silence = format_->wBitsPerSample == 8 ? 0x80 : 0;
    const BYTE* data = block_->data();
    const void* upload = chunk_;
    const DWORD from = fill_;
    DWORD to = fill_, wrapped = 0; // read [from, to), then [0, wrapped)
    bool ended = endReached_;
    if (endReached_) {
        std::memset(chunk_, silence, chunkBytes_);
    } else if (fill_ + chunkBytes_ > bufferBytes_) {
        const DWORD head = bufferBytes_ - fill_;
        std::memcpy(chunk_, data + fill_, head);
        const DWORD rest = chunkBytes_ - head;
        to = bufferBytes_;
        if (playFlags_ & DSBPLAY_LOOPING) {
            std::memcpy(chunk_ + head, data, rest);
            wrapped = rest;
        } else {
            std::memset(chunk_ + head, silence, rest);
            ended = true;
        }
    } else {
        upload = data + fill_;
        to = fill_ + chunkBytes_;
        ended = to == bufferBytes_ && !(playFlags_ & DSBPLAY_LOOPING);
    }
    engine_->al().alMrvBufferData(name, reinterpret_cast<const oal::WaveFormat*>(format_), upload,
                                  static_cast<ALsizei>(chunkBytes_));
    if (endReached_) return;
    {
        // The write cursor stays where it is while the read cursor moves up.
        Locked l(lock_);
        fill_ = wrapped != 0 ? wrapped : to;
        if ((playFlags_ & DSBPLAY_LOOPING) && fill_ == bufferBytes_) fill_ = 0;
        // The chunk that holds a one-shot buffer's end goes to the queue's tail.
        if (ended) endReached_ = true, endIn_ = queued_ + 1;
        writeAhead_ -= chunkBytes_;
    }
    fire(from, to);
    if (wrapped != 0) fire(0, wrapped);
}

void COpenALStream::fire(DWORD from, DWORD to) {
    for (DWORD i = 0; i < notifyCount_; ++i) {
        DWORD offset = notifies_[i].dwOffset;
        if (offset != static_cast<DWORD>(DSBPN_OFFSETSTOP) && offset >= from && offset < to)
            SetEvent(notifies_[i].hEventNotify);
    }
}

void COpenALStream::fireStop() {
    for (DWORD i = 0; i < notifyCount_; ++i)
        if (notifies_[i].dwOffset == static_cast<DWORD>(DSBPN_OFFSETSTOP)) SetEvent(notifies_[i].hEventNotify);
}

// Under the audio lock with the context current: unqueues `count` played
// names from the queue's head. A one-shot buffer ends with the chunk that
// held its end; the silence queued behind it is never waited for.
bool COpenALStream::takeBack(ALint count) {
    const OpenALEntryPoints& al = engine_->al();
    for (ALint i = 0; i < count && queued_ > 0; ++i) {
        ALuint name = 0;
        al.alSourceUnqueueBuffers(source_, 1, &name);
        const bool last = endIn_ != 0 && --endIn_ == 0;
        Locked l(lock_);
        head_ = (head_ + 1) % depth_;
        --queued_;
        if (last) return true;
        play_ += chunkBytes_;
        if (play_ >= bufferBytes_) play_ -= bufferBytes_;
    }
    return false;
}

// Under the audio lock with the context current. `started`: the source
// starts (Play, or a restart after it ran dry) and may read its whole queue
// at once, the write cursor being set past it after. Otherwise, once the
// game has been given a write cursor, a refill stops there: a game that
// writes just past the cursor it was given must hear what it wrote, even
// when a late pass of the library took more chunks at once than the cursor
// is ahead; the queue is then short, and the cursor runs a little faster
// until it is full again. A game that never asked where it may write (it
// fills the whole buffer, or follows notifications) is read ahead freely.
void COpenALStream::topUp(ULONGLONG now, bool started) {
    const OpenALEntryPoints& al = engine_->al();
    {
        Locked l(lock_);
        runWriteCursor(now);
    }
    bool stopped = false;
    while (queued_ < depth_) {
        if (!started && !endReached_) {
            Locked l(lock_);
            if (writeGiven_ && writeAhead_ < chunkBytes_) {
                stopped = true;
                break;
            }
        }
        ALuint name = names_[(head_ + queued_) % depth_];
        FillChunk(name);
        al.alSourceQueueBuffers(source_, 1, &name);
        ++queued_;
    }
    Locked l(lock_);
    behind_ = stopped;
    anchorWriteCursor(now, started);
}

void COpenALStream::Service() {
    AudioLockGuard lock;
    if (source_ == 0 || !(status_ & DSBSTATUS_PLAYING)) return;
    const OpenALEntryPoints& al = engine_->al();
    engine_->makeCurrent();
    ALint processed = 0;
    al.alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
    bool finished = takeBack(processed);
    if (!finished) {
        ALint state = 0;
        al.alGetSourcei(source_, AL_SOURCE_STATE, &state);
        if (state != AL_PLAYING) {
            // It ran dry. A stopped source plays no further, so what it
            // played since the count above can be taken back now: played
            // again from the queue's head, it would repeat.
            processed = 0;
            al.alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
            finished = takeBack(processed);
        }
        if (!finished && (processed > 0 || state != AL_PLAYING)) {
            topUp(g_clock(), state != AL_PLAYING);
            if (state != AL_PLAYING) al.alSourcePlay(source_);
        }
    }
    if (finished) {
        stopLocked();
        Locked l(lock_);
        play_ = fill_ = 0;
        resume_ = 0;
        endReached_ = false;
        endIn_ = 0;
        if (voiceBackAtEnd_ && voiceTaken_) engine_->giveVoiceBack(), voiceTaken_ = false;
    }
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
    // What was queued but never heard when the buffer stopped plays first,
    // from the library's copies: the game was told it had been read, and
    // may have written over it since.
    if (resume_ > 0) {
        for (UINT i = 0; i < resume_; ++i) al.alSourceQueueBuffers(source_, 1, &names_[(head_ + i) % depth_]);
    }
    {
        Locked l(lock_);
        queued_ = resume_;
        resume_ = 0;
        if (queued_ == 0) endReached_ = false, endIn_ = 0;
        writeAhead_ = 0;
        libraryRunning_ = false;
        behind_ = false;
        writeGiven_ = false;
        status_ |= DSBSTATUS_PLAYING;
    }
    topUp(g_clock(), true);
    if (eventDriven_) al.alMrvSourceEvent(source_, service_);
    al.alSourcePlay(source_);
    if (!eventDriven_ && timer_ == 0)
        timer_ = timeSetEvent(chunkMs_ != 0 ? chunkMs_ : 1, 0, reinterpret_cast<LPTIMECALLBACK>(service_), 0,
                              TIME_PERIODIC | TIME_CALLBACK_EVENT_SET | TIME_KILL_SYNCHRONOUS);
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
    // What the library played before the stop is taken back as played; the
    // rest was never heard, and the next Play starts with it.
    ALint processed = 0;
    al.alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
    const bool ended = takeBack(processed);
    al.alSourceStop(source_);
    al.alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
    for (ALint i = 0; i < processed; ++i) {
        ALuint name = 0;
        al.alSourceUnqueueBuffers(source_, 1, &name);
    }
    // Nothing may stay queued for the next Play, which queues every name.
    al.alSourcei(source_, AL_BUFFER, 0);
    al.alGetError();
    {
        Locked l(lock_);
        status_ &= ~DWORD(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
        resume_ = ended ? 0 : queued_;
        queued_ = 0;
        if (ended) {
            // A one-shot buffer that has played to its end starts again at 0.
            play_ = fill_ = 0;
            endReached_ = false;
            endIn_ = 0;
        }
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
        // A seek drops what was queued: it plays from the new position.
        Locked l(lock_);
        play_ = fill_ = position;
        resume_ = 0;
        endReached_ = false;
        endIn_ = 0;
    }
    return playing ? playLocked(priority_, playFlags_) : S_OK;
}

// Under the stream lock: the read cursor as a position in the buffer; a
// one-shot buffer read to its end stands at its last frame.
DWORD COpenALStream::readCursor() const {
    if (fill_ < bufferBytes_) return fill_;
    return (playFlags_ & DSBPLAY_LOOPING) ? 0 : bufferBytes_ - format_->nBlockAlign;
}

HRESULT COpenALStream::GetCurrentPosition(LPDWORD play, LPDWORD write) {
    Locked l(lock_);
    const DWORD p = readCursor();
    DWORD w = p;
    if (status_ & DSBSTATUS_PLAYING) {
        if (write != nullptr) writeGiven_ = true;
        runWriteCursor(g_clock());
        const DWORD align = format_->nBlockAlign;
        ULONGLONG ahead = static_cast<ULONGLONG>(writeAhead_);
        ahead -= ahead % align;
        if (playFlags_ & DSBPLAY_LOOPING)
            w = static_cast<DWORD>((p + ahead) % bufferBytes_);
        else
            w = static_cast<DWORD>(p + ahead < bufferBytes_ - align ? p + ahead : bufferBytes_ - align);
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
        const ULONGLONG now = g_clock();
        if (status_ & DSBSTATUS_PLAYING) runWriteCursor(now);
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
