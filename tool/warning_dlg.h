// The message dialog: every problem and question the tool shows, in one of a
// fixed set of kinds.
#pragma once
#include <windows.h>

#include <string>

#include "tool/language.h"

namespace echora {

enum MessageKind : int {
    kNoMessage = -1,
    kForeignDsound = 0,   // a foreign DSOUND.dll is about to be replaced (OK / Cancel)
    kNoGameName = 1,
    kNoGamePath = 2,
    kPathMissing = 3,     // the game folder does not exist
    kNoUserName = 4,
    kNoEmail = 5,
    kFilesFailed = 6,     // files could not be written into or removed from a game folder
    kMailFailed = 7,      // the feedback mail was not sent
    kMailInsecure = 8,    // the mail server offers no encryption: nothing was sent
    kToolFolder = 9,      // the tool's own folder was given as a game's folder
    kMessageKindCount
};

struct MessageText {
    std::wstring title;
    std::wstring text;
    bool cancel = false;  // OK and Cancel; otherwise OK only
};

// The title, text and buttons of a kind in the given language.
MessageText ComposeMessage(int kind, const CLanguageCtrl& language);

class CWarningDlg {
public:
    CWarningDlg(int kind, const CLanguageCtrl& language) : kind_(kind), language_(language) {}
    // IDOK or IDCANCEL.
    INT_PTR DoModal(HWND owner);

private:
    static INT_PTR CALLBACK Proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
    void OnInitDialog(HWND dlg);
    int kind_;
    const CLanguageCtrl& language_;
};

}  // namespace echora
