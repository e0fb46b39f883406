// What the tool's dialogs share: the step from the dialog procedure to the
// dialog object, and the skin painting (background image, transparent texts).
#pragma once
#include <windows.h>

#include <initializer_list>

#include "tool/image_ex.h"
#include "tool/language.h"

namespace echora {

// Dialog procedure of a class with hwnd_, OnInitDialog() and
// Handle(msg, wp, lp); the object comes as the dialog's creation parameter.
template <class T>
INT_PTR CALLBACK DialogProcOf(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_INITDIALOG) {
        auto* self = reinterpret_cast<T*>(lp);
        SetWindowLongPtrW(dlg, DWLP_USER, lp);
        self->hwnd_ = dlg;
        self->OnInitDialog();
        return TRUE;
    }
    auto* self = reinterpret_cast<T*>(GetWindowLongPtrW(dlg, DWLP_USER));
    return self ? self->Handle(msg, wp, lp) : FALSE;
}

template <class T>
INT_PTR RunDialog(T* self, UINT templateId, HWND owner) {
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId), owner, DialogProcOf<T>,
                           reinterpret_cast<LPARAM>(self));
}

// Paints the background at (0, 0) on WM_ERASEBKGND and lets buttons and
// texts show it through; true when the message was one of these, with the
// dialog procedure's result in *result.
struct TextOf {
    UINT text;    // string table id
    int control;  // control id
};
// Sets each control's text from the string table.
void SetLocalTexts(const CLanguageCtrl& language, HWND dlg, std::initializer_list<TextOf> texts);

bool HandleSkinMessage(HWND dlg, UINT msg, WPARAM wp, const CImageEx& background, INT_PTR* result);

}  // namespace echora
