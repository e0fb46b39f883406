// What a run of the tool is, decided from its command line and the system.
#pragma once
#include <windows.h>

#include <string>

#include "tool/language.h"

namespace echora {

// Title of the hidden window by which a later run finds a running one.
constexpr const wchar_t* kBackWindowTitle = L"Marvoth DSound Copy Tool";
constexpr const wchar_t* kInstanceMutex = L"Mutex_{FA7AE8B4-55E7-41b2-90DF-AB39D6ECDA93}";

// True when a token of the command line (split at blanks, tabs and line
// feeds) equals "/<letter>" or "-<letter>", in either case.
bool HasSwitch(const std::wstring& commandLine, wchar_t letter);

// The tool runs on Windows NT 6.0 (Vista) and every later version: none of
// them has hardware DirectSound 3D any more. `version` null: the system
// could not be asked.
bool IsSupportedSystem(const OSVERSIONINFOEXW* version);
// Empty when the tool runs here; otherwise what the player is told.
std::wstring StartRefusal(const OSVERSIONINFOEXW* version, const CLanguageCtrl& language);
// Asks the system (the EX form first, then the plain one); false when both fail.
bool QuerySystemVersion(OSVERSIONINFOEXW& version);

// Posts WM_CLOSE to the hidden window of another running instance, if any.
void CloseRunningInstance(HWND own);

}  // namespace echora
