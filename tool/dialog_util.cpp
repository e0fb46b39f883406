/*
 * Fills dialog controls with string-table texts and paints the shared skin. The skin is painted by
 * filling the client area, drawing the background image at the top-left, and letting static and
 * button controls draw transparently over it.
 */
#include "tool/dialog_util.h"

namespace echora {

void SetLocalTexts(const CLanguageCtrl& language, HWND dlg, std::initializer_list<TextOf> texts) {
    for (const auto& t : texts) language.SetLocalText(t.text, GetDlgItem(dlg, t.control));
}

bool HandleSkinMessage(HWND dlg, UINT msg, WPARAM wp, const CImageEx& background, INT_PTR* result) {
    switch (msg) {
    case WM_ERASEBKGND: {
        RECT rc;
        GetClientRect(dlg, &rc);
        FillRect(reinterpret_cast<HDC>(wp), &rc, GetSysColorBrush(COLOR_BTNFACE));
        background.Draw(reinterpret_cast<HDC>(wp), 0, 0);
        // A dialog procedure's result for WM_ERASEBKGND goes through DWLP_MSGRESULT; nonzero marks
        // the background as erased.
        SetWindowLongPtrW(dlg, DWLP_MSGRESULT, 1);
        *result = TRUE;
        return true;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        SetBkMode(reinterpret_cast<HDC>(wp), TRANSPARENT);
        *result = reinterpret_cast<INT_PTR>(GetStockObject(NULL_BRUSH));
        return true;
    }
    return false;
}

}  // namespace echora
