// Strings, state queries, name tables, extension tests and output settings.
#include "audio/api/queries.h"
#include "audio/api/tests/api_fixture.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

namespace mrv::test {
namespace {

using QueriesTest = ApiTest;

// The table pairs each AL enum with the exact text alGetString must return; the extensions row
// depends on kEaxExported and is empty when EAX is not exported. A context is made current first,
// and the known values must record no error. The value 0xB005, one past the last row, yields null
// and records AL_INVALID_ENUM.
TEST_F(QueriesTest, AlStrings) {
    ASSERT_NE(currentContextOnSpeakers(), nullptr);
    struct {
        ALenum value;
        const char* text;
    } table[] = {
        {0, "There is no current error."},
        {0xA001, "Invalid name parameter."},
        {0xA002, "Invalid enum parameter value."},
        {0xA003, "Invalid parameter."},
        {0xA004, "Illegal call (Invalid operation)."},
        {0xA005, "Unable to allocate memory."},
        {0xB001, "Marvoth"},
        {0xB002, "1.1"},
        {0xB003, "Software"},
        {0xB004, kEaxExported ? "EAX EAX2.0 EAX3.0 EAX4.0 EAX3.0EMULATED EAX4.0EMULATED" : ""},
    };
    // EXPECT_STREQ compares contents, not pointers; the hex value streamed after it names the
    // failing row.
    for (auto& t : table) EXPECT_STREQ(alGetString(t.value), t.text) << std::hex << t.value;
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(alGetString(0xB005), nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
}

// No context is made current here: every ALC string is read with a null device. Like the AL test,
// the known values record nothing, while 0x1007, one past the extensions row, yields null and
// ALC_INVALID_ENUM.
TEST_F(QueriesTest, AlcStrings) {
    struct {
        ALCenum value;
        const char* text;
    } table[] = {
        {0, "There is no current error."},
        {0xA001, "The device handle or specifier names an accessible driver/server."},
        {0xA002, "The Context argument does not name a valid context."},
        {0xA003, "A token used is not valid, or not applicable."},
        {0xA004, "A value (e.g. Attribute) is not valid, or not applicable."},
        {0xA005, "Unable to allocate memory."},
        {0x1006, "ALC_ENUMERATION_EXT ALC_EXT_CAPTURE"},
    };
    for (auto& t : table) EXPECT_STREQ(alcGetString(nullptr, t.value), t.text) << std::hex << t.value;
    EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
    EXPECT_EQ(alcGetString(nullptr, 0x1007), nullptr);
    EXPECT_EQ(alcGetError(nullptr), ALC_INVALID_ENUM);
}

TEST_F(QueriesTest, StateQueriesOnAFreshContext) {
    // Without a context: 0 and nothing written.
    EXPECT_EQ(alGetInteger(AL_SPEED_OF_SOUND), 0);
    // The sentinel -5 proves that alGetFloatv writes nothing when no context is current.
    ALfloat f = -5;
    alGetFloatv(AL_SPEED_OF_SOUND, &f);
    EXPECT_EQ(f, -5);

    ALCcontext* c = currentContextOnSpeakers();
    ASSERT_NE(c, nullptr);
    // The integer form truncates the stored 343.3f to 343.
    EXPECT_EQ(alGetInteger(AL_SPEED_OF_SOUND), 343);
    EXPECT_EQ(alGetFloat(AL_SPEED_OF_SOUND), 343.3f);
    // The double form widens the float, so it is compared with double(343.3f) rather than the
    // literal 343.3, which differs in its low bits.
    EXPECT_EQ(alGetDouble(AL_SPEED_OF_SOUND), double(343.3f));
    EXPECT_EQ(alGetFloat(AL_DOPPLER_FACTOR), 1.0f);
    EXPECT_EQ(alGetBoolean(AL_DOPPLER_FACTOR), AL_TRUE);
    EXPECT_EQ(alGetFloat(AL_DOPPLER_VELOCITY), 1.0f);
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_INVERSE_DISTANCE_CLAMPED);
    EXPECT_EQ(alGetBoolean(AL_DISTANCE_MODEL), AL_TRUE);
    // The distance model is written straight into the test context's field, without
    // alDistanceModel, so only the getters are exercised.
    contextOf(c)->distanceModel = AL_INVERSE_DISTANCE;
    // The boolean form is AL_TRUE for AL_INVERSE_DISTANCE_CLAMPED but AL_FALSE for
    // AL_INVERSE_DISTANCE.
    EXPECT_EQ(alGetBoolean(AL_DISTANCE_MODEL), AL_FALSE);
    EXPECT_EQ(alGetFloat(AL_DISTANCE_MODEL), float(AL_INVERSE_DISTANCE));
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    // AL_GAIN is a listener or source parameter, not a state one: the getter returns 0 and records
    // AL_INVALID_ENUM.
    EXPECT_EQ(alGetInteger(AL_GAIN), 0);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
}

// With hasBlock set, the doppler factor and speed of sound come from blockFactor and blockSpeed.
// Each case traces one float through the integer and boolean conversions: -1.75 truncates to -1,
// NaN gives 0 but is true, and ±1e20 saturates to the int range.
TEST_F(QueriesTest, StateQueriesReadTheListenerBlock) {
    ALCcontext* c = currentContextOnSpeakers();
    ASSERT_NE(c, nullptr);
    CTestContext* t = contextOf(c);
    t->hasBlock = true;
    struct Case {
        float factor;
        ALint integer;
        ALboolean truth;
    } cases[] = {
        {0.0f, 0, AL_FALSE},
        {-1.75f, -1, AL_TRUE},  // toward zero
        {2.9f, 2, AL_TRUE},
        {std::nanf(""), 0, AL_TRUE},  // NaN is not zero
        {1e20f, 2147483647, AL_TRUE},  // clamped, not undefined
        {-1e20f, -2147483647 - 1, AL_TRUE},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.factor);
        t->blockFactor = k.factor;
        EXPECT_EQ(alGetInteger(AL_DOPPLER_FACTOR), k.integer);
        EXPECT_EQ(alGetBoolean(AL_DOPPLER_FACTOR), k.truth);
        ALdouble d = 0;
        alGetDoublev(AL_DOPPLER_FACTOR, &d);
        // NaN never compares equal to itself, so the double round trip is checked only for the
        // other cases.
        if (!std::isnan(k.factor)) {
            EXPECT_EQ(d, double(k.factor));
        }
    }
    // A speed of 0 is the only way the boolean form turns AL_FALSE.
    t->blockSpeed = 0;
    EXPECT_EQ(alGetBoolean(AL_SPEED_OF_SOUND), AL_FALSE);
}

// The first case passes a null pointer with AL_GAIN, an unknown parameter, and still gets
// AL_INVALID_VALUE. That shows the pointer is checked before the parameter; only a good pointer
// lets an unknown parameter reach AL_INVALID_ENUM.
TEST_F(QueriesTest, VectorFormsCheckContextThenPointerThenParameter) {
    ASSERT_NE(currentContextOnSpeakers(), nullptr);
    struct Case {
        const char* what;
        std::function<void()> call;
        ALenum error;
    } cases[] = {
        {"boolean null", [] { alGetBooleanv(AL_GAIN, nullptr); }, AL_INVALID_VALUE},
        {"integer null", [] { alGetIntegerv(AL_DOPPLER_FACTOR, nullptr); }, AL_INVALID_VALUE},
        {"float null", [] { alGetFloatv(AL_DOPPLER_FACTOR, nullptr); }, AL_INVALID_VALUE},
        {"double null", [] { alGetDoublev(AL_DOPPLER_FACTOR, nullptr); }, AL_INVALID_VALUE},
        {"unknown", [] { ALint v; alGetIntegerv(0xC002, &v); }, AL_INVALID_ENUM},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.call();
        EXPECT_EQ(alGetError(), c.error);
    }
    // Exactly the stated bytes are probed.
    std::set<std::size_t> probed;
    // The hook records the byte count of each output probe; the set keeps only the distinct sizes.
    os::host::setPointerProbe([&](const void*, std::size_t n, bool) {
        probed.insert(n);
        return false;
    });
    ALboolean b;
    ALint i;
    ALfloat f;
    ALdouble d;
    alGetBooleanv(AL_DOPPLER_FACTOR, &b);
    alGetIntegerv(AL_DOPPLER_FACTOR, &i);
    alGetFloatv(AL_DOPPLER_FACTOR, &f);
    alGetDoublev(AL_DOPPLER_FACTOR, &d);
    // ALboolean probes 1 byte, ALint and ALfloat both probe 4 and merge into one set element, and
    // ALdouble probes 8, giving {1, 4, 8}.
    EXPECT_EQ(probed, (std::set<std::size_t>{1, 4, 8}));
    // The default doppler factor of 1 comes back in all four types.
    EXPECT_EQ(b, AL_TRUE);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(d, 1.0);
}

// The context fields set below feed ALC_ALL_ATTRIBUTES: five key/value pairs plus a zero
// terminator make 11 ints. A size of 10 is refused with ALC_INVALID_VALUE and writes nothing, so
// v[0] stays -1. A size of 11 fills v[0..10] and leaves v[11] at -1.
TEST_F(QueriesTest, AlcGetIntegerv) {
    ALCcontext* c = currentContextOnSpeakers();
    ASSERT_NE(c, nullptr);
    CTestContext* t = contextOf(c);
    t->outputFormat.format.samplesPerSec = 48000;
    t->refresh = 10;
    t->monoBudget = 46;
    t->stereoBudget = 20;
    ALCint v[12];
    std::fill(std::begin(v), std::end(v), -1);
    alcGetIntegerv(device_, ALC_ALL_ATTRIBUTES, 10, v);
    EXPECT_EQ(alcGetError(nullptr), ALC_INVALID_VALUE);
    EXPECT_EQ(v[0], -1);
    alcGetIntegerv(device_, ALC_ALL_ATTRIBUTES, 11, v);
    EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
    // The pairs are 48000 from samplesPerSec, 10 from refresh, 0, 46 from monoBudget and 20 from
    // stereoBudget, then the terminating 0.
    const ALCint expected[12] = {0x1007, 48000, 0x1008, 10, 0x1009, 0, 0x1010, 46, 0x1011, 20, 0, -1};
    for (int k = 0; k < 12; ++k) EXPECT_EQ(v[k], expected[k]) << k;
    for (ALCenum p : {ALC_MAJOR_VERSION, ALC_MINOR_VERSION}) {
        v[0] = 0;
        alcGetIntegerv(device_, p, 1, v);
        EXPECT_EQ(v[0], 1);
    }
    struct Case {
        ALCenum parameter;
        ALCsizei size;
        ALCint* out;
        ALCenum error;
    } cases[] = {
        {ALC_ATTRIBUTES_SIZE, 1, v, ALC_INVALID_ENUM},
        {ALC_CAPTURE_SAMPLES, 1, v, ALC_INVALID_ENUM},
        {ALC_MAJOR_VERSION, 0, v, ALC_INVALID_VALUE},
        {ALC_MAJOR_VERSION, -1, v, ALC_INVALID_VALUE},
        {ALC_MAJOR_VERSION, 1, nullptr, ALC_INVALID_VALUE},
    };
    for (auto& k : cases) {
        alcGetIntegerv(device_, k.parameter, k.size, k.out);
        EXPECT_EQ(alcGetError(nullptr), k.error) << std::hex << k.parameter << " " << k.size;
    }
    // Once no context is current, even a well-formed version query records ALC_INVALID_CONTEXT.
    alcMakeContextCurrent(nullptr);
    alcGetIntegerv(device_, ALC_MAJOR_VERSION, 1, v);
    EXPECT_EQ(alcGetError(nullptr), ALC_INVALID_CONTEXT);
}

TEST_F(QueriesTest, CapabilitiesAreAllUnknown) {
    // Without a context, alEnable records nothing and alIsEnabled answers AL_FALSE; the later
    // AL_NO_ERROR check confirms that nothing was recorded.
    alEnable(1);
    EXPECT_EQ(alIsEnabled(1), AL_FALSE);
    ASSERT_NE(currentContextOnSpeakers(), nullptr);
    EXPECT_EQ(alGetError(), AL_NO_ERROR) << "nothing recorded without a context";
    // The unary + turns each captureless lambda into a plain function pointer, so the braced list
    // has a single element type.
    for (auto call : {+[] { alEnable(0); }, +[] { alDisable(0x1234); }, +[] { alIsEnabled(1); }}) {
        call();
        EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    }
}

// Every al entry point in the order of the table; those not marked as still
// to come must be in the table at their places with their export's address.
const char* const kAlTableOrder[] = {
    "alEnable", "alDisable", "alIsEnabled", "alGetString", "alGetBooleanv", "alGetIntegerv", "alGetFloatv",
    "alGetDoublev", "alGetBoolean", "alGetInteger", "alGetFloat", "alGetDouble", "alGetError",
    "alIsExtensionPresent", "alGetProcAddress", "alGetEnumValue", "alListenerf", "alListener3f", "alListenerfv",
    "alListeneri", "alListener3i", "alListeneriv", "alGetListenerf", "alGetListener3f", "alGetListenerfv",
    "alGetListeneri", "alGetListener3i", "alGetListeneriv", "alGenSources", "alDeleteSources", "alIsSource",
    "alSourcef", "alSource3f", "alSourcefv", "alSourcei", "alSource3i", "alSourceiv", "alGetSourcef",
    "alGetSource3f", "alGetSourcefv", "alGetSourcei", "alGetSource3i", "alGetSourceiv", "alSourcePlayv",
    "alSourceStopv", "alSourceRewindv", "alSourcePausev", "alSourcePlay", "alSourceStop", "alSourceRewind",
    "alSourcePause", "alSourceQueueBuffers", "alSourceUnqueueBuffers", "alGenBuffers", "alDeleteBuffers",
    "alIsBuffer", "alBufferData", "alBufferf", "alBuffer3f", "alBufferfv", "alBufferi", "alBuffer3i",
    "alBufferiv", "alGetBufferf", "alGetBuffer3f", "alGetBufferfv", "alGetBufferi", "alGetBuffer3i",
    "alGetBufferiv", "alDopplerFactor", "alDopplerVelocity", "alSpeedOfSound", "alDistanceModel", "EAXGet",
    "EAXSet"};
const char* const kAlcTableOrder[] = {
    "alcCreateContext", "alcMakeContextCurrent", "alcProcessContext", "alcSuspendContext", "alcDestroyContext",
    "alcGetCurrentContext", "alcGetContextsDevice", "alcOpenDevice", "alcCloseDevice", "alcGetError",
    "alcIsExtensionPresent", "alcGetProcAddress", "alcGetEnumValue", "alcGetString", "alcGetIntegerv",
    "alcCaptureOpenDevice", "alcCaptureCloseDevice", "alcCaptureStart", "alcCaptureStop", "alcCaptureSamples"};

// The table is walked in step with the expected order. The ASSERT stops at an early null
// terminator, so no entry past it is read. After the last expected name, the table must end with
// an entry whose name and function are both null.
template <std::size_t N> void expectTable(const ProcEntry* table, const char* const (&order)[N]) {
    std::size_t k = 0;
    for (const char* name : order) {
        ASSERT_NE(table[k].name, nullptr) << "missing " << name;
        EXPECT_STREQ(table[k].name, name);
        ++k;
    }
    EXPECT_EQ(table[k].name, nullptr);
    EXPECT_EQ(table[k].function, nullptr);
}

TEST_F(QueriesTest, ProcTablesInOrder) {
    // These counts pin the expected orders, so a name added to a table must also be added to these
    // lists.
    static_assert(std::size(kAlTableOrder) == 75);
    static_assert(std::size(kAlcTableOrder) == 20);
    expectTable(kAlProcTable, kAlTableOrder);
    expectTable(kAlcProcTable, kAlcTableOrder);
}

// The EAX names a program may be told of: by alIsExtensionPresent and by the
// AL_EXTENSIONS string.
std::vector<std::string> advertisedEaxExtensions() {
    std::vector<std::string> out;
    // Of these candidates, only the ones alIsExtensionPresent accepts are collected; a name can
    // appear twice, once from here and once from the string below.
    for (const char* name : {"EAX", "EAX2.0", "EAX3.0", "EAX4.0", "EAX1.0"})
        if (alIsExtensionPresent(name) == AL_TRUE) out.emplace_back(name);
    std::istringstream words(alGetString(AL_EXTENSIONS));
    for (std::string w; words >> w;)
        if (w.rfind("EAX", 0) == 0) out.push_back(w);
    return out;
}

TEST_F(QueriesTest, EveryAdvertisedEaxExtensionHasItsEntryPoints) {
    ASSERT_NE(currentContextOnSpeakers(), nullptr);
    const std::vector<std::string> eax = advertisedEaxExtensions();
    // The list is empty exactly when EAX is not exported.
    EXPECT_EQ(eax.empty(), !kEaxExported);
    for (const std::string& name : eax) {
        EXPECT_EQ(alGetProcAddress("EAXGet"), reinterpret_cast<void*>(&EAXGet)) << name;
        EXPECT_EQ(alGetProcAddress("EAXSet"), reinterpret_cast<void*>(&EAXSet)) << name;
    }
}

// Lookups are case-sensitive, and the alMrv and alcMrv names cannot be found through them.
// alcGetProcAddress ignores its device argument, even a non-null bogus one. An unknown ALC name
// returns null without an error, while a null name records ALC_INVALID_VALUE.
TEST_F(QueriesTest, ProcAddressLookups) {
    EXPECT_EQ(alGetProcAddress("alGetString"), reinterpret_cast<void*>(&alGetString));
    EXPECT_EQ(alGetProcAddress("alBufferData"), reinterpret_cast<void*>(&alBufferData));
    EXPECT_EQ(alGetProcAddress("EAXGet"), reinterpret_cast<void*>(&EAXGet));
    EXPECT_EQ(alGetProcAddress("EAXSet"), reinterpret_cast<void*>(&EAXSet));
    EXPECT_EQ(alGetProcAddress("algetstring"), nullptr);
    EXPECT_EQ(alGetProcAddress("alMrvSourceEvent"), nullptr);
    EXPECT_EQ(alGetProcAddress("alMrvBufferData"), nullptr);
    EXPECT_EQ(alGetProcAddress(nullptr), nullptr);
    EXPECT_EQ(alcGetProcAddress(nullptr, "alcOpenDevice"), reinterpret_cast<void*>(&alcOpenDevice));
    EXPECT_EQ(alcGetProcAddress(reinterpret_cast<ALCdevice*>(uintptr_t(4)), "alcGetString"),
              reinterpret_cast<void*>(&alcGetString));
    EXPECT_EQ(alcGetProcAddress(nullptr, "alcMrvSetInteger"), nullptr);
    EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
    EXPECT_EQ(alcGetProcAddress(nullptr, nullptr), nullptr);
    EXPECT_EQ(alcGetError(nullptr), ALC_INVALID_VALUE);
}

TEST_F(QueriesTest, EnumTable) {
    std::size_t count = 0;
    std::set<std::string> names;
    // The walk stops at the entry with a null name. Because the set size must also equal the count
    // of 90, every name is unique.
    for (const EnumEntry* e = kEnumTable; e->name != nullptr; ++e, ++count) names.insert(e->name);
    EXPECT_EQ(count, 90u);
    EXPECT_EQ(names.size(), 90u);
    EXPECT_STREQ(kEnumTable[0].name, "AL_INVALID");
    EXPECT_STREQ(kEnumTable[89].name, "AL_EXPONENT_DISTANCE_CLAMPED");
    // Published OpenAL 1.1 values, written out independently.
    struct {
        const char* name;
        ALenum value;
    } golden[] = {
        {"AL_INVALID", -1}, {"ALC_INVALID", 0}, {"AL_TRUE", 1}, {"AL_SOURCE_RELATIVE", 0x202},
        {"AL_PLAYING", 0x1012}, {"AL_BUFFER", 0x1009}, {"AL_MIN_GAIN", 0x100D}, {"AL_UNDETERMINED", 0x1030},
        {"AL_FORMAT_STEREO16", 0x1103}, {"AL_PROCESSED", 0x2012}, {"ALC_ATTRIBUTES_SIZE", 0x1002},
        {"ALC_CAPTURE_DEVICE_SPECIFIER", 0x310}, {"ALC_CAPTURE_SAMPLES", 0x312}, {"ALC_MONO_SOURCES", 0x1010},
        {"AL_OUT_OF_MEMORY", 0xA005}, {"AL_EXTENSIONS", 0xB004}, {"AL_SPEED_OF_SOUND", 0xC003},
        {"AL_DISTANCE_MODEL", 0xD000}, {"AL_EXPONENT_DISTANCE_CLAMPED", 0xD006}, {"AL_BYTE_OFFSET", 0x1026},
    };
    // alGetEnumValue and alcGetEnumValue share the table, so each resolves AL and ALC names alike,
    // including AL_INVALID as -1.
    for (auto& g : golden) {
        EXPECT_EQ(alGetEnumValue(g.name), g.value) << g.name;
        EXPECT_EQ(alcGetEnumValue(nullptr, g.name), g.value) << g.name;
    }
    // An unknown or lower-case name gives 0. A null name also gives 0, and the alGetEnumValue call
    // records no ALC error; only alcGetEnumValue with a null name records ALC_INVALID_VALUE.
    EXPECT_EQ(alGetEnumValue("al_playing"), 0);
    EXPECT_EQ(alGetEnumValue("AL_PAN_MRV"), 0);
    EXPECT_EQ(alGetEnumValue(nullptr), 0);
    EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
    EXPECT_EQ(alcGetEnumValue(nullptr, nullptr), 0);
    EXPECT_EQ(alcGetError(nullptr), ALC_INVALID_VALUE);
}

TEST_F(QueriesTest, ExtensionTests) {
    ASSERT_NE(currentContextOnSpeakers(), nullptr);
    // Names are matched without regard to case but in full: AL_EXT_OFFSETS, a longer name, is
    // rejected.
    for (const char* yes : {"AL_EXT_OFFSET", "al_ext_linear_distance", "AL_EXT_EXPONENT_DISTANCE"})
        EXPECT_EQ(alIsExtensionPresent(yes), AL_TRUE) << yes;
    for (const char* eax : {"EAX", "eax2.0"})
        EXPECT_EQ(alIsExtensionPresent(eax), kEaxExported ? AL_TRUE : AL_FALSE) << eax;
    // EAX3.0 and EAX4.0 are refused here even though the extensions string may list them, and an
    // empty name is simply false.
    for (const char* no : {"EAX3.0", "EAX4.0", "EAX2", "", "AL_EXT_OFFSETS"})
        EXPECT_EQ(alIsExtensionPresent(no), AL_FALSE) << no;
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(alIsExtensionPresent(nullptr), AL_FALSE);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(alcIsExtensionPresent(nullptr, "alc_enumeration_ext"), ALC_TRUE);
    EXPECT_EQ(alcIsExtensionPresent(nullptr, "ALC_EXT_CAPTURE"), ALC_TRUE);
    EXPECT_EQ(alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT"), ALC_FALSE);
    EXPECT_EQ(alcGetError(nullptr), ALC_NO_ERROR);
    EXPECT_EQ(alcIsExtensionPresent(nullptr, nullptr), ALC_FALSE);
    EXPECT_EQ(alcGetError(nullptr), ALC_INVALID_VALUE);
}

// The names the module definition exports: its "  name @n" lines (a ';'
// comments a line out).
std::set<std::string> exportedNames(const char* path) {
    std::set<std::string> names;
    // EXPECT is used rather than ASSERT because ASSERT cannot return from a function with a value.
    // An unreadable file yields an empty set, which the caller's size check catches.
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    for (std::string line; std::getline(in, line);) {
        // Only lines that begin with a space are read, so a line starting with ';' is skipped.
        if (!line.empty() && line[0] == ' ') {
            std::istringstream words(line);
            std::string name, ordinal;
            // The >> reads must both succeed, so ordinal is non-empty when its first character is
            // tested for '@'.
            if (words >> name >> ordinal && ordinal[0] == '@') names.insert(name);
        }
    }
    return names;
}

// All four views of EAX must agree with kEaxExported: the module definition's exports, the proc
// lookups, the extension tests and the extensions string.
TEST_F(QueriesTest, EaxIsAdvertisedExactlyWhenItsEntryPointsAreExported) {
    // A program that is told of EAX looks up EAXSet and calls it.
    const std::set<std::string> names = exportedNames(MRV_OAL_DEF);
    // More than 50 exports guards against a wrong or empty definition file that would make every
    // EAX check pass vacuously.
    ASSERT_GT(names.size(), 50u) << MRV_OAL_DEF;
    EXPECT_EQ(names.count("EAXGet") == 1, kEaxExported);
    EXPECT_EQ(names.count("EAXSet") == 1, kEaxExported);
    EXPECT_EQ(alGetProcAddress("EAXGet") != nullptr, kEaxExported);
    EXPECT_EQ(alGetProcAddress("EAXSet") != nullptr, kEaxExported);
    for (const char* name : {"EAX", "EAX2.0", "eax2.0"})
        EXPECT_EQ(alIsExtensionPresent(name) == AL_TRUE, kEaxExported) << name;
    EXPECT_EQ(std::strstr(alGetString(AL_EXTENSIONS), "EAX") != nullptr, kEaxExported);
}

// Each step sets one value and then checks the recorded AL error and both stored settings. 0x7004
// moves the output buffer duration and 0x7005 the minimum fill. Refused values such as 19, 301 and
// 61 leave 60 and 30 in place, and 0x7006 is an invalid enum.
TEST_F(QueriesTest, OutputSettingRanges) {
    ASSERT_NE(currentContextOnSpeakers(), nullptr);
    struct Case {
        ALCenum parameter;
        ALCint value;
        ALenum error;
        int32_t duration, fill;  // afterwards
    } steps[] = {
        {0x7004, 19, AL_INVALID_VALUE, 60, 30},
        {0x7004, 301, AL_INVALID_VALUE, 60, 30},
        {0x7005, 61, AL_INVALID_VALUE, 60, 30},
        {0x7005, 19, AL_INVALID_VALUE, 60, 30},
        {0x7005, 60, AL_NO_ERROR, 60, 60},
        {0x7004, 40, AL_NO_ERROR, 40, 60},  // the fill stays stored
        {0x7004, 300, AL_NO_ERROR, 300, 60},
        {0x7004, 20, AL_NO_ERROR, 20, 60},
        {0x7005, 20, AL_NO_ERROR, 20, 20},
        {0x7006, 50, AL_INVALID_ENUM, 20, 20},
    };
    for (const Case& s : steps) {
        SCOPED_TRACE(testing::Message() << std::hex << s.parameter << std::dec << " " << s.value);
        alcMrvSetInteger(s.parameter, s.value);
        EXPECT_EQ(alGetError(), s.error);
        EXPECT_EQ(outputBufferMs(), s.duration);
        EXPECT_EQ(minimumFillSettingMs(), s.fill);
    }
    // With a duration of 30 below a stored fill of 40, the effective fill is 30.
    alcMrvSetInteger(0x7004, 40);
    alcMrvSetInteger(0x7005, 40);
    alcMrvSetInteger(0x7004, 30);
    EXPECT_EQ(effectiveMinimumFillMs(), 30) << "contexts use the duration when it is the lower";
    // Without a context, both calls are ignored: 10 is below the range anyway, and the duration
    // stays 30.
    alcMakeContextCurrent(nullptr);
    alcMrvSetInteger(0x7006, 50);
    alcMrvSetInteger(0x7004, 10);
    EXPECT_EQ(outputBufferMs(), 30);
}

} // namespace
} // namespace mrv::test
