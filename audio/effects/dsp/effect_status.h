// Status codes of the effect building blocks: NT-style values, as the engine
// reads them from every effect module.
#pragma once

#include <cstdint>

namespace mrv {

inline constexpr int32_t kFxOk = 0;
inline constexpr int32_t kFxBadArgument = int32_t(0xC0000001u); // bad argument or state
inline constexpr int32_t kFxNoMemory = int32_t(0xC000009Au);    // an allocation failed

} // namespace mrv
