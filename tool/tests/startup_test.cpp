// Command-line switches, the system gate and the numeric fields.
#include <gtest/gtest.h>

#include "tool/fields.h"
#include "tool/startup.h"

namespace echora {
namespace {

// A switch counts when it is a whole token made of '/' or '-' and the letter, in either case.
// Tokens may be separated by spaces, tabs or newlines, and a quoted program path comes before
// them.
TEST(CommandLine, Switches) {
    struct Row {
        const wchar_t* line;
        bool q;
        bool u;
    } rows[] = {
        {L"3DEchora.exe", false, false},
        {L"3DEchora.exe /q", true, false},
        {L"3DEchora.exe /Q", true, false},
        {L"3DEchora.exe -q", true, false},
        {L"\"C:\\Program Files\\3DEchora.exe\" /u", false, true},
        {L"3DEchora.exe something\t-U", false, true},   // second argument, tab separated
        {L"3DEchora.exe\n/u\n", false, true},
        {L"3DEchora.exe /quit", false, false},           // whole tokens only
        {L"3DEchora.exe q u", false, false},
        {L"3DEchora.exe /q /u", true, true},
        {L"", false, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(HasSwitch(r.line, L'q'), r.q) << r.line;
        EXPECT_EQ(HasSwitch(r.line, L'u'), r.u) << r.line;
    }
}

// The gate accepts only the NT platform with major version 6 or above. A 9x-family report is
// refused even when it claims version 6.0.
TEST(SystemGate, VistaAndLaterStartOlderAreToldWhy) {
    const std::wstring told =
        L"3D Echora needs Windows Vista or a later version of Windows. It does not run on this version of Windows.";
    struct Row {
        DWORD platform, major, minor;
        bool ok;
    } rows[] = {
        {VER_PLATFORM_WIN32_NT, 6, 0, true},       {VER_PLATFORM_WIN32_NT, 6, 1, true},
        {VER_PLATFORM_WIN32_NT, 6, 2, true},       {VER_PLATFORM_WIN32_NT, 6, 3, true},
        {VER_PLATFORM_WIN32_NT, 10, 0, true},      {VER_PLATFORM_WIN32_NT, 5, 1, false},
        {VER_PLATFORM_WIN32_NT, 5, 2, false},      {VER_PLATFORM_WIN32_WINDOWS, 6, 0, false},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 90, false},
    };
    // StartRefusal reads its text through the language object. This object is left at its default
    // language, and its text is compared with `told`.
    CLanguageCtrl language;
    for (const auto& r : rows) {
        OSVERSIONINFOEXW v{};
        v.dwOSVersionInfoSize = sizeof(v);
        v.dwPlatformId = r.platform;
        v.dwMajorVersion = r.major;
        v.dwMinorVersion = r.minor;
        EXPECT_EQ(IsSupportedSystem(&v), r.ok) << r.platform << " " << r.major << "." << r.minor;
        // A supported system gets an empty refusal, while every refused one gets the same single
        // text.
        EXPECT_EQ(StartRefusal(&v, language), r.ok ? L"" : told) << r.platform << " " << r.major << "." << r.minor;
    }
    // A system that cannot be asked is not taken for a supported one.
    EXPECT_FALSE(IsSupportedSystem(nullptr));
    EXPECT_EQ(StartRefusal(nullptr, language), told);
}

// A field is valid only if it holds plain ASCII digits, with no sign and no spaces, and its value
// falls inside the range, limits included. Leading zeros are allowed, as "007" shows.
TEST(Fields, WholeNumbersInRangeOnly) {
    struct Row {
        const wchar_t* text;
        FieldRange range;
        bool ok;
    } rows[] = {
        {L"0", kMaxBuffersRange, true},      {L"64", kMaxBuffersRange, true},
        {L"65", kMaxBuffersRange, false},    {L"", kMaxBuffersRange, false},
        {L"-1", kMaxBuffersRange, false},    {L"12abc", kMaxBuffersRange, false},
        {L" 12", kMaxBuffersRange, false},   {L"1 2", kMaxBuffersRange, false},
        {L"+5", kMaxBuffersRange, false},    {L"007", kMaxBuffersRange, true},
        {L"4294967297", kMaxBuffersRange, false},  // wraps to 1 in 32 bits
        {L"99999999999", kMaxBuffersRange, false},
        {L"19", kLowestBufferSizeRange, false}, {L"20", kLowestBufferSizeRange, true},
        {L"60", kLowestBufferSizeRange, true},  {L"100", kLowestBufferSizeRange, false},
        {L"9", kBufferSizeRange, false},     {L"30", kBufferSizeRange, true},
        {L"2", kBufferNumberRange, false},   {L"20", kBufferNumberRange, true},
        {L"\x0663", kMaxBuffersRange, false},  // an Arabic-Indic digit is not a decimal digit here
    };
    // PrintToString quotes the wide text so that a failing row shows exactly which characters it
    // held.
    for (const auto& r : rows) EXPECT_EQ(IsValidField(r.text, r.range), r.ok) << "'" << testing::PrintToString(std::wstring(r.text)) << "'";
}

}  // namespace
}  // namespace echora
