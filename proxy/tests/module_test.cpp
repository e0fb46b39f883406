// The module: the loader's reference count, the exports' argument checks,
// the class factories and QueryInterface, capture objects.
#include "proxy/objects.h"
#include "proxy/tests/proxy_fixture.h"

namespace quillon::test {
namespace {

using Module = ProxyTest;

// Enumeration callback: adds one to the int its context points to for each device reported, and
// returns TRUE so enumeration runs to the end.
BOOL CALLBACK countW(LPGUID, LPCWSTR, LPCWSTR, LPVOID n) {
    ++*static_cast<int*>(n);
    return TRUE;
}

// The export loads the library at fakePath_, forwards the call and hands back its result
// untouched. The callback must see the two devices it reports. No device object is left
// afterwards, so the loader count drops back to zero and the library is unloaded.
TEST_F(Module, ForwardingExportReturnsTheSystemResultAndFreesTheLibraryAfterwards) {
    int seen = 0;
    EXPECT_EQ(DirectSoundEnumerateW(countW, &seen), 0x12345) << "the fake's own result, unchanged";
    EXPECT_EQ(seen, 2);
    EXPECT_FALSE(systemLoaded()) << "no device object: the system library is freed again";
    EXPECT_EQ(CSystemDirectSound::refCount(), 0);
}

// Each device object holds one loader reference. Releasing a leaves b holding the library;
// releasing b takes the count to zero and unloads it. Creating c afterwards must load it again
// from that empty state.
TEST_F(Module, DeviceObjectsKeepTheSystemLibraryLoaded) {
    Ptr<IDirectSound8> a, b;
    ASSERT_EQ(DirectSoundCreate8(nullptr, a.out(), nullptr), S_OK);
    ASSERT_EQ(DirectSoundCreate8(nullptr, b.out(), nullptr), S_OK);
    EXPECT_TRUE(systemLoaded());
    a.reset();
    EXPECT_TRUE(systemLoaded());
    b.reset();
    EXPECT_FALSE(systemLoaded());
    EXPECT_EQ(CSystemDirectSound::refCount(), 0);
    Ptr<IDirectSound8> c;
    ASSERT_EQ(DirectSoundCreate8(nullptr, c.out(), nullptr), S_OK) << "a third creation loads it again";
    EXPECT_TRUE(systemLoaded());
}

// A non-null outer object, or a null out pointer, makes each creation export answer E_INVALIDARG.
// Afterwards the count is zero and the library unloaded, so a refused call keeps no reference.
TEST_F(Module, CreationExportsRefuseAnOuterObjectAndANullOutPointer) {
    Ptr<IDirectSound8> ds;
    IDirectSound8* raw = reinterpret_cast<IDirectSound8*>(1);
    EXPECT_EQ(DirectSoundCreate8(nullptr, &raw, reinterpret_cast<IUnknown*>(&raw)), E_INVALIDARG);
    EXPECT_EQ(DirectSoundCreate8(nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(DirectSoundCreate(nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(DirectSoundCaptureCreate8(nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(CSystemDirectSound::refCount(), 0) << "the loader count is back where it was";
    EXPECT_FALSE(systemLoaded());
}

// The partial library lacks one entry point. Loading fails as a whole, so creation, enumeration
// and GetDeviceID all answer E_FAIL, and the library is not left loaded.
TEST_F(Module, ASystemLibraryWithoutOneEntryPointFailsEveryExport) {
    TearDown();
    start("", L"spy_oal_eax.dll", L"fake_dsound_partial.dll");
    Ptr<IDirectSound8> ds;
    EXPECT_EQ(DirectSoundCreate8(nullptr, ds.out(), nullptr), E_FAIL);
    int seen = 0;
    EXPECT_EQ(DirectSoundEnumerateW(countW, &seen), E_FAIL);
    GUID g;
    EXPECT_EQ(GetDeviceID(&DSDEVID_DefaultPlayback, &g), E_FAIL);
    EXPECT_FALSE(systemLoaded());
}

TEST_F(Module, TheProxyNeverTakesItselfForTheSystemLibrary) {
    // Here the proxy's code lives in the test program: offered as the
    // system library, it is refused instead of forwarding to itself.
    std::wstring self = besideProgram(L"quillon_tests.exe");
    // The fixture's path is set back at the end so that TearDown and later tests find fakePath_
    // again.
    CSystemDirectSound::SetPathForTesting(self.c_str());
    Ptr<IDirectSound8> ds;
    EXPECT_EQ(DirectSoundCreate8(nullptr, ds.out(), nullptr), E_FAIL);
    int seen = 0;
    EXPECT_EQ(DirectSoundEnumerateW(countW, &seen), E_FAIL);
    // The callback never ran: the library is refused before anything is forwarded.
    EXPECT_EQ(seen, 0);
    CSystemDirectSound::SetPathForTesting(fakePath_.c_str());
}

TEST_F(Module, ClassFactoriesMakeUninitialisedObjects) {
    Ptr<IClassFactory> factory;
    // A null out pointer is refused with E_POINTER before the class is looked at. An unknown class
    // gives CLASS_E_CLASSNOTAVAILABLE and leaves the output null.
    EXPECT_EQ(DllGetClassObject(CLSID_DirectSound8, IID_IClassFactory, nullptr), E_POINTER);
    GUID unknown = {1, 2, 3, {4}};
    EXPECT_EQ(DllGetClassObject(unknown, IID_IClassFactory, factory.outv()), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory.p, nullptr);
    ASSERT_EQ(DllGetClassObject(CLSID_DirectSound8, IID_IClassFactory, factory.outv()), S_OK);
    Ptr<IDirectSound8> ds;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDirectSound8, ds.outv()), S_OK);
    // While an object made by the factory lives, the module must report it cannot unload.
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    auto caps = sized<DSCAPS>();
    // Factory objects start uninitialised: GetCaps refuses until one Initialize succeeds, and a
    // second Initialize is refused. The capture object below follows the same rule.
    EXPECT_EQ(ds->GetCaps(&caps), DSERR_UNINITIALIZED);
    EXPECT_EQ(ds->Initialize(nullptr), S_OK);
    EXPECT_EQ(ds->GetCaps(&caps), S_OK);
    EXPECT_EQ(ds->Initialize(nullptr), DSERR_ALREADYINITIALIZED);

    Ptr<IClassFactory> captureFactory;
    ASSERT_EQ(DllGetClassObject(CLSID_DirectSoundCapture, IID_IClassFactory, captureFactory.outv()), S_OK);
    Ptr<IDirectSoundCapture> capture;
    ASSERT_EQ(captureFactory->CreateInstance(nullptr, IID_IDirectSoundCapture, capture.outv()), S_OK);
    auto ccaps = sized<DSCCAPS>();
    EXPECT_EQ(capture->GetCaps(&ccaps), DSERR_UNINITIALIZED);
    EXPECT_EQ(capture->Initialize(nullptr), S_OK);
    EXPECT_EQ(capture->GetCaps(&ccaps), S_OK);
    EXPECT_EQ(capture->Initialize(nullptr), DSERR_ALREADYINITIALIZED);
    Ptr<IUnknown> outer;
    // Any non-null outer object asks for aggregation, which the factory refuses.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(&ds), IID_IUnknown, outer.outv()),
              CLASS_E_NOAGGREGATION);
    ds.reset();
    capture.reset();
    factory.reset();
    captureFactory.reset();
    // With every object and both factories released, nothing holds the module, so it may unload.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(Module, QueryInterfaceNullsItsOutputAndRefusesWhatTheObjectDoesNotOffer) {
    Ptr<IDirectSound8> ds;
    ASSERT_EQ(DirectSoundCreate8(nullptr, ds.out(), nullptr), S_OK);
    // The output starts at a non-null sentinel, so the test can see QueryInterface clear it on
    // failure.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(ds->QueryInterface(IID_IDirectSoundBuffer, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    Ptr<IDirectSound> ds7;
    ASSERT_EQ(DirectSoundCreate(nullptr, ds7.out(), nullptr), S_OK);
    // An object made by DirectSoundCreate offers only the older interface, not IDirectSound8.
    EXPECT_EQ(ds7->QueryInterface(IID_IDirectSound8, &out), E_NOINTERFACE);
    // One identity: IUnknown is the same pointer through every view.
    Ptr<IUnknown> a, b, c;
    ASSERT_EQ(ds->QueryInterface(IID_IUnknown, a.outv()), S_OK);
    ASSERT_EQ(a->QueryInterface(IID_IDirectSound8, b.outv()), S_OK);
    ASSERT_EQ(b->QueryInterface(IID_IUnknown, c.outv()), S_OK);
    EXPECT_EQ(a.p, c.p) << "one identity";
    // The IDirectSound8 view reached through IUnknown is the very pointer DirectSoundCreate8
    // returned.
    EXPECT_EQ(static_cast<void*>(b.p), static_cast<void*>(ds.p));
}

TEST_F(Module, CaptureObjectsPassThrough) {
    Ptr<IDirectSoundCapture> capture;
    ASSERT_EQ(DirectSoundCaptureCreate8(nullptr, capture.out(), nullptr), S_OK);
    auto caps = sized<DSCCAPS>();
    EXPECT_EQ(capture->GetCaps(&caps), S_OK);
    auto d = sized<DSCBUFFERDESC>();
    Ptr<IDirectSoundCaptureBuffer> buffer;
    // The capture object forwards to the system object and returns its error as it is.
    EXPECT_EQ(capture->CreateCaptureBuffer(&d, buffer.out(), nullptr), DSERR_NODRIVER) << "the fake's answer";
    Ptr<IDirectSoundFullDuplex> duplex;
    IDirectSoundCaptureBuffer8* cb = nullptr;
    IDirectSoundBuffer8* rb = nullptr;
    auto rd = sized<DSBUFFERDESC>();
    EXPECT_EQ(DirectSoundFullDuplexCreate(nullptr, nullptr, &d, &rd, nullptr, DSSCL_PRIORITY, duplex.out(), &cb, &rb,
                                          nullptr),
              DSERR_NODRIVER);
    // A failed full-duplex creation leaves the out pointer null.
    EXPECT_EQ(duplex.p, nullptr);
    // A null capture description is refused before forwarding.
    EXPECT_EQ(DirectSoundFullDuplexCreate(nullptr, nullptr, nullptr, &rd, nullptr, 0, duplex.out(), &cb, &rb, nullptr),
              E_INVALIDARG);
    capture.reset();
    // Releasing the last capture object frees the system library, just as device objects do.
    EXPECT_FALSE(systemLoaded());
}

} // namespace
} // namespace quillon::test
