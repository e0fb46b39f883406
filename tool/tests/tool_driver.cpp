// Drives a running 3DEchora.exe from outside for the window test
// (gui_test.sh), through messages that carry no pointers:
//   tool_driver wait-main              wait for the main dialog; prints its client rectangle on screen
//   tool_driver count                  items in the game list
//   tool_driver select <n>             select item n with the keyboard (Home, then Down n times)
//   tool_driver enabled <control id>   1 when the control is enabled
//   tool_driver click <control id>     click an enabled button
//   tool_driver title <control id>     a control's text
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

HWND FindMain() {
    HWND dlg = FindWindowW(L"#32770", L"3D Echora");
    return dlg && IsWindowVisible(dlg) ? dlg : nullptr;
}

HWND WaitMain() {
    for (int i = 0; i < 600; ++i) {
        if (HWND h = FindMain()) return h;
        Sleep(50);
    }
    return nullptr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    std::wstring cmd = argv[1];
    HWND dlg = WaitMain();
    if (!dlg) {
        std::printf("error=no main dialog\n");
        return 1;
    }
    HWND list = GetDlgItem(dlg, 1009);
    if (cmd == L"wait-main") {
        RECT rc;
        GetClientRect(dlg, &rc);
        POINT p{0, 0};
        ClientToScreen(dlg, &p);
        std::printf("client=%ldx%ld+%ld+%ld\n", rc.right, rc.bottom, p.x, p.y);
        return 0;
    }
    if (cmd == L"count") {
        std::printf("count=%d\n", static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)));
        return 0;
    }
    if (argc < 3) return 2;
    int arg = _wtoi(argv[2]);
    if (cmd == L"select") {
        SendMessageW(list, WM_KEYDOWN, VK_HOME, 0);
        for (int i = 0; i < arg; ++i) SendMessageW(list, WM_KEYDOWN, VK_DOWN, 0);
        std::printf("selected=%d\n", static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, -1, LVNI_SELECTED)));
        return 0;
    }
    HWND control = GetDlgItem(dlg, arg);
    if (!control) return 1;
    if (cmd == L"enabled") {
        std::printf("enabled=%d\n", IsWindowEnabled(control) ? 1 : 0);
        return 0;
    }
    if (cmd == L"click") {
        if (!IsWindowEnabled(control)) {
            std::printf("error=disabled\n");
            return 1;
        }
        // Posted: the click may open a modal dialog in the tool.
        PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(arg, BN_CLICKED), reinterpret_cast<LPARAM>(control));
        std::printf("clicked=%d\n", arg);
        return 0;
    }
    if (cmd == L"title") {
        wchar_t text[256] = {};
        GetWindowTextW(control, text, 256);
        std::printf("title=%ls\n", text);
        return 0;
    }
    return 2;
}
