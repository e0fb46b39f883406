/*
 * Decides how a run starts. HasSwitch scans the command-line tokens, the version helpers query and
 * judge Windows, and CloseRunningInstance asks an earlier instance's hidden window to close.
 */
#include "tool/startup.h"

#include <cwctype>

#include "tool/resource.h"

namespace echora {

// "tool.exe /U" matches letter 'u', but "/uninstall" and "x/u" do not, because the token must be
// exactly two characters starting with / or -.
bool HasSwitch(const std::wstring& commandLine, wchar_t letter) {
    const wchar_t* separators = L" \t\n";
    size_t i = 0;
    while (i < commandLine.size()) {
        size_t start = commandLine.find_first_not_of(separators, i);
        if (start == std::wstring::npos) break;
        size_t end = commandLine.find_first_of(separators, start);
        if (end == std::wstring::npos) end = commandLine.size();
        if (end - start == 2 && (commandLine[start] == L'/' || commandLine[start] == L'-') &&
            std::towlower(commandLine[start + 1]) == std::towlower(letter))
            return true;
        i = end;
    }
    return false;
}

bool IsSupportedSystem(const OSVERSIONINFOEXW* v) {
    return v && v->dwPlatformId == VER_PLATFORM_WIN32_NT && v->dwMajorVersion >= 6;
}

std::wstring StartRefusal(const OSVERSIONINFOEXW* version, const CLanguageCtrl& language) {
    if (IsSupportedSystem(version)) return {};
    return language.LoadLocalString(IDS_OLD_WINDOWS);
}

bool QuerySystemVersion(OSVERSIONINFOEXW& v) {
    v = {};
    v.dwOSVersionInfoSize = sizeof(v);
    // If the EX size is refused, the call is retried with the plain size; the zeroed EX-only
    // fields then stay zero.
    if (GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&v))) return true;
    v = {};
    v.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    return GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&v)) != 0;
}

void CloseRunningInstance(HWND own) {
    HWND w = nullptr;
    // Only the first other window with this title gets WM_CLOSE; the caller's own window is
    // skipped.
    while ((w = FindWindowExW(nullptr, w, nullptr, kBackWindowTitle)) != nullptr) {
        if (w != own) {
            PostMessageW(w, WM_CLOSE, 0, 0);
            return;
        }
    }
}

}  // namespace echora
