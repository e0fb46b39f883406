// Error state, current context and handle validation.
#include "audio/api/tests/api_fixture.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace mrv::test {
namespace {

using ErrorStateTest = ApiTest;

TEST_F(ErrorStateTest, AlGetErrorWithoutContextIsInvalidOperationAndRecordsNothing) {
    EXPECT_EQ(alGetError(), AL_INVALID_OPERATION);
    alGetString(0xB005);  // would record AL_INVALID_ENUM, but there is no slot
    ALCcontext* c = currentContextOnSpeakers();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(alGetError(), AL_NO_ERROR) << "nothing may be left behind for the next context";
}

TEST_F(ErrorStateTest, FirstAlErrorIsKeptUntilRead) {
    ASSERT_NE(currentContextOnSpeakers(), nullptr);
    alGetString(0xB005);                // AL_INVALID_ENUM
    alcMrvSetInteger(0x7004, 19);       // AL_INVALID_VALUE, dropped
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(ErrorStateTest, EachContextHasItsOwnSlot) {
    ALCcontext* a = currentContextOnSpeakers();
    ASSERT_NE(a, nullptr);
    ALCcontext* b = createContext(device_);
    ASSERT_NE(b, nullptr);
    alGetString(0xB005);
    ASSERT_EQ(alcMakeContextCurrent(b), ALC_TRUE);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    ASSERT_EQ(alcMakeContextCurrent(a), ALC_TRUE);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
}

TEST_F(ErrorStateTest, AlcErrorKeepsFirstAndClearsOnRead) {
    EXPECT_EQ(alcGetContextsDevice(nullptr), nullptr);
    alcCloseDevice(nullptr);  // ALC_INVALID_DEVICE, not kept over the first
    EXPECT_EQ(alcGetError(nullptr), ALC_INVALID_CONTEXT);
    EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
}

TEST_F(ErrorStateTest, MakeContextCurrentRules) {
    ALCcontext* a = currentContextOnSpeakers();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(alcGetCurrentContext(), a);

    // A destroyed context's cell is freed: refused, current unchanged, nothing recorded.
    ALCcontext* b = createContext(device_);
    ASSERT_NE(b, nullptr);
    destroyContext(device_, b);
    EXPECT_EQ(alcMakeContextCurrent(b), ALC_FALSE);
    EXPECT_EQ(alcGetCurrentContext(), a);
    EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);

    EXPECT_EQ(alcMakeContextCurrent(nullptr), ALC_TRUE);
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
}

TEST_F(ErrorStateTest, ContextsDeviceIsTheOpenHandle) {
    ALCcontext* a = currentContextOnSpeakers();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(alcGetContextsDevice(a), device_);
    EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
}

// Handles that are not live cells: none may be read (the sanitizer would
// catch a read of the freed ones), each is refused with its code.
TEST_F(ErrorStateTest, InvalidHandlesAreRefusedWithoutBeingRead) {
    os::host::addEndpoint(endpoint(L"{r1}", true, 1));
    os::host::addEndpoint(endpoint(L"{r2}", true, 2));
    os::host::setDirectSound(true, {dsDevice(1, "Speakers"), dsDevice(2, "Headphones")}, {});
    device_ = alcOpenDevice("Speakers");
    ASSERT_NE(device_, nullptr);
    ASSERT_EQ(alcMakeContextCurrent(createContext(device_)), ALC_TRUE);
    // A device handle that was freed by its close.
    ALCdevice* closed = alcOpenDevice("Headphones");
    ASSERT_NE(closed, nullptr);
    ASSERT_EQ(alcCloseDevice(closed), ALC_TRUE);
    // A context handle that was freed by its destruction.
    ALCcontext* gone = createContext(device_);
    ASSERT_NE(gone, nullptr);
    destroyContext(device_, gone);
    // A stack word that holds a live device's object pointer: looks like a cell.
    HandleCell fake{deviceOf(device_)};
    HandleCell fakeContext{contextOf(alcGetCurrentContext())};

    ALCdevice* badDevices[] = {nullptr, closed, reinterpret_cast<ALCdevice*>(&fake),
                               reinterpret_cast<ALCdevice*>(uintptr_t(0x10))};
    for (ALCdevice* d : badDevices) {
        SCOPED_TRACE(testing::Message() << "device " << d);
        EXPECT_EQ(alcCloseDevice(d), ALC_FALSE);
        EXPECT_EQ(alcGetError(nullptr), ALC_INVALID_DEVICE);
        ALCint v = 7;
        alcGetIntegerv(d, ALC_MAJOR_VERSION, 1, &v);
        EXPECT_EQ(alcGetError(nullptr), ALC_INVALID_DEVICE);
        EXPECT_EQ(v, 7);
        if (d != nullptr) {  // a null device asks for the list
            EXPECT_EQ(alcGetString(d, ALC_DEVICE_SPECIFIER), nullptr);
            EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
        }
    }
    ALCcontext* badContexts[] = {gone, reinterpret_cast<ALCcontext*>(&fakeContext),
                                 reinterpret_cast<ALCcontext*>(device_)};
    for (ALCcontext* c : badContexts) {
        SCOPED_TRACE(testing::Message() << "context " << c);
        EXPECT_EQ(alcMakeContextCurrent(c), ALC_FALSE);
        EXPECT_EQ(alcGetContextsDevice(c), nullptr);
        EXPECT_EQ(alcGetError(nullptr), ALC_INVALID_CONTEXT);
    }
}

TEST_F(ErrorStateTest, StaleCurrentContextIsNoContext) {
    ALCcontext* a = currentContextOnSpeakers();
    ASSERT_NE(a, nullptr);
    // Destroyed behind the word's back (as a forced close does).
    destroyContext(device_, a);
    EXPECT_EQ(alcGetCurrentContext(), a) << "the word itself is unchanged";
    EXPECT_EQ(alGetError(), AL_INVALID_OPERATION);
}

// Contexts destroyed and made current on other threads while AL calls record
// errors: every call sees a live context or none.
TEST_F(ErrorStateTest, RecordingRacesWithContextDestruction) {
    ALCcontext* keep = currentContextOnSpeakers();
    ASSERT_NE(keep, nullptr);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        for (int i = 0; i < 300; ++i) {
            ALCcontext* c = createContext(device_);
            if (c == nullptr) continue;
            alcMakeContextCurrent(c);
            alcMakeContextCurrent(keep);
            destroyContext(device_, c);
        }
        stop = true;
    });
    while (!stop) {
        alGetString(0xB005);
        alGetError();
    }
    churn.join();
    EXPECT_EQ(alcGetCurrentContext(), keep);
}

} // namespace
} // namespace mrv::test
