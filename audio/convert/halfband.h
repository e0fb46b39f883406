// Half-band 2:1 decimators and 1:2 interpolators, one or two stages, for
// rate pairs that are an exact ratio of 2 or 4 (96/192 kHz voices on a 48 kHz
// bus, 22050/11025 Hz voices on 44100 Hz, the 48 kHz internal mix to 96/192
// kHz endpoints).
//
// Contract:
// - One stage is a 63-tap linear-phase half-band low-pass: 16 symmetric
//   coefficient pairs on 32 samples plus a centre tap of 0.5 (decimating:
//   on the odd input samples; interpolating: the input frames themselves are
//   copied to every second output frame). The output lags the input by 16
//   input frames of the stage.
// - Integer classes (Down2SRC, Up2SRC and their SSE2 forms): int32 samples,
//   word 0x88500000; with padded6 they accept 0x18500000, read frames of
//   eight slots in the first stage and write packed six-channel frames.
//   Their SSE2 forms saturate every sample entering a stage to 16 bits.
//   Float classes: word 0x88200000, float samples.
// - Filter sums are formed in 64 bits (generic) or split so they cannot wrap
//   (SSE2); additions into the accumulator saturate at the 32-bit range.
// - The ratio is fixed at Init; SetRate does nothing. The decimator carries
//   up to ratio - 1 input frames to the next call (lent to the staging area's
//   history lead during a call); the interpolator carries up to ratio - 1
//   produced output frames (its surplus).
// - The SSE2 stages exist for 2, 4, 6 and 8 channels; other counts use the
//   generic stage so that no input is lost.
#pragma once

#include "audio/convert/sample_rate_converter.h"

namespace mrv {

// Decimator set: pair n multiplies the even samples n and 31 - n; sum 0.25.
extern const float kHalfBandDecimCoefs[16];
extern const int32_t kHalfBandDecimCoefsQ15[16];   // round(32768 x), sum 8190
// Interpolator set: twice the decimator set, sum 0.5.
extern const float kHalfBandInterpCoefs[16];
extern const int32_t kHalfBandInterpCoefsQ16[16];  // round(65536 x decimator), sum 16384

enum class HalfBandForm { Int, IntSse2, Float, FloatSse2 };

class CHalfBandStage : public alignAllocator {
public:
    virtual ~CHalfBandStage();
    // 2 for a factor other than 2; 4 when the rings cannot be allocated; else
    // 0 with cleared rings.
    virtual int Init(int factor, int channels) = 0;
    // Reads *inFrames frames from in (stride 8 slots when padded, else the
    // channel count), writes or (add) adds packed frames into out, at most
    // maxOutFrames. Decimating: consumes an even count, returns half of it;
    // interpolating: consumes n/2 frames, returns n (even). *inFrames becomes
    // the frames consumed.
    virtual int Process(const void* in, void* out, int* inFrames, int maxOutFrames, bool add, bool padded) = 0;
};

// A new, uninitialised stage of the form (tag "CRSU"), or null.
CHalfBandStage* createHalfBandStage(HalfBandForm form, bool interpolating);
CHalfBandStage* createHalfBandStageSse2(bool isFloat, bool interpolating);

// What the decimator and the interpolator share: the form, the one or two
// stages and the ratio they run at.
class CHalfBandConverter : public CSampleRateConverter {
public:
    void SetRate(uint32_t, uint32_t) override {}
    ~CHalfBandConverter() override;

    int Ratio() const { return ratio_; }

protected:
    CHalfBandConverter(HalfBandForm form, bool padded6);
    // Takes the rates and channel count and builds `stages` fresh stages of
    // the form; 0 or the failing status.
    int BuildStages(uint32_t inRate, uint32_t outRate, int stages, int channels, bool interpolating);
    void ReleaseStages();

    HalfBandForm form_;
    int32_t channels_ = 0;
    CHalfBandStage* stages_[2] = {nullptr, nullptr};
    int32_t ratio_ = 0;
    int32_t stageCount_ = 0;
};

class CHalfBandDecimator : public CHalfBandConverter {
public:
    // 0; 3 ratio not 2 or 4; 2 or 4 from a stage; 4 no memory; 8 unusable
    // accepted word or staging buffer without an area.
    int Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) override;
    int Process(void* out, int samples) override;
    void CalcFrames(int* inFrames, int* outFrames) override;
    // inRate = 2 or 4 x outRate.
    bool IsSupported(uint32_t inRate, uint32_t outRate) override;
    // Each stage's 63 taps at its own input rate (the second stage's frames
    // are two of the converter's), and the frames carried to the next call.
    int32_t TailFrames() const override { return 63 * (ratio_ - 1) + ratio_ - 1; }
    ~CHalfBandDecimator() override;

    int Pending() const { return pending_; }

protected:
    CHalfBandDecimator(HalfBandForm form, bool padded6) : CHalfBandConverter(form, padded6) {}

private:
    void Release();

    void* intermediate_ = nullptr; // two buffers of 64 frames
    int32_t pending_ = 0;
    void* pendingStore_ = nullptr; // 4 frames at the staging frame width
};

class CHalfBandInterpolator : public CHalfBandConverter {
public:
    // As CHalfBandDecimator::Init.
    int Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) override;
    int Process(void* out, int samples) override;
    void CalcFrames(int* inFrames, int* outFrames) override;
    // outRate = 2 or 4 x inRate.
    bool IsSupported(uint32_t inRate, uint32_t outRate) override;
    // Each stage's 32 input frames (the second stage's frames are half of
    // the converter's), and the output frames carried to the next call.
    int32_t TailFrames() const override { return 32 + (ratio_ > 2 ? 16 : 0) + 1; }
    ~CHalfBandInterpolator() override;

    int Surplus() const { return surplusCount_; }

protected:
    CHalfBandInterpolator(HalfBandForm form, bool padded6) : CHalfBandConverter(form, padded6) {}

private:
    void Release();
    void AddFrames(void* out, const void* src, int frames) const;

    void* cascade_[2] = {nullptr, nullptr}; // 64 x ratio frames each
    const void* surplus_ = nullptr;
    int32_t surplusCount_ = 0;
};

class Down2SRC final : public CHalfBandDecimator {
public:
    explicit Down2SRC(bool padded6 = false) : CHalfBandDecimator(HalfBandForm::Int, padded6) {}
};
class Down2SRCSSE2 final : public CHalfBandDecimator {
public:
    explicit Down2SRCSSE2(bool padded6 = false) : CHalfBandDecimator(HalfBandForm::IntSse2, padded6) {}
};
class FltDown2SRC final : public CHalfBandDecimator {
public:
    FltDown2SRC() : CHalfBandDecimator(HalfBandForm::Float, false) {}
};
class FltDown2SRCSSE2 final : public CHalfBandDecimator {
public:
    FltDown2SRCSSE2() : CHalfBandDecimator(HalfBandForm::FloatSse2, false) {}
};

class Up2SRC final : public CHalfBandInterpolator {
public:
    explicit Up2SRC(bool padded6 = false) : CHalfBandInterpolator(HalfBandForm::Int, padded6) {}
};
class Up2SRCSSE2 final : public CHalfBandInterpolator {
public:
    explicit Up2SRCSSE2(bool padded6 = false) : CHalfBandInterpolator(HalfBandForm::IntSse2, padded6) {}
};
class FltUp2SRC final : public CHalfBandInterpolator {
public:
    FltUp2SRC() : CHalfBandInterpolator(HalfBandForm::Float, false) {}
};
class FltUp2SRCSSE2 final : public CHalfBandInterpolator {
public:
    FltUp2SRCSSE2() : CHalfBandInterpolator(HalfBandForm::FloatSse2, false) {}
};

} // namespace mrv
