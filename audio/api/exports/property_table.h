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

} // namespace mrv
