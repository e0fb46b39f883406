// The bit-reversal and twiddle tables shared by every FFT description.
#include "audio/primitives/fft_core.h"

#include "audio/primitives/build_once.h"

#include <cmath>

namespace mrv {
namespace {

// The float nearest sqrt(1/2) (bits 0x3F3504F3).
constexpr float kHalfSqrt2 = 0.70710677f;

FftTables g_tables;

void buildBitReverse(uint16_t* table) {
    // Count upward in reversed bit order: from bit 9 down, clear set bits
    // until a clear one is found, and set it.
    table[0] = 0;
    unsigned r = 0;
    for (int i = 1; i < kFftBitReverseSize; ++i) {
        unsigned bit = 1u << 9;
        while (r & bit) {
            r &= ~bit;
            bit >>= 1;
        }
        r |= bit;
        table[i] = static_cast<uint16_t>(r);
    }
}

// Level L + 1 from level L for one (cos, -sin) pair of tables: even entries
// copy, odd entries bisect neighbours, normalised by one factor per level.
// `endSin` is the -sin of the quarter-turn end point.
void refineLevel(const float* c, const float* s, float* nc, float* ns, int entries, float endSin) {
    const double c1 = c[1], s1 = s[1];
    const float g = static_cast<float>(1.0 / std::sqrt((c1 + 1.0) * (c1 + 1.0) + s1 * s1));
    for (int k = 0; k < entries; ++k) {
        const float cNext = k + 1 < entries ? c[k + 1] : 0.0f;
        const float sNext = k + 1 < entries ? s[k + 1] : endSin;
        nc[2 * k] = c[k];
        ns[2 * k] = s[k];
        nc[2 * k + 1] = (c[k] + cNext) * g;
        ns[2 * k + 1] = (s[k] + sNext) * g;
    }
}

void addCoreJobs(FftTables& t, int top, int offset, int m) {
    t.coreJobs[top][t.coreJobCount[top]++] = static_cast<uint16_t>((offset << 4) | m);
    if (m < 7) return;
    const int M = 1 << m;
    addCoreJobs(t, top, offset, m - 1);
    addCoreJobs(t, top, offset + M / 2, m - 2);
    addCoreJobs(t, top, offset + 3 * M / 4, m - 2);
}

void buildTables() {
    FftTables& t = g_tables;
    buildBitReverse(t.bitReverse);
    for (int m = 2; m <= kFftMaxCoreOrder; ++m) addCoreJobs(t, m, 0, m);
    // Level 0: theta = 0 and pi/4.
    t.cos1[0][0] = 1.0f;
    t.cos1[0][1] = kHalfSqrt2;
    t.negSin1[0][0] = 0.0f;
    t.negSin1[0][1] = -kHalfSqrt2;
    t.cos3[0][0] = 1.0f;
    t.cos3[0][1] = -kHalfSqrt2;
    t.negSin3[0][0] = 0.0f;
    t.negSin3[0][1] = -kHalfSqrt2;
    for (int level = 0; level + 1 < kFftTableLevels; ++level) {
        const int entries = 2 << level;
        refineLevel(t.cos1[level], t.negSin1[level], t.cos1[level + 1], t.negSin1[level + 1], entries, -1.0f);
        refineLevel(t.cos3[level], t.negSin3[level], t.cos3[level + 1], t.negSin3[level + 1], entries, 1.0f);
    }
}

} // namespace

const FftTables& fftTables() {
    buildOnce<buildTables>();
    return g_tables;
}

const FftTables& fftBuiltTables() { return g_tables; }

void fftButterfly4(float* re, float* im, bool inverse) {
    const float a0r = re[0] + re[2], a0i = im[0] + im[2];
    const float a2r = re[0] - re[2], a2i = im[0] - im[2];
    const float a1r = re[1] + re[3], a1i = im[1] + im[3];
    // (z1 - z3) times -j (forward) or +j (inverse).
    const float dr = re[1] - re[3], di = im[1] - im[3];
    const float a3r = inverse ? -di : di;
    const float a3i = inverse ? dr : -dr;
    re[0] = a0r + a1r;
    im[0] = a0i + a1i;
    re[1] = a0r - a1r;
    im[1] = a0i - a1i;
    re[2] = a2r + a3r;
    im[2] = a2i + a3i;
    re[3] = a2r - a3r;
    im[3] = a2i - a3i;
}

void fftButterfly8(float* re, float* im, bool inverse) {
    const float h = kHalfSqrt2;
    float br[4], bi[4];
    for (int k = 0; k < 4; ++k) {
        br[k] = re[k] - re[k + 4];
        bi[k] = im[k] - im[k + 4];
        re[k] += re[k + 4];
        im[k] += im[k + 4];
    }
    // Twiddles e^(-+j pi k / 4): 1, (h, -+h), -+j, (-h, -+h).
    float* r = re + 4;
    float* i = im + 4;
    r[0] = br[0];
    i[0] = bi[0];
    if (!inverse) {
        r[1] = h * (br[1] + bi[1]);
        i[1] = h * (bi[1] - br[1]);
        r[2] = bi[2];
        i[2] = -br[2];
        r[3] = h * (bi[3] - br[3]);
        i[3] = -h * (br[3] + bi[3]);
    } else {
        r[1] = h * (br[1] - bi[1]);
        i[1] = h * (bi[1] + br[1]);
        r[2] = -bi[2];
        i[2] = br[2];
        r[3] = -h * (br[3] + bi[3]);
        i[3] = h * (br[3] - bi[3]);
    }
    fftButterfly4(re, im, inverse);
    fftButterfly4(re + 4, im + 4, inverse);
}

} // namespace mrv
