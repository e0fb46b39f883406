/*
 * Runs the modal feedback dialog, which collects the player's name, address, game and comment and
 * mails them. OnInitDialog scales the background to the client size, fills the labels, and copies
 * the selected game's name and path if there is one. OnSend checks the two required fields, reads
 * the mail settings from the tool folder, and blocks while SendFeedback runs. Handle routes skin
 * messages to HandleSkinMessage and commands to the send, cancel and browse actions.
 */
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
    GetClientRect(hwnd_, &client);
    // The background is stretched to the dialog's client size, so Draw at (0, 0) covers the whole
    // dialog.
    background_.LoadScaledBackground(GetModuleHandleW(nullptr), IDB_BACKGROUND, client.right - client.left,
                                      client.bottom - client.top);
    const CLanguageCtrl& lang = common_.Language();
    SetWindowTextW(hwnd_, lang.LoadLocalString(IDS_FEEDBACK).c_str());
    SetLocalTexts(lang, hwnd_, {
                                    {IDS_CANCEL, IDC_FB_CANCEL},
                                    {IDS_SEND, IDC_FB_SEND},
                                    {IDS_FB_INTRO, IDC_FB_INTRO},
                                    {IDS_FB_REQUIRED, IDC_FB_REQUIRED},
                                    {IDS_FB_NAME, IDC_FB_NAME_LABEL},
                                    {IDS_FB_EMAIL, IDC_FB_EMAIL_LABEL},
                                    {IDS_FB_COMMENT, IDC_FB_COMMENT_LABEL}});
    // These two labels get a colon after the shared text, e.g. a loaded game-name text followed by
    // ":".
    SetDlgItemTextW(hwnd_, IDC_FB_GAME_LABEL, (lang.LoadLocalString(IDS_GAME_NAME) + L":").c_str());
    SetDlgItemTextW(hwnd_, IDC_FB_PATH_LABEL, (lang.LoadLocalString(IDS_GAME_PATH) + L":").c_str());
    // With no selected game the game and path fields keep their template text; the player can
    // still fill in the path by browsing.
    if (record_) {
        SetDlgItemTextW(hwnd_, IDC_FB_GAME, record_->name.c_str());
        SetDlgItemTextW(hwnd_, IDC_FB_PATH, record_->path.c_str());
    }
}

void CFeedback::OnSend() {
    FeedbackForm form;
    form.userName = ItemText(hwnd_, IDC_FB_NAME);
    form.email = ItemText(hwnd_, IDC_FB_EMAIL);
    // Name and address are checked in that order, so only the first missing one is warned about;
    // the dialog stays open for another try.
    if (form.userName.empty()) {
        CWarningDlg(kNoUserName, common_.Language()).DoModal(hwnd_);
        return;
    }
    if (form.email.empty()) {
        CWarningDlg(kNoEmail, common_.Language()).DoModal(hwnd_);
        return;
    }
    form.gameName = ItemText(hwnd_, IDC_FB_GAME);
    form.gamePath = ItemText(hwnd_, IDC_FB_PATH);
    form.comment = ItemText(hwnd_, IDC_FB_COMMENT);
    // SendFeedback runs on the dialog's thread and blocks it, so the wait cursor marks the pause
    // and the old cursor is put back afterwards.
    HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    // The settings file is read anew on every send, from the tool folder joined with
    // kMailSettingsFile by a backslash.
    SmtpSettings settings = LoadSmtpSettings(common_.ToolFolder() + L"\\" + kMailSettingsFile);
    SendOutcome outcome = SendFeedback(settings, form);
    SetCursor(old);
    // A mail that did not leave is not passed over in silence.
    if (outcome == SendOutcome::kInsecure) CWarningDlg(kMailInsecure, common_.Language()).DoModal(hwnd_);
    else if (outcome == SendOutcome::kFailed) CWarningDlg(kMailFailed, common_.Language()).DoModal(hwnd_);
    // The dialog closes with IDOK whether or not the mail left; any failure has already been shown
    // in a warning.
    EndDialog(hwnd_, IDOK);
}

INT_PTR CFeedback::Handle(UINT msg, WPARAM wp, LPARAM) {
    INT_PTR skin;
    if (HandleSkinMessage(hwnd_, msg, wp, background_, &skin)) return skin;
    switch (msg) {
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDC_FB_SEND:
            // Only a click sends, while every other notification from the button is still claimed
            // as handled.
            if (HIWORD(wp) == BN_CLICKED) OnSend();
            return TRUE;
        case IDC_FB_CANCEL:
        // The custom cancel button and the system cancel command (Escape or the close box) both
        // end the dialog with IDCANCEL.
        case IDCANCEL:
            EndDialog(hwnd_, IDCANCEL);
            return TRUE;
        case IDC_FB_BROWSE:
            if (HIWORD(wp) == BN_CLICKED) {
                std::wstring folder = BrowseForFolder(hwnd_);
                if (!folder.empty()) SetDlgItemTextW(hwnd_, IDC_FB_PATH, folder.c_str());
            }
            return TRUE;
        }
        break;
    }
    return FALSE;
}

}  // namespace echora
