// COpenALEngine: the binding of one initialised device object to the audio
// library: the library loaded from the proxy's own folder, its entry points,
// one device and one context kept for the engine's life, the listener mirror,
// the voice budget, the stream list, the pool of the streams' worker threads
// (worker.h), what the library was found to play, and the raised timer
// resolution.
//
// Every call into the library is made under the audio lock after making this
// engine's context current (the library keeps one current context per
// process and several engines may exist). Lock order: audio lock, then the
// stream-list lock.
//
// Voices: MAXBUFS at first; a stream takes one at its creation and gives it
// back when the game lets it go, with its library source: the pool's thread
// deletes that source soon after, and a creation that finds the library out
// of sources before then deletes the sources of the streams let go first
// (genSource), so that a voice counted free is one the next stream gets at
// once. The library makes only kLibrarySources sources a context, and the
// free count is never more than those the streams the game holds leave (a
// deferred buffer's stream gives its voice back when its one-shot ends, and
// keeps its source until the buffer lets it go).
//
// Lifetime: the device record holds one reference and every stream holds one,
// so a game that releases its device before its buffers keeps the library,
// the context and the streams' sources alive until the last buffer goes.
// The last release ends the workers (no stream is left by then) before it
// closes the library.
#pragma once

#include "proxy/module.h"
#include "proxy/oal_api.h"
#include "proxy/worker.h"

#include <windows.h>
#include "proxy/platform.h"

#include <optional>
#include <vector>

namespace quillon {

class COpenALStream;
struct StreamParams;

struct OpenALEntryPoints {
    oal::alcCreateContext_t alcCreateContext;
    oal::alcMakeContextCurrent_t alcMakeContextCurrent;
    oal::alcGetCurrentContext_t alcGetCurrentContext;
    oal::alcDestroyContext_t alcDestroyContext;
    oal::alcOpenDevice_t alcOpenDevice;
    oal::alcCloseDevice_t alcCloseDevice;
    oal::alcMrvSetInteger_t alcMrvSetInteger; // optional
    oal::alGetError_t alGetError;
    oal::alIsExtensionPresent_t alIsExtensionPresent;
    oal::alListenerfv_t alListenerfv;
    oal::alDopplerFactor_t alDopplerFactor;
    oal::alDopplerVelocity_t alDopplerVelocity;
    oal::alGenSources_t alGenSources;
    oal::alDeleteSources_t alDeleteSources;
    oal::alSourcef_t alSourcef;
    oal::alSourcefv_t alSourcefv;
    oal::alSourcei_t alSourcei;
    oal::alGetSourcei_t alGetSourcei;
    oal::alSourcePlay_t alSourcePlay;
    oal::alSourceStop_t alSourceStop;
    oal::alSourcePause_t alSourcePause;
    oal::alSourceQueueBuffers_t alSourceQueueBuffers;
    oal::alGenBuffers_t alGenBuffers;
    oal::alDeleteBuffers_t alDeleteBuffers;
    oal::alMrvBufferData_t alMrvBufferData;
    oal::alMrvBufferDataStatic_t alMrvBufferDataStatic; // the streams play the game's buffer in place...
    oal::alMrvSourcePlayed_t alMrvSourcePlayed;         // ...and read what it has taken without a lock...
    oal::alMrvSourceStopFlag_t alMrvSourceStopFlag;     // ...and silence a buffer let go without one
    oal::alMrvSourceEvent_t alMrvSourceEvent; // optional: a multimedia timer paces the streams without it
    oal::EAXGet_t EAXGet;                     // optional pair
    oal::EAXSet_t EAXSet;
};

class COpenALEngine {
public:
    // S_OK with an engine holding one reference; E_OUTOFMEMORY; E_FAIL when
    // the library, a required entry point or the matching device is missing.
    static HRESULT Create(LPCGUID device, UINT maxBufs, UINT buffers, UINT bufSize, LONG oalBufSize,
                          LONG oalLowSize, COpenALEngine** engine);
    void AddRef();
    void Release();

    // One voice from the budget and a new stream; E_INVALIDARG for a null
    // argument, E_OUTOFMEMORY when no voice is left, E_FAIL when the stream
    // cannot be set up (format, library refusal).
    HRESULT CreateStream(COpenALStream** stream, LPCDSBUFFERDESC desc);
    HRESULT CreateStreamFrom(const StreamParams* params, COpenALStream** stream);

    void AddStream(COpenALStream* stream);
    void RemoveStream(COpenALStream* stream);
    // The worker that serves a new stream, null when none can be had; and
    // one that serves nothing any more.
    CStreamWorker* TakeWorker() { return workers_.Take(); }
    void GiveWorkerBack(CStreamWorker* worker) { workers_.GiveBack(worker); }
    // A stream let go, for the pool's thread to delete and free
    // (CWorkerPool::Retire); false when the pool has no thread for it.
    bool RetireStream(CStreamWorker* worker, COpenALStream* stream) { return workers_.Retire(worker, stream); }
    // Under the audio lock: a new source for a stream, counted as the
    // stream's (sourceLetGo when the game lets the stream go), or for a
    // format trial (`counted` false: the trial deletes it before it lets the
    // audio lock go, so a creation that waits for the lock gets it). When the
    // library has none left, the sources of the streams let go are deleted
    // first. False when none can be had.
    bool genSource(ALuint* name, bool counted = true);
    void sourceLetGo() { InterlockedDecrement(&sources_); }
    // Whether the library plays a format (as a 3D voice when `threeD`), as
    // far as a trial found it (formats.cpp); nothing when not tried yet. A
    // game makes most of its buffers in a few formats, each tried once.
    std::optional<bool> Plays(const WAVEFORMATEX& format, bool threeD);
    void RememberPlays(const WAVEFORMATEX& format, bool threeD, bool plays);
    void giveVoiceBack() { InterlockedIncrement(&voices_); }
    // What the next stream can have: the free voices, as far as the library
    // has sources left for them.
    LONG freeVoices() const;
    // The sources the library makes in a context.
    static constexpr LONG kLibrarySources = 66;

    // Listener mirror: DirectSound values (left-handed), stored in OpenAL
    // form; DS3D_DEFERRED only marks them. S_OK or E_INVALIDARG.
    HRESULT SetAllParameters(LPCDS3DLISTENER listener, DWORD apply);
    HRESULT SetDistanceFactor(D3DVALUE f, DWORD apply);
    HRESULT SetDopplerFactor(D3DVALUE f, DWORD apply);
    HRESULT SetOrientation(D3DVALUE fx, D3DVALUE fy, D3DVALUE fz, D3DVALUE tx, D3DVALUE ty, D3DVALUE tz,
                           DWORD apply);
    HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply);
    HRESULT SetRolloffFactor(D3DVALUE f, DWORD apply);
    HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply);
    HRESULT CommitDeferredSettings();

    // For streams, under the audio lock.
    const OpenALEntryPoints& al() const { return al_; }
    void makeCurrent() { al_.alcMakeContextCurrent(context_); }
    bool eaxAvailable() const { return eax_; }
    bool eventDriven() const { return al_.alMrvSourceEvent != nullptr; }
    float rolloff() const { return rolloff_; }
    UINT buffers() const { return buffers_; }
    UINT bufSize() const { return bufSize_; }
    // The library's output buffer in ms (OALBUFSIZE, or the library's own
    // 60 without alcMrvSetInteger): how far ahead of the sound card it
    // renders at most.
    LONG outputMs() const;

    // Tests name the library to bind in place of the one beside the proxy.
    static void SetLibraryPathForTesting(const wchar_t* path);

private:
    COpenALEngine() = default;
    ~COpenALEngine() = default;
    HRESULT newStream(LPCDSBUFFERDESC desc, const StreamParams* params, COpenALStream** out);
    bool Open(LPCGUID device);
    void Close();
    void sendDistance();
    void sendDoppler();
    void sendOrientation();
    void sendPosition();
    void sendRolloff();
    void sendVelocity();

    GUID guid_{};
    char* description_ = nullptr;
    HMODULE library_ = nullptr;
    OpenALEntryPoints al_{};
    bool eax_ = false;
    ALCdevice* device_ = nullptr;
    ALCcontext* context_ = nullptr;
    UINT buffers_ = 4;
    UINT bufSize_ = 10;
    LONG oalBufSize_ = 60;
    LONG oalLowSize_ = 30;
    UINT timerPeriod_ = 1;
    bool timerRaised_ = false;
    volatile LONG voices_ = 0;
    volatile LONG sources_ = 0; // the library sources of the streams the game holds

    float distance_ = 1.0f;
    bool distanceDirty_ = false;
    float doppler_ = 1.0f;
    bool dopplerDirty_ = false;
    float orientation_[6] = {0, 0, -1, 0, 1, 0};
    bool orientationDirty_ = false;
    float position_[3] = {0, 0, 0};
    bool positionDirty_ = false;
    float rolloff_ = 1.0f;
    bool rolloffDirty_ = false;
    float velocity_[3] = {0, 0, 0};
    bool velocityDirty_ = false;

    std::vector<COpenALStream*> streams_;
    CriticalSection listLock_;
    CWorkerPool workers_;
    struct Tried {
        std::vector<BYTE> format; // the format block as formatSize gives it
        bool threeD;
        bool plays;
    };
    std::vector<Tried> tried_;
    CriticalSection triedLock_;
    volatile LONG ref_ = 1;
};

} // namespace quillon
