/*
 * Checks a field's text against an inclusive range: one to ten digits, nothing else.
 */
#include "tool/fields.h"

namespace echora {

bool IsValidField(const std::wstring& text, FieldRange range) {
    // Ten digits at most keep the value below 10^10, well inside unsigned long long.
    if (text.empty() || text.size() > 10) return false;
    unsigned long long value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + static_cast<unsigned>(c - L'0');
    }
    return value >= range.low && value <= range.high;
}

}  // namespace echora
