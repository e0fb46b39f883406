// Integer polyphase FIR resamplers (quality 256 of createSampleRateConverter):
// 32 taps, 8 phases, linear interpolation between neighbouring phases by the
// 12-bit fraction of the Q15 read position.
//
// Contract:
// - Samples are int32 on the 16-bit scale of the mix-bus groups (sums of
//   several voices may exceed it); accepted and produced word 0x88500000, the
//   padded six-channel form accepts 0x18500000 (frames of eight slots, 6 and
//   7 ignored) and writes packed six-channel frames.
// - The output lags the input by 17 1/16 input frames: output n stands for
//   input time n * step / 32768 - 17.0625 (frames from the first one
//   committed). A constant input v settles, after 32 frames, to about
//   v * (phase sum) / 32768: the up and down sets pass it at unity, the
//   low-rate up set at about 0.95.
// - CONFILTERSRC computes with 32-bit samples and exact 64-bit sums.
//   CONFILTERSRCMMX and FastFIRSRC_SSE2 saturate the input to 16 bits; MMX
//   also saturates the difference of its two phases to 16 bits, SSE2 rounds
//   the interpolated coefficients to 16 bits (down) before one dot product.
//   For inputs within 16 bits MMX is within 2 and SSE2 within
//   (sum of |x| over 40 frames) / 32768 + 3 of the generic result.
// - Every form adds into the caller's accumulator with saturation at the
//   int32 range, so a loud group cannot wrap it.
// - Channels: CONFILTERSRC 2, 4, 6, 8; CONFILTERSRCMMX 2, 4, 6;
//   FastFIRSRC_SSE2 2, 4, 6, 8 and the padded six-channel form. Init refuses
//   (3) any other count.
// - Memory: the rings and rows are allocated by Init (tags "X005", "X006",
//   "X018") and released by the destructor; the SSE2 form shares the merged
//   rows of fir_tables.h. Process never allocates.
#pragma once

#include "audio/convert/fir_resampler_base.h"

namespace mrv {

class CONFILTERSRC : public CFirResamplerBase {
public:
    explicit CONFILTERSRC(int channels);
    ~CONFILTERSRC() override;
    // 0; 3 for a channel count the class has no form for; 4 out of memory;
    // 8 when the staging buffer cannot be initialised.
    int Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) override;
    int Process(void* out, int samples) override;

private:
    void UseSet(FirSet set) override;

    int32_t* rings_ = nullptr;   // per channel pair: 33 stereo frames stored twice
    int32_t** rowTable_ = nullptr; // 8 rows of 32 words, 128 bytes apart
    void* ringsRaw_ = nullptr;
    void* rowsRaw_ = nullptr;
    void* rowTableRaw_ = nullptr;
    int32_t* rows_ = nullptr;
};

// The 16-bit forms share their ring layout (fir_kernels.h): per channel 64
// samples stored twice.
class CFirInt16Base : public CFirResamplerBase {
public:
    ~CFirInt16Base() override;

protected:
    CFirInt16Base(int channels, int taps, uint32_t tag) : CFirResamplerBase(channels, taps), tag_(tag) {}
    // Rings and row table for `channels`; 4 when the heap is exhausted.
    int AllocRings(int channels);
    // Saturates one staging frame to 16 bits into the rings.
    void PushFrame(const uint8_t* frame);

    uint32_t tag_;
    int16_t* rings_ = nullptr;
    const int16_t** rowTable_ = nullptr;
    void* ringsRaw_ = nullptr;
    void* rowTableRaw_ = nullptr;
};

class CONFILTERSRCMMX : public CFirInt16Base {
public:
    explicit CONFILTERSRCMMX(int channels);
    ~CONFILTERSRCMMX() override;
    // As CONFILTERSRC::Init; 2, 4 and 6 channels.
    int Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) override;
    int Process(void* out, int samples) override;

private:
    void UseSet(FirSet set) override;

    int16_t* rows_ = nullptr; // 8 rows of 32, 64 bytes apart
    void* rowsRaw_ = nullptr;
};

class FastFIRSRC_SSE2 : public CFirInt16Base {
public:
    // padded6: the six-channel form that reads frames of eight slots.
    FastFIRSRC_SSE2(int channels, bool padded6);
    // As CONFILTERSRC::Init; 8 also when the accepted word has neither the
    // valid nor the padded bit.
    int Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) override;
    int Process(void* out, int samples) override;

private:
    void UseSet(FirSet set) override;
};

} // namespace mrv
