// The two forms of every FFT primitive (slots 97 to 110 of the slot table),
// for the slot table and for tests that run each form directly. Arguments,
// results and rules are those of fft.h. The inverse complex transform and
// the Pack and HalfCplx layouts have no public entry point.
#pragma once

#include "audio/primitives/fft.h"

#include <cstdint>

// X(slot, name, parameter list). Rows in slot order.
#define MRV_FFT_FORMS(X)                                                                                       \
    X(97, mrvsFFTInitAlloc_C_32fc, (MrvsFFTSpec_C_32fc * *out, int order, int flag, int hint))                 \
    X(98, mrvsFFTFree_C_32fc, (MrvsFFTSpec_C_32fc * spec))                                                     \
    X(99, mrvsFFTGetBufSize_C_32fc, (const MrvsFFTSpec_C_32fc* spec, int* size))                               \
    X(100, mrvsFFTFwd_CToC_32fc, (const Mrv32fc* src, Mrv32fc* dst, const MrvsFFTSpec_C_32fc* spec, uint8_t* buffer)) \
    X(101, mrvsFFTInv_CToC_32fc, (const Mrv32fc* src, Mrv32fc* dst, const MrvsFFTSpec_C_32fc* spec, uint8_t* buffer)) \
    X(102, mrvsFFTInitAlloc_R_32f, (MrvsFFTSpec_R_32f * *out, int order, int flag, int hint))                  \
    X(103, mrvsFFTFree_R_32f, (MrvsFFTSpec_R_32f * spec))                                                      \
    X(104, mrvsFFTGetBufSize_R_32f, (const MrvsFFTSpec_R_32f* spec, int* size))                                \
    X(105, mrvsFFTFwd_RToCCS_32f, (const float* src, float* dst, const MrvsFFTSpec_R_32f* spec, uint8_t* buffer)) \
    X(106, mrvsFFTInv_CCSToR_32f, (const float* src, float* dst, const MrvsFFTSpec_R_32f* spec, uint8_t* buffer)) \
    X(107, mrvsFFTFwd_RToPack_32f, (const float* src, float* dst, const MrvsFFTSpec_R_32f* spec, uint8_t* buffer)) \
    X(108, mrvsFFTInv_PackToR_32f, (const float* src, float* dst, const MrvsFFTSpec_R_32f* spec, uint8_t* buffer)) \
    X(109, mrvsFFTFwd_RToHalfCplx_32f, (const float* src, float* dst, const MrvsFFTSpec_R_32f* spec, uint8_t* buffer)) \
    X(110, mrvsFFTInv_HalfCplxToR_32f, (const float* src, float* dst, const MrvsFFTSpec_R_32f* spec, uint8_t* buffer))

namespace mrv {

#define MRV_DECLARE_FORM(slot, name, params) int name params;
namespace gen {
MRV_FFT_FORMS(MRV_DECLARE_FORM)
}
namespace sse2 {
MRV_FFT_FORMS(MRV_DECLARE_FORM)
}
#undef MRV_DECLARE_FORM

} // namespace mrv
