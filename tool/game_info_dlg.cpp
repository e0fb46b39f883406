/*
 * Runs the modal dialog that edits one game record: its name, folder and four numeric fields. Each
 * numeric field keeps its last valid text in a member; when the field loses focus, CheckField
 * either accepts the new text or puts the saved text back. OnOK checks every field again, requires
 * a name and a path, and only then copies the fields into the record and ends the dialog with
 * IDOK. ItemText and BrowseForFolder are shared with the feedback dialog.
 */
#include "tool/game_info_dlg.h"

#include <shlobj.h>

#include "tool/dialog_util.h"
#include "tool/fields.h"
#include "tool/resource.h"
#include "tool/warning_dlg.h"

namespace echora {

// A control's full text; an empty control gives an empty string.
std::wstring ItemText(HWND dlg, int control) {
    HWND w = GetDlgItem(dlg, control);
    int n = GetWindowTextLengthW(w);
    // The buffer is one unit longer than the reported length, leaving room for the terminator that
    // GetWindowTextW writes.
    std::wstring text(n + 1, L'\0');
    GetWindowTextW(w, text.data(), n + 1);
    // The string is trimmed at the first null, since the text copied can be shorter than the
    // length reported.
    text.resize(wcslen(text.c_str()));
    return text;
}

// Opens the shell folder picker, limited to file-system folders, and returns the path chosen, or
// an empty string when the picker is cancelled.
std::wstring BrowseForFolder(HWND owner) {
    wchar_t path[MAX_PATH] = {};
    BROWSEINFOW bi{};
    bi.hwndOwner = owner;
    bi.lpszTitle = L"Select folder";
    bi.ulFlags = BIF_RETURNONLYFSDIRS;
    PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&bi);
    if (!pidl) return {};
    // A chosen item with no file-system path gives an empty string.
    if (!SHGetPathFromIDListW(pidl, path)) path[0] = L'\0';
    // The item list returned by SHBrowseForFolderW is allocated by the shell and freed with
    // CoTaskMemFree.
    CoTaskMemFree(pidl);
    return path;
}

namespace {

// Maps a numeric field to its range; the lowest-size field falls under default, as does any other
// control id.
FieldRange RangeOf(int control) {
    switch (control) {
    case IDC_GI_BUFSIZE: return kBufferSizeRange;
    case IDC_GI_BUFNUM: return kBufferNumberRange;
    case IDC_GI_MAXBUFS: return kMaxBuffersRange;
    default: return kLowestBufferSizeRange;
    }
}

}  // namespace

INT_PTR CGameInfo::DoModal(HWND owner) { return RunDialog(this, IDD_GAMEINFO, owner); }

void CGameInfo::OnInitDialog() {
    const CLanguageCtrl& lang = common_.Language();
    SetWindowTextW(hwnd_, lang.LoadLocalString(IDS_GAME_INFO).c_str());
    SetLocalTexts(lang, hwnd_, {
                                    {IDS_OK, IDOK},
                                    {IDS_CANCEL, IDCANCEL},
                                    {IDS_GAME_NAME, IDC_GI_NAME_LABEL},
                                    {IDS_GAME_PATH, IDC_GI_PATH_LABEL},
                                    {IDS_SETTINGS, IDC_GI_SETTINGS_LABEL},
                                    {IDS_BUFSIZE, IDC_GI_BUFSIZE_LABEL},
                                    {IDS_BUFNUM, IDC_GI_BUFNUM_LABEL},
                                    {IDS_MAXBUFS, IDC_GI_MAXBUFS_LABEL},
                                    {IDS_LOWSIZE, IDC_GI_LOWSIZE_LABEL}});

    // One row per range label: the label control, the string-table text and the range it shows.
    struct {
        int label;
        UINT text;
        FieldRange range;
    } ranges[] = {
        {IDC_GI_BUFSIZE_RANGE, IDS_BUFSIZE_RANGE, kBufferSizeRange},
        {IDC_GI_BUFNUM_RANGE, IDS_BUFNUM_RANGE, kBufferNumberRange},
        {IDC_GI_MAXBUFS_RANGE, IDS_MAXBUFS_RANGE, kMaxBuffersRange},
        {IDC_GI_LOWSIZE_RANGE, IDS_LOWSIZE_RANGE, kLowestBufferSizeRange},
    };
    for (const auto& r : ranges) {
        // Builds the label text in the form "(text low ~ high)", e.g. "(… 10 ~ 30)" for the
        // buffer-size field.
        std::wstring text = L"(" + lang.LoadLocalString(r.text) + L" " + std::to_wstring(r.range.low) + L" ~ " +
                            std::to_wstring(r.range.high) + L")";
        SetDlgItemTextW(hwnd_, r.label, text.c_str());
    }
    // Typing is limited to two characters in these three fields; the lowest-size field has no
    // limit set here.
    for (int id : {IDC_GI_BUFSIZE, IDC_GI_BUFNUM, IDC_GI_MAXBUFS}) SendDlgItemMessageW(hwnd_, id, EM_SETLIMITTEXT, 2, 0);

    // The background is loaded at its own size and not scaled to the dialog.
    background_.LoadPngResource(GetModuleHandleW(nullptr), IDB_BACKGROUND, false);

    SetDlgItemTextW(hwnd_, IDC_GI_NAME, record_.name.c_str());
    SetDlgItemTextW(hwnd_, IDC_GI_PATH, record_.path.c_str());
    SetDlgItemTextW(hwnd_, IDC_GI_BUFSIZE, record_.bufferSize.c_str());
    SetDlgItemTextW(hwnd_, IDC_GI_BUFNUM, record_.bufferNumber.c_str());
    SetDlgItemTextW(hwnd_, IDC_GI_MAXBUFS, record_.maxBuffers.c_str());
    SetDlgItemTextW(hwnd_, IDC_GI_LOWSIZE, record_.lowestBufferSize.c_str());
    // The saved texts start as the record's own, so a bad entry falls back to whatever the record
    // held when the dialog opened.
    lastBufferSize_ = record_.bufferSize;
    lastBufferNumber_ = record_.bufferNumber;
    lastMaxBuffers_ = record_.maxBuffers;
    lastLowestSize_ = record_.lowestBufferSize;
}

void CGameInfo::CheckField(int control) {
    // Picks the saved text that belongs to the control; any control other than the first three
    // uses the lowest-size slot.
    std::wstring* last = control == IDC_GI_BUFSIZE  ? &lastBufferSize_
                         : control == IDC_GI_BUFNUM ? &lastBufferNumber_
                         : control == IDC_GI_MAXBUFS ? &lastMaxBuffers_
                                                     : &lastLowestSize_;
    std::wstring text = ItemText(hwnd_, control);
    // For example, on the buffer-size field (10 to 30), "25" becomes the saved text, while "45",
    // "-5" or "" put the saved text back.
    if (IsValidField(text, RangeOf(control))) *last = text;
    else SetDlgItemTextW(hwnd_, control, last->c_str());
}

void CGameInfo::OnBrowse() {
    std::wstring folder = BrowseForFolder(hwnd_);
    if (!folder.empty()) SetDlgItemTextW(hwnd_, IDC_GI_PATH, folder.c_str());
}

void CGameInfo::OnOK() {
    // OK by the Enter key leaves no field: check them all here too.
    for (int id : {IDC_GI_BUFSIZE, IDC_GI_BUFNUM, IDC_GI_MAXBUFS, IDC_GI_LOWSIZE}) CheckField(id);
    // These are read after the checks above, so the record is only updated from the saved texts,
    // which all passed IsValidField or came from the record.
    std::wstring name = ItemText(hwnd_, IDC_GI_NAME);
    std::wstring path = ItemText(hwnd_, IDC_GI_PATH);
    // A missing name or path shows a warning and leaves the dialog open; the record is not
    // touched.
    if (name.empty()) {
        CWarningDlg(kNoGameName, common_.Language()).DoModal(hwnd_);
        return;
    }
    if (path.empty()) {
        CWarningDlg(kNoGamePath, common_.Language()).DoModal(hwnd_);
        return;
    }
    // The record is only written here, so cancelling leaves it unchanged.
    record_.name = name;
    record_.path = path;
    record_.bufferSize = lastBufferSize_;
    record_.bufferNumber = lastBufferNumber_;
    record_.maxBuffers = lastMaxBuffers_;
    record_.lowestBufferSize = lastLowestSize_;
    EndDialog(hwnd_, IDOK);
}

INT_PTR CGameInfo::Handle(UINT msg, WPARAM wp, LPARAM) {
    INT_PTR skin;
    if (HandleSkinMessage(hwnd_, msg, wp, background_, &skin)) return skin;
    switch (msg) {
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        // IDOK and IDCANCEL are acted on for every notification code, unlike the browse button,
        // which needs BN_CLICKED.
        case IDOK: OnOK(); return TRUE;
        case IDCANCEL: EndDialog(hwnd_, IDCANCEL); return TRUE;
        case IDC_GI_BROWSE:
            if (HIWORD(wp) == BN_CLICKED) OnBrowse();
            return TRUE;
        case IDC_GI_BUFSIZE:
        case IDC_GI_BUFNUM:
        case IDC_GI_MAXBUFS:
        case IDC_GI_LOWSIZE:
            // Leaving a numeric field is when its text is checked; EN_CHANGE and other edit
            // notifications are claimed as handled with no other action.
            if (HIWORD(wp) == EN_KILLFOCUS) CheckField(LOWORD(wp));
            return TRUE;
        }
        break;
    }
    return FALSE;
}

}  // namespace echora
