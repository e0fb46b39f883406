// SSE2 kernels of the FFT: four split-radix butterflies per step and the
// bit-reversed output step; the description, the algorithm, the tables and
// the 4- and 8-point butterflies are shared with the generic form.
#include "audio/primitives/fft_core.h"
#include "audio/primitives/fft_forms.h"
#include "audio/primitives/vector_forms.h"

#include <emmintrin.h>

namespace mrv {
namespace {

void corePassSse2(float* re, float* im, int m, bool inverse) {
    const FftTables& t = fftTables();
    const int M = 1 << m, q = M / 4, level = m - 3;
    const float* c1 = t.cos1[level];
    const float* s1 = t.negSin1[level];
    const float* c3 = t.cos3[level];
    const float* s3 = t.negSin3[level];
    // q is a multiple of 4 for every M >= 16.
    for (int k = 0; k < q; k += 4) {
        float* r0 = re + k;
        float* r1 = re + k + q;
        float* r2 = re + k + 2 * q;
        float* r3 = re + k + 3 * q;
        float* i0 = im + k;
        float* i1 = im + k + q;
        float* i2 = im + k + 2 * q;
        float* i3 = im + k + 3 * q;
        const __m128 x0r = _mm_loadu_ps(r0), x0i = _mm_loadu_ps(i0);
        const __m128 x1r = _mm_loadu_ps(r1), x1i = _mm_loadu_ps(i1);
        const __m128 x2r = _mm_loadu_ps(r2), x2i = _mm_loadu_ps(i2);
        const __m128 x3r = _mm_loadu_ps(r3), x3i = _mm_loadu_ps(i3);
        const __m128 ar = _mm_sub_ps(x0r, x2r), ai = _mm_sub_ps(x0i, x2i);
        const __m128 br = _mm_sub_ps(x1r, x3r), bi = _mm_sub_ps(x1i, x3i);
        _mm_storeu_ps(r0, _mm_add_ps(x0r, x2r));
        _mm_storeu_ps(i0, _mm_add_ps(x0i, x2i));
        _mm_storeu_ps(r1, _mm_add_ps(x1r, x3r));
        _mm_storeu_ps(i1, _mm_add_ps(x1i, x3i));
        const __m128 w1c = _mm_loadu_ps(c1 + k), w1s = _mm_loadu_ps(s1 + k);
        const __m128 w3c = _mm_loadu_ps(c3 + k), w3s = _mm_loadu_ps(s3 + k);
        if (!inverse) {
            const __m128 ur = _mm_add_ps(ar, bi), ui = _mm_sub_ps(ai, br);
            const __m128 vr = _mm_sub_ps(ar, bi), vi = _mm_add_ps(ai, br);
            _mm_storeu_ps(r2, _mm_sub_ps(_mm_mul_ps(ur, w1c), _mm_mul_ps(ui, w1s)));
            _mm_storeu_ps(i2, _mm_add_ps(_mm_mul_ps(ur, w1s), _mm_mul_ps(ui, w1c)));
            _mm_storeu_ps(r3, _mm_sub_ps(_mm_mul_ps(vr, w3c), _mm_mul_ps(vi, w3s)));
            _mm_storeu_ps(i3, _mm_add_ps(_mm_mul_ps(vr, w3s), _mm_mul_ps(vi, w3c)));
        } else {
            const __m128 ur = _mm_sub_ps(ar, bi), ui = _mm_add_ps(ai, br);
            const __m128 vr = _mm_add_ps(ar, bi), vi = _mm_sub_ps(ai, br);
            _mm_storeu_ps(r2, _mm_add_ps(_mm_mul_ps(ur, w1c), _mm_mul_ps(ui, w1s)));
            _mm_storeu_ps(i2, _mm_sub_ps(_mm_mul_ps(ui, w1c), _mm_mul_ps(ur, w1s)));
            _mm_storeu_ps(r3, _mm_add_ps(_mm_mul_ps(vr, w3c), _mm_mul_ps(vi, w3s)));
            _mm_storeu_ps(i3, _mm_sub_ps(_mm_mul_ps(vi, w3c), _mm_mul_ps(vr, w3s)));
        }
    }
}

void coreSse2(float* re, float* im, int m, bool inverse) {
    if (m == 2) return fftButterfly4(re, im, inverse);
    if (m == 3) return fftButterfly8(re, im, inverse);
    corePassSse2(re, im, m, inverse);
    const int M = 1 << m;
    coreSse2(re, im, m - 1, inverse);
    coreSse2(re + M / 2, im + M / 2, m - 2, inverse);
    coreSse2(re + 3 * M / 4, im + 3 * M / 4, m - 2, inverse);
}

// Four outputs per step: gather re and im at the reversed indices, then
// interleave them with two unpacks.
void bitReverseOutSse2(const float* re, const float* im, int m, float* dst) {
    const uint16_t* table = fftTables().bitReverse;
    const int M = 1 << m, shift = 10 - m;
    for (int c = 0; c < M; c += 4) {
        const int j0 = table[c << shift], j1 = table[(c + 1) << shift];
        const int j2 = table[(c + 2) << shift], j3 = table[(c + 3) << shift];
        const __m128 r = _mm_setr_ps(re[j0], re[j1], re[j2], re[j3]);
        const __m128 i = _mm_setr_ps(im[j0], im[j1], im[j2], im[j3]);
        _mm_storeu_ps(dst + 2 * c, _mm_unpacklo_ps(r, i));
        _mm_storeu_ps(dst + 2 * c + 4, _mm_unpackhi_ps(r, i));
    }
}

const FftKernels kSse2Kernels = {sse2::mrvsDeinterleave_32f, coreSse2, bitReverseOutSse2, sse2::mrvsMulC_32f_I,
                                 sse2::mrvsMulC_32f};

} // namespace

namespace sse2 {

int mrvsFFTInitAlloc_C_32fc(MrvsFFTDesc_C_32fc** out, int order, int flag, int hint) {
    return gen::mrvsFFTInitAlloc_C_32fc(out, order, flag, hint);
}
int mrvsFFTInitAlloc_R_32f(MrvsFFTDesc_R_32f** out, int order, int flag, int hint) {
    return gen::mrvsFFTInitAlloc_R_32f(out, order, flag, hint);
}
int mrvsFFTFree_C_32fc(MrvsFFTDesc_C_32fc* desc) { return gen::mrvsFFTFree_C_32fc(desc); }
int mrvsFFTFree_R_32f(MrvsFFTDesc_R_32f* desc) { return gen::mrvsFFTFree_R_32f(desc); }
int mrvsFFTGetBufSize_C_32fc(const MrvsFFTDesc_C_32fc* desc, int* size) {
    return gen::mrvsFFTGetBufSize_C_32fc(desc, size);
}
int mrvsFFTGetBufSize_R_32f(const MrvsFFTDesc_R_32f* desc, int* size) {
    return gen::mrvsFFTGetBufSize_R_32f(desc, size);
}

int mrvsFFTFwd_CToC_32fc(const Mrv32fc* src, Mrv32fc* dst, const MrvsFFTDesc_C_32fc* desc, uint8_t*) {
    return fftComplex(kSse2Kernels, src, dst, desc, false);
}
int mrvsFFTInv_CToC_32fc(const Mrv32fc* src, Mrv32fc* dst, const MrvsFFTDesc_C_32fc* desc, uint8_t*) {
    return fftComplex(kSse2Kernels, src, dst, desc, true);
}
int mrvsFFTFwd_RToCCS_32f(const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t*) {
    return fftRealForward(kSse2Kernels, src, dst, desc, FftLayout::Ccs);
}
int mrvsFFTInv_CCSToR_32f(const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t*) {
    return fftRealInverse(kSse2Kernels, src, dst, desc, FftLayout::Ccs);
}
int mrvsFFTFwd_RToPack_32f(const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t*) {
    return fftRealForward(kSse2Kernels, src, dst, desc, FftLayout::Pack);
}
int mrvsFFTInv_PackToR_32f(const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t*) {
    return fftRealInverse(kSse2Kernels, src, dst, desc, FftLayout::Pack);
}
int mrvsFFTFwd_RToHalfCplx_32f(const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t*) {
    return fftRealForward(kSse2Kernels, src, dst, desc, FftLayout::HalfCplx);
}
int mrvsFFTInv_HalfCplxToR_32f(const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t*) {
    return fftRealInverse(kSse2Kernels, src, dst, desc, FftLayout::HalfCplx);
}

} // namespace sse2
} // namespace mrv
