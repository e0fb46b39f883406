// The game list and the game-folder installer, on real folders and files.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tool/common.h"
#include "tool/warning_dlg.h"

namespace echora {
namespace {

// Returns the folder of the running test program, where the probe_*.dll files sit: everything
// before the last slash or backslash.
std::wstring ExeFolder() {
    wchar_t buf[MAX_PATH];
    GetModuleFileNameW(nullptr, buf, MAX_PATH);
    std::wstring p = buf;
    return p.substr(0, p.find_last_of(L"\\/"));
}

bool Exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Returns the whole file as bytes, or empty when it cannot be opened. Resizing to the count read
// drops anything a short read did not fill.
std::string ReadBytes(const std::wstring& p) {
    HANDLE f = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return {};
    std::string s(GetFileSize(f, nullptr), '\0');
    DWORD got = 0;
    if (!s.empty()) ReadFile(f, s.data(), static_cast<DWORD>(s.size()), &got, nullptr);
    CloseHandle(f);
    s.resize(got);
    return s;
}

// CREATE_ALWAYS replaces any file of that name. On failure the ASSERT ends only this helper, and
// the calling test goes on.
void WriteBytes(const std::wstring& p, const std::string& s) {
    HANDLE f = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    WriteFile(f, s.data(), static_cast<DWORD>(s.size()), &put, nullptr);
    CloseHandle(f);
}

// Prefixes U+FEFF, so on little-endian Windows the file starts with FF FE and the profile
// functions read it as UTF-16 text.
void WriteUtf16(const std::wstring& p, const std::wstring& text) {
    std::wstring all = L"\xFEFF" + text;
    WriteBytes(p, std::string(reinterpret_cast<const char*>(all.data()), all.size() * 2));
}

// "own" is what the tool folder ships as DSOUND.dll and is judged kOurs. "foreign" and "plain" are
// judged kForeign, and "plain" carries no version block.
std::string ProbeBytes(const wchar_t* kind) { return ReadBytes(ExeFolder() + L"\\probe_" + kind + L".dll"); }

// A tool folder holding the two proxy files (our proxy's version block as
// DSOUND.dll) and game folders beside it, fresh for each test.
class Installer : public testing::Test {
protected:
    // Each test gets its own root in the temp folder, named from the process id, a running counter
    // and the test name, so runs and tests do not share folders. The test name is widened char by
    // char.
    void SetUp() override {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        static int counter = 0;
        root_ = std::wstring(tmp) + L"echora_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                std::to_wstring(++counter) + L"_" +
                std::wstring(testing::UnitTest::GetInstance()->current_test_info()->name(),
                             testing::UnitTest::GetInstance()->current_test_info()->name() +
                                 strlen(testing::UnitTest::GetInstance()->current_test_info()->name()));
        tool_ = root_ + L"\\tool";
        CreateDirectoryW(root_.c_str(), nullptr);
        CreateDirectoryW(tool_.c_str(), nullptr);
        WriteBytes(tool_ + L"\\DSOUND.dll", ProbeBytes(L"own"));
        WriteBytes(tool_ + L"\\mrv_oal.dll", "audio library");
        // Every question the installer would ask is recorded in asked_ and answered with answer_
        // (IDOK unless a test changes it). Tests can therefore check which prompts would have
        // appeared without any dialog being shown.
        common_.SetAsk([this](int kind) {
            asked_.push_back(kind);
            return answer_;
        });
    }
    void TearDown() override { RemoveTree(root_); }

    // Clears each entry's attributes first, because DeleteFile fails on read-only files, and
    // empties subfolders before removing the folder itself.
    static void RemoveTree(const std::wstring& dir) {
        WIN32_FIND_DATAW d;
        HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &d);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring n = d.cFileName;
                if (n == L"." || n == L"..") continue;
                std::wstring p = dir + L"\\" + n;
                SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(p);
                else DeleteFileW(p.c_str());
            } while (FindNextFileW(h, &d));
            FindClose(h);
        }
        RemoveDirectoryW(dir.c_str());
    }

    // Creates a game folder directly under the root and returns its path; a folder that already
    // exists is reused.
    std::wstring Game(const wchar_t* name) {
        std::wstring p = root_ + L"\\" + name;
        CreateDirectoryW(p.c_str(), nullptr);
        return p;
    }
    // Builds a record with only a name and a folder; every other field keeps CGameRecord's
    // defaults.
    CGameRecord Record(const std::wstring& folder, const wchar_t* name = L"Game") {
        CGameRecord r;
        r.name = name;
        r.path = folder;
        return r;
    }
    std::wstring Ini() const { return tool_ + L"\\3DEchora.ini"; }
    std::wstring Key(const std::wstring& section, const wchar_t* key) {
        wchar_t buf[300] = {};
        GetPrivateProfileStringW(section.c_str(), key, L"<none>", buf, 300, Ini().c_str());
        return buf;
    }

    std::wstring root_, tool_;
    CCommon common_;
    std::vector<int> asked_;
    INT_PTR answer_ = IDOK;
};

// On the first start the seed 3DEchora.dat is copied into 3DEchora.ini as UTF-16, which shows as
// FF FE at the start of the file.
TEST_F(Installer, SeedListIsCopiedOnceAndMadeUtf16) {
    // The seed as shipped is ANSI; a name with a Latin-1 letter must survive.
    WriteBytes(tool_ + L"\\3DEchora.dat", "[Caf\xe9 Racer]\r\nGamePath=C:\\nowhere\r\nEnabled=0\r\n");
    common_.InitToolFolder(tool_);
    std::string list = ReadBytes(Ini());
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(common_.SectionNames(), std::vector<std::wstring>{L"Caf\u00e9 Racer"});

    // A later start keeps the list as it is.
    WritePrivateProfileStringW(L"Caf\u00e9 Racer", L"Enabled", L"1", Ini().c_str());
    // The all-null call flushes the system's cached copy of the file before the second CCommon
    // reads it.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, Ini().c_str());
    CCommon again;
    again.InitToolFolder(tool_);
    EXPECT_EQ(Key(L"Caf\u00e9 Racer", L"Enabled"), L"1");
}

// With neither the list nor the seed present, the section list comes out empty.
TEST_F(Installer, NoListAndNoSeedGiveAnEmptyList) {
    common_.InitToolFolder(tool_);
    EXPECT_TRUE(common_.SectionNames().empty());
}

// A Japanese and Greek name survives the round trip through the list file, which the UTF-16
// storage makes possible.
TEST_F(Installer, NamesOutsideTheAnsiCodePageSurvive) {
    common_.InitToolFolder(tool_);
    CGameRecord r = Record(Game(L"g"), L"\u30b2\u30fc\u30e0 \u03a9");
    common_.WriteRecord(r);
    CCommon again;
    again.InitToolFolder(tool_);
    std::vector<std::unique_ptr<CGameRecord>> got;
    again.LoadGameList([&](std::unique_ptr<CGameRecord> g) { got.push_back(std::move(g)); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]->name, r.name);
    EXPECT_EQ(got[0]->path, r.path);
}

// Of five sections, the four with an existing or empty path load in file order. Gone, whose folder
// is missing, is skipped but kept in the file. RegPath is resolved and written back as GamePath.
// Absent keys take the defaults MAXBUFS 64, OALLOWSIZE 30 and Enabled 0, which are also written
// into the file.
TEST_F(Installer, SectionsBecomeRecordsAndRewriteKeepsUnknownKeys) {
    std::wstring a = Game(L"a"), c = Game(L"c");
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\EchoraTest\\Games", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.c_str()),
                   static_cast<DWORD>((c.size() + 1) * 2));
    RegCloseKey(key);
    WriteUtf16(Ini(), L"[Alpha]\r\nGamePath=" + a + L"\r\nEnabled=1\r\nMAXBUFS=12\r\nCustom=keep me\r\n"
                      L"[Gone]\r\nGamePath=" + root_ + L"\\missing\r\nEnabled=1\r\n"
                      L"[Bare]\r\n"
                      L"[FromRegistry]\r\nRegPath=HKEY_CURRENT_USER\\Software\\EchoraTest\\Games\\InstallDir\r\nEnabled=0\r\n"
                      L"[Defaults]\r\nGamePath=" + a + L"\r\n");
    common_.InitToolFolder(tool_);
    std::vector<std::unique_ptr<CGameRecord>> got;
    common_.LoadGameList([&](std::unique_ptr<CGameRecord> g) { got.push_back(std::move(g)); });
    // The test registry keys are removed right after loading, before the ASSERT below could end
    // the test.
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\EchoraTest\\Games");
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\EchoraTest");

    struct Want {
        const wchar_t* name;
        std::wstring path;
        bool enabled;
        const wchar_t* maxBuffers;
        const wchar_t* lowest;
    } want[] = {
        {L"Alpha", a, true, L"12", L"30"},
        {L"Bare", L"", false, L"64", L"30"},
        {L"FromRegistry", c, false, L"64", L"30"},
        {L"Defaults", a, false, L"64", L"30"},
    };
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i]->name, want[i].name);
        EXPECT_EQ(got[i]->path, want[i].path) << want[i].name;
        EXPECT_EQ(got[i]->enabled, want[i].enabled) << want[i].name;
        EXPECT_EQ(got[i]->maxBuffers, want[i].maxBuffers) << want[i].name;
        EXPECT_EQ(got[i]->lowestBufferSize, want[i].lowest) << want[i].name;
    }
    // Flushes the profile cache so the reads below see what InitToolFolder and LoadGameList wrote.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, Ini().c_str());
    EXPECT_EQ(Key(L"Alpha", L"Custom"), L"keep me");
    EXPECT_EQ(Key(L"Gone", L"Enabled"), L"1");            // skipped, left in the file
    EXPECT_EQ(Key(L"FromRegistry", L"GamePath"), c);      // the resolved folder is stored
    EXPECT_EQ(Key(L"Defaults", L"Enabled"), L"0");
    EXPECT_EQ(Key(L"Defaults", L"MAXBUFS"), L"64");
    EXPECT_EQ(Key(L"Defaults", L"OALLOWSIZE"), L"30");
    EXPECT_EQ(Key(L"Bare", L"GamePath"), L"");
}

// ParseRegistryPath splits at the last backslash: the root and key come before it, the value name
// after it. Only HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER are accepted. One component after the
// root gives an empty key, and a trailing backslash gives an empty value. A rejected text leaves
// root null and both strings empty.
TEST(RegistryPath, Table) {
    struct Row {
        const wchar_t* text;
        bool ok;
        HKEY root;
        const wchar_t* key;
        const wchar_t* value;
    } rows[] = {
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Game\\Path", true, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Maker\\Game", L"Path"},
        {L"HKEY_CURRENT_USER\\Software\\Game\\Install Dir", true, HKEY_CURRENT_USER, L"Software\\Game", L"Install Dir"},
        {L"HKEY_CURRENT_USER\\Folder", true, HKEY_CURRENT_USER, L"", L"Folder"},
        {L"HKEY_CURRENT_USER\\Software\\Game\\", true, HKEY_CURRENT_USER, L"Software\\Game", L""},
        {L"HKEY_CLASSES_ROOT\\x\\y", false, nullptr, L"", L""},
        {L"Software\\Game\\Path", false, nullptr, L"", L""},
    };
    for (const auto& r : rows) {
        RegistryPath p;
        EXPECT_EQ(ParseRegistryPath(r.text, p), r.ok) << r.text;
        EXPECT_EQ(p.root, r.root) << r.text;
        EXPECT_EQ(p.key, r.key) << r.text;
        EXPECT_EQ(p.value, r.value) << r.text;
    }
}

// ReadRegistryPath accepts a REG_SZ naming an existing folder, with or without its stored
// terminator. REG_EXPAND_SZ, REG_BINARY, a 300-character text and an absent value all give false
// and an empty result.
TEST_F(Installer, RegistryValuesMustBeTerminatedStrings) {
    std::wstring folder = Game(L"reg");
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\EchoraTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    auto bytes = [](const std::wstring& s, bool nul) { return static_cast<DWORD>((s.size() + (nul ? 1 : 0)) * 2); };
    RegSetValueExW(key, L"Sz", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()), bytes(folder, true));
    // Stored without its terminator: must still read as exactly the folder.
    RegSetValueExW(key, L"Unterminated", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()), bytes(folder, false));
    RegSetValueExW(key, L"Expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(folder.c_str()), bytes(folder, true));
    RegSetValueExW(key, L"Binary", 0, REG_BINARY, reinterpret_cast<const BYTE*>(folder.c_str()), bytes(folder, true));
    std::wstring gone = root_ + L"\\nothere";
    RegSetValueExW(key, L"Gone", 0, REG_SZ, reinterpret_cast<const BYTE*>(gone.c_str()), bytes(gone, true));
    std::wstring longText(300, L'x');
    RegSetValueExW(key, L"Long", 0, REG_SZ, reinterpret_cast<const BYTE*>(longText.c_str()), bytes(longText, true));
    RegCloseKey(key);

    struct Row {
        const wchar_t* value;
        bool ok;
        std::wstring folder;
    } rows[] = {
        {L"Sz", true, folder},    {L"Unterminated", true, folder}, {L"Expand", false, L""},
        {L"Binary", false, L""},  {L"Gone", false, gone},          {L"Long", false, L""},
        {L"Absent", false, L""},
    };
    for (const auto& r : rows) {
        // Starting from "junk" shows that every row writes its result. The Gone row shows that a
        // nonexistent folder still comes back as text, together with false.
        std::wstring got = L"junk";
        EXPECT_EQ(CCommon::ReadRegistryPath(std::wstring(L"HKEY_CURRENT_USER\\Software\\EchoraTest\\") + r.value, got),
                  r.ok)
            << r.value;
        EXPECT_EQ(got, r.folder) << r.value;
    }
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\EchoraTest");
}

// Probes one game folder with each file in turn: no DSOUND.dll gives kNoDsound, own gives kOurs,
// and foreign and plain give kForeign. The last row is own again, so LastLegalCopyright then holds
// the proxy's text, and a plain file probed right after must clear it.
TEST_F(Installer, ProbeTellsOursFromForeign) {
    common_.InitToolFolder(tool_);
    struct Row {
        const wchar_t* probe;  // nullptr: no DSOUND.dll
        int want;
    } rows[] = {{nullptr, kNoDsound}, {L"own", kOurs}, {L"foreign", kForeign}, {L"plain", kForeign}, {L"own", kOurs}};
    std::wstring g = Game(L"probe");
    for (const auto& r : rows) {
        if (r.probe) WriteBytes(g + L"\\DSOUND.dll", ProbeBytes(r.probe));
        else DeleteFileW((g + L"\\DSOUND.dll").c_str());
        EXPECT_EQ(common_.ProbeExistingDsound(g), r.want) << (r.probe ? r.probe : L"none");
    }
    EXPECT_EQ(common_.LastLegalCopyright(), L"COPYRIGHT (C) MARVOTH");
    // A file without a version block right after our own proxy: no stale text.
    WriteBytes(g + L"\\DSOUND.dll", ProbeBytes(L"plain"));
    EXPECT_EQ(common_.ProbeExistingDsound(g), kForeign);
    EXPECT_EQ(common_.LastLegalCopyright(), L"");
}

// Enable copies the two proxy files from the tool folder and writes MRDSOUND.INI from the record's
// two buffer settings. Disable removes all three and leaves no backup, and neither step asks
// anything.
TEST_F(Installer, EnableWritesThreeFilesAndDisableRemovesThem) {
    common_.InitToolFolder(tool_);
    CGameRecord r = Record(Game(L"g"));
    r.maxBuffers = L"12";
    r.lowestBufferSize = L"45";
    ASSERT_TRUE(common_.ApplyGameState(r, true));
    EXPECT_EQ(ReadBytes(r.path + L"\\DSOUND.dll"), ProbeBytes(L"own"));
    EXPECT_EQ(ReadBytes(r.path + L"\\mrv_oal.dll"), "audio library");
    // Exactly the two keys, in order, under DSOUND.
    std::string ini = ReadBytes(r.path + L"\\MRDSOUND.INI");
    std::string flat;
    // Dropping CR, NUL and bytes of 0x80 and above reduces an ANSI file and a UTF-16 file to the
    // same ASCII text, so the check does not depend on the file's encoding.
    for (char ch : ini)
        if (ch != '\r' && ch != '\0' && static_cast<unsigned char>(ch) < 0x80) flat += ch;
    EXPECT_EQ(flat, "[DSOUND]\nMAXBUFS=12\nOALLOWSIZE=45\n");
    EXPECT_EQ(common_.ProbeExistingDsound(r.path), kOurs);

    ASSERT_TRUE(common_.ApplyGameState(r, false));
    for (const wchar_t* f : {L"DSOUND.dll", L"mrv_oal.dll", L"MRDSOUND.INI", L"DSOUND.dll.3DEchora.bak"})
        EXPECT_FALSE(Exists(r.path + L"\\" + f)) << f;
    EXPECT_TRUE(asked_.empty());
}

// ConfirmReplace asks kForeignDsound once for a foreign DSOUND.dll and follows the answer. Enable
// then keeps the foreign file as DSOUND.dll.3DEchora.bak, and Disable puts it back.
TEST_F(Installer, ForeignDsoundIsKeptAndPutBack) {
    common_.InitToolFolder(tool_);
    CGameRecord r = Record(Game(L"g"));
    WriteBytes(r.path + L"\\DSOUND.dll", ProbeBytes(L"foreign"));

    answer_ = IDCANCEL;
    EXPECT_FALSE(common_.ConfirmReplace(r.path));
    EXPECT_EQ(asked_, std::vector<int>{kForeignDsound});
    answer_ = IDOK;
    EXPECT_TRUE(common_.ConfirmReplace(r.path));

    ASSERT_TRUE(common_.ApplyGameState(r, true));
    EXPECT_EQ(ReadBytes(r.path + L"\\DSOUND.dll"), ProbeBytes(L"own"));
    EXPECT_EQ(ReadBytes(r.path + L"\\DSOUND.dll.3DEchora.bak"), ProbeBytes(L"foreign"));
    ASSERT_TRUE(common_.ApplyGameState(r, false));
    EXPECT_EQ(ReadBytes(r.path + L"\\DSOUND.dll"), ProbeBytes(L"foreign"));
    EXPECT_FALSE(Exists(r.path + L"\\DSOUND.dll.3DEchora.bak"));
    EXPECT_FALSE(Exists(r.path + L"\\mrv_oal.dll"));
}

// Disable deletes a DSOUND.dll only when it is judged as the tool's own; mrv_oal.dll and
// MRDSOUND.INI are removed either way.
TEST_F(Installer, RemovalDeletesOnlyOurOwnDsound) {
    common_.InitToolFolder(tool_);
    CGameRecord r = Record(Game(L"g"));
    ASSERT_TRUE(common_.ApplyGameState(r, true));
    // The game's own installer put its DSOUND.dll back over ours meanwhile.
    WriteBytes(r.path + L"\\DSOUND.dll", ProbeBytes(L"plain"));
    ASSERT_TRUE(common_.ApplyGameState(r, false));
    EXPECT_EQ(ReadBytes(r.path + L"\\DSOUND.dll"), ProbeBytes(L"plain"));
    EXPECT_FALSE(Exists(r.path + L"\\mrv_oal.dll"));
    EXPECT_FALSE(Exists(r.path + L"\\MRDSOUND.INI"));
}

// Both an empty folder and a nonexistent one make Enable and Disable fail with one kPathMissing
// each. The last check makes sure the empty path was not taken as the drive root.
TEST_F(Installer, MissingOrEmptyFolderIsReported) {
    common_.InitToolFolder(tool_);
    for (std::wstring folder : {std::wstring(), root_ + L"\\absent"}) {
        asked_.clear();
        EXPECT_FALSE(common_.ApplyGameState(Record(folder), true));
        EXPECT_FALSE(common_.ApplyGameState(Record(folder), false));
        EXPECT_EQ(asked_, (std::vector<int>{kPathMissing, kPathMissing}));
    }
    EXPECT_FALSE(Exists(L"\\DSOUND.dll"));
}

// A failed Enable undoes only its own work. The foreign DSOUND.dll is back, the game's own
// mrv_oal.dll is untouched, no backup or settings file remains, and one kFilesFailed is asked.
TEST_F(Installer, FailedCopyOrWriteIsReportedAndUndone) {
    common_.InitToolFolder(tool_);
    // No audio library in the tool folder: the second copy fails. The game
    // brought a file of that name itself: it was there before, so it stays.
    CGameRecord r = Record(Game(L"nocopy"));
    WriteBytes(r.path + L"\\DSOUND.dll", ProbeBytes(L"foreign"));
    WriteBytes(r.path + L"\\mrv_oal.dll", "the game's own file");
    DeleteFileW((tool_ + L"\\mrv_oal.dll").c_str());
    EXPECT_FALSE(common_.ApplyGameState(r, true));
    EXPECT_EQ(asked_, std::vector<int>{kFilesFailed});
    EXPECT_EQ(ReadBytes(r.path + L"\\DSOUND.dll"), ProbeBytes(L"foreign"));
    EXPECT_EQ(ReadBytes(r.path + L"\\mrv_oal.dll"), "the game's own file");
    EXPECT_FALSE(Exists(r.path + L"\\DSOUND.dll.3DEchora.bak"));
    EXPECT_FALSE(Exists(r.path + L"\\MRDSOUND.INI"));

    // The settings file cannot be written (a folder stands in its place).
    WriteBytes(tool_ + L"\\mrv_oal.dll", "audio library");
    asked_.clear();
    CGameRecord w = Record(Game(L"nowrite"));
    // A directory at the settings file's name makes the write fail after both copies are made, and
    // both copied files must be gone again.
    CreateDirectoryW((w.path + L"\\MRDSOUND.INI").c_str(), nullptr);
    EXPECT_FALSE(common_.ApplyGameState(w, true));
    EXPECT_EQ(asked_, std::vector<int>{kFilesFailed});
    EXPECT_FALSE(Exists(w.path + L"\\DSOUND.dll"));
    EXPECT_FALSE(Exists(w.path + L"\\mrv_oal.dll"));
}

TEST_F(Installer, UninstallAllMatrix) {
    std::wstring enabledOurs = Game(L"enabled_ours"), disabledOurs = Game(L"disabled_ours"),
                 disabledForeign = Game(L"disabled_foreign"), enabledForeign = Game(L"enabled_foreign"),
                 enabledBackup = Game(L"enabled_backup"), disabledClean = Game(L"disabled_clean");
    auto place = [&](const std::wstring& g, const wchar_t* dsound) {
        WriteBytes(g + L"\\DSOUND.dll", ProbeBytes(dsound));
        WriteBytes(g + L"\\mrv_oal.dll", "audio library");
        WriteBytes(g + L"\\MRDSOUND.INI", "[DSOUND]\r\nMAXBUFS=64\r\nOALLOWSIZE=30\r\n");
    };
    place(enabledOurs, L"own");
    place(disabledOurs, L"own");
    place(disabledForeign, L"foreign");
    place(enabledForeign, L"foreign");
    place(enabledBackup, L"own");
    WriteBytes(enabledBackup + L"\\DSOUND.dll.3DEchora.bak", ProbeBytes(L"foreign"));
    WriteBytes(disabledClean + L"\\game.exe", "game");
    WriteUtf16(Ini(), L"[EO]\r\nGamePath=" + enabledOurs + L"\r\nEnabled=1\r\n"
                      L"[DO]\r\nGamePath=" + disabledOurs + L"\r\nEnabled=0\r\n"
                      L"[DF]\r\nGamePath=" + disabledForeign + L"\r\nEnabled=0\r\n"
                      L"[EF]\r\nGamePath=" + enabledForeign + L"\r\nEnabled=1\r\n"
                      L"[EB]\r\nGamePath=" + enabledBackup + L"\r\nEnabled=1\r\n"
                      L"[DC]\r\nGamePath=" + disabledClean + L"\r\n"
                      L"[Missing]\r\nGamePath=" + root_ + L"\\missing\r\nEnabled=1\r\n"
                      L"[NoPath]\r\nEnabled=1\r\n");
    common_.InitToolFolder(tool_);
    EXPECT_TRUE(common_.UninstallAll());
    EXPECT_TRUE(asked_.empty());
    EXPECT_FALSE(Exists(Ini()));

    struct Row {
        std::wstring folder;
        const wchar_t* dsound;  // the DSOUND.dll left, nullptr for none
        bool others;            // mrv_oal.dll and MRDSOUND.INI left
    } rows[] = {
        {enabledOurs, nullptr, false},   {disabledOurs, nullptr, false}, {disabledForeign, L"foreign", true},
        {enabledForeign, L"foreign", false}, {enabledBackup, L"foreign", false},
    };
    for (const auto& r : rows) {
        if (r.dsound) EXPECT_EQ(ReadBytes(r.folder + L"\\DSOUND.dll"), ProbeBytes(r.dsound)) << r.folder;
        else EXPECT_FALSE(Exists(r.folder + L"\\DSOUND.dll")) << r.folder;
        EXPECT_EQ(Exists(r.folder + L"\\mrv_oal.dll"), r.others) << r.folder;
        EXPECT_EQ(Exists(r.folder + L"\\MRDSOUND.INI"), r.others) << r.folder;
        EXPECT_FALSE(Exists(r.folder + L"\\DSOUND.dll.3DEchora.bak")) << r.folder;
    }
    // A folder that holds none of the tool's files keeps its own files.
    EXPECT_TRUE(Exists(disabledClean + L"\\game.exe"));
}

// The handle shares only reading, so deleting the DLL fails while it is open. UninstallAll then
// returns false, asks nothing and leaves the list file in place.
TEST_F(Installer, UninstallAllKeepsTheListWhenAGameCouldNotBeCleaned) {
    std::wstring g = Game(L"locked");
    WriteBytes(g + L"\\DSOUND.dll", ProbeBytes(L"own"));
    // A running game holds its DSOUND.dll open: it cannot be deleted.
    HANDLE held = CreateFileW((g + L"\\DSOUND.dll").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    WriteUtf16(Ini(), L"[Locked]\r\nGamePath=" + g + L"\r\nEnabled=1\r\n");
    common_.InitToolFolder(tool_);
    EXPECT_FALSE(common_.UninstallAll());
    CloseHandle(held);
    EXPECT_TRUE(asked_.empty());  // the /u run shows nothing
    EXPECT_TRUE(Exists(Ini()));
}

// Enable over a foreign DLL backs it up. When a later foreign DLL lands over ours, a failed Enable
// restores that later file and a successful one overwrites it. In both cases the first backup
// stays and no DSOUND.dll.3DEchora.old remains. Disable restores the first file. The only question
// asked is the kFilesFailed from the failed Enable.
TEST_F(Installer, ALaterForeignDsoundLeavesTheFirstBackup) {
    common_.InitToolFolder(tool_);
    CGameRecord r = Record(Game(L"g"));
    std::wstring dsound = r.path + L"\\DSOUND.dll", backup = r.path + L"\\DSOUND.dll.3DEchora.bak",
                 waiting = r.path + L"\\DSOUND.dll.3DEchora.old";
    WriteBytes(dsound, ProbeBytes(L"foreign"));
    ASSERT_TRUE(common_.ApplyGameState(r, true));
    // A game patch puts another foreign DSOUND.dll over ours.
    WriteBytes(dsound, ProbeBytes(L"plain"));

    // An Enable that fails puts the later file back and keeps the first.
    DeleteFileW((tool_ + L"\\mrv_oal.dll").c_str());
    EXPECT_FALSE(common_.ApplyGameState(r, true));
    EXPECT_EQ(ReadBytes(dsound), ProbeBytes(L"plain"));
    EXPECT_EQ(ReadBytes(backup), ProbeBytes(L"foreign"));
    EXPECT_FALSE(Exists(waiting));

    // One that succeeds replaces the later file, as the player agreed.
    WriteBytes(tool_ + L"\\mrv_oal.dll", "audio library");
    ASSERT_TRUE(common_.ApplyGameState(r, true));
    EXPECT_EQ(ReadBytes(dsound), ProbeBytes(L"own"));
    EXPECT_EQ(ReadBytes(backup), ProbeBytes(L"foreign"));
    EXPECT_FALSE(Exists(waiting));

    // Disable gives back the file the game had before the tool came.
    ASSERT_TRUE(common_.ApplyGameState(r, false));
    EXPECT_EQ(ReadBytes(dsound), ProbeBytes(L"foreign"));
    EXPECT_FALSE(Exists(backup));
    EXPECT_EQ(asked_, std::vector<int>{kFilesFailed});
}

// Six spellings of the tool folder (different case, trailing backslash, .. and . parts), plus the
// Z: form under Wine, must all be recognised. For each one, ConfirmReplace passes without asking,
// Enable is refused with kToolFolder, and editing or disabling succeeds without touching the
// tool's files.
TEST_F(Installer, TheToolFolderIsNeverAGameFolder) {
    CreateDirectoryW((tool_ + L"\\sub").c_str(), nullptr);
    std::wstring upper = tool_;
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    std::vector<std::wstring> spellings = {
        tool_, upper, tool_ + L"\\", tool_ + L"\\sub\\..", root_ + L"\\.\\tool", tool_ + L"\\.\\",
    };
    // Under Wine the folder is also reached through drive Z: (the Unix root),
    // by a name that shares nothing with the other: only the folder's
    // identity tells that it is the same.
    using UnixName = char*(CDECL*)(const wchar_t*);
    if (auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")))) {
        // The name returned by the Wine call becomes a Z: path with each slash turned into a
        // backslash, and its buffer is released with HeapFree on the process heap.
        if (char* u = unixName(tool_.c_str())) {
            std::wstring z = L"Z:";
            for (const char* c = u; *c; ++c) z += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
            HeapFree(GetProcessHeap(), 0, u);
            spellings.push_back(z);
        }
    }
    std::wstring list;
    int n = 0;
    for (const auto& folder : spellings)
        list += L"[Tool " + std::to_wstring(++n) + L"]\r\nGamePath=" + folder + L"\r\nEnabled=1\r\n";
    // A game folder of the same name elsewhere is an ordinary game folder.
    std::wstring namesake = Game(L"games");
    // The games folder must exist first, because CreateDirectoryW makes only the last component.
    // games\tool ends in the same name as the tool folder but is a different folder.
    namesake = Game(L"games\\tool");
    list += L"[Namesake]\r\nGamePath=" + namesake + L"\r\nEnabled=1\r\n";
    WriteUtf16(Ini(), list);
    common_.InitToolFolder(tool_);
    auto toolFolderIntact = [&] {
        return ReadBytes(tool_ + L"\\DSOUND.dll") == ProbeBytes(L"own") &&
               ReadBytes(tool_ + L"\\mrv_oal.dll") == "audio library" && !Exists(tool_ + L"\\MRDSOUND.INI");
    };

    for (const auto& folder : spellings) {
        asked_.clear();
        CGameRecord r = Record(folder);
        EXPECT_TRUE(common_.IsToolFolder(folder)) << folder;
        EXPECT_TRUE(common_.ConfirmReplace(folder)) << folder;
        // Enable is refused and says why.
        EXPECT_FALSE(common_.ApplyGameState(r, true)) << folder;
        EXPECT_EQ(asked_, std::vector<int>{kToolFolder}) << folder;
        EXPECT_TRUE(toolFolderIntact()) << folder;
        // An entry made before can be edited, disabled and deleted, and
        // none of that touches a file.
        asked_.clear();
        r.enabled = true;
        r.maxBuffers = L"5";
        EXPECT_TRUE(common_.RefreshProxySettings(r)) << folder;
        EXPECT_TRUE(common_.ApplyGameState(r, false)) << folder;
        EXPECT_TRUE(asked_.empty()) << folder;
        EXPECT_TRUE(toolFolderIntact()) << folder;
    }

    EXPECT_FALSE(common_.IsToolFolder(namesake));
    EXPECT_FALSE(common_.IsToolFolder(tool_ + L"\\sub"));
    ASSERT_TRUE(common_.ApplyGameState(Record(namesake), true));
    EXPECT_EQ(ReadBytes(namesake + L"\\DSOUND.dll"), ProbeBytes(L"own"));

    // The /u run cleans the namesake, leaves the tool folder as it is and
    // forgets the list.
    EXPECT_TRUE(common_.UninstallAll());
    // After UninstallAll every tool-folder entry has been skipped, the namesake has been cleaned,
    // and the list file is gone.
    EXPECT_TRUE(toolFolderIntact());
    EXPECT_FALSE(Exists(namesake + L"\\DSOUND.dll"));
    EXPECT_FALSE(Exists(Ini()));
    EXPECT_TRUE(asked_.empty());
}

}  // namespace
}  // namespace echora
