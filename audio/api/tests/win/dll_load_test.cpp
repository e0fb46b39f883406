// The shipped mrv_oal.dll, loaded the way applications load it.
#include "mrv_oal/al.h"
#include "tests/support/al_loader.h"
#include "tests/support/process_census.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

template <class F> F entry(HMODULE dll, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

class DllTest : public ::testing::Test {
protected:
    void SetUp() override {
        dll_ = LoadLibraryW(L"mrv_oal.dll");
        ASSERT_NE(dll_, nullptr) << "mrv_oal.dll beside the test program";
    }
    void TearDown() override {
        if (dll_ != nullptr) {
            EXPECT_TRUE(FreeLibrary(dll_));
        }
    }
    HMODULE dll_ = nullptr;
};

TEST_F(DllTest, EnumeratesOpensAndClosesTheEndpoint) {
    auto getString = entry<const char* (*)(ALCdevice*, ALCenum)>(dll_, "alcGetString");
    auto open = entry<ALCdevice* (*)(const char*)>(dll_, "alcOpenDevice");
    auto close = entry<ALCboolean (*)(ALCdevice*)>(dll_, "alcCloseDevice");
    auto getError = entry<ALCenum (*)(ALCdevice*)>(dll_, "alcGetError");
    ASSERT_TRUE(getString && open && close && getError);

    const char* list = getString(nullptr, ALC_DEVICE_SPECIFIER);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> names;
    for (const char* p = list; *p != '\0'; p += std::strlen(p) + 1) names.emplace_back(p);
    ASSERT_EQ(names.size(), 1u) << "Wine offers one render endpoint";
    EXPECT_STREQ(getString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER), names[0].c_str());

    ALCdevice* device = open(names[0].c_str());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(open(nullptr), device) << "the default is the same device, the same handle";
    EXPECT_STREQ(getString(device, ALC_DEVICE_SPECIFIER), names[0].c_str());
    EXPECT_EQ(close(device), ALC_TRUE);
    EXPECT_EQ(getError(nullptr), ALC_NO_ERROR);
    EXPECT_EQ(close(device), ALC_FALSE);
    EXPECT_EQ(getError(nullptr), ALC_INVALID_DEVICE);
    // Opened again: a working device once more.
    ALCdevice* again = open(nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(close(again), ALC_TRUE);
}

TEST_F(DllTest, ExportsResolveByNameAndProcAddressAgrees) {
    std::ifstream list(MRV_OAL_DEF);
    ASSERT_TRUE(list.good()) << MRV_OAL_DEF;
    auto alGetProcAddress = entry<void* (*)(const char*)>(dll_, "alGetProcAddress");
    ASSERT_NE(alGetProcAddress, nullptr);
    int count = 0;
    std::string line;
    while (std::getline(list, line)) {
        // "  name @ordinal"; comments (;) and the LIBRARY and EXPORTS lines
        // name no entry point.
        const std::size_t at = line.find(" @");
        if (at == std::string::npos || line.find(';') != std::string::npos) continue;
        const std::size_t first = line.find_first_not_of(" \t");
        std::string name = line.substr(first, at - first);
        FARPROC f = GetProcAddress(dll_, name.c_str());
        EXPECT_NE(f, nullptr) << name;
        void* viaTable = alGetProcAddress(name.c_str());
        if (viaTable != nullptr) {
            EXPECT_EQ(viaTable, reinterpret_cast<void*>(f)) << name;
        }
        ++count;
    }
    EXPECT_EQ(count, 101) << "every entry point of the library";
}

// A program told of an EAX extension, by alIsExtensionPresent or by the
// AL_EXTENSIONS string, finds EAXGet and EAXSet both ways, and they answer.
TEST_F(DllTest, EveryAdvertisedEaxExtensionResolvesItsEntryPoints) {
    auto isPresent = entry<ALboolean (*)(const char*)>(dll_, "alIsExtensionPresent");
    auto getString = entry<const char* (*)(ALenum)>(dll_, "alGetString");
    auto procAddress = entry<void* (*)(const char*)>(dll_, "alGetProcAddress");
    ASSERT_TRUE(isPresent && getString && procAddress);
    std::vector<std::string> advertised;
    for (const char* name : {"EAX", "EAX2.0", "EAX3.0", "EAX4.0"})
        if (isPresent(name) == AL_TRUE) advertised.emplace_back(name);
    std::istringstream words(getString(AL_EXTENSIONS));
    for (std::string w; words >> w;)
        if (w.rfind("EAX", 0) == 0) advertised.push_back(w);
    ASSERT_FALSE(advertised.empty());
    for (const std::string& name : advertised) {
        for (const char* f : {"EAXGet", "EAXSet"}) {
            FARPROC exported = GetProcAddress(dll_, f);
            ASSERT_NE(exported, nullptr) << name << ": " << f;
            EXPECT_EQ(procAddress(f), reinterpret_cast<void*>(exported)) << name << ": " << f;
        }
    }
    // Without a context both answer 0xA004.
    using EaxCall = ALenum (*)(const MrvGuid*, ALuint, ALuint, void*, ALuint);
    const MrvGuid listener2 = {0x0306A6A8, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}};
    int32_t room = -1000;
    EXPECT_EQ(entry<EaxCall>(dll_, "EAXSet")(&listener2, 2, 0, &room, 4), 0xA004);
    EXPECT_EQ(entry<EaxCall>(dll_, "EAXGet")(&listener2, 2, 0, &room, 4), 0xA004);
}

TEST_F(DllTest, TheDllAdvertisesEaxExactlyWhenItExportsIt) {
    // A game that is told of EAX calls what GetProcAddress gives it.
    auto isExtensionPresent = entry<ALboolean (*)(const ALchar*)>(dll_, "alIsExtensionPresent");
    auto getString = entry<const ALchar* (*)(ALenum)>(dll_, "alGetString");
    ASSERT_TRUE(isExtensionPresent && getString);
    const bool exported = GetProcAddress(dll_, "EAXGet") != nullptr && GetProcAddress(dll_, "EAXSet") != nullptr;
    EXPECT_EQ(GetProcAddress(dll_, "EAXGet") != nullptr, GetProcAddress(dll_, "EAXSet") != nullptr);
    for (const char* name : {"EAX", "EAX2.0"}) EXPECT_EQ(isExtensionPresent(name) == AL_TRUE, exported) << name;
    EXPECT_EQ(std::strstr(getString(AL_EXTENSIONS), "EAX") != nullptr, exported);
}

// One round of a program that loads the library for a while, as a game
// does each time it reopens its device: load, open the device, make a
// context, play a short tone to its end, close everything, unload.
void playOnceThroughTheLibrary() {
    HMODULE dll = LoadLibraryW(L"mrv_oal.dll");
    ASSERT_NE(dll, nullptr);
    mrvdemo::AlApi al{};
    ASSERT_TRUE(mrvdemo::loadAl(dll, al));
    ALCdevice* device = al.openDevice(nullptr);
    ASSERT_NE(device, nullptr);
    ALCcontext* context = al.createContext(device, nullptr);
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(al.makeContextCurrent(context), ALC_TRUE);
    // 60 ms of a 1 kHz tone.
    static int16_t tone[2880];
    for (std::size_t i = 0; i < std::size(tone); ++i)
        tone[i] = int16_t(8000 * std::sin(2 * 3.14159265358979 * 1000 * double(i) / 48000));
    ALuint buffer = 0, source = 0;
    al.genBuffers(1, &buffer);
    al.bufferData(buffer, AL_FORMAT_MONO16, tone, ALsizei(sizeof tone), 48000);
    al.genSources(1, &source);
    al.sourcei(source, AL_BUFFER, ALint(buffer));
    al.sourcePlay(source);
    ASSERT_EQ(al.getError(), AL_NO_ERROR);
    // Played to its end: the render thread ran and the client took the tone.
    ALint state = AL_PLAYING;
    for (int waited = 0; state == AL_PLAYING && waited < 3000; waited += 10) {
        Sleep(10);
        al.getSourcei(source, AL_SOURCE_STATE, &state);
    }
    EXPECT_EQ(state, AL_STOPPED);
    al.deleteSources(1, &source);
    al.deleteBuffers(1, &buffer);
    al.makeContextCurrent(nullptr);
    al.destroyContext(context);
    EXPECT_EQ(al.closeDevice(device), ALC_TRUE);
    EXPECT_TRUE(FreeLibrary(dll));
    EXPECT_EQ(GetModuleHandleW(L"mrv_oal.dll"), nullptr) << "unloaded, not kept loaded";
}

// Loading, playing through and unloading the library leaves nothing in the
// process: no handle, no thread, no byte of the C runtime's heap (the one
// the library allocates from). The first round may leave what the system
// keeps once it has served one: Wine's audio endpoint services start a
// notification thread (a thread handle and an event) at the first
// endpoint-notification registration and keep it for the process, and the
// COM libraries stay loaded.
TEST(DllLifetime, LoadPlayAndUnloadLeaveNothingBehind) {
    ASSERT_EQ(GetModuleHandleW(L"mrv_oal.dll"), nullptr);
    mrvtest::expectRoundsLeaveNothing(playOnceThroughTheLibrary);
}

} // namespace
