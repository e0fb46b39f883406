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

} // namespace

bool CMixerEngine::LowerFramesByBuses(std::initializer_list<int32_t> buses, bool* has, int32_t* frames) {
    bool any = false;
    for (const int32_t index : buses) {
        *has = lowerFramesBy(Bus(index), BusEnabled(index), frames);
        any |= *has++;
    }
    return any;
}

void CMixerEngine::ClearWorkBuffers(int32_t words) {
    if (words <= 0) return;
    if (words > kMixBufferWords) words = kMixBufferWords;
    for (int32_t i = 2; i < 6; ++i) std::memset(mixBuffers[i], 0, size_t(words) * sizeof(int32_t));
}

uint32_t CMixerEngine::RenderPlain(void* out, uint32_t bytes) {
    const int32_t ch = outputChannels;
    const uint32_t frameBytes = uint32_t(bytesPerSample * ch);
    int32_t F = int32_t(bytes / frameBytes);
    if (F > kMaxOutputFrames) F = kMaxOutputFrames;
    if (F <= 0) return 0;
    const bool reverbB = chainB.IsReverbEnabled() != 0;

    // Frame negotiation: the high-rate buses limit the output frames, the
    // up-converter turns them into internal frames (at most 240), the
    // internal buses limit those, and the converter turns them back.
    bool high[3];
    const bool highData = LowerFramesByBuses({kBusHighRateGeneral, kBusHighRateStereo, kBusHighRateSpecial}, high, &F);
    const bool hrGeneral = high[0], hrStereo = high[1], hrSpecial = high[2];
    int32_t f = kMaxInternalFrames;
    upConverter->CalcFrames(&f, &F);
    if (f > kMaxInternalFrames) f = kMaxInternalFrames;
    bool has[5];
    const bool internalData = LowerFramesByBuses({kBusGeneral, kBusStereo, kBusSpecial, kBus3D, kBusAc3}, has, &f);
    const bool general = has[0], stereo = has[1], special = has[2], threeD = has[3], ac3 = has[4];
    if (!threeD) positionedLimiter.Let();
    if (!internalData && !highData) return 0;
    // Chain B's reverb tail goes on after the 3D bus's voices have stopped,
    // whatever else plays: frozen, it would be missing now and come back
    // stale when the bus next has data.
    const bool tailB = reverbB && !threeD && chainB.ReverbTailSounding();
    const bool internalBlock = internalData || tailB;
    if (internalBlock) upConverter->CalcFrames(&f, &F);
    else f = 0;
    if (F <= 0) return 0;

    int32_t* sum = mixBuffers[2];   // internal-rate sum
    int32_t* block = mixBuffers[3]; // one bus block
    int32_t* wide = mixBuffers[4];  // stereo bus before expansion / float work
    int32_t* outSum = mixBuffers[5];
    const int32_t internalSamples = f * ch;
    const int32_t outSamples = F * ch;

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
            int32_t n = f;
            b->Render(block, &n);
            addBlock(block);
        }
        if (stereo) {
            int32_t n = f;
            busStereo.Render(wide, &n);
            mixExpandStereo(mixOps, ch, block, wide, f);
            addBlock(block);
        }
        if (threeD) {
            int32_t n = f;
            bus3D.Render(block, &n);
            positionedLimiter.Process(block, f, ch);
            if (reverbB) {
                mixOps->table->mrvShiftR8_32s(block, block, internalSamples);
                chainB.ProcessReverb(block, block, f);
                shiftLeft8Sat(block, block, internalSamples);
            }
            addBlock(block);
        } else if (tailB && chainB.ProcessReverbTail(block, f)) {
            shiftLeft8Sat(block, block, internalSamples);
            addBlock(block);
        }
    }

    // Up-conversion of the internal sum, on floats of unit scale.
    bool haveOut = false;
    bool outInWide = false; // the sum is in `wide` as floats of the 24-bit scale, not yet in outSum
    if (haveInternal) {
        auto* up = reinterpret_cast<float*>(wide);
        if (upConverter->InputRate() == upConverter->OutputRate()) {
            // The same-rate converter adds its input to the cleared block, and
            // scaling by 2^-23 and back is exact: of the whole trip only the
            // conversion to float changes the samples, and converting the
            // result back and forth again changes nothing more.
            mixOps->table->mrvIntToFloat_32s(up, sum, internalSamples);
            outInWide = true;
        } else {
            auto* staged = reinterpret_cast<float*>(converterWritePointer(upConverter));
            mixOps->table->mrvIntToFloat_32s(staged, sum, internalSamples);
            mixOps->table->mrvScale_32f(staged, staged, internalSamples, kTo24Unit);
            converterCommit(upConverter, f);
            std::memset(up, 0, size_t(outSamples) * sizeof(float));
            converterProcess(upConverter, up, outSamples);
            upConverter->InputBuffer()->Rewind();
            mixOps->table->mrvScale_32f(up, up, outSamples, kFrom24Unit);
            floatToIntSat(outSum, up, outSamples);
        }
        haveOut = true;
    }
    auto addOut = [&](const int32_t* src) {
        if (outInWide) {
            floatToIntSat(outSum, reinterpret_cast<const float*>(wide), outSamples);
            outInWide = false;
        }
        if (haveOut) {
            addSat(outSum, outSum, src, outSamples);
        } else {
            std::memcpy(outSum, src, size_t(outSamples) * sizeof(int32_t));
            haveOut = true;
        }
    };
    if (hrGeneral) {
        int32_t n = F;
        busHighRateGeneral.Render(block, &n);
        addOut(block);
    }
    if (hrSpecial) {
        int32_t n = F;
        busHighRateSpecial.Render(block, &n);
        addOut(block);
    }
    if (hrStereo) {
        int32_t n = F;
        busHighRateStereo.Render(sum, &n);
        mixExpandStereo(mixOps, ch, block, sum, F);
        addOut(block);
    }
    if (!haveOut) return 0;

    // Output stages, on floats of the 24-bit scale.
    auto* stage = reinterpret_cast<float*>(wide);
    if (!outInWide) mixOps->table->mrvIntToFloat_32s(stage, outSum, outSamples);
    output.ProcessLevel(stage, F, ch, false);
    output.Process(stage, F, ch, COutputStages::Scale::k24Bit, block);
    floatToIntSat(outSum, stage, outSamples);
    WriteOutput(out, outSum, outSamples);

    // Every block above holds at most max(f, F) frames of ch channels.
    ClearWorkBuffers((f > F ? f : F) * ch);
    return uint32_t(bytesPerSample) * uint32_t(F) * uint32_t(ch);
}

// Taken when chain A has work (no caller switches it on): every block on the
// 16-bit scale, the high-rate buses (then at 48 kHz) summed with the others,
// chain A on the non-3D sum, chain B's reverb on the 3D bus, then the output
// stages around the up-conversion.
uint32_t CMixerEngine::RenderEffects(void* out, uint32_t bytes) {
    const int32_t ch = outputChannels;
    const uint32_t frameBytes = uint32_t(bytesPerSample * ch);
    int32_t F = int32_t(bytes / frameBytes);
    if (F > kMaxOutputFrames) F = kMaxOutputFrames;
    if (F <= 0) return 0;
    int32_t f = kMaxInternalFrames;
    upConverter->CalcFrames(&f, &F);
    if (f > kMaxInternalFrames) f = kMaxInternalFrames;
    const bool highAtInternal = rateRatio == 1 || busHighRateGeneral.sampleRate == internalRate;
    CMixBus* plain[] = {&busGeneral, &busSpecial, &busAc3, &busHighRateGeneral, &busHighRateSpecial};
    const int32_t plainIndex[] = {kBusGeneral, kBusSpecial, kBusAc3, kBusHighRateGeneral, kBusHighRateSpecial};
    bool has[5] = {};
    bool any = false;
    for (int i = 0; i < 5; ++i) {
        if (i >= 3 && !highAtInternal) continue;
        has[i] = lowerFramesBy(*plain[i], BusEnabled(plainIndex[i]), &f);
        any |= has[i];
    }
    const bool stereo = lowerFramesBy(busStereo, BusEnabled(kBusStereo), &f);
    const bool hrStereo = highAtInternal && lowerFramesBy(busHighRateStereo, BusEnabled(kBusHighRateStereo), &f);
    const bool threeD = lowerFramesBy(bus3D, BusEnabled(kBus3D), &f);
    if (!any && !stereo && !hrStereo && !threeD) return 0;
    upConverter->CalcFrames(&f, &F);
    if (F <= 0 || f <= 0) return 0;

    int32_t* sum = mixBuffers[2];
    int32_t* block = mixBuffers[3];
    int32_t* wide = mixBuffers[4];
    int32_t* outSum = mixBuffers[5];
    const int32_t samples = f * ch;
    std::memset(sum, 0, size_t(samples) * sizeof(int32_t));
    for (int i = 0; i < 5; ++i) {
        if (!has[i]) continue;
        int32_t n = f;
        plain[i]->Render(block, &n);
        mixOps->table->mrvShiftR8_32s(block, block, samples);
        addSat(sum, sum, block, samples);
    }
    for (CMixBus* b : {&busStereo, &busHighRateStereo}) {
        if ((b == &busStereo && !stereo) || (b == &busHighRateStereo && !hrStereo)) continue;
        int32_t n = f;
        b->Render(wide, &n);
        mixOps->table->mrvShiftR8_32s(wide, wide, f * 2);
        mixExpandStereo(mixOps, ch, block, wide, f);
        addSat(sum, sum, block, samples);
    }
    if (chainA.IsVoiceSuppressionActive()) chainA.ProcessVoiceSuppressor(sum, sum, f);
    if (chainA.IsReverbEnabled() != 0) chainA.ProcessReverb(sum, sum, f);
    if (threeD) {
        int32_t n = f;
        bus3D.Render(block, &n);
        mixOps->table->mrvShiftR8_32s(block, block, samples);
        if (chainB.IsReverbEnabled() != 0) chainB.ProcessReverb(block, block, f);
        addSat(sum, sum, block, samples);
    } else if (chainB.ProcessReverbTail(block, f)) {
        addSat(sum, sum, block, samples);
    }
    if (chainA.IsEqualiserActive()) chainA.ProcessEqualiser(sum, sum, f);
    if (chainA.IsPitchActive()) chainA.ProcessPitch(sum, sum, f);

    // Output stages on floats of the 16-bit scale, up-converted in between.
    auto* stage = reinterpret_cast<float*>(wide);
    mixOps->table->mrvIntToFloat_32s(stage, sum, samples);
    output.ProcessLevel(stage, f, ch, true);
    auto* staged = reinterpret_cast<float*>(converterWritePointer(upConverter));
    mixOps->table->mrvScale_32f(staged, stage, samples, kTo16Unit);
    converterCommit(upConverter, f);
    const int32_t outSamples = F * ch;
    std::memset(stage, 0, size_t(outSamples) * sizeof(float));
    converterProcess(upConverter, stage, outSamples);
    upConverter->InputBuffer()->Rewind();
    mixOps->table->mrvScale_32f(stage, stage, outSamples, kFrom16Unit);
    output.Process(stage, F, ch, COutputStages::Scale::k16Bit, block);
    // Back to the 24-bit scale so both output widths share one conversion.
    mixOps->table->mrvScale_32f(stage, stage, outSamples, 256.0f);
    floatToIntSat(outSum, stage, outSamples);
    WriteOutput(out, outSum, outSamples);
    ClearWorkBuffers((f > F ? f : F) * ch);
    return uint32_t(bytesPerSample) * uint32_t(F) * uint32_t(ch);
}

} // namespace mrv
