// SSE2 kernels of the FFT: four split-radix butterflies per step and the
// bit-reversed output step; the description, the algorithm, the tables and
// the 4- and 8-point butterflies are shared with the generic form.
#include "audio/primitives/fft_core.h"
#include "audio/primitives/fft_forms.h"
#include "audio/primitives/vector_forms.h"

#include <emmintrin.h>

#include <cstddef>

namespace mrv {
namespace {

// Every value below is computed with the same float operations, in the same
// order, as the generic form's scalar code (x + (-y) and x - y round alike),
// so on a build whose scalar float math is SSE the two forms agree bit for
// bit; only the data movement differs.

[[gnu::always_inline]] inline __m128 signMask(bool l0, bool l1, bool l2, bool l3) {
    const int s = int(0x80000000u);
    return _mm_castsi128_ps(_mm_setr_epi32(l0 ? s : 0, l1 ? s : 0, l2 ? s : 0, l3 ? s : 0));
}
// Lane k of the k-th argument.
[[gnu::always_inline]] inline __m128 pick4(__m128 a, __m128 b, __m128 c, __m128 d) {
    const __m128 ab = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 0, 0)); // a0 a0 b1 b1
    const __m128 cd = _mm_shuffle_ps(c, d, _MM_SHUFFLE(3, 3, 2, 2)); // c2 c2 d3 d3
    return _mm_shuffle_ps(ab, cd, _MM_SHUFFLE(2, 0, 2, 0));
}
[[gnu::always_inline]] inline __m128 reverseLanes(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// The 4-point butterfly of fftButterfly4 on one register of real parts and
// one of imaginary parts.
template <bool Inverse> [[gnu::always_inline]] inline void butterfly4(__m128& r, __m128& i) {
    const __m128 high = signMask(false, false, true, true);
    const __m128 odd = signMask(false, true, false, true);
    // (a0, a1, a2, d) = (z0 + z2, z1 + z3, z0 - z2, z1 - z3)
    const __m128 sr = _mm_add_ps(_mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 0, 1, 0)),
                                 _mm_xor_ps(_mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 2, 3, 2)), high));
    const __m128 si = _mm_add_ps(_mm_shuffle_ps(i, i, _MM_SHUFFLE(1, 0, 1, 0)),
                                 _mm_xor_ps(_mm_shuffle_ps(i, i, _MM_SHUFFLE(3, 2, 3, 2)), high));
    // a3 = d times -j (forward) or +j (inverse).
    __m128 yr = _mm_shuffle_ps(sr, si, _MM_SHUFFLE(3, 3, 1, 1)); // a1r, a1r, di, di
    __m128 yi = _mm_shuffle_ps(si, sr, _MM_SHUFFLE(3, 3, 1, 1)); // a1i, a1i, dr, dr
    if (Inverse)
        yr = _mm_xor_ps(yr, high);
    else
        yi = _mm_xor_ps(yi, high);
    r = _mm_add_ps(_mm_shuffle_ps(sr, sr, _MM_SHUFFLE(2, 2, 0, 0)), _mm_xor_ps(yr, odd));
    i = _mm_add_ps(_mm_shuffle_ps(si, si, _MM_SHUFFLE(2, 2, 0, 0)), _mm_xor_ps(yi, odd));
}

// Four vectors of real parts and their four of imaginary parts. Named
// members rather than arrays, so that the compiler keeps them in registers
// without unrolling loops (the shipping builds use -O2).
struct Block {
    __m128 r0, r1, r2, r3, i0, i1, i2, i3;
};

// Vector j from re + j * stride and im + j * stride.
[[gnu::always_inline]] inline Block loadBlock(const float* re, const float* im, int stride) {
    return {_mm_loadu_ps(re),          _mm_loadu_ps(re + stride), _mm_loadu_ps(re + 2 * stride),
            _mm_loadu_ps(re + 3 * stride), _mm_loadu_ps(im),          _mm_loadu_ps(im + stride),
            _mm_loadu_ps(im + 2 * stride), _mm_loadu_ps(im + 3 * stride)};
}
[[gnu::always_inline]] inline void storeBlock(const Block& b, float* re, float* im, int stride) {
    _mm_storeu_ps(re, b.r0);
    _mm_storeu_ps(re + stride, b.r1);
    _mm_storeu_ps(re + 2 * stride, b.r2);
    _mm_storeu_ps(re + 3 * stride, b.r3);
    _mm_storeu_ps(im, b.i0);
    _mm_storeu_ps(im + stride, b.i1);
    _mm_storeu_ps(im + 2 * stride, b.i2);
    _mm_storeu_ps(im + 3 * stride, b.i3);
}

// Four 4-point butterflies at once, one per lane: vector k holds point k of
// each. The same operations as fftButterfly4, done across the lanes.
template <bool Inverse> [[gnu::always_inline]] inline void butterfly4Lanes(Block& b) {
    const __m128 a0r = _mm_add_ps(b.r0, b.r2), a0i = _mm_add_ps(b.i0, b.i2);
    const __m128 a2r = _mm_sub_ps(b.r0, b.r2), a2i = _mm_sub_ps(b.i0, b.i2);
    const __m128 a1r = _mm_add_ps(b.r1, b.r3), a1i = _mm_add_ps(b.i1, b.i3);
    const __m128 dr = _mm_sub_ps(b.r1, b.r3), di = _mm_sub_ps(b.i1, b.i3);
    b.r0 = _mm_add_ps(a0r, a1r);
    b.i0 = _mm_add_ps(a0i, a1i);
    b.r1 = _mm_sub_ps(a0r, a1r);
    b.i1 = _mm_sub_ps(a0i, a1i);
    // a3 = (di, -dr) forward, (-di, dr) inverse; points 2 and 3 are a2 + a3
    // and a2 - a3.
    if (!Inverse) {
        b.r2 = _mm_add_ps(a2r, di);
        b.i2 = _mm_sub_ps(a2i, dr);
        b.r3 = _mm_sub_ps(a2r, di);
        b.i3 = _mm_add_ps(a2i, dr);
    } else {
        b.r2 = _mm_sub_ps(a2r, di);
        b.i2 = _mm_add_ps(a2i, dr);
        b.r3 = _mm_add_ps(a2r, di);
        b.i3 = _mm_sub_ps(a2i, dr);
    }
}

// Four 4-point butterflies, one per vector (points 0 .. 3 in lanes 0 .. 3):
// transposed so that each runs in a lane, and back.
template <bool Inverse> [[gnu::always_inline]] inline void butterfly4Quad(Block& b) {
    _MM_TRANSPOSE4_PS(b.r0, b.r1, b.r2, b.r3);
    _MM_TRANSPOSE4_PS(b.i0, b.i1, b.i2, b.i3);
    butterfly4Lanes<Inverse>(b);
    _MM_TRANSPOSE4_PS(b.r0, b.r1, b.r2, b.r3);
    _MM_TRANSPOSE4_PS(b.i0, b.i1, b.i2, b.i3);
}

template <bool Inverse> [[gnu::always_inline]] inline void leaf4(float* re, float* im) {
    __m128 r = _mm_loadu_ps(re), i = _mm_loadu_ps(im);
    butterfly4<Inverse>(r, i);
    _mm_storeu_ps(re, r);
    _mm_storeu_ps(im, i);
}

// The radix-2 step of fftButterfly8 with the eighth-turn twiddles: points
// 0 .. 3 in x0, 4 .. 7 in x1; the two halves are then 4-point butterflies.
template <bool Inverse>
[[gnu::always_inline]] inline void eighthStep(__m128& x0r, __m128& x0i, __m128& x1r, __m128& x1i) {
    const __m128 br = _mm_sub_ps(x0r, x1r), bi = _mm_sub_ps(x0i, x1i);
    x0r = _mm_add_ps(x0r, x1r);
    x0i = _mm_add_ps(x0i, x1i);
    const __m128 h = _mm_set1_ps(0.70710677f);
    const __m128 neg = signMask(true, true, true, true);
    const __m128 ha = _mm_mul_ps(h, _mm_add_ps(br, bi)); // h (br + bi)
    if (!Inverse) {
        const __m128 hb = _mm_mul_ps(h, _mm_sub_ps(bi, br)); // h (bi - br)
        // r = br0, h(br1 + bi1), bi2, h(bi3 - br3); i = bi0, h(bi1 - br1), -br2, -h(br3 + bi3)
        x1r = pick4(br, ha, bi, hb);
        x1i = pick4(bi, hb, _mm_xor_ps(br, neg), _mm_xor_ps(ha, neg));
    } else {
        const __m128 hc = _mm_mul_ps(h, _mm_sub_ps(br, bi)); // h (br - bi)
        // r = br0, h(br1 - bi1), -bi2, -h(br3 + bi3); i = bi0, h(bi1 + br1), br2, h(br3 - bi3)
        x1r = pick4(br, hc, _mm_xor_ps(bi, neg), _mm_xor_ps(ha, neg));
        x1i = pick4(bi, ha, br, hc);
    }
}

// fftButterfly8: the radix-2 step, then two 4-point butterflies.
template <bool Inverse> [[gnu::always_inline]] inline void leaf8(float* re, float* im) {
    __m128 x0r = _mm_loadu_ps(re), x1r = _mm_loadu_ps(re + 4);
    __m128 x0i = _mm_loadu_ps(im), x1i = _mm_loadu_ps(im + 4);
    eighthStep<Inverse>(x0r, x0i, x1r, x1i);
    butterfly4<Inverse>(x0r, x0i);
    butterfly4<Inverse>(x1r, x1i);
    _mm_storeu_ps(re, x0r);
    _mm_storeu_ps(im, x0i);
    _mm_storeu_ps(re + 4, x1r);
    _mm_storeu_ps(im + 4, x1i);
}

// Four split-radix butterflies k .. k + 3 of a pass: quarters 0 .. 3 of the
// points in vectors 0 .. 3; the sums go to quarters 0 and 1, the twiddled
// differences to 2 and 3. The twiddles are entries k .. k + 3 of the level.
template <bool Inverse>
[[gnu::always_inline]] inline void passStep(Block& x, const float* c1, const float* s1, const float* c3,
                                            const float* s3) {
    const __m128 ar = _mm_sub_ps(x.r0, x.r2), ai = _mm_sub_ps(x.i0, x.i2);
    const __m128 br = _mm_sub_ps(x.r1, x.r3), bi = _mm_sub_ps(x.i1, x.i3);
    x.r0 = _mm_add_ps(x.r0, x.r2);
    x.i0 = _mm_add_ps(x.i0, x.i2);
    x.r1 = _mm_add_ps(x.r1, x.r3);
    x.i1 = _mm_add_ps(x.i1, x.i3);
    const __m128 w1c = _mm_loadu_ps(c1), w1s = _mm_loadu_ps(s1);
    const __m128 w3c = _mm_loadu_ps(c3), w3s = _mm_loadu_ps(s3);
    if (!Inverse) {
        const __m128 ur = _mm_add_ps(ar, bi), ui = _mm_sub_ps(ai, br);
        const __m128 vr = _mm_sub_ps(ar, bi), vi = _mm_add_ps(ai, br);
        x.r2 = _mm_sub_ps(_mm_mul_ps(ur, w1c), _mm_mul_ps(ui, w1s));
        x.i2 = _mm_add_ps(_mm_mul_ps(ur, w1s), _mm_mul_ps(ui, w1c));
        x.r3 = _mm_sub_ps(_mm_mul_ps(vr, w3c), _mm_mul_ps(vi, w3s));
        x.i3 = _mm_add_ps(_mm_mul_ps(vr, w3s), _mm_mul_ps(vi, w3c));
    } else {
        const __m128 ur = _mm_sub_ps(ar, bi), ui = _mm_add_ps(ai, br);
        const __m128 vr = _mm_add_ps(ar, bi), vi = _mm_sub_ps(ai, br);
        x.r2 = _mm_add_ps(_mm_mul_ps(ur, w1c), _mm_mul_ps(ui, w1s));
        x.i2 = _mm_sub_ps(_mm_mul_ps(ui, w1c), _mm_mul_ps(ur, w1s));
        x.r3 = _mm_add_ps(_mm_mul_ps(vr, w3c), _mm_mul_ps(vi, w3s));
        x.i3 = _mm_sub_ps(_mm_mul_ps(vi, w3c), _mm_mul_ps(vr, w3s));
    }
}

// The differences a, b of passStep, twiddled, into quarters 2 and 3 (re,
// im and re + q, im + q).
template <bool Inverse>
[[gnu::always_inline]] inline void twiddledHalves(__m128 ar, __m128 ai, __m128 br, __m128 bi, float* re, float* im,
                                                  int q, const float* c1, const float* s1, const float* c3,
                                                  const float* s3) {
    const __m128 w1c = _mm_loadu_ps(c1), w1s = _mm_loadu_ps(s1);
    if (!Inverse) {
        const __m128 ur = _mm_add_ps(ar, bi), ui = _mm_sub_ps(ai, br);
        _mm_storeu_ps(re, _mm_sub_ps(_mm_mul_ps(ur, w1c), _mm_mul_ps(ui, w1s)));
        _mm_storeu_ps(im, _mm_add_ps(_mm_mul_ps(ur, w1s), _mm_mul_ps(ui, w1c)));
        const __m128 vr = _mm_sub_ps(ar, bi), vi = _mm_add_ps(ai, br);
        const __m128 w3c = _mm_loadu_ps(c3), w3s = _mm_loadu_ps(s3);
        _mm_storeu_ps(re + q, _mm_sub_ps(_mm_mul_ps(vr, w3c), _mm_mul_ps(vi, w3s)));
        _mm_storeu_ps(im + q, _mm_add_ps(_mm_mul_ps(vr, w3s), _mm_mul_ps(vi, w3c)));
    } else {
        const __m128 ur = _mm_sub_ps(ar, bi), ui = _mm_add_ps(ai, br);
        _mm_storeu_ps(re, _mm_add_ps(_mm_mul_ps(ur, w1c), _mm_mul_ps(ui, w1s)));
        _mm_storeu_ps(im, _mm_sub_ps(_mm_mul_ps(ui, w1c), _mm_mul_ps(ur, w1s)));
        const __m128 vr = _mm_add_ps(ar, bi), vi = _mm_sub_ps(ai, br);
        const __m128 w3c = _mm_loadu_ps(c3), w3s = _mm_loadu_ps(s3);
        _mm_storeu_ps(re + q, _mm_add_ps(_mm_mul_ps(vr, w3c), _mm_mul_ps(vi, w3s)));
        _mm_storeu_ps(im + q, _mm_sub_ps(_mm_mul_ps(vi, w3c), _mm_mul_ps(vr, w3s)));
    }
}

// passStep on the points k .. k + 3 of each quarter, quarters q apart, in
// memory.
// The operations of passStep, each sum stored as soon as it is made, so that
// few vectors are live at once (the 32-bit build has eight registers).
template <bool Inverse>
[[gnu::always_inline]] inline void passStepAt(float* re, float* im, int q, const float* c1, const float* s1,
                                              const float* c3, const float* s3) {
    __m128 r0 = _mm_loadu_ps(re), i0 = _mm_loadu_ps(im);
    __m128 r1 = _mm_loadu_ps(re + 2 * q), i1 = _mm_loadu_ps(im + 2 * q);
    _mm_storeu_ps(re, _mm_add_ps(r0, r1));
    _mm_storeu_ps(im, _mm_add_ps(i0, i1));
    const __m128 ar = _mm_sub_ps(r0, r1), ai = _mm_sub_ps(i0, i1);
    r0 = _mm_loadu_ps(re + q), i0 = _mm_loadu_ps(im + q);
    r1 = _mm_loadu_ps(re + 3 * q), i1 = _mm_loadu_ps(im + 3 * q);
    _mm_storeu_ps(re + q, _mm_add_ps(r0, r1));
    _mm_storeu_ps(im + q, _mm_add_ps(i0, i1));
    const __m128 br = _mm_sub_ps(r0, r1), bi = _mm_sub_ps(i0, i1);
    twiddledHalves<Inverse>(ar, ai, br, bi, re + 2 * q, im + 2 * q, q, c1, s1, c3, s3);
}

// One split-radix pass over M = 2^m points, four butterflies a step.
template <bool Inverse> void corePass(const FftTables& t, float* re, float* im, int m) {
    const int M = 1 << m, q = M / 4, level = m - 3;
    const float* c1 = t.cos1[level];
    const float* s1 = t.negSin1[level];
    const float* c3 = t.cos3[level];
    const float* s3 = t.negSin3[level];
    for (int k = 0; k < q; k += 4) passStepAt<Inverse>(re + k, im + k, q, c1 + k, s1 + k, c3 + k, s3 + k);
}

// The 16-point sub-transform on its points 4j .. 4j + 3 in vector j: its
// pass, then the 8-point transform of the first half (its radix-2 step, then
// its two 4-point butterflies) and the 4-point ones of the last quarters,
// the four butterflies side by side.
template <bool Inverse> [[gnu::always_inline]] inline void sub16(const FftTables& t, Block& x) {
    passStep<Inverse>(x, t.cos1[1], t.negSin1[1], t.cos3[1], t.negSin3[1]);
    eighthStep<Inverse>(x.r0, x.i0, x.r1, x.i1);
    butterfly4Quad<Inverse>(x);
}

template <bool Inverse> [[gnu::always_inline]] inline void leaf16(const FftTables& t, float* re, float* im) {
    Block x = loadBlock(re, im, 4);
    sub16<Inverse>(t, x);
    storeBlock(x, re, im, 4);
}

// The 32-point sub-transform: its pass in two steps of four butterflies,
// each of which puts its sums straight back for the 16-point transform of the
// first half and keeps its differences, the last quarters, in registers for
// the two 8-point transforms, whose four 4-point butterflies run side by
// side. (Everything at once would not fit the registers.)
template <bool Inverse> void leaf32(const FftTables& t, float* re, float* im) {
    const float* c1 = t.cos1[2];
    const float* s1 = t.negSin1[2];
    const float* c3 = t.cos3[2];
    const float* s3 = t.negSin3[2];
    Block a = loadBlock(re, im, 8); // points 0 .. 3 of each quarter
    passStep<Inverse>(a, c1, s1, c3, s3);
    _mm_storeu_ps(re, a.r0);
    _mm_storeu_ps(im, a.i0);
    _mm_storeu_ps(re + 8, a.r1);
    _mm_storeu_ps(im + 8, a.i1);
    Block b = loadBlock(re + 4, im + 4, 8); // points 4 .. 7
    passStep<Inverse>(b, c1 + 4, s1 + 4, c3 + 4, s3 + 4);
    _mm_storeu_ps(re + 4, b.r0);
    _mm_storeu_ps(im + 4, b.i0);
    _mm_storeu_ps(re + 12, b.r1);
    _mm_storeu_ps(im + 12, b.i1);
    // Points 16 .. 31 in order.
    Block d = {a.r2, b.r2, a.r3, b.r3, a.i2, b.i2, a.i3, b.i3};
    eighthStep<Inverse>(d.r0, d.i0, d.r1, d.i1);
    eighthStep<Inverse>(d.r2, d.i2, d.r3, d.i3);
    butterfly4Quad<Inverse>(d);
    storeBlock(d, re + 16, im + 16, 4);
    leaf16<Inverse>(t, re, im);
}

// The whole core of order m from the flattened recursion, without scalar
// butterflies.
template <bool Inverse> void runCore(const FftTables& t, float* re, float* im, int m, int firstJob = 0) {
    const uint16_t* job = t.coreJobs[m] + firstJob;
    const uint16_t* end = t.coreJobs[m] + t.coreJobCount[m];
    for (; job != end; ++job) {
        float* const r = re + (*job >> 4);
        float* const i = im + (*job >> 4);
        switch (*job & 15) {
        case 2: leaf4<Inverse>(r, i); break;
        case 3: leaf8<Inverse>(r, i); break;
        case 4: leaf16<Inverse>(t, r, i); break;
        case 5: leaf32<Inverse>(t, r, i); break;
        case 6: // one job rather than four: the dispatch is a cost at this size
            corePass<Inverse>(t, r, i, 6);
            leaf32<Inverse>(t, r, i);
            leaf16<Inverse>(t, r + 32, i + 32);
            leaf16<Inverse>(t, r + 48, i + 48);
            break;
        default: corePass<Inverse>(t, r, i, *job & 15); break;
        }
    }
}

void coreSse2(float* re, float* im, int m, bool inverse) {
    const FftTables& t = fftBuiltTables();
    if (inverse)
        runCore<true>(t, re, im, m);
    else
        runCore<false>(t, re, im, m);
}

// From four vectors of two (re, im) pairs each, the first pairs in order to
// lower and the second pairs to upper.
[[gnu::always_inline]] inline void storePairRows(__m128 a, __m128 b, __m128 c, __m128 d, float* lower,
                                                 float* upper) {
    _mm_storeu_ps(lower, _mm_movelh_ps(a, b));
    _mm_storeu_ps(lower + 4, _mm_movelh_ps(c, d));
    _mm_storeu_ps(upper, _mm_movehl_ps(b, a));
    _mm_storeu_ps(upper + 4, _mm_movehl_ps(d, c));
}

// dst[2c], dst[2c + 1] = (re, im at the m-bit reversal of c) times scale.
// With c = (w << (m - 2)) | p', the reversal of c is 4 rev(p') + rev2(w):
// four aligned groups of four source points, transposed, give four runs of
// four consecutive outputs (m >= 4; smaller cores gather one by one).
template <bool Scaled> void bitReverseOutScaled(const float* re, const float* im, int m, float* dst, float scale) {
    const uint16_t* table = fftBuiltTables().bitReverse;
    const int M = 1 << m;
    const __m128 s = _mm_set1_ps(scale);
    if (m < 4) {
        const int shift = 10 - m;
        for (int c = 0; c < M; c += 4) {
            const int j0 = table[c << shift], j1 = table[(c + 1) << shift];
            const int j2 = table[(c + 2) << shift], j3 = table[(c + 3) << shift];
            __m128 r = _mm_setr_ps(re[j0], re[j1], re[j2], re[j3]);
            __m128 i = _mm_setr_ps(im[j0], im[j1], im[j2], im[j3]);
            if (Scaled) {
                r = _mm_mul_ps(r, s);
                i = _mm_mul_ps(i, s);
            }
            _mm_storeu_ps(dst + 2 * c, _mm_unpacklo_ps(r, i));
            _mm_storeu_ps(dst + 2 * c + 4, _mm_unpackhi_ps(r, i));
        }
        return;
    }
    const int shift = 10 - (m - 2), quarter = M / 4;
    // Lane w of a group's vectors holds the outputs from (rev2(w) << (m - 2)) + q.
    float* const out0 = dst;
    float* const out1 = dst + 2 * (M / 2);
    float* const out2 = dst + 2 * (M / 4);
    float* const out3 = dst + 2 * (3 * M / 4);
    for (int q = 0; q < quarter; q += 4) {
        // rev(q + j) = rev(q) + rev(j): the points of q + 1, q + 2, q + 3
        // are M/2, M/4 and 3M/4 further on.
        const float* r = re + 4 * table[q << shift];
        const float* i = im + 4 * table[q << shift];
        __m128 r0 = _mm_loadu_ps(r), r1 = _mm_loadu_ps(r + M / 2);
        __m128 r2 = _mm_loadu_ps(r + M / 4), r3 = _mm_loadu_ps(r + 3 * M / 4);
        __m128 i0 = _mm_loadu_ps(i), i1 = _mm_loadu_ps(i + M / 2);
        __m128 i2 = _mm_loadu_ps(i + M / 4), i3 = _mm_loadu_ps(i + 3 * M / 4);
        if (Scaled) {
            r0 = _mm_mul_ps(r0, s), r1 = _mm_mul_ps(r1, s), r2 = _mm_mul_ps(r2, s), r3 = _mm_mul_ps(r3, s);
            i0 = _mm_mul_ps(i0, s), i1 = _mm_mul_ps(i1, s), i2 = _mm_mul_ps(i2, s), i3 = _mm_mul_ps(i3, s);
        }
        // Output row w is the pairs (re, im) of lane w of vectors 0 .. 3:
        // interleave each vector, then gather the pairs.
        storePairRows(_mm_unpacklo_ps(r0, i0), _mm_unpacklo_ps(r1, i1), _mm_unpacklo_ps(r2, i2),
                      _mm_unpacklo_ps(r3, i3), out0 + 2 * q, out1 + 2 * q);
        storePairRows(_mm_unpackhi_ps(r0, i0), _mm_unpackhi_ps(r1, i1), _mm_unpackhi_ps(r2, i2),
                      _mm_unpackhi_ps(r3, i3), out2 + 2 * q, out3 + 2 * q);
    }
}

void bitReverseOutSse2(const float* re, const float* im, int m, float* dst) {
    bitReverseOutScaled<false>(re, im, m, dst, 1.0f);
}

const FftKernels kSse2Kernels = {sse2::mrvsDeinterleave_32f, coreSse2, bitReverseOutSse2, sse2::mrvsMulC_32f_I,
                                 sse2::mrvsMulC_32f};

// The real transforms in CCS layout, the convolver's hot path, as single
// passes around the core: the de-interleave, the split of the half-size
// spectrum, the bit reversal and the constant multiply fused. Taken for
// N >= 32 (a core of at least 16 points); smaller sizes use the shared steps.
constexpr int kFusedMinOrder = 5;
// From N = 128 (a core of 64 points) the first pass reads the samples
// directly and the split reads the core's output directly.
constexpr int kSplitFusedMinOrder = 7;

// Points p .. p + 3 of interleaved pairs (x[2p], x[2p + 1]) as one vector of
// real parts and one of imaginary parts.
[[gnu::always_inline]] inline void loadPairs(const float* src, __m128& r, __m128& i) {
    const __m128 a = _mm_loadu_ps(src), b = _mm_loadu_ps(src + 4);
    r = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    i = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
}

// The same with the lanes reversed: points p + 3 .. p.
[[gnu::always_inline]] inline void loadPairsReversed(const float* src, __m128& r, __m128& i) {
    const __m128 a = _mm_loadu_ps(src), b = _mm_loadu_ps(src + 4);
    r = _mm_shuffle_ps(b, a, _MM_SHUFFLE(0, 2, 0, 2));
    i = _mm_shuffle_ps(b, a, _MM_SHUFFLE(1, 3, 1, 3));
}

// x[2p], x[2p + 1] of 2 * count floats into re[p], im[p].
void deinterleavePairs(const float* src, float* re, float* im, int count) {
    for (int p = 0; p < count; p += 4) {
        __m128 r, i;
        loadPairs(src + 2 * p, r, i);
        _mm_storeu_ps(re + p, r);
        _mm_storeu_ps(im + p, i);
    }
}

// The forward core of order m (m >= 6) on the points of interleaved pairs:
// its first pass reads them straight from src, instead of a separate
// de-interleave into re and im that the pass would read back.
void forwardCoreFromPairs(const FftTables& t, const float* src, float* re, float* im, int m) {
    const int q = (1 << m) / 4, level = m - 3;
    const float* c1 = t.cos1[level];
    const float* s1 = t.negSin1[level];
    const float* c3 = t.cos3[level];
    const float* s3 = t.negSin3[level];
    // passStepAt<false> with the points read from the pairs.
    for (int k = 0; k < q; k += 4) {
        __m128 r0, i0, r1, i1;
        loadPairs(src + 2 * k, r0, i0);
        loadPairs(src + 2 * (k + 2 * q), r1, i1);
        _mm_storeu_ps(re + k, _mm_add_ps(r0, r1));
        _mm_storeu_ps(im + k, _mm_add_ps(i0, i1));
        const __m128 ar = _mm_sub_ps(r0, r1), ai = _mm_sub_ps(i0, i1);
        loadPairs(src + 2 * (k + q), r0, i0);
        loadPairs(src + 2 * (k + 3 * q), r1, i1);
        _mm_storeu_ps(re + k + q, _mm_add_ps(r0, r1));
        _mm_storeu_ps(im + k + q, _mm_add_ps(i0, i1));
        const __m128 br = _mm_sub_ps(r0, r1), bi = _mm_sub_ps(i0, i1);
        twiddledHalves<false>(ar, ai, br, bi, re + k + 2 * q, im + k + 2 * q, q, c1 + k, s1 + k, c3 + k, s3 + k);
    }
    if (m == 6) { // the rest of the 64-point job of runCore
        leaf32<false>(t, re, im);
        leaf16<false>(t, re + 32, im + 32);
        leaf16<false>(t, re + 48, im + 48);
    } else {
        runCore<false>(t, re, im, m, 1); // job 0 is the pass just run
    }
}

// Rows 0 and 2 (Odd: 1 and 3) of the 4 x 4 transpose of (a, b, c, d): the
// lanes w of a, b, c and d.
template <bool Odd>
[[gnu::always_inline]] inline void rowPair(__m128 a, __m128 b, __m128 c, __m128 d, __m128& lower, __m128& upper) {
    constexpr int sel = Odd ? _MM_SHUFFLE(3, 1, 3, 1) : _MM_SHUFFLE(2, 0, 2, 0);
    const __m128 x = _mm_shuffle_ps(a, b, sel); // a_w a_w+2 b_w b_w+2
    const __m128 y = _mm_shuffle_ps(c, d, sel);
    lower = _mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
    upper = _mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1));
}

// The split of four bins b .. b + 3 (zr, zi) with their mirrors M - b ..
// M - b - 3 (yr, yi, lane for lane), scaled by f into dst in CCS layout: the
// operations of the generic split followed by its constant multiply.
[[gnu::always_inline]] inline void splitStep(__m128 zr, __m128 zi, __m128 yr, __m128 yi, const float* wc,
                                             const float* ws, __m128 vf, float* dst, int b, int M) {
    const __m128 neg = signMask(true, true, true, true);
    const __m128 er = _mm_add_ps(zr, yr), ei = _mm_sub_ps(zi, yi);
    const __m128 or_ = _mm_sub_ps(zr, yr), oi = _mm_add_ps(zi, yi);
    const __m128 c = _mm_loadu_ps(wc + b), s = _mm_loadu_ps(ws + b);
    const __m128 pr = _mm_sub_ps(_mm_mul_ps(c, or_), _mm_mul_ps(s, oi));
    const __m128 pi = _mm_add_ps(_mm_mul_ps(c, oi), _mm_mul_ps(s, or_));
    const __m128 lr = _mm_mul_ps(_mm_add_ps(er, pi), vf);
    const __m128 li = _mm_mul_ps(_mm_sub_ps(ei, pr), vf);
    float* low = dst + 2 * b;
    _mm_storeu_ps(low, _mm_unpacklo_ps(lr, li));
    _mm_storeu_ps(low + 4, _mm_unpackhi_ps(lr, li));
    const __m128 hr = reverseLanes(_mm_mul_ps(_mm_sub_ps(er, pi), vf));
    const __m128 hi = reverseLanes(_mm_mul_ps(_mm_xor_ps(_mm_add_ps(ei, pr), neg), vf));
    float* top = dst + 2 * (M - b - 3);
    _mm_storeu_ps(top, _mm_unpacklo_ps(hr, hi));
    _mm_storeu_ps(top + 4, _mm_unpackhi_ps(hr, hi));
}

// Bit reversal and split together, straight from the core's output (M =
// 2^m >= 64 points). Bit-reversal group g (g a multiple of 4 below M/4) is
// the four core vectors at 4 rev(g + j) = 4 rev(g) + {0, M/2, M/4, 3M/4};
// lane w of vector j holds bin (rev2(w) M/4) + g + j. Bins pair as b and
// M - b, one bin off the groups' alignment: the low bins g + 1 .. g + 4 (and
// M/4 + g + 1 ..) are lanes 0 (2) of vectors 1, 2, 3 of group g and of
// vector 0 of the next group, `next`; their mirrors are lanes 3 (1) of the
// vectors of group M/4 - 4 - g taken in reverse order.
[[gnu::always_inline]] inline void splitGroup(const float* re, const float* im, int M, int g, int lowAt,
                                              int highAt, __m128 nextR, __m128 nextI, const float* wc,
                                              const float* ws, __m128 vf, float* dst) {
    const int h = M / 2, q = M / 4;
    __m128 zr0, zr2, zi0, zi2, yr1, yr3, yi1, yi3;
    rowPair<false>(_mm_loadu_ps(re + lowAt + h), _mm_loadu_ps(re + lowAt + q), _mm_loadu_ps(re + lowAt + h + q),
                   nextR, zr0, zr2);
    rowPair<false>(_mm_loadu_ps(im + lowAt + h), _mm_loadu_ps(im + lowAt + q), _mm_loadu_ps(im + lowAt + h + q),
                   nextI, zi0, zi2);
    rowPair<true>(_mm_loadu_ps(re + highAt + h + q), _mm_loadu_ps(re + highAt + q), _mm_loadu_ps(re + highAt + h),
                  _mm_loadu_ps(re + highAt), yr1, yr3);
    rowPair<true>(_mm_loadu_ps(im + highAt + h + q), _mm_loadu_ps(im + highAt + q), _mm_loadu_ps(im + highAt + h),
                  _mm_loadu_ps(im + highAt), yi1, yi3);
    splitStep(zr0, zi0, yr3, yi3, wc, ws, vf, dst, g + 1, M);
    splitStep(zr2, zi2, yr1, yi1, wc, ws, vf, dst, q + g + 1, M);
}

void realForwardCcsFused(const float* src, float* dst, const FftDescription* d) {
    const FftTables& t = fftBuiltTables();
    const int n = d->length, m = d->order - 1, M = n / 2, half = M / 2;
    float* re = d->pointers[0];
    float* im = d->pointers[1];
    forwardCoreFromPairs(t, src, re, im, m);
    // W^b is entry 2b of the level n - 2 tables, which is entry b of level
    // n - 3.
    const float* wc = t.cos1[d->order - 3];
    const float* ws = t.negSin1[d->order - 3];
    const float f = d->forwardScaled ? 0.5f * d->scale : 0.5f;
    const __m128 vf = _mm_set1_ps(f);
    const uint16_t* table = t.bitReverse;
    const int shift = 10 - (m - 2), q = M / 4;
    int at = 4 * table[0];
    for (int g = 0; g < q - 4; g += 4) {
        const int nextAt = 4 * table[(g + 4) << shift];
        splitGroup(re, im, M, g, at, 4 * table[(q - 4 - g) << shift], _mm_loadu_ps(re + nextAt),
                   _mm_loadu_ps(im + nextAt), wc, ws, vf, dst);
        at = nextAt;
    }
    // The last low run ends on bins M/4 and M/2 (whose own value is written
    // afterwards): lanes 2 and 1 of group 0's first vector.
    const __m128 r0 = _mm_loadu_ps(re), i0 = _mm_loadu_ps(im);
    splitGroup(re, im, M, q - 4, at, 0, _mm_shuffle_ps(r0, r0, _MM_SHUFFLE(0, 1, 0, 2)),
               _mm_shuffle_ps(i0, i0, _MM_SHUFFLE(0, 1, 0, 2)), wc, ws, vf, dst);
    // Bins 0 and M/2 of the core (its points 0 and 1), which pair with
    // themselves.
    const float zr0 = re[0], zi0 = im[0];
    dst[0] = 2.0f * (zr0 + zi0) * f;
    dst[1] = 0.0f * f;
    dst[n] = 2.0f * (zr0 - zi0) * f;
    dst[n + 1] = 0.0f * f;
    dst[2 * half] = 2.0f * re[1] * f;
    dst[2 * half + 1] = -2.0f * im[1] * f;
}

void realForwardCcs(const float* src, float* dst, const FftDescription* d) {
    const FftTables& t = fftBuiltTables();
    const int n = d->length, half = n / 2, quarter = n / 4, m = d->order - 1;
    float* re = d->pointers[0];
    float* im = d->pointers[1];
    deinterleavePairs(src, re, im, half);
    runCore<false>(t, re, im, m);
    // The half-size spectrum Z, interleaved in dst, is split in place: each
    // step reads exactly the bins it writes. W^b is entry 2b of the level
    // n - 2 tables, which is entry b of level n - 3.
    bitReverseOutScaled<false>(re, im, m, dst, 1.0f);
    const float* wc = t.cos1[d->order - 3];
    const float* ws = t.negSin1[d->order - 3];
    const float f = d->forwardScaled ? 0.5f * d->scale : 0.5f;
    const float zr0 = dst[0], zi0 = dst[1];
    dst[0] = 2.0f * (zr0 + zi0) * f;
    dst[1] = 0.0f * f;
    dst[n] = 2.0f * (zr0 - zi0) * f;
    dst[n + 1] = 0.0f * f;
    dst[2 * quarter] = 2.0f * dst[2 * quarter] * f;
    dst[2 * quarter + 1] = -2.0f * dst[2 * quarter + 1] * f;
    for (int b = 1; b < 4; ++b) {
        const int b2 = half - b;
        const float zr = dst[2 * b], zi = dst[2 * b + 1], yr = dst[2 * b2], yi = dst[2 * b2 + 1];
        const float er = zr + yr, ei = zi - yi;
        const float or_ = zr - yr, oi = zi + yi;
        const float c = wc[b], s = ws[b];
        const float pr = c * or_ - s * oi, pi = c * oi + s * or_;
        dst[2 * b] = (er + pi) * f;
        dst[2 * b + 1] = (ei - pr) * f;
        dst[2 * b2] = (er - pi) * f;
        dst[2 * b2 + 1] = -(ei + pr) * f;
    }
    const __m128 vf = _mm_set1_ps(f);
    for (int b = 4; b < quarter; b += 4) {
        // The mirrored bins N/2 - b .. N/2 - b - 3, read upward and reversed.
        __m128 zr, zi, yr, yi;
        loadPairs(dst + 2 * b, zr, zi);
        loadPairsReversed(dst + 2 * (half - b - 3), yr, yi);
        splitStep(zr, zi, yr, yi, wc, ws, vf, dst, b, half);
    }
}

void realInverseCcs(const float* src, float* dst, const FftDescription* d) {
    const FftTables& t = fftBuiltTables();
    const int n = d->length, half = n / 2, quarter = n / 4, m = d->order - 1;
    float* re = d->pointers[0];
    float* im = d->pointers[1];
    const float* wc = t.cos1[d->order - 3];
    const float* ws = t.negSin1[d->order - 3];
    // Twice the half-size spectrum, from the real one. Runs of four bins
    // from bin 1: the last run ends on bin N/4, which pairs with itself and
    // is written after the loop.
    const __m128 neg = signMask(true, true, true, true);
    for (int b = 1; b < quarter; b += 4) {
        // The mirrored bins N/2 - b .. N/2 - b - 3, read upward and reversed.
        __m128 ar, ai, cr, ci;
        loadPairs(src + 2 * b, ar, ai);
        loadPairsReversed(src + 2 * (half - b - 3), cr, ci);
        const __m128 er = _mm_add_ps(ar, cr), ei = _mm_sub_ps(ai, ci);
        const __m128 dr = _mm_sub_ps(ar, cr), di = _mm_add_ps(ai, ci);
        const __m128 c = _mm_loadu_ps(wc + b), s = _mm_loadu_ps(ws + b);
        const __m128 pr = _mm_add_ps(_mm_mul_ps(c, dr), _mm_mul_ps(s, di));
        const __m128 npi = _mm_xor_ps(_mm_sub_ps(_mm_mul_ps(c, di), _mm_mul_ps(s, dr)), neg);
        _mm_storeu_ps(re + b, _mm_add_ps(er, npi));
        _mm_storeu_ps(im + b, _mm_add_ps(ei, pr));
        _mm_storeu_ps(re + half - b - 3, reverseLanes(_mm_sub_ps(er, npi)));
        _mm_storeu_ps(im + half - b - 3, reverseLanes(_mm_xor_ps(_mm_sub_ps(ei, pr), neg)));
    }
    re[0] = src[0] + src[n];
    im[0] = src[0] - src[n];
    re[quarter] = 2.0f * src[2 * quarter];
    im[quarter] = -2.0f * src[2 * quarter + 1];
    runCore<true>(t, re, im, m);
    if (d->inverseScaled)
        bitReverseOutScaled<true>(re, im, m, dst, d->scale);
    else
        bitReverseOutScaled<false>(re, im, m, dst, 1.0f);
}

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
    if (src == nullptr || dst == nullptr || desc == nullptr) return kMrvStsNullPtrErr;
    if (desc->order < kFusedMinOrder) return fftRealForward(kSse2Kernels, src, dst, desc, FftLayout::Ccs);
    if (desc->order >= kSplitFusedMinOrder)
        realForwardCcsFused(src, dst, desc);
    else
        realForwardCcs(src, dst, desc);
    return kMrvStsNoErr;
}
int mrvsFFTInv_CCSToR_32f(const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t*) {
    if (src == nullptr || dst == nullptr || desc == nullptr) return kMrvStsNullPtrErr;
    if (desc->order < kFusedMinOrder) return fftRealInverse(kSse2Kernels, src, dst, desc, FftLayout::Ccs);
    realInverseCcs(src, dst, desc);
    return kMrvStsNoErr;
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
