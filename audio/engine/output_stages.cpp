/*
 * Holds the engine's output processing objects and runs them on interleaved float blocks. Build
 * creates the volume control, enhancer, equaliser and noise generator once and rebuilds the main
 * dynamic-range control; SetFormat then rebuilds the high-pass, enhancer and both dynamic-range
 * controls for new rates and channels, keeping enhancer and main-control settings. ProcessLevel
 * applies volume and, for stereo, the high-pass; Process then runs the enhancer with its
 * fixed-curve control, the equaliser with added noise, and the main control. Any object that could
 * not be created or configured is left null and its stage skipped.
 */
#include "audio/engine/output_stages.h"

#include "audio/convert/mix_ops.h"
#include "audio/engine/bus_saturate.h"
#include "audio/engine/engine_status.h"
#include "audio/engine/volume_control.h"

namespace mrv {

namespace {

constexpr int32_t kDb = 65536; // one dB in dB x 65536

// The factor that takes a block of the given scale to unit scale, and back.
float toUnit(COutputStages::Scale s) {
    // A 24-bit-scale sample of 8388608 becomes 1.0, a 16-bit-scale one of 32768 likewise.
    return s == COutputStages::Scale::k24Bit ? 1.0f / 8388608.0f : 1.0f / 32768.0f; // 2^-23, 2^-15
}
float fromUnit(COutputStages::Scale s) {
    return s == COutputStages::Scale::k24Bit ? 8388608.0f : 32768.0f;
}

} // namespace

COutputStages::~COutputStages() {
    delete volume_;
    delete enhancer_;
    delete drcAfterEnhancer_;
    delete highPass_;
    delete drc_;
    delete noise_;
    delete equaliser_;
}

// Repeat calls keep existing objects; only the main control is always rebuilt. Volume, enhancer or
// noise creation failure returns an error, while an equaliser failing Init is dropped and Build
// still succeeds.
int32_t COutputStages::Build(const CMixOps* ops, int32_t mode, int32_t channels, int32_t rate) {
    ops_ = ops;
    if (volume_ == nullptr) {
        volume_ = createVolumeControl(mode == 1 || mode == 2 ? 1 : 0);
        if (volume_ == nullptr) return kEngineFailure;
    }
    if (enhancer_ == nullptr) {
        enhancer_ = createEnhancer(8);
        if (enhancer_ == nullptr) return kEngineNoEnhancer;
    }
    if (equaliser_ == nullptr) {
        equaliser_ = createEqualiser();
        if (equaliser_ != nullptr && equaliser_->Init() != 0) {
            delete equaliser_;
            equaliser_ = nullptr;
        }
    }
    if (noise_ == nullptr) {
        noise_ = createNoiseGenerator(3840);
        if (noise_ == nullptr) return kEngineFailure;
        noise_->SetLevel(1.0f);
    }
    RebuildDrc(&drc_, channels, rate, false);
    return kEngineOk;
}

// Replaces a dynamic-range control by a new one for (channels, rate). The
// main control keeps its settings (neutral curve and 0 dB make-up when it had
// none); the one after the enhancer always gets its fixed output curve.
void COutputStages::RebuildDrc(CDynamicRangeControl** slot, int32_t channels, int32_t rate, bool outputCurve) {
    DrcSettings saved{};
    const bool hadOne = *slot != nullptr;
    if (hadOne) (*slot)->GetSettings(&saved);
    delete *slot;
    *slot = createDynamicRangeControl(channels, rate);
    // A failed creation leaves the slot null with the old control already deleted, so Process
    // skips that control.
    if (*slot == nullptr) return;
    if (outputCurve) {
        (*slot)->SetCurve(-6 * kDb, -6 * kDb, -100 * kDb, -100 * kDb, kDb, kDb);
        (*slot)->SetGainA(6 * kDb);
    } else if (hadOne) {
        (*slot)->SetSettings(&saved);
    } else {
        (*slot)->SetCurve(0, 0, -100 * kDb, -100 * kDb, kDb, kDb);
        (*slot)->SetGainA(0);
    }
    (*slot)->SetEnabled(1);
}

void COutputStages::SetFormat(int32_t internalRate, int32_t rate, int32_t channels) {
    if (volume_ != nullptr) volume_->SetChannels(channels);

    // The high-pass runs in ProcessLevel before up-conversion, so it is set up at the internal
    // rate; both its channels get the stored cutoff and order.
    delete highPass_;
    highPass_ = createStereoHighPass();
    if (highPass_ != nullptr) {
        if (highPass_->SetFormat(internalRate, channels) != 0) {
            delete highPass_;
            highPass_ = nullptr;
        } else {
            highPass_->SetChannel(highPassCutoff_, highPassOrder_, 0);
            highPass_->SetChannel(highPassCutoff_, highPassOrder_, 1);
        }
    }

    {
        EnhancerSettings saved;
        const bool hadOne = enhancer_ != nullptr;
        if (hadOne) enhancer_->GetSettings(&saved);
        delete enhancer_;
        // The enhancer and both controls use the output rate; the enhancer keeps its former
        // settings when one existed.
        enhancer_ = createEnhancer(channels);
        if (enhancer_ != nullptr) {
            if (enhancer_->SetSampleRate(rate) != 0) {
                delete enhancer_;
                enhancer_ = nullptr;
            } else if (hadOne) {
                enhancer_->SetSettings(&saved);
            }
        }
    }
    RebuildDrc(&drcAfterEnhancer_, channels, rate, true);
    RebuildDrc(&drc_, channels, rate, false);
    // If the rate fails the channel count is not tried; either failure drops the equaliser.
    if (equaliser_ != nullptr && (equaliser_->SetSampleRate(rate) != 0 || equaliser_->SetChannels(channels) != 0)) {
        delete equaliser_;
        equaliser_ = nullptr;
    }
}

void COutputStages::ApplyPending() {
    if (equaliser_ != nullptr && equaliser_->pending != 0) {
        // All 40 bands are redesigned once; clearing the flag makes later calls do nothing until
        // it is set again.
        for (int32_t i = 0; i < 40; ++i) equaliser_->DesignBands(i);
        equaliser_->pending = 0;
    }
}

bool COutputStages::HighPassActive() const { return highPass_ != nullptr && highPass_->IsActive(); }

int32_t COutputStages::SetMasterVolume(int32_t channel, int32_t* level) {
    if (volume_ == nullptr) return kEngineFailure;
    return volume_->SetLevel(channel, level);
}

int32_t COutputStages::SetMasterBypass(int32_t flag) {
    if (volume_ == nullptr) return kEngineFailure;
    volume_->SetBypass(flag);
    return kEngineOk;
}

void COutputStages::ProcessLevel(float* samples, int32_t frames, int32_t channels, bool withHighPass) {
    if (volume_ != nullptr) volume_->Apply(samples, frames);
    if (withHighPass && highPass_ != nullptr && channels == 2) highPass_->Process(samples, samples, frames);
}

// The dynamic-range controls work on integers of the 16-bit scale.
void COutputStages::RunDrc(CDynamicRangeControl* drc, float* samples, int32_t frames, int32_t n, Scale scale,
                           int32_t* scratch) {
    // scratch must hold n integers; floats are truncated and saturated. A 24-bit-scale block is
    // shifted right 8 for the control and back left 8 on its way to floats.
    floatToIntSat(scratch, samples, n);
    if (scale == Scale::k24Bit) {
        ops_->table->mrvShiftR8_32s(scratch, scratch, n);
        drc->Process(scratch, frames);
        ops_->table->mrvShiftL8ToFloat_32s(samples, scratch, n);
    } else {
        drc->Process(scratch, frames);
        ops_->table->mrvIntToFloat_32s(samples, scratch, n);
    }
}

void COutputStages::Process(float* samples, int32_t frames, int32_t channels, Scale scale, int32_t* scratch) {
    const int32_t n = frames * channels;
    const MixOpTable& t = *ops_->table;
    // Order: enhancer, its fixed-curve control only when the enhancer ran, equaliser, then main
    // control. Enhancer and equaliser work at unit scale, so the block is scaled there and back.
    if (enhancer_ != nullptr && enhancerEnabled_ != 0) {
        t.mrvScale_32f(samples, samples, n, toUnit(scale));
        enhancer_->Process(samples, samples, frames);
        t.mrvScale_32f(samples, samples, n, fromUnit(scale));
        if (drcAfterEnhancer_ != nullptr) RunDrc(drcAfterEnhancer_, samples, frames, n, scale, scratch);
    }
    if (equaliser_ != nullptr && equaliserEnabled_ != 0) {
        // Noise is added at the block's own scale before the equaliser, n samples per call.
        if (noise_ != nullptr) t.mrvAddBuffers_32f(samples, samples, noise_->Generate(n), n);
        t.mrvScale_32f(samples, samples, n, toUnit(scale));
        equaliser_->ProcessFloat(samples, samples, frames);
        t.mrvScale_32f(samples, samples, n, fromUnit(scale));
    }
    if (drc_ != nullptr && drcEnabled_ != 0) RunDrc(drc_, samples, frames, n, scale, scratch);
}

} // namespace mrv
