// Opening and closing devices.
#include "audio/api/tests/api_fixture.h"

namespace mrv::test {
namespace {

// The fixture has two endpoints. {r1} is a render endpoint listed as "Speakers" and is the one the
// tests open. {c1} is a capture endpoint listed as "Microphone" and is there only so that opening
// a capture device has something to refuse.
class DeviceTest : public ApiTest {
protected:
    // The base fixture's SetUp runs first, then the endpoints and the DirectSound lists are
    // installed. alcOpenDevice finds devices only by the names those lists give, as the tests
    // below show.
    void SetUp() override {
        ApiTest::SetUp();
        os::host::addEndpoint(endpoint(L"{r1}", true, 1));
        os::host::addEndpoint(endpoint(L"{c1}", false, 2));
        os::host::setDirectSound(true, {dsDevice(1, "Speakers")}, {dsDevice(2, "Microphone")});
    }
};

// A second open of the same name, or of the default name null, returns the same handle and does
// not initialise COM again, so the balance stays at 1 until the one close. After that close the
// old handle is refused with ALC_INVALID_DEVICE. A new open then builds an open device whose mix
// format the host reports as 48000 Hz.
TEST_F(DeviceTest, OpenReturnsOneHandleUntilClosed) {
    ALCdevice* a = alcOpenDevice("Speakers");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(alcOpenDevice("Speakers"), a);
    EXPECT_EQ(alcOpenDevice(nullptr), a);
    EXPECT_EQ(os::host::comBalance(), 1) << "COM initialised once by the open that opened it";
    EXPECT_EQ(alcCloseDevice(a), ALC_TRUE);
    EXPECT_EQ(os::host::comBalance(), 0);
    EXPECT_EQ(alcCloseDevice(a), ALC_FALSE) << "the handle is gone";
    EXPECT_EQ(alcGetError(nullptr), ALC_INVALID_DEVICE);
    ALCdevice* b = alcOpenDevice("Speakers");
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(deviceOf(b)->IsOpen());
    // The unary plus turns the field into a prvalue copy, because EXPECT_EQ binds its arguments by
    // reference.
    EXPECT_EQ(+static_cast<CDeviceVista*>(deviceOf(b))->MixFormat().format.samplesPerSec, 48000u);
}

// Lookup is exact and case-sensitive and covers render devices only, and a name it does not find
// sets no ALC error. Each case then lets the lookup succeed but breaks one later step of the open.
// Every such failure must leave COM balanced and no audio client alive.
TEST_F(DeviceTest, OpenRefusals) {
    EXPECT_EQ(alcOpenDevice("Microphone"), nullptr) << "capture devices are not opened";
    EXPECT_EQ(alcOpenDevice("speakers"), nullptr);
    EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR) << "an unknown name records nothing";
    struct Case {
        const char* what;
        uint32_t state;
        uint32_t failures;
    } cases[] = {
        {"unplugged since enumeration", os::kEndpointUnplugged, 0},
        {"state unreadable", os::kEndpointActive, os::host::kFailGetState},
        {"no audio client", os::kEndpointActive, os::host::kFailActivate},
        {"no mix format", os::kEndpointActive, os::host::kFailMixFormat},
    };
    // The endpoint state and failure flags stay on the host from one case to the next, so each
    // case sets both of them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        os::host::setEndpointState(L"{r1}", c.state);
        os::host::setEndpointFailures(L"{r1}", c.failures);
        EXPECT_EQ(alcOpenDevice("Speakers"), nullptr);
        EXPECT_EQ(os::host::comBalance(), 0) << "a failed open leaves COM as it was";
        EXPECT_EQ(os::host::liveClients(L"{r1}"), 0);
    }
    // The device can be tried again.
    os::host::setEndpointState(L"{r1}", os::kEndpointActive);
    // Once both are reset the open succeeds, so the failed attempts left nothing behind that
    // blocks it. The device also does not keep the audio client that opening creates.
    os::host::setEndpointFailures(L"{r1}", 0);
    EXPECT_NE(alcOpenDevice("Speakers"), nullptr);
    EXPECT_EQ(os::host::liveClients(L"{r1}"), 0) << "the device keeps no audio client";
}

// Closing a device that still owns a context returns ALC_FALSE, but it records no ALC error and
// leaves the device open. After the context is destroyed, the same close succeeds.
TEST_F(DeviceTest, CloseWithContextsRefusesWithoutError) {
    ALCdevice* d = alcOpenDevice("Speakers");
    ASSERT_NE(d, nullptr);
    ALCcontext* c = createContext(d);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(alcCloseDevice(d), ALC_FALSE);
    EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
    EXPECT_TRUE(deviceOf(d)->IsOpen());
    destroyContext(d, c);
    EXPECT_EQ(alcCloseDevice(d), ALC_TRUE);
}

// Close(true) closes the device even while one of its contexts is current. It deletes that context
// and invalidates its handle, so the next AL call sees the still-current context as no context at
// all.
TEST_F(DeviceTest, ForcedCloseDeletesContextsAndTheirValidity) {
    ALCdevice* d = alcOpenDevice("Speakers");
    ASSERT_NE(d, nullptr);
    ALCcontext* c = createContext(d);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(alcMakeContextCurrent(c), ALC_TRUE);
    CDevice* device = deviceOf(d);
    EXPECT_TRUE(device->Close(true));
    EXPECT_FALSE(device->IsOpen());
    EXPECT_EQ(alGetError(), AL_INVALID_OPERATION) << "the stale current context is no context";
}

// CDevice on its own makes no context. CreateContext fails and leaves the out-parameter alone, and
// the non-null sentinel makes that visible. Open and Close still succeed.
TEST_F(DeviceTest, BaseDeviceMakesNoContexts) {
    CDevice plain(L"{x}", true, false, kNullGuid);
    // The sentinel is never dereferenced; it only shows whether CreateContext wrote the cell.
    HandleCell* cell = reinterpret_cast<HandleCell*>(uintptr_t(1));
    EXPECT_FALSE(plain.CreateContext(&cell));
    EXPECT_EQ(cell, reinterpret_cast<HandleCell*>(uintptr_t(1)));
    EXPECT_TRUE(plain.Open());
    EXPECT_TRUE(plain.Close(false));
}

// When the factory returns null, CreateContext fails whether or not an out-pointer is given. The
// device then has no context, so it still closes.
TEST_F(DeviceTest, ContextFactoryFailureMakesNoContext) {
    ALCdevice* d = alcOpenDevice("Speakers");
    ASSERT_NE(d, nullptr);
    setContextFactory([](CDeviceVista&, ALCenum*) -> CContextBase* { return nullptr; });
    HandleCell* cell = nullptr;
    EXPECT_FALSE(deviceOf(d)->CreateContext(&cell));
    EXPECT_FALSE(deviceOf(d)->CreateContext(nullptr));
    EXPECT_EQ(alcCloseDevice(d), ALC_TRUE);
}

// The capture entry points open nothing, for a named device or the default. The others accept a
// null device. None of them records an ALC error, and device enumeration still works after them.
TEST_F(DeviceTest, CaptureEntryPointsOpenNothing) {
    EXPECT_EQ(alcCaptureOpenDevice("Microphone", 22050, AL_FORMAT_MONO16, 4096), nullptr);
    EXPECT_EQ(alcCaptureOpenDevice(nullptr, 22050, AL_FORMAT_MONO16, 4096), nullptr);
    EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
    EXPECT_TRUE(enumerateDevicesOnce());
    EXPECT_EQ(alcCaptureCloseDevice(nullptr), ALC_TRUE);
    alcCaptureStart(nullptr);
    alcCaptureStop(nullptr);
    alcCaptureSamples(nullptr, nullptr, 10);
    EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
}

} // namespace
} // namespace mrv::test
