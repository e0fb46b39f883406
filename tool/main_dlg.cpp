/*
 * Runs the tool's main dialog: a list of game records with their enabled state, plus buttons to
 * add, edit, delete, enable and disable games and to open the feedback dialog. records_ owns each
 * record, and each list item carries a raw pointer to its record in lParam, so the list and the
 * vector are changed together. Enabling and disabling change the list and the stored state only
 * after common_.ApplyGameState succeeds. Winsock is started in OnInitDialog for the feedback mail
 * and cleaned up in OnDestroy.
 */
#include "tool/main_dlg.h"

#include <winsock2.h>
#include <commctrl.h>

#include "tool/dialog_util.h"
#include "tool/feedback_dlg.h"
#include "tool/game_info_dlg.h"
#include "tool/resource.h"
#include "tool/warning_dlg.h"

namespace echora {

// The language is set before anything loads texts. In uninstall mode common_.UninstallAll runs at
// construction, before any window exists, and its result is kept in uninstalled_.
CMarvothCopyDLLDlg::CMarvothCopyDLLDlg(Mode mode) {
    icon_ = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
    common_.Language().SetLanguage(kEnglishUs);
    common_.InitToolFolder();
    if (mode == kUninstall) uninstalled_ = common_.UninstallAll();
}

CMarvothCopyDLLDlg::~CMarvothCopyDLLDlg() = default;

INT_PTR CMarvothCopyDLLDlg::DoModal(HWND owner) { return RunDialog(this, IDD_MAIN, owner); }

void CMarvothCopyDLLDlg::OnInitDialog() {
    // The optional callback sees the dialog window first, before any other set-up.
    if (onCreate_) onCreate_(hwnd_);
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    RECT client;
    GetClientRect(hwnd_, &client);
    WSADATA wsa;
    // winsock_ records a successful start, so WSACleanup is called only to match one.
    winsock_ = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    common_.SetOwner(hwnd_);

    HMODULE self = GetModuleHandleW(nullptr);
    // The background is scaled to the client size taken above, so it fills the dialog.
    background_.LoadScaledBackground(self, IDB_BACKGROUND, client.right - client.left, client.bottom - client.top);
    banner_.LoadPngResource(self, IDB_BANNER, true);

    list_ = GetDlgItem(hwnd_, IDC_MAIN_LIST);
    // LVS_SHOWSELALWAYS keeps the selected game visible when focus moves to a button.
    SetWindowLongPtrW(list_, GWL_STYLE, GetWindowLongPtrW(list_, GWL_STYLE) | LVS_SHOWSELALWAYS);
    ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT);

    const CLanguageCtrl& lang = common_.Language();
    // Column titles and state texts are kept in members because the list-view structures take
    // non-const wchar_t pointers.
    nameTitle_ = lang.LoadLocalString(IDS_GAME_NAME);
    stateTitle_ = lang.LoadLocalString(IDS_ENABLED);
    enabledText_ = lang.LoadLocalString(IDS_ENABLE);
    disabledText_ = lang.LoadLocalString(IDS_DISABLE);
    LVCOLUMNW col{};
    col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    col.fmt = LVCFMT_LEFT;
    col.cx = 200;
    col.pszText = nameTitle_.data();
    ListView_InsertColumn(list_, 0, &col);
    col.cx = 80;
    col.pszText = stateTitle_.data();
    col.iSubItem = 1;
    ListView_InsertColumn(list_, 1, &col);

    // Each loaded record is inserted into the list first and then moved into records_; its heap
    // address does not change, so the item's lParam stays valid.
    common_.LoadGameList([this](std::unique_ptr<CGameRecord> r) {
        InsertItem(ListView_GetItemCount(list_), r.get());
        records_.push_back(std::move(r));
    });

    SetWindowTextW(hwnd_, lang.LoadLocalString(IDS_TITLE).c_str());
    SetLocalTexts(lang, hwnd_, {
                                    {IDS_OK, IDOK},
                                    {IDS_ADD_GAME, IDC_MAIN_ADD},
                                    {IDS_EDIT, IDC_MAIN_EDIT},
                                    {IDS_DELETE, IDC_MAIN_DELETE},
                                    {IDS_ENABLE, IDC_MAIN_ENABLE},
                                    {IDS_DISABLE, IDC_MAIN_DISABLE},
                                    {IDS_GAME_LIST, IDC_MAIN_LISTTITLE},
                                    {IDS_INTRO, IDC_MAIN_INTRO},
                                    {IDS_FEEDBACK, IDC_MAIN_FEEDBACK}});
}

// Inserts one row at position `at`, with the name in column 0 and StateText in column 1; the
// record pointer goes into lParam for RecordAt.
void CMarvothCopyDLLDlg::InsertItem(int at, CGameRecord* record) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = at;
    item.pszText = record->name.data();
    item.lParam = reinterpret_cast<LPARAM>(record);
    int index = ListView_InsertItem(list_, &item);
    std::wstring state = StateText(*record);
    // The subitem is set on the index the list returns, which can differ from `at`.
    ListView_SetItemText(list_, index, 1, state.data());
}

int CMarvothCopyDLLDlg::SelectedItem() const { return ListView_GetNextItem(list_, -1, LVNI_SELECTED); }

// A negative index (no selection) or a failed lookup gives null, and every action checks for null.
CGameRecord* CMarvothCopyDLLDlg::RecordAt(int item) const {
    if (item < 0) return nullptr;
    LVITEMW it{};
    it.mask = LVIF_PARAM;
    it.iItem = item;
    if (!ListView_GetItem(list_, &it)) return nullptr;
    return reinterpret_cast<CGameRecord*>(it.lParam);
}

// Edit and delete need a selection, while enable and disable need a selection in the opposite
// state, e.g. a selected enabled game leaves only Disable on.
void CMarvothCopyDLLDlg::UpdateButtons() {
    CGameRecord* r = RecordAt(SelectedItem());
    EnableWindow(GetDlgItem(hwnd_, IDC_MAIN_EDIT), r != nullptr);
    EnableWindow(GetDlgItem(hwnd_, IDC_MAIN_DELETE), r != nullptr);
    EnableWindow(GetDlgItem(hwnd_, IDC_MAIN_ENABLE), r && !r->enabled);
    EnableWindow(GetDlgItem(hwnd_, IDC_MAIN_DISABLE), r && r->enabled);
}

void CMarvothCopyDLLDlg::OnAdd() {
    auto record = std::make_unique<CGameRecord>();
    CGameInfo info(*record, common_);
    // On cancel the new record is freed by its unique_ptr and nothing is listed or written.
    if (info.DoModal(hwnd_) != IDOK) return;
    InsertItem(ListView_GetItemCount(list_), record.get());
    // The record is written before ownership moves to records_, while the local pointer is still
    // valid.
    common_.WriteRecord(*record);
    records_.push_back(std::move(record));
}

void CMarvothCopyDLLDlg::OnEdit() {
    int item = SelectedItem();
    CGameRecord* r = RecordAt(item);
    if (!r) return;
    // The old name is kept because the stored section is named after the game; a rename removes
    // the old section.
    std::wstring oldName = r->name;
    CGameInfo info(*r, common_);
    if (info.DoModal(hwnd_) != IDOK) return;
    // The row is deleted and inserted again at the same index to show the new name and state, and
    // the selection is then restored.
    ListView_DeleteItem(list_, item);
    InsertItem(item, r);
    // The proxy files stay where they are; only the settings follow the record.
    common_.RefreshProxySettings(*r);
    if (oldName != r->name) common_.DeleteSection(oldName);
    common_.WriteRecord(*r);
    ListView_SetItemState(list_, item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    UpdateButtons();
}

void CMarvothCopyDLLDlg::OnDelete() {
    int item = SelectedItem();
    CGameRecord* r = RecordAt(item);
    if (!r) return;
    // A game whose files could not be removed stays listed, so they are not
    // forgotten; one whose folder is gone has nothing left to remove.
    if (r->enabled && !common_.ApplyGameState(*r, false) && CCommon::FolderExists(r->path)) return;
    // The stored section, the list row and the owned record are removed in that order; the record
    // is freed last, after nothing else refers to it.
    common_.DeleteSection(r->name);
    ListView_DeleteItem(list_, item);
    for (auto it = records_.begin(); it != records_.end(); ++it)
        if (it->get() == r) {
            records_.erase(it);
            break;
        }
    UpdateButtons();
}

void CMarvothCopyDLLDlg::OnEnable() {
    int item = SelectedItem();
    CGameRecord* r = RecordAt(item);
    if (!r) return;
    // Enabling stops if the user does not confirm replacing files in the game folder, or if
    // applying the state fails; the record and the list then stay as they were.
    if (!common_.ConfirmReplace(r->path)) return;
    if (!common_.ApplyGameState(*r, true)) return;
    r->enabled = true;
    // The buttons are switched directly here, since the selection did not change and UpdateButtons
    // is not called.
    ListView_SetItemText(list_, item, 1, enabledText_.data());
    EnableWindow(GetDlgItem(hwnd_, IDC_MAIN_ENABLE), FALSE);
    EnableWindow(GetDlgItem(hwnd_, IDC_MAIN_DISABLE), TRUE);
    common_.WriteEnabled(*r);
}

void CMarvothCopyDLLDlg::OnDisable() {
    int item = SelectedItem();
    CGameRecord* r = RecordAt(item);
    if (!r) return;
    if (!common_.ApplyGameState(*r, false)) return;
    r->enabled = false;
    ListView_SetItemText(list_, item, 1, disabledText_.data());
    EnableWindow(GetDlgItem(hwnd_, IDC_MAIN_ENABLE), TRUE);
    EnableWindow(GetDlgItem(hwnd_, IDC_MAIN_DISABLE), FALSE);
    common_.WriteEnabled(*r);
}

void CMarvothCopyDLLDlg::OnFeedback() {
    // A null record is passed when nothing is selected; the feedback dialog then leaves the game
    // fields empty.
    CFeedback feedback(RecordAt(SelectedItem()), common_);
    feedback.DoModal(hwnd_);
}

void CMarvothCopyDLLDlg::OnDestroy() {
    // The list items are removed before records_ is cleared, so no item is left holding a pointer
    // to a freed record.
    if (list_) ListView_DeleteAllItems(list_);
    records_.clear();
    if (winsock_) WSACleanup();
    winsock_ = false;
}

INT_PTR CMarvothCopyDLLDlg::Handle(UINT msg, WPARAM wp, LPARAM lp) {
    INT_PTR skin;
    if (HandleSkinMessage(hwnd_, msg, wp, background_, &skin)) return skin;
    switch (msg) {
    case WM_COMMAND:
        // Only BN_CLICKED commands are acted on; Escape arrives as IDCANCEL with that code and
        // also ends the dialog.
        if (HIWORD(wp) != BN_CLICKED) break;
        switch (LOWORD(wp)) {
        case IDOK:
        case IDCANCEL:
            EndDialog(hwnd_, LOWORD(wp));
            return TRUE;
        case IDC_MAIN_ADD: OnAdd(); return TRUE;
        case IDC_MAIN_EDIT: OnEdit(); return TRUE;
        case IDC_MAIN_DELETE: OnDelete(); return TRUE;
        case IDC_MAIN_ENABLE: OnEnable(); return TRUE;
        case IDC_MAIN_DISABLE: OnDisable(); return TRUE;
        case IDC_MAIN_FEEDBACK: OnFeedback(); return TRUE;
        }
        break;
    case WM_CLOSE:
        EndDialog(hwnd_, IDCANCEL);
        return TRUE;
    case WM_NOTIFY: {
        auto* hdr = reinterpret_cast<NMHDR*>(lp);
        if (hdr->idFrom != IDC_MAIN_LIST) break;
        if (hdr->code == NM_SETFOCUS) {
            // The list's focus notification is claimed as handled, with 0 as the message result.
            SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        if (hdr->code == LVN_ITEMCHANGED) {
            // Any change to a list item, including a change of selection, refreshes the buttons.
            UpdateButtons();
            return TRUE;
        }
        break;
    }
    case WM_DRAWITEM: {
        auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
        // For WM_DRAWITEM, wp is the id of the owner-drawn control; only the banner control is
        // painted here.
        if (wp != IDC_MAIN_BANNER) break;
        banner_.DrawBanner(di->hDC, di->rcItem.right - di->rcItem.left);
        return TRUE;
    }
    case WM_PAINT:
        if (IsIconic(hwnd_)) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd_, &ps);
            RECT rc;
            GetClientRect(hwnd_, &rc);
            int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
            // The icon is centred in the minimised window, e.g. a client width of 36 and an icon
            // width of 32 give x = (36 - 32 + 1) / 2 = 2.
            DrawIcon(dc, (rc.right - cx + 1) / 2, (rc.bottom - cy + 1) / 2, icon_);
            EndPaint(hwnd_, &ps);
            return TRUE;
        }
        break;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(icon_);
    case WM_DESTROY:
        // Clean-up runs on WM_DESTROY, and FALSE is returned so default processing continues.
        OnDestroy();
        break;
    }
    return FALSE;
}

}  // namespace echora
