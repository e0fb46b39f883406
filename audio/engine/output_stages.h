// The engine's output stages, in the order they run on the summed output:
// master volume, stereo high-pass, enhancer (with its own dynamic-range
// control after it), equaliser with its noise generator, and the main
// dynamic-range control. Every render path of the engine runs them through
// this one object.
//
// Contract:
// - Life: Build once from the engine's Init, SetFormat at every output
//   format, then ProcessLevel / Process per render call. Build and SetFormat
//   allocate; ApplyPending and the Process calls never allocate or lock.
// - Samples are interleaved floats, processed in place. The samples carry
//   the engine's 24-bit scale (Scale::k24Bit, full scale +-8388608.0) or its
//   16-bit scale (Scale::k16Bit, full scale +-32768.0); each stage is run on
//   its own unit scale and the block is returned on the scale it came in.
// - The enhancer, equaliser and the main dynamic-range control are built
//   switched off and nothing switches them on; the high-pass is built with
//   order 0 (inactive). A stage that cannot be made is left out.
// - Work memory: Process takes the caller's integer scratch of at least the
//   block's sample count, 16-byte aligned, not overlapping the samples.
// - No locks: the engine's caller serialises every call.
#pragma once

#include <cstdint>

#include "audio/effects/effects.h"

namespace mrv {

class CMixOps;
class CVolumeControl;

class COutputStages {
public:
    enum class Scale { k16Bit, k24Bit };

    COutputStages() = default;
    ~COutputStages();
    COutputStages(const COutputStages&) = delete;
    COutputStages& operator=(const COutputStages&) = delete;

    // Makes the stages that exist in every format: the volume control
    // (layout flag 1 in the multichannel modes 1 and 2), an 8-channel
    // enhancer, the equaliser, the noise generator and the main
    // dynamic-range control for (channels, rate). A repeated call keeps what
    // exists. 0; 8 no volume control or noise generator; 0xC000009A no
    // enhancer.
    int32_t Build(const CMixOps* ops, int32_t mode, int32_t channels, int32_t rate);
    // Fits every stage to the output format: the high-pass runs at the
    // internal rate, the others at the output rate. Enhancer and main
    // dynamic-range control keep their settings.
    void SetFormat(int32_t internalRate, int32_t rate, int32_t channels);
    // The equaliser's pending band designs; between render calls.
    void ApplyPending();

    // Volume, then (when withHighPass and the block is stereo) the
    // high-pass: the stages that run before the up-conversion where the
    // engine has one.
    void ProcessLevel(float* samples, int32_t frames, int32_t channels, bool withHighPass);
    // Enhancer, equaliser and dynamic-range controls on `frames` frames of
    // `channels` channels at the output rate.
    void Process(float* samples, int32_t frames, int32_t channels, Scale scale, int32_t* scratch);

    // Whether the high-pass changes the signal (the engine then takes its
    // effects path).
    bool HighPassActive() const;
    // Master level (dB x 65536) of a slot or -1 for all; 8 without a volume
    // control.
    int32_t SetMasterVolume(int32_t channel, int32_t* level);
    int32_t SetMasterBypass(int32_t flag);
    CVolumeControl* Volume() const { return volume_; }

private:
    void RebuildDrc(CDynamicRangeControl** slot, int32_t channels, int32_t rate, bool outputCurve);
    void RunDrc(CDynamicRangeControl* drc, float* samples, int32_t frames, int32_t n, Scale scale, int32_t* scratch);

    const CMixOps* ops_ = nullptr;
    CVolumeControl* volume_ = nullptr;
    CStereoHighPass* highPass_ = nullptr;
    int32_t highPassCutoff_ = 100;
    int32_t highPassOrder_ = 0;
    CEnhancer* enhancer_ = nullptr;
    int32_t enhancerEnabled_ = 0;
    CDynamicRangeControl* drcAfterEnhancer_ = nullptr;
    CNoiseGenerator* noise_ = nullptr;
    CEqualiser* equaliser_ = nullptr;
    int32_t equaliserEnabled_ = 0;
    CDynamicRangeControl* drc_ = nullptr;
    int32_t drcEnabled_ = 0;
};

} // namespace mrv
