// The feedback dialog: the player's name, address and comment about a game,
// sent by mail.
#pragma once
#include <windows.h>

#include "tool/common.h"
#include "tool/image_ex.h"

namespace echora {

class CFeedback {
public:
    // `record` is the main dialog's selection, or null.
    CFeedback(const CGameRecord* record, const CCommon& common) : record_(record), common_(common) {}
    INT_PTR DoModal(HWND owner);

private:
    template <class T>
    friend INT_PTR CALLBACK DialogProcOf(HWND, UINT, WPARAM, LPARAM);
    INT_PTR Handle(UINT msg, WPARAM wp, LPARAM lp);
    void OnInitDialog();
    void OnSend();

    const CGameRecord* record_;
    const CCommon& common_;
    HWND hwnd_ = nullptr;
    CImageEx background_;
};

}  // namespace echora
