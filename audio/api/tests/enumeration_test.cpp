// Endpoint enumeration, device naming and the device strings.
#include "audio/api/tests/api_fixture.h"

#include <cstring>
#include <thread>

namespace mrv::test {
namespace {

using EnumerationTest = ApiTest;

// Endpoint order decides the render list: {r1} (GUID 1, "A") comes before {r2} (GUID 2, "B"), even
// though DirectSound reports B first.
TEST_F(EnumerationTest, RenderListFollowsEndpointOrderWithDirectSoundNames) {
    os::host::addEndpoint(endpoint(L"{r1}", true, 1));
    // This capture endpoint has GUID 3, so it shows up only in the capture list, as "Mic".
    os::host::addEndpoint(endpoint(L"{c1}", false, 3));
    os::host::addEndpoint(endpoint(L"{r2}", true, 2));
    // DirectSound reports in its own order; names go by GUID.
    os::host::setDirectSound(true, {dsDevice(0, "Primary Sound Driver"), dsDevice(2, "B"), dsDevice(1, "A")},
                             {dsDevice(0, "Primary Capture Driver"), dsDevice(3, "Mic")});
    const char* list = alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
    ASSERT_NE(list, nullptr);
    // sizeof expected is 5, because the literal adds its own terminator: 'A', 0, 'B', 0, 0. The
    // memcmp therefore also checks the empty string that ends the list.
    const char expected[] = "A\0B\0";  // then the terminating empty string
    EXPECT_EQ(std::memcmp(list, expected, sizeof expected), 0);
    // Every byte from index 5 up to kNameListBytes must be zero, so nothing from an earlier or
    // longer list is left after the terminator.
    for (std::size_t i = sizeof expected; i < kNameListBytes; ++i) ASSERT_EQ(list[i], '\0') << i;
    // The default is the first GUID DirectSound reports after the primary.
    EXPECT_STREQ(alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER), "B");
    // The primary capture driver (GUID 0) is left out of the capture list, just as the primary
    // render driver is left out of the render list.
    EXPECT_EQ(splitNameList(alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER)), std::vector<std::string>{"Mic"});
    EXPECT_STREQ(alcGetString(nullptr, ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER), "Mic");
}

// {r9} comes first in endpoint order but has a GUID that DirectSound never reports, so it has no
// name.
TEST_F(EnumerationTest, UnnamedEndpointIsListedNowhereAndDefaultOnlyWhenFirst) {
    os::host::addEndpoint(endpoint(L"{r9}", true, 9));  // DirectSound does not know it
    os::host::addEndpoint(endpoint(L"{r1}", true, 1));
    os::host::setDirectSound(true, {dsDevice(0, "Primary"), dsDevice(7, "Elsewhere"), dsDevice(1, "A")}, {});
    // Only {r1} has a DirectSound name, so only "A" is listed.
    EXPECT_EQ(splitNameList(alcGetString(nullptr, ALC_DEVICE_SPECIFIER)), std::vector<std::string>{"A"});
    // The default GUID (7) matches no device: the first device is the default.
    EXPECT_STREQ(alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER), "");
    // The empty name finds that first, unnamed device.
    EXPECT_EQ(findDeviceByName(""), deviceLists().render.front());
    // A null name opens the first device, which here is the unnamed {r9}.
    ALCdevice* d = alcOpenDevice(nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(deviceOf(d)->EndpointId(), L"{r9}");
}

// DirectSound lists "Second" (GUID 2) first after the primary, so both a null name and the default
// name must open {r2}.
TEST_F(EnumerationTest, DefaultDevicePicksTheDefaultGuid) {
    os::host::addEndpoint(endpoint(L"{r1}", true, 1));
    os::host::addEndpoint(endpoint(L"{r2}", true, 2));
    os::host::setDirectSound(true, {dsDevice(0, "Primary"), dsDevice(2, "Second"), dsDevice(1, "First")}, {});
    ALCdevice* byNull = alcOpenDevice(nullptr);
    ALCdevice* byName = alcOpenDevice(alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER));
    ASSERT_NE(byNull, nullptr);
    // Opening the same endpoint twice returns the same handle.
    EXPECT_EQ(byNull, byName);
    EXPECT_EQ(deviceOf(byNull)->EndpointId(), L"{r2}");
}

TEST_F(EnumerationTest, NamesAreMatchedExactly) {
    os::host::addEndpoint(endpoint(L"{r1}", true, 1));
    os::host::setDirectSound(true, {dsDevice(1, "Speakers")}, {});
    // Before enumerateDevicesOnce has run there are no devices, so refreshing names finds nothing.
    refreshDeviceNames();  // nothing enumerated yet: no devices
    EXPECT_EQ(findDeviceByName("Speakers"), nullptr);
    enumerateDevicesOnce();
    refreshDeviceNames();
    EXPECT_NE(findDeviceByName("Speakers"), nullptr);
    // Matching is exact. A different case, a trailing space or a prefix each fail.
    EXPECT_EQ(findDeviceByName("speakers"), nullptr);
    EXPECT_EQ(findDeviceByName("Speakers "), nullptr);
    EXPECT_EQ(findDeviceByName("Speaker"), nullptr);
}

TEST_F(EnumerationTest, OnlyVersionSixRenders) {
    for (uint32_t major : {5u, 10u}) {
        // SetUp runs again at the start of each pass, before the endpoint and the DirectSound list
        // are added anew.
        SetUp();
        os::host::addEndpoint(endpoint(L"{r1}", true, 1));
        os::host::setDirectSound(true, {dsDevice(1, "Speakers")}, {});
        // Versions 5 and 10 both fall on either side of 6. Each must yield empty name strings and
        // refuse to open a device, by name or by null.
        os::host::setOsVersion(major, 0);
        EXPECT_EQ(alcGetString(nullptr, ALC_DEVICE_SPECIFIER)[0], '\0') << major;
        EXPECT_EQ(alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER)[0], '\0') << major;
        EXPECT_EQ(alcOpenDevice("Speakers"), nullptr) << major;
        EXPECT_EQ(alcOpenDevice(nullptr), nullptr) << major;
        EXPECT_EQ(os::host::directSoundCalls(), 0) << "DirectSound is not asked off version 6";
    }
}

// A failed version query makes enumeration return false and leaves no devices. The next call
// retries it, and once it succeeds, later calls return true without enumerating again.
TEST_F(EnumerationTest, EnumerationRunsOnceAndFailedVersionQueryRetries) {
    os::host::failOsVersionQuery(true);
    os::host::addEndpoint(endpoint(L"{r1}", true, 1));
    os::host::setDirectSound(true, {dsDevice(1, "A")}, {});
    EXPECT_FALSE(enumerateDevicesOnce());
    EXPECT_EQ(alcGetString(nullptr, ALC_DEVICE_SPECIFIER)[0], '\0');
    os::host::failOsVersionQuery(false);
    EXPECT_TRUE(enumerateDevicesOnce());
    // Endpoints added later are never seen.
    os::host::addEndpoint(endpoint(L"{r2}", true, 2));
    os::host::setDirectSound(true, {dsDevice(1, "A"), dsDevice(2, "B")}, {});
    // This returns true, yet the list still holds only "A", because {r2} was added after the one
    // enumeration.
    EXPECT_TRUE(enumerateDevicesOnce());
    EXPECT_EQ(splitNameList(alcGetString(nullptr, ALC_DEVICE_SPECIFIER)), std::vector<std::string>{"A"});
}

TEST_F(EnumerationTest, FailedCollectionLeavesNoDevices) {
    os::host::addEndpoint(endpoint(L"{r1}", true, 1));
    os::host::setDirectSound(true, {dsDevice(1, "A")}, {});
    // With the endpoint list made to fail, enumeration still reports true but leaves the render
    // list empty.
    os::host::failEndpointList(false, true);
    EXPECT_TRUE(enumerateDevicesOnce());
    // deviceLists is read only while deviceListLock is held.
    os::CLockHold hold(deviceListLock());
    EXPECT_TRUE(deviceLists().render.empty());
}

// The endpoint with GUID 0 is kept as a device without a GUID. The unplugged endpoint is kept too,
// and the disabled one is dropped, which leaves 2 devices.
TEST_F(EnumerationTest, EndpointsWithoutGuidAreTakenAndUnpluggedListed) {
    os::host::addEndpoint(endpoint(L"{r0}", true, 0));
    os::host::addEndpoint(endpoint(L"{r1}", true, 1, os::kEndpointUnplugged));
    os::host::addEndpoint(endpoint(L"{r2}", true, 2, os::kEndpointDisabled));
    EXPECT_TRUE(enumerateDevicesOnce());
    os::CLockHold hold(deviceListLock());
    ASSERT_EQ(deviceLists().render.size(), 2u);
    EXPECT_FALSE(deviceLists().render[0]->HasGuid());
    EXPECT_EQ(deviceLists().render[1]->EndpointId(), L"{r1}");
    EXPECT_TRUE(deviceLists().render[1]->IsRender());
}

TEST_F(EnumerationTest, MissingDirectSoundLeavesNamesAsTheyWere) {
    os::host::addEndpoint(endpoint(L"{r1}", true, 1));
    os::host::setDirectSound(true, {dsDevice(1, "A")}, {});
    EXPECT_STREQ(alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER), "A");
    // With DirectSound unavailable, the names from the earlier query stay in place.
    os::host::setDirectSound(false, {}, {});
    EXPECT_EQ(splitNameList(alcGetString(nullptr, ALC_DEVICE_SPECIFIER)), std::vector<std::string>{"A"});
    // A null description changes nothing either.
    os::host::setDirectSound(true, {dsDevice(1, nullptr)}, {});
    EXPECT_EQ(splitNameList(alcGetString(nullptr, ALC_DEVICE_SPECIFIER)), std::vector<std::string>{"A"});
}

// The 1500-character name is listed. The 600-character name would not fit after it, so the list
// ends there and "C" is left out as well.
TEST_F(EnumerationTest, ANameThatWouldNotFitEndsTheList) {
    std::string big(1500, 'x'), second(600, 'y');
    os::host::addEndpoint(endpoint(L"{r1}", true, 1));
    os::host::addEndpoint(endpoint(L"{r2}", true, 2));
    os::host::addEndpoint(endpoint(L"{r3}", true, 3));
    os::host::setDirectSound(true, {dsDevice(1, big.c_str()), dsDevice(2, second.c_str()), dsDevice(3, "C")}, {});
    const char* list = alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
    EXPECT_EQ(splitNameList(list), std::vector<std::string>{big});
    // The default name buffer holds 511 characters and its terminator.
    EXPECT_EQ(std::strlen(alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER)), 511u);
}

// A device name handed out stays readable and unchanged while the library is
// loaded, even when DirectSound renames the device afterwards.
TEST_F(EnumerationTest, DeviceNamePointersStayValid) {
    os::host::addEndpoint(endpoint(L"{r1}", true, 1));
    os::host::setDirectSound(true, {dsDevice(1, "Old name")}, {});
    // The pointer returned for device d must keep reading "Old name" after the rename. A fresh
    // query returns the new name.
    ALCdevice* d = alcOpenDevice("Old name");
    ASSERT_NE(d, nullptr);
    const char* name = alcGetString(d, ALC_DEVICE_SPECIFIER);
    ASSERT_NE(name, nullptr);
    os::host::setDirectSound(true, {dsDevice(1, "A new and much longer name than before")}, {});
    EXPECT_STREQ(alcGetString(nullptr, ALC_DEFAULT_DEVICE_SPECIFIER), "A new and much longer name than before");
    EXPECT_STREQ(name, "Old name");
    EXPECT_STREQ(alcGetString(d, ALC_DEVICE_SPECIFIER), "A new and much longer name than before");
}

// Eight threads open devices at the same time, even indices "B" and odd ones "A". Every even
// result must equal opened[0] and every odd one opened[1], and only two render devices may exist
// afterwards.
TEST_F(EnumerationTest, ConcurrentFirstCallersShareOneEnumeration) {
    os::host::addEndpoint(endpoint(L"{r1}", true, 1));
    os::host::addEndpoint(endpoint(L"{r2}", true, 2));
    os::host::setDirectSound(true, {dsDevice(1, "A"), dsDevice(2, "B")}, {});
    std::vector<std::thread> threads;
    std::vector<ALCdevice*> opened(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { opened[i] = alcOpenDevice(i % 2 ? "A" : "B"); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(opened[i], opened[i % 2]) << i;
    EXPECT_NE(opened[0], opened[1]);
    os::CLockHold hold(deviceListLock());
    EXPECT_EQ(deviceLists().render.size(), 2u);
}

} // namespace
} // namespace mrv::test
