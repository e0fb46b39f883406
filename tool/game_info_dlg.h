// The game settings dialog: a game's name, folder and the two proxy settings
// the tool writes. Numeric fields fall back to their last valid text when
// they are left with a text that is not a whole number in range.
#pragma once
#include <windows.h>

#include <string>

#include "tool/common.h"
#include "tool/image_ex.h"

namespace echora {

class CGameInfo {
public:
    CGameInfo(CGameRecord& record, const CCommon& common) : record_(record), common_(common) {}
    // IDOK after the record was updated, IDCANCEL otherwise.
    INT_PTR DoModal(HWND owner);

private:
    template <class T>
    friend INT_PTR CALLBACK DialogProcOf(HWND, UINT, WPARAM, LPARAM);
    INT_PTR Handle(UINT msg, WPARAM wp, LPARAM lp);
    void OnInitDialog();
    void CheckField(int control);
    void OnBrowse();
    void OnOK();

    CGameRecord& record_;
    const CCommon& common_;
    HWND hwnd_ = nullptr;
    CImageEx background_;
    std::wstring lastBufferSize_, lastBufferNumber_, lastMaxBuffers_, lastLowestSize_;
};

// The folder browser of the game settings and feedback dialogs: the chosen
// folder's path, or an empty text.
std::wstring BrowseForFolder(HWND owner);
std::wstring ItemText(HWND dlg, int control);

}  // namespace echora
