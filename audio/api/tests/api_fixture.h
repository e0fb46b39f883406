// Shared fixture of the front-end tests: a freshly loaded library on a
// scripted host system, and a minimal context class so that AL errors have a
// slot to land in.
#pragma once

#include "mrv_oal/exports.h"
#include "audio/api/context_base.h"
#include "audio/api/device.h"
#include "audio/api/device_manager.h"
#include "audio/api/handles.h"
#include "audio/api/os/host/host_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mrv::test {

inline Guid guidOf(uint32_t n) { return Guid{n, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}}; }

// 48 kHz stereo float, as a shared-mode engine reports it.
inline WaveFormatExtensible floatStereo48k() {
    WaveFormatExtensible f{};
    f.format = {kWaveFormatExtensible, 2, 48000, 48000 * 8, 8, 32, kExtensibleCbSize};
    f.validBitsPerSample = 32;
    f.channelMask = 3;
    f.subFormat = kSubtypeIeeeFloat;
    return f;
}

inline os::host::EndpointConfig endpoint(const wchar_t* id, bool render, uint32_t guid,
                                         uint32_t state = os::kEndpointActive) {
    os::host::EndpointConfig c;
    c.id = id;
    c.render = render;
    c.state = state;
    c.hasGuid = guid != 0;
    c.guid = guidOf(guid);
    c.mixFormat = floatStereo48k();
    return c;
}

inline os::DirectSoundDevice dsDevice(uint32_t guid, const char* description) {
    os::DirectSoundDevice d{};
    d.hasGuid = guid != 0;
    d.guid = guidOf(guid);
    d.hasDescription = description != nullptr;
    if (description != nullptr) d.description = description;
    return d;
}

// A context with what the shared rules need, and a listener block the test
// may switch on.
class CTestContext : public CContextBase {
public:
    using CContextBase::CContextBase;
    bool ListenerDoppler(float& factor, float& speed) const noexcept override {
        if (!hasBlock) return false;
        factor = blockFactor;
        speed = blockSpeed;
        return true;
    }
    bool hasBlock = false;
    float blockFactor = 1.0f;
    float blockSpeed = 343.3f;
};

inline CContextBase* makeTestContext(CDeviceVista& device, ALCenum*) {
    return new (1, mrvTag("OPAL")) CTestContext(&device);
}

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        libraryDetach(false);
        os::host::reset();
        setContextFactory(makeTestContext);
        libraryAttach();
    }
    void TearDown() override {
        libraryDetach(false);
        setContextFactory(nullptr);
        os::host::reset();
    }

    static CDevice* deviceOf(ALCdevice* handle) {
        return static_cast<CDevice*>(reinterpret_cast<HandleCell*>(handle)->object);
    }
    // A context on an open device, by the device's own creation path.
    static ALCcontext* createContext(ALCdevice* device) {
        HandleCell* cell = nullptr;
        if (!deviceOf(device)->CreateContext(&cell)) return nullptr;
        return toContextHandle(cell);
    }
    static CTestContext* contextOf(ALCcontext* handle) {
        return static_cast<CTestContext*>(reinterpret_cast<HandleCell*>(handle)->object);
    }
    static void destroyContext(ALCdevice* device, ALCcontext* context) {
        deviceOf(device)->DestroyContext(reinterpret_cast<HandleCell*>(context));
    }

    // One active render endpoint named "Speakers" by DirectSound; opened,
    // with a current context.
    ALCcontext* currentContextOnSpeakers() {
        os::host::addEndpoint(endpoint(L"{r1}", true, 1));
        os::host::setDirectSound(true, {dsDevice(0, "Primary Sound Driver"), dsDevice(1, "Speakers")}, {});
        device_ = alcOpenDevice("Speakers");
        if (device_ == nullptr) return nullptr;
        ALCcontext* c = createContext(device_);
        if (c != nullptr) alcMakeContextCurrent(c);
        return c;
    }

    ALCdevice* device_ = nullptr;
};

// The list of a NUL-separated name list, up to its empty string.
inline std::vector<std::string> splitNameList(const char* list) {
    std::vector<std::string> out;
    while (*list != '\0') {
        out.emplace_back(list);
        list += out.back().size() + 1;
    }
    return out;
}

} // namespace mrv::test
