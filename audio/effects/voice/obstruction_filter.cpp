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
constexpr double kTwoPi5000 = 31415.926535898;     // 2 pi x 5000 Hz

int16_t saturate16(int64_t v) {
    return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

} // namespace

CObstructionFilter::~CObstructionFilter() {
    delete smoother;
    mrvFreeAligned(work);
}

int32_t CObstructionFilter::Init() {
    smoother = createSmoother();
    work = static_cast<int16_t*>(mrvAllocAlignedTagged(kChunk * sizeof(int16_t), 0, mrvTag("MUF1")));
    if (smoother == nullptr || work == nullptr) {
        delete smoother;
        mrvFreeAligned(work);
        smoother = nullptr;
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
    const float gHigh = dbHigh == -100.0f ? 0.0f : mrvDbToLinear(dbHigh);
    if (dbLow == -100.0f) {
        // Dirty stays set, so the next change designs afresh.
        mute = 1;
        return;
    }
    const float gLow = mrvDbToLinear(dbLow);
    const float ratio = gHigh / gLow;
    const float r2 = ratio * ratio;
    double p = 0.0;
    if (r2 != 1.0f) {
        // The pole of (1 - p) / (1 - p z^-1) whose magnitude at 5000 Hz is
        // gHigh / gLow: p^2 - K p + 1 = 0, the root inside the unit circle.
        const double w = kTwoPi5000 / double(sampleRate);
        const double k = 2.0 * (1.0 - double(r2) * std::cos(w)) / (1.0 - double(r2));
        p = (k - std::sqrt(k * k - 4.0)) / 2.0;
        // A rate of 0 gives no pole at all (NaN): keep the gain alone then.
        if (!(p > 0.0)) p = 0.0;
        if (p > kPoleCap) p = kPoleCap;
    }
    const float pf = float(p);
    if (smoother != nullptr) {
        smoother->SetPole(pf);
        smoother->SetGain((1.0f - pf) * gLow);
    }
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
    // The state carries the output with 14 fraction bits: kept at 16 bits the
    // rounding of each step would stall a pole near 1 anywhere within
    // thousands of steps of the input, a large constant offset.
    const int64_t p = pole;
    const int64_t q = kOne - pole;
    const int64_t g = gain;
    int64_t s = state;
    int32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const int64_t x0 = src[i], x1 = src[i + 1];
        const int64_t s0 = (s * p + x0 * q * kOne + kOne / 2) >> 14;
        s = (s0 * p + x1 * q * kOne + kOne / 2) >> 14;
        dst[i] = saturate16((s0 * g + (int64_t(1) << 27)) >> 28);
        dst[i + 1] = saturate16((s * g + (int64_t(1) << 27)) >> 28);
    }
    if (i < count) {
        s = (s * p + int64_t(src[i]) * q * kOne + kOne / 2) >> 14;
        dst[i] = saturate16((s * g + (int64_t(1) << 27)) >> 28);
    }
    state = int32_t(s);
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
    smoother->Process(src, dst, count);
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
