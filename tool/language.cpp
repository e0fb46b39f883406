#include "tool/language.h"

namespace echora {

std::wstring LoadStringInLanguage(HMODULE module, UINT id, LANGID language) {
    // Strings are stored in blocks of sixteen, each entry a length word
    // followed by that many UTF-16 units (no terminator).
    HRSRC found = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const auto* p = static_cast<const WCHAR*>(loaded ? LockResource(loaded) : nullptr);
    if (!p) return {};
    const WCHAR* end = p + SizeofResource(module, found) / sizeof(WCHAR);
    for (UINT i = 0; i < id % 16; ++i) {
        if (p >= end) return {};
        p += 1 + *p;
    }
    if (p >= end || p + 1 + *p > end) return {};
    return std::wstring(p + 1, *p);
}

std::wstring CLanguageCtrl::LoadLocalString(UINT id) const {
    std::wstring text = LoadStringInLanguage(module(), id, lookup_);
    if (text.empty()) text = LoadStringInLanguage(module(), id, kEnglishUs);
    return text;
}

void CLanguageCtrl::SetLocalText(UINT id, HWND window) const {
    if (window) SetWindowTextW(window, LoadLocalString(id).c_str());
}

}  // namespace echora
