// Block convolution of one mono 16-bit signal with two impulse responses
// (left and right ear) into 32-bit stereo frames on the 16-bit scale, by
// overlap-save in the frequency domain.
//
// Contract:
// - Filter length N: 1..128 taps. Transform size F: the smallest power of
//   two that is at least 2N and at least 8 (the smallest real transform the
//   primitives offer); block length L = F / 2; F / 2 + 1 bins. F is at most
//   256, so L is at most 128.
// - Latency: exactly one block. Output frame t is the filtered input of frame
//   t - L; the first L frames are silent. Calls of any length give the same
//   stream as one long call.
// - Output: per ear, the convolution times the ear's gain, converted to
//   32-bit integers (the active primitive form decides truncation or
//   rounding, so results may differ by one least significant bit) and ADDED
//   into the owner's frames (wrapping 32-bit sums, as every stage that adds
//   into a converter group does). Nothing is cut at the 16-bit limits:
//   filters that lift some frequencies above the input's level take a
//   full-scale input beyond them, and the owner brings the level down with
//   the waveform whole; only the 32-bit range saturates.
// - Changing the filters starts a linear crossfade over two blocks (2L
//   frames) from the old responses (at the previous gains) to the new ones
//   (at the current gains). A gain change alone takes effect at the next
//   block boundary without a crossfade. Until the first SetFilters both
//   responses are zero (silence).
// - Memory: everything is allocated by createFftConvolver; Process allocates
//   nothing. The temporaries of one block live in a 4112-byte scratch area,
//   the convolver's own until the owner lends one (SetScratch); nothing in
//   the scratch outlives a Process call, so owners may share one area
//   between convolvers that run one after the other.
// - Buffers: in and out of Process must not overlap. Not shared between
//   threads.
#pragma once

#include "audio/primitives/alloc.h"
#include "audio/primitives/fft.h"

#include <cstdint>

namespace mrv {

inline constexpr int32_t kFftConvolverMaxTaps = 128;
inline constexpr int32_t kFftConvolverScratchBytes = 4112; // 1024 outer + 3088 inner

class CFftConvolver : public alignAllocator {
public:
    CFftConvolver() = default;
    virtual ~CFftConvolver();
    CFftConvolver(const CFftConvolver&) = delete;
    CFftConvolver& operator=(const CFftConvolver&) = delete;

    // 0, or 0xC0000001 when N is outside 1..128 or an allocation fails.
    // Releases anything held first.
    int Init(int32_t taps);
    // Back to the state Init leaves (silent history, zero responses, no
    // crossfade, unit gains), keeping the size and the allocations.
    void Reset();

    // taps[0] (left) and taps[1] (right): N floats each. The previous
    // responses are kept for the crossfade that this starts.
    void SetFilters(const float* const taps[2]);
    // The previous gains are kept for a crossfade already running.
    void SetGains(float left, float right);
    // Reads frames mono samples from in and adds frames stereo frames
    // (left, right) into out. Any frame count >= 0.
    void Process(const int16_t* in, int32_t* out, int frames);

    int32_t GetScratchSize() const { return kFftConvolverScratchBytes; }
    // 0; 0xC0000001 when size is below GetScratchSize() or p is not 16-byte
    // aligned. The scratch the convolver allocated for itself is released.
    int SetScratch(void* p, int32_t size);

    int32_t FilterLength() const { return taps_; }
    int32_t FftSize() const { return fftSize_; }
    int32_t BlockLength() const { return blockLength_; }

private:
    void ProcessBlock();
    void Release();
    // The counters, gains and block-end form a new convolver starts with.
    void Restart();

    int32_t taps_ = 0;
    int32_t fftSize_ = 0;
    int32_t order_ = 0;
    int32_t blockLength_ = 0;
    int32_t bins_ = 0;
    int32_t blocksSinceChange_ = 2;
    int32_t crossfadeBlocks_ = 2;
    Mrv32fc* spectrum_ = nullptr;
    Mrv32fc* current_[2] = {nullptr, nullptr};
    Mrv32fc* previous_[2] = {nullptr, nullptr};
    float* rampUp_ = nullptr;
    float* rampDown_ = nullptr;
    float* outBlock_[2] = {nullptr, nullptr};
    MrvsFFTDesc_R_32f* fft_ = nullptr;
    float* window_ = nullptr;   // 2L: the previous block, then the newest
    float gain_[2] = {1.0f, 1.0f};
    float prevGain_[2] = {1.0f, 1.0f};
    uint8_t* ownScratch_ = nullptr;
    uint8_t* outer_ = nullptr;  // 1024 bytes: ear outputs at 0 and 512
    uint8_t* inner_ = nullptr;  // 3088 bytes: product spectrum at 0, old-filter outputs at 1040 and 2064
    int16_t* inBlock_ = nullptr;   // L samples
    int32_t* outFrames_ = nullptr; // L stereo frames
    int32_t fill_ = 0;
    bool roundingEnd_ = false; // the SSE2 block end (gains, rounding, interleave in one pass)
};

// A convolver for N taps, or null when N is outside 1..128 or memory runs out
// (tag "X026").
CFftConvolver* createFftConvolver(int32_t taps);

} // namespace mrv
