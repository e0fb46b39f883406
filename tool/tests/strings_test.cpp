// Texts by number and language, and the kinds of the message dialog.
#include <gtest/gtest.h>
#include <windows.h>

#include "tool/language.h"
#include "tool/resource.h"
#include "tool/warning_dlg.h"

namespace echora {
namespace {

// French has a string table in the test module, but one that lacks some texts. German has no table
// at all, so the two cover partial and total fallback.
constexpr LANGID kFrench = MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH);
constexpr LANGID kGerman = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);

// The string resources are linked into the test executable itself, which is why
// GetModuleHandleW(nullptr) serves as the module to load from.
TEST(Strings, TableInUsEnglish) {
    struct Row {
        UINT id;
        const wchar_t* text;
    } rows[] = {
        {10000, L"Game List"},
        {10009, L"3D Echora"},
        {10015, L"Settings :"},
        {10021, L"Could not find Game Path !"},
        {10030, L"There are previously installed non-Marvoth audio files on your system."},
        {10032, L"Marvoth 3D Echora restores audio effects, including surround sound, reverberation, and spatial "
                L"effects, for legacy game titles when running on Windows Vista."},
        {10041, L"Comments and Suggestions:"},
        {10049, L"3D Echora needs Windows Vista or a later version of Windows. It does not run on this version of "
                L"Windows."},
    };
    CLanguageCtrl lang;
    lang.SetLanguage(kEnglishUs);
    for (const auto& r : rows) {
        EXPECT_EQ(lang.LoadLocalString(r.id), r.text) << r.id;
        // Each text is checked along both paths: through the language object and through the
        // direct lookup by language.
        EXPECT_EQ(LoadStringInLanguage(GetModuleHandleW(nullptr), r.id, kEnglishUs), r.text) << r.id;
    }
}

TEST(Strings, LookupByLanguageWithFallback) {
    HMODULE self = GetModuleHandleW(nullptr);
    // The exact lookup sees only the language asked for.
    EXPECT_EQ(LoadStringInLanguage(self, IDS_GAME_LIST, kFrench), L"Liste des jeux");
    // The direct lookup gives an empty string when the asked-for language lacks the text. It never
    // falls back to another language.
    EXPECT_EQ(LoadStringInLanguage(self, IDS_EDIT, kFrench), L"");
    EXPECT_EQ(LoadStringInLanguage(self, IDS_GAME_LIST, kGerman), L"");

    CLanguageCtrl lang;
    lang.SetLanguage(kFrench);
    EXPECT_EQ(lang.LoadLocalString(IDS_GAME_LIST), L"Liste des jeux");
    // LoadLocalString falls back to US English for any text that the chosen language does not
    // have.
    EXPECT_EQ(lang.LoadLocalString(IDS_EDIT), L"Edit");  // missing in French: US English
    lang.SetLanguage(kGerman);                           // no table at all
    EXPECT_EQ(lang.LoadLocalString(IDS_GAME_LIST), L"Game List");
}

TEST(Strings, MissingIdGivesEmptyText) {
    CLanguageCtrl lang;
    // String resources are stored in blocks of 16 IDs. 10100 lies in the block for 10096 to 10111,
    // which does not exist. 10050 lies in the block for 10048 to 10063, which exists because 10049
    // is defined.
    EXPECT_EQ(lang.LoadLocalString(10100), L"");  // past the table, in an absent block
    EXPECT_EQ(lang.LoadLocalString(10050), L"");  // inside the last block, not defined
    lang.SetLanguage(MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH));
    EXPECT_EQ(lang.LoadLocalString(10100), L"");
}

// Kinds 3 and 6 to 9 are titled "Error" and the rest "Warning". Only kind 0 offers Cancel, and the
// lines of a multi-line text are joined with "\n".
TEST(MessageKinds, TitlesTextsAndButtons) {
    struct Row {
        int kind;
        const wchar_t* title;
        const wchar_t* text;
        bool cancel;
    } rows[] = {
        {0, L"Warning",
         L"There are previously installed non-Marvoth audio files on your system.To enable 3D Echora audio effects "
         L"restoration, click OK to replace these files with Marvoth 3D Echora files.",
         true},
        {1, L"Warning", L"Please Input Game Name.", false},
        {2, L"Warning", L"Please Input Game Path.", false},
        {3, L"Error", L"Could not find Game Path !\nPlease check Game Path.", false},
        {4, L"Warning", L"Please fill your name.", false},
        {5, L"Warning", L"Please fill your E-mail.", false},
        {6, L"Error",
         L"Could not write the 3D Echora files in the game folder.\nPlease check that the folder can be written and "
         L"that the game is not running.",
         false},
        {7, L"Error", L"Your feedback could not be sent.\nPlease check the mail settings and your connection.", false},
        {8, L"Error", L"The mail server offers no encrypted connection, so your feedback was not sent.", false},
        {9, L"Error",
         L"This is the folder of 3D Echora itself, not a game's folder.\n3D Echora keeps the files that it installs "
         L"here. Please choose the folder of the game.",
         false},
    };
    CLanguageCtrl lang;
    for (const auto& r : rows) {
        MessageText m = ComposeMessage(r.kind, lang);
        EXPECT_EQ(m.title, r.title) << r.kind;
        EXPECT_EQ(m.text, r.text) << r.kind;
        EXPECT_EQ(m.cancel, r.cancel) << r.kind;
    }
    // A kind below zero, or at kMessageKindCount or above it, yields an empty title and empty text
    // instead of any message.
    EXPECT_EQ(ComposeMessage(-1, lang).text, L"");
    EXPECT_EQ(ComposeMessage(kMessageKindCount, lang).title, L"");
}

}  // namespace
}  // namespace echora
