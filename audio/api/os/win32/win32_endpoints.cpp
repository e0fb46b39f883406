// Audio endpoints on Windows: MMDevice enumeration and WASAPI shared-mode,
// event-driven render clients.
#include "audio/api/os/os.h"

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <objbase.h>
#include <propidl.h>

#include <cstring>
#include <new>
#include <string>

namespace mrv::os {
namespace {

// The endpoint property holding the DirectSound GUID of the same hardware.
const PROPERTYKEY kEndpointGuidKey = {
    {0x1da5d803, 0xd492, 0x4edd, {0x8c, 0x23, 0xe0, 0xc0, 0xff, 0xee, 0x7f, 0x0e}}, 4};
// The endpoint property that changes with the shared-mode device format.
const PROPERTYKEY kDeviceFormatKey = {
    {0xf19f064d, 0x082c, 0x4e27, {0xbc, 0x73, 0x68, 0x82, 0xa1, 0xbb, 0x8e, 0x4c}}, 0};

// Releases the reference and nulls the pointer, so a second call on the same variable does
// nothing. The destructors and the cleanup paths below rely on that.
template <class T> void release(T*& p) {
    if (p != nullptr) p->Release();
    p = nullptr;
}

// Each call makes a fresh enumerator and hands its one reference to the caller. This needs COM on
// the calling thread (see comInitialize). On failure it returns null and holds no reference.
IMMDeviceEnumerator* createEnumerator() {
    IMMDeviceEnumerator* e = nullptr;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&e))))
        return nullptr;
    return e;
}

// The endpoint's GUID property when it is a GUID string.
bool readEndpointGuid(IMMDevice* device, Guid& out) {
    // Only a VT_LPWSTR value that CLSIDFromString parses counts. On any failure `out` is left
    // untouched and the result is false.
    IPropertyStore* store = nullptr;
    if (FAILED(device->OpenPropertyStore(STGM_READ, &store))) return false;
    PROPVARIANT value;
    // The variant is initialised first, so the PropVariantClear below is valid even when GetValue
    // fails or returns another type.
    PropVariantInit(&value);
    bool ok = false;
    if (SUCCEEDED(store->GetValue(kEndpointGuidKey, &value)) && value.vt == VT_LPWSTR && value.pwszVal != nullptr) {
        CLSID clsid;
        if (SUCCEEDED(CLSIDFromString(value.pwszVal, &clsid))) {
            // Copies sizeof(Guid) bytes, because Guid and CLSID are distinct types.
            std::memcpy(&out, &clsid, sizeof out);
            ok = true;
        }
    }
    // Frees the string that the store allocated inside the variant.
    PropVariantClear(&value);
    store->Release();
    return ok;
}

// Owns one reference to the render client and releases it when deleted.
class CWinRenderService final : public CRenderService {
public:
    explicit CWinRenderService(IAudioRenderClient* r) : render_(r) {}
    ~CWinRenderService() override { release(render_); }
    uint8_t* GetBuffer(uint32_t frames) noexcept override {
        BYTE* data = nullptr;
        // The pointer stays valid until ReleaseBuffer. Null on any failure, for example when more
        // frames are asked for than the buffer has free.
        if (FAILED(render_->GetBuffer(frames, &data))) return nullptr;
        return data;
    }
    // Flags 0: the frames are played as written, not replaced by silence.
    bool ReleaseBuffer(uint32_t frames) noexcept override { return SUCCEEDED(render_->ReleaseBuffer(frames, 0)); }

private:
    IAudioRenderClient* render_;
};

// Owns one reference to the IAudioClient and releases it when deleted.
class CWinAudioClient final : public CAudioClient {
public:
    explicit CWinAudioClient(IAudioClient* c) : client_(c) {}
    ~CWinAudioClient() override { release(client_); }

    bool GetMixFormat(WaveFormatExtensible& out) noexcept override {
        WAVEFORMATEX* mix = nullptr;
        // The system allocates the reported format. It is copied out by copyReportedFormat and
        // then freed with CoTaskMemFree, so nothing escapes.
        if (FAILED(client_->GetMixFormat(&mix)) || mix == nullptr) return false;
        out = copyReportedFormat(mix);
        CoTaskMemFree(mix);
        return true;
    }
    bool GetDevicePeriod(int64_t& period) noexcept override {
        REFERENCE_TIME def = 0, min = 0;
        // Only the default period is passed on; the minimum period is read but discarded.
        if (FAILED(client_->GetDevicePeriod(&def, &min))) return false;
        period = def;
        return true;
    }
    bool Initialize(int64_t duration, const WaveFormatExtensible& format) noexcept override {
        // Initialize takes a non-const pointer, so a local copy is passed. It is read as a
        // WAVEFORMATEX, so WaveFormatExtensible has to begin with that layout.
        WaveFormatExtensible copy = format;
        // WASAPI requires a periodicity of 0 in shared mode; the buffer duration is in 100-ns
        // units.
        return SUCCEEDED(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, duration, 0,
                                             reinterpret_cast<WAVEFORMATEX*>(&copy), nullptr));
    }
    bool SetEventHandle(Event* event) noexcept override {
        // On Windows an Event* is the event handle itself (see createEvent), so the cast passes it
        // through unchanged.
        return SUCCEEDED(client_->SetEventHandle(reinterpret_cast<HANDLE>(event)));
    }
    bool GetBufferSize(uint32_t& frames) noexcept override {
        UINT32 n = 0;
        if (FAILED(client_->GetBufferSize(&n))) return false;
        frames = n;
        return true;
    }
    bool GetCurrentPadding(uint32_t& frames) noexcept override {
        UINT32 n = 0;
        if (FAILED(client_->GetCurrentPadding(&n))) return false;
        frames = n;
        return true;
    }
    // Meaningful only after Initialize. If the wrapper cannot be allocated, the service reference
    // is released here so it does not leak.
    std::unique_ptr<CRenderService> GetRenderService() noexcept override {
        IAudioRenderClient* r = nullptr;
        if (FAILED(client_->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&r)))) return nullptr;
        std::unique_ptr<CRenderService> s(new (std::nothrow) CWinRenderService(r));
        if (s == nullptr) r->Release();
        return s;
    }
    bool Start() noexcept override { return SUCCEEDED(client_->Start()); }
    bool Stop() noexcept override { return SUCCEEDED(client_->Stop()); }

private:
    IAudioClient* client_;
};

class CWinEndpoint final : public CEndpoint {
public:
    // Owns one reference to the IMMDevice and releases it when deleted.
    explicit CWinEndpoint(IMMDevice* d) : device_(d) {}
    ~CWinEndpoint() override { release(device_); }
    bool GetState(uint32_t& state) noexcept override {
        DWORD s = 0;
        if (FAILED(device_->GetState(&s))) return false;
        state = s;
        return true;
    }
    std::unique_ptr<CAudioClient> Activate() noexcept override {
        IAudioClient* c = nullptr;
        // A new IAudioClient for each call, each with its own reference. Ownership passes to the
        // wrapper, or the reference is released if the wrapper cannot be allocated.
        if (FAILED(device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&c))))
            return nullptr;
        std::unique_ptr<CAudioClient> client(new (std::nothrow) CWinAudioClient(c));
        if (client == nullptr) c->Release();
        return client;
    }

private:
    IMMDevice* device_;
};

// Sets an event when the device format of one endpoint changes. The system
// calls it on its own threads; it only compares and sets. Its life is the
// watch's, so the reference count never deletes it.
class CFormatNotifier final : public IMMNotificationClient {
public:
    // Copies the id into id_, so the caller's string need not outlive the watch.
    CFormatNotifier(const wchar_t* id, HANDLE event) : id_(id), event_(event) {}

    // Answers only for IMMNotificationClient and adds a reference for the pointer it returns.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, __uuidof(IMMNotificationClient))) {
            *out = static_cast<IMMNotificationClient*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(InterlockedDecrement(&refs_)); }
    // Device added, removed, state and default changes are acknowledged and ignored.
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override {
        // The id must match exactly (lstrcmpW, case-sensitive), and both the fmtid and the pid
        // must equal the device format key. Any other property of the same endpoint sets nothing.
        if (id != nullptr && lstrcmpW(id, id_.c_str()) == 0 && IsEqualGUID(key.fmtid, kDeviceFormatKey.fmtid) &&
            key.pid == kDeviceFormatKey.pid)
            SetEvent(event_);
        return S_OK;
    }

private:
    std::wstring id_;
    HANDLE event_;
    // Starts at 1 for the watch's own reference.
    LONG refs_ = 1;
};

// Owns the enumerator reference and the notifier that is registered with it.
class CWinFormatWatch final : public CFormatWatch {
public:
    CWinFormatWatch(IMMDeviceEnumerator* e, CFormatNotifier* n) : enumerator_(e), notifier_(n) {}
    ~CWinFormatWatch() override {
        // Unregisters first, so the system has stopped calling the notifier before it is deleted.
        // The enumerator is still needed for the call, so it is released afterwards.
        enumerator_->UnregisterEndpointNotificationCallback(notifier_);
        release(enumerator_);
        delete notifier_;
    }

private:
    IMMDeviceEnumerator* enumerator_;
    CFormatNotifier* notifier_;
};

} // namespace

bool listEndpoints(bool render, std::vector<EndpointInfo>& out) noexcept {
    // `out` is cleared on entry, so every false return leaves it empty.
    out.clear();
    IMMDeviceEnumerator* enumerator = createEnumerator();
    if (enumerator == nullptr) return false;
    IMMDeviceCollection* collection = nullptr;
    // Only active and unplugged endpoints; disabled and not-present ones are never listed.
    if (FAILED(enumerator->EnumAudioEndpoints(render ? eRender : eCapture,
                                              DEVICE_STATE_ACTIVE | DEVICE_STATE_UNPLUGGED, &collection))) {
        release(enumerator);
        return false;
    }
    UINT count = 0;
    // If the count cannot be read, ok is false, the loop is skipped and the call returns false.
    bool ok = SUCCEEDED(collection->GetCount(&count));
    for (UINT i = 0; ok && i < count; ++i) {
        IMMDevice* device = nullptr;
        // An endpoint that cannot be fetched is skipped; the rest are still listed.
        if (FAILED(collection->Item(i, &device))) continue;
        LPWSTR id = nullptr;
        if (SUCCEEDED(device->GetId(&id)) && id != nullptr) {
            // Building the wstring or growing the vector may throw. Inside this noexcept function
            // an escaping exception would terminate the process, so it is caught and turned into a
            // false result.
            try {
                EndpointInfo info{id, false, {}};
                info.hasGuid = readEndpointGuid(device, info.guid);
                out.push_back(std::move(info));
            } catch (...) {
                ok = false;
            }
            // The id is freed whether or not the copy succeeded.
            CoTaskMemFree(id);
        }
        device->Release();
    }
    release(collection);
    release(enumerator);
    // A failure partway through returns nothing rather than a partial list.
    if (!ok) out.clear();
    return ok;
}

std::unique_ptr<CEndpoint> openEndpoint(const wchar_t* id) noexcept {
    if (id == nullptr) return nullptr;
    IMMDeviceEnumerator* enumerator = createEnumerator();
    if (enumerator == nullptr) return nullptr;
    IMMDevice* device = nullptr;
    HRESULT hr = enumerator->GetDevice(id, &device);
    // The enumerator is released right away; the device keeps its own reference.
    release(enumerator);
    if (FAILED(hr) || device == nullptr) return nullptr;
    std::unique_ptr<CEndpoint> endpoint(new (std::nothrow) CWinEndpoint(device));
    if (endpoint == nullptr) device->Release();
    return endpoint;
}

std::unique_ptr<CFormatWatch> watchEndpointFormat(const wchar_t* id, Event* event) noexcept {
    // Both the id and the event are required; a null in either gives null.
    if (id == nullptr || event == nullptr) return nullptr;
    IMMDeviceEnumerator* enumerator = createEnumerator();
    if (enumerator == nullptr) return nullptr;
    CFormatNotifier* notifier = nullptr;
    // A plain new is used inside try because both bad_alloc and the wstring copy of `id` can
    // throw.
    try {
        notifier = new CFormatNotifier(id, reinterpret_cast<HANDLE>(event));
    } catch (...) {
        notifier = nullptr;
    }
    // When registration fails, the system holds no reference to the notifier, so deleting it
    // directly is the whole cleanup.
    if (notifier == nullptr || FAILED(enumerator->RegisterEndpointNotificationCallback(notifier))) {
        delete notifier;
        release(enumerator);
        return nullptr;
    }
    std::unique_ptr<CFormatWatch> watch(new (std::nothrow) CWinFormatWatch(enumerator, notifier));
    if (watch == nullptr) {
        // The watch could not be allocated: the callback is unregistered before the notifier is
        // deleted, in the same order as the watch's destructor.
        enumerator->UnregisterEndpointNotificationCallback(notifier);
        delete notifier;
        release(enumerator);
    }
    return watch;
}

} // namespace mrv::os
