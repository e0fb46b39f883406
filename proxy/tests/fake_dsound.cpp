// A stand-in for the system DirectSound (see fake_api.h): the ten entry
// points, a device, buffers with memory, a listener and notifications,
// enough for the proxy's forwarding paths.
#include "proxy/platform.h"
#include "proxy/tests/fake_api.h"

#include <cstring>
#include <vector>

namespace {

// Counters and settings shared by every object in this library; fakeState hands the tests a
// pointer to this same instance, so all devices and buffers write into one record and the tests
// read it.
fake::State g_state = {0, 0, 0, 0, 0, 64, {0, 0, 0}, 0, 0, FALSE};

// Interface IDs compared by the QueryInterface methods below, spelled out here so that the file
// needs no library for them.
const GUID IID_Unknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID IID_DS = {0x279AFA83, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const GUID IID_DS8 = {0xC50A7E93, 0xF395, 0x4834, {0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66}};
const GUID IID_DSB = {0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const GUID IID_DSB8 = {0x6825A449, 0x7524, 0x4D82, {0x92, 0x0F, 0x50, 0xE3, 0x6A, 0xB3, 0xAB, 0x1E}};
const GUID IID_Notify = {0xB0210783, 0x89cd, 0x11d0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};
const GUID IID_Listener = {0x279AFA84, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const GUID IID_3DBuffer = {0x279AFA86, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const GUID IID_Capture = {0xB0210781, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};
const GUID IID_FullDuplex = {0xEDCB4C7A, 0xDAAB, 0x4216, {0xA4, 0x2E, 0x6C, 0x50, 0x59, 0x6D, 0xDC, 0x1D}};

// One reference count per fake object (interlocked, as DirectSound's: the
// proxy's buffers hold the device from any thread), deleted at the final
// release, and counted among the live objects the tests read.
template <class... Interfaces> class FakeObject : public Interfaces... {
public:
    // Every constructed object adds one to the live count, and the virtual destructor takes it
    // away again, so the count reaches zero only when each object has had its final Release.
    FakeObject() { InterlockedIncrement(&g_state.liveObjects); }
    virtual ~FakeObject() { InterlockedDecrement(&g_state.liveObjects); }
    // Defining AddRef and Release once here overrides them for every interface base at the same
    // time, so all views of one object share the single count in ref_.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&ref_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG r = InterlockedDecrement(&ref_);
        // Returns the new count. The object is deleted at zero, so the caller must not touch it
        // after a Release that returns 0.
        if (r == 0) delete this;
        return static_cast<ULONG>(r);
    }

private:
    // Starts at 1: the reference that the creating call hands out. No separate AddRef follows new.
    volatile LONG ref_ = 1;
};

class Buffer;

// The listener view of a primary buffer. It is a member of its Buffer and passes QueryInterface,
// AddRef and Release to it, so it lives and dies with that buffer. Its position is kept in the
// shared state, not per listener.
class Listener final : public IDirectSound3DListener {
public:
    explicit Listener(Buffer* b) : b_(b) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetAllParameters(LPDS3DLISTENER) override { return S_OK; }
    // Null output pointers are refused with E_INVALIDARG; otherwise the factor reads as 1 whatever
    // was set.
    HRESULT STDMETHODCALLTYPE GetDistanceFactor(D3DVALUE* f) override { return f ? (*f = 1, S_OK) : E_INVALIDARG; }
    HRESULT STDMETHODCALLTYPE GetDopplerFactor(D3DVALUE* f) override { return f ? (*f = 1, S_OK) : E_INVALIDARG; }
    HRESULT STDMETHODCALLTYPE GetOrientation(D3DVECTOR*, D3DVECTOR*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPosition(D3DVECTOR* v) override {
        if (!v) return E_INVALIDARG;
        v->x = g_state.listenerPosition[0], v->y = g_state.listenerPosition[1], v->z = g_state.listenerPosition[2];
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRolloffFactor(D3DVALUE* f) override { return f ? (*f = 1, S_OK) : E_INVALIDARG; }
    HRESULT STDMETHODCALLTYPE GetVelocity(D3DVECTOR*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetAllParameters(LPCDS3DLISTENER p, DWORD) override { return p ? S_OK : E_INVALIDARG; }
    HRESULT STDMETHODCALLTYPE SetDistanceFactor(D3DVALUE, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetDopplerFactor(D3DVALUE f, DWORD) override {
        // Only factors from 0 to 10 inclusive are accepted. NaN fails both comparisons and is
        // refused too.
        return f >= 0 && f <= 10 ? S_OK : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE SetOrientation(D3DVALUE, D3DVALUE, D3DVALUE, D3DVALUE, D3DVALUE, D3DVALUE,
                                             DWORD) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD) override {
        g_state.listenerPosition[0] = x, g_state.listenerPosition[1] = y, g_state.listenerPosition[2] = z;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetRolloffFactor(D3DVALUE, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetVelocity(D3DVALUE, D3DVALUE, D3DVALUE, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CommitDeferredSettings() override {
        // Counts commits so that a test can tell whether a deferred change reached this object.
        ++g_state.listenerCommits;
        return S_OK;
    }

private:
    Buffer* b_;
};

// Sample bytes shared by a buffer and its duplicates. ref counts the Buffers that hold this block,
// and the last one to be destroyed deletes it.
struct Memory {
    LONG ref = 1;
    std::vector<BYTE> bytes;
};

// One object answers the buffer, 3D buffer and notify interfaces. QueryInterface decides which of
// them a given set of creation flags exposes.
class Buffer final : public FakeObject<IDirectSoundBuffer8, IDirectSound3DBuffer, IDirectSoundNotify> {
public:
    // listener_ gets this at construction. format_ is value-initialised before the body runs, so a
    // 16-byte PCM copy leaves cbSize and any later fields at zero.
    Buffer(const DSBUFFERDESC* d, Memory* m) : listener_(this), flags_(d->dwFlags), memory_(m) {
        // A PCM block may be the 16-byte PCMWAVEFORMAT, as the system takes it.
        if (d->lpwfxFormat != nullptr)
            std::memcpy(&format_, d->lpwfxFormat,
                        d->lpwfxFormat->wFormatTag == WAVE_FORMAT_PCM ? sizeof(PCMWAVEFORMAT) : sizeof format_);
        // Counts each construction, duplicates included, since duplicate goes through this
        // constructor.
        ++g_state.buffersCreated;
    }
    ~Buffer() override {
        // A buffer released while still playing takes itself out of the playing count, so the
        // count stays right without a Stop.
        if (playing_) --g_state.playing;
        // Shared memory goes only with the last buffer that holds it. For example, an original and
        // one duplicate give ref 2, and the bytes survive the first release.
        if (--memory_->ref == 0) delete memory_;
    }
    // The copy shares the bytes and keeps the flags and format, but starts with its own cursor,
    // volume, pan, frequency, 3D settings and notifications. dwBufferBytes is 0 here, but that is
    // harmless because the constructor sizes nothing.
    Buffer* duplicate() {
        ++memory_->ref;
        DSBUFFERDESC d{sizeof d, flags_, 0, 0, &format_, {}};
        return new Buffer(&d, memory_);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        // Primary buffers offer only the base buffer interface, plus the listener when created
        // with CTRL3D. Secondary buffers offer version 8 always, 3D only with CTRL3D, and notify
        // only with CTRLPOSITIONNOTIFY.
        bool primary = flags_ & DSBCAPS_PRIMARYBUFFER;
        if (IsEqualGUID(iid, IID_Unknown) || IsEqualGUID(iid, IID_DSB) || (!primary && IsEqualGUID(iid, IID_DSB8)))
            *out = static_cast<IDirectSoundBuffer8*>(this);
        else if (!primary && (flags_ & DSBCAPS_CTRL3D) && IsEqualGUID(iid, IID_3DBuffer))
            *out = static_cast<IDirectSound3DBuffer*>(this);
        else if (primary && (flags_ & DSBCAPS_CTRL3D) && IsEqualGUID(iid, IID_Listener))
            *out = static_cast<IDirectSound3DListener*>(&listener_);
        else if (!primary && (flags_ & DSBCAPS_CTRLPOSITIONNOTIFY) && IsEqualGUID(iid, IID_Notify))
            *out = static_cast<IDirectSoundNotify*>(this);
        else
            return E_NOINTERFACE;
        // One AddRef on the Buffer covers whichever view went out, the listener included, since
        // the listener's own counting passes through to this object.
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS c) override {
        if (!c || c->dwSize < sizeof(DSBCAPS)) return E_INVALIDARG;
        // Placement is always reported as software, with the hardware bit cleared even when the
        // creation flags had it. Only dwFlags and dwBufferBytes are written.
        c->dwFlags = (flags_ | DSBCAPS_LOCSOFTWARE) & ~DWORD(DSBCAPS_LOCHARDWARE);
        c->dwBufferBytes = static_cast<DWORD>(memory_->bytes.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD p, LPDWORD w) override {
        DWORD size = static_cast<DWORD>(memory_->bytes.size());
        if (p) *p = play_;
        // The write cursor runs writeAhead bytes past the play cursor and wraps. For example, size
        // 100, play 90 and writeAhead 64 give (90+64)%100 = 54. A zero-size buffer reports 0
        // instead of dividing by zero.
        if (w) *w = size ? (play_ + g_state.writeAhead) % size : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX f, DWORD n, LPDWORD w) override {
        // The format is copied only when the caller's room holds the whole WAVEFORMATEX. The size
        // it needs is always reported through w, even when nothing was copied.
        if (f && n >= sizeof format_) *f = format_;
        if (w) *w = sizeof format_;
        return S_OK;
    }
    // Like DirectSound, a control the buffer was not created with is refused.
    HRESULT STDMETHODCALLTYPE GetVolume(LPLONG v) override {
        if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        return v ? (*v = volume_, S_OK) : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE GetPan(LPLONG p) override {
        if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
        return p ? (*p = pan_, S_OK) : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD f) override {
        if (!(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
        // A frequency of 0 means none was set, so the format's sample rate is reported instead.
        return f ? (*f = frequency_ ? frequency_ : format_.nSamplesPerSec, S_OK) : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD s) override {
        return s ? (*s = playing_ ? DSBSTATUS_PLAYING : 0, S_OK) : E_INVALIDARG;
    }
    // Re-initialising an existing buffer is always refused with this result.
    HRESULT STDMETHODCALLTYPE Initialize(LPDIRECTSOUND, LPCDSBUFFERDESC) override { return DSERR_ALREADYINITIALIZED; }
    HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* p1, LPDWORD n1, LPVOID* p2, LPDWORD n2,
                                   DWORD flags) override {
        DWORD size = static_cast<DWORD>(memory_->bytes.size());
        // ENTIREBUFFER wins over FROMWRITECURSOR when both are set. FROMWRITECURSOR replaces the
        // caller's offset with the current write cursor.
        if (flags & DSBLOCK_ENTIREBUFFER)
            offset = 0, bytes = size;
        else if (flags & DSBLOCK_FROMWRITECURSOR)
            GetCurrentPosition(nullptr, &offset);
        // A zero-size buffer refuses every lock because no offset is below 0. A request longer
        // than the whole buffer is refused even when it could wrap.
        if (!p1 || !n1 || offset >= size || bytes > size) return E_INVALIDARG;
        // Recorded after the cursor flags are resolved, so this holds the offset actually used.
        g_state.lastLockOffset = offset;
        BYTE* d = memory_->bytes.data();
        *p1 = d + offset;
        *n1 = bytes <= size - offset ? bytes : size - offset;
        // A request that runs past the end wraps to the start. For example, size 100, offset 90
        // and 30 bytes give 10 bytes at 90 plus 20 bytes at 0. Without wrap the second part is
        // null and 0 bytes long.
        if (p2) *p2 = bytes > *n1 ? d : nullptr;
        if (n2) *n2 = bytes - *n1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Play(DWORD, DWORD, DWORD flags) override {
        g_state.lastPlayFlags = flags;
        // The count rises only on a move from stopped to playing, so repeated Play calls count
        // once.
        if (!playing_) ++g_state.playing;
        playing_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD p) override {
        // Positions past the end are refused, and a zero-size buffer refuses every position.
        if (p >= memory_->bytes.size()) return E_INVALIDARG;
        play_ = p;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFormat(LPCWAVEFORMATEX) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetVolume(LONG v) override {
        if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        // Only volumes from -10000 to 0 inclusive are stored; anything outside that range leaves
        // the volume as it was.
        return v < -10000 || v > 0 ? E_INVALIDARG : (volume_ = v, S_OK);
    }
    HRESULT STDMETHODCALLTYPE SetPan(LONG p) override {
        if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
        // Pan and frequency are stored without a range check once the control is present.
        return (pan_ = p, S_OK);
    }
    HRESULT STDMETHODCALLTYPE SetFrequency(DWORD f) override {
        if (!(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
        return (frequency_ = f, S_OK);
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        // Lowers the count only when the buffer was playing, which keeps it in step with Play and
        // with the destructor.
        if (playing_) --g_state.playing;
        playing_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Restore() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetFX(DWORD, LPDSEFFECTDESC, LPDWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AcquireResources(DWORD, DWORD, LPDWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetObjectInPath(REFGUID, DWORD, REFGUID, LPVOID*) override { return S_OK; }
    // 3D buffer
    HRESULT STDMETHODCALLTYPE GetAllParameters(LPDS3DBUFFER p) override {
        // The caller's record must state at least the full DS3DBUFFER size. The copy may carry a
        // dwSize that SetAllParameters stored, so the size is written back afterwards.
        if (!p || p->dwSize < sizeof(DS3DBUFFER)) return E_INVALIDARG;
        *p = params_;
        p->dwSize = sizeof(DS3DBUFFER);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConeAngles(LPDWORD, LPDWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetConeOrientation(D3DVECTOR*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetConeOutsideVolume(LPLONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetMaxDistance(D3DVALUE*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetMinDistance(D3DVALUE* d) override {
        return d ? (*d = params_.flMinDistance, S_OK) : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE GetMode(LPDWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPosition(D3DVECTOR* v) override { return v ? (*v = params_.vPosition, S_OK) : E_INVALIDARG; }
    HRESULT STDMETHODCALLTYPE GetVelocity(D3DVECTOR*) override { return S_OK; }
    // Copies the caller's record as given, dwSize included; that is why GetAllParameters rewrites
    // the size.
    HRESULT STDMETHODCALLTYPE SetAllParameters(LPCDS3DBUFFER p, DWORD) override { return p ? (params_ = *p, S_OK) : E_INVALIDARG; }
    HRESULT STDMETHODCALLTYPE SetConeAngles(DWORD, DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetConeOrientation(D3DVALUE, D3DVALUE, D3DVALUE, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetConeOutsideVolume(LONG, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetMaxDistance(D3DVALUE, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetMinDistance(D3DVALUE d, DWORD) override { return (params_.flMinDistance = d, S_OK); }
    HRESULT STDMETHODCALLTYPE SetMode(DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD) override {
        params_.vPosition.x = x, params_.vPosition.y = y, params_.vPosition.z = z;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetVelocity(D3DVALUE, D3DVALUE, D3DVALUE, DWORD) override { return S_OK; }
    // Notify
    HRESULT STDMETHODCALLTYPE SetNotificationPositions(DWORD n, LPCDSBPOSITIONNOTIFY p) override {
        // A count with a null array is refused. A zero count with a null array gives an empty
        // range and clears the earlier marks, and every call replaces the whole list.
        if (n && !p) return E_INVALIDARG;
        notifies_.assign(p, p + n);
        return S_OK;
    }

    // Direct access to the shared sample bytes, which are seen by every duplicate of this buffer.
    std::vector<BYTE>& memory() { return memory_->bytes; }

private:
    // Built from this, and declared first so it is constructed before the fields that follow.
    Listener listener_;
    DWORD flags_;
    Memory* memory_;
    WAVEFORMATEX format_{};
    DWORD play_ = 0;
    LONG volume_ = 0, pan_ = 0;
    DWORD frequency_ = 0;
    bool playing_ = false;
    // In DS3DBUFFER order: zero position and velocity, both cone angles 360, cone facing +z,
    // outside volume 0, minimum distance 1, maximum distance 1e9, mode 0.
    DS3DBUFFER params_{sizeof(DS3DBUFFER), {}, {}, 360, 360, {0, 0, 1}, 0, 1, 1e9f, 0};
    std::vector<DSBPOSITIONNOTIFY> notifies_;
};

// The listener has no count of its own; the buffer answers each of its queries and references.
HRESULT Listener::QueryInterface(REFIID iid, void** out) { return b_->QueryInterface(iid, out); }
ULONG Listener::AddRef() { return b_->AddRef(); }
ULONG Listener::Release() { return b_->Release(); }

class Device final : public FakeObject<IDirectSound8> {
public:
    // version8 decides only whether stereo 3D buffers are refused. Queries answer both device
    // interfaces in either case.
    explicit Device(bool version8) : version8_(version8) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        // IDirectSound and IDirectSound8 both get the same pointer, because the version 8 table
        // begins with the older one.
        if (!IsEqualGUID(iid, IID_Unknown) && !IsEqualGUID(iid, IID_DS) && !IsEqualGUID(iid, IID_DS8))
            return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC d, LPDIRECTSOUNDBUFFER* out, LPUNKNOWN) override {
        if (!d || !out) return E_INVALIDARG;
        // Recorded before any check, so a test can see the flags even of a creation that is
        // refused.
        g_state.lastBufferFlags = d->dwFlags;
        if (d->dwFlags & DSBCAPS_LOCHARDWARE) return DSERR_CONTROLUNAVAIL; // a system without hardware buffers
        // DirectSound 8 takes only mono 3D buffers; DirectSound 7 takes stereo ones too.
        if (version8_ && (d->dwFlags & DSBCAPS_CTRL3D) && !(d->dwFlags & DSBCAPS_PRIMARYBUFFER) &&
            d->lpwfxFormat != nullptr && d->lpwfxFormat->nChannels != 1)
            return DSERR_INVALIDPARAM;
        auto* m = new Memory;
        // A primary buffer always gets 4096 bytes whatever size was asked for. Secondary buffers
        // get dwBufferBytes zeroed bytes, so 0 gives an empty buffer that refuses Lock and
        // SetCurrentPosition.
        m->bytes.assign((d->dwFlags & DSBCAPS_PRIMARYBUFFER) ? 4096 : d->dwBufferBytes, 0);
        *out = reinterpret_cast<IDirectSoundBuffer*>(static_cast<IDirectSoundBuffer8*>(new Buffer(d, m)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCAPS c) override {
        if (!c || c->dwSize < sizeof(DSCAPS)) return E_INVALIDARG;
        DWORD size = c->dwSize;
        // The whole record is cleared while the caller's dwSize is kept, so only the two counts
        // below come back non-zero.
        std::memset(c, 0, sizeof *c);
        c->dwSize = size;
        c->dwMaxHwMixingAllBuffers = 1;
        c->dwFreeHw3DAllBuffers = 2;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER o, LPDIRECTSOUNDBUFFER* out) override {
        if (!o || !out) return E_INVALIDARG;
        // The first view of a Buffer is its IDirectSoundBuffer8, whose table
        // begins with IDirectSoundBuffer's.
        Buffer* source = static_cast<Buffer*>(reinterpret_cast<IDirectSoundBuffer8*>(o));
        *out = reinterpret_cast<IDirectSoundBuffer*>(static_cast<IDirectSoundBuffer8*>(source->duplicate()));
        return S_OK;
    }
    // A zero level is refused; any other level is accepted.
    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD level) override { return level ? S_OK : E_INVALIDARG; }
    HRESULT STDMETHODCALLTYPE Compact() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD c) override { return c ? (*c = 7, S_OK) : E_INVALIDARG; }
    HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Initialize(LPCGUID) override { return DSERR_ALREADYINITIALIZED; }
    // Always reports 0 through the output when one is given.
    HRESULT STDMETHODCALLTYPE VerifyCertification(LPDWORD c) override { return c ? (*c = 0, S_OK) : E_INVALIDARG; }

private:
    bool version8_;
};

class Capture final : public FakeObject<IDirectSoundCapture> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (!IsEqualGUID(iid, IID_Unknown) && !IsEqualGUID(iid, IID_Capture)) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateCaptureBuffer(LPCDSCBUFFERDESC, LPDIRECTSOUNDCAPTUREBUFFER*, LPUNKNOWN) override {
        // Every capture buffer request fails, so no capture buffer object ever exists here.
        return DSERR_NODRIVER;
    }
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCCAPS c) override { return c ? S_OK : E_INVALIDARG; }
    HRESULT STDMETHODCALLTYPE Initialize(LPCGUID) override { return DSERR_ALREADYINITIALIZED; }
};

// A full-duplex object answers the render device and the capture object it
// was made with, as DirectSound's does.
class FullDuplex final : public FakeObject<IDirectSoundFullDuplex> {
public:
    // Holds the single initial reference of an inner version 8 device and of an inner capture
    // object, and gives both back in the destructor.
    FullDuplex() : device_(new Device(true)), capture_(new Capture) {}
    ~FullDuplex() override {
        device_->Release();
        capture_->Release();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (IsEqualGUID(iid, IID_Unknown) || IsEqualGUID(iid, IID_FullDuplex)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        // Device and capture queries return the inner objects themselves. The caller then holds a
        // reference to them, not to this object, so they can outlive it.
        if (IsEqualGUID(iid, IID_DS) || IsEqualGUID(iid, IID_DS8)) return device_->QueryInterface(iid, out);
        if (IsEqualGUID(iid, IID_Capture)) return capture_->QueryInterface(iid, out);
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE Initialize(LPCGUID, LPCGUID, LPCDSCBUFFERDESC, LPCDSBUFFERDESC, HWND, DWORD,
                                         LPLPDIRECTSOUNDCAPTUREBUFFER8, LPLPDIRECTSOUNDBUFFER8) override {
        return DSERR_ALREADYINITIALIZED;
    }

private:
    Device* device_;
    Capture* capture_;
};

} // namespace

// Exports each entry point unmangled under its plain C name.
#define FAKE extern "C" __declspec(dllexport)

// Gives the test the address of the one shared state record.
FAKE fake::State* fakeState() { return &g_state; }

// The device GUID is ignored, and creation always succeeds with one reference handed to the
// caller.
FAKE HRESULT WINAPI DirectSoundCreate8(LPCGUID, LPDIRECTSOUND8* out, LPUNKNOWN) {
    *out = new Device(true);
    return S_OK;
}
FAKE HRESULT WINAPI DirectSoundCreate(LPCGUID, LPDIRECTSOUND* out, LPUNKNOWN) {
    // The same table: IDirectSound8's begins with IDirectSound's.
    *out = reinterpret_cast<LPDIRECTSOUND>(static_cast<IDirectSound8*>(new Device(false)));
    return S_OK;
}
FAKE HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA cb, LPVOID ctx) {
    GUID g = fake::kDeviceGuid;
    // The primary entry comes first with a null GUID. The named device is offered only if the
    // callback returns non-zero to go on.
    if (cb(nullptr, "Primary Sound Driver", "", ctx)) cb(&g, fake::kDeviceDescription, "fake.drv", ctx);
    return S_OK;
}
FAKE HRESULT WINAPI DirectSoundEnumerateW(LPDSENUMCALLBACKW cb, LPVOID ctx) {
    GUID g = fake::kDeviceGuid;
    if (cb(nullptr, L"Primary Sound Driver", L"", ctx)) cb(&g, L"Fake Speakers", L"fake.drv", ctx);
    return 0x12345; // a result a forwarding export must hand back unchanged
}
FAKE HRESULT WINAPI DirectSoundCaptureCreate8(LPCGUID, LPDIRECTSOUNDCAPTURE8* out, LPUNKNOWN) {
    *out = new Capture;
    return S_OK;
}
FAKE HRESULT WINAPI DirectSoundCaptureCreate(LPCGUID g, LPDIRECTSOUNDCAPTURE* out, LPUNKNOWN o) {
    // The same object serves both capture versions.
    return DirectSoundCaptureCreate8(g, out, o);
}
FAKE HRESULT WINAPI DirectSoundCaptureEnumerateA(LPDSENUMCALLBACKA, LPVOID) { return S_OK; }
FAKE HRESULT WINAPI DirectSoundCaptureEnumerateW(LPDSENUMCALLBACKW, LPVOID) { return S_OK; }
FAKE HRESULT WINAPI DirectSoundFullDuplexCreate(LPCGUID, LPCGUID, LPCDSCBUFFERDESC, LPCDSBUFFERDESC, HWND, DWORD,
                                                 LPDIRECTSOUNDFULLDUPLEX* out, LPDIRECTSOUNDCAPTUREBUFFER8* capture,
                                                 LPDIRECTSOUNDBUFFER8* render, LPUNKNOWN) {
    // Refused outright while the shared state says full duplex does not work.
    if (!g_state.fullDuplexWorks) return DSERR_NODRIVER;
    *out = new FullDuplex;
    *capture = nullptr; // no capture buffers in this fake
    *render = nullptr;
    // The caller gets the only reference to the new object, which in turn holds its own device and
    // capture object.
    return S_OK;
}
#ifndef FAKE_PARTIAL // a system library that lacks one of the ten entry points
// Reports the single device GUID whatever GUID is asked about.
FAKE HRESULT WINAPI GetDeviceID(LPCGUID, LPGUID out) {
    if (out) *out = fake::kDeviceGuid;
    return S_OK;
}
#endif
