// COpenALStream: one DirectSound secondary buffer played through one OpenAL
// source. The buffer's bytes live in the stream's sample block, so Lock hands
// out pointers into it, and the library plays that block in place, as a
// sound card's DMA plays its buffer: one library buffer holds the block
// itself (alMrvBufferDataStatic), looping or not as the game plays it, and
// no thread of the proxy stands between what the game writes and what the
// library takes.
//
// The rule: every answer and every call goes by what the library is doing
// now. The play cursor is what the library has taken of the game's bytes,
// and the write cursor runs ahead of it at the buffer's rate, far enough
// that the library takes only what the write cursor has passed.
//  - Play sets the write cursor BUFFERS chunks (at most 20 ms and half the
//    buffer, at least a chunk: a time, as long at any rate SetFrequency
//    sets) past the play cursor; from then on it moves with the clock at
//    the buffer's rate, up to 2 % faster or slower to keep that lead
//    against the sound card's own clock, never back. Where the library took
//    faster than the clock (a busy machine's output filling up again) and
//    the lead fell more than the library's 10 ms pass short, it catches up
//    in proportion, at most 1.2 times the rate, as DirectSound's write
//    cursor follows its play cursor; it never jumps. The stream then keeps
//    a pass more of lead, 30 ms more at most. So whatever the
//    game writes at or after the write cursor before the cursor gets there
//    is heard, exactly once.
//  - At every read the write cursor stands between the play cursor and half
//    the buffer past it, however late the worker or the library. When the
//    library stalls (its render thread held up, its device gone) for longer
//    than the lead, the write cursor goes on at the buffer's rate until it
//    is half the buffer ahead and stands there: what lies behind it is
//    still to be played, late but whole, and a game writing at or after it
//    writes only in the other half, which the library has played. When the
//    library takes again the lead comes back down at 2 % of the rate; where
//    the library took more than the write cursor had passed, the write
//    cursor stands at the play cursor.
//  - The library renders ahead of the card in passes, at the card's pace;
//    its first pass after a start would take more than the time that has
//    passed (it tops its output buffer up). So each start limits that pass
//    (AL_FIRST_PASS_MRV) to the write cursor's lead less the 10 ms by which
//    that lead swings, silence standing ahead of the game's bytes for the
//    rest of it; from then on the library takes the game's bytes at the
//    clock's pace, behind the write cursor. A pass after its render thread
//    was late takes what the card played meanwhile, which the write cursor
//    passed meanwhile.
//  - A one-shot the library has taken to its end has stopped, at 0, for
//    GetStatus and GetCurrentPosition at once; Play, SetCurrentPosition and
//    SetNotificationPositions ask the library first, so that such a sound
//    (its chain's tail perhaps still sounding) is stopped exactly as at a
//    Stop: Play starts it again at once from where the game says, and new
//    notification positions are taken. Play without DSBPLAY_LOOPING on a
//    looping buffer ends it at the end of the lap the library is playing
//    then. A Play the library cannot start (it has no voice for the source,
//    or its output has gone) answers DSERR_OUTOFMEMORY, the buffer stopped
//    where it stood.
//  - What the library does by itself is never the game's: a sound it
//    stopped before its end (its output went and came back) plays on from
//    where it stood as soon as the library plays it again, which the worker
//    asks at each look; meanwhile it plays for GetStatus, its play cursor
//    standing, and no notification fires for it.
//  - The worker looks once a chunk (and when the library's event says a
//    one-shot has ended): the notifications the play cursor passed fire; the
//    DSBPN_OFFSETSTOP ones fire at Stop and at a one-shot's end (at a Play,
//    seek or SetNotificationPositions that finds the end first, then). A
//    seek, a Stop and the final Release first take in what the library took
//    before them, so each notification the play cursor passed fires, once,
//    whatever the game calls in between. A busy machine delays these, never
//    what is heard or where the cursors stand; no notification fires for
//    what the library did not play.
//  - Stop leaves both cursors where the library stopped taking the game's
//    bytes (its count stands after the stop), to the byte; Play goes on
//    from there. A one-shot played to its end stands at 0.
//    SetCurrentPosition while playing moves the library there at once (paused
//    for the moment of the move, so that its count tells exactly what it
//    played before).
//  - The game's final Release raises the library's stop flag of the source:
//    nothing of the buffer is heard after the library's next pass, and
//    neither the release nor the next creation waits for the library (a
//    worker playing the source on at that moment stops it again).
// Positions are bytes from where Play started (so they never wrap): the
// play cursor, what the library has taken (its own count, read without a
// lock, so never late), and the write cursor, a function of the clock whose
// speed the worker sets once a chunk, bounded as above when it is read.
//
// Threads: game threads call the buffer operations, a worker of the
// engine's pool runs Service (worker.h). Every library call is made under
// the audio lock. The positions (heard_, start_, end_, stopped_), the rate
// and status_ change only under the audio lock and then the stream lock,
// both held; GetCurrentPosition, GetStatus and Lock take the stream lock
// alone, so they never wait for the library, and change nothing but the
// write cursor's clock (wBase_, wTime_, speed_: the stream lock's), which
// every read may hasten as the worker's look steers it. The library's count
// of what the source took is read without a lock; while the library is
// moved (its count set back), they read the play cursor where it goes. The
// notifications, volume and pan are the audio lock's.
//
// Letting go (deleteStream) waits for nothing: when it returns the source's
// stop flag is up (the library's next pass silences it), the voice is
// the engine's again, with the stream's library source counted free, and
// the worker serves the stream no more (a Service already on its way finds
// letGo_ and does nothing). The pool's own thread deletes the library
// objects of the streams let go, a few in each call under the audio lock,
// and frees each stream once its worker is outside its Service; a creation
// that finds the library out of sources before then deletes one of them
// itself (COpenALEngine::genSource). voiceTaken_ and letGo_ are changed
// with interlocked exchanges.
#pragma once

#include "proxy/module.h"
#include "proxy/oal_api.h"

#include <windows.h>
#include "proxy/platform.h"

#include <cstddef>
#include <vector>

namespace quillon {

class COpenALEngine;
class CStreamWorker;

// The sample memory of one DirectSound buffer, shared by a buffer, its
// duplicates and a deferred buffer's stream.
class CSharedSampleBlock {
public:
    // Zero-filled; null for a size of 0 or when memory runs out.
    static CSharedSampleBlock* Create(DWORD bytes);
    void AddRef() { InterlockedIncrement(&ref_); }
    void Release();
    BYTE* data() const { return data_; }
    DWORD size() const { return size_; }

private:
    CSharedSampleBlock() = default;
    ~CSharedSampleBlock();
    volatile LONG ref_ = 1;
    BYTE* data_ = nullptr;
    DWORD size_ = 0;
};

// The 3D settings of a stream in OpenAL form (z negated), each group with its
// dirty flag.
struct Stream3DState {
    float coneInside = 360, coneOutside = 360;
    BOOL coneAnglesDirty = 0;
    float coneOrientation[3] = {0, 0, -1}; // DirectSound's (0, 0, 1)
    BOOL coneOrientationDirty = 0;
    float coneOutsideVolume = 0;
    BOOL coneOutsideVolumeDirty = 0;
    float maxDistance = 1e9f;
    BOOL maxDistanceDirty = 0;
    float minDistance = 1;
    BOOL minDistanceDirty = 0;
    DWORD mode = DS3DMODE_NORMAL;
    BOOL modeDirty = 0;
    float position[3] = {0, 0, 0};
    BOOL positionDirty = 0;
    float velocity[3] = {0, 0, 0};
    BOOL velocityDirty = 0;
};

// What a stream continues from when it is built for an existing buffer.
struct StreamParams {
    const DSBUFFERDESC* desc;
    CSharedSampleBlock* block;
    UINT buffers;
    UINT chunkMs;
    Stream3DState state3d;
};

class COpenALStream {
public:
    // The clock the write cursor runs on, in microseconds (tests script it).
    using Clock = ULONGLONG (*)();
    static void SetClockForTesting(Clock clock);
    explicit COpenALStream(COpenALEngine* engine);
    // 1 on success, 0 on failure (the caller then runs deleteStream).
    int Init(LPCDSBUFFERDESC desc, const StreamParams* params);

    // IDirectSoundBuffer8 operations.
    HRESULT GetCaps(LPDSBCAPS caps);
    HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write);
    HRESULT GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written);
    HRESULT GetVolume(LPLONG volume);
    HRESULT GetPan(LPLONG pan);
    HRESULT GetFrequency(LPDWORD frequency);
    HRESULT GetStatus(LPDWORD status);
    HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD n1, LPVOID* p2, LPDWORD n2, DWORD flags);
    HRESULT Play(DWORD reserved, DWORD priority, DWORD flags);
    HRESULT SetCurrentPosition(DWORD position);
    HRESULT SetVolume(LONG volume);
    HRESULT SetPan(LONG pan);
    HRESULT SetFrequency(DWORD frequency);
    HRESULT Stop();
    HRESULT SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY notifies);

    // IDirectSound3DBuffer operations (DirectSound values).
    HRESULT GetAllParameters(LPDS3DBUFFER params);
    HRESULT GetConeAngles(LPDWORD inside, LPDWORD outside);
    HRESULT GetConeOrientation(D3DVECTOR* v);
    HRESULT GetConeOutsideVolume(LPLONG volume);
    HRESULT GetMaxDistance(D3DVALUE* d);
    HRESULT GetMinDistance(D3DVALUE* d);
    HRESULT GetMode(LPDWORD mode);
    HRESULT GetPosition(D3DVECTOR* v);
    HRESULT GetVelocity(D3DVECTOR* v);
    HRESULT SetAllParameters(LPCDS3DBUFFER params, DWORD apply);
    HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply);
    HRESULT SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply);
    HRESULT SetConeOutsideVolume(LONG volume, DWORD apply);
    HRESULT SetMaxDistance(D3DVALUE d, DWORD apply);
    HRESULT SetMinDistance(D3DVALUE d, DWORD apply);
    HRESULT SetMode(DWORD mode, DWORD apply);
    HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply);
    HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply);
    // Sends every dirty group; called under the audio lock by the engine.
    void CommitDeferred();
    // AL_ROLLOFF_FACTOR; called under the audio lock by the engine.
    void SetRolloff(float f);

    // IKsPropertySet operations (EAX 1.0 and 2.0 through EAXGet/EAXSet).
    HRESULT Get(REFGUID set, ULONG id, LPVOID instance, ULONG instanceSize, LPVOID data, ULONG dataSize,
                PULONG returned);
    HRESULT Set(REFGUID set, ULONG id, LPVOID instance, ULONG instanceSize, LPVOID data, ULONG dataSize);
    HRESULT QuerySupport(REFGUID set, ULONG id, PULONG support);

    // What a duplicate or a deferred buffer's move back needs.
    void params(StreamParams& out) const;
    CSharedSampleBlock* block() const { return block_; }
    // The buffer offset of what the library has played last: where a
    // system buffer takes over when the stream goes.
    DWORD heardOffset();
    UINT chunkBytes() const { return chunkBytes_; }
    // A deferred buffer's stream gives its voice back to the engine as soon
    // as a one-shot has played to its end; the owner then lets the stream go
    // at its next Play.
    void giveVoiceBackAtEnd() { voiceBackAtEnd_ = true; }
    bool voiceGivenBack() const { return voiceTaken_ == 0; }
    ALuint source() const { return source_; }

    // The worker's step, and how long the worker may then wait before it
    // looks again by itself (INFINITE: for the library's event alone).
    void Service();
    DWORD wakeMs() const { return wakeMs_; }

private:
    ~COpenALStream();
    friend void deleteStream(COpenALStream*);
    friend void dropLibraries(COpenALStream* const*, size_t);
    friend void freeStream(COpenALStream*);
    // Under the audio lock: the stream plays no more, and hands its
    // library source over for deletion (nothing when it went already).
    void dropLibrary(std::vector<ALuint>& sources);
    void fire(LONGLONG from, LONGLONG to); // notifications passed by the play cursor in [from, to)
    void fireStop();
    void stopLocked(); // under the audio lock: stops where the library stops, and the stop notifications fire
    HRESULT playLocked(DWORD priority, DWORD flags);
    void setPlayFlags(DWORD priority, DWORD flags); // under the stream lock
    // What the library does with the sound now, asked under the audio lock
    // while the status says playing: it plays it; it has taken a one-shot to
    // its end (its chain's tail may still sound), where the stream stops
    // now, exactly as at Stop; or it stopped it by itself before that (its
    // output went and came back, its voice could not start).
    enum class Library { kPlaying, kEnded, kStoppedByItself };
    Library followLibrary();
    // Under the audio lock: starts (or resumes) the library's source; false
    // when the library cannot (the source then stands stopped) or the game
    // let the stream go meanwhile.
    bool playSource();
    // Under the audio lock: the library plays from buffer offset `offset`
    // (its count starting again from 0); false when it cannot now.
    bool startAt(DWORD offset);
    // Under the audio lock, while playing: the play cursor takes in what the
    // library played, and the library plays on from there, where it stopped
    // the sound by itself; tried again at every look of the worker while it
    // cannot.
    void resume();
    // Under the audio lock, while playing: the sound goes on from `position`
    // at once, the notifications passed before it firing.
    void moveTo(DWORD position);
    void restart(DWORD offset, ULONGLONG now); // under both locks: the positions start at `offset`
    LONGLONG heardNow() const;           // under the stream lock: what the library has taken so far
    DWORD playOffsetLocked() const;      // under the stream lock: the play cursor's buffer offset
    LONGLONG heardAt(ALuint count) const; // the same, by a count read before
    LONGLONG takenAt(ALuint count) const; // the same, not held at a one-shot's end nor taken to frames
    bool endedLocked() const;            // under the stream lock: a one-shot the library took to its end
    LONGLONG leadBytes() const;          // the write cursor's lead at Play, at the rate the buffer plays at
    void limitFirstPass();               // under the audio lock: the library's first pass after a start
    // While playing, the play cursor moves on to what the library has taken,
    // and the notifications it passed fire. Under the audio lock, or at the
    // game's final release (nothing then changes the notifications).
    void hear();
    void rebase(ULONGLONG now);          // the write cursor's clock restarts where it stands
    // Rebase from `heard` (`onlyFaster`: a read, which may only hasten the
    // write cursor); returns where the write cursor stands.
    double steer(ULONGLONG now, LONGLONG heard, bool onlyFaster);
    double writeAt(ULONGLONG now) const; // under the stream lock, while playing: the write cursor's clock
    // Under the stream lock, while playing: the write cursor, held between
    // the play cursor (`heard`) and maxLead_ past it; its clock goes on from
    // a bound it meets.
    double boundWrite(ULONGLONG now, LONGLONG heard);
    LONGLONG lapEnd(LONGLONG position) const; // the end of the buffer's lap a position is in
    DWORD offsetOf(LONGLONG position) const;  // the buffer offset of a position
    double bytesPerUs() const { return static_cast<double>(frequency_) * format_->nBlockAlign / 1e6; }
    bool looping() const { return (playFlags_ & DSBPLAY_LOOPING) != 0; }
    enum : unsigned {
        kConeAngles = 1, kConeOrientation = 2, kConeOutsideVolume = 4, kMaxDistance = 8,
        kMinDistance = 16, kMode = 32, kPosition = 64, kVelocity = 128, kAll3D = 255
    };
    void send3D(unsigned groups);
    unsigned dirty3D() const;

    COpenALEngine* engine_;
    DSBUFFERDESC desc_{};
    WAVEFORMATEX* format_ = nullptr;
    DSBCAPS caps_{};
    CSharedSampleBlock* block_ = nullptr;
    CriticalSection lock_;
    ALuint source_ = 0;
    ALuint buffer_ = 0; // the library's buffer over the sample block
    UINT buffers_ = 0;
    UINT chunkMs_ = 0;
    DWORD chunkBytes_ = 0;
    DWORD bufferBytes_ = 0;
    DWORD leadFrames_ = 0; // the write cursor's lead at Play, in frames at the format's rate
    LONGLONG maxLead_ = 0; // the most the write cursor runs past the play cursor
    // Positions while playing, in bytes from start_ (so they never wrap).
    DWORD start_ = 0; // buffer offset of position 0: where Play started
    LONGLONG heard_ = 0;
    LONGLONG end_ = 0; // where a one-shot play ends (a lap's end)
    // The library's count of what the source has taken since its start
    // (alMrvSourcePlayed), and that count when heard_ was last moved.
    const volatile ALuint* played_ = nullptr;
    ALuint lastPlayed_ = 0;
    // The library is being moved (a seek, a resume): its count goes back to
    // 0 before the stream has taken the move in, so the play cursor stands
    // where it goes until then.
    bool moving_ = false;
    // The library's stop flag of the source (alMrvSourceStopFlag): raised
    // when the game lets the stream go, it silences the source at the
    // library's next pass without waiting for one.
    volatile ALuint* stopFlag_ = nullptr;
    // The write cursor: wBase_ at clock time wTime_, moving at speed_ times
    // the buffer's rate.
    double wBase_ = 0;
    ULONGLONG wTime_ = 0;
    double speed_ = 1;
    DWORD rushUs_ = 0; // the lead kept over that of Play since the library took it down, us
    DWORD stopped_ = 0;       // while stopped: the play cursor, where the next Play starts
    DWORD wakeMs_ = INFINITE; // the worker's wait: its own, set by Service
    DWORD status_ = 0;
    DWORD frequency_ = 0;
    LONG pan_ = 0;
    LONG volume_ = 0;
    bool eventDriven_ = false;
    CStreamWorker* worker_ = nullptr; // from the engine's pool, set up at Init
    HANDLE service_ = nullptr;        // the worker's
    DWORD priority_ = 0;
    DWORD playFlags_ = 0;
    DWORD notifyCount_ = 0;
    DSBPOSITIONNOTIFY* notifies_ = nullptr;
    bool listed_ = false;
    volatile LONG voiceTaken_ = 0;
    volatile LONG letGo_ = 0; // set by deleteStream
    bool voiceBackAtEnd_ = false;
    Stream3DState s3d_;
};

// The buffers' final release: the voice goes back, the worker to the
// engine's pool, and the stream to the pool's thread, which deletes its
// library objects and frees it (where the pool has no thread, this does,
// after the worker has left it); then the stream's engine reference goes.
void deleteStream(COpenALStream* stream);
// Under the audio lock, with neither a worker's lock nor the pool's held:
// deletes the library objects of streams let go (those not deleted yet):
// their sources in one call, then each one's buffer, whose sample block is
// kept where the library would not let go of it.
void dropLibraries(COpenALStream* const* streams, size_t count);
// Frees a stream let go whose library objects are gone, once no worker
// serves it and its worker is outside its Service.
void freeStream(COpenALStream* stream);

} // namespace quillon
