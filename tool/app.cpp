// Entry point of 3DEchora.exe: decides what this run is (close a running
// instance, uninstall everywhere, step aside for a running instance, or show
// the main dialog), all on the one user-interface thread.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "tool/main_dlg.h"
#include "tool/resource.h"
#include "tool/startup.h"

namespace echora {
namespace {

class CMarvothCopyDLLApp {
public:
    // FALSE ends the program at once; TRUE runs the message loop until the
    // main window is gone.
    BOOL InitInstance();
    int Run();

    static CMarvothCopyDLLApp* s_app;
    HWND mainWnd_ = nullptr;   // the hidden window, or the main dialog while it runs
    HWND backWnd_ = nullptr;
    // An uninstall run ends with 0 only once its pass has cleaned every
    // listed game: from its start it is 1, so a run that could not start
    // the pass (no window without a display) does not report success.
    int exitCode_ = 0;

private:
    static LRESULT CALLBACK BackWndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
    bool CreateBackWnd();
};

CMarvothCopyDLLApp* CMarvothCopyDLLApp::s_app = nullptr;

LRESULT CALLBACK CMarvothCopyDLLApp::BackWndProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_CLOSE: {
        // Default processing destroys the window; then whatever is the main
        // window now is asked to close as if the user had closed it.
        DestroyWindow(w);
        if (s_app && s_app->mainWnd_ && s_app->mainWnd_ != w) PostMessageW(s_app->mainWnd_, WM_CLOSE, 0, 0);
        return 0;
    }
    case WM_DESTROY:
        if (s_app && s_app->mainWnd_ == w) {
            s_app->mainWnd_ = nullptr;
            PostQuitMessage(0);
        }
        if (s_app && s_app->backWnd_ == w) s_app->backWnd_ = nullptr;
        return 0;
    }
    return DefWindowProcW(w, msg, wp, lp);
}

bool CMarvothCopyDLLApp::CreateBackWnd() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = BackWndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"EchoraBackWnd";
    RegisterClassW(&wc);
    backWnd_ = CreateWindowExW(WS_EX_LEFT, wc.lpszClassName, kBackWindowTitle, WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, wc.hInstance, nullptr);
    return backWnd_ != nullptr;
}

BOOL CMarvothCopyDLLApp::InitInstance() {
    // Two untouched copies of the command line, one per switch.
    const bool close = HasSwitch(std::wstring(GetCommandLineW()), L'q');
    const bool uninstall = !close && HasSwitch(std::wstring(GetCommandLineW()), L'u');
    if (uninstall) exitCode_ = 1;

    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    if (!CreateBackWnd()) return FALSE;
    mainWnd_ = backWnd_;

    if (close) {
        CloseRunningInstance(backWnd_);
        PostMessageW(backWnd_, WM_CLOSE, 0, 0);
        return TRUE;
    }
    if (uninstall) {
        CloseRunningInstance(backWnd_);
        {
            CMarvothCopyDLLDlg pass(CMarvothCopyDLLDlg::kUninstall);
            // Nothing is shown: a game that could not be cleaned only sets
            // the exit status.
            if (pass.Uninstalled()) exitCode_ = 0;
        }
        PostMessageW(backWnd_, WM_CLOSE, 0, 0);
        return TRUE;
    }

    // Held until the process ends.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, kInstanceMutex);
    if (!mutex) return FALSE;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return FALSE;
    }
    // Older systems are told why nothing else happens.
    OSVERSIONINFOEXW version;
    bool known = QuerySystemVersion(version);
    CLanguageCtrl language;
    language.SetLanguage(kEnglishUs);
    std::wstring refusal = StartRefusal(known ? &version : nullptr, language);
    if (!refusal.empty()) {
        MessageBoxW(nullptr, refusal.c_str(), language.LoadLocalString(IDS_TITLE).c_str(), MB_OK | MB_ICONSTOP);
        return FALSE;
    }

    {
        CMarvothCopyDLLDlg dlg(CMarvothCopyDLLDlg::kNormal);
        // The dialog becomes the main window once it has a handle.
        dlg.SetOnCreate([](HWND h) { if (s_app) s_app->mainWnd_ = h; });
        dlg.DoModal(nullptr);
    }
    mainWnd_ = backWnd_;
    if (backWnd_) {
        PostMessageW(backWnd_, WM_CLOSE, 0, 0);
        DestroyWindow(backWnd_);
    }
    return FALSE;
}

int CMarvothCopyDLLApp::Run() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

}  // namespace
}  // namespace echora

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    echora::CMarvothCopyDLLApp app;
    echora::CMarvothCopyDLLApp::s_app = &app;
    int code = app.InitInstance() ? app.Run() : 0;
    if (app.exitCode_) code = app.exitCode_;
    echora::CMarvothCopyDLLApp::s_app = nullptr;
    CoUninitialize();
    return code;
}
