/*
 * Turns a message kind into a localised title, text and button set, and shows it as a modal
 * dialog. ComposeMessage reads the kind's row of kKinds, loads its strings through the language
 * control and appends an optional second string after the row's separator. The dialog calls
 * ComposeMessage twice: once when it initialises, and again when IDCANCEL arrives. That way the
 * row's cancel flag decides both whether Cancel is shown and what Escape returns.
 */
#include "tool/warning_dlg.h"

#include "tool/resource.h"

namespace echora {

namespace {

struct KindRow {
    UINT title;
    UINT first;
    UINT second;          // 0: none
    const wchar_t* join;  // between first and second
    bool cancel;
};

// Indexed by MessageKind value, so the rows must stay in the enum's order.
constexpr KindRow kKinds[kMessageKindCount] = {
    {IDS_WARNING, IDS_FOREIGN_1, IDS_FOREIGN_2, L"", true},
    {IDS_WARNING, IDS_NEED_NAME, 0, L"", false},
    {IDS_WARNING, IDS_NEED_PATH, 0, L"", false},
    {IDS_ERROR, IDS_PATH_NOT_FOUND, IDS_CHECK_PATH, L"\n", false},
    {IDS_WARNING, IDS_NEED_USER, 0, L"", false},
    {IDS_WARNING, IDS_NEED_EMAIL, 0, L"", false},
    {IDS_ERROR, IDS_FILES_FAILED, IDS_FILES_CHECK, L"\n", false},
    {IDS_ERROR, IDS_MAIL_FAILED, IDS_MAIL_CHECK, L"\n", false},
    {IDS_ERROR, IDS_MAIL_INSECURE, 0, L"", false},
    {IDS_ERROR, IDS_TOOL_FOLDER, IDS_TOOL_FOLDER_CHECK, L"\n", false},
};

}  // namespace

MessageText ComposeMessage(int kind, const CLanguageCtrl& language) {
    MessageText out;
    // Out-of-range kinds, kNoMessage among them, give empty strings and no Cancel.
    if (kind < 0 || kind >= kMessageKindCount) return out;
    const KindRow& row = kKinds[kind];
    out.title = language.LoadLocalString(row.title);
    out.text = language.LoadLocalString(row.first);
    // For kPathMissing the text is the path-not-found string, "\n", then the check-path string.
    if (row.second) out.text += row.join + language.LoadLocalString(row.second);
    out.cancel = row.cancel;
    return out;
}

INT_PTR CWarningDlg::DoModal(HWND owner) {
    // Passing this as the init parameter is how the static Proc reaches the object; the result is
    // the value given to EndDialog.
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_WARNING), owner, Proc,
                           reinterpret_cast<LPARAM>(this));
}

void CWarningDlg::OnInitDialog(HWND dlg) {
    MessageText m = ComposeMessage(kind_, language_);
    // A static control breaks lines at CR LF only.
    std::wstring shown;
    for (wchar_t c : m.text) {
        if (c == L'\n') shown += L'\r';
        shown += c;
    }
    SetDlgItemTextW(dlg, IDC_WARN_TEXT, shown.c_str());
    language_.SetLocalText(IDS_OK, GetDlgItem(dlg, IDOK));
    language_.SetLocalText(IDS_CANCEL, GetDlgItem(dlg, IDCANCEL));
    SetWindowTextW(dlg, m.title.c_str());
    if (!m.cancel) {
        HWND cancel = GetDlgItem(dlg, IDCANCEL);
        ShowWindow(cancel, SW_HIDE);
        EnableWindow(cancel, FALSE);
        // Centre OK in the dialog window, its top unchanged.
        HWND ok = GetDlgItem(dlg, IDOK);
        RECT window, button;
        GetWindowRect(dlg, &window);
        GetWindowRect(ok, &button);
        // Both rectangles are in screen coordinates: a 300-wide window at x 100 and an 80-wide
        // button give 100 + 110 = 210.
        int left = window.left + ((window.right - window.left) - (button.right - button.left)) / 2;
        POINT p{left, button.top};
        // SetWindowPos places a child in its parent's client coordinates.
        ScreenToClient(dlg, &p);
        SetWindowPos(ok, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
}

INT_PTR CALLBACK CWarningDlg::Proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG:
        // Stored first so that WM_COMMAND can recover the object.
        SetWindowLongPtrW(dlg, DWLP_USER, lp);
        reinterpret_cast<CWarningDlg*>(lp)->OnInitDialog(dlg);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
            auto* self = reinterpret_cast<CWarningDlg*>(GetWindowLongPtrW(dlg, DWLP_USER));
            // Escape on an OK-only message is an OK.
            INT_PTR result = LOWORD(wp);
            if (result == IDCANCEL && self && !ComposeMessage(self->kind_, self->language_).cancel) result = IDOK;
            EndDialog(dlg, result);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

}  // namespace echora
