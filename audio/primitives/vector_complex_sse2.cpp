// SSE2 complex helpers; PolarToCart is the generic code.
#include "audio/primitives/vector_sse2_util.h"

#include <math.h>

namespace mrv::sse2 {
namespace {

// Real and imaginary parts of four complex values.
void split4(const Mrv32fc* p, __m128& re, __m128& im) {
    // a holds re0 im0 re1 im1 and b holds re2 im2 re3 im3; the shuffles take the even lanes of
    // each for the real parts and the odd lanes for the imaginary parts.
    const __m128 a = ld(&p[0].re), b = ld(&p[2].re);
    re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

__m128 magnitude4(const Mrv32fc* p) {
    __m128 re, im;
    split4(p, re, im);
    return _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)));
}

} // namespace

int mrvsRealToCplx_32f(const float* re, const float* im, Mrv32fc* dst, int len) {
    if (int s = checkArgs(len, re, im, dst)) return s;
    const int n4 = len & ~3;
    for (int i = 0; i < n4; i += 4) {
        const __m128 r = ld(re + i), m = ld(im + i);
        // Unpacking interleaves r and m: the low half gives re0 im0 re1 im1, and the high half
        // gives the next two complex values.
        st(&dst[i].re, _mm_unpacklo_ps(r, m));
        st(&dst[i + 2].re, _mm_unpackhi_ps(r, m));
    }
    if (len > n4) gen::mrvsRealToCplx_32f(re + n4, im + n4, dst + n4, len - n4);
    return kMrvStsNoErr;
}

// The in-place form is the out-of-place form with src equal to dst; each pair is loaded before it
// is stored.
int mrvsConj_32fc_I(Mrv32fc* srcDst, int len) { return mrvsConj_32fc(srcDst, srcDst, len); }

int mrvsConj_32fc(const Mrv32fc* src, Mrv32fc* dst, int len) {
    if (int s = checkArgs(len, src, dst)) return s;
    // _mm_set_epi32 lists lanes from high to low, so lanes 1 and 3, the imaginary parts of two
    // complex values, get the sign bit, and the XOR flips only their signs.
    const __m128 negIm = _mm_castsi128_ps(_mm_set_epi32(int(0x80000000u), 0, int(0x80000000u), 0));
    const int n2 = len & ~1;
    for (int i = 0; i < n2; i += 2) st(&dst[i].re, _mm_xor_ps(ld(&src[i].re), negIm));
    if (len > n2) gen::mrvsConj_32fc(src + n2, dst + n2, len - n2);
    return kMrvStsNoErr;
}

int mrvsReal_32fc(const Mrv32fc* src, float* dstRe, int len) {
    if (int s = checkArgs(len, src, dstRe)) return s;
    const int n4 = len & ~3;
    for (int i = 0; i < n4; i += 4) {
        __m128 re, im;
        split4(src + i, re, im);
        st(dstRe + i, re);
    }
    if (len > n4) gen::mrvsReal_32fc(src + n4, dstRe + n4, len - n4);
    return kMrvStsNoErr;
}

int mrvsMagnitude_32fc(const Mrv32fc* src, float* dst, int len) {
    if (int s = checkArgs(len, src, dst)) return s;
    const int n4 = len & ~3;
    for (int i = 0; i < n4; i += 4) st(dst + i, magnitude4(src + i));
    if (len > n4) gen::mrvsMagnitude_32fc(src + n4, dst + n4, len - n4);
    return kMrvStsNoErr;
}

int mrvsCartToPolar_32fc(const Mrv32fc* src, float* magnitude, float* phase, int len) {
    if (int s = checkArgs(len, src, magnitude, phase)) return s;
    const int n4 = len & ~3;
    for (int i = 0; i < n4; i += 4) {
        // Read the four values before either output is written.
        const Mrv32fc z[4] = {src[i], src[i + 1], src[i + 2], src[i + 3]};
        st(magnitude + i, magnitude4(z));
        // Phase has no vector path here; each of the four angles comes from atan2f, imaginary part
        // first.
        for (int k = 0; k < 4; ++k) phase[i + k] = atan2f(z[k].im, z[k].re);
    }
    if (len > n4) gen::mrvsCartToPolar_32fc(src + n4, magnitude + n4, phase + n4, len - n4);
    return kMrvStsNoErr;
}

int mrvsPolarToCart_32fc(const float* magnitude, const float* phase, Mrv32fc* dst, int len) {
    // Every length, including blocks of four, goes to the generic code.
    return gen::mrvsPolarToCart_32fc(magnitude, phase, dst, len);
}

} // namespace mrv::sse2
