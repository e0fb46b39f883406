#include "audio/convert/dft_resampler.h"

#include "audio/convert/dft_resampler_sse2.h"
#include "audio/primitives/cpu_features.h"

#include <cmath>
#include <cstring>

namespace mrv {
namespace {

constexpr uint32_t kTag = mrvTag("X016");

// Plain float dot product, in index order.
float dotProduct(const float* a, const float* b, int n) {
    float sum = 0.0f;
    for (int j = 0; j < n; ++j) sum += a[j] * b[j];
    return sum;
}

int16_t saturate16(float v) {
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    if (!(v == v)) return 0;  // NaN: silence rather than an undefined conversion
    return int16_t(v);        // truncation toward zero
}

} // namespace

CDftResampler::~CDftResampler() {
    mrvFree(tableBlock_);
    mrvFree(realBins_);
    mrvFree(imagBins_);
    mrvFree(laneBlock_);
}

int CDftResampler::Init(uint32_t inputRate, uint32_t outputRate, int32_t length) {
    inputRate_ = inputRate;
    outputRate_ = outputRate;
    length_ = length;
    uint32_t n = inputRate ? uint32_t(uint64_t(outputRate) * uint32_t(length) / inputRate) : 0;
    if ((n & 1) == 0 && inputRate != outputRate) ++n;
    targetLength_ = int32_t(n);
    const std::size_t k = n / 2 + 1;

    mrvFree(tableBlock_);
    mrvFree(realBins_);
    mrvFree(imagBins_);
    mrvFree(laneBlock_);
    cosTable_ = sinTable_ = nullptr;
    laneBlock_ = laneTable_ = nullptr;
    tableBlock_ = static_cast<float*>(mrvCallocTagged(2 * n * k + 8, 4, 0, kTag));
    realBins_ = static_cast<float*>(mrvCallocTagged(k, 4, 0, kTag));
    imagBins_ = static_cast<float*>(mrvCallocTagged(k, 4, 0, kTag));
    if (!tableBlock_ || !realBins_ || !imagBins_) return 4;

    // First 32-byte boundary strictly above the block's start.
    const uintptr_t base = reinterpret_cast<uintptr_t>(tableBlock_);
    cosTable_ = reinterpret_cast<float*>((base + 32) & ~uintptr_t(31));
    sinTable_ = cosTable_ + n * k;

    // The angle is formed in double precision from the single-precision pi,
    // then rounded to float before its cosine and sine are taken.
    const double pi = double(3.1415927f);
    for (uint32_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < k; ++j) {
            const float theta = float((2.0 * double(i) * double(j) * pi) / double(n));
            cosTable_[i * k + j] = float(std::cos(double(theta)));
            sinTable_[i * k + j] = float(std::sin(double(theta)));
        }
    }
    if (n > 0 && CpuFeatures().hasSse2()) BuildLaneTable();
    return 0;
}

// The rows side by side for the SSE2 form (layout in dft_resampler_sse2.h).
// Without it the generic form runs, which gives the same samples, so a failed
// allocation here is not a failed Init.
void CDftResampler::BuildLaneTable() {
    const int32_t n = targetLength_;
    const std::size_t k = std::size_t(BinCount());
    const bool odd = (n & 1) != 0;
    const int32_t pairs = odd ? (n - 1) / 2 : n / 2 - 1;
    const std::size_t stride = dftLaneBlockFloats(n);
    const std::size_t blocks = std::size_t(n + 3) / 4;
    laneBlock_ = static_cast<float*>(mrvCallocTagged(blocks * stride + 4, 4, 0, kTag));
    if (!laneBlock_) return;
    laneTable_ = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(laneBlock_) + 15) & ~uintptr_t(15));
    for (int32_t i = 0; i < n; ++i) {
        float* block = laneTable_ + std::size_t(i / 4) * stride + (i & 3);
        const float* c = cosTable_ + std::size_t(i) * k;
        const float* s = sinTable_ + std::size_t(i) * k;
        float* sines = block + 4 * (pairs + (odd ? 0 : 1));
        for (int32_t j = 0; j < pairs; ++j) {
            block[4 * j] = c[j + 1];
            sines[4 * j] = s[j + 1];
        }
        if (!odd) block[4 * pairs] = c[n / 2];
    }
}

void CDftResampler::ResizeSpectrum(const float* re, const float* im, int16_t* out, float gain) {
    const int32_t k = BinCount();
    const int32_t sourceBins = length_ / 2 + 1;
    if (sourceBins >= k) {
        std::memcpy(realBins_, re, sizeof(float) * std::size_t(k));
        std::memcpy(imagBins_, im, sizeof(float) * std::size_t(k));
        // An even length keeps a Nyquist bin, which a real signal holds with
        // no imaginary part: fold it into its magnitude.
        if ((targetLength_ & 1) == 0 && im[k - 1] != 0.0f) {
            realBins_[k - 1] = std::sqrt(re[k - 1] * re[k - 1] + im[k - 1] * im[k - 1]);
            imagBins_[k - 1] = 0.0f;
        }
    } else {
        std::memcpy(realBins_, re, sizeof(float) * std::size_t(sourceBins));
        std::memcpy(imagBins_, im, sizeof(float) * std::size_t(sourceBins));
    }
    const float ratio = float(outputRate_) / float(inputRate_);
    InverseTransform(realBins_, imagBins_, out, ratio, gain);
}

void CDftResampler::InverseTransform(const float* re, const float* im, int16_t* out, float ratio,
                                     float gain) const {
    if (laneTable_) {
        dftInverseTransformSse2(laneTable_, targetLength_, re, im, out, ratio, gain);
        return;
    }
    const int32_t n = targetLength_;
    const int32_t k = BinCount();
    const bool odd = (n & 1) != 0;
    const int32_t pairs = odd ? (n - 1) / 2 : n / 2 - 1;
    auto finish = [&](int32_t i, float dotCos, float dotSin) {
        const float* c = cosTable_ + std::size_t(i) * std::size_t(k);
        float sum = re[0];
        if (!odd) sum = sum + re[n / 2] * c[n / 2];
        sum = sum + 2.0f * dotCos - 2.0f * dotSin;
        const float v = gain * (ratio * (sum / float(n)));
        out[i] = saturate16(v);
    };
    // Four outputs at a time share each bin's loads; every output still sums
    // its own products in index order, as dotProduct does.
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const float* c0 = cosTable_ + std::size_t(i) * std::size_t(k) + 1;
        const float* c1 = c0 + k;
        const float* c2 = c1 + k;
        const float* c3 = c2 + k;
        const float* s0 = sinTable_ + std::size_t(i) * std::size_t(k) + 1;
        const float* s1 = s0 + k;
        const float* s2 = s1 + k;
        const float* s3 = s2 + k;
        const float* r = re + 1;
        const float* m = im + 1;
        float dc0 = 0.0f, dc1 = 0.0f, dc2 = 0.0f, dc3 = 0.0f;
        float ds0 = 0.0f, ds1 = 0.0f, ds2 = 0.0f, ds3 = 0.0f;
        for (int32_t j = 0; j < pairs; ++j) {
            dc0 += r[j] * c0[j];
            dc1 += r[j] * c1[j];
            dc2 += r[j] * c2[j];
            dc3 += r[j] * c3[j];
            ds0 += m[j] * s0[j];
            ds1 += m[j] * s1[j];
            ds2 += m[j] * s2[j];
            ds3 += m[j] * s3[j];
        }
        finish(i, dc0, ds0);
        finish(i + 1, dc1, ds1);
        finish(i + 2, dc2, ds2);
        finish(i + 3, dc3, ds3);
    }
    for (; i < n; ++i) {
        const float* c = cosTable_ + std::size_t(i) * std::size_t(k);
        const float* s = sinTable_ + std::size_t(i) * std::size_t(k);
        finish(i, dotProduct(re + 1, c + 1, pairs), dotProduct(im + 1, s + 1, pairs));
    }
}

} // namespace mrv
