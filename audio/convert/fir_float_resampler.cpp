/*
 * Resamples interleaved float frames through a 44-tap polyphase filter shared by all channels.
 * Init allocates per-channel rings, a scratch row and a table of row pointers, then fills the
 * table from the chosen set. Process feeds each input frame into the rings and, for each output
 * frame, calls the kernel picked at construction (generic, SSE2 or SSE), which builds one
 * interpolated row and adds its dot product with every channel's window into the output.
 */
#include "audio/convert/fir_float_resampler.h"

#include "audio/convert/fir_kernels.h"
#include "audio/primitives/alloc.h"

namespace mrv {

namespace {

constexpr uint32_t kTag = mrvTag("X019");
// Each channel keeps 64 samples written twice, 64 floats apart, so a 44-sample window never wraps:
// the highest slot read is 63 + 20 + 43 = 126.
constexpr int kRingFloats = 128;
constexpr int kRowFloats = 48; // 44 taps, padded for the vector forms

// The top bits of phase pick a row and the low 9 bits weight it against the previous row; for
// example, phase 4660 gives row 9 and f = 52, so the weights are 460/512 and 52/512.
void frameGeneric(const float* rings, int channels, int ringIndex, const float* rows, uint32_t phase,
                  float* row, float* out) {
    const int p = int(phase >> 9);
    const int f = int(phase & 511);
    const float* cur = rows + p * kFirFloatTaps;
    const float* prev = rows + (p == 0 ? kFirFloatRows : p - 1) * kFirFloatTaps;
    const float wPrev = float(512 - f);
    const float wCur = float(f);
    for (int i = 0; i < kFirFloatTaps; ++i) row[i] = (wPrev * prev[i] + wCur * cur[i]) * (1.0f / 512.0f);
    for (int c = 0; c < channels; ++c) {
        // ringIndex is the oldest slot, so slots ringIndex + 20 .. ringIndex + 63 hold the 44
        // newest samples.
        const float* window = rings + c * kRingFloats + ringIndex + 20;
        float sum = 0.0f;
        for (int i = 0; i < kFirFloatTaps; ++i) sum += row[i] * window[i];
        // Adds to out rather than storing into it.
        out[c] += sum;
    }
}

} // namespace

FltFilterSRC::FltFilterSRC(int channels) : FltFilterSRC(channels, frameGeneric) {}

FltFilterSRC::FltFilterSRC(int channels, FrameKernel kernel)
    : CFirResamplerBase(channels, kFirFloatTaps), kernel_(kernel) {
    acceptedFormat_ = kFmtWordFloat32;
    producedFormat_ = kFmtWordFloat32;
}

FltFilterSRC::~FltFilterSRC() {
    mrvFree(ringsRaw_);
    mrvFree(rowRaw_);
    mrvFree(rowTableRaw_);
}

FltFilterSRCSSE2::FltFilterSRCSSE2(int channels) : FltFilterSRC(channels, firFltFrameSse2) {}
FltFilterSRCSSE::FltFilterSRCSSE(int channels) : FltFilterSRC(channels, firFltFrameSse) {}

int FltFilterSRC::Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) {
    // Only even counts from 2 to 8 are accepted.
    if (channels < 2 || channels > 8 || channels % 2 != 0) return kSrcUnsupported;
    StartInit(inRate, outRate, channels);
    taps_ = kFirFloatTaps;
    rings_ = static_cast<float*>(AllocAligned32(std::size_t(channels) * kRingFloats * 4, kTag, &ringsRaw_));
    row_ = static_cast<float*>(AllocAligned32(kRowFloats * 4, kTag, &rowRaw_));
    if (rings_ == nullptr || row_ == nullptr) return kSrcNoClass;
    rowTable_ = static_cast<const float**>(
        AllocAligned32((kFirFloatRows + 1) * sizeof(float*), kTag, &rowTableRaw_));
    if (rowTable_ == nullptr) return kSrcNoClass;
    UseSet(set_);
    return ReplaceInputBuffer(stagingArea, kTag, 0, channels);
}

void FltFilterSRC::UseSet(FirSet set) {
    if (rowTable_ == nullptr) return;
    const float* rows = firFloatExpandedRows(set);
    for (int k = 0; k <= kFirFloatRows; ++k) rowTable_[k] = rows + k * kFirFloatTaps;
}

int FltFilterSRC::Process(void* out, int samples) {
    float* const dst = static_cast<float*>(out);
    auto push = [&](const uint8_t* bytes) {
        const float* frame = reinterpret_cast<const float*>(bytes);
        for (int c = 0; c < channels_; ++c) {
            rings_[c * kRingFloats + ringIndex_] = frame[c];
            // The second copy keeps windows contiguous.
            rings_[c * kRingFloats + ringIndex_ + 64] = frame[c];
        }
        ringIndex_ = (ringIndex_ + 1) & 63;
    };
    auto compute = [&](int frame, uint32_t phase) {
        // Kernels index every row from rowTable_[0], so they rely on the rows being contiguous.
        kernel_(rings_, channels_, ringIndex_, rowTable_[0], phase, row_, dst + frame * channels_);
    };
    return RunFrames(samples, channels_, push, compute);
}

} // namespace mrv
