// The render paths of the multichannel modes. Every bus block is brought to
// the 16-bit scale and summed in the buses' layout (the output channel
// count); stereo content is matrix-decoded (modes 1, 2) or upmixed (mode 4),
// the sum is folded or virtualised to the speaker layout, and the tail runs
// bass management, dynamics, level, up-conversion and the output stages.
// The work memory is the engine's render views (mixer_engine.h).
#include <cmath>
#include <cstring>

#include "audio/convert/mix_ops.h"
#include "audio/convert/sample_rate_converter.h"
#include "audio/effects/multichannel/bass_manager.h"
#include "audio/effects/multichannel/matrix_decoder.h"
#include "audio/effects/multichannel/mixing_matrix.h"
#include "audio/effects/multichannel/multichannel_dynamics.h"
#include "audio/effects/multichannel/speaker_surround.h"
#include "audio/effects/multichannel/subband_upmixer.h"
#include "audio/effects/multichannel/surround_delay.h"
#include "audio/effects/multichannel/virtualiser.h"
#include "audio/engine/bus_saturate.h"
#include "audio/engine/bus_support.h"
#include "audio/engine/mixer_engine.h"
#include "audio/engine/routing.h"

namespace mrv {

namespace {

// Takes floats of the 16-bit scale to unit scale before the up-converter; kFrom16Unit takes the
// converter's output back, so a sample of 16384 becomes 0.5 and returns as 16384.
constexpr float kTo16Unit = 1.0f / 32768.0f;
constexpr float kFrom16Unit = 32768.0f;

// Clamps a 64-bit sum to the int32 range, so adding two int32 samples saturates instead of
// wrapping.
int32_t sat(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// Adds frames of srcCh channels into frames of dstCh (6 or 8) channels. The
// common channels line up (the 6-channel order is the 8-channel order's
// start); a 4-channel source's back pair goes to the back pair, an 8-channel
// source folds its side pair into a 6-channel back pair.
void addLayout(int32_t* dst, int32_t dstCh, const int32_t* src, int32_t srcCh, int32_t frames) {
    // Equal layouts need no channel mapping: the whole block of frames times channels is added
    // sample by sample with saturation.
    if (dstCh == srcCh) {
        addSat(dst, dst, src, frames * dstCh);
        return;
    }
    // A 4-channel source shares only its front pair; otherwise the smaller count lines up, so 8
    // into 6 adds channels 0 to 5 and 6 into 8 leaves destination channels 6 and 7 untouched.
    const int32_t common = srcCh == 4 ? 2 : dstCh < srcCh ? dstCh : srcCh;
    for (int32_t i = 0; i < frames; ++i) {
        int32_t* d = dst + i * dstCh;
        const int32_t* s = src + i * srcCh;
        for (int32_t c = 0; c < common; ++c) d[c] = sat(int64_t(d[c]) + s[c]);
        // Source channels 2 and 3 of a 4-channel block land on destination channels 4 and 5.
        if (srcCh == 4) {
            d[4] = sat(int64_t(d[4]) + s[2]);
            d[5] = sat(int64_t(d[5]) + s[3]);
        }
        // The source's channels 6 and 7 are summed onto back channels 4 and 5, so the fold to six
        // drops none of the eight.
        if (srcCh == 8 && dstCh == 6) {
            d[4] = sat(int64_t(d[4]) + s[6]);
            d[5] = sat(int64_t(d[5]) + s[7]);
        }
    }
}

// sum += float samples (truncated, saturated); tmp receives the integers.
void addFloat(int32_t* sum, const float* src, int32_t* tmp, int32_t n) {
    // tmp is overwritten with n integers, so callers pass a buffer whose contents they no longer
    // need.
    floatToIntSat(tmp, src, n);
    addSat(sum, sum, tmp, n);
}

// Folds interleaved frames from `from` to `to` channels with the layout
// tables' default gains and signs.
void foldLayout(float* dst, int32_t to, const float* src, int32_t from, int32_t frames) {
    // With no layout for this pair of counts every gain stays zero and the fold writes silence.
    const RoutingLayout* layout = findRoutingLayout(from, to);
    // Room for up to 8 by 8 gains; entry input*to+output holds the gain from one input channel to
    // one output channel.
    float g[64] = {};
    for (int32_t i = 0; layout != nullptr && i < from * to; ++i) {
        if (layout->defaultGains[i].mute != 0) continue;
        // A level of -196608 is -3 dB and gives a factor of about 0.708; a sign entry of 255
        // negates the factor, and muted entries keep gain zero.
        const double db = double(layout->defaultGains[i].level) / 65536.0;
        g[i] = float(std::pow(10.0, db / 20.0) * (layout->signs[i] == 255 ? -1.0 : 1.0));
    }
    for (int32_t frame = 0; frame < frames; ++frame)
        for (int32_t o = 0; o < to; ++o) {
            float acc = 0.0f;
            // Each output channel is a weighted sum of every input channel of the same frame.
            for (int32_t i = 0; i < from; ++i) acc += g[i * to + o] * src[frame * from + i];
            dst[frame * to + o] = acc;
        }
}

} // namespace

void CMixerEngine::WriteOutput(void* out, int32_t* sum, int32_t samples) const {
    // The sum arrives on the 24-bit scale; four-byte output saturates it to 24 bits and shifts it
    // left 8 into the top of each 32-bit word, in place, before copying it out, while other sizes
    // are narrowed to 16-bit samples.
    if (bytesPerSample == 4) {
        mixOps->table->mrvSat24ShiftL8_32s(sum, sum, samples);
        std::memcpy(out, sum, size_t(samples) * sizeof(int32_t));
    } else {
        narrowTo16(static_cast<int16_t*>(out), sum, samples);
    }
}

// Counts whole frames only: 4096 bytes at 2 bytes and 6 channels give 341 frames, leaving 4 bytes
// unused. Returns false when not one frame fits.
bool CMixerEngine::StartFrames(uint32_t bytes, int32_t channels, int32_t* outputFrames, int32_t* internalFrames) {
    *outputFrames = int32_t(bytes / uint32_t(bytesPerSample * channels));
    if (*outputFrames > kMaxOutputFrames) *outputFrames = kMaxOutputFrames;
    if (*outputFrames <= 0) return false;
    *internalFrames = kMaxInternalFrames;
    // Starting from the largest internal count, CalcFrames adjusts both counts through their
    // pointers; the internal count is clamped again afterwards.
    upConverter->CalcFrames(internalFrames, outputFrames);
    if (*internalFrames > kMaxInternalFrames) *internalFrames = kMaxInternalFrames;
    return true;
}

// The stage holds `channels`-channel floats of the 16-bit scale at the
// internal rate.
uint32_t CMixerEngine::FinishModes(void* out, int32_t internalFrames, int32_t outputFrames, int32_t channels) {
    float* const stage = views_.stage;
    const int32_t internalSamples = internalFrames * channels;
    CBassManager* bass = modules.bassManager;
    // The bass manager runs only when built for this channel count, so a stage of another count
    // passes through unchanged.
    if (bass != nullptr && bass->channelCount == channels) bass->ProcessInterleaved(stage, stage, internalFrames);
    // Dynamics run only in modes 1 and 2.
    if ((mode == 1 || mode == 2) && modules.dynamics != nullptr)
        modules.dynamics->ProcessInterleavedFloat(stage, stage, internalFrames);
    // Volume is applied here; ProcessLevel adds the high-pass only when channels is 2.
    output.ProcessLevel(stage, internalFrames, channels, true);
    // The converter takes unit-scale floats written straight into its input buffer; the commit
    // marks internalFrames frames as filled.
    auto* staged = reinterpret_cast<float*>(converterWritePointer(upConverter));
    mixOps->table->mrvScale_32f(staged, stage, internalSamples, kTo16Unit);
    converterCommit(upConverter, internalFrames);
    const int32_t outputSamples = outputFrames * channels;
    float* const up = views_.upconverted;
    // Zeroed first, so any samples the converter does not write stay silent.
    std::memset(up, 0, size_t(outputSamples) * sizeof(float));
    converterProcess(upConverter, up, outputSamples);
    upConverter->InputBuffer()->Rewind();
    mixOps->table->mrvScale_32f(up, up, outputSamples, kFrom16Unit);
    // The output stages are told the block is on the 16-bit scale, and busBlock serves as their
    // integer scratch.
    output.Process(up, outputFrames, channels, COutputStages::Scale::k16Bit, views_.busBlock);
    // Back to the 24-bit scale for the shared output conversion.
    mixOps->table->mrvScale_32f(up, up, outputSamples, 256.0f);
    // After the scaling, a 16-bit value of 1000 is 256000; conversion truncates and saturates into
    // outputSum.
    floatToIntSat(views_.outputSum, up, outputSamples);
    WriteOutput(out, views_.outputSum, outputSamples);
    // The paths use both halves of buffers 2, 3 and 5 (the second halves for
    // at most eight channels of the internal frames) and the output samples
    // of buffer 4.
    const int32_t used = kMixBufferWords / 2 + 8 * internalFrames;
    ClearWorkBuffers(used > outputSamples ? used : outputSamples);
    // Bytes written, e.g. 2 bytes times 341 frames times 6 channels gives 4092.
    return uint32_t(bytesPerSample) * uint32_t(outputFrames) * uint32_t(channels);
}

uint32_t CMixerEngine::RenderDecoding(void* out, uint32_t bytes) {
    // Every bus block and the sum are in the buses' layout; what is written
    // out is in the speaker layout the speaker flags chose.
    const int32_t busChannels = outputChannels;
    const int32_t speakerChannels = decodingChannels;
    int32_t outputFrames = 0, internalFrames = 0;
    // Frame counts come from the speaker layout, since that is what is written to out.
    if (!StartFrames(bytes, speakerChannels, &outputFrames, &internalFrames)) return 0;
    bool has[7];
    // has receives, in the listed order, whether each bus has content; the call may lower
    // internalFrames, and false ends the block with no bytes.
    if (!LowerFramesByBuses({kBusGeneral, kBusSixChannel, kBusEightChannel, kBusStereo, kBusSpecial, kBus3D, kBusAc3},
                            has, &internalFrames))
        return 0;
    const bool general = has[0], six = has[1], eight = has[2], stereo = has[3], special = has[4], threeD = has[5],
               ac3 = has[6];
    // SettleFrames fixes the final internal and output counts for the buses' channel count.
    if (!SettleFrames(busChannels, &internalFrames, &outputFrames)) return 0;

    int32_t* const sum = views_.internalSum;
    int32_t* const block = views_.busBlock;
    int32_t* const content = views_.content;
    float* const stage = views_.stage;
    float* const ears = views_.speakerFloats;
    // Either of the two lowest speaker flag bits selects two-ear rendering.
    const bool headphones = (speakerFlags & 3u) != 0;

    // Renders a bus, shifts it right 8 from the 24-bit to the 16-bit scale and adds it in the
    // buses' layout; the stereo and 3D buses take their own paths below.
    auto addBus = [&](CMixBus& b, bool has) {
        if (!has) return;
        RenderBlock(b, block, internalFrames);
        mixOps->table->mrvShiftR8_32s(block, block, internalFrames * b.Channels());
        addLayout(sum, busChannels, block, b.Channels(), internalFrames);
    };
    addBus(busGeneral, general);
    addBus(busSixChannel, six);
    addBus(busEightChannel, eight);
    addBus(busSpecial, special);
    addBus(busAc3, ac3);

    if (stereo && modules.decoders[0] != nullptr) {
        int32_t* const pair = views_.stereoBlock;
        RenderBlock(busStereo, pair, internalFrames);
        mixOps->table->mrvShiftR8_32s(pair, pair, internalFrames * 2);
        // The first decoder turns the bus's pair into content, which the code below reads with an
        // eight-channel stride.
        modules.decoders[0]->ProcessInterleaved32(pair, content, internalFrames, 32768);
        if (mode == 2 && modules.decoders[1] != nullptr) {
            // The second decoder spreads the back pair over back and side.
            for (int32_t i = 0; i < internalFrames; ++i) {
                pair[2 * i] = content[8 * i + 4];
                pair[2 * i + 1] = content[8 * i + 5];
            }
            modules.decoders[1]->ProcessInterleaved32(pair, block, internalFrames, 32768);
            // The second decoder's four outputs overwrite channels 4 to 7 of each eight-channel
            // frame.
            for (int32_t i = 0; i < internalFrames; ++i)
                for (int32_t c = 0; c < 4; ++c) content[8 * i + 4 + c] = block[4 * i + c];
        }
        // block's integers are no longer needed, so its memory holds the decoded floats.
        auto* decoded = reinterpret_cast<float*>(block);
        mixOps->table->mrvIntToFloat_32s(decoded, content, internalFrames * busChannels);
        modules.surroundDelay->ProcessInterleaved(decoded, decoded, internalFrames);
        // The delayed decode gets the first output gain before joining the sum, with content
        // reused as conversion scratch.
        mixOps->table->mrvScale_32f(decoded, decoded, internalFrames * busChannels, outputGains[0]);
        addFloat(sum, decoded, content, internalFrames * busChannels);
    }

    int32_t chainAChannels = busChannels, chainBChannels = busChannels;
    GetEffectChannelLayout(&chainAChannels, &chainBChannels);
    // Chain A runs on the integer sum only when its layout equals the buses'; otherwise voice
    // suppression, reverb and equaliser are all skipped.
    if (chainAChannels == busChannels) {
        if (chainA.IsVoiceSuppressionActive()) chainA.ProcessVoiceSuppressor(sum, sum, internalFrames);
        if (chainA.IsReverbEnabled() != 0) chainA.ProcessReverb(sum, sum, internalFrames);
        if (chainA.IsEqualiserActive()) chainA.ProcessEqualiser(sum, sum, internalFrames);
    }

    bool ears3D = false;
    const int32_t channels3D = bus3D.Channels();
    // Chain B's tail plays on (as in the general mode) once the 3D bus is
    // empty.
    if (RenderPositioned(block, internalFrames, threeD, chainBChannels == channels3D)) {
        mixOps->table->mrvShiftR8_32s(block, block, internalFrames * channels3D);
        // With headphones a six-channel 3D block gets its own virtualiser and the second output
        // gain, kept in ears and added after the main virtualiser; any other 3D block joins the
        // sum.
        if (headphones && channels3D == 6) {
            auto* in = reinterpret_cast<float*>(content);
            mixOps->table->mrvIntToFloat_32s(in, block, internalFrames * 6);
            modules.virtualisers[1]->ProcessToFloatStereo(ears, in, internalFrames);
            mixOps->table->mrvScale_32f(ears, ears, internalFrames * 2, outputGains[1]);
            ears3D = true;
        } else {
            addLayout(sum, busChannels, block, channels3D, internalFrames);
        }
    }

    mixOps->table->mrvIntToFloat_32s(stage, sum, internalFrames * busChannels);
    if (headphones) {
        // The decoded layout is rendered for two ears.
        auto* sixChannel = reinterpret_cast<float*>(content);
        // The virtualiser takes six channels, so an eight-channel sum is folded as addLayout does
        // it, side pair onto back pair.
        if (busChannels == 8) {
            for (int32_t i = 0; i < internalFrames; ++i) {
                for (int32_t c = 0; c < 6; ++c) sixChannel[6 * i + c] = stage[8 * i + c];
                sixChannel[6 * i + 4] += stage[8 * i + 6];
                sixChannel[6 * i + 5] += stage[8 * i + 7];
            }
        } else {
            std::memcpy(sixChannel, stage, size_t(internalFrames * 6) * sizeof(float));
        }
        // The virtualiser overwrites the stage with interleaved stereo.
        modules.virtualisers[0]->ProcessToFloatStereo(stage, sixChannel, internalFrames);
        if (ears3D)
            for (int32_t i = 0; i < internalFrames * 2; ++i) stage[i] += ears[i];
    } else if (speakerChannels != busChannels) {
        // Without headphones a speaker layout differing from the buses' is reached through the
        // layout tables' fold, with content as scratch.
        auto* folded = reinterpret_cast<float*>(content);
        foldLayout(folded, speakerChannels, stage, busChannels, internalFrames);
        std::memcpy(stage, folded, size_t(internalFrames * speakerChannels) * sizeof(float));
    }
    return FinishModes(out, internalFrames, outputFrames, speakerChannels);
}

uint32_t CMixerEngine::RenderUpmix(void* out, uint32_t bytes) {
    const int32_t busChannels = outputChannels;
    int32_t outputFrames = 0, internalFrames = 0;
    // The buses' layout is also the output layout here, so one channel count serves both frame
    // calculations.
    if (!StartFrames(bytes, busChannels, &outputFrames, &internalFrames)) return 0;
    bool has[6];
    if (!LowerFramesByBuses({kBusGeneral, kBusSixChannel, kBusStereo, kBusSpecial, kBus3D, kBusAc3}, has,
                            &internalFrames))
        return 0;
    const bool general = has[0], six = has[1], stereo = has[2], special = has[3], threeD = has[4], ac3 = has[5];
    if (!SettleFrames(busChannels, &internalFrames, &outputFrames)) return 0;

    int32_t* const sum = views_.internalSum;
    int32_t* const block = views_.busBlock;
    int32_t* const content = views_.content;
    float* const stage = views_.stage;
    float* const mapped = views_.speakerFloats;

    auto render = [&](CMixBus& b, int32_t* dst) {
        RenderBlock(b, dst, internalFrames);
        mixOps->table->mrvShiftR8_32s(dst, dst, internalFrames * b.Channels());
    };
    // The general and special blocks are added directly, taken to have busChannels channels.
    if (general) {
        render(busGeneral, block);
        addSat(sum, sum, block, internalFrames * busChannels);
    }
    if (special) {
        render(busSpecial, block);
        addSat(sum, sum, block, internalFrames * busChannels);
    }
    // Six-channel content (six-channel and AC-3 buses) to the output layout.
    if (six || ac3) {
        std::memset(content, 0, size_t(internalFrames * 6) * sizeof(int32_t));
        // The cast gives the braced list one element type; each bus is rendered only if it has
        // content.
        for (CMixBus* b : {&busSixChannel, static_cast<CMixBus*>(&busAc3)}) {
            if ((b == &busSixChannel && !six) || (b != &busSixChannel && !ac3)) continue;
            render(*b, block);
            addSat(content, content, block, internalFrames * 6);
        }
        if (busChannels == 6) {
            addSat(sum, sum, content, internalFrames * 6);
        } else {
            auto* in = reinterpret_cast<float*>(block);
            mixOps->table->mrvIntToFloat_32s(in, content, internalFrames * 6);
            // Six channels go to stereo through the second speaker-surround module or to other
            // layouts through the second matrix.
            if (busChannels == 2) modules.speakerSurround[1]->ProcessInterleaved(in, mapped, internalFrames);
            else modules.matrices[1]->Process(in, mapped, internalFrames);
            addFloat(sum, mapped, content, internalFrames * busChannels);
        }
    }
    if (stereo) {
        int32_t* const pair = views_.stereoBlock;
        render(busStereo, pair);
        auto* in = reinterpret_cast<float*>(block);
        // With upmix routing the pair, already on the 16-bit scale, is clamped to int16 (40000
        // becomes 32767) and upmixed.
        if (upmixRouting != 0) {
            int16_t* const narrow = views_.upmixerInput;
            int16_t* const upmixed = views_.upmixerOutput;
            for (int32_t i = 0; i < internalFrames * 2; ++i)
                narrow[i] = int16_t(pair[i] > 32767 ? 32767 : pair[i] < -32768 ? -32768 : pair[i]);
            modules.upmixer->Process(narrow, upmixed, internalFrames);
            const int32_t upmixChannels = modules.upmixer->outputChannels;
            for (int32_t i = 0; i < internalFrames * upmixChannels; ++i) in[i] = float(upmixed[i]);
            // Stereo output takes the upmix through the first speaker-surround module; other
            // layouts copy it as it is, busChannels samples per frame.
            if (busChannels == 2) modules.speakerSurround[0]->ProcessInterleaved(in, mapped, internalFrames);
            else std::memcpy(mapped, in, size_t(internalFrames * busChannels) * sizeof(float));
        } else {
            // Without upmix routing the pair goes through the first speaker-surround module or the
            // first matrix.
            mixOps->table->mrvIntToFloat_32s(in, pair, internalFrames * 2);
            if (busChannels == 2) modules.speakerSurround[0]->ProcessInterleaved(in, mapped, internalFrames);
            else modules.matrices[0]->Process(in, mapped, internalFrames);
        }
        addFloat(sum, mapped, content, internalFrames * busChannels);
    }

    // Here chain A runs whatever its layout, as the sum is in busChannels.
    if (chainA.IsVoiceSuppressionActive()) chainA.ProcessVoiceSuppressor(sum, sum, internalFrames);
    if (chainA.IsReverbEnabled() != 0) chainA.ProcessReverb(sum, sum, internalFrames);
    if (chainA.IsEqualiserActive()) chainA.ProcessEqualiser(sum, sum, internalFrames);
    // The 3D block is added straight in, and chain B's tail may continue once the bus is empty.
    if (RenderPositioned(block, internalFrames, threeD, true)) {
        mixOps->table->mrvShiftR8_32s(block, block, internalFrames * busChannels);
        addSat(sum, sum, block, internalFrames * busChannels);
    }
    mixOps->table->mrvIntToFloat_32s(stage, sum, internalFrames * busChannels);
    return FinishModes(out, internalFrames, outputFrames, busChannels);
}

} // namespace mrv
