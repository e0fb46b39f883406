// Sub-band upmixer: turns 16-bit stereo into four, five or seven active
// channels delivered as 16-bit frames of 4, 6 or 8 channels. Left and right
// are split into 32 bands by a cosine-modulated polyphase filterbank, each
// band is steered between the outputs by its left, right, sum and difference
// content, and every output is synthesised by the matching filterbank.
//
// Contract:
// - createSubbandUpmixer(): 48000 Hz, 7 active channels in 8-channel frames;
//   null only when the allocation fails.
// - SetSampleRate(32000, 44100, 48000, 64000, 88200 or 96000): 0; other rates
//   0xC0000001 with nothing changed. The history is kept.
// - SetOutputType(4, 6 or 8): 0 with 4, 5 or 7 active channels and the
//   history cleared; other values 0xC0000001 with nothing changed.
// - Process(in, out, frames): stereo frames in, outputChannels-channel frames
//   out, exactly `frames` of them, 512 frames behind the input (the first 32
//   frames of a fresh upmixer are silent). Frame orders: 4: FL FR SL SR;
//   6: FL FR C 0 SL SR; 8: FL FR C 0 B1 B2 SL SR. A path of gain g turns an
//   input sample s into about 0.7071 g s. Integer results saturate.
//   Input and output must not overlap.
// - No allocation, no locks.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

class CSubbandUpmixer : public alignAllocator {
public:
    static constexpr int32_t kBands = 32;
    static constexpr int32_t kTaps = 512;
    static constexpr int32_t kChunk = 128;
    static constexpr int32_t kGroups = 13;
    enum { kFL, kC, kFR, kSL, kSR, kB1, kB2, kOutputs };

    virtual ~CSubbandUpmixer() = default;
    int32_t Init();
    int32_t SetSampleRate(uint32_t rate);
    int32_t SetOutputType(int32_t channels);
    void ClearHistory();
    void Process(const int16_t* in, int16_t* out, int32_t frames);
    void ProcessChunk(const int16_t* in, int16_t* out, int32_t frames);

    uint32_t sampleRate = 48000;
    int32_t activeChannels = 7;
    int32_t outputChannels = 8;
    int32_t mode = 1;
    float width = 0.5f;
    bool steady = false;

private:
    struct Group {
        double e1[4], e2[4];
        double xs[4], ys[4]; // smoothed copies, slowest first
    };
    void BuildTables();
    void DecodeGroup(const int16_t* frames);
    void Analyse(int32_t ch, const double* samples, double* bands);
    void Steer(const double* L, const double* R);
    void Synthesise(int32_t ch, const double* bands, int32_t* out);
    int32_t GroupOf(int32_t band) const;

    double cosTable[kBands][kBands] = {};
    int16_t inHist[(kChunk + 32) * 2] = {};
    int32_t pendingInput = 32;
    int16_t outBuf[(kChunk + 32 + 32) * 8] = {};
    int32_t outputOffset = 0;
    double analysis[2][kTaps] = {};
    double synthV[kOutputs][kTaps] = {};
    double synthA[kOutputs][64] = {};
    double bandOut[kOutputs][kBands] = {};
    Group groups[kGroups] = {};
    double wide[4] = {};
    uint8_t notes[2][80] = {};
    int32_t noteAt = 0;
    int32_t groupStart[kGroups + 1] = {};
};

CSubbandUpmixer* createSubbandUpmixer();

} // namespace mrv
