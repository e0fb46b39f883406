// The shipped DSOUND.dll itself: its version block (the configuration tool
// recognises its own proxy by the maker's name in LegalCopyright) and its
// twelve exports at the system DirectSound's ordinals.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

namespace {

// QUILLON_DLL is a narrow string. It is widened by copying char by char, which is correct only for
// ASCII paths.
std::wstring productPath() {
    std::string p = QUILLON_DLL;
    return std::wstring(p.begin(), p.end());
}

std::wstring versionString(const std::vector<BYTE>& block, const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT size = 0;
    // The key is US English (0409) with code page 1252 (04E4), which must match the translation
    // checked below.
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904E4\\") + name;
    if (!VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &size) || value == nullptr)
        return L"(missing)";
    return value;
}

TEST(Product, VersionBlockNamesTheMaker) {
    const std::wstring path = productPath();
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    WORD* translation = nullptr;
    UINT n = 0;
    // n counts bytes; each language and code-page pair is two WORDs, so at least 4 bytes means one
    // entry.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &n));
    ASSERT_GE(n, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1252);
    std::wstring legal = versionString(block, L"LegalCopyright");
    // Upper-casing makes the maker-name match ignore case.
    std::transform(legal.begin(), legal.end(), legal.begin(), [](wchar_t c) { return std::towupper(c); });
    EXPECT_NE(legal.find(L"MARVOTH"), std::wstring::npos);
    EXPECT_EQ(versionString(block, L"FileVersion"), L"1.0.0.1");
    EXPECT_EQ(versionString(block, L"ProductVersion"), L"1.0.0.1");
    EXPECT_EQ(versionString(block, L"InternalName"), L"Quillon.dll");
    EXPECT_EQ(versionString(block, L"OriginalFilename"), L"Quillon.dll");
}

TEST(Product, ExportsAtTheSystemOrdinals) {
    HMODULE dll = LoadLibraryW(productPath().c_str());
    ASSERT_NE(dll, nullptr);
    const char* names[12] = {"DirectSoundCreate",        "DirectSoundEnumerateA",        "DirectSoundEnumerateW",
                             "DllCanUnloadNow",          "DllGetClassObject",            "DirectSoundCaptureCreate",
                             "DirectSoundCaptureEnumerateA", "DirectSoundCaptureEnumerateW", "GetDeviceID",
                             "DirectSoundFullDuplexCreate", "DirectSoundCreate8",          "DirectSoundCaptureCreate8"};
    // Ordinals 1 to 12 follow the array's order. Each name must resolve, and its ordinal must give
    // the same address.
    for (int ordinal = 1; ordinal <= 12; ++ordinal) {
        FARPROC byName = GetProcAddress(dll, names[ordinal - 1]);
        EXPECT_NE(byName, nullptr) << names[ordinal - 1];
        EXPECT_EQ(GetProcAddress(dll, MAKEINTRESOURCEA(ordinal)), byName) << "ordinal " << ordinal;
    }
    // No export exists past the twelfth ordinal.
    EXPECT_EQ(GetProcAddress(dll, MAKEINTRESOURCEA(13)), nullptr);
    // Pinned at its first attach: freeing it leaves it in the process.
    FreeLibrary(dll);
    // The module is still mapped after FreeLibrary, which shows it was pinned.
    EXPECT_NE(GetModuleHandleW(productPath().c_str()), nullptr);
}

} // namespace
