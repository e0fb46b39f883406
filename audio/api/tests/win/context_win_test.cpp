// Contexts on the real system services (under Wine: one 48 kHz stereo render
// endpoint over the ALSA file sink): through the shipped DLL as an
// application uses it, and the context class itself with its render thread.
#include "mrv_oal/exports.h"
#include "audio/api/context_vista.h"
#include "audio/api/device_manager.h"
#include "audio/api/handles.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

template <class F> F entry(HMODULE dll, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

TEST(ContextWin, DllContextLivesAndEndsCleanly) {
    HMODULE dll = LoadLibraryW(L"mrv_oal.dll");
    ASSERT_NE(dll, nullptr);
    auto open = entry<ALCdevice* (*)(const char*)>(dll, "alcOpenDevice");
    auto close = entry<ALCboolean (*)(ALCdevice*)>(dll, "alcCloseDevice");
    auto create = entry<ALCcontext* (*)(ALCdevice*, const ALCint*)>(dll, "alcCreateContext");
    auto destroy = entry<void (*)(ALCcontext*)>(dll, "alcDestroyContext");
    auto makeCurrent = entry<ALCboolean (*)(ALCcontext*)>(dll, "alcMakeContextCurrent");
    auto alcError = entry<ALCenum (*)(ALCdevice*)>(dll, "alcGetError");
    auto alError = entry<ALenum (*)()>(dll, "alGetError");
    auto dopplerFactor = entry<void (*)(ALfloat)>(dll, "alDopplerFactor");
    ASSERT_TRUE(open && close && create && destroy && makeCurrent && alcError && alError && dopplerFactor);

    ALCdevice* device = open(nullptr);
    ASSERT_NE(device, nullptr);
    const ALCint attributes[] = {ALC_STEREO_SOURCES, 20, 0};
    ALCcontext* context = create(device, attributes);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(makeCurrent(context), ALC_TRUE);
    dopplerFactor(0.5f);
    EXPECT_EQ(alError(), AL_NO_ERROR);
    Sleep(300);
    EXPECT_EQ(close(device), ALC_FALSE) << "a context remains";
    EXPECT_EQ(makeCurrent(nullptr), ALC_TRUE);
    destroy(context);
    EXPECT_EQ(alcError(nullptr), ALC_NO_ERROR);
    EXPECT_EQ(close(device), ALC_TRUE);
    EXPECT_TRUE(FreeLibrary(dll));
}

// An application that unloads the library with its context still alive: the
// context goes with its device, its render thread is ended and unloading
// completes.
TEST(ContextWin, UnloadWithALiveContext) {
    HMODULE dll = LoadLibraryW(L"mrv_oal.dll");
    ASSERT_NE(dll, nullptr);
    auto open = entry<ALCdevice* (*)(const char*)>(dll, "alcOpenDevice");
    auto create = entry<ALCcontext* (*)(ALCdevice*, const ALCint*)>(dll, "alcCreateContext");
    auto makeCurrent = entry<ALCboolean (*)(ALCcontext*)>(dll, "alcMakeContextCurrent");
    ASSERT_TRUE(open && create && makeCurrent);
    ALCdevice* device = open(nullptr);
    ASSERT_NE(device, nullptr);
    ALCcontext* context = create(device, nullptr);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(makeCurrent(context), ALC_TRUE);
    Sleep(300);  // the render thread is up and waiting
    EXPECT_TRUE(FreeLibrary(dll));
}

TEST(ContextWin, StartedContextServesTheEndpoint) {
    using namespace mrv;
    libraryAttach();
    ALCdevice* device = alcOpenDevice(nullptr);
    ASSERT_NE(device, nullptr);
    ALCcontext* handle = alcCreateContext(device, nullptr);
    ASSERT_NE(handle, nullptr);
    auto* context =
        static_cast<CContextVista*>(static_cast<CContextBase*>(reinterpret_cast<HandleCell*>(handle)->object));
    EXPECT_EQ(context->outputFormat.format.bitsPerSample, 16);
    EXPECT_GT(context->refresh, 0);
    context->Start();
    EXPECT_TRUE(context->Started());
    // The endpoint asks for data once per period; the null device is no
    // clock, so only that passes come is checked, not when.
    for (int i = 0; i < 10000 && context->PassCount() < 5; ++i) Sleep(1);
    EXPECT_GE(context->PassCount(), 5u);
    {
        os::CLockHold hold(context->Lock());
        EXPECT_EQ(context->KeepAliveVoice().state, kVoicePlaying) << "no source plays";
    }
    alcDestroyContext(handle);
    EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
    EXPECT_EQ(alcCloseDevice(device), ALC_TRUE);
    libraryDetach(false);
}

} // namespace
