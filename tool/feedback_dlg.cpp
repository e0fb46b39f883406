#include "tool/feedback_dlg.h"

#include "tool/dialog_util.h"
#include "tool/feedback_mail.h"
#include "tool/game_info_dlg.h"
#include "tool/resource.h"
#include "tool/warning_dlg.h"

namespace echora {

INT_PTR CFeedback::DoModal(HWND owner) { return RunDialog(this, IDD_FEEDBACK, owner); }

void CFeedback::OnInitDialog() {
    RECT client;
    GetClientRect(m_hwnd, &client);
    m_background.LoadScaledBackground(GetModuleHandleW(nullptr), IDB_BACKGROUND, client.right - client.left,
                                      client.bottom - client.top);
    const CLanguageCtrl& lang = m_common.Language();
    SetWindowTextW(m_hwnd, lang.LoadLocalString(IDS_FEEDBACK).c_str());
    SetLocalTexts(lang, m_hwnd, {
                                    {IDS_CANCEL, IDC_FB_CANCEL},
                                    {IDS_SEND, IDC_FB_SEND},
                                    {IDS_FB_INTRO, IDC_FB_INTRO},
                                    {IDS_FB_REQUIRED, IDC_FB_REQUIRED},
                                    {IDS_FB_NAME, IDC_FB_NAME_LABEL},
                                    {IDS_FB_EMAIL, IDC_FB_EMAIL_LABEL},
                                    {IDS_FB_COMMENT, IDC_FB_COMMENT_LABEL}});
    SetDlgItemTextW(m_hwnd, IDC_FB_GAME_LABEL, (lang.LoadLocalString(IDS_GAME_NAME) + L":").c_str());
    SetDlgItemTextW(m_hwnd, IDC_FB_PATH_LABEL, (lang.LoadLocalString(IDS_GAME_PATH) + L":").c_str());
    if (m_record) {
        SetDlgItemTextW(m_hwnd, IDC_FB_GAME, m_record->name.c_str());
        SetDlgItemTextW(m_hwnd, IDC_FB_PATH, m_record->path.c_str());
    }
}

void CFeedback::OnSend() {
    FeedbackForm form;
    form.userName = ItemText(m_hwnd, IDC_FB_NAME);
    form.email = ItemText(m_hwnd, IDC_FB_EMAIL);
    if (form.userName.empty()) {
        CWarningDlg(kNoUserName, m_common.Language()).DoModal(m_hwnd);
        return;
    }
    if (form.email.empty()) {
        CWarningDlg(kNoEmail, m_common.Language()).DoModal(m_hwnd);
        return;
    }
    form.gameName = ItemText(m_hwnd, IDC_FB_GAME);
    form.gamePath = ItemText(m_hwnd, IDC_FB_PATH);
    form.comment = ItemText(m_hwnd, IDC_FB_COMMENT);
    HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    SmtpSettings settings = LoadSmtpSettings(m_common.ToolFolder() + L"\\" + kMailSettingsFile);
    SendOutcome outcome = SendFeedback(settings, form);
    SetCursor(old);
    // A mail that did not leave is not passed over in silence.
    if (outcome == SendOutcome::kInsecure) CWarningDlg(kMailInsecure, m_common.Language()).DoModal(m_hwnd);
    else if (outcome == SendOutcome::kFailed) CWarningDlg(kMailFailed, m_common.Language()).DoModal(m_hwnd);
    EndDialog(m_hwnd, IDOK);
}

INT_PTR CFeedback::Handle(UINT msg, WPARAM wp, LPARAM) {
    INT_PTR skin;
    if (HandleSkinMessage(m_hwnd, msg, wp, m_background, &skin)) return skin;
    switch (msg) {
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDC_FB_SEND:
            if (HIWORD(wp) == BN_CLICKED) OnSend();
            return TRUE;
        case IDC_FB_CANCEL:
        case IDCANCEL:
            EndDialog(m_hwnd, IDCANCEL);
            return TRUE;
        case IDC_FB_BROWSE:
            if (HIWORD(wp) == BN_CLICKED) {
                std::wstring folder = BrowseForFolder(m_hwnd);
                if (!folder.empty()) SetDlgItemTextW(m_hwnd, IDC_FB_PATH, folder.c_str());
            }
            return TRUE;
        }
        break;
    }
    return FALSE;
}

}  // namespace echora
