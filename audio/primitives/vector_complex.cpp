// Generic complex helpers: building, conjugating, real parts, magnitudes and
// polar forms.
#include "audio/primitives/vector_checks.h"
#include "audio/primitives/vector_forms.h"

#include <cmath>

namespace mrv::gen {

int mrvsRealToCplx_32f(const float* re, const float* im, Mrv32fc* dst, int len) {
    if (int s = checkArgs(len, re, im, dst)) return s;
    // Interleaves the two planar arrays, each output taking its real part from re and its
    // imaginary part from im at the same index.
    for (int i = 0; i < len; ++i) dst[i] = {re[i], im[i]};
    return kMrvStsNoErr;
}

int mrvsConj_32fc_I(Mrv32fc* srcDst, int len) {
    if (int s = checkArgs(len, srcDst)) return s;
    // Conjugation only negates the imaginary part; a zero imaginary part becomes -0.
    for (int i = 0; i < len; ++i) srcDst[i].im = -srcDst[i].im;
    return kMrvStsNoErr;
}

int mrvsConj_32fc(const Mrv32fc* src, Mrv32fc* dst, int len) {
    if (int s = checkArgs(len, src, dst)) return s;
    for (int i = 0; i < len; ++i) dst[i] = {src[i].re, -src[i].im};
    return kMrvStsNoErr;
}

int mrvsReal_32fc(const Mrv32fc* src, float* dstRe, int len) {
    if (int s = checkArgs(len, src, dstRe)) return s;
    for (int i = 0; i < len; ++i) dstRe[i] = src[i].re;
    return kMrvStsNoErr;
}

int mrvsMagnitude_32fc(const Mrv32fc* src, float* dst, int len) {
    if (int s = checkArgs(len, src, dst)) return s;
    // Magnitude is the square root of re^2 + im^2 with no rescaling, so 3+4i gives 5.
    for (int i = 0; i < len; ++i) dst[i] = std::sqrt(src[i].re * src[i].re + src[i].im * src[i].im);
    return kMrvStsNoErr;
}

int mrvsCartToPolar_32fc(const Mrv32fc* src, float* magnitude, float* phase, int len) {
    if (int s = checkArgs(len, src, magnitude, phase)) return s;
    for (int i = 0; i < len; ++i) {
        const Mrv32fc z = src[i];
        magnitude[i] = std::sqrt(z.re * z.re + z.im * z.im);
        // std::atan2 takes the imaginary part first and returns an angle in [-pi, pi]; -1+0i gives
        // pi.
        phase[i] = std::atan2(z.im, z.re);
    }
    return kMrvStsNoErr;
}

int mrvsPolarToCart_32fc(const float* magnitude, const float* phase, Mrv32fc* dst, int len) {
    if (int s = checkArgs(len, magnitude, phase, dst)) return s;
    for (int i = 0; i < len; ++i) {
        const float m = magnitude[i], p = phase[i];
        // This inverts the polar split: magnitude 2 and phase pi/2 give about 0+2i.
        dst[i] = {m * std::cos(p), m * std::sin(p)};
    }
    return kMrvStsNoErr;
}

} // namespace mrv::gen
