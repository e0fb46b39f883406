// Generic conversions between 16-bit, 32-bit and float samples. Float to
// integer saturates first, then truncates toward zero.
#include "audio/primitives/vector_checks.h"
#include "audio/primitives/vector_forms.h"

namespace mrv::gen {

int mrvsConvert_16s32f(const int16_t* src, float* dst, int len) {
    if (int s = checkArgs(len, src, dst)) return s;
    // Every 16-bit value fits a float exactly.
    for (int i = 0; i < len; ++i) dst[i] = static_cast<float>(src[i]);
    return kMrvStsNoErr;
}

int mrvsConvert_16s32f_Sfs(const int16_t* src, float* dst, int len, int sf) {
    // A zero scale factor is the unscaled conversion.
    if (sf == 0) return mrvsConvert_16s32f(src, dst, len);
    if (int s = checkArgs(len, src, dst)) return s;
    // scaleFactor gives 2^-sf: sf 15 turns 16384 into 0.5, and sf -1 doubles each sample.
    const float scale = scaleFactor(sf);
    for (int i = 0; i < len; ++i) dst[i] = static_cast<float>(src[i]) * scale;
    return kMrvStsNoErr;
}

int mrvsConvert_32s32f(const int32_t* src, float* dst, int len) {
    if (int s = checkArgs(len, src, dst)) return s;
    // Values beyond 2^24 in magnitude round to the nearest representable float.
    for (int i = 0; i < len; ++i) dst[i] = static_cast<float>(src[i]);
    return kMrvStsNoErr;
}

int mrvsConvert_32s32f_Sfs(const int32_t* src, float* dst, int len, int sf) {
    if (int s = checkArgs(len, src, dst)) return s;
    const float scale = scaleFactor(sf);
    for (int i = 0; i < len; ++i) dst[i] = static_cast<float>(src[i]) * scale;
    return kMrvStsNoErr;
}

int mrvsConvert_32f16s(const float* src, int16_t* dst, int len, int /*roundMode*/) {
    if (int s = checkArgs(len, src, dst)) return s;
    // roundMode is not read: each value saturates and truncates toward zero, so 40000.5 stores
    // 32767 and -1.7 stores -1.
    for (int i = 0; i < len; ++i) dst[i] = truncSat16(src[i]);
    return kMrvStsNoErr;
}

int mrvsConvert_32f16s_Sfs(const float* src, int16_t* dst, int len, int roundMode, int sf) {
    if (sf == 0) return mrvsConvert_32f16s(src, dst, len, roundMode);
    if (int s = checkArgs(len, src, dst)) return s;
    const float scale = scaleFactor(sf);
    for (int i = 0; i < len; ++i) {
        // The scale is applied before saturation, so with sf -1 an input of 20000 becomes 40000
        // and saturates to 32767.
        const float v = src[i] * scale;
        dst[i] = truncSat16(v);
    }
    return kMrvStsNoErr;
}

int mrvsConvert_32f32s_Sfs(const float* src, int32_t* dst, int len, int /*roundMode*/, int sf) {
    if (int s = checkArgs(len, src, dst)) return s;
    const float scale = scaleFactor(sf);
    for (int i = 0; i < len; ++i) {
        const float v = src[i] * scale;
        // truncSat32 caps results at 2147483520, the largest float below 2^31.
        dst[i] = truncSat32(v);
    }
    return kMrvStsNoErr;
}

} // namespace mrv::gen
