// The numeric fields of the game settings dialog and their ranges.
#pragma once
#include <string>

namespace echora {

struct FieldRange {
    unsigned low;
    unsigned high;
};

// The two fields the tool writes to MRDSOUND.INI: MAXBUFS as the proxy
// takes it, and OALLOWSIZE from the least the audio library takes up to the
// proxy's default OALBUFSIZE (the tool writes no OALBUFSIZE, so that is the
// game's). The proxy's table (proxy/settings.h) states them; the tests
// SettingsAgree.* hold these to it.
constexpr FieldRange kMaxBuffersRange{0, 64};
constexpr FieldRange kLowestBufferSizeRange{20, 60};
// The dialog's hidden buffer size and buffer number fields: never written to
// any file, so no game hears them; their ranges are the dialog's own.
constexpr FieldRange kBufferSizeRange{10, 30};
constexpr FieldRange kBufferNumberRange{3, 20};

// A field's text is accepted when it is a whole decimal number (digits only:
// no sign, blanks or trailing text) of at most ten digits inside the range.
bool IsValidField(const std::wstring& text, FieldRange range);

}  // namespace echora
