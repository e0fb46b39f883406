/*
 * Implements three integer polyphase resamplers. Each Init runs StartInit, allocates zero-filled
 * rings and rows, loads the chosen set through UseSet, then installs the staging buffer. Each
 * Process hands RunFrames a push that stores one staging frame in a doubled ring and a compute
 * that adds one output frame. The generic form keeps 32-bit samples per stereo pair and
 * interpolates between two exact dot products. The 16-bit forms share ring code in CFirInt16Base
 * and leave the inner loop to the MMX and SSE2 kernels.
 */
#include "audio/convert/fir_int_resampler.h"

#include "audio/convert/fir_kernels.h"
#include "audio/primitives/alloc.h"

#include <cstring>

namespace mrv {

namespace {

constexpr uint32_t kTagGeneric = mrvTag("X005");
constexpr int kPairRingFrames = 33; // 32 taps plus the frame before the window
// Words per channel pair: 33 stereo frames of two int32, stored twice (frame i at words 2i and 2(i
// + 33)), so 132 words.
constexpr int kPairRingWords = 2 * kPairRingFrames * 2;

// True only for even counts from 2 to most; Init refuses the rest before allocating anything.
bool evenChannels(int channels, int most) { return channels >= 2 && channels <= most && channels % 2 == 0; }

// Exact dot product of one channel of a stereo ring window with a row.
inline int64_t dotPair(const int32_t* window, const int32_t* row) {
    int64_t s = 0;
    for (int j = 0; j < kFirIntTaps; ++j) s += int64_t(window[2 * j]) * row[j];
    return s;
}

} // namespace

CONFILTERSRC::CONFILTERSRC(int channels) : CFirResamplerBase(channels, kFirIntTaps) {}

CONFILTERSRC::~CONFILTERSRC() {
    mrvFree(ringsRaw_);
    mrvFree(rowsRaw_);
    mrvFree(rowTableRaw_);
}

// StartInit comes first because it sets set_, which UseSet loads. A repeated Init releases the old
// blocks inside AllocAligned32, and the zero fill starts the history silent.
int CONFILTERSRC::Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) {
    if (!evenChannels(channels, 8)) return kSrcUnsupported;
    StartInit(inRate, outRate, channels);
    taps_ = kFirIntTaps;
    const int pairs = channels / 2;
    rings_ = static_cast<int32_t*>(AllocAligned32(std::size_t(pairs) * kPairRingWords * 4, kTagGeneric, &ringsRaw_));
    rows_ = static_cast<int32_t*>(AllocAligned32(kFirIntPhases * kFirIntTaps * 4, kTagGeneric, &rowsRaw_));
    rowTable_ = static_cast<int32_t**>(AllocAligned32(kFirIntPhases * sizeof(int32_t*), kTagGeneric, &rowTableRaw_));
    if (rings_ == nullptr || rows_ == nullptr || rowTable_ == nullptr) return kSrcNoClass;
    for (int k = 0; k < kFirIntPhases; ++k) rowTable_[k] = rows_ + k * kFirIntTaps;
    UseSet(set_);
    return ReplaceInputBuffer(stagingArea, kTagGeneric, 0, channels);
}

// Copies all 8 phases from firIntTap, so this form owns its rows. Before Init the table is null,
// and SetRate only records the set for Init to load.
void CONFILTERSRC::UseSet(FirSet set) {
    if (rowTable_ == nullptr) return;
    for (int k = 0; k < kFirIntPhases; ++k)
        for (int j = 0; j < kFirIntTaps; ++j) rowTable_[k][j] = firIntTap(set, k, j);
}

int CONFILTERSRC::Process(void* out, int samples) {
    int32_t* const dst = static_cast<int32_t*>(out);
    const int pairs = channels_ / 2;
    auto push = [&](const uint8_t* bytes) {
        const int32_t* frame = reinterpret_cast<const int32_t*>(bytes);
        for (int p = 0; p < pairs; ++p) {
            int32_t* ring = rings_ + p * kPairRingWords;
            for (int c = 0; c < 2; ++c) {
                // Writing slot ringIndex_ and slot ringIndex_ + 33 lets a window starting anywhere
                // in 0..33 read consecutive frames without wrapping.
                ring[2 * ringIndex_ + c] = frame[2 * p + c];
                ring[2 * (ringIndex_ + kPairRingFrames) + c] = frame[2 * p + c];
            }
        }
        // After the wrap at 33, ringIndex_ is both the next write slot and the slot of the oldest
        // stored frame.
        ringIndex_ = ringIndex_ == kPairRingFrames - 1 ? 0 : ringIndex_ + 1;
    };
    auto compute = [&](int frame, uint32_t phase) {
        // The top 3 bits pick the phase and the low 12 bits the fraction: phase 10240 gives k = 2
        // and f = 2048, halfway between rows 1 and 2.
        const int k = int(phase >> 12);
        const int64_t f = phase & 4095;
        const int32_t* rowA = rowTable_[k];
        const int32_t* rowB = rowTable_[(k - 1) & 7];
        // Phase 0 interpolates from phase 7 over the window one frame older.
        const int olderB = k == 0 ? 1 : 0;
        int32_t* o = dst + frame * channels_;
        for (int p = 0; p < pairs; ++p) {
            const int32_t* ring = rings_ + p * kPairRingWords;
            // Slots ringIndex_ + 1 .. ringIndex_ + 32 are the 32 newest frames, oldest first.
            // winB, one frame earlier, reaches the oldest slot ringIndex_, which is why the ring
            // holds 33 frames.
            const int32_t* winA = ring + 2 * (ringIndex_ + 1);
            const int32_t* winB = winA - 2 * olderB;
            for (int c = 0; c < 2; ++c) {
                // 64-bit sums: a loud group (several voices summed) would
                // overflow 32-bit products and sums.
                const int64_t a = dotPair(winA + c, rowA);
                const int64_t b = dotPair(winB + c, rowB);
                // b + (a - b) * f / 4096, with both sums brought down from Q15 first. f = 0 gives
                // phase k - 1 alone, and f = 4095 almost all of phase k.
                const int64_t v = ((((a - b) >> 15) * f) >> 12) + (b >> 15);
                o[2 * p + c] = firAddSat32(o[2 * p + c], v);
            }
        }
    };
    return RunFrames(samples, channels_, push, compute);
}

// ---- 16-bit forms ------------------------------------------------------------

CFirInt16Base::~CFirInt16Base() {
    mrvFree(ringsRaw_);
    mrvFree(rowTableRaw_);
}

int CFirInt16Base::AllocRings(int channels) {
    rings_ = static_cast<int16_t*>(AllocAligned32(std::size_t(channels) * 128 * 2, tag_, &ringsRaw_));
    rowTable_ =
        static_cast<const int16_t**>(AllocAligned32(kFirIntPhases * sizeof(int16_t*), tag_, &rowTableRaw_));
    return (rings_ == nullptr || rowTable_ == nullptr) ? kSrcNoClass : kSrcOk;
}

void CFirInt16Base::PushFrame(const uint8_t* bytes) {
    const int32_t* frame = reinterpret_cast<const int32_t*>(bytes);
    for (int c = 0; c < channels_; ++c) {
        const int16_t v = int16_t(firSat16(frame[c]));
        // Slots i and i + 64 let the kernels read up to 64 newest samples contiguously; the & 63
        // wrap keeps ringIndex_ the next write slot.
        rings_[c * 128 + ringIndex_] = v;
        rings_[c * 128 + ringIndex_ + 64] = v;
    }
    ringIndex_ = (ringIndex_ + 1) & 63;
}

CONFILTERSRCMMX::CONFILTERSRCMMX(int channels) : CFirInt16Base(channels, kFirIntTaps, mrvTag("X006")) {}

CONFILTERSRCMMX::~CONFILTERSRCMMX() { mrvFree(rowsRaw_); }

int CONFILTERSRCMMX::Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) {
    if (!evenChannels(channels, 6)) return kSrcUnsupported;
    StartInit(inRate, outRate, channels);
    taps_ = kFirIntTaps;
    if (AllocRings(channels) != kSrcOk) return kSrcNoClass;
    rows_ = static_cast<int16_t*>(AllocAligned32(kFirIntPhases * kFirIntTaps * 2, tag_, &rowsRaw_));
    if (rows_ == nullptr) return kSrcNoClass;
    for (int k = 0; k < kFirIntPhases; ++k) rowTable_[k] = rows_ + k * kFirIntTaps;
    UseSet(set_);
    return ReplaceInputBuffer(stagingArea, tag_, 0, channels);
}

void CONFILTERSRCMMX::UseSet(FirSet set) {
    if (rows_ == nullptr) return;
    for (int k = 0; k < kFirIntPhases; ++k)
        for (int j = 0; j < kFirIntTaps; ++j) rows_[k * kFirIntTaps + j] = int16_t(firIntTap(set, k, j));
}

int CONFILTERSRCMMX::Process(void* out, int samples) {
    int32_t* const dst = static_cast<int32_t*>(out);
    return RunFrames(
        samples, channels_, [&](const uint8_t* frame) { PushFrame(frame); },
        [&](int frame, uint32_t phase) {
            firIntFrameMmx(rings_, channels_, ringIndex_, rows_, phase, dst + frame * channels_);
        });
}

// The base is given kFirIntMergedPairs as its taps, so TailFrames reports the 40-frame merged
// window rather than 32.
FastFIRSRC_SSE2::FastFIRSRC_SSE2(int channels, bool padded6)
    : CFirInt16Base(channels, kFirIntMergedPairs, mrvTag("X018")) {
    if (padded6) acceptedFormat_ = kFmtWordInt32Padded6;
}

int FastFIRSRC_SSE2::Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) {
    const bool padded = (acceptedFormat_ & kFmtPadded6) != 0;
    if (!evenChannels(channels, 8) || (padded && channels != 6)) return kSrcUnsupported;
    StartInit(inRate, outRate, channels);
    taps_ = kFirIntMergedPairs;
    if (AllocRings(channels) != kSrcOk) return kSrcNoClass;
    UseSet(set_);
    const int staging = StagingChannels(channels);
    if (staging < 0) return kSrcRefused;
    return ReplaceInputBuffer(stagingArea, tag_, 0, staging);
}

void FastFIRSRC_SSE2::UseSet(FirSet set) {
    if (rowTable_ == nullptr) return;
    // Points at the shared merged rows instead of copying them, so this class frees no row block
    // and a set change costs eight pointer writes.
    const int16_t* merged = firIntMergedRows(set);
    for (int k = 0; k < kFirIntPhases; ++k) rowTable_[k] = merged + k * kFirIntMergedPairs * 2;
}

int FastFIRSRC_SSE2::Process(void* out, int samples) {
    int32_t* const dst = static_cast<int32_t*>(out);
    // Padded frames occupy 8 slots, so RunFrames advances 32 bytes per frame while PushFrame reads
    // only the first 6.
    const int staging = (acceptedFormat_ & kFmtPadded6) ? 8 : channels_;
    return RunFrames(
        samples, staging, [&](const uint8_t* frame) { PushFrame(frame); },
        [&](int frame, uint32_t phase) {
            // rowTable_[0] is the base of the set's 8 contiguous merged rows; the kernel finds row
            // k at 80 * k itself.
            firIntFrameSse2(rings_, channels_, ringIndex_, rowTable_[0], phase, dst + frame * channels_);
        });
}

} // namespace mrv
