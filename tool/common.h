// The game list and the game-folder installer.
//
// The game list lives in 3DEchora.ini beside the program (seeded from
// 3DEchora.dat), one section per game. Enabling a game copies DSOUND.dll and
// mrv_oal.dll from the program's folder into the game's folder and writes
// MRDSOUND.INI there; disabling removes them again. A DSOUND.dll that is not
// ours (its version block does not name MARVOTH) is only replaced after the
// player agrees, is kept as DSOUND.dll.3DEchora.bak and comes back on
// removal; removal never deletes a DSOUND.dll that is not ours. The tool's
// own folder is never treated as a game's folder.
//
// Every problem the player must know about goes through the message dialog
// (warning_dlg.h); tests replace it with a function of their own.
#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tool/language.h"

namespace echora {

struct CGameRecord {
    std::wstring name;  // also the section name
    std::wstring path;  // the game's folder
    bool enabled = false;
    // A new game's texts, and what a game list without the key gives; the
    // two written to MRDSOUND.INI are the proxy's defaults (fields.h).
    std::wstring bufferSize = L"10";
    std::wstring bufferNumber = L"3";
    std::wstring maxBuffers = L"64";
    std::wstring lowestBufferSize = L"30";
};

// "HKEY_LOCAL_MACHINE\key\path\value" or "HKEY_CURRENT_USER\...".
struct RegistryPath {
    HKEY root = nullptr;
    std::wstring key;
    std::wstring value;
};
// False when the text names neither root.
bool ParseRegistryPath(const std::wstring& text, RegistryPath& out);

// Makes an INI file UTF-16 (with its byte-order mark), so that the
// private-profile functions keep names outside the ANSI code page: a missing
// file is created empty, an ANSI one is converted. False on a write failure.
bool EnsureUtf16Ini(const std::wstring& path);

// True when both name the same folder; by name (case-insensitive) only where
// a folder cannot be opened.
bool SameFolder(const std::wstring& a, const std::wstring& b);

enum DsoundProbe : int { kNoDsound = 0, kForeign = 1, kOurs = 2 };

class CCommon {
public:
    using AskFn = std::function<INT_PTR(int kind)>;

    static constexpr const wchar_t* kGameList = L"3DEchora.ini";
    static constexpr const wchar_t* kSeedList = L"3DEchora.dat";
    static constexpr const wchar_t* kSettingsFile = L"MRDSOUND.INI";
    static constexpr const wchar_t* kBackupName = L"DSOUND.dll.3DEchora.bak";
    // A foreign DSOUND.dll found when a backup exists already, kept only
    // while Enable runs.
    static constexpr const wchar_t* kReplacedName = L"DSOUND.dll.3DEchora.old";

    CCommon();

    // The tool folder is the program's own folder: the proxy files are copied
    // from there whatever the current directory is.
    void InitToolFolder();
    void InitToolFolder(const std::wstring& folder);
    const std::wstring& ToolFolder() const { return toolFolder_; }
    const std::wstring& GameListPath() const { return gameListPath_; }
    bool IsToolFolder(const std::wstring& folder) const;

    // Who answers the message dialog (tests); by default the dialog itself,
    // owned by SetOwner's window.
    void SetAsk(AskFn ask) { ask_ = std::move(ask); }
    void SetOwner(HWND owner) { owner_ = owner; }
    INT_PTR Ask(int kind) const;

    CLanguageCtrl& Language() { return language_; }
    const CLanguageCtrl& Language() const { return language_; }

    // An empty folder counts as missing.
    static bool FolderExists(const std::wstring& folder);
    bool ResolveGamePath(const std::wstring& section, bool& fromRegistry, std::wstring& folder) const;
    // Reads a REG_SZ value naming a folder; true when it exists.
    static bool ReadRegistryPath(const std::wstring& text, std::wstring& folder);

    int ProbeExistingDsound(const std::wstring& folder);
    void ReadLegalCopyright(const std::wstring& file);
    const std::wstring& LastLegalCopyright() const { return legal_; }

    bool WriteProxySettings(const CGameRecord& record) const;
    bool DeleteProxySettings(const CGameRecord& record) const;

    // Installs or removes the files; kNoMessage, or the kind of message that
    // says why not (the folder is missing or is the tool's own, or a file
    // could not be written or removed). A failed install leaves the folder as
    // it was.
    int ChangeGameState(const CGameRecord& record, bool enable);
    // The same, telling the player; false on a problem.
    bool ApplyGameState(const CGameRecord& record, bool enable);
    // Rewrites the settings file of an enabled game (after an edit), telling
    // the player on failure; a missing folder or the tool's own is left alone.
    bool RefreshProxySettings(const CGameRecord& record);
    bool ConfirmReplace(const std::wstring& folder);

    std::vector<std::wstring> SectionNames() const;
    // Calls `add` with each listed game whose folder resolves, in file order,
    // and rewrites its section.
    void LoadGameList(const std::function<void(std::unique_ptr<CGameRecord>)>& add);
    std::unique_ptr<CGameRecord> ReadRecord(const std::wstring& section, const std::wstring& folder,
                                            bool fromRegistry) const;
    void WriteRecord(const CGameRecord& record) const;
    void WriteEnabled(const CGameRecord& record) const;
    void DeleteSection(const std::wstring& name) const;

    // The "/u" run; it shows nothing. True when every listed game was cleaned
    // (the list file is then deleted; otherwise it stays, so nothing installed
    // is forgotten).
    bool UninstallAll();
    bool UninstallGame(const std::wstring& section, const std::wstring& folder, bool fromRegistry);

private:
    std::wstring InFolder(const std::wstring& folder, const wchar_t* name) const;
    bool RemoveOwnFiles(const std::wstring& folder);
    bool InstallInto(const CGameRecord& record);
    std::wstring ReadKey(const std::wstring& section, const wchar_t* key, const wchar_t* fallback) const;

    std::wstring gameListPath_;
    std::wstring toolFolder_;
    std::vector<std::wstring> proxyFiles_;
    std::wstring legal_;
    CLanguageCtrl language_;
    AskFn ask_;
    HWND owner_ = nullptr;
};

}  // namespace echora
