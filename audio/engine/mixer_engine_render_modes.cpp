// The render paths of the multichannel modes. Every bus block is brought to
// the 16-bit scale and summed in the buses' layout (the output channel
// count); stereo content is matrix-decoded (modes 1, 2) or upmixed (mode 4),
// the sum is folded or virtualised to the speaker layout, and the tail runs
// bass management, dynamics, level, up-conversion and the output stages.
//
// Buffers: mixBuffers[2] holds the sum (first half) and the stereo bus
// block (second half); mixBuffers[3] a bus block (first half) and the
// six-channel or decoded content (second half); mixBuffers[5] the float
// stage (first half) and two-ear results (second half); mixBuffers[4] the
// up-converted output. Internal blocks are at most 240 x 8 = 1920 samples.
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

constexpr int32_t kHalf = kMixBufferWords / 2;
constexpr float kTo16Unit = 1.0f / 32768.0f;
constexpr float kFrom16Unit = 32768.0f;

int32_t sat(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// Adds frames of srcCh channels into frames of dstCh (6 or 8) channels. The
// common channels line up (the 6-channel order is the 8-channel order's
// start); a 4-channel source's back pair goes to the back pair, an 8-channel
// source folds its side pair into a 6-channel back pair.
void addLayout(int32_t* dst, int32_t dstCh, const int32_t* src, int32_t srcCh, int32_t frames) {
    if (dstCh == srcCh) {
        addSat(dst, dst, src, frames * dstCh);
        return;
    }
    const int32_t common = srcCh == 4 ? 2 : dstCh < srcCh ? dstCh : srcCh;
    for (int32_t i = 0; i < frames; ++i) {
        int32_t* d = dst + i * dstCh;
        const int32_t* s = src + i * srcCh;
        for (int32_t c = 0; c < common; ++c) d[c] = sat(int64_t(d[c]) + s[c]);
        if (srcCh == 4) {
            d[4] = sat(int64_t(d[4]) + s[2]);
            d[5] = sat(int64_t(d[5]) + s[3]);
        }
        if (srcCh == 8 && dstCh == 6) {
            d[4] = sat(int64_t(d[4]) + s[6]);
            d[5] = sat(int64_t(d[5]) + s[7]);
        }
    }
}

// sum += float samples (truncated, saturated); tmp receives the integers.
void addFloat(int32_t* sum, const float* src, int32_t* tmp, int32_t n) {
    floatToIntSat(tmp, src, n);
    addSat(sum, sum, tmp, n);
}

// Folds interleaved frames from `from` to `to` channels with the layout
// tables' default gains and signs.
void foldLayout(float* dst, int32_t to, const float* src, int32_t from, int32_t frames) {
    const RoutingLayout* layout = findRoutingLayout(from, to);
    float g[64] = {};
    for (int32_t i = 0; layout != nullptr && i < from * to; ++i) {
        if (layout->defaultGains[i].mute != 0) continue;
        const double db = double(layout->defaultGains[i].level) / 65536.0;
        g[i] = float(std::pow(10.0, db / 20.0) * (layout->signs[i] == 255 ? -1.0 : 1.0));
    }
    for (int32_t f = 0; f < frames; ++f)
        for (int32_t o = 0; o < to; ++o) {
            float acc = 0.0f;
            for (int32_t i = 0; i < from; ++i) acc += g[i * to + o] * src[f * from + i];
            dst[f * to + o] = acc;
        }
}

} // namespace

void CMixerEngine::WriteOutput(void* out, int32_t* sum, int32_t samples) const {
    if (bytesPerSample == 4) {
        mixOps->table->mrvSat24ShiftL8_32s(sum, sum, samples);
        std::memcpy(out, sum, size_t(samples) * sizeof(int32_t));
    } else {
        narrowTo16(static_cast<int16_t*>(out), sum, samples);
    }
}

// Output frames for `bytes` of `ch`-channel frames (at most 480) and the
// internal frames the up-converter needs for them (at most 240).
bool CMixerEngine::StartFrames(uint32_t bytes, int32_t ch, int32_t* F, int32_t* f) {
    *F = int32_t(bytes / uint32_t(bytesPerSample * ch));
    if (*F > kMaxOutputFrames) *F = kMaxOutputFrames;
    if (*F <= 0) return false;
    *f = kMaxInternalFrames;
    upConverter->CalcFrames(f, F);
    if (*f > kMaxInternalFrames) *f = kMaxInternalFrames;
    return true;
}

// The tail shared by the multichannel paths, on `ch`-channel floats of the
// 16-bit scale at the internal rate.
uint32_t CMixerEngine::FinishModes(void* out, float* stage, int32_t f, int32_t F, int32_t ch) {
    const int32_t samples = f * ch;
    CBassManager* bass = modules.bassManager;
    if (bass != nullptr && bass->channelCount == ch) bass->ProcessInterleaved(stage, stage, f);
    if ((mode == 1 || mode == 2) && modules.dynamics != nullptr) modules.dynamics->ProcessInterleavedFloat(stage, stage, f);
    output.ProcessLevel(stage, f, ch, true);
    auto* staged = reinterpret_cast<float*>(converterWritePointer(upConverter));
    mixOps->table->mrvScale_32f(staged, stage, samples, kTo16Unit);
    converterCommit(upConverter, f);
    const int32_t outSamples = F * ch;
    auto* up = reinterpret_cast<float*>(mixBuffers[4]);
    std::memset(up, 0, size_t(outSamples) * sizeof(float));
    converterProcess(upConverter, up, outSamples);
    upConverter->InputBuffer()->Rewind();
    mixOps->table->mrvScale_32f(up, up, outSamples, kFrom16Unit);
    output.Process(up, F, ch, COutputStages::Scale::k16Bit, mixBuffers[3]);
    // Back to the 24-bit scale for the shared output conversion.
    mixOps->table->mrvScale_32f(up, up, outSamples, 256.0f);
    floatToIntSat(mixBuffers[5], up, outSamples);
    WriteOutput(out, mixBuffers[5], outSamples);
    // The paths use both halves of buffers 2, 3 and 5 (at most eight
    // channels of f frames each) and F frames of buffer 4.
    ClearWorkBuffers(kHalf + 8 * f > outSamples ? kHalf + 8 * f : outSamples);
    return uint32_t(bytesPerSample) * uint32_t(F) * uint32_t(ch);
}

uint32_t CMixerEngine::RenderDecoding(void* out, uint32_t bytes) {
    const int32_t W = outputChannels;
    const int32_t dc = decodingChannels;
    int32_t F = 0, f = 0;
    if (!StartFrames(bytes, dc, &F, &f)) return 0;
    bool has[7];
    if (!LowerFramesByBuses({kBusGeneral, kBusSixChannel, kBusEightChannel, kBusStereo, kBusSpecial, kBus3D, kBusAc3},
                            has, &f))
        return 0;
    const bool general = has[0], six = has[1], eight = has[2], stereo = has[3], special = has[4], threeD = has[5],
               ac3 = has[6];
    upConverter->CalcFrames(&f, &F);
    if (F <= 0 || f <= 0) return 0;

    int32_t* sum = mixBuffers[2];
    int32_t* block = mixBuffers[3];
    int32_t* content = mixBuffers[3] + kHalf;
    auto* stage = reinterpret_cast<float*>(mixBuffers[5]);
    auto* ears = reinterpret_cast<float*>(mixBuffers[5] + kHalf);
    std::memset(sum, 0, size_t(f * W) * sizeof(int32_t));
    const bool headphones = (speakerFlags & 3u) != 0;

    auto addBus = [&](CMixBus& b, bool has) {
        if (!has) return;
        int32_t n = f;
        b.Render(block, &n);
        mixOps->table->mrvShiftR8_32s(block, block, f * b.Channels());
        addLayout(sum, W, block, b.Channels(), f);
    };
    addBus(busGeneral, general);
    addBus(busSixChannel, six);
    addBus(busEightChannel, eight);
    addBus(busSpecial, special);
    addBus(busAc3, ac3);

    if (stereo && modules.decoders[0] != nullptr) {
        int32_t* pair = mixBuffers[2] + kHalf;
        int32_t n = f;
        busStereo.Render(pair, &n);
        mixOps->table->mrvShiftR8_32s(pair, pair, f * 2);
        modules.decoders[0]->ProcessInterleaved32(pair, content, f, 32768);
        if (mode == 2 && modules.decoders[1] != nullptr) {
            // The second decoder spreads the back pair over back and side.
            for (int32_t i = 0; i < f; ++i) {
                pair[2 * i] = content[8 * i + 4];
                pair[2 * i + 1] = content[8 * i + 5];
            }
            modules.decoders[1]->ProcessInterleaved32(pair, block, f, 32768);
            for (int32_t i = 0; i < f; ++i)
                for (int32_t c = 0; c < 4; ++c) content[8 * i + 4 + c] = block[4 * i + c];
        }
        auto* decoded = reinterpret_cast<float*>(block);
        mixOps->table->mrvIntToFloat_32s(decoded, content, f * W);
        modules.surroundDelay->ProcessInterleaved(decoded, decoded, f);
        mixOps->table->mrvScale_32f(decoded, decoded, f * W, outputGains[0]);
        addFloat(sum, decoded, content, f * W);
    }

    int32_t chA = W, chB = W;
    GetEffectChannelLayout(&chA, &chB);
    if (chA == W) {
        if (chainA.IsVoiceSuppressionActive()) chainA.ProcessVoiceSuppressor(sum, sum, f);
        if (chainA.IsReverbEnabled() != 0) chainA.ProcessReverb(sum, sum, f);
        if (chainA.IsEqualiserActive()) chainA.ProcessEqualiser(sum, sum, f);
    }

    bool ears3D = false;
    const int32_t c3 = bus3D.Channels();
    // Chain B's tail plays on (as in the general mode) once the 3D bus is
    // empty.
    const bool tail3D = !threeD && chB == c3 && chainB.ProcessReverbTail(block, f);
    if (threeD || tail3D) {
        if (threeD) {
            int32_t n = f;
            bus3D.Render(block, &n);
            mixOps->table->mrvShiftR8_32s(block, block, f * c3);
            if (chainB.IsReverbEnabled() != 0 && chB == c3) chainB.ProcessReverb(block, block, f);
        }
        if (headphones && c3 == 6) {
            auto* in = reinterpret_cast<float*>(content);
            mixOps->table->mrvIntToFloat_32s(in, block, f * 6);
            modules.virtualisers[1]->ProcessToFloatStereo(ears, in, f);
            mixOps->table->mrvScale_32f(ears, ears, f * 2, outputGains[1]);
            ears3D = true;
        } else {
            addLayout(sum, W, block, c3, f);
        }
    }

    mixOps->table->mrvIntToFloat_32s(stage, sum, f * W);
    if (headphones) {
        // The decoded layout is rendered for two ears.
        auto* six6 = reinterpret_cast<float*>(content);
        if (W == 8) {
            for (int32_t i = 0; i < f; ++i) {
                for (int32_t c = 0; c < 6; ++c) six6[6 * i + c] = stage[8 * i + c];
                six6[6 * i + 4] += stage[8 * i + 6];
                six6[6 * i + 5] += stage[8 * i + 7];
            }
        } else {
            std::memcpy(six6, stage, size_t(f * 6) * sizeof(float));
        }
        modules.virtualisers[0]->ProcessToFloatStereo(stage, six6, f);
        if (ears3D)
            for (int32_t i = 0; i < f * 2; ++i) stage[i] += ears[i];
    } else if (dc != W) {
        auto* folded = reinterpret_cast<float*>(content);
        foldLayout(folded, dc, stage, W, f);
        std::memcpy(stage, folded, size_t(f * dc) * sizeof(float));
    }
    return FinishModes(out, stage, f, F, dc);
}

uint32_t CMixerEngine::RenderUpmix(void* out, uint32_t bytes) {
    const int32_t W = outputChannels;
    int32_t F = 0, f = 0;
    if (!StartFrames(bytes, W, &F, &f)) return 0;
    bool has[6];
    if (!LowerFramesByBuses({kBusGeneral, kBusSixChannel, kBusStereo, kBusSpecial, kBus3D, kBusAc3}, has, &f)) return 0;
    const bool general = has[0], six = has[1], stereo = has[2], special = has[3], threeD = has[4], ac3 = has[5];
    upConverter->CalcFrames(&f, &F);
    if (F <= 0 || f <= 0) return 0;

    int32_t* sum = mixBuffers[2];
    int32_t* block = mixBuffers[3];
    int32_t* content = mixBuffers[3] + kHalf;
    auto* stage = reinterpret_cast<float*>(mixBuffers[5]);
    auto* spare = reinterpret_cast<float*>(mixBuffers[5] + kHalf);
    std::memset(sum, 0, size_t(f * W) * sizeof(int32_t));

    auto render = [&](CMixBus& b, int32_t* dst) {
        int32_t n = f;
        b.Render(dst, &n);
        mixOps->table->mrvShiftR8_32s(dst, dst, f * b.Channels());
    };
    if (general) {
        render(busGeneral, block);
        addSat(sum, sum, block, f * W);
    }
    if (special) {
        render(busSpecial, block);
        addSat(sum, sum, block, f * W);
    }
    // Six-channel content (six-channel and AC-3 buses) to the output layout.
    if (six || ac3) {
        std::memset(content, 0, size_t(f * 6) * sizeof(int32_t));
        for (CMixBus* b : {&busSixChannel, static_cast<CMixBus*>(&busAc3)}) {
            if ((b == &busSixChannel && !six) || (b != &busSixChannel && !ac3)) continue;
            render(*b, block);
            addSat(content, content, block, f * 6);
        }
        if (W == 6) {
            addSat(sum, sum, content, f * 6);
        } else {
            auto* in = reinterpret_cast<float*>(block);
            mixOps->table->mrvIntToFloat_32s(in, content, f * 6);
            if (W == 2) modules.speakerSurround[1]->ProcessInterleaved(in, spare, f);
            else modules.matrices[1]->Process(in, spare, f);
            addFloat(sum, spare, content, f * W);
        }
    }
    if (stereo) {
        int32_t* pair = mixBuffers[2] + kHalf;
        render(busStereo, pair);
        auto* in = reinterpret_cast<float*>(block);
        if (upmixRouting != 0) {
            auto* narrow = reinterpret_cast<int16_t*>(scratch3D[0]);
            auto* wide = reinterpret_cast<int16_t*>(scratch3D[1]);
            for (int32_t i = 0; i < f * 2; ++i)
                narrow[i] = int16_t(pair[i] > 32767 ? 32767 : pair[i] < -32768 ? -32768 : pair[i]);
            modules.upmixer->Process(narrow, wide, f);
            const int32_t u = modules.upmixer->outputChannels;
            for (int32_t i = 0; i < f * u; ++i) in[i] = float(wide[i]);
            if (W == 2) modules.speakerSurround[0]->ProcessInterleaved(in, spare, f);
            else std::memcpy(spare, in, size_t(f * W) * sizeof(float));
        } else {
            mixOps->table->mrvIntToFloat_32s(in, pair, f * 2);
            if (W == 2) modules.speakerSurround[0]->ProcessInterleaved(in, spare, f);
            else modules.matrices[0]->Process(in, spare, f);
        }
        addFloat(sum, spare, content, f * W);
    }

    if (chainA.IsVoiceSuppressionActive()) chainA.ProcessVoiceSuppressor(sum, sum, f);
    if (chainA.IsReverbEnabled() != 0) chainA.ProcessReverb(sum, sum, f);
    if (chainA.IsEqualiserActive()) chainA.ProcessEqualiser(sum, sum, f);
    if (threeD) {
        render(bus3D, block);
        if (chainB.IsReverbEnabled() != 0) chainB.ProcessReverb(block, block, f);
        addSat(sum, sum, block, f * W);
    } else if (chainB.ProcessReverbTail(block, f)) {
        addSat(sum, sum, block, f * W);
    }
    mixOps->table->mrvIntToFloat_32s(stage, sum, f * W);
    return FinishModes(out, stage, f, F, W);
}

} // namespace mrv
