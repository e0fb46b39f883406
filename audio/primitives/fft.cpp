// FFT descriptions, the transform steps shared by both forms, and the
// generic kernels and forms.
#include "audio/primitives/alloc.h"
#include "audio/primitives/fft_core.h"
#include "audio/primitives/fft_forms.h"
#include "audio/primitives/vector_forms.h"

#include <cmath>
#include <new>

namespace mrv {
namespace {

// The supported orders; others would read past the shared tables.
constexpr int kMinComplexOrder = 2, kMaxComplexOrder = 9;
// Real order 3 gives a half-size core of order 2, the smallest the core runs (fftButterfly4).
// Order 9 in either form reads twiddle level 7, the last of the eight.
constexpr int kMinRealOrder = 3, kMaxRealOrder = 9;

// One split-radix pass over M points (M >= 16) at table level m - 3.
void corePassGeneric(float* re, float* im, int m, bool inverse) {
    // The unchecked accessor is enough here, because a description exists only after fftCreate has
    // built the tables.
    const FftTables& t = fftBuiltTables();
    // The level holds q = 2^(m-2) entries, one twiddle per k. For example, m = 5 gives M = 32, q =
    // 8 and level 2, whose 2^(2+1) = 8 entries span the pass.
    const int M = 1 << m, q = M / 4, level = m - 3;
    const float* c1 = t.cos1[level];
    const float* s1 = t.negSin1[level];
    const float* c3 = t.cos3[level];
    const float* s3 = t.negSin3[level];
    // Each k combines points k, k + q, k + 2q and k + 3q in place. The plain sums go to quarters 0
    // and 1, which are the first half, and the twiddled differences go to quarters 2 and 3.
    for (int k = 0; k < q; ++k) {
        // The differences are taken before the sums overwrite quarters 0 and 1, which still hold
        // the inputs they need.
        const float ar = re[k] - re[k + 2 * q], ai = im[k] - im[k + 2 * q];
        const float br = re[k + q] - re[k + 3 * q], bi = im[k + q] - im[k + 3 * q];
        re[k] = re[k] + re[k + 2 * q];
        im[k] = im[k] + im[k + 2 * q];
        re[k + q] = re[k + q] + re[k + 3 * q];
        im[k + q] = im[k + q] + im[k + 3 * q];
        if (!inverse) {
            // u = a - j b times w1, v = a + j b times w3.
            const float ur = ar + bi, ui = ai - br;
            const float vr = ar - bi, vi = ai + br;
            re[k + 2 * q] = ur * c1[k] - ui * s1[k];
            im[k + 2 * q] = ur * s1[k] + ui * c1[k];
            re[k + 3 * q] = vr * c3[k] - vi * s3[k];
            im[k + 3 * q] = vr * s3[k] + vi * c3[k];
        } else {
            // u = a + j b times conj(w1), v = a - j b times conj(w3).
            const float ur = ar - bi, ui = ai + br;
            const float vr = ar + bi, vi = ai - br;
            re[k + 2 * q] = ur * c1[k] + ui * s1[k];
            im[k + 2 * q] = ui * c1[k] - ur * s1[k];
            re[k + 3 * q] = vr * c3[k] + vi * s3[k];
            im[k + 3 * q] = vi * c3[k] - vr * s3[k];
        }
    }
}

// The split-radix recursion: after the pass, the first half is a transform of order m - 1 and the
// last two quarters are transforms of order m - 2. For example, m = 4 runs the pass, then
// fftButterfly8 on points 0 to 7 and fftButterfly4 on points 8 to 11 and 12 to 15. m must be at
// least 2, and the output stays bit-reversed.
void coreGeneric(float* re, float* im, int m, bool inverse) {
    if (m == 2) return fftButterfly4(re, im, inverse);
    if (m == 3) return fftButterfly8(re, im, inverse);
    corePassGeneric(re, im, m, inverse);
    const int M = 1 << m;
    coreGeneric(re, im, m - 1, inverse);
    coreGeneric(re + M / 2, im + M / 2, m - 2, inverse);
    coreGeneric(re + 3 * M / 4, im + 3 * M / 4, m - 2, inverse);
}

// Shifting c left by 10 - m and reading the 10-bit table gives the m-bit reversal. For example, m
// = 3 and c = 1: 1 << 7 = 128, whose 10-bit reversal is 4, the 3-bit reversal of 001.
void bitReverseOutGeneric(const float* re, const float* im, int m, float* dst) {
    const uint16_t* table = fftBuiltTables().bitReverse;
    const int M = 1 << m, shift = 10 - m;
    for (int c = 0; c < M; ++c) {
        const int j = table[c << shift];
        dst[2 * c] = re[j];
        dst[2 * c + 1] = im[j];
    }
}

// The fields go in the order FftKernels declares them.
const FftKernels kGenericKernels = {gen::mrvsDeinterleave_32f, coreGeneric, bitReverseOutGeneric,
                                    gen::mrvsMulC_32f_I, gen::mrvsMulC_32f};

// Where the real and imaginary part of bin k (0 .. N/2) sit in a layout;
// -1 for a part the layout does not hold (always zero).
void layoutPositions(FftLayout layout, int n, int k, int& re, int& im) {
    // Bins 0 and N/2 of a real signal have no imaginary part.
    const bool end = k == 0 || k == n / 2;
    if (layout == FftLayout::Ccs) {
        re = 2 * k;
        im = 2 * k + 1;
    } else if (layout == FftLayout::Pack) {
        // For N = 8, Pack puts bin 0 at 0, bin 1 at 1 and 2, bin 2 at 3 and 4, bin 3 at 5 and 6,
        // and bin 4 at 7.
        re = k == 0 ? 0 : (k == n / 2 ? n - 1 : 2 * k - 1);
        im = end ? -1 : 2 * k;
    } else {
        re = k;
        // For HalfCplx with N = 8, bin 1 has its real part at 1 and its imaginary part at 7.
        im = end ? -1 : n - k;
    }
}

} // namespace

int fftCreate(FftDescription** out, int order, int flag, int hint, bool real) {
    if (out == nullptr) return kMrvStsNullPtrErr;
    const int minOrder = real ? kMinRealOrder : kMinComplexOrder;
    const int maxOrder = real ? kMaxRealOrder : kMaxComplexOrder;
    // The range checks run before anything is allocated, so a refused order or flag leaves nothing
    // to free.
    if (order < minOrder || order > maxOrder) return kMrvStsFftOrderErr;
    if (flag != 1 && flag != 2 && flag != 4 && flag != 8) return kMrvStsFftFlagErr;

    const int n = 1 << order;
    // Complex needs two arrays of n floats. Real needs two of n/2 floats, but the real forward
    // writes n + 2 CCS floats from pointers[0] across both arrays, so it needs 4n + 8 bytes. The
    // 15 added bytes leave room to move the start up to a 16-byte boundary.
    const size_t workBytes = real ? size_t(n) * 4 + 23 : size_t(n) * 8 + 15;
    void* raw = mrvCalloc(1, real ? sizeof(MrvsFFTDesc_R_32f) : sizeof(MrvsFFTDesc_C_32fc));
    void* work = mrvCalloc(1, workBytes);
    auto** pointers = static_cast<float**>(mrvCalloc(2, sizeof(float*)));
    // If any allocation fails, all three blocks are freed together, so the caller gets either a
    // whole description or nothing.
    if (raw == nullptr || work == nullptr || pointers == nullptr) {
        mrvFree(raw);
        mrvFree(work);
        mrvFree(pointers);
        *out = nullptr;
        return kMrvStsMemAllocErr;
    }
    // The description is constructed inside the zeroed block from mrvCalloc, and fftRelease frees
    // that same block.
    FftDescription* d = real ? static_cast<FftDescription*>(new (raw) MrvsFFTDesc_R_32f{})
                             : static_cast<FftDescription*>(new (raw) MrvsFFTDesc_C_32fc{});
    d->order = order;
    d->length = n;
    d->forwardScaled = flag == 1 || flag == 4;
    d->inverseScaled = flag == 2 || flag == 4;
    // For flag 4 with n = 256, the scale is sqrt(1/256) = 0.0625. For flag 8 neither scaled flag
    // is set, so the 0 stored here is never applied.
    d->scale = flag == 4 ? static_cast<float>(std::sqrt(1.0 / n)) : (flag == 8 ? 0.0f : 1.0f / static_cast<float>(n));
    d->hint = hint;
    d->workBlock = work;
    d->pointers = pointers;
    // pointers[1] follows pointers[0] directly, after n floats for complex or n/2 floats for real.
    pointers[0] = mrvAlignUp<float>(work, 16);
    pointers[1] = pointers[0] + (real ? n / 2 : n);
    // This builds the shared tables once, which is what later lets transforms call fftBuiltTables.
    fftTables();
    *out = d;
    return kMrvStsNoErr;
}

int fftRelease(FftDescription* d) {
    if (d == nullptr) return kMrvStsNullPtrErr;
    mrvFree(d->workBlock);
    mrvFree(d->pointers);
    mrvFree(d);
    return kMrvStsNoErr;
}

int fftBufferSize(const FftDescription* d, int* size) {
    if (d == nullptr || size == nullptr) return kMrvStsNullPtrErr;
    *size = 0;
    return kMrvStsNoErr;
}

int fftComplex(const FftKernels& k, const Mrv32fc* src, Mrv32fc* dst, const FftDescription* d, bool inverse) {
    if (src == nullptr || dst == nullptr || d == nullptr) return kMrvStsNullPtrErr;
    const int n = d->length;
    float* re = d->pointers[0];
    float* im = d->pointers[1];
    float* channels[2] = {re, im};
    // The whole source is read here, before dst is written: src may be dst.
    k.deinterleave(&src[0].re, 2, n, channels);
    // After the core, re and im hold the spectrum in bit-reversed order. bitReverseOut then puts
    // it into dst, interleaved and in natural order.
    k.core(re, im, d->order, inverse);
    k.bitReverseOut(re, im, d->order, &dst[0].re);
    if (inverse ? d->inverseScaled : d->forwardScaled) k.mulCInPlace(d->scale, &dst[0].re, 2 * n);
    return kMrvStsNoErr;
}

int fftRealForward(const FftKernels& k, const float* src, float* dst, const FftDescription* d, FftLayout layout) {
    if (src == nullptr || dst == nullptr || d == nullptr) return kMrvStsNullPtrErr;
    const int n = d->length, half = n / 2, quarter = n / 4;
    float* re = d->pointers[0];
    float* im = d->pointers[1];
    float* channels[2] = {re, im};
    // N real samples as N/2 complex points, transformed at half size.
    k.deinterleave(src, 2, half, channels);
    k.core(re, im, d->order - 1, false);
    k.bitReverseOut(re, im, d->order - 1, dst);

    // Split the half-size spectrum Z (now in dst) into twice the real
    // spectrum, written into the work area in the asked layout.
    const float* z = dst;
    // The work area is free again once bitReverseOut has copied Z into dst. So the split reads Z
    // from dst and writes the new layout into the work area, and mulC copies it back.
    float* w = re;
    const FftTables& t = fftBuiltTables();
    // Level order - 2 covers 2N points, so entry 2b is the angle 2 pi b / N. For example, N = 16
    // and b = 1 give level 2, entry 2, angle pi/8.
    const float* wc = t.cos1[d->order - 2];
    const float* ws = t.negSin1[d->order - 2];
    auto put = [&](int bin, float vr, float vi) {
        int pr, pi;
        layoutPositions(layout, n, bin, pr, pi);
        w[pr] = vr;
        if (pi >= 0) w[pi] = vi;
    };
    // Z[0] = (X0 + X(N/2)) + j (X0 - X(N/2)), so its real and imaginary parts yield both end bins.
    put(0, 2.0f * (z[0] + z[1]), 0.0f);
    put(half, 2.0f * (z[0] - z[1]), 0.0f);
    // Bin N/4 is its own mirror, and there the split reduces to 2X = 2 conj Z.
    put(quarter, 2.0f * z[2 * quarter], -2.0f * z[2 * quarter + 1]);
    // Bins 1 to N/4 - 1, their mirrors, and the three bins above together cover all bins from 0 to
    // N/2. For N = 8 the loop runs only b = 1, with mirror 3.
    for (int b = 1; b < quarter; ++b) {
        const int b2 = half - b;
        const float zr = z[2 * b], zi = z[2 * b + 1];
        const float yr = z[2 * b2], yi = z[2 * b2 + 1];
        const float er = zr + yr, ei = zi - yi; // E = Z[b] + conj Z[N/2 - b]
        const float or_ = zr - yr, oi = zi + yi; // O = Z[b] - conj Z[N/2 - b]
        const float c = wc[2 * b], s = ws[2 * b];  // W^b = c + j s
        const float pr = c * or_ - s * oi, pi = c * oi + s * or_; // W^b O
        // j W^b O = (-pi, pr); 2X[b] = E - j W^b O, 2X[N/2 - b] = conj(E + j W^b O).
        put(b, er + pi, ei - pr);
        put(b2, er - pi, -(ei + pr));
    }
    if (layout == FftLayout::Ccs) {
        w[1] = 0.0f;
        w[n + 1] = 0.0f;
    }
    // The 0.5 undoes the doubling of the split. For flag 1 with N = 16, the factor is 0.5 / 16 =
    // 1/32.
    const float factor = d->forwardScaled ? 0.5f * d->scale : 0.5f;
    k.mulC(w, factor, dst, layout == FftLayout::Ccs ? n + 2 : n);
    return kMrvStsNoErr;
}

int fftRealInverse(const FftKernels& k, const float* src, float* dst, const FftDescription* d, FftLayout layout) {
    if (src == nullptr || dst == nullptr || d == nullptr) return kMrvStsNullPtrErr;
    const int n = d->length, half = n / 2, quarter = n / 4;
    float* re = d->pointers[0];
    float* im = d->pointers[1];
    auto get = [&](int bin, float& vr, float& vi) {
        int pr, pi;
        layoutPositions(layout, n, bin, pr, pi);
        vr = src[pr];
        // The imaginary parts of the end bins are taken as zero even where the layout stores them,
        // as CCS does.
        vi = pi >= 0 && bin != 0 && bin != half ? src[pi] : 0.0f;
    };
    const FftTables& t = fftBuiltTables();
    const float* wc = t.cos1[d->order - 2];
    const float* ws = t.negSin1[d->order - 2];
    // Twice the half-size spectrum, from the real one.
    float x0, xn, xr, xi, unused;
    get(0, x0, unused);
    get(half, xn, unused);
    // This is 2Z[0]. Building twice the half-size spectrum means the unscaled inverse of size N/2
    // returns (N/2) * 2 = N times the samples, as the contract's unnormalised inverse requires.
    re[0] = x0 + xn;
    im[0] = x0 - xn;
    get(quarter, xr, xi);
    re[quarter] = 2.0f * xr;
    im[quarter] = -2.0f * xi;
    for (int b = 1; b < quarter; ++b) {
        const int b2 = half - b;
        float ar, ai, cr, ci;
        get(b, ar, ai);
        get(b2, cr, ci);
        const float er = ar + cr, ei = ai - ci; // E = X[b] + conj X[N/2 - b]
        const float dr = ar - cr, di = ai + ci; // D = X[b] - conj X[N/2 - b]
        const float c = wc[2 * b], s = ws[2 * b];
        // O = j conj(W^b) D; conj(W^b) D = (c dr + s di, c di - s dr).
        const float pr = c * dr + s * di, pi = c * di - s * dr;
        const float or_ = -pi, oi = pr;
        // Z[b] = E + O and Z[N/2 - b] = conj(E - O), both doubled.
        re[b] = er + or_;
        im[b] = ei + oi;
        re[b2] = er - or_;
        im[b2] = -(ei - oi);
    }
    k.core(re, im, d->order - 1, true);
    // The inverse core yields complex points z[p] = x[2p] + j x[2p + 1]. Writing them interleaved
    // therefore places the real samples in order.
    k.bitReverseOut(re, im, d->order - 1, dst);
    if (d->inverseScaled) k.mulCInPlace(d->scale, dst, n);
    return kMrvStsNoErr;
}

// --- Generic forms -----------------------------------------------------------

namespace gen {

int mrvsFFTInitAlloc_C_32fc(MrvsFFTDesc_C_32fc** out, int order, int flag, int hint) {
    FftDescription* d = nullptr;
    // A null out is passed on as a null so that fftCreate reports kMrvStsNullPtrErr. The
    // description comes back through a base pointer and is cast to the complex type.
    const int s = fftCreate(out == nullptr ? nullptr : &d, order, flag, hint, false);
    if (out != nullptr) *out = static_cast<MrvsFFTDesc_C_32fc*>(d);
    return s;
}
int mrvsFFTInitAlloc_R_32f(MrvsFFTDesc_R_32f** out, int order, int flag, int hint) {
    FftDescription* d = nullptr;
    const int s = fftCreate(out == nullptr ? nullptr : &d, order, flag, hint, true);
    if (out != nullptr) *out = static_cast<MrvsFFTDesc_R_32f*>(d);
    return s;
}
int mrvsFFTFree_C_32fc(MrvsFFTDesc_C_32fc* desc) { return fftRelease(desc); }
int mrvsFFTFree_R_32f(MrvsFFTDesc_R_32f* desc) { return fftRelease(desc); }
int mrvsFFTGetBufSize_C_32fc(const MrvsFFTDesc_C_32fc* desc, int* size) { return fftBufferSize(desc, size); }
int mrvsFFTGetBufSize_R_32f(const MrvsFFTDesc_R_32f* desc, int* size) { return fftBufferSize(desc, size); }

// The work-buffer argument is not read.
int mrvsFFTFwd_CToC_32fc(const Mrv32fc* src, Mrv32fc* dst, const MrvsFFTDesc_C_32fc* desc, uint8_t*) {
    return fftComplex(kGenericKernels, src, dst, desc, false);
}
int mrvsFFTInv_CToC_32fc(const Mrv32fc* src, Mrv32fc* dst, const MrvsFFTDesc_C_32fc* desc, uint8_t*) {
    return fftComplex(kGenericKernels, src, dst, desc, true);
}
// The generic real forms use the shared steps with the generic kernels for every order and layout.
int mrvsFFTFwd_RToCCS_32f(const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t*) {
    return fftRealForward(kGenericKernels, src, dst, desc, FftLayout::Ccs);
}
int mrvsFFTInv_CCSToR_32f(const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t*) {
    return fftRealInverse(kGenericKernels, src, dst, desc, FftLayout::Ccs);
}
int mrvsFFTFwd_RToPack_32f(const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t*) {
    return fftRealForward(kGenericKernels, src, dst, desc, FftLayout::Pack);
}
int mrvsFFTInv_PackToR_32f(const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t*) {
    return fftRealInverse(kGenericKernels, src, dst, desc, FftLayout::Pack);
}
int mrvsFFTFwd_RToHalfCplx_32f(const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t*) {
    return fftRealForward(kGenericKernels, src, dst, desc, FftLayout::HalfCplx);
}
int mrvsFFTInv_HalfCplxToR_32f(const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t*) {
    return fftRealInverse(kGenericKernels, src, dst, desc, FftLayout::HalfCplx);
}

} // namespace gen
} // namespace mrv
