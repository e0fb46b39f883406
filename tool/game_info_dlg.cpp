#include "tool/game_info_dlg.h"

#include <shlobj.h>

#include "tool/dialog_util.h"
#include "tool/fields.h"
#include "tool/resource.h"
#include "tool/warning_dlg.h"

namespace echora {

std::wstring ItemText(HWND dlg, int control) {
    HWND w = GetDlgItem(dlg, control);
    int n = GetWindowTextLengthW(w);
    std::wstring text(n + 1, L'\0');
    GetWindowTextW(w, text.data(), n + 1);
    text.resize(wcslen(text.c_str()));
    return text;
}

std::wstring BrowseForFolder(HWND owner) {
    wchar_t path[MAX_PATH] = {};
    BROWSEINFOW bi{};
    bi.hwndOwner = owner;
    bi.lpszTitle = L"Select folder";
    bi.ulFlags = BIF_RETURNONLYFSDIRS;
    PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&bi);
    if (!pidl) return {};
    if (!SHGetPathFromIDListW(pidl, path)) path[0] = L'\0';
    CoTaskMemFree(pidl);
    return path;
}

namespace {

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
    const CLanguageCtrl& lang = m_common.Language();
    SetWindowTextW(m_hwnd, lang.LoadLocalString(IDS_GAME_INFO).c_str());
    SetLocalTexts(lang, m_hwnd, {
                                    {IDS_OK, IDOK},
                                    {IDS_CANCEL, IDCANCEL},
                                    {IDS_GAME_NAME, IDC_GI_NAME_LABEL},
                                    {IDS_GAME_PATH, IDC_GI_PATH_LABEL},
                                    {IDS_SETTINGS, IDC_GI_SETTINGS_LABEL},
                                    {IDS_BUFSIZE, IDC_GI_BUFSIZE_LABEL},
                                    {IDS_BUFNUM, IDC_GI_BUFNUM_LABEL},
                                    {IDS_MAXBUFS, IDC_GI_MAXBUFS_LABEL},
                                    {IDS_LOWSIZE, IDC_GI_LOWSIZE_LABEL}});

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
        std::wstring text = L"(" + lang.LoadLocalString(r.text) + L" " + std::to_wstring(r.range.low) + L" ~ " +
                            std::to_wstring(r.range.high) + L")";
        SetDlgItemTextW(m_hwnd, r.label, text.c_str());
    }
    for (int id : {IDC_GI_BUFSIZE, IDC_GI_BUFNUM, IDC_GI_MAXBUFS}) SendDlgItemMessageW(m_hwnd, id, EM_SETLIMITTEXT, 2, 0);

    m_background.LoadPngResource(GetModuleHandleW(nullptr), IDB_BACKGROUND, false);

    SetDlgItemTextW(m_hwnd, IDC_GI_NAME, m_record.name.c_str());
    SetDlgItemTextW(m_hwnd, IDC_GI_PATH, m_record.path.c_str());
    SetDlgItemTextW(m_hwnd, IDC_GI_BUFSIZE, m_record.bufferSize.c_str());
    SetDlgItemTextW(m_hwnd, IDC_GI_BUFNUM, m_record.bufferNumber.c_str());
    SetDlgItemTextW(m_hwnd, IDC_GI_MAXBUFS, m_record.maxBuffers.c_str());
    SetDlgItemTextW(m_hwnd, IDC_GI_LOWSIZE, m_record.lowestBufferSize.c_str());
    m_lastBufferSize = m_record.bufferSize;
    m_lastBufferNumber = m_record.bufferNumber;
    m_lastMaxBuffers = m_record.maxBuffers;
    m_lastLowestSize = m_record.lowestBufferSize;
}

void CGameInfo::CheckField(int control) {
    std::wstring* last = control == IDC_GI_BUFSIZE  ? &m_lastBufferSize
                         : control == IDC_GI_BUFNUM ? &m_lastBufferNumber
                         : control == IDC_GI_MAXBUFS ? &m_lastMaxBuffers
                                                     : &m_lastLowestSize;
    std::wstring text = ItemText(m_hwnd, control);
    if (IsValidField(text, RangeOf(control))) *last = text;
    else SetDlgItemTextW(m_hwnd, control, last->c_str());
}

void CGameInfo::OnBrowse() {
    std::wstring folder = BrowseForFolder(m_hwnd);
    if (!folder.empty()) SetDlgItemTextW(m_hwnd, IDC_GI_PATH, folder.c_str());
}

void CGameInfo::OnOK() {
    // OK by the Enter key leaves no field: check them all here too.
    for (int id : {IDC_GI_BUFSIZE, IDC_GI_BUFNUM, IDC_GI_MAXBUFS, IDC_GI_LOWSIZE}) CheckField(id);
    std::wstring name = ItemText(m_hwnd, IDC_GI_NAME);
    std::wstring path = ItemText(m_hwnd, IDC_GI_PATH);
    if (name.empty()) {
        CWarningDlg(kNoGameName, m_common.Language()).DoModal(m_hwnd);
        return;
    }
    if (path.empty()) {
        CWarningDlg(kNoGamePath, m_common.Language()).DoModal(m_hwnd);
        return;
    }
    m_record.name = name;
    m_record.path = path;
    m_record.bufferSize = m_lastBufferSize;
    m_record.bufferNumber = m_lastBufferNumber;
    m_record.maxBuffers = m_lastMaxBuffers;
    m_record.lowestBufferSize = m_lastLowestSize;
    EndDialog(m_hwnd, IDOK);
}

INT_PTR CGameInfo::Handle(UINT msg, WPARAM wp, LPARAM) {
    INT_PTR skin;
    if (HandleSkinMessage(m_hwnd, msg, wp, m_background, &skin)) return skin;
    switch (msg) {
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDOK: OnOK(); return TRUE;
        case IDCANCEL: EndDialog(m_hwnd, IDCANCEL); return TRUE;
        case IDC_GI_BROWSE:
            if (HIWORD(wp) == BN_CLICKED) OnBrowse();
            return TRUE;
        case IDC_GI_BUFSIZE:
        case IDC_GI_BUFNUM:
        case IDC_GI_MAXBUFS:
        case IDC_GI_LOWSIZE:
            if (HIWORD(wp) == EN_KILLFOCUS) CheckField(LOWORD(wp));
            return TRUE;
        }
        break;
    }
    return FALSE;
}

}  // namespace echora
