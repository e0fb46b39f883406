/*
 * Keeps the game list and puts the proxy files into game folders or takes them out again.
 * InitToolFolder must run first: it sets the tool folder and the list path, copies in the seed
 * list when there is no list, converts the list to UTF-16 and fills the proxy file names that
 * installing and removing rely on. LoadGameList walks the list's sections, resolves each folder
 * from GamePath or RegPath, reads a record, writes it back and hands it to the caller.
 * ChangeGameState installs or removes files; ApplyGameState and RefreshProxySettings report
 * problems through Ask, while UninstallAll reports nothing. ProbeExistingDsound leaves the
 * DSOUND.dll version text in legal_, which the next probe replaces.
 */
#include "tool/common.h"

#include <cwctype>

#include "tool/warning_dlg.h"

namespace echora {

namespace {

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// A directory named DSOUND.dll counts as absent here.
bool FileExists(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Deleting what is already gone is no failure.
bool DeleteIfPresent(const std::wstring& path) {
    if (DeleteFileW(path.c_str())) return true;
    DWORD e = GetLastError();
    // Any other error, such as access denied or a sharing violation, counts as a failure.
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
}

// A folder's volume and file index; false when it cannot be opened.
bool FolderIdentity(const std::wstring& folder, BY_HANDLE_FILE_INFORMATION& info) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory. Full sharing keeps the
    // handle from blocking anyone else using the folder.
    HANDLE h = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    // A zero index would make unrelated folders look equal, so such folders are compared by name
    // instead.
    return ok && (info.nFileIndexHigh || info.nFileIndexLow);  // some file systems give no index
}

// The full path, upper-cased, without trailing separators.
std::wstring ComparablePath(const std::wstring& folder) {
    // The first call returns the size including the terminator, and the second returns the length
    // without it. For "C:\Games\" that is 10, then 9, and "C:\GAMES" after trimming. A failure, or
    // a path that grew between the two calls, leaves the string empty.
    DWORD n = GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
    if (!n) return {};
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(folder.c_str(), n, full.data(), nullptr);
    full.resize(n < full.size() ? n : 0);
    while (!full.empty() && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    if (!full.empty()) CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
    return full;
}

}  // namespace

bool SameFolder(const std::wstring& a, const std::wstring& b) {
    // As the file system sees them, so that case, a trailing backslash, "."
    // and "sub\.." make no difference.
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    if (FolderIdentity(a, ia) && FolderIdentity(b, ib))
        return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
               ia.nFileIndexLow == ib.nFileIndexLow;
    // An empty result never matches, so two names that cannot be resolved are never called the
    // same folder.
    std::wstring pa = ComparablePath(a);
    return !pa.empty() && pa == ComparablePath(b);
}

// Each root name is looked for anywhere in the text. What follows the first backslash is split at
// its last backslash, so "HKEY_CURRENT_USER\Software\Game\Path" gives key "Software\Game" and
// value "Path". With a single backslash the key is empty, and with none both parts are empty.
bool ParseRegistryPath(const std::wstring& text, RegistryPath& out) {
    out = {};
    if (Contains(text, L"HKEY_LOCAL_MACHINE")) out.root = HKEY_LOCAL_MACHINE;
    else if (Contains(text, L"HKEY_CURRENT_USER")) out.root = HKEY_CURRENT_USER;
    else return false;
    size_t first = text.find(L'\\');
    std::wstring rest = first == std::wstring::npos ? std::wstring() : text.substr(first + 1);
    size_t last = rest.rfind(L'\\');
    if (last == std::wstring::npos) {
        out.value = rest;
    } else {
        out.key = rest.substr(0, last);
        out.value = rest.substr(last + 1);
    }
    return true;
}

bool EnsureUtf16Ini(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string bytes;
    if (f != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER size{};
        GetFileSizeEx(f, &size);
        // Larger files are left untouched and reported as a failure.
        if (size.QuadPart > 16 * 1024 * 1024) {  // no game list is that large
            CloseHandle(f);
            return false;
        }
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        // An empty file skips ReadFile and still counts as read.
        bool read = bytes.empty() || ReadFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
        CloseHandle(f);
        if (!read) return false;
        bytes.resize(got);
        // A file that already starts with the UTF-16LE mark is left alone. A missing or empty file
        // falls through and is written out as the mark alone.
        if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
            static_cast<unsigned char>(bytes[1]) == 0xFE)
            return true;
    }
    std::wstring text;
    if (!bytes.empty()) {
        // An ANSI file (the seed list as shipped, or a list written by hand).
        int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
        text.resize(n);
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
    }
    // On little-endian Windows this unit is written as the bytes FF FE, the mark tested above.
    std::wstring out = L"\xFEFF" + text;
    HANDLE w = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (w == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    DWORD want = static_cast<DWORD>(out.size() * sizeof(wchar_t));
    bool ok = WriteFile(w, out.data(), want, &put, nullptr) && put == want;
    CloseHandle(w);
    return ok;
}

CCommon::CCommon() { language_.SetLanguage(kEnglishUs); }

// GetModuleFileNameW returns the full buffer size when it truncates, so the buffer doubles until
// the path fits. A 300-character path reads 260, then 300 into 520, and is cut to 300.
void CCommon::InitToolFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            path.clear();
            break;
        }
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t slash = path.find_last_of(L"\\/");
    // With no separator in the path, the current directory stands in as the tool folder.
    InitToolFolder(slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash));
}

// An existing list is kept as it is. The seed is copied only when the list cannot be opened, and
// with fail-if-exists, so a list that appears in the meantime is not overwritten.
void CCommon::InitToolFolder(const std::wstring& folder) {
    toolFolder_ = folder;
    gameListPath_ = InFolder(folder, kGameList);
    HANDLE f = CreateFileW(gameListPath_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        CloseHandle(f);
    } else {
        std::wstring seed = InFolder(folder, kSeedList);
        HANDLE s = CreateFileW(seed.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (s != INVALID_HANDLE_VALUE) {
            CloseHandle(s);
            CopyFileW(seed.c_str(), gameListPath_.c_str(), TRUE);
        }
    }
    EnsureUtf16Ini(gameListPath_);
    // DSOUND.dll must stay first: RemoveOwnFiles starts at entry 1 and deletes DSOUND.dll only
    // after probing it.
    proxyFiles_ = {L"DSOUND.dll", L"mrv_oal.dll"};
}

std::wstring CCommon::InFolder(const std::wstring& folder, const wchar_t* name) const {
    // An empty folder gives "\name", the root of the current drive.
    if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) return folder + name;
    return folder + L"\\" + name;
}

bool CCommon::IsToolFolder(const std::wstring& folder) const { return SameFolder(folder, toolFolder_); }

INT_PTR CCommon::Ask(int kind) const {
    // The test hook, when set, answers instead of the dialog. Otherwise the dialog's owner is
    // whatever SetOwner gave, null by default.
    if (ask_) return ask_(kind);
    return CWarningDlg(kind, language_).DoModal(owner_);
}

bool CCommon::FolderExists(const std::wstring& folder) {
    if (folder.empty()) return false;
    WIN32_FIND_DATAW data;
    // True when "folder\*" can be searched, which fails for a path naming a file.
    std::wstring pattern = folder;
    if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    return true;
}

std::wstring CCommon::ReadKey(const std::wstring& section, const wchar_t* key, const wchar_t* fallback) const {
    wchar_t buf[MAX_PATH + 1] = {};
    // Values longer than MAX_PATH characters come back cut to MAX_PATH.
    GetPrivateProfileStringW(section.c_str(), key, fallback, buf, MAX_PATH + 1, gameListPath_.c_str());
    return buf;
}

bool CCommon::ResolveGamePath(const std::wstring& section, bool& fromRegistry, std::wstring& folder) const {
    fromRegistry = false;
    folder.clear();
    // GamePath wins over RegPath. False drops the section from the load and from the uninstall. A
    // section with neither key resolves with an empty folder.
    std::wstring gamePath = ReadKey(section, L"GamePath", L"");
    if (!gamePath.empty()) {
        folder = gamePath;
        return FolderExists(folder);
    }
    std::wstring regPath = ReadKey(section, L"RegPath", L"");
    if (!regPath.empty()) {
        if (!ReadRegistryPath(regPath, folder)) return false;
        fromRegistry = true;
        return true;
    }
    return true;
}

bool CCommon::ReadRegistryPath(const std::wstring& text, std::wstring& folder) {
    folder.clear();
    RegistryPath rp;
    if (!ParseRegistryPath(text, rp)) return false;
    HKEY key = nullptr;
    if (RegOpenKeyExW(rp.root, rp.key.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    // 510 bytes of value and one more unit for a terminator the value may lack.
    wchar_t buf[256] = {};
    DWORD size = 510;
    DWORD type = 0;
    LONG r = RegQueryValueExW(key, rp.value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || type != REG_SZ) return false;
    // size is in bytes: 20 bytes put the terminator at unit 10, and the 510-byte maximum puts it
    // at unit 255, the last one.
    buf[size / sizeof(wchar_t)] = L'\0';
    folder = buf;
    return FolderExists(folder);
}

void CCommon::ReadLegalCopyright(const std::wstring& file) {
    // Cleared first, so any failure below leaves it empty, and the probe then calls the file
    // foreign.
    legal_.clear();
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    if (!size) return;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return;
    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* tr = nullptr;
    UINT trSize = 0;
    // Only the first translation entry is used.
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&tr), &trSize) ||
        !tr || trSize < sizeof(Translation))
        return;
    wchar_t query[64];
    // Language 0x0409 with code page 0x04b0 gives "\StringFileInfo\040904b0\LegalCopyright".
    wsprintfW(query, L"\\StringFileInfo\\%04x%04x\\LegalCopyright", tr->language, tr->codePage);
    wchar_t* value = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&value), &len) || !value) return;
    // The text stops at its first null or at 256 units and is upper-cased, so the MARVOTH test
    // ignores case.
    std::wstring text(value, wcsnlen(value, len < 256 ? len : 256));
    for (auto& c : text) c = static_cast<wchar_t>(std::towupper(c));
    legal_ = text;
}

int CCommon::ProbeExistingDsound(const std::wstring& folder) {
    std::wstring file = InFolder(folder, L"DSOUND.dll");
    if (!FileExists(file)) return kNoDsound;
    ReadLegalCopyright(file);
    // A DSOUND.dll with no version block counts as foreign.
    return Contains(legal_, L"MARVOTH") ? kOurs : kForeign;
}

bool CCommon::WriteProxySettings(const CGameRecord& record) const {
    std::wstring ini = InFolder(record.path, kSettingsFile);
    // If MAXBUFS cannot be written, OALLOWSIZE is not tried.
    bool ok = WritePrivateProfileStringW(L"DSOUND", L"MAXBUFS", record.maxBuffers.c_str(), ini.c_str()) &&
              WritePrivateProfileStringW(L"DSOUND", L"OALLOWSIZE", record.lowestBufferSize.c_str(), ini.c_str());
    // The profile functions may keep the file in a cache: flush it to disk.
    WritePrivateProfileStringW(nullptr, nullptr, nullptr, ini.c_str());
    return ok;
}

bool CCommon::DeleteProxySettings(const CGameRecord& record) const {
    return DeleteIfPresent(InFolder(record.path, kSettingsFile));
}

bool CCommon::RemoveOwnFiles(const std::wstring& folder) {
    bool ok = true;
    std::wstring dsound = InFolder(folder, L"DSOUND.dll");
    // Only our own DSOUND.dll goes; a foreign one is the player's.
    if (ProbeExistingDsound(folder) == kOurs) ok = DeleteIfPresent(dsound) && ok;
    // Each step runs even after an earlier one has failed, because the call comes before "&& ok".
    for (size_t i = 1; i < proxyFiles_.size(); ++i)
        ok = DeleteIfPresent(InFolder(folder, proxyFiles_[i].c_str())) && ok;
    std::wstring backup = InFolder(folder, kBackupName);
    // The backup comes back only when DSOUND.dll is gone. A foreign DSOUND.dll still in place
    // keeps the backup where it is.
    if (FileExists(backup) && !FileExists(dsound)) ok = MoveFileW(backup.c_str(), dsound.c_str()) && ok;
    return ok;
}

bool CCommon::InstallInto(const CGameRecord& record) {
    const std::wstring& folder = record.path;
    std::wstring dsound = InFolder(folder, L"DSOUND.dll");
    // A foreign DSOUND.dll steps aside. The first one the tool met stays the
    // backup that Disable gives back; one that came later (a game patch put
    // it over ours) waits beside it until the files are in place.
    std::wstring movedTo;
    // The first foreign file becomes the .bak file. A later one, met while a .bak exists, becomes
    // the .old file and replaces any earlier .old.
    if (ProbeExistingDsound(folder) == kForeign) {
        std::wstring backup = InFolder(folder, kBackupName);
        bool first = !FileExists(backup);
        movedTo = first ? backup : InFolder(folder, kReplacedName);
        if (!MoveFileExW(dsound.c_str(), movedTo.c_str(), first ? 0 : MOVEFILE_REPLACE_EXISTING)) return false;
    }
    // The files this Enable creates: on failure only these go, so a file the
    // folder held before (a game's own mrv_oal.dll, say) is never deleted.
    std::vector<std::wstring> created;
    auto willCreate = [&](const std::wstring& path) {
        // Called before each copy, so it records whether the file was there before this run.
        if (!FileExists(path)) created.push_back(path);
    };
    bool ok = true;
    for (const auto& name : proxyFiles_) {
        std::wstring target = InFolder(folder, name.c_str());
        willCreate(target);
        // Overwrites: a foreign DSOUND.dll has already been moved aside, and ours or an existing
        // mrv_oal.dll is replaced.
        ok = CopyFileW(InFolder(toolFolder_, name.c_str()).c_str(), target.c_str(), FALSE);
        if (!ok) break;
    }
    if (ok) {
        willCreate(InFolder(folder, kSettingsFile));
        ok = WriteProxySettings(record);
    }
    if (!ok) {
        // Deleted in reverse order of creation. Failures are ignored, because the result is false
        // either way.
        for (auto it = created.rbegin(); it != created.rend(); ++it) DeleteIfPresent(*it);
        // What stands at DSOUND.dll now can only be a copy of ours that could
        // not be deleted.
        if (!movedTo.empty()) MoveFileExW(movedTo.c_str(), dsound.c_str(), MOVEFILE_REPLACE_EXISTING);
        return false;
    }
    // The player agreed to replace the later foreign file.
    if (!movedTo.empty() && movedTo != InFolder(folder, kBackupName)) DeleteFileW(movedTo.c_str());
    return true;
}

int CCommon::ChangeGameState(const CGameRecord& record, bool enable) {
    if (!FolderExists(record.path)) return kPathMissing;
    // The tool's own folder holds the files it installs: copying them onto
    // themselves fails, and undoing or removing them there would delete the
    // tool's only copies. Enable is refused; Disable has nothing to remove,
    // so an entry made before can still be disabled and deleted.
    if (IsToolFolder(record.path)) return enable ? kToolFolder : kNoMessage;
    bool ok;
    if (enable) {
        ok = InstallInto(record);
    } else {
        ok = RemoveOwnFiles(record.path);
        // The settings file is deleted even when removing the files failed.
        ok = DeleteProxySettings(record) && ok;
    }
    return ok ? kNoMessage : kFilesFailed;
}

bool CCommon::ApplyGameState(const CGameRecord& record, bool enable) {
    int problem = ChangeGameState(record, enable);
    // The dialog's answer is not used; only the problem kind matters here.
    if (problem != kNoMessage) Ask(problem);
    return problem == kNoMessage;
}

bool CCommon::RefreshProxySettings(const CGameRecord& record) {
    // True means nothing needed doing, such as for a disabled game.
    if (!record.enabled || !FolderExists(record.path) || IsToolFolder(record.path)) return true;
    if (WriteProxySettings(record)) return true;
    Ask(kFilesFailed);
    return false;
}

bool CCommon::ConfirmReplace(const std::wstring& folder) {
    // A missing folder and the tool's own folder are refused by
    // ApplyGameState; an empty one must not probe the root of the current
    // drive.
    if (!FolderExists(folder) || IsToolFolder(folder)) return true;
    // Only IDOK goes ahead; any other answer refuses the replacement.
    if (ProbeExistingDsound(folder) == kForeign) return Ask(kForeignDsound) == IDOK;
    return true;
}

std::vector<std::wstring> CCommon::SectionNames() const {
    std::vector<wchar_t> buf(65535);
    DWORD n = GetPrivateProfileSectionNamesW(buf.data(), static_cast<DWORD>(buf.size()), gameListPath_.c_str());
    std::vector<std::wstring> names;
    // Stops at the returned count or at the empty name that ends the list.
    for (DWORD i = 0; i < n && buf[i];) {
        std::wstring name(&buf[i]);
        i += static_cast<DWORD>(name.size()) + 1;
        names.push_back(std::move(name));
    }
    return names;
}

std::unique_ptr<CGameRecord> CCommon::ReadRecord(const std::wstring& section, const std::wstring& folder,
                                                 bool fromRegistry) const {
    auto r = std::make_unique<CGameRecord>();
    r->name = section;
    // A folder resolved from the registry becomes the path. Otherwise the GamePath text is used,
    // which ResolveGamePath has checked or found empty.
    r->path = fromRegistry ? folder : ReadKey(section, L"GamePath", L"");
    int enabled = GetPrivateProfileIntW(section.c_str(), L"Enabled", -1, gameListPath_.c_str());
    // A missing key or 0 means disabled, and any other number enabled, so "2" enables.
    r->enabled = enabled != 0 && enabled != -1;
    // The fallbacks are the record's defaults, "64" and "30".
    r->maxBuffers = ReadKey(section, L"MAXBUFS", r->maxBuffers.c_str());
    r->lowestBufferSize = ReadKey(section, L"OALLOWSIZE", r->lowestBufferSize.c_str());
    return r;
}

void CCommon::WriteRecord(const CGameRecord& r) const {
    const wchar_t* ini = gameListPath_.c_str();
    WritePrivateProfileStringW(r.name.c_str(), L"GamePath", r.path.c_str(), ini);
    WritePrivateProfileStringW(r.name.c_str(), L"Enabled", r.enabled ? L"1" : L"0", ini);
    WritePrivateProfileStringW(r.name.c_str(), L"MAXBUFS", r.maxBuffers.c_str(), ini);
    WritePrivateProfileStringW(r.name.c_str(), L"OALLOWSIZE", r.lowestBufferSize.c_str(), ini);
}

void CCommon::WriteEnabled(const CGameRecord& r) const {
    WritePrivateProfileStringW(r.name.c_str(), L"Enabled", r.enabled ? L"1" : L"0", gameListPath_.c_str());
}

void CCommon::DeleteSection(const std::wstring& name) const {
    WritePrivateProfileStringW(name.c_str(), nullptr, nullptr, gameListPath_.c_str());
}

void CCommon::LoadGameList(const std::function<void(std::unique_ptr<CGameRecord>)>& add) {
    for (const auto& section : SectionNames()) {
        bool fromRegistry = false;
        std::wstring folder;
        if (!ResolveGamePath(section, fromRegistry, folder)) continue;
        auto record = ReadRecord(section, folder, fromRegistry);
        // Writing back gives a RegPath game its GamePath key, and on the next load that key wins
        // over RegPath.
        WriteRecord(*record);
        add(std::move(record));
    }
}

bool CCommon::UninstallGame(const std::wstring& section, const std::wstring& folder, bool fromRegistry) {
    auto record = ReadRecord(section, folder, fromRegistry);
    // A game listed without a folder never had anything installed.
    if (record->path.empty()) return true;
    // A disabled game whose DSOUND.dll is foreign is left untouched and counts as cleaned.
    if (!record->enabled && ProbeExistingDsound(record->path) == kForeign) return true;
    // Nothing is shown: a failure only keeps the list.
    return ChangeGameState(*record, false) == kNoMessage;
}

bool CCommon::UninstallAll() {
    bool ok = true;
    for (const auto& section : SectionNames()) {
        bool fromRegistry = false;
        std::wstring folder;
        // Sections whose folder no longer resolves are skipped and do not count as failures.
        if (ResolveGamePath(section, fromRegistry, folder)) ok = UninstallGame(section, folder, fromRegistry) && ok;
    }
    // The list goes only after every resolved game was cleaned. Whether the delete succeeds is not
    // checked.
    if (ok) DeleteFileW(gameListPath_.c_str());
    return ok;
}

}  // namespace echora
