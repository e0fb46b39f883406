#include "proxy/stream.h"

#include "proxy/buffer_config.h"
#include "proxy/engine.h"
#include "proxy/formats.h"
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

// The write cursor's fastest, as a multiple of the buffer's rate: while it
// catches up with a library that took faster than the clock.
constexpr double kFastest = 1.2;
// The library's pass, by which the lead it leaves swings, us; and the most
// lead a stream keeps over that of Play after the library took it down.
constexpr DWORD kPassUs = 10000, kMostKeptUs = 30000;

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
    // lets the stream go (or when a deferred buffer's one-shot ends), and
    // the stream holds the engine until deleteStream.
    engine_->AddRef();
    voiceTaken_ = 1;
}

COpenALStream::~COpenALStream() {
    operator delete(format_);
    delete[] notifies_;
    if (block_ != nullptr) block_->Release();
}

void deleteStream(COpenALStream* stream) {
    if (stream == nullptr) return;
    COpenALEngine* engine = stream->engine_;
    CStreamWorker* worker = stream->worker_;
    // The voice goes back with its source: the next creation gets both at
    // once, and deletes this source itself when the library has no other.
    InterlockedExchange(&stream->letGo_, 1);
    // Silent from the library's next pass on, though its source is deleted
    // later: the flag is raised without a lock, so the game's thread waits
    // for no render pass.
    if (stream->stopFlag_ != nullptr) InterlockedExchange(reinterpret_cast<volatile LONG*>(stream->stopFlag_), 1);
    // What the library played since the worker last looked was heard: its
    // notifications fire.
    stream->hear();
    if (InterlockedExchange(&stream->voiceTaken_, 0) != 0) engine->giveVoiceBack();
    if (stream->source_ != 0) engine->sourceLetGo();
    if (worker == nullptr || !engine->RetireStream(worker, stream)) {
        if (worker != nullptr) worker->Leave();
        {
            AudioLockGuard lock;
            dropLibraries(&stream, 1);
        }
        freeStream(stream);
        if (worker != nullptr) engine->GiveWorkerBack(worker);
    }
    engine->Release();
}

void dropLibraries(COpenALStream* const* streams, size_t count) {
    if (count == 0) return;
    std::vector<ALuint> sources;
    for (size_t i = 0; i < count; ++i) streams[i]->dropLibrary(sources);
    COpenALEngine* engine = streams[0]->engine_;
    const OpenALEntryPoints& al = engine->al();
    engine->makeCurrent();
    al.alGetError();
    // The sources first: a deleted source lets go of its buffer. A call
    // refused for one name deletes none, so then one by one.
    if (!sources.empty()) {
        al.alDeleteSources(static_cast<ALsizei>(sources.size()), sources.data());
        if (al.alGetError() != AL_NO_ERROR)
            for (ALuint name : sources) al.alDeleteSources(1, &name);
    }
    for (size_t i = 0; i < count; ++i) {
        COpenALStream* stream = streams[i];
        if (stream->buffer_ == 0) continue;
        al.alGetError();
        al.alDeleteBuffers(1, &stream->buffer_);
        // The library's buffer plays the block in place: a buffer it would
        // not let go of keeps the block, which freed could still be played.
        if (al.alGetError() != AL_NO_ERROR) stream->block_ = nullptr;
        stream->buffer_ = 0;
    }
    al.alGetError();
}

void freeStream(COpenALStream* stream) { delete stream; }

void COpenALStream::dropLibrary(std::vector<ALuint>& sources) {
    if (listed_) engine_->RemoveStream(this), listed_ = false;
    if (source_ != 0) sources.push_back(source_), source_ = 0;
    worker_ = nullptr;
    service_ = nullptr;
    Locked l(lock_);
    status_ &= ~DWORD(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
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

// The library plays a source at its format's rate times the pitch,
// truncated to whole hertz: the float nearest the ratio may fall a hair
// short and give 1 Hz less (at 100 Hz, a rate the voice refuses, keeping its
// old one), so it is taken one step up then.
float pitchOf(DWORD rate, DWORD formatRate) {
    float pitch = static_cast<float>(rate) / static_cast<float>(formatRate);
    if (static_cast<double>(formatRate) * static_cast<double>(pitch) < static_cast<double>(rate))
        pitch = std::nextafter(pitch, 2.0f * pitch);
    return pitch;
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
    if (!engine_->genSource(&source_)) return 0;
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
    // The write cursor's lead at Play: BUFFERS chunks, at least one; at most
    // 20 ms, so that a game that writes the chunk after the one the write
    // cursor stands in (SDL2 does, in chunks as short as 1024 frames, 21.3 ms
    // at 48 kHz, having written the first one before Play) still finds it
    // there when it first looks a whole chunk after Play; and at most half
    // the buffer. Half the buffer is also the most it runs ahead of the play
    // cursor, so that a game writing some way past it does not write over
    // what the library has still to take. The lead is a time: kept in
    // frames at the format's rate, it is as long at any rate the game sets.
    const ULONGLONG half = bufferBytes_ / 2 - bufferBytes_ / 2 % align;
    const ULONGLONG most = static_cast<ULONGLONG>(format_->nSamplesPerSec) * 20 / 1000 * align;
    const ULONGLONG lead =
        std::max<ULONGLONG>(chunkBytes_, std::min({ULONGLONG(buffers_) * chunkBytes_, half, most}));
    leadFrames_ = static_cast<DWORD>(lead / align);
    maxLead_ = static_cast<LONGLONG>(std::max<ULONGLONG>(lead, half));

    // The library plays the sample block in place.
    al.alGenBuffers(1, &buffer_);
    if (al.alGetError() != AL_NO_ERROR) {
        buffer_ = 0;
        return 0;
    }
    al.alMrvBufferDataStatic(buffer_, reinterpret_cast<const oal::WaveFormat*>(format_), block_->data(),
                             static_cast<ALsizei>(bufferBytes_));
    al.alSourcei(source_, AL_BUFFER, static_cast<ALint>(buffer_));
    if (al.alGetError() != AL_NO_ERROR) return 0; // a format the library does not play
    played_ = al.alMrvSourcePlayed(source_);
    stopFlag_ = al.alMrvSourceStopFlag(source_);
    if (played_ == nullptr || stopFlag_ == nullptr) return 0;
    frequency_ = format_->nSamplesPerSec;
    limitFirstPass();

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

// The buffer offset of a position (clamped to 0, where Play started); a
// one-shot that has played to its end stands at its last frame.
DWORD COpenALStream::offsetOf(LONGLONG position) const {
    if (!looping() && position >= end_) return bufferBytes_ - format_->nBlockAlign;
    if (position < 0) position = 0;
    return static_cast<DWORD>((start_ + static_cast<ULONGLONG>(position)) % bufferBytes_);
}

LONGLONG COpenALStream::lapEnd(LONGLONG position) const {
    return position + (bufferBytes_ - static_cast<DWORD>((start_ + static_cast<ULONGLONG>(position)) % bufferBytes_));
}

LONGLONG COpenALStream::leadBytes() const {
    const DWORD align = format_->nBlockAlign;
    const ULONGLONG rate = format_->nSamplesPerSec;
    const ULONGLONG frames = (static_cast<ULONGLONG>(leadFrames_) * frequency_ + rate / 2) / rate;
    return std::clamp<LONGLONG>(static_cast<LONGLONG>(frames * align), align, maxLead_);
}

// Under the audio lock. The library renders ahead of the card, up to its
// whole output buffer, and a pass right after a start takes what that lacks
// of full at once. Of the game's bytes it may take only as far as the write
// cursor's lead, less the 10 ms by which the library's passes make that
// swing: the first pass after a start takes no more (the rest of it is
// silence), and later passes take what the card played meanwhile, which the
// write cursor passed too. In frames of the format, which the source takes
// at the rate the buffer plays at.
void COpenALStream::limitFirstPass() {
    const DWORD align = format_->nBlockAlign;
    const LONGLONG lead = leadBytes() / align;
    const LONGLONG swing = static_cast<LONGLONG>(frequency_) * kPassUs / 1000000;
    engine_->al().alSourcei(source_, AL_FIRST_PASS_MRV, static_cast<ALint>(lead > swing ? lead - swing : 1));
}

double COpenALStream::writeAt(ULONGLONG now) const {
    double w = wBase_;
    if (now > wTime_) w += speed_ * bytesPerUs() * static_cast<double>(now - wTime_);
    return w;
}

double COpenALStream::boundWrite(ULONGLONG now, LONGLONG heard) {
    const double w = writeAt(now);
    const double bounded = std::clamp(w, static_cast<double>(heard), static_cast<double>(heard + maxLead_));
    if (bounded != w) {
        // It goes on from the bound at the rate, not from where the clock
        // would have had it: a write cursor that jumped once the library
        // took again would step over what the game had still to write.
        wBase_ = bounded;
        wTime_ = now;
    }
    return bounded;
}

LONGLONG COpenALStream::heardNow() const { return heardAt(*played_); }

LONGLONG COpenALStream::takenAt(ALuint count) const {
    // While the library moves, its count goes back to 0 and on from there
    // before the stream knows where: the cursor stands where it goes.
    if (moving_) return heard_;
    // The count runs round at 2^32, and a count the library has just set
    // back (a start or seek the stream has not taken in yet) reads as
    // nothing new.
    const ALuint step = count - lastPlayed_;
    return heard_ + (step < 0x80000000u ? step : 0);
}

LONGLONG COpenALStream::heardAt(ALuint count) const {
    LONGLONG taken = takenAt(count);
    if (!looping()) taken = std::min(taken, end_);
    return taken - taken % format_->nBlockAlign;
}

bool COpenALStream::endedLocked() const {
    return (status_ & DSBSTATUS_PLAYING) && !looping() && takenAt(*played_) >= end_;
}

// Under the stream lock, while playing (the worker at its look, and every
// read of the cursors, so that a late worker does not leave a speed that no
// longer fits standing). The clock restarts where the write cursor stands,
// so that it goes on from there whatever changed (the rate); the speed keeps
// the lead against the sound card's clock, which runs apart from this one,
// and the write cursor stands still once it is maxLead_ ahead (the library
// has stopped taking: its device went away, or it is far too late).
// Returns where the write cursor stands.
double COpenALStream::steer(ULONGLONG now, LONGLONG heard, bool onlyFaster) {
    wBase_ = boundWrite(now, heard);
    wTime_ = now;
    // The library takes what it plays in passes of about 10 ms: the lead
    // seen here swings by as much (or by a chunk, the worker's step). It is
    // kept at least the lead of Play over what the library has taken, 2 %
    // faster below it: the first pass after a start leaves only the 10 ms
    // of the swing. On a busy machine the library takes faster than the
    // clock for a while (Wine's late audio thread moves all it holds on to
    // the card at once, and the card's queue fills up again at up to 1.2
    // times the rate for a few hundred ms after a stall), which must not
    // reach past the write cursor: where the lead falls below that swing,
    // the write cursor catches up in proportion to the shortfall (1.02 and
    // 0.1 more for each ms), at most kFastest times the rate, as
    // DirectSound's write cursor follows its play cursor. Never faster
    // right after a start: a game that wrote the chunk after the write
    // cursor's before Play has only the rest of that chunk's time.
    const double pass = bytesPerUs() * kPassUs;
    const double band = std::max(static_cast<double>(chunkBytes_) * frequency_ / format_->nSamplesPerSec, pass);
    const double lead = wBase_ - static_cast<double>(heard);
    // Each time the library took the lead down below its pass, the stream
    // keeps that pass more of it from then on (30 ms more at most, and as
    // half the buffer leaves room): a machine busy enough for that once is
    // likely to be so again.
    const double least = static_cast<double>(leadBytes());
    const double room = std::max(0.0, static_cast<double>(maxLead_) - band - least);
    const double want = least + std::min(room, bytesPerUs() * static_cast<double>(rushUs_));
    // Hurried only where the lead of Play itself falls short, never to win
    // the lead kept since (the 2 % does that): a game that writes a chunk
    // ahead of the write cursor has only that chunk's time.
    const double shortfall = least - band - lead;
    if (shortfall > 0 && speed_ <= 1.02 && speed_ > 0) rushUs_ = std::min(rushUs_ + kPassUs, kMostKeptUs);
    double speed = 1.0;
    if (lead >= maxLead_)
        speed = 0.0;
    else if (lead < want)
        speed = std::min(kFastest, 1.02 + std::max(0.0, shortfall) / pass);
    else if (lead > want + 2 * band)
        speed = 0.98;
    // A read comes at any point of the library's pass, and the lead it sees
    // is the larger the longer since the pass: it may only hasten the write
    // cursor; the worker's look, right after a pass, sets it either way.
    if (!onlyFaster || speed > speed_ || lead >= maxLead_) speed_ = speed;
    return wBase_;
}

void COpenALStream::rebase(ULONGLONG now) { steer(now, heardNow(), false); }

// Under both locks, after the library started or moved there (its count
// started again from 0): the positions of a play from buffer offset `offset`.
void COpenALStream::restart(DWORD offset, ULONGLONG now) {
    start_ = offset;
    heard_ = 0;
    lastPlayed_ = 0;
    end_ = lapEnd(0);
    const LONGLONG lead = leadBytes();
    wBase_ = static_cast<double>(lead);
    wTime_ = now;
    // A lead of half the buffer already is the most it runs ahead.
    speed_ = lead >= maxLead_ ? 0.0 : 1.0;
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

// Under the audio lock, while playing: the play cursor moves on to what the
// library has taken, and the notifications it passed fire.
void COpenALStream::hear() {
    LONGLONG from = 0, to = 0;
    {
        Locked l(lock_);
        if (!(status_ & DSBSTATUS_PLAYING)) return;
        const ALuint count = *played_;
        from = heard_;
        to = std::max(heard_, heardAt(count));
        heard_ = to;
        if (!moving_) lastPlayed_ = count;
    }
    fire(from, to);
}

COpenALStream::Library COpenALStream::followLibrary() {
    ALint state = AL_STOPPED;
    engine_->al().alGetSourcei(source_, AL_SOURCE_STATE, &state);
    bool ended = false;
    {
        Locked l(lock_);
        ended = endedLocked();
    }
    if (ended) {
        stopLocked();
        return Library::kEnded;
    }
    // The stream never leaves its source paused: paused, as stopped, is the
    // library's own doing.
    return state == AL_PLAYING ? Library::kPlaying : Library::kStoppedByItself;
}

bool COpenALStream::playSource() {
    const OpenALEntryPoints& al = engine_->al();
    al.alGetError();
    al.alSourcePlay(source_);
    const bool started = al.alGetError() == AL_NO_ERROR;
    // A play lowers the source's stop flag: a final release that raised it
    // meanwhile, not waiting for this call, must still silence the source.
    const bool letGo = InterlockedCompareExchange(&letGo_, 0, 0) != 0;
    // Refused, the source stands stopped, not paused with its voice held.
    if (!started || letGo) al.alSourceStop(source_);
    return started && !letGo;
}

bool COpenALStream::startAt(DWORD offset) {
    const OpenALEntryPoints& al = engine_->al();
    al.alSourcei(source_, AL_SAMPLE_OFFSET, static_cast<ALint>(offset / format_->nBlockAlign));
    // A source still playing (a pause its engine did not take) goes on from
    // the offset by itself; a play would start it from its beginning.
    ALint state = AL_STOPPED;
    al.alGetSourcei(source_, AL_SOURCE_STATE, &state);
    const bool started = state == AL_PLAYING || playSource();
    Locked l(lock_);
    lastPlayed_ = 0; // the library's count starts again from the offset
    moving_ = false;
    return started;
}

void COpenALStream::resume() {
    hear();
    DWORD at = 0;
    {
        Locked l(lock_);
        at = offsetOf(heard_);
        moving_ = true;
    }
    startAt(at);
    Locked l(lock_);
    rebase(g_clock());
}

void COpenALStream::moveTo(DWORD position) {
    // Paused for the moment of the move, the library takes nothing more, so
    // its count tells exactly what was played before it: every notification
    // passed fires, and the rest play from the new place.
    engine_->al().alSourcePause(source_);
    hear();
    {
        Locked l(lock_);
        restart(position, g_clock());
        moving_ = true;
    }
    startAt(position);
}

void COpenALStream::Service() {
    AudioLockGuard lock;
    // A stream let go while its worker came to serve it: its source will
    // only be deleted.
    if (letGo_ || source_ == 0 || !(status_ & DSBSTATUS_PLAYING)) {
        wakeMs_ = INFINITE;
        return;
    }
    engine_->makeCurrent();
    switch (followLibrary()) {
    case Library::kEnded:
        // The one-shot has played to its end.
        if (voiceBackAtEnd_ && InterlockedExchange(&voiceTaken_, 0) != 0) engine_->giveVoiceBack();
        wakeMs_ = INFINITE;
        return;
    case Library::kStoppedByItself:
        resume();
        break;
    case Library::kPlaying: {
        hear();
        Locked l(lock_);
        rebase(g_clock());
        break;
    }
    }
    wakeMs_ = chunkMs_ > 0 ? chunkMs_ : 1;
}

HRESULT COpenALStream::playLocked(DWORD priority, DWORD flags) {
    const OpenALEntryPoints& al = engine_->al();
    engine_->makeCurrent();
    // Told first, so that what the library is found doing below is what it
    // does with the new flag.
    al.alSourcei(source_, AL_LOOPING, (flags & DSBPLAY_LOOPING) ? 1 : 0);
    // A one-shot the library has ended starts again below, as a stopped
    // buffer does; any other sound plays on, with the new flags.
    if (status_ & DSBSTATUS_PLAYING) {
        const Library now = followLibrary();
        if (now != Library::kEnded) {
            {
                Locked l(lock_);
                // A looping buffer turned one-shot ends at the end of the lap
                // the library plays now (or where it stands, when that is a
                // lap's end: the library, looping no more, goes no further).
                if (looping() && !(flags & DSBPLAY_LOOPING)) {
                    const LONGLONG taken = takenAt(*played_);
                    end_ = taken > 0 && (start_ + static_cast<ULONGLONG>(taken)) % bufferBytes_ == 0 ? taken
                                                                                                    : lapEnd(taken);
                }
                setPlayFlags(priority, flags);
            }
            // A sound the library stopped by itself plays on from where it
            // stood (or as soon as the library can play it again).
            if (now == Library::kStoppedByItself) resume();
            return S_OK;
        }
    }
    // From the play cursor.
    if (eventDriven_) al.alMrvSourceEvent(source_, service_);
    if (!startAt(stopped_)) {
        // The library cannot start it (no voice for it, or its output has
        // gone): the buffer stays stopped where it stood.
        if (eventDriven_) al.alMrvSourceEvent(source_, nullptr);
        return DSERR_OUTOFMEMORY;
    }
    {
        Locked l(lock_);
        setPlayFlags(priority, flags);
        restart(stopped_, g_clock());
        status_ |= DSBSTATUS_PLAYING;
    }
    // The worker looks at the stream once a chunk from now.
    if (service_ != nullptr) SetEvent(service_);
    return S_OK;
}

void COpenALStream::setPlayFlags(DWORD priority, DWORD flags) {
    if (flags & DSBPLAY_LOOPING)
        status_ |= DSBSTATUS_LOOPING;
    else
        status_ &= ~DWORD(DSBSTATUS_LOOPING);
    playFlags_ = flags;
    priority_ = priority;
}

HRESULT COpenALStream::Play(DWORD, DWORD priority, DWORD flags) {
    AudioLockGuard lock;
    return playLocked(priority, flags);
}

void COpenALStream::stopLocked() {
    if (!(status_ & DSBSTATUS_PLAYING)) return;
    const OpenALEntryPoints& al = engine_->al();
    engine_->makeCurrent();
    if (eventDriven_) al.alMrvSourceEvent(source_, nullptr);
    // Stopped, the source takes nothing more, and its count of what it took
    // stands: that is where the buffer stops, to the byte. (Stopped at once:
    // a voice paused first would hold what its filters still had to say
    // until the stop, late on a busy machine.)
    al.alSourceStop(source_);
    al.alGetError();
    hear();
    {
        Locked l(lock_);
        status_ &= ~DWORD(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
        // A one-shot that has played to its end starts again at 0.
        stopped_ = !looping() && heard_ >= end_ ? 0 : offsetOf(heard_);
    }
    fireStop();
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
    if (status_ & DSBSTATUS_PLAYING) {
        engine_->makeCurrent();
        // A one-shot the library has taken to its end stands stopped: the
        // position is where the next Play starts. Any other sound, though
        // the library stopped it by itself, goes on from there at once.
        if (followLibrary() != Library::kEnded) {
            moveTo(position);
            return S_OK;
        }
    }
    Locked l(lock_);
    stopped_ = position;
    return S_OK;
}

DWORD COpenALStream::heardOffset() {
    Locked l(lock_);
    return playOffsetLocked();
}

DWORD COpenALStream::playOffsetLocked() const {
    if (!(status_ & DSBSTATUS_PLAYING)) return stopped_;
    // A one-shot the library has taken to its end stands at 0, as stopped
    // there, whether or not the worker has looked since.
    return endedLocked() ? 0 : offsetOf(heardNow());
}

HRESULT COpenALStream::GetCurrentPosition(LPDWORD play, LPDWORD write) {
    Locked l(lock_);
    DWORD p = 0, w = 0;
    if (!(status_ & DSBSTATUS_PLAYING) || endedLocked()) {
        p = w = playOffsetLocked();
    } else {
        // Both from what the library has taken now: the write cursor is
        // never behind the play cursor nor more than maxLead_ past it,
        // however late the worker or the library is.
        const DWORD align = format_->nBlockAlign;
        const LONGLONG heard = heardNow();
        LONGLONG at = static_cast<LONGLONG>(steer(g_clock(), heard, true));
        at -= at % align;
        at = std::max(at, heard);
        // A one-shot buffer's write cursor stands at its last frame at most.
        if (!looping()) at = std::max(heard, std::min(at, end_ - align));
        p = offsetOf(heard);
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
    Locked l(lock_);
    // A one-shot the library has taken to its end has stopped.
    *s = endedLocked() ? status_ & ~DWORD(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING) : status_;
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
    // DirectSound's range, all of which the library's voices play by pitch.
    if (!validFrequency(f)) return E_INVALIDARG;
    AudioLockGuard lock;
    {
        // The write cursor has run at the old rate until now.
        Locked l(lock_);
        if (status_ & DSBSTATUS_PLAYING) rebase(g_clock());
        frequency_ = f == DSBFREQUENCY_ORIGINAL ? format_->nSamplesPerSec : f;
    }
    engine_->makeCurrent();
    engine_->al().alSourcef(source_, AL_PITCH, pitchOf(frequency_, format_->nSamplesPerSec));
    // The lead is a time: the next start's first pass takes as long of the
    // buffer at its new rate.
    limitFirstPass();
    return S_OK;
}

HRESULT COpenALStream::SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY notifies) {
    AudioLockGuard lock;
    // Refused while the buffer plays, as GetStatus tells it: a one-shot the
    // library has taken to its end has stopped, though the worker has not
    // looked since (its notifications fire now, before they are replaced).
    if (status_ & DSBSTATUS_PLAYING) {
        engine_->makeCurrent();
        if (followLibrary() != Library::kEnded) return E_FAIL;
    }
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
