// The render paths of the general mode: negotiate the frame counts of the
// buses and the up-converter, sum the buses at the internal rate, take the
// sum up to the output rate, add the high-rate buses, run the output stages
// and convert to the output sample format.
#include <cstring>
#include <initializer_list>

#include "audio/convert/mix_ops.h"
#include "audio/convert/sample_rate_converter.h"
#include "audio/engine/bus_saturate.h"
#include "audio/engine/bus_support.h"
#include "audio/engine/mixer_engine.h"

namespace mrv {

namespace {

constexpr float kTo24Unit = 1.0f / 8388608.0f; // 2^-23
constexpr float kFrom24Unit = 8388608.0f;      // 2^23
constexpr float kTo16Unit = 1.0f / 32768.0f;   // 2^-15
constexpr float kFrom16Unit = 32768.0f;        // 2^15

// Half a mixing buffer: room for one internal-rate block.
constexpr int32_t kInternalBlockWords = kMaxInternalFrames * 8;
static_assert(2 * kInternalBlockWords == kMixBufferWords);

} // namespace

void CMixerEngine::LayOutRenderViews() {
    RenderViews& v = views_;
    v.internalSum = mixBuffers[2];
    v.busBlock = mixBuffers[3];
    v.upconverted = reinterpret_cast<float*>(mixBuffers[4]);
    v.outputSum = mixBuffers[5];
    if (mode == 0) {
        // Mode 0 uses whole buffers. The stereo bus's block, the stage and
        // the up-converted floats share one, each done with before the next
        // is written.
        v.stereoBlock = mixBuffers[4];
        v.stage = v.upconverted;
        v.content = nullptr;
        v.speakerFloats = nullptr;
        v.upmixerInput = nullptr;
        v.upmixerOutput = nullptr;
    } else {
        // The multichannel paths keep the stereo bus beside the sum, the
        // content beside the bus block and the speaker floats beside the
        // stage, each in the other half of its buffer; the output samples
        // take the stage's buffer once the up-converter has it.
        v.stereoBlock = mixBuffers[2] + kInternalBlockWords;
        v.content = mixBuffers[3] + kInternalBlockWords;
        v.stage = reinterpret_cast<float*>(mixBuffers[5]);
        v.speakerFloats = reinterpret_cast<float*>(mixBuffers[5] + kInternalBlockWords);
        v.upmixerInput = mode == 4 ? reinterpret_cast<int16_t*>(scratch3D[0]) : nullptr;
        v.upmixerOutput = mode == 4 ? reinterpret_cast<int16_t*>(scratch3D[1]) : nullptr;
    }
}

bool CMixerEngine::LowerFramesByBuses(std::initializer_list<int32_t> buses, bool* has, int32_t* frames) {
    bool any = false;
    for (const int32_t index : buses) {
        *has = lowerFramesBy(Bus(index), BusEnabled(index), frames);
        any |= *has++;
    }
    return any;
}

bool CMixerEngine::SettleFrames(int32_t channels, int32_t* internalFrames, int32_t* outputFrames) {
    upConverter->CalcFrames(internalFrames, outputFrames);
    if (*outputFrames <= 0 || *internalFrames <= 0) return false;
    std::memset(views_.internalSum, 0, size_t(*internalFrames * channels) * sizeof(int32_t));
    return true;
}

void CMixerEngine::ClearWorkBuffers(int32_t words) {
    if (words <= 0) return;
    if (words > kMixBufferWords) words = kMixBufferWords;
    for (int32_t i = 2; i < 6; ++i) std::memset(mixBuffers[i], 0, size_t(words) * sizeof(int32_t));
}

void CMixerEngine::RenderBlock(CMixBus& bus, int32_t* out, int32_t frames) { bus.Render(out, &frames); }

bool CMixerEngine::RenderPositioned(int32_t* block, int32_t frames, bool threeD, bool reverb) {
    const int32_t channels = bus3D.Channels(), samples = frames * channels;
    if (threeD) {
        RenderBlock(bus3D, block, frames);
        positionedLimiter.Process(block, frames, channels);
        if (!reverb || chainB.IsReverbEnabled() == 0) {
            reverbLimiter.Let();
            return true;
        }
        mixOps->table->mrvShiftR8_32s(block, block, samples);
        chainB.ProcessReverb(block, block, frames);
    } else {
        positionedLimiter.Let();
        if (!reverb || !chainB.ProcessReverbTail(block, frames)) {
            reverbLimiter.Let();
            return false;
        }
    }
    // The wet sound may take the dry one, limited as it is, past the
    // ceiling again.
    shiftLeft8Sat(block, block, samples);
    reverbLimiter.Process(block, frames, channels);
    return true;
}

uint32_t CMixerEngine::RenderPlain(void* out, uint32_t bytes) {
    const int32_t channels = outputChannels;
    const uint32_t frameBytes = uint32_t(bytesPerSample * channels);
    int32_t outputFrames = int32_t(bytes / frameBytes);
    if (outputFrames > kMaxOutputFrames) outputFrames = kMaxOutputFrames;
    if (outputFrames <= 0) return 0;
    const bool reverbB = chainB.IsReverbEnabled() != 0;

    // Frame negotiation: the high-rate buses limit the output frames, the
    // up-converter turns them into internal frames (at most 240), the
    // internal buses limit those, and the converter turns them back.
    bool high[3];
    const bool highData =
        LowerFramesByBuses({kBusHighRateGeneral, kBusHighRateStereo, kBusHighRateSpecial}, high, &outputFrames);
    const bool hrGeneral = high[0], hrStereo = high[1], hrSpecial = high[2];
    int32_t internalFrames = kMaxInternalFrames;
    upConverter->CalcFrames(&internalFrames, &outputFrames);
    if (internalFrames > kMaxInternalFrames) internalFrames = kMaxInternalFrames;
    bool has[5];
    const bool internalData =
        LowerFramesByBuses({kBusGeneral, kBusStereo, kBusSpecial, kBus3D, kBusAc3}, has, &internalFrames);
    const bool general = has[0], stereo = has[1], special = has[2], threeD = has[3], ac3 = has[4];
    // Chain B's reverb tail goes on after the 3D bus's voices have stopped,
    // whatever else plays: frozen, it would be missing now and come back
    // stale when the bus next has data.
    const bool tailB = reverbB && !threeD && chainB.ReverbTailSounding();
    if (!threeD) positionedLimiter.Let();
    if (!threeD && !tailB) reverbLimiter.Let();
    if (!internalData && !highData) return 0;
    const bool internalBlock = internalData || tailB;
    if (internalBlock) upConverter->CalcFrames(&internalFrames, &outputFrames);
    else internalFrames = 0;
    if (outputFrames <= 0) return 0;

    int32_t* const sum = views_.internalSum;
    int32_t* const block = views_.busBlock;
    int32_t* const outSum = views_.outputSum;
    float* const up = views_.upconverted;
    const int32_t internalSamples = internalFrames * channels;
    const int32_t outputSamples = outputFrames * channels;

    bool haveInternal = false;
    auto addBlock = [&](const int32_t* src) {
        if (haveInternal) {
            addSat(sum, sum, src, internalSamples);
        } else {
            std::memcpy(sum, src, size_t(internalSamples) * sizeof(int32_t));
            haveInternal = true;
        }
    };
    if (internalBlock) {
        for (CMixBus* b : {&busGeneral, &busSpecial, static_cast<CMixBus*>(&busAc3)}) {
            const bool has = b == &busGeneral ? general : b == &busSpecial ? special : ac3;
            if (!has) continue;
            RenderBlock(*b, block, internalFrames);
            addBlock(block);
        }
        if (stereo) {
            RenderBlock(busStereo, views_.stereoBlock, internalFrames);
            mixExpandStereo(mixOps, channels, block, views_.stereoBlock, internalFrames);
            addBlock(block);
        }
        if ((threeD || tailB) && RenderPositioned(block, internalFrames, threeD, reverbB)) addBlock(block);
    }

    // Up-conversion of the internal sum, on floats of unit scale.
    bool haveOut = false;
    bool sumInUp = false; // the sum is in `up` as floats of the 24-bit scale, not yet in outSum
    if (haveInternal) {
        if (upConverter->InputRate() == upConverter->OutputRate()) {
            // The same-rate converter adds its input to the cleared block, and
            // scaling by 2^-23 and back is exact: of the whole trip only the
            // conversion to float changes the samples, and converting the
            // result back and forth again changes nothing more.
            mixOps->table->mrvIntToFloat_32s(up, sum, internalSamples);
            sumInUp = true;
        } else {
            auto* staged = reinterpret_cast<float*>(converterWritePointer(upConverter));
            mixOps->table->mrvIntToFloat_32s(staged, sum, internalSamples);
            mixOps->table->mrvScale_32f(staged, staged, internalSamples, kTo24Unit);
            converterCommit(upConverter, internalFrames);
            std::memset(up, 0, size_t(outputSamples) * sizeof(float));
            converterProcess(upConverter, up, outputSamples);
            upConverter->InputBuffer()->Rewind();
            mixOps->table->mrvScale_32f(up, up, outputSamples, kFrom24Unit);
            floatToIntSat(outSum, up, outputSamples);
        }
        haveOut = true;
    }
    auto addOut = [&](const int32_t* src) {
        if (sumInUp) {
            floatToIntSat(outSum, up, outputSamples);
            sumInUp = false;
        }
        if (haveOut) {
            addSat(outSum, outSum, src, outputSamples);
        } else {
            std::memcpy(outSum, src, size_t(outputSamples) * sizeof(int32_t));
            haveOut = true;
        }
    };
    if (hrGeneral) {
        RenderBlock(busHighRateGeneral, block, outputFrames);
        addOut(block);
    }
    if (hrSpecial) {
        RenderBlock(busHighRateSpecial, block, outputFrames);
        addOut(block);
    }
    if (hrStereo) {
        // The stereo block's buffer may still hold the sum as floats; the
        // internal sum is spent by now and takes the pair instead.
        RenderBlock(busHighRateStereo, sum, outputFrames);
        mixExpandStereo(mixOps, channels, block, sum, outputFrames);
        addOut(block);
    }
    if (!haveOut) return 0;

    // Output stages, on floats of the 24-bit scale.
    if (!sumInUp) mixOps->table->mrvIntToFloat_32s(up, outSum, outputSamples);
    output.ProcessLevel(up, outputFrames, channels, false);
    output.Process(up, outputFrames, channels, COutputStages::Scale::k24Bit, block);
    floatToIntSat(outSum, up, outputSamples);
    WriteOutput(out, outSum, outputSamples);

    // Every block above holds at most max(internal, output) frames of
    // `channels` channels.
    ClearWorkBuffers((internalFrames > outputFrames ? internalFrames : outputFrames) * channels);
    return uint32_t(bytesPerSample) * uint32_t(outputFrames) * uint32_t(channels);
}

// Taken when chain A has work (no caller switches it on): every block on the
// 16-bit scale, the high-rate buses (then at 48 kHz) summed with the others,
// chain A on the non-3D sum, chain B's reverb on the 3D bus, then the output
// stages around the up-conversion.
uint32_t CMixerEngine::RenderEffects(void* out, uint32_t bytes) {
    const int32_t channels = outputChannels;
    int32_t outputFrames = 0, internalFrames = 0;
    if (!StartFrames(bytes, channels, &outputFrames, &internalFrames)) return 0;
    const bool highAtInternal = rateRatio == 1 || busHighRateGeneral.sampleRate == internalRate;
    CMixBus* plain[] = {&busGeneral, &busSpecial, &busAc3, &busHighRateGeneral, &busHighRateSpecial};
    const int32_t plainIndex[] = {kBusGeneral, kBusSpecial, kBusAc3, kBusHighRateGeneral, kBusHighRateSpecial};
    bool has[5] = {};
    bool any = false;
    for (int i = 0; i < 5; ++i) {
        if (i >= 3 && !highAtInternal) continue;
        has[i] = lowerFramesBy(*plain[i], BusEnabled(plainIndex[i]), &internalFrames);
        any |= has[i];
    }
    const bool stereo = lowerFramesBy(busStereo, BusEnabled(kBusStereo), &internalFrames);
    const bool hrStereo =
        highAtInternal && lowerFramesBy(busHighRateStereo, BusEnabled(kBusHighRateStereo), &internalFrames);
    const bool threeD = lowerFramesBy(bus3D, BusEnabled(kBus3D), &internalFrames);
    if (!any && !stereo && !hrStereo && !threeD) return 0;
    if (!SettleFrames(channels, &internalFrames, &outputFrames)) return 0;

    int32_t* const sum = views_.internalSum;
    int32_t* const block = views_.busBlock;
    const int32_t internalSamples = internalFrames * channels;
    for (int i = 0; i < 5; ++i) {
        if (!has[i]) continue;
        RenderBlock(*plain[i], block, internalFrames);
        mixOps->table->mrvShiftR8_32s(block, block, internalSamples);
        addSat(sum, sum, block, internalSamples);
    }
    for (CMixBus* b : {&busStereo, &busHighRateStereo}) {
        if ((b == &busStereo && !stereo) || (b == &busHighRateStereo && !hrStereo)) continue;
        int32_t* const pair = views_.stereoBlock;
        RenderBlock(*b, pair, internalFrames);
        mixOps->table->mrvShiftR8_32s(pair, pair, internalFrames * 2);
        mixExpandStereo(mixOps, channels, block, pair, internalFrames);
        addSat(sum, sum, block, internalSamples);
    }
    if (chainA.IsVoiceSuppressionActive()) chainA.ProcessVoiceSuppressor(sum, sum, internalFrames);
    if (chainA.IsReverbEnabled() != 0) chainA.ProcessReverb(sum, sum, internalFrames);
    if (RenderPositioned(block, internalFrames, threeD, true)) {
        mixOps->table->mrvShiftR8_32s(block, block, internalSamples);
        addSat(sum, sum, block, internalSamples);
    }
    if (chainA.IsEqualiserActive()) chainA.ProcessEqualiser(sum, sum, internalFrames);
    if (chainA.IsPitchActive()) chainA.ProcessPitch(sum, sum, internalFrames);

    // Output stages on floats of the 16-bit scale, up-converted in between.
    float* const stage = views_.stage;
    mixOps->table->mrvIntToFloat_32s(stage, sum, internalSamples);
    output.ProcessLevel(stage, internalFrames, channels, true);
    auto* staged = reinterpret_cast<float*>(converterWritePointer(upConverter));
    mixOps->table->mrvScale_32f(staged, stage, internalSamples, kTo16Unit);
    converterCommit(upConverter, internalFrames);
    float* const up = views_.upconverted;
    const int32_t outputSamples = outputFrames * channels;
    std::memset(up, 0, size_t(outputSamples) * sizeof(float));
    converterProcess(upConverter, up, outputSamples);
    upConverter->InputBuffer()->Rewind();
    mixOps->table->mrvScale_32f(up, up, outputSamples, kFrom16Unit);
    output.Process(up, outputFrames, channels, COutputStages::Scale::k16Bit, block);
    // Back to the 24-bit scale so both output widths share one conversion.
    mixOps->table->mrvScale_32f(up, up, outputSamples, 256.0f);
    floatToIntSat(views_.outputSum, up, outputSamples);
    WriteOutput(out, views_.outputSum, outputSamples);
    ClearWorkBuffers((internalFrames > outputFrames ? internalFrames : outputFrames) * channels);
    return uint32_t(bytesPerSample) * uint32_t(outputFrames) * uint32_t(channels);
}

} // namespace mrv
