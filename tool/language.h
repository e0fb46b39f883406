// Texts of the tool by number, from its string table, in one chosen language
// with a fallback to US English (1033) for a text the language lacks.
#pragma once
#include <windows.h>

#include <string>

namespace echora {

constexpr LANGID kEnglishUs = 1033;

// The text of `id` in `language` exactly (no fallback); empty when the table
// of that language has no such entry.
std::wstring LoadStringInLanguage(HMODULE module, UINT id, LANGID language);

class CLanguageCtrl {
public:
    // Both the chosen language and the copy used for lookups.
    void SetLanguage(LANGID language) { language_ = language; lookup_ = language; }
    LANGID Language() const { return language_; }
    // Texts come from this module (the program itself unless set).
    void SetModule(HMODULE module) { module_ = module; }

    // The text of id in the lookup language; if that is empty, in 1033; empty
    // when neither has it.
    std::wstring LoadLocalString(UINT id) const;
    void SetLocalText(UINT id, HWND window) const;

private:
    HMODULE module() const { return module_ ? module_ : GetModuleHandleW(nullptr); }
    LANGID language_ = kEnglishUs;
    LANGID lookup_ = kEnglishUs;
    HMODULE module_ = nullptr;
};

}  // namespace echora
