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
//   browse <id> <folder>  click button id, wait for the folder browser it opens,
//                         choose the folder in it and press its OK ("-": Cancel);
//                         a browser that has not taken the folder in 30 s is
//                         cancelled and opened again, three times at most
//   gone                  wait until no such dialog is shown
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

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

struct OwnedSearch {
    HWND owner;
    HWND found;
};

BOOL CALLBACK FindOwned(HWND w, LPARAM lp) {
    auto* s = reinterpret_cast<OwnedSearch*>(lp);
    wchar_t cls[16] = {};
    GetClassNameW(w, cls, 16);
    if (GetWindow(w, GW_OWNER) == s->owner && IsWindowVisible(w) && lstrcmpW(cls, L"#32770") == 0) {
        s->found = w;
        return FALSE;
    }
    return TRUE;
}

// The dialog that `owner` opened, once it is shown.
HWND WaitForOwnedDialog(HWND owner) {
    for (int i = 0; i < 1800; ++i) {
        OwnedSearch s{owner, nullptr};
        EnumWindows(FindOwned, reinterpret_cast<LPARAM>(&s));
        if (s.found) return s.found;
        Sleep(50);
    }
    return nullptr;
}

// Memory in the process that owns a window: the messages of the folder
// browser and of its tree carry pointers, which must point there.
class RemoteBlock {
public:
    RemoteBlock(HWND w, size_t bytes) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process_) at_ = static_cast<char*>(VirtualAllocEx(process_, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    ~RemoteBlock() {
        if (at_) VirtualFreeEx(process_, at_, 0, MEM_RELEASE);
        if (process_) CloseHandle(process_);
    }
    RemoteBlock(const RemoteBlock&) = delete;
    RemoteBlock& operator=(const RemoteBlock&) = delete;
    char* At() const { return at_; }
    bool Put(size_t offset, const void* data, size_t bytes) {
        return at_ && WriteProcessMemory(process_, at_ + offset, data, bytes, nullptr);
    }
    bool Get(size_t offset, void* data, size_t bytes) {
        return at_ && ReadProcessMemory(process_, at_ + offset, data, bytes, nullptr);
    }

private:
    HANDLE process_ = nullptr;
    char* at_ = nullptr;
};

// The text of the item selected in the folder browser's tree.
std::wstring SelectedTreeText(HWND browser) {
    HWND tree = FindWindowExW(browser, nullptr, WC_TREEVIEWW, nullptr);
    if (!tree) return {};
    auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (!item) return {};
    wchar_t text[MAX_PATH] = {};
    RemoteBlock remote(tree, sizeof(TVITEMW) + sizeof(text));
    TVITEMW tv{};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = reinterpret_cast<wchar_t*>(remote.At() + sizeof(TVITEMW));
    tv.cchTextMax = MAX_PATH;
    if (!remote.Put(0, &tv, sizeof(tv)) || !remote.Put(sizeof(tv), text, sizeof(text))) return {};
    if (!SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote.At()))) return {};
    remote.Get(sizeof(tv), text, sizeof(text) - sizeof(wchar_t));
    return text;
}

// Chooses `folder` in a folder browser of another process, and waits up to
// 30 s until its tree shows the folder selected: a browser that has only
// just opened may still be filling its tree and keep its first selection.
bool ChooseFolder(HWND browser, const std::wstring& folder) {
    std::wstring leaf = folder.substr(folder.find_last_of(L'\\') + 1);
    size_t bytes = (folder.size() + 1) * sizeof(wchar_t);
    RemoteBlock remote(browser, bytes);
    if (!remote.Put(0, folder.c_str(), bytes)) return false;
    for (int i = 0; i < 300; ++i) {
        SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(remote.At()));
        if (lstrcmpiW(SelectedTreeText(browser).c_str(), leaf.c_str()) == 0) return true;
        Sleep(100);
    }
    return false;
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
    } else if (cmd == L"browse" && argc >= 5) {
        if (!IsWindowEnabled(control)) {
            std::printf("error=disabled\n");
            return 1;
        }
        std::wstring folder = argv[4];
        int button = folder == L"-" ? IDCANCEL : IDOK;
        // On a loaded machine Wine's folder browser has once kept an empty
        // selection for 90 s whatever it was told: the browser is Wine's, not
        // the tool's, so it is closed and opened again, as a player would.
        for (int attempt = 1;; ++attempt) {
            PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(arg, BN_CLICKED), reinterpret_cast<LPARAM>(control));
            HWND browser = WaitForOwnedDialog(dlg);
            if (!browser) {
                std::printf("error=no folder browser\n");
                return 1;
            }
            bool chosen = button == IDCANCEL || ChooseFolder(browser, folder);
            if (!chosen) {
                HWND tree = FindWindowExW(browser, nullptr, WC_TREEVIEWW, nullptr);
                std::printf("attempt%d=not chosen in 30 s; tree %s, %d items\n", attempt, tree ? "shown" : "missing",
                            tree ? static_cast<int>(SendMessageW(tree, TVM_GETCOUNT, 0, 0)) : 0);
                Print("selected", SelectedTreeText(browser));
            }
            const int press = chosen ? button : IDCANCEL;
            PostMessageW(browser, WM_COMMAND, MAKEWPARAM(press, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(browser, press)));
            for (int i = 0; i < 1800 && IsWindow(browser) && IsWindowVisible(browser); ++i) Sleep(50);
            if (IsWindow(browser) && IsWindowVisible(browser)) {
                std::printf("error=folder browser stayed open\n");
                return 1;
            }
            if (chosen) break;
            if (attempt == 3) {
                std::printf("error=could not choose the folder\n");
                return 1;
            }
        }
        std::printf("browsed=%d\n", button);
    } else if (cmd == L"leave") {
        SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(arg, EN_KILLFOCUS), reinterpret_cast<LPARAM>(control));
        std::printf("left=%d\n", arg);
    } else {
        return 2;
    }
    return 0;
}
