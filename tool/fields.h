// The numeric fields of the game settings dialog and their ranges.
#pragma once
#include <string>

namespace echora {

struct FieldRange {
    unsigned low;
    unsigned high;
};

constexpr FieldRange kBufferSizeRange{10, 30};
constexpr FieldRange kBufferNumberRange{3, 20};
constexpr FieldRange kMaxBuffersRange{0, 64};
constexpr FieldRange kLowestBufferSizeRange{20, 60};

// A field's text is accepted when it is a whole decimal number (digits only:
// no sign, blanks or trailing text) of at most ten digits inside the range.
bool IsValidField(const std::wstring& text, FieldRange range);

}  // namespace echora
