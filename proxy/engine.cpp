/*
 * Binds the audio library beside the proxy, opens the output device that matches a DirectSound
 * device GUID, and serves as the shared engine of the streams made from it. Create stores the
 * sizes and runs Open. Open finds the device's description, loads and resolves the library, opens
 * a device and context, sends the listener state, raises the timer resolution and starts the
 * stream workers; on any failure Close undoes whatever was done. newStream takes a voice from a
 * counter, and streams registered in a list under listLock_ receive rolloff and deferred commits.
 * Listener setters store values with z negated and either send them at once under the audio lock
 * or mark them dirty until CommitDeferredSettings.
 */
#include "proxy/engine.h"

#include "proxy/buffer_config.h"
#include "proxy/objects.h"
#include "proxy/stream.h"

#include <mmsystem.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <new>

namespace quillon {
namespace {

// Set only by SetLibraryPathForTesting; when non-null, loadLibrary loads this path as given
// instead of the file beside the proxy.
const wchar_t* g_libraryPath = nullptr;

// One export of the library, and whether binding fails when it is absent.
struct Name {
    const char* name;
    bool required;
};

// Every name the binding resolves; those the proxy calls are also kept typed.
constexpr Name kAlcNames[] = {
    {"alcCreateContext", true},      {"alcMakeContextCurrent", true}, {"alcProcessContext", true},
    {"alcSuspendContext", true},     {"alcDestroyContext", true},     {"alcGetCurrentContext", true},
    {"alcGetContextsDevice", true},  {"alcOpenDevice", true},         {"alcCloseDevice", true},
    {"alcGetError", true},           {"alcIsExtensionPresent", true}, {"alcGetProcAddress", true},
    {"alcGetEnumValue", true},       {"alcGetString", true},          {"alcGetIntegerv", true},
    {"alcCaptureOpenDevice", false}, {"alcCaptureCloseDevice", false}, {"alcCaptureStart", false},
    {"alcCaptureStop", false},       {"alcCaptureSamples", false},    {"alcMrvSetInteger", false},
};

constexpr Name kAlNames[] = {
    {"alEnable", true},           {"alDisable", true},           {"alIsEnabled", true},
    {"alGetString", true},        {"alGetBooleanv", true},       {"alGetIntegerv", true},
    {"alGetFloatv", true},        {"alGetDoublev", true},        {"alGetBoolean", true},
    {"alGetInteger", true},       {"alGetFloat", true},          {"alGetDouble", true},
    {"alGetError", true},         {"alIsExtensionPresent", true}, {"alGetProcAddress", true},
    {"alGetEnumValue", true},     {"alListenerf", true},         {"alListener3f", true},
    {"alListenerfv", true},       {"alListeneri", true},         {"alListener3i", false},
    {"alListeneriv", false},      {"alGetListenerf", true},      {"alGetListener3f", true},
    {"alGetListenerfv", true},    {"alGetListeneri", true},      {"alGetListener3i", false},
    {"alGetListeneriv", false},   {"alGenSources", true},        {"alDeleteSources", true},
    {"alIsSource", true},         {"alSourcef", true},           {"alSource3f", true},
    {"alSourcefv", true},         {"alSourcei", true},           {"alSource3i", false},
    {"alSourceiv", false},        {"alGetSourcef", true},        {"alGetSource3f", true},
    {"alGetSourcefv", true},      {"alGetSourcei", true},        {"alGetSource3i", false},
    {"alGetSourceiv", false},     {"alSourcePlayv", true},       {"alSourceStopv", true},
    {"alSourceRewindv", true},    {"alSourcePausev", true},      {"alSourcePlay", true},
    {"alSourceStop", true},       {"alSourceRewind", true},      {"alSourcePause", true},
    {"alMrvSourceEvent", false},  {"alSourceQueueBuffers", true}, {"alSourceUnqueueBuffers", true},
    {"alGenBuffers", true},       {"alDeleteBuffers", true},     {"alIsBuffer", true},
    {"alBufferData", true},       {"alBufferf", false},          {"alBuffer3f", false},
    {"alBufferfv", false},        {"alBufferi", false},          {"alBuffer3i", false},
    {"alBufferiv", false},        {"alGetBufferf", true},        {"alGetBuffer3f", false},
    {"alGetBufferfv", false},     {"alGetBufferi", true},        {"alGetBuffer3i", false},
    {"alGetBufferiv", false},     {"alDopplerFactor", true},     {"alDopplerVelocity", true},
    {"alSpeedOfSound", false},    {"alDistanceModel", true},     {"alMrvBufferData", true},
};
// The counts pin both tables: a name added or removed without updating its count stops the build.
static_assert(sizeof(kAlcNames) / sizeof(kAlcNames[0]) == 21);
static_assert(sizeof(kAlNames) / sizeof(kAlNames[0]) == 75);

// A missing export leaves the member null; the cast goes through void* to turn the FARPROC into
// the member's own function-pointer type.
template <class F> void typed(HMODULE m, const char* name, F& out) {
    out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// Checks every required name before assigning anything, so a library missing one fails with al
// untouched. Afterwards only the members the engine calls are filled, and optional ones such as
// alcMrvSetInteger may stay null. Success also needs the three stream exports, which neither table
// lists.
bool resolve(HMODULE m, OpenALEntryPoints& al) {
    for (const Name& n : kAlcNames)
        if (n.required && GetProcAddress(m, n.name) == nullptr) return false;
    for (const Name& n : kAlNames)
        if (n.required && GetProcAddress(m, n.name) == nullptr) return false;
    typed(m, "alcCreateContext", al.alcCreateContext);
    typed(m, "alcMakeContextCurrent", al.alcMakeContextCurrent);
    typed(m, "alcGetCurrentContext", al.alcGetCurrentContext);
    typed(m, "alcDestroyContext", al.alcDestroyContext);
    typed(m, "alcOpenDevice", al.alcOpenDevice);
    typed(m, "alcCloseDevice", al.alcCloseDevice);
    typed(m, "alcMrvSetInteger", al.alcMrvSetInteger);
    typed(m, "alGetError", al.alGetError);
    typed(m, "alIsExtensionPresent", al.alIsExtensionPresent);
    typed(m, "alListenerfv", al.alListenerfv);
    typed(m, "alDopplerFactor", al.alDopplerFactor);
    typed(m, "alDopplerVelocity", al.alDopplerVelocity);
    typed(m, "alGenSources", al.alGenSources);
    typed(m, "alDeleteSources", al.alDeleteSources);
    typed(m, "alSourcef", al.alSourcef);
    typed(m, "alSourcefv", al.alSourcefv);
    typed(m, "alSourcei", al.alSourcei);
    typed(m, "alGetSourcei", al.alGetSourcei);
    typed(m, "alSourcePlay", al.alSourcePlay);
    typed(m, "alSourceStop", al.alSourceStop);
    typed(m, "alSourcePause", al.alSourcePause);
    typed(m, "alSourceQueueBuffers", al.alSourceQueueBuffers);
    typed(m, "alGenBuffers", al.alGenBuffers);
    typed(m, "alDeleteBuffers", al.alDeleteBuffers);
    typed(m, "alMrvBufferData", al.alMrvBufferData);
    typed(m, "alMrvSourceEvent", al.alMrvSourceEvent);
    // The streams' own: a library without them cannot play a game's buffer
    // as the game writes it.
    typed(m, "alMrvBufferDataStatic", al.alMrvBufferDataStatic);
    typed(m, "alMrvSourcePlayed", al.alMrvSourcePlayed);
    typed(m, "alMrvSourceStopFlag", al.alMrvSourceStopFlag);
    return al.alMrvBufferDataStatic != nullptr && al.alMrvSourcePlayed != nullptr &&
           al.alMrvSourceStopFlag != nullptr;
}

// The audio library beside the proxy, by full path: a bare name would also
// search the current directory and PATH.
HMODULE loadLibrary() {
    // A test path is loaded as given, without the directory handling below.
    if (g_libraryPath != nullptr) return LoadLibraryW(g_libraryPath);
    wchar_t path[MAX_PATH + 16];
    // A result equal to MAX_PATH means the name was cut short, so n >= MAX_PATH refuses it; the 16
    // spare characters leave room to write the library's name after the last separator.
    DWORD n = GetModuleFileNameW(ownModule(), path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    // Takes whichever separator comes later, so paths with either slash style work; a path with
    // neither gives null.
    wchar_t* slash = wcsrchr(path, L'\\');
    wchar_t* other = wcsrchr(path, L'/');
    if (other > slash) slash = other;
    if (slash == nullptr) return nullptr;
    wcscpy(slash + 1, L"mrv_oal.dll");
    return LoadLibraryW(path);
}

// guid is the device sought, with GUID_NULL taking the first entry that has a GUID; description
// receives a heap copy the engine owns.
struct Search {
    GUID guid;
    char* description;
};

// Entries without a GUID or description are skipped. Returning FALSE stops the enumeration at the
// first match; a failed allocation counts as no match, so the enumeration goes on to later
// entries.
BOOL CALLBACK findDescription(LPGUID guid, LPCSTR description, LPCSTR, LPVOID context) {
    auto* s = static_cast<Search*>(context);
    if (guid == nullptr || description == nullptr) return TRUE;
    if (!IsEqualGUID(s->guid, GUID_NULL) && !IsEqualGUID(s->guid, *guid)) return TRUE;
    size_t n = std::strlen(description);
    auto* copy = new (std::nothrow) char[n + 1];
    if (copy == nullptr) return TRUE;
    std::memcpy(copy, description, n + 1);
    s->description = copy;
    return FALSE;
}

} // namespace

void COpenALEngine::SetLibraryPathForTesting(const wchar_t* path) { g_libraryPath = path; }

// When Open fails, Close frees whatever Open had made before the engine is deleted. For example,
// if the library loads but lacks a required name, Close frees the library and the description, and
// the timer, never raised, is left alone.
HRESULT COpenALEngine::Create(LPCGUID device, UINT maxBufs, UINT buffers, UINT bufSize, LONG oalBufSize,
                              LONG oalLowSize, COpenALEngine** out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    auto* engine = new (std::nothrow) COpenALEngine;
    if (engine == nullptr) return E_OUTOFMEMORY;
    // voices_ counts voices still free; newStream takes one, and a stream's deletion gives it
    // back.
    engine->voices_ = static_cast<LONG>(maxBufs);
    engine->buffers_ = buffers;
    engine->bufSize_ = bufSize;
    engine->oalBufSize_ = oalBufSize;
    engine->oalLowSize_ = oalLowSize;
    if (!engine->Open(device)) {
        engine->Close();
        delete engine;
        return E_FAIL;
    }
    *out = engine;
    return S_OK;
}

void COpenALEngine::AddRef() { InterlockedIncrement(&ref_); }

// When the library takes alcMrvSetInteger, Open has sent oalBufSize_ to it and that size is
// reported; otherwise the fixed 60 is.
LONG COpenALEngine::outputMs() const { return al_.alcMrvSetInteger != nullptr ? oalBufSize_ : 60; }

// Ends either with a source or when no retired source is left to delete. The error is cleared
// before each attempt so only that attempt's error is read; a counted source raises sources_,
// which newStream and freeVoices compare with kLibrarySources.
bool COpenALEngine::genSource(ALuint* name, bool counted) {
    for (;;) {
        makeCurrent();
        al_.alGetError();
        al_.alGenSources(1, name);
        if (al_.alGetError() == AL_NO_ERROR) break;
        // Sources of streams let go that the pool's thread has not deleted
        // yet: one is deleted here and the library asked again.
        if (!workers_.DropRetired()) {
            *name = 0;
            return false;
        }
    }
    if (counted) InterlockedIncrement(&sources_);
    return true;
}

// The smaller of the voices not taken and the sources the library can still make, never below
// zero. Example: 5 voices left and sources_ 3 short of the limit give 3; voices_ briefly at -1
// inside newStream gives 0.
LONG COpenALEngine::freeVoices() const {
    const LONG voices = voices_, sources = kLibrarySources - sources_;
    return std::max<LONG>(0, std::min(voices, sources));
}

// Close runs before delete, so the library is released by whichever holder lets go last.
void COpenALEngine::Release() {
    if (InterlockedDecrement(&ref_) == 0) {
        Close();
        delete this;
    }
}

// Runs under the audio lock; each early false leaves its partial state for Close.
bool COpenALEngine::Open(LPCGUID device) {
    AudioLockGuard lock;
    guid_ = device != nullptr ? *device : GUID_NULL;
    Search search{guid_, nullptr};
    enumerateDevicesA(findDescription, &search);
    description_ = search.description;
    if (description_ == nullptr) return false;
    library_ = loadLibrary();
    if (library_ == nullptr) return false;
    if (!resolve(library_, al_)) return false;
    device_ = al_.alcOpenDevice(description_);
    if (device_ == nullptr) return false;
    if (al_.alcMrvSetInteger != nullptr) {
        al_.alcMrvSetInteger(ALC_BUFFER_MS_MRV, oalBufSize_);
        al_.alcMrvSetInteger(ALC_MIN_FILL_MS_MRV, oalLowSize_);
    }
    context_ = al_.alcCreateContext(device_, nullptr);
    al_.alcMakeContextCurrent(context_);
    // The EAX pair is looked up only when the extension is reported, and eax_ is true only if both
    // were found; otherwise both are nulled so one is never used without the other.
    if (al_.alIsExtensionPresent("EAX2.0")) {
        typed(library_, "EAXSet", al_.EAXSet);
        typed(library_, "EAXGet", al_.EAXGet);
    }
    eax_ = al_.EAXSet != nullptr && al_.EAXGet != nullptr;
    if (!eax_) al_.EAXSet = nullptr, al_.EAXGet = nullptr;
    // Sends the engine's stored listener values at once, with the Doppler factor sent as 1.0
    // rather than doppler_.
    sendDistance();
    al_.alDopplerFactor(1.0f);
    sendOrientation();
    sendPosition();
    sendVelocity();
    // Discards any error left by the setup calls, so a later check reads only its own.
    al_.alGetError();
    TIMECAPS caps{};
    // The period is 1 ms or the device's minimum if that is larger; timerRaised_ lets Close end
    // the same period exactly once.
    timerPeriod_ = 1;
    if (timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR && caps.wPeriodMin > timerPeriod_)
        timerPeriod_ = caps.wPeriodMin;
    timeBeginPeriod(timerPeriod_);
    timerRaised_ = true;
    // The streams' workers are started by a thread of the engine's own.
    workers_.Start();
    return true;
}

// Reached from Release and from a failed Create, so each step checks what was made. The workers
// stop first, the context and device close next, and the library is freed last, since every al_
// pointer points into it.
void COpenALEngine::Close() {
    // Every stream holds a reference on its engine, so none is left when the
    // last reference goes: a buffer the game still holds keeps its engine.
    workers_.Shutdown();
    delete[] description_;
    description_ = nullptr;
    {
        AudioLockGuard lock;
        if (context_ != nullptr) {
            // The context is detached if current before it is destroyed.
            if (al_.alcGetCurrentContext() == context_) al_.alcMakeContextCurrent(nullptr);
            al_.alcDestroyContext(context_);
            context_ = nullptr;
        }
        if (device_ != nullptr) {
            al_.alcCloseDevice(device_);
            device_ = nullptr;
        }
    }
    if (library_ != nullptr) {
        FreeLibrary(library_);
        library_ = nullptr;
    }
    if (timerRaised_) {
        timeEndPeriod(timerPeriod_);
        timerRaised_ = false;
    }
}

// A decrement below zero means no voice was free, and the increment gives it back: voices_ 0
// becomes -1 and returns to 0 with E_OUTOFMEMORY. sources_ is only read here, not reserved.
HRESULT COpenALEngine::newStream(LPCDSBUFFERDESC desc, const StreamParams* params, COpenALStream** out) {
    *out = nullptr;
    // A voice, and a source the library can still make for it.
    if (InterlockedDecrement(&voices_) < 0 || sources_ >= kLibrarySources) {
        InterlockedIncrement(&voices_);
        return E_OUTOFMEMORY;
    }
    auto* stream = new (std::nothrow) COpenALStream(this);
    if (stream == nullptr) {
        InterlockedIncrement(&voices_);
        return E_OUTOFMEMORY;
    }
    if (!stream->Init(desc, params)) {
        deleteStream(stream); // gives the voice back
        return E_FAIL;
    }
    *out = stream;
    return S_OK;
}

HRESULT COpenALEngine::CreateStream(COpenALStream** out, LPCDSBUFFERDESC desc) {
    if (out == nullptr || desc == nullptr) return E_INVALIDARG;
    return newStream(desc, nullptr, out);
}

// The same as CreateStream, but the stream is initialised from params, whose desc must be present.
HRESULT COpenALEngine::CreateStreamFrom(const StreamParams* params, COpenALStream** out) {
    if (out == nullptr || params == nullptr || params->desc == nullptr) return E_INVALIDARG;
    return newStream(params->desc, params, out);
}

// A hit needs the same 3D flag and the same formatSize bytes of the format; nullopt means no entry
// is cached for it.
std::optional<bool> COpenALEngine::Plays(const WAVEFORMATEX& format, bool threeD) {
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&format);
    const DWORD size = formatSize(&format);
    Locked l(triedLock_);
    for (const Tried& t : tried_)
        if (t.threeD == threeD && t.format.size() == size && std::memcmp(t.format.data(), bytes, size) == 0)
            return t.plays;
    return std::nullopt;
}

// Appends without looking for an existing entry, so for duplicates Plays returns the first one
// stored.
void COpenALEngine::RememberPlays(const WAVEFORMATEX& format, bool threeD, bool plays) {
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&format);
    Tried t{std::vector<BYTE>(bytes, bytes + formatSize(&format)), threeD, plays};
    Locked l(triedLock_);
    tried_.push_back(std::move(t));
}

void COpenALEngine::AddStream(COpenALStream* stream) {
    Locked l(listLock_);
    streams_.push_back(stream);
}

// Erases only the first match; a stream not in the list leaves it unchanged.
void COpenALEngine::RemoveStream(COpenALStream* stream) {
    Locked l(listLock_);
    for (auto it = streams_.begin(); it != streams_.end(); ++it)
        if (*it == stream) {
            streams_.erase(it);
            return;
        }
}

// Senders: under the audio lock with the context current.
void COpenALEngine::sendDistance() { al_.alDopplerVelocity(1.0f / distance_); }
void COpenALEngine::sendDoppler() { al_.alDopplerFactor(doppler_); }
void COpenALEngine::sendOrientation() { al_.alListenerfv(AL_ORIENTATION, orientation_); }
void COpenALEngine::sendPosition() { al_.alListenerfv(AL_POSITION, position_); }
void COpenALEngine::sendVelocity() { al_.alListenerfv(AL_VELOCITY, velocity_); }
// Rolloff is applied per stream rather than to the listener, so it goes to each registered stream
// under listLock_.
void COpenALEngine::sendRolloff() {
    Locked l(listLock_);
    for (COpenALStream* s : streams_) s->SetRolloff(rolloff_);
}

namespace {
// FLT_MIN is the smallest positive normal float, so zero, negative, denormal and NaN values are
// refused, which keeps 1/distance_ in sendDistance finite; a factor of 0.5 sends a Doppler
// velocity of 2.
bool validDistanceFactor(float f) { return f >= FLT_MIN && f <= FLT_MAX; }
// Accepts 0 to 10 inclusive; NaN fails both comparisons and is refused.
bool validFactor(float f) { return f >= 0.0f && f <= 10.0f; }
} // namespace

// DS3D_DEFERRED only marks the value dirty; any other apply value sends it now and clears the
// flag. The macro returns, so it ends each setter.
#define QUILLON_LISTENER_APPLY(dirty, send) \
    if (apply == DS3D_DEFERRED) {           \
        dirty = true;                       \
        return S_OK;                        \
    }                                       \
    dirty = false;                          \
    AudioLockGuard lock;                    \
    makeCurrent();                          \
    send();                                 \
    return S_OK;

// An invalid factor returns before anything is stored.
HRESULT COpenALEngine::SetDistanceFactor(D3DVALUE f, DWORD apply) {
    if (!validDistanceFactor(f)) return E_INVALIDARG;
    distance_ = f;
    QUILLON_LISTENER_APPLY(distanceDirty_, sendDistance)
}

HRESULT COpenALEngine::SetDopplerFactor(D3DVALUE f, DWORD apply) {
    if (!validFactor(f)) return E_INVALIDARG;
    doppler_ = f;
    QUILLON_LISTENER_APPLY(dopplerDirty_, sendDoppler)
}

HRESULT COpenALEngine::SetOrientation(D3DVALUE fx, D3DVALUE fy, D3DVALUE fz, D3DVALUE tx, D3DVALUE ty, D3DVALUE tz,
                                      DWORD apply) {
    // Both vectors have z negated: a front of (0, 0, 1) is sent as (0, 0, -1).
    const float o[6] = {fx, fy, -fz, tx, ty, -tz};
    std::memcpy(orientation_, o, sizeof o);
    QUILLON_LISTENER_APPLY(orientationDirty_, sendOrientation)
}

HRESULT COpenALEngine::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
    position_[0] = x, position_[1] = y, position_[2] = -z;
    QUILLON_LISTENER_APPLY(positionDirty_, sendPosition)
}

HRESULT COpenALEngine::SetRolloffFactor(D3DVALUE f, DWORD apply) {
    if (!validFactor(f)) return E_INVALIDARG;
    rolloff_ = f;
    QUILLON_LISTENER_APPLY(rolloffDirty_, sendRolloff)
}

HRESULT COpenALEngine::SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
    velocity_[0] = x, velocity_[1] = y, velocity_[2] = -z;
    QUILLON_LISTENER_APPLY(velocityDirty_, sendVelocity)
}
#undef QUILLON_LISTENER_APPLY

// All three factors are checked before anything is stored, so refused input changes nothing. All
// six flags take the deferred state, and the immediate path sends every value.
HRESULT COpenALEngine::SetAllParameters(LPCDS3DLISTENER p, DWORD apply) {
    if (p == nullptr || !validDistanceFactor(p->flDistanceFactor) || !validFactor(p->flDopplerFactor) ||
        !validFactor(p->flRolloffFactor))
        return E_INVALIDARG;
    distance_ = p->flDistanceFactor;
    doppler_ = p->flDopplerFactor;
    const float o[6] = {p->vOrientFront.x, p->vOrientFront.y, -p->vOrientFront.z,
                        p->vOrientTop.x,   p->vOrientTop.y,   -p->vOrientTop.z};
    std::memcpy(orientation_, o, sizeof o);
    position_[0] = p->vPosition.x, position_[1] = p->vPosition.y, position_[2] = -p->vPosition.z;
    rolloff_ = p->flRolloffFactor;
    velocity_[0] = p->vVelocity.x, velocity_[1] = p->vVelocity.y, velocity_[2] = -p->vVelocity.z;
    bool deferred = apply == DS3D_DEFERRED;
    distanceDirty_ = dopplerDirty_ = orientationDirty_ = positionDirty_ = rolloffDirty_ = velocityDirty_ = deferred;
    if (deferred) return S_OK;
    AudioLockGuard lock;
    makeCurrent();
    sendDistance();
    sendDoppler();
    sendOrientation();
    sendPosition();
    sendRolloff();
    sendVelocity();
    return S_OK;
}

// Sends only the values still dirty, then asks each stream to commit its own deferred settings.
// listLock_ is taken while the audio lock is held, the same order sendRolloff uses.
HRESULT COpenALEngine::CommitDeferredSettings() {
    AudioLockGuard lock;
    makeCurrent();
    if (distanceDirty_) distanceDirty_ = false, sendDistance();
    if (dopplerDirty_) dopplerDirty_ = false, sendDoppler();
    if (orientationDirty_) orientationDirty_ = false, sendOrientation();
    if (positionDirty_) positionDirty_ = false, sendPosition();
    if (rolloffDirty_) rolloffDirty_ = false, sendRolloff();
    if (velocityDirty_) velocityDirty_ = false, sendVelocity();
    Locked l(listLock_);
    for (COpenALStream* s : streams_) s->CommitDeferred();
    return S_OK;
}

} // namespace quillon
