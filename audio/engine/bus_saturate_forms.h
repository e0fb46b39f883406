// The generic and SSE2 forms behind bus_saturate.h, for the dispatch and the
// tests that hold the forms against each other. The SSE2 forms may only run
// where the processor word reports SSE2.
#pragma once

#include <cstdint>

#define MRV_BUS_SATURATE_FORMS(X)                                            \
    X(floatToIntSat, (int32_t * dst, const float* src, int32_t n))           \
    X(shiftLeft8Sat, (int32_t * dst, const int32_t* src, int32_t n))         \
    X(addSat, (int32_t * dst, const int32_t* a, const int32_t* b, int32_t n)) \
    X(narrowTo16, (int16_t * dst, const int32_t* src, int32_t n))

namespace mrv {

#define MRV_DECLARE_BUS_FORM(name, params) void name params;
namespace generic {
MRV_BUS_SATURATE_FORMS(MRV_DECLARE_BUS_FORM)
}
namespace sse2 {
MRV_BUS_SATURATE_FORMS(MRV_DECLARE_BUS_FORM)
}
#undef MRV_DECLARE_BUS_FORM

} // namespace mrv
