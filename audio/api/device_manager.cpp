/*
 * Holds the process-wide device lists, the published name lists and the output settings in one
 * lazily built Manager. enumerateDevicesOnce builds the lists on a separate thread that clears
 * them and adds a CDeviceVista per endpoint; refreshDeviceNames then names devices from the
 * DirectSound listing and rebuilds the name and default-name buffers that callers read directly.
 * Lists, name pool and buffers change under the list lock. libraryDetach undoes all of it when the
 * last attach is released, so a later enumeration starts again from empty lists and the default
 * settings.
 */
#include "audio/api/device_manager.h"

#include "mrv_oal/exports.h"
#include "audio/api/buffer.h"
#include "audio/api/handles.h"

#include <cstring>
#include <memory>
#include <new>

namespace mrv {
namespace {

struct Manager {
    os::CRecursiveLock listLock;
    DeviceLists lists;
    std::atomic<bool> version6{false};
    // Serialises first callers of the enumeration without the device-list
    // lock, which the enumeration thread itself needs.
    os::CRecursiveLock enumerationLock;
    std::atomic<bool> enumerated{false};
    char renderNames[kNameListBytes] = {};
    char defaultRender[kDefaultNameBytes] = {};
    char captureNames[kNameListBytes] = {};
    char defaultCapture[kDefaultNameBytes] = {};
    std::vector<std::unique_ptr<char[]>> namePool;  // interned device names
    // Defaults of 60 ms buffer and 30 ms minimum fill; libraryDetach restores the same values.
    std::atomic<int32_t> bufferMs{60};
    std::atomic<int32_t> minFillMs{30};
    std::atomic<int32_t> attachCount{0};
};

Manager& manager() {
    // A function-local static is built on first use, so it exists before any caller touches the
    // lists.
    static Manager m;
    return m;
}

// Under the list lock. Equal texts share one string, so a name handed out
// stays valid and unchanged while the library is loaded. Null when it cannot
// be stored.
const char* internName(const std::string& text) {
    Manager& m = manager();
    // Linear search, so duplicates are never stored and equal names compare equal as pointers.
    for (auto& s : m.namePool)
        if (text == s.get()) return s.get();
    std::unique_ptr<char[]> copy(new (std::nothrow) char[text.size() + 1]);
    if (!copy) return nullptr;
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    try {
        // Each name lives in its own heap block, so growing the vector moves only the owning
        // pointers and earlier returned strings stay where they are.
        m.namePool.push_back(std::move(copy));
    } catch (...) {
        return nullptr;
    }
    return m.namePool.back().get();
}

void deleteAllDevices() {
    Manager& m = manager();
    os::CLockHold hold(m.listLock);
    // Each device's destructor force-closes it, deleting its contexts first.
    for (CDevice* d : m.lists.render) delete d;
    for (CDevice* d : m.lists.capture) delete d;
    m.lists.render.clear();
    m.lists.capture.clear();
}

void appendDevices(const std::vector<os::EndpointInfo>& infos, bool render, std::vector<CDevice*>& list) {
    for (const auto& info : infos) {
        CDevice* device = nullptr;
        try {
            // When new throws, device is still null; when push_back throws, the new device is
            // deleted. Either way that endpoint is skipped and the rest are added.
            device = new CDeviceVista(info.id, render, info.hasGuid, info.guid);
            list.push_back(device);
        } catch (...) {
            delete device;
        }
    }
}

void enumerateEndpoints() {
    std::vector<os::EndpointInfo> render, capture;
    // Both lists are fetched before the lock is taken; if either fails, no device is added.
    if (!os::listEndpoints(true, render) || !os::listEndpoints(false, capture)) return;
    Manager& m = manager();
    os::CLockHold hold(m.listLock);
    appendDevices(render, true, m.lists.render);
    appendDevices(capture, false, m.lists.capture);
}

uint32_t enumerationThread(void*) {
    // Clearing first lets a repeated enumeration start from empty lists instead of adding
    // duplicates.
    deleteAllDevices();
    os::ComInit com = os::comInitialize(os::ComModel::Apartment);
    // Endpoints are listed only when the OS major version was 6; otherwise the lists stay empty.
    if (manager().version6.load()) enumerateEndpoints();
    if (com == os::ComInit::Initialised || com == os::ComInit::AlreadyInitialised) os::comUninitialize();
    return 0;
}

// Gives each reported description to the first device of each list with the
// reported GUID.
void nameFrom(const std::vector<os::DirectSoundDevice>& reported) {
    Manager& m = manager();
    for (const auto& r : reported) {
        if (!r.hasGuid || !r.hasDescription) continue;
        const char* name = internName(r.description);
        if (name == nullptr) continue;
        // The inner break stops at the first match in that list only, so one render and one
        // capture device may share a name.
        for (std::vector<CDevice*>* list : {&m.lists.render, &m.lists.capture}) {
            for (CDevice* d : *list) {
                if (d->HasGuid() && d->DirectSoundGuid() == r.guid) {
                    d->SetName(name);
                    break;
                }
            }
        }
    }
}

// The first non-null GUID reported: the system's default device.
bool firstGuid(const std::vector<os::DirectSoundDevice>& reported, Guid& out) {
    for (const auto& r : reported) {
        if (r.hasGuid) {
            out = r.guid;
            return true;
        }
    }
    return false;
}

void buildDefaultName(const std::vector<CDevice*>& list, bool haveGuid, const Guid& guid, char* out) {
    const CDevice* pick = nullptr;
    if (haveGuid) {
        for (CDevice* d : list) {
            if (d->HasGuid() && d->DirectSoundGuid() == guid) {
                pick = d;
                break;
            }
        }
    }
    // Falls back to the first device when no GUID was reported or none matches; an empty list
    // leaves `out` as it was.
    if (pick == nullptr && !list.empty()) pick = list.front();
    if (pick == nullptr) return;
    // Truncated to kDefaultNameBytes - 1 characters, with the last byte forced to NUL.
    std::strncpy(out, pick->Name(), kDefaultNameBytes - 1);
    out[kDefaultNameBytes - 1] = '\0';
}

// Names each followed by a NUL, empty names skipped; at least one NUL always
// ends the list, so a name that would not leave room for it ends the list.
void buildNameList(const std::vector<CDevice*>& list, char* out) {
    std::size_t pos = 0;
    for (CDevice* d : list) {
        std::size_t len = std::strlen(d->Name());
        if (len == 0) continue;
        // Relies on `out` being zeroed beforehand, as refreshDeviceNames does. With a 16-byte
        // list, "Speakers" (8 bytes) goes at 0 and pos becomes 9; a next name of 6 characters
        // gives 9 + 6 + 1 = 16, not below 16, so the list stops and byte 9 stays NUL.
        if (pos + len + 1 >= kNameListBytes) break;
        std::memcpy(out + pos, d->Name(), len + 1);
        pos += len + 1;
    }
}

void storeIfChanged(char* out, const char* built, std::size_t bytes) {
    // Comparing the whole buffer leaves it untouched when nothing changed, so concurrent readers
    // never see it rewritten.
    if (std::memcmp(out, built, bytes) != 0) std::memcpy(out, built, bytes);
}

} // namespace

os::CRecursiveLock& deviceListLock() noexcept { return manager().listLock; }
DeviceLists& deviceLists() noexcept { return manager().lists; }

bool enumerateDevicesOnce() noexcept {
    Manager& m = manager();
    if (m.enumerated.load()) return true;
    os::CLockHold once(m.enumerationLock);
    // Checked again under the lock, because another first caller may have finished while this one
    // waited.
    if (m.enumerated.load()) return true;
    os::OsVersion version{};
    // On failure to query the version or start the thread, enumerated stays false and the next
    // call tries again.
    if (!os::queryOsVersion(version)) return false;
    m.version6.store(version.major == 6);
    const os::ThreadPtr thread = os::startThread(enumerationThread, nullptr);
    if (thread == nullptr) return false;
    // Waiting while holding only enumerationLock is possible because the enumeration thread takes
    // the list lock, not this one.
    os::waitThread(thread.get(), os::kWaitForever);
    m.enumerated.store(true);
    return true;
}

void refreshDeviceNames() noexcept {
    Manager& m = manager();
    bool haveRender = false, haveCapture = false;
    Guid defaultRender{}, defaultCapture{};
    if (m.version6.load()) {
        std::vector<os::DirectSoundDevice> render, capture;
        // DirectSound is listed before the list lock is taken, so that call runs without holding
        // it.
        bool listedRender = os::listDirectSoundDevices(false, render);
        bool listedCapture = os::listDirectSoundDevices(true, capture);
        os::CLockHold hold(m.listLock);
        if (listedRender) nameFrom(render);
        if (listedCapture) nameFrom(capture);
        haveRender = firstGuid(render, defaultRender);
        haveCapture = firstGuid(capture, defaultCapture);
    }
    // Built aside and stored only where they differ: the buffers were handed
    // out by earlier calls and other threads may be reading them right now;
    // clearing and rebuilding them in place let such a reader find an empty
    // list although nothing had changed.
    char renderNames[kNameListBytes] = {};
    char defaultRenderText[kDefaultNameBytes] = {};
    char captureNames[kNameListBytes] = {};
    char defaultCaptureText[kDefaultNameBytes] = {};
    os::CLockHold hold(m.listLock);
    buildDefaultName(m.lists.render, haveRender, defaultRender, defaultRenderText);
    buildDefaultName(m.lists.capture, haveCapture, defaultCapture, defaultCaptureText);
    buildNameList(m.lists.render, renderNames);
    buildNameList(m.lists.capture, captureNames);
    storeIfChanged(m.renderNames, renderNames, sizeof renderNames);
    storeIfChanged(m.defaultRender, defaultRenderText, sizeof defaultRenderText);
    storeIfChanged(m.captureNames, captureNames, sizeof captureNames);
    storeIfChanged(m.defaultCapture, defaultCaptureText, sizeof defaultCaptureText);
}

CDevice* findDeviceByName(const char* name) noexcept {
    if (name == nullptr) return nullptr;
    Manager& m = manager();
    os::CLockHold hold(m.listLock);
    for (CDevice* d : m.lists.render)
        if (std::strcmp(d->Name(), name) == 0) return d;
    return nullptr;
}

const char* renderNameList() noexcept { return manager().renderNames; }
const char* defaultRenderName() noexcept { return manager().defaultRender; }
const char* captureNameList() noexcept { return manager().captureNames; }
const char* defaultCaptureName() noexcept { return manager().defaultCapture; }

int32_t outputBufferMs() noexcept { return manager().bufferMs.load(); }
int32_t minimumFillSettingMs() noexcept { return manager().minFillMs.load(); }
int32_t effectiveMinimumFillMs() noexcept {
    int32_t duration = outputBufferMs(), fill = minimumFillSettingMs();
    // Minimum fill is capped by the buffer length, because the buffer can be shortened after the
    // fill was set: fill 100 with buffer 300, then buffer 60, gives 60.
    return fill < duration ? fill : duration;
}

void libraryAttach() noexcept { manager().attachCount.fetch_add(1); }

void libraryDetach(bool processExit) noexcept {
    Manager& m = manager();
    // With a count of 2, fetch_sub returns 2 and the call stops, leaving 1; with 1 it goes on,
    // leaving 0; at 0 nothing is decremented and teardown runs.
    if (m.attachCount.load() > 0 && m.attachCount.fetch_sub(1) > 1) return;
    // At process exit the count is still dropped, but nothing is freed.
    if (processExit) return;
    deleteAllDevices();
    deleteAllBuffers();
    {
        os::CLockHold hold(m.listLock);
        std::memset(m.renderNames, 0, sizeof m.renderNames);
        std::memset(m.defaultRender, 0, sizeof m.defaultRender);
        std::memset(m.captureNames, 0, sizeof m.captureNames);
        std::memset(m.defaultCapture, 0, sizeof m.defaultCapture);
        m.namePool.clear();
        m.version6.store(false);
        // Cleared so the next enumerateDevicesOnce runs a fresh enumeration and re-reads the OS
        // version.
        m.enumerated.store(false);
    }
    m.bufferMs.store(60);
    m.minFillMs.store(30);
    resetErrorState();
}

ALenum setOutputSetting(ALCenum parameter, ALCint value) noexcept {
    Manager& m = manager();
    ALenum error = AL_NO_ERROR;
    if (parameter == ALC_BUFFER_MS_MRV) {
        if (value >= 20 && value <= 300)
            m.bufferMs.store(value);
        else
            error = AL_INVALID_VALUE;
    } else if (parameter == ALC_MIN_FILL_MS_MRV) {
        // Checked against the buffer length at the time of the call: with a 60 ms buffer, 80 gives
        // AL_INVALID_VALUE and leaves the fill unchanged.
        if (value >= 20 && value <= m.bufferMs.load())
            m.minFillMs.store(value);
        else
            error = AL_INVALID_VALUE;
    } else {
        error = AL_INVALID_ENUM;
    }
    return error;
}

} // namespace mrv
