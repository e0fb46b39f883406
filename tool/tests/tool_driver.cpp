// Drives a running 3DEchora.exe from outside for the window test
// (gui_test.sh), through messages the system carries between processes:
//   tool_driver "<dialog title>" <command> [args]
// waits up to 90 s (a loaded machine starts Wine programs slowly) for a
// visible dialog of that title, then:
//   rect                  its client rectangle on screen (WxH+X+Y)
//   count                 items in the game list
//   select <n>            select list item n with the keyboard (Home, then Down n times)
//   enabled <id>          1 when the control is enabled
//   visible <id>          1 when the control is visible
//   centred <id>          1 when the control is centred horizontally in the dialog window
//   click <id>            click an enabled button (posted: it may open a modal dialog)
//   get <id>              a control's text
//   set <id> <text>       set a control's text
//   leave <id>            tell the dialog the edit control lost the focus
//   gone                  wait until no such dialog is shown
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

HWND FindDialog(const wchar_t* title) {
    HWND dlg = FindWindowW(L"#32770", title);
    return dlg && IsWindowVisible(dlg) ? dlg : nullptr;
}

// Texts go out as UTF-8, whatever the console's code page.
void Print(const char* key, const std::wstring& value) {
    int n = WideCharToMultiByte(CP_UTF8, 0, value.c_str(), static_cast<int>(value.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, value.c_str(), static_cast<int>(value.size()), utf8.data(), n, nullptr, nullptr);
    std::printf("%s=%s\n", key, utf8.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    const wchar_t* title = argv[1];
    std::wstring cmd = argv[2];
    HWND dlg = nullptr;
    for (int i = 0; i < 1800; ++i) {
        dlg = FindDialog(title);
        if ((cmd == L"gone") == (dlg == nullptr)) break;
        Sleep(50);
    }
    if (cmd == L"gone") {
        std::printf("gone=%d\n", dlg ? 0 : 1);
        return dlg ? 1 : 0;
    }
    if (!dlg) {
        std::printf("error=no dialog\n");
        return 1;
    }
    if (cmd == L"rect") {
        RECT rc;
        GetClientRect(dlg, &rc);
        POINT p{0, 0};
        ClientToScreen(dlg, &p);
        std::printf("rect=%ldx%ld+%ld+%ld\n", rc.right, rc.bottom, p.x, p.y);
        return 0;
    }
    HWND list = GetDlgItem(dlg, 1009);
    if (cmd == L"count") {
        std::printf("count=%d\n", static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)));
        return 0;
    }
    if (argc < 4) return 2;
    int arg = _wtoi(argv[3]);
    if (cmd == L"select") {
        SendMessageW(list, WM_KEYDOWN, VK_HOME, 0);
        for (int i = 0; i < arg; ++i) SendMessageW(list, WM_KEYDOWN, VK_DOWN, 0);
        std::printf("selected=%d\n", static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, -1, LVNI_SELECTED)));
        return 0;
    }
    HWND control = GetDlgItem(dlg, arg);
    if (!control) {
        std::printf("error=no control\n");
        return 1;
    }
    if (cmd == L"enabled") {
        std::printf("enabled=%d\n", IsWindowEnabled(control) ? 1 : 0);
    } else if (cmd == L"visible") {
        std::printf("visible=%d\n", IsWindowVisible(control) ? 1 : 0);
    } else if (cmd == L"centred") {
        RECT w, b;
        GetWindowRect(dlg, &w);
        GetWindowRect(control, &b);
        long want = w.left + ((w.right - w.left) - (b.right - b.left)) / 2;
        std::printf("centred=%d\n", std::labs(b.left - want) <= 1 ? 1 : 0);
    } else if (cmd == L"click") {
        if (!IsWindowEnabled(control)) {
            std::printf("error=disabled\n");
            return 1;
        }
        PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(arg, BN_CLICKED), reinterpret_cast<LPARAM>(control));
        std::printf("clicked=%d\n", arg);
    } else if (cmd == L"get") {
        wchar_t text[512] = {};
        SendMessageW(control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
        Print("text", text);
    } else if (cmd == L"set" && argc >= 5) {
        SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[4]));
        Print("set", argv[4]);
    } else if (cmd == L"leave") {
        SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(arg, EN_KILLFOCUS), reinterpret_cast<LPARAM>(control));
        std::printf("left=%d\n", arg);
    } else {
        return 2;
    }
    return 0;
}
