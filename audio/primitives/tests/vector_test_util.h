// Helpers for the vector primitive tests: the forms to run and the lengths
// (random data and bit comparisons from tests/support/simd_forms.h).
#pragma once

#include "audio/primitives/vector_forms.h"
#include "tests/support/simd_forms.h"

namespace mrv::test {

// 0 generic, 1 SSE2, 2 the public entry point (through its slot).
enum Form { kGeneric = 0, kSse2 = 1, kPublic = 2 };

inline const char* formName(int f) { return f == kGeneric ? "generic" : f == kSse2 ? "SSE2" : "public"; }

// Lengths: single element, odd, a whole SSE2 block plus a tail, large.
inline const int kLengths[] = {1, 3, 7, 16, 33, 1001};

} // namespace mrv::test
