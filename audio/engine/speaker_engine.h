// Speaker engines: the 3D engines of 4-, 6- and 8-channel buses (mono voices).
//
// Contract (beyond engine3d.h):
// - Speaker order is the bus channel order: 4 channels FL FR BL BR; 6 FL FR
//   C LFE BL BR; 8 FL FR C LFE BL BR SL SR.
// - Near field: with the engine gain g, distance d and the voice's minimum
//   distance D, a source with d <= D splits into a directional amplitude
//   e = sqrt(g^2 - m^2) and an even amplitude f = sqrt(m^2 / N) per speaker,
//   m = g 0.001^(d / D); a source at the listener is all even.
// - Output gains are Q15 int16 targets, saturated; every change ramps over
//   100 output frames (targets held from frame 101).
// - CSpeakerCueEngine looks the gains up in the measured cue grid (generated
//   table, audio/data/speaker_cue_cells.inc), and at 22050, 32000, 44100 and
//   48000 Hz adds an elevation-cue filter below the horizon and a side-cue
//   filter for sources to the side; the light form has neither.
// - CEightSpeakerEngine pans between adjacent speakers of the horizontal ring
//   (2D vector-based panning), the vertical component spread evenly.
// - Process renders through the bus's scratch blocks and never allocates.
#pragma once

#include "audio/engine/engine3d.h"
#include "audio/engine/speaker_mix.h"

#include <cstdint>

namespace mrv {

// The state and helpers both speaker engines share.
class CSpeakerEngineBase : public C3DEngine {
public:
    const CGainRamp& Ramp() const { return ramp_; }

protected:
    // e and f of the near-field split for N speakers.
    void NearFieldSplit(int speakers, float* e, float* f) const;
    // Q15 targets (saturated) into the ramp.
    void SetTargets(const float* gains);

    CGainRamp ramp_;
    int32_t bits_ = 16;
};

// ---- 8-speaker engine ----

class CEightSpeakerEngine : public CSpeakerEngineBase {
public:
    struct CPair {
        float gainA, gainB;
        int32_t a, b;
        float inverse[4];
    };

    CEightSpeakerEngine() { inputFormat_ = kFmtWordNarrow16; }
    // 8 for a speaker count other than 4, 6 or 8, or a degenerate pair.
    int Init(int channels, int bits, int speakerCount, const float* speakerVectors, C3DVoiceLink* voice) override;
    int Process(const void* in, int32_t* out, int* inputFrames, int outputFrames) override;
    void UpdateGains() override;
    void SetGridPosition(int, int) override {}
    // 8 unless count is the speaker count; 6 without a voice.
    int SetSpeakerPositions(const float* vectors, int count) override;
    // 8 when a pair's x/z determinant is 0.
    virtual int SetupPairs();

    int32_t PairCount() const { return pairCount_; }
    const CPair& Pair(int i) const { return pairs_[i]; }

protected:
    virtual void Mix(const int16_t* s, int32_t* out, int frames) {
        speakerMixGeneric(s, out, frames, speakerCount_, ramp_);
    }

    int32_t pairCount_ = 0;
    CPair pairs_[7] = {};
};

class CEightSpeakerEngine8 : public CEightSpeakerEngine {
public:
    CEightSpeakerEngine8() { inputFormat_ = kFmtWordNarrow8; }
};

class CEightSpeakerEngineSse2 : public CEightSpeakerEngine {
protected:
    void Mix(const int16_t* s, int32_t* out, int frames) override {
        speakerMixSse2(s, out, frames, speakerCount_, ramp_);
    }
};

// ---- speaker-cue engine ----

class CSpeakerCueEngine : public CSpeakerEngineBase {
public:
    struct CFirstOrder {
        int32_t b0 = 0, b1 = 0, a1 = 0;
        int32_t x1 = 0, y1 = 0;
        bool dry = true; // passes the signal unchanged (no filter yet)
        int16_t Run(int16_t x);
    };
    struct CSideSection {
        int16_t b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        int32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        int32_t azimuthGain = 0;
        int32_t frontGain = 0, backGain = 0; // Q15
        int16_t Run(int16_t x);
    };

    explicit CSpeakerCueEngine(bool light) : light_(light ? 1 : 0) {}

    // 8 for a speaker count other than 4 or 6.
    int Init(int channels, int bits, int speakerCount, const float* speakerVectors, C3DVoiceLink* voice) override;
    int Process(const void* in, int32_t* out, int* inputFrames, int outputFrames) override;
    void UpdateGains() override;
    void SetGridPosition(int, int) override {}
    // Vertical-polar degrees: azimuth -180..180 (0 ahead, positive right),
    // elevation -90..90.
    void DirectionToAngles(const float* v, float* azimuth, float* elevation) override;
    virtual void MixKernel(const int16_t* s, int32_t* out, int frames) = 0;

    // The grid lookup at a folded azimuth 0..180: five gains, FL FR C BL BR.
    static void LookupCell(float azimuth, float elevation, float* gains);
    // The stored cell (row 0..18, cell 0..count/2), FL FR C BL BR.
    static const int16_t* Cell(int row, int cell);

    bool CuesEnabled() const { return cueEnable_ != 0; }
    bool ElevationFilterOn() const { return filterOn_; }
    bool SideCueOn() const { return sideOn_ != 0; }
    int32_t SideRight() const { return sideRight_; }
    int32_t CrossfadeLength() const { return crossfadeLength_; }
    int32_t NearestRow() const { return cellRow_; }
    int32_t NearestCell() const { return cellIndex_; }
    bool Mirrored() const { return cellMirror_ != 0; }
    const CSideSection& Side() const { return side_; }

protected:
    void ApplyElevationFilter(int16_t* block, int frames);

    int32_t light_ = 0;
    int32_t cueEnable_ = 0;
    const int16_t (*filterSet_)[3] = nullptr; // nine (b0, b1, a1) rows
    CFirstOrder filters_[2];
    CFirstOrder* active_ = &filters_[0];
    CFirstOrder* previous_ = &filters_[1];
    bool filterOn_ = false;
    int32_t crossfadeLength_ = 0;
    int32_t crossfadeLeft_ = 0;
    int32_t cellRow_ = -1, cellIndex_ = -1, cellMirror_ = 0;
    int32_t lastRow_ = -1, lastCell_ = -1, lastMirror_ = 0;
    int32_t cellChanged_ = 0;
    CSideSection side_;
    int32_t sideOn_ = 0, sideRight_ = 0;
};

enum class CMixForm { Generic, Mmx, Sse2 };

template <CMixForm Form, int Channels>
class CSpeakerCueEngineT : public CSpeakerCueEngine {
public:
    explicit CSpeakerCueEngineT(bool light) : CSpeakerCueEngine(light) {}
    void MixKernel(const int16_t* s, int32_t* out, int frames) override;
};

// A new, uninitialised engine for a 4- or 6-channel bus in the given form;
// null for another count or when the heap is exhausted.
C3DEngine* createSpeakerCueEngine(int speakers, CMixForm form, bool light);
// A new, uninitialised 8-speaker engine: the 8-bit form for 8-bit input,
// else SSE2 or generic.
C3DEngine* createEightSpeakerEngine(int bits, bool sse2);

} // namespace mrv
