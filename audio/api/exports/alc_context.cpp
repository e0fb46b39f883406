// Context entry points: alcCreateContext, alcDestroyContext,
// alcProcessContext, alcSuspendContext, alcMakeContextCurrent,
// alcGetCurrentContext, alcGetContextsDevice.
#include "mrv_oal/exports.h"
#include "audio/api/context_base.h"
#include "audio/api/context_vista.h"
#include "audio/api/device.h"
#include "audio/api/device_manager.h"
#include "audio/api/handles.h"
#include "audio/api/os/os.h"

#include <cstdint>

using namespace mrv;

namespace {

// Every device makes its contexts through this factory.
const bool gFactoryInstalled = (setContextFactory(&createContextVista), true);

inline constexpr ALCint kMaxAttributePairs = 5;
inline constexpr int64_t kMaxAttributeSources = 35;

// Reads the source budgets of an attribute list: at most five (key, value)
// pairs, up to a key of 0. False when a word of the list cannot be read.
bool readBudgetAttributes(const ALCint* attributes, int64_t& mono, int64_t& stereo) {
    mono = 0;
    stereo = 0;
    if (attributes == nullptr) return true;
    for (ALCint pair = 0; pair < kMaxAttributePairs; ++pair) {
        const ALCint* p = attributes + 2 * pair;
        if (os::isBadReadPtr(p, sizeof(ALCint))) return false;
        const ALCint key = p[0];
        if (key == 0) break;
        if (os::isBadReadPtr(p + 1, sizeof(ALCint))) return false;
        if (key == ALC_MONO_SOURCES) mono = p[1];
        if (key == ALC_STEREO_SOURCES) stereo = p[1];
    }
    return true;
}

// s stereo sources and the rest of the budget mono, for s in 0..65.
void splitBudget(CContextBase& context, int64_t s) {
    if (s < 0 || s >= kSourceBudgetTotal) return;
    os::CLockHold hold(context.Lock());
    context.stereoBudget = int32_t(s);
    context.monoBudget = kSourceBudgetTotal - int32_t(s);
}

} // namespace

extern "C" ALCcontext* alcCreateContext(ALCdevice* deviceHandle, const ALCint* attributes) {
    (void)gFactoryInstalled;
    ALCenum error = ALC_NO_ERROR;
    ALCcontext* result = nullptr;
    {
        os::CLockHold hold(deviceListLock());
        CDevice* device = findDeviceByHandle(deviceHandle);
        int64_t mono = 0, stereo = 0;
        if (device == nullptr) {
            error = ALC_INVALID_DEVICE;
        } else if (!readBudgetAttributes(attributes, mono, stereo) || mono + stereo > kMaxAttributeSources) {
            error = ALC_INVALID_VALUE;
        } else {
            HandleCell* cell = nullptr;
            if (device->CreateContext(&cell, &error)) {
                auto* context = static_cast<CContextBase*>(cell->object);
                if (mono > 50) splitBudget(*context, kSourceBudgetTotal - mono);
                if (stereo > 16) splitBudget(*context, stereo);
                result = toContextHandle(cell);
            }
        }
    }
    if (error != ALC_NO_ERROR) setAlcError(error);
    return result;
}

extern "C" void alcDestroyContext(ALCcontext* handle) {
    bool destroyed = false;
    {
        CContextHold hold = holdContext(handle);
        // The current-context word is stored under the device lock that the
        // hold keeps, so it cannot become this context meanwhile.
        if (hold && handle != currentContextHandle()) destroyed = hold.device()->DestroyContext(hold.cell());
    }
    if (!destroyed) setAlcError(ALC_INVALID_CONTEXT);
}

extern "C" void alcProcessContext(ALCcontext*) {}

extern "C" void alcSuspendContext(ALCcontext*) {}

extern "C" ALCboolean alcMakeContextCurrent(ALCcontext* context) {
    if (context == nullptr) {
        setCurrentContext(nullptr, nullptr);
        return ALC_TRUE;
    }
    // Stored while the context's device lock is held, so that it cannot be
    // destroyed between the check and the store.
    CContextHold hold = holdContext(context);
    if (!hold) return ALC_FALSE;
    setCurrentContext(context, hold.get());
    return ALC_TRUE;
}

extern "C" ALCcontext* alcGetCurrentContext(void) { return currentContextHandle(); }

extern "C" ALCdevice* alcGetContextsDevice(ALCcontext* context) {
    ALCdevice* result = nullptr;
    {
        CContextHold hold = holdContext(context);
        if (hold) result = toHandle(hold.device()->OwnCell());
    }
    if (result == nullptr) setAlcError(ALC_INVALID_CONTEXT);
    return result;
}
