#include "tool/main_dlg.h"

#include <winsock2.h>
#include <commctrl.h>

#include "tool/dialog_util.h"
#include "tool/feedback_dlg.h"
#include "tool/game_info_dlg.h"
#include "tool/resource.h"
#include "tool/warning_dlg.h"

namespace echora {

CMarvothCopyDLLDlg::CMarvothCopyDLLDlg(Mode mode) {
    m_icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
    m_common.Language().SetLanguage(kEnglishUs);
    m_common.InitToolFolder();
    if (mode == kUninstall) m_common.UninstallAll();
}

CMarvothCopyDLLDlg::~CMarvothCopyDLLDlg() = default;

INT_PTR CMarvothCopyDLLDlg::DoModal(HWND owner) { return RunDialog(this, IDD_MAIN, owner); }

void CMarvothCopyDLLDlg::OnInitDialog() {
    if (m_onCreate) m_onCreate(m_hwnd);
    SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
    RECT client;
    GetClientRect(m_hwnd, &client);
    WSADATA wsa;
    m_winsock = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    m_common.SetOwner(m_hwnd);

    HMODULE self = GetModuleHandleW(nullptr);
    m_background.LoadScaledBackground(self, IDB_BACKGROUND, client.right - client.left, client.bottom - client.top);
    m_banner.LoadPngResource(self, IDB_BANNER, true);

    m_list = GetDlgItem(m_hwnd, IDC_MAIN_LIST);
    SetWindowLongPtrW(m_list, GWL_STYLE, GetWindowLongPtrW(m_list, GWL_STYLE) | LVS_SHOWSELALWAYS);
    ListView_SetExtendedListViewStyle(m_list, LVS_EX_FULLROWSELECT);

    const CLanguageCtrl& lang = m_common.Language();
    m_nameTitle = lang.LoadLocalString(IDS_GAME_NAME);
    m_stateTitle = lang.LoadLocalString(IDS_ENABLED);
    m_enabledText = lang.LoadLocalString(IDS_ENABLE);
    m_disabledText = lang.LoadLocalString(IDS_DISABLE);
    LVCOLUMNW col{};
    col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    col.fmt = LVCFMT_LEFT;
    col.cx = 200;
    col.pszText = m_nameTitle.data();
    ListView_InsertColumn(m_list, 0, &col);
    col.cx = 80;
    col.pszText = m_stateTitle.data();
    col.iSubItem = 1;
    ListView_InsertColumn(m_list, 1, &col);

    m_common.LoadGameList([this](std::unique_ptr<CGameRecord> r) {
        InsertItem(ListView_GetItemCount(m_list), r.get());
        m_records.push_back(std::move(r));
    });

    SetWindowTextW(m_hwnd, lang.LoadLocalString(IDS_TITLE).c_str());
    SetLocalTexts(lang, m_hwnd, {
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

void CMarvothCopyDLLDlg::InsertItem(int at, CGameRecord* record) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = at;
    item.pszText = record->name.data();
    item.lParam = reinterpret_cast<LPARAM>(record);
    int index = ListView_InsertItem(m_list, &item);
    std::wstring state = StateText(*record);
    ListView_SetItemText(m_list, index, 1, state.data());
}

int CMarvothCopyDLLDlg::SelectedItem() const { return ListView_GetNextItem(m_list, -1, LVNI_SELECTED); }

CGameRecord* CMarvothCopyDLLDlg::RecordAt(int item) const {
    if (item < 0) return nullptr;
    LVITEMW it{};
    it.mask = LVIF_PARAM;
    it.iItem = item;
    if (!ListView_GetItem(m_list, &it)) return nullptr;
    return reinterpret_cast<CGameRecord*>(it.lParam);
}

void CMarvothCopyDLLDlg::UpdateButtons() {
    CGameRecord* r = RecordAt(SelectedItem());
    EnableWindow(GetDlgItem(m_hwnd, IDC_MAIN_EDIT), r != nullptr);
    EnableWindow(GetDlgItem(m_hwnd, IDC_MAIN_DELETE), r != nullptr);
    EnableWindow(GetDlgItem(m_hwnd, IDC_MAIN_ENABLE), r && !r->enabled);
    EnableWindow(GetDlgItem(m_hwnd, IDC_MAIN_DISABLE), r && r->enabled);
}

void CMarvothCopyDLLDlg::OnAdd() {
    auto record = std::make_unique<CGameRecord>();
    CGameInfo info(*record, m_common);
    if (info.DoModal(m_hwnd) != IDOK) return;
    InsertItem(ListView_GetItemCount(m_list), record.get());
    m_common.WriteRecord(*record);
    m_records.push_back(std::move(record));
}

void CMarvothCopyDLLDlg::OnEdit() {
    int item = SelectedItem();
    CGameRecord* r = RecordAt(item);
    if (!r) return;
    std::wstring oldName = r->name;
    CGameInfo info(*r, m_common);
    if (info.DoModal(m_hwnd) != IDOK) return;
    ListView_DeleteItem(m_list, item);
    InsertItem(item, r);
    // The proxy files stay where they are; only the settings follow the record.
    if (r->enabled && CCommon::FolderExists(r->path) && !m_common.WriteProxySettings(*r)) m_common.Ask(kFilesFailed);
    if (oldName != r->name) m_common.DeleteSection(oldName);
    m_common.WriteRecord(*r);
    ListView_SetItemState(m_list, item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    UpdateButtons();
}

void CMarvothCopyDLLDlg::OnDelete() {
    int item = SelectedItem();
    CGameRecord* r = RecordAt(item);
    if (!r) return;
    // A game whose files could not be removed stays listed, so they are not
    // forgotten; one whose folder is gone has nothing left to remove.
    if (r->enabled && !m_common.ApplyGameState(*r, false) && CCommon::FolderExists(r->path)) return;
    m_common.DeleteSection(r->name);
    ListView_DeleteItem(m_list, item);
    for (auto it = m_records.begin(); it != m_records.end(); ++it)
        if (it->get() == r) {
            m_records.erase(it);
            break;
        }
    UpdateButtons();
}

void CMarvothCopyDLLDlg::OnEnable() {
    int item = SelectedItem();
    CGameRecord* r = RecordAt(item);
    if (!r) return;
    if (!m_common.ConfirmReplace(r->path)) return;
    if (!m_common.ApplyGameState(*r, true)) return;
    r->enabled = true;
    ListView_SetItemText(m_list, item, 1, m_enabledText.data());
    EnableWindow(GetDlgItem(m_hwnd, IDC_MAIN_ENABLE), FALSE);
    EnableWindow(GetDlgItem(m_hwnd, IDC_MAIN_DISABLE), TRUE);
    m_common.WriteEnabled(*r);
}

void CMarvothCopyDLLDlg::OnDisable() {
    int item = SelectedItem();
    CGameRecord* r = RecordAt(item);
    if (!r) return;
    if (!m_common.ApplyGameState(*r, false)) return;
    r->enabled = false;
    ListView_SetItemText(m_list, item, 1, m_disabledText.data());
    EnableWindow(GetDlgItem(m_hwnd, IDC_MAIN_ENABLE), TRUE);
    EnableWindow(GetDlgItem(m_hwnd, IDC_MAIN_DISABLE), FALSE);
    m_common.WriteEnabled(*r);
}

void CMarvothCopyDLLDlg::OnFeedback() {
    CFeedback feedback(RecordAt(SelectedItem()), m_common);
    feedback.DoModal(m_hwnd);
}

void CMarvothCopyDLLDlg::OnDestroy() {
    if (m_list) ListView_DeleteAllItems(m_list);
    m_records.clear();
    if (m_winsock) WSACleanup();
    m_winsock = false;
}

INT_PTR CMarvothCopyDLLDlg::Handle(UINT msg, WPARAM wp, LPARAM lp) {
    INT_PTR skin;
    if (HandleSkinMessage(m_hwnd, msg, wp, m_background, &skin)) return skin;
    switch (msg) {
    case WM_COMMAND:
        if (HIWORD(wp) != BN_CLICKED) break;
        switch (LOWORD(wp)) {
        case IDOK:
        case IDCANCEL:
            EndDialog(m_hwnd, LOWORD(wp));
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
        EndDialog(m_hwnd, IDCANCEL);
        return TRUE;
    case WM_NOTIFY: {
        auto* hdr = reinterpret_cast<NMHDR*>(lp);
        if (hdr->idFrom != IDC_MAIN_LIST) break;
        if (hdr->code == NM_SETFOCUS) {
            SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        if (hdr->code == LVN_ITEMCHANGED) {
            UpdateButtons();
            return TRUE;
        }
        break;
    }
    case WM_DRAWITEM: {
        auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
        if (wp != IDC_MAIN_BANNER) break;
        m_banner.DrawBanner(di->hDC, di->rcItem.right - di->rcItem.left);
        return TRUE;
    }
    case WM_PAINT:
        if (IsIconic(m_hwnd)) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(m_hwnd, &ps);
            RECT rc;
            GetClientRect(m_hwnd, &rc);
            int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
            DrawIcon(dc, (rc.right - cx + 1) / 2, (rc.bottom - cy + 1) / 2, m_icon);
            EndPaint(m_hwnd, &ps);
            return TRUE;
        }
        break;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(m_icon);
    case WM_DESTROY:
        OnDestroy();
        break;
    }
    return FALSE;
}

}  // namespace echora
