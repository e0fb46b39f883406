// Adaptive matrix surround decoder: turns a stereo (left, right) signal into
// four, six or eight output channels by measuring how its energy is steered
// between left and right and between centre and surround, and mixing the
// input into centre, surround and back channels accordingly. Double
// precision inside.
//
// Contract:
// - Results are 1 for success and 0 for failure (not status codes).
// - createMatrixDecoder(): null only when the allocation fails.
// - InitForRate(rate): 44100 or 48000 (1); other rates give 0 and keep the
//   previous rate. Both Init and InitForRate clear all filter and steering
//   state at the next block.
// - SetOutputChannels(4, 6 or 8): 1; other counts 0 and nothing changed.
//   Frame orders: 4: L R Ls Rs; 6: L R C LFE Ls Rs; 8: L R C LFE Lb Rb Ls
//   Rs; the planar 16-bit form writes eight planes L R C LFE Ls Rs Lb Rb.
//   The LFE is always silent; channels the decoded set lacks are silent.
// - Setters for dimension (0..14), centre width (0..7) and decoding mode
//   (0..10) store the default (7, 3, 3) for values outside the range and
//   return what they stored. Mode 6 is refused at set-up time: the previous
//   options stay.
// - Process forms deliver exactly `frames` output frames per call, 8 frames
//   behind the input (the first call starts with 8 frames of silence) plus
//   the audio path's look-ahead of 5 ms. Calls of any length are cut into
//   pieces of 140 frames. Integer outputs round halves away from zero and
//   saturate. Input and output must not overlap.
// - No allocation while processing, no locks.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

class CMatrixDecoder : public alignAllocator {
public:
    static constexpr int32_t kChunk = 140;

    virtual ~CMatrixDecoder() = default;
    virtual int32_t Init();
    virtual int32_t InitForRate(uint32_t sampleRate);
    virtual int32_t SetOutputChannels(int32_t channels);
    virtual int32_t SetControlFlag12(int32_t flag);
    virtual int32_t SetControlFlag1(int32_t flag);
    virtual int32_t SetControlFlag2(int32_t flag);
    virtual int32_t SetControlFlag0(int32_t flag);
    virtual void ProcessPlanar16(const int16_t* const* in, int16_t* const* out, int32_t frames);
    virtual void ProcessInterleaved32(const int32_t* in, int32_t* out, int32_t frames, int32_t scale);
    virtual void ProcessPlanarFloat(const float* const* in, float* const* out, int32_t frames);
    virtual void ProcessInterleavedFloat(const float* in, float* out, int32_t frames);
    virtual void ProcessInterleaved32Chunked(const int32_t* in, int32_t* out, int32_t frames, int32_t scale);
    virtual void ProcessPlanarFloatChunked(const float* const* in, float* const* out, int32_t frames);
    virtual void ProcessInterleavedFloatChunked(const float* in, float* out, int32_t frames);
    virtual int32_t SetControlFlag3(int32_t flag);
    virtual int32_t GetControlFlag3();
    virtual int32_t SetDimension(int32_t value);
    virtual int32_t GetDimension();
    virtual int32_t SetCentreWidth(int32_t value);
    virtual int32_t GetCentreWidth();
    virtual int32_t SetDecodingMode(int32_t value);
    virtual int32_t GetDecodingMode();

    // Settings.
    int32_t outputConfig = 7;
    int32_t outputChannels = 6;
    int32_t rateIndex = 2;
    int32_t decodingMode = 3;
    int32_t dimension = 7;
    int32_t centreWidth = 3;
    int32_t controlFlag0 = 0, controlFlag1 = 0, controlFlag2 = 0, controlFlag3 = 0, controlFlag12 = 0;
    double outputGain = 1.0;

    // Decoded channels, in the order the matrix produces them.
    enum { kL, kC, kR, kLs, kRs, kLb, kRb, kDecoded };

private:
    struct Biquad {
        double x1, x2, y1, y2;
    };
    struct Options {
        bool S, W, bit3, fixed;
        int32_t Q, K, set, dim, width;
        double gain;
    };

    void Reset();
    void Setup();
    void DecodeGroup(const double* inL, const double* inR);
    void Steer();
    // Feeds n frames into the decoder and leaves n frames in `ready`.
    void Run(int32_t n);

    int32_t marker = 0;
    Options opt{};
    double leak[4] = {};
    double inputGain[2] = {};
    Biquad detLow[2] = {}, detHigh[2] = {}, surroundLow = {};
    double shelfX1[4] = {}, shelfY1[4] = {};
    double env[4] = {}; // L, R, sum, difference
    double delay[2048] = {};
    int32_t delayPos = 0;
    double coef[10] = {}, incr[10] = {};
    double sLR = 0, sCS = 0;
    double poly[2] = {1.0, 1.0};
    bool excess = false;
    int32_t hold = 0;
    int32_t rotation = 3;
    double ratio = 0, w1 = 0, w2 = 0;
    // Channel buffers: pending input and decoded output waiting to go out.
    double pendL[8] = {}, pendR[8] = {};
    int32_t pending = 0;
    double queue[kDecoded][kChunk + 24] = {};
    int32_t queued = 0;

public:
    // The frames a Run call leaves, per decoded channel, already scaled by
    // the output gain; LFE is not among them.
    double inL[kChunk] = {}, inR[kChunk] = {};
    double ready[kDecoded][kChunk] = {};
    bool present[kDecoded] = {};
};

CMatrixDecoder* createMatrixDecoder();

} // namespace mrv
