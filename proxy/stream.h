// COpenALStream: one DirectSound secondary buffer played through one OpenAL
// source. The buffer's bytes live in the stream's sample block, so Lock hands
// out pointers into it; the stream cuts the block into chunks of a few
// milliseconds and keeps them queued on the source, and a worker thread
// takes back each played one, reads the next chunk from the block into it
// and restarts the source after an underrun.
//
// Cursors: the library renders ahead of the sound card in passes, and after
// its render thread was late one pass may take its whole output buffer at
// once; so the queue holds that much (OALBUFSIZE) beyond the BUFFERS chunks
// that cover a late worker. That queue is latency the game does not see, as
// a sound card's is: the play cursor is the read cursor (everything before
// it has been read from the block, so the game may write there), and the
// write cursor runs at the buffer's rate a chunk or so ahead of it (nothing
// at or after it has been read yet). Each chunk is read as late as the
// queue allows, when a played one comes back, and the position
// notifications fire as the read cursor passes them.
//
// Threads: game threads call the buffer operations, the worker runs
// Service. Every library call is made under the audio lock; the cursors are
// changed under the audio lock and the stream lock, and read under the
// stream lock alone (GetCurrentPosition never waits for the library).
// Destroy joins the worker before it takes the audio lock, since the worker
// takes it too.
#pragma once

#include "proxy/module.h"
#include "proxy/oal_api.h"

#include <windows.h>
#include "proxy/platform.h"

namespace quillon {

class COpenALEngine;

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
    static constexpr UINT kMaxBuffers = 20; // the settings' limit on BUFFERS
    // Chunks queued beyond BUFFERS for the library's output buffer, at most.
    static constexpr UINT kMaxBurst = 60;
    // The clock the write cursor runs on, in microseconds (tests script it).
    using Clock = ULONGLONG (*)();
    static void SetClockForTesting(Clock clock);
    explicit COpenALStream(COpenALEngine* engine);
    // 1 on success, 0 on failure (the caller then runs Destroy).
    int Init(LPCDSBUFFERDESC desc, const StreamParams* params);
    // Stops, joins the worker, frees the library objects, gives the voice
    // and the engine reference back. The object is deleted by the caller.
    void Destroy();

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
    // Where the library is (the start of the oldest chunk not yet played).
    DWORD playCursor() const { return play_; }
    UINT chunkBytes() const { return chunkBytes_; }
    // A deferred buffer's stream gives its voice back to the engine as soon
    // as a one-shot has played to its end; the owner then lets the stream go
    // at its next Play.
    void giveVoiceBackAtEnd() { voiceBackAtEnd_ = true; }
    bool voiceGivenBack() {
        AudioLockGuard lock;
        return !voiceTaken_;
    }
    ALuint source() const { return source_; }

    // The worker's step (public for the worker thread function).
    void Service();

private:
    ~COpenALStream() = default;
    friend void deleteStream(COpenALStream*);
    void FillChunk(ALuint name);
    void fire(DWORD from, DWORD to); // notifications with offsets in [from, to)
    void fireStop();
    void stopLocked(bool notify = true); // notify: set the DSBPN_OFFSETSTOP events
    HRESULT playLocked(DWORD priority, DWORD flags);
    bool takeBack(ALint count);      // unqueues played names; true when a one-shot has ended
    void topUp(ULONGLONG now, bool started); // reads and queues chunks up to the write cursor
    void runWriteCursor(ULONGLONG now);     // under the stream lock, while playing
    void anchorWriteCursor(ULONGLONG now, bool started);
    DWORD readCursor() const;
    enum : unsigned {
        kConeAngles = 1, kConeOrientation = 2, kConeOutsideVolume = 4, kMaxDistance = 8,
        kMinDistance = 16, kMode = 32, kPosition = 64, kVelocity = 128, kAll3D = 255
    };
    void send3D(unsigned groups);
    unsigned dirty3D() const;
    static DWORD WINAPI workerMain(void* self);

    COpenALEngine* engine_;
    DSBUFFERDESC desc_{};
    WAVEFORMATEX* format_ = nullptr;
    DSBCAPS caps_{};
    CSharedSampleBlock* block_ = nullptr;
    CriticalSection lock_;
    ALuint source_ = 0;
    ALuint* names_ = nullptr; // depth_ names, queued in turn
    BYTE* chunk_ = nullptr;
    UINT buffers_ = 0;
    UINT burst_ = 0;  // chunks of the library's output buffer
    UINT depth_ = 0;  // buffers_ + burst_: the names queued while playing
    UINT head_ = 0;   // index in names_ of the oldest queued name
    UINT queued_ = 0; // names on the source's queue
    UINT resume_ = 0; // after Stop: queued names never heard, played first by the next Play
    double writeAhead_ = 0;       // bytes from the read cursor to the write cursor
    ULONGLONG writeTime_ = 0;     // the clock time writeAhead_ stands for
    bool libraryRunning_ = false; // the source has played since it was started
    bool behind_ = false;         // the last refill stopped at the write cursor
    bool writeGiven_ = false;     // the game has been told the write cursor since Play
    double settle_ = 0;           // bytes the write cursor settles ahead of the read cursor
    UINT chunkMs_ = 0;
    DWORD chunkBytes_ = 0;
    DWORD bufferBytes_ = 0;
    DWORD play_ = 0; // the library's position: start of the oldest queued chunk
    DWORD fill_ = 0; // the read cursor: next byte to read from the block
    DWORD status_ = 0;
    DWORD frequency_ = 0;
    LONG pan_ = 0;
    LONG volume_ = 0;
    bool eventDriven_ = false;
    HANDLE worker_ = nullptr;
    HANDLE quit_ = nullptr;
    HANDLE service_ = nullptr;
    UINT timer_ = 0;
    DWORD priority_ = 0;
    DWORD playFlags_ = 0;
    DWORD notifyCount_ = 0;
    DSBPOSITIONNOTIFY* notifies_ = nullptr;
    bool endReached_ = false;
    UINT endIn_ = 0; // a one-shot read to its end: the end's chunk is this many from the queue's head
    bool listed_ = false;
    bool voiceTaken_ = false; // changed under the audio lock, or once the worker has ended
    bool voiceBackAtEnd_ = false;
    Stream3DState s3d_;
};

// Destroy, then free (the buffers' final release).
void deleteStream(COpenALStream* stream);

} // namespace quillon
