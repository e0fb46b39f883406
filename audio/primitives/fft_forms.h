// The two forms of every FFT primitive (slots 97 to 110 of the slot table),
// for the slot table and for tests that run each form directly. Arguments,
// results and rules are those of fft.h. The inverse complex transform and
// the Pack and HalfCplx layouts have no public entry point.
#pragma once

#include "audio/primitives/fft.h"

#include <cstdint>

// X(slot, name, parameter list). Rows in slot order.
#define MRV_FFT_FORMS(X)                                                                                       \
    X(97, mrvsFFTInitAlloc_C_32fc, (MrvsFFTDesc_C_32fc * *out, int order, int flag, int hint))                 \
    X(98, mrvsFFTFree_C_32fc, (MrvsFFTDesc_C_32fc * desc))                                                     \
    X(99, mrvsFFTGetBufSize_C_32fc, (const MrvsFFTDesc_C_32fc* desc, int* size))                               \
    X(100, mrvsFFTFwd_CToC_32fc, (const Mrv32fc* src, Mrv32fc* dst, const MrvsFFTDesc_C_32fc* desc, uint8_t* buffer)) \
    X(101, mrvsFFTInv_CToC_32fc, (const Mrv32fc* src, Mrv32fc* dst, const MrvsFFTDesc_C_32fc* desc, uint8_t* buffer)) \
    X(102, mrvsFFTInitAlloc_R_32f, (MrvsFFTDesc_R_32f * *out, int order, int flag, int hint))                  \
    X(103, mrvsFFTFree_R_32f, (MrvsFFTDesc_R_32f * desc))                                                      \
    X(104, mrvsFFTGetBufSize_R_32f, (const MrvsFFTDesc_R_32f* desc, int* size))                                \
    X(105, mrvsFFTFwd_RToCCS_32f, (const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t* buffer)) \
    X(106, mrvsFFTInv_CCSToR_32f, (const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t* buffer)) \
    X(107, mrvsFFTFwd_RToPack_32f, (const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t* buffer)) \
    X(108, mrvsFFTInv_PackToR_32f, (const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t* buffer)) \
    X(109, mrvsFFTFwd_RToHalfCplx_32f, (const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t* buffer)) \
    X(110, mrvsFFTInv_HalfCplxToR_32f, (const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t* buffer))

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
