// The property tables of the source and listener entry points: one row per
// parameter, naming the forms (alSourcef, alSource3f, alSourcefv, ... and
// their alGet* counterparts) that accept it, its range where the entry point
// checks one, and the setter and getter that do the work. A parameter that a
// form does not list is AL_INVALID_ENUM for that form. New property sets add
// rows; the entry points stay as they are.
#pragma once

#include "mrv_oal/al.h"

#include <cstddef>
#include <cstdint>

namespace mrv {

enum PropertyForm : uint32_t {
    kSetF = 1u << 0,    // alXf
    kSet3F = 1u << 1,   // alX3f
    kSetFV = 1u << 2,   // alXfv
    kSetI = 1u << 3,    // alXi
    kSet3I = 1u << 4,   // alX3i
    kSetIV = 1u << 5,   // alXiv
    kGetF = 1u << 6,    // alGetXf
    kGet3F = 1u << 7,   // alGetX3f
    kGetFV = 1u << 8,   // alGetXfv
    kGetI = 1u << 9,    // alGetXi
    kGet3I = 1u << 10,  // alGetX3i
    kGetIV = 1u << 11,  // alGetXiv
};

// The row of `name` if `form` accepts it, else null.
template <class Row, std::size_t N>
const Row* findProperty(const Row (&table)[N], ALenum name, uint32_t form) noexcept {
    for (const Row& row : table)
        if (row.name == name) return (row.forms & form) != 0 ? &row : nullptr;
    return nullptr;
}

// findProperty by a direct index for the parameters 0x1000 to 0x103F, where
// the source and listener parameters lie; others walk the table. Same rows,
// same answers: the first row of a name wins either way.
template <class Row, std::size_t N> class CPropertyIndex {
public:
    explicit CPropertyIndex(const Row (&table)[N]) noexcept : table_(table) {
        static_assert(N < kNone, "row index must fit a byte");
        for (uint8_t& slot : slots_) slot = kNone;
        for (std::size_t i = N; i-- > 0;) {
            const uint32_t at = uint32_t(table[i].name) - kBase;
            if (at < kSpan) slots_[at] = uint8_t(i);
        }
    }
    const Row* Find(ALenum name, uint32_t form) const noexcept {
        const uint32_t at = uint32_t(name) - kBase;
        if (at >= kSpan) return findProperty(table_, name, form);
        if (slots_[at] == kNone) return nullptr;
        const Row& row = table_[slots_[at]];
        return (row.forms & form) != 0 ? &row : nullptr;
    }

private:
    static constexpr uint32_t kBase = 0x1000;
    static constexpr uint32_t kSpan = 0x40;
    static constexpr uint8_t kNone = 0xFF;
    const Row (&table_)[N];
    uint8_t slots_[kSpan];
};

} // namespace mrv
