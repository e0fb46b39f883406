#include "audio/effects/voice/obstruction_filter.h"

#include <cmath>
#include <cstring>

#include "audio/effects/dsp/effect_status.h"
#include "audio/primitives/dispatch.h"
#include "audio/primitives/fastmath.h"
#include "audio/primitives/vector.h"

namespace mrv {

namespace {

constexpr int32_t kOne = 16384;                    // 1.0 in Q14
constexpr double kPoleCap = 16383.0 / 16384.0;     // the largest Q14 pole
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHighHz = 5000.0;                 // where the level applies
constexpr double kLowBandTopHz = 300.0;            // top of the low band the ratio governs
constexpr double kLowBandDroopDb = 1.0;            // how far the cascade may sag there

int16_t saturate16(int64_t v) {
    return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// The pole of (1 - p) / (1 - p z^-1) whose squared magnitude at 5000 Hz is
// r2 (< 1): p^2 - K p + 1 = 0, the root inside the unit circle. 0 when the
// rate gives no pole at all (NaN).
double stagePole(double r2, int32_t rate) {
    const double k = 2.0 * (1.0 - r2 * std::cos(kTwoPi * kHighHz / double(rate))) / (1.0 - r2);
    double p = (k - std::sqrt(k * k - 4.0)) / 2.0;
    if (!(p > 0.0)) p = 0.0;
    if (p > kPoleCap) p = kPoleCap;
    return p;
}

// How far n stages of pole p sag below their DC gain at the top of the low
// band, in dB (positive).
double lowBandDroop(double p, int32_t n, int32_t rate) {
    const double c = std::cos(kTwoPi * kLowBandTopHz / double(rate));
    const double mag2 = (1.0 - p) * (1.0 - p) / (1.0 - 2.0 * p * c + p * p);
    return -10.0 * double(n) * std::log10(mag2);
}

} // namespace

CObstructionFilter::~CObstructionFilter() {
    for (COnePoleSmoother* s : smoothers) delete s;
    mrvFreeAligned(work);
}

int32_t CObstructionFilter::Init() {
    bool ok = true;
    for (COnePoleSmoother*& s : smoothers) ok = (s = createSmoother()) != nullptr && ok;
    work = static_cast<int16_t*>(mrvAllocAlignedTagged(kChunk * sizeof(int16_t), 0, mrvTag("MUF1")));
    if (!ok || work == nullptr) {
        for (COnePoleSmoother*& s : smoothers) {
            delete s;
            s = nullptr;
        }
        mrvFreeAligned(work);
        work = nullptr;
        return kFxNoMemory;
    }
    Design();
    mrvInit();
    return kFxOk;
}

int32_t CObstructionFilter::SetSampleRate(int32_t rate) {
    if (rate != sampleRate) {
        sampleRate = rate;
        dirty = 1;
        Design();
    }
    return kFxOk;
}

int32_t CObstructionFilter::SetLevel(int32_t mB) {
    if (mB < -10000) mB = -10000;
    if (mB > 0) mB = 0;
    if (float(mB) != level) {
        level = float(mB);
        dirty = 1;
        Design();
    }
    return mB;
}

float CObstructionFilter::SetLFRatio(float r) {
    if (!(r > 0.0f)) r = 0.0f;
    if (r >= 1.0f) r = 1.0f;
    if (r != lfRatio) {
        lfRatio = r;
        dirty = 1;
        Design();
    }
    return r;
}

void CObstructionFilter::Design() {
    if (dirty == 0) return;
    const float dbHigh = level / 100.0f;      // at 5000 Hz
    const float dbLow = lfRatio * dbHigh;     // at low frequencies
    if (dbLow == -100.0f) {
        // Dirty stays set, so the next change designs afresh.
        mute = 1;
        return;
    }
    const float gLow = mrvDbToLinear(dbLow);
    // The fall from the low band to 5000 Hz, shared out among the stages.
    const double fall = double(dbLow) - double(dbHigh);
    double p = 0.0;
    int32_t n = 1;
    if (fall > 0.0) {
        for (;; ++n) {
            p = stagePole(std::pow(10.0, -fall / (10.0 * n)), sampleRate);
            if (p == 0.0 || n == kMaxStages || lowBandDroop(p, n, sampleRate) <= kLowBandDroopDb) break;
        }
    }
    const float pf = float(p);
    // Stages added now start where the last one stands, so the output does
    // not jump through a state left from an earlier design.
    for (int32_t k = stages; k < n; ++k) state[k] = state[stages - 1];
    if (smoothers[0] != nullptr) {
        // The low-frequency gain goes in at the first stage; the others
        // have unity gain at DC.
        for (int32_t k = stages; k < n; ++k) smoothers[k]->y = smoothers[stages - 1]->y;
        for (int32_t k = 0; k < n; ++k) {
            smoothers[k]->SetPole(pf);
            smoothers[k]->SetGain(k == 0 ? (1.0f - pf) * gLow : 1.0f - pf);
        }
    }
    stages = n;
    gain = int16_t(gLow * float(kOne));
    pole = int16_t(pf * float(kOne));
    mute = 0;
    dirty = 0;
}

void CObstructionFilter::ProcessS16(const int16_t* src, int16_t* dst, int32_t count) {
    if (count <= 0) return;
    if (mute != 0) {
        mrvsZero_16s(dst, count);
        return;
    }
    if (pole == 0) {
        if (gain == kOne) {
            if (src != dst) mrvsCopy_16s(src, dst, count);
            return;
        }
        for (int32_t i = 0; i < count; ++i) dst[i] = int16_t((int32_t(src[i]) * gain + kOne / 2) >> 14);
        return;
    }
    // Each stage's state carries its output with 14 fraction bits, and the
    // stages hand each other that wide value: kept at 16 bits the rounding
    // of each step would stall a pole near 1 anywhere within thousands of
    // steps of the input, a large constant offset.
    const int64_t p = pole;
    const int64_t q = kOne - pole;
    const int64_t g = gain;
    const int32_t n = stages;
    int64_t s[kMaxStages];
    for (int32_t k = 0; k < n; ++k) s[k] = state[k];
    for (int32_t i = 0; i < count; ++i) {
        int64_t v = int64_t(src[i]) * kOne;
        for (int32_t k = 0; k < n; ++k) v = s[k] = (s[k] * p + v * q + kOne / 2) >> 14;
        dst[i] = saturate16((v * g + (int64_t(1) << 27)) >> 28);
    }
    for (int32_t k = 0; k < n; ++k) state[k] = int32_t(s[k]);
}

void CObstructionFilter::ProcessU8(const uint8_t* src, uint8_t* dst, int32_t count) {
    if (count <= 0) return;
    if (mute != 0) {
        std::memset(dst, 128, size_t(count));
        return;
    }
    if (pole == 0 && gain == kOne) {
        if (src != dst) std::memmove(dst, src, size_t(count));
        return;
    }
    for (int32_t done = 0; done < count; done += kChunk) {
        const int32_t n = count - done < kChunk ? count - done : kChunk;
        for (int32_t i = 0; i < n; ++i) work[i] = int16_t((int32_t(src[done + i]) - 128) * 256);
        ProcessS16(work, work, n);
        // Nearest 8-bit value: dropping the low byte would shift a quiet
        // signal down by half a step.
        for (int32_t i = 0; i < n; ++i) {
            int32_t v = (int32_t(work[i]) + 128) >> 8;
            if (v > 127) v = 127;
            dst[done + i] = uint8_t(v + 128);
        }
    }
}

void CObstructionFilter::ProcessFloat(const float* src, float* dst, int32_t count) {
    if (count <= 0) return;
    if (mute != 0) {
        mrvsZero_32f(dst, count);
        return;
    }
    smoothers[0]->Process(src, dst, count);
    for (int32_t k = 1; k < stages; ++k) smoothers[k]->Process(dst, dst, count);
}

CObstructionFilter* createObstructionFilter() {
    auto* f = new (0, mrvTag("MUF0")) CObstructionFilter;
    if (f != nullptr && f->Init() != kFxOk) {
        delete f;
        f = nullptr;
    }
    return f;
}

} // namespace mrv
