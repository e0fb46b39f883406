// One voice of the mixer engine: the sample format of a source, its place on
// the engine (bus, group, state), its volumes and gain matrix towards the bus
// layout, its resample quality and rate, obstruction and occlusion, its 3D
// settings, and the processing chain its bus builds for it.
//
// Contract:
// - Setters never touch the sound: they store the request and mark the voice
//   and its bus dirty; the bus applies the change at the engine's next
//   ApplyPending or BeginPass. Setters clamp rather than refuse.
// - Levels are dB x 65536 and never above 0. The float gain matrix has the
//   gain of input channel j to bus channel k at j x M + k (M = bus channels);
//   gain-matrix cells are packed the same way.
// - Input window: the front end sets inputData and inputBytes before a render
//   cycle; the bus's Render replaces inputBytes by the bytes it consumed.
//   inputData must start on a 16-byte boundary (vector mixers read it
//   directly when no conversion is needed).
// - The voice owns its format converter, channel-matrix mixer, 3D engine and
//   obstruction filters (present only while it is on a bus). The engine and
//   the bus only list voices; they never own them.
// - Threading: none. The caller's context lock covers every call.
// Status codes: engine_status.h (0, 2, 3, 6, 8).
#pragma once

#include <cstdint>

#include "audio/convert/mix_voice.h"
#include "audio/engine/engine3d.h"
#include "audio/engine/engine_status.h"
#include "audio/engine/params3d.h"
#include "audio/engine/routing.h"
#include "audio/primitives/wave_format.h"

namespace mrv {

// True for tag 1, 3, or the extensible tag with the PCM or float sub-format:
// the sample formats a mix bus can convert.
inline bool isMixableFormat(const WaveFormatEx& f) {
    if (f.formatTag == kWaveFormatPcm || f.formatTag == kWaveFormatIeeeFloat) return true;
    if (f.formatTag != kWaveFormatExtensible) return false;
    const auto& ext = reinterpret_cast<const WaveFormatExtensible&>(f);
    return ext.subFormat == kPcmSubtype || ext.subFormat == kSubtypeIeeeFloat;
}

inline bool isSupportedChannelCount(int channels) {
    return channels == 1 || channels == 2 || channels == 4 || channels == 6 || channels == 8;
}

// The sample formats a voice plays on every bus: a mixable tag, 8-, 16-, 24-
// or 32-bit integers or 32-bit floats, 1, 2, 4, 6 or 8 channels, and frames
// of channels x bytes per sample. The format converters serve no other width
// (a voice of any other attaches nowhere).
inline bool isPlayableFormat(const WaveFormatEx& f) {
    if (!isMixableFormat(f) || !isSupportedChannelCount(f.channels)) return false;
    const bool isFloat = f.formatTag == kWaveFormatIeeeFloat ||
                         (f.formatTag == kWaveFormatExtensible &&
                          reinterpret_cast<const WaveFormatExtensible&>(f).subFormat == kSubtypeIeeeFloat);
    const uint16_t bits = f.bitsPerSample;
    if (isFloat ? bits != 32 : (bits != 8 && bits != 16 && bits != 24 && bits != 32)) return false;
    return f.blockAlign == f.channels * (bits / 8);
}

// The rates a voice plays, 100 Hz to DirectSound's highest, 200,000 Hz: its
// format's own, or that times a pitch (SetSampleRate). The general rate
// converters take every one of them.
inline constexpr int32_t kVoiceMinRate = 100;
inline constexpr int32_t kVoiceMaxRate = 200000;

class CFormatConverter;
class CSupermix;
class CObstructionFilter;
class CSrcGroup;
class CMixBus;

// The 3D engine sees the voice as a C3DVoiceLink, the channel-matrix mixer
// and format converter as a CMixVoice.
class CVoiceElement : public C3DVoiceLink, public CMixVoice {
public:
    CVoiceElement();
    ~CVoiceElement() override;
    CVoiceElement(const CVoiceElement&) = delete;
    CVoiceElement& operator=(const CVoiceElement&) = delete;

    // 6 unless detached; 3 when block alignment != channels x bits / 8.
    // Copies the whole extensible record for tag 0xFFFE. Rate in force and
    // requested become the format's rate; quality 256, level 3.
    int32_t SetFormat(const WaveFormatEx* format, int32_t special);

    // Fills the gain-matrix cells from the layout tables of (voice channels,
    // bus channels). 8 without a bus or for a bus of other than 2/4/6/8.
    int32_t SetupRouting();

    // Channel 0..channels-1 or -1 for all; a level above 0 is stored as 0 and
    // written back. 2 for another channel. Recomputes the gains.
    int32_t SetInputVolume(int32_t channel, int32_t* level);
    int32_t GetInputVolume(int32_t channel, int32_t* out) const;
    // As above over the bus channels; 6 without a bus.
    int32_t SetOutputVolume(int32_t channel, int32_t* level);
    int32_t GetOutputVolume(int32_t channel, int32_t* out) const;

    // record: voice channels, bus channels, then N x B rows of four int32
    // (route-off, minimum, maximum, reserved). A size of 8 returns only the
    // counts; a smaller size than needed gives 2 and the needed size.
    int32_t GetRoutingTable(int32_t* record, int32_t* size) const;
    // 6 without a bus; 2 and the needed size when *size < N x B x 8.
    int32_t GetGainMatrix(void* out, int32_t* size) const;
    // Clamps each cell into its routing row (written back), forces route-off
    // cells to mute, stores them and recomputes the gains.
    int32_t SetGainMatrix(GainCell* cells, int32_t* size);
    // The bus channel count; 0 and status 6 without a bus.
    int32_t GetOutputChannels(int32_t* out) const;
    // Float gain matrix from volumes and cells; 6 without a bus.
    int32_t RecomputeGains() override;

    // Level 1 -> quality 1, 2 -> 16, 3 -> 16 for a 3D voice else 256,
    // others 256. Returns 0.
    int32_t SetResampleQuality(int32_t level);
    int32_t GetResampleQuality(int32_t* out) const;
    int32_t SetReserved(int32_t value);
    int32_t GetReserved(int32_t* out) const;
    // A rate outside kVoiceMinRate..kVoiceMaxRate keeps the rate in force.
    // Returns 0.
    int32_t SetSampleRate(int32_t rate);
    int32_t GetSampleRate(int32_t* out) const;

    // Recomputes gain, Doppler ratio and direction of the 3D engine from the
    // listener and source blocks. 0 for a voice without 3D or with 3D off;
    // 8 without listener block or engine.
    int32_t Update3D();
    // Commit3D (above): marks the voice for a 3D update, or asks the engine
    // to move it off the 3D bus when its 3D mode is off. MarkGainsDirty sets
    // the voice's and the bus's gains-dirty flags.
    int32_t ApplyObstruction();
    int32_t MarkObstructionDirty();
    int32_t ApplyOcclusion();
    int32_t MarkOcclusionDirty();

    // Accepts GUID_NULL and the three DirectSound 3D algorithms; returns the
    // requested algorithm (the one in force when the Guid is refused).
    Guid Set3DAlgorithm(const Guid& algorithm);
    Guid Get3DAlgorithm() const { return algorithm3D; }

    // Obstruction and occlusion: mB clamped to -10000..0; LF ratio NaN or
    // <= 0 gives 0, >= 1 gives 1. A changed value marks the filter dirty.
    int32_t SetObstruction(int32_t mB);
    int32_t GetObstruction(int32_t* out) const;
    int32_t SetObstructionLFRatio(float ratio);
    int32_t GetObstructionLFRatio(float* out) const;
    int32_t SetOcclusion(int32_t mB);
    int32_t GetOcclusion(int32_t* out) const;
    int32_t SetOcclusionLFRatio(float ratio);
    int32_t GetOcclusionLFRatio(float* out) const;

    // Chain format word from the 3D engine (3D voice) or the channel-matrix
    // mixer; 6 when there is neither.
    int32_t UpdateOutputFormat();

    // Format helpers.
    int32_t BlockAlign() const { return format.format.blockAlign; }
    uint16_t FormatTag() const { return format.format.formatTag; }

    // What the voice's 3D engine reads (see C3DVoiceLink).
    int32_t SampleRate() const override { return sampleRate; }
    int32_t Channels() const override { return format.format.channels; }
    int32_t BitsPerSample() const override { return format.format.bitsPerSample; }
    const float* GainMatrix() const override { return gainMatrix; }
    const C3DSourceParams& SourceParams() const override { return source3D; }
    void MarkGainsDirty() override;
    void Commit3D() override;
    C3DEngine* Engine() const override { return engine3D; }
    void SetEngine(C3DEngine* engine) override;
    Guid RequestedAlgorithm() const override;
    Guid AlgorithmInForce() const override;
    void PutRequestedAlgorithmInForce() override { algorithm3D = requestedAlgorithm3D; }
    bool HasBus() const override { return bus != nullptr; }
    // Bus channel count, 0 without a bus.
    int32_t BusChannels() const override;
    const float* BusSpeakerVectors() const override;
    int32_t Bus3DVoiceCount() const override;
    void* BusScratch(int block) const override;
    int32_t BusHrtfSelector() const override;
    void* BusSharedScratch(int32_t* size) const override;
    C3DEngine* TakeKeptEngine() override;

    // What the channel-matrix mixer and format converter read.
    int32_t BusBytesPerSample() const override;
    uint32_t BusCpuWord() const override;
    void* BusConversionScratch() const override;
    int32_t ResampleQuality() const override { return quality; }
    MixVoiceFormat Format() const override;
    bool Uses3DEngine() const override { return is3D != 0 && engine3D != nullptr; }
    // Input frames of silence after the voice's last sample that bring out
    // what is heard of what its chain still holds: the 3D engine's tail and
    // the group converter's audible tail (0 for a voice whose chain holds
    // nothing).
    int32_t TailFrames() const;
    uint32_t Engine3DInputWord() const override { return engine3D != nullptr ? engine3D->InputFormat() : 0; }
    CSupermix* Mixer() const override { return supermix; }
    void SetMixer(CSupermix* mixer) override;
    uint32_t ConverterOutputWord() const override;
    // Releases the format converter, mixer, 3D engine and filters.
    void ReleaseChain();
    // Releases the obstruction filters and takes the 3D engine off the
    // chain; the voice keeps that engine for its next time on a bus.
    void ReleaseChain3D();
    // Releases the engine kept from the voice's last time on a bus.
    void ReleaseKeptEngine();
    // Adds the detached voice through `add` (int32_t(int32_t* want3D), with
    // its 3D flag) at a new rate and quality; where that is refused for any
    // reason but memory, at its former rate and quality again. The status
    // of the last add.
    template <class Add> int32_t AddAtRate(int32_t newRate, int32_t newQuality, Add add) {
        const int32_t formerRate = sampleRate, formerQuality = quality;
        sampleRate = newRate;
        quality = newQuality;
        int32_t flag = is3D;
        int32_t s = add(&flag);
        if (s != kEngineOk && s != kEngineNoMemory) {
            sampleRate = formerRate;
            quality = formerQuality;
            flag = is3D;
            s = add(&flag);
        }
        return s;
    }

    // ---- fields (the bus, the factories and the front end read them) ----
    int32_t ac3Flag = 0;
    CFormatConverter* formatConverter = nullptr;
    const void* inputData = nullptr; // input window
    uint32_t inputBytes = 0;
    uint32_t chainFormat = 0;
    WaveFormatExtensible format{};
    CSrcGroup* group = nullptr;
    CMixBus* bus = nullptr;
    int32_t state = kVoiceDetached;
    int32_t rememberedState = kVoiceDetached;
    int32_t is3D = 0;
    int32_t filtersOn = 0;
    C3DListenerParams* listener = nullptr;
    C3DSourceParams source3D;
    int32_t mode3D = kVoice3DAbsolute;
    Guid algorithm3D = kNullGuid;
    Guid requestedAlgorithm3D = kNullGuid;
    int32_t obstructionLevel = 0;
    int32_t requestedObstructionLevel = 0;
    float obstructionLFRatio = 0.0f;
    float requestedObstructionLFRatio = 0.0f;
    int32_t occlusionLevel = 0;
    int32_t requestedOcclusionLevel = 0;
    float occlusionLFRatio = 0.25f;
    float requestedOcclusionLFRatio = 0.25f;
    int32_t reserved = 1;
    int32_t sampleRate = 0;
    int32_t requestedSampleRate = 0;
    int32_t rateChanged = 0;
    int32_t quality = kSrcQualityFir;
    int32_t requestedQuality = kSrcQualityFir;
    int32_t qualityLevel = 3;
    int32_t inputVolume[8] = {};
    int32_t outputVolume[8] = {};
    float gainMatrix[64] = {};
    GainCell gainCells[64] = {};
    const uint8_t* signTable = nullptr;   // N x B bytes: 1 = +1, 255 = -1
    const RoutingRow* routingTable = nullptr; // N x B rows
    CSupermix* supermix = nullptr;
    CObstructionFilter* obstructionFilter = nullptr;
    CObstructionFilter* occlusionFilter = nullptr;
    C3DEngine* engine3D = nullptr;
    C3DEngine* kept3D = nullptr; // off the chain, for the factory to reset
    int32_t dirty3D = 0;
    int32_t dirtyObstruction = 0;
    int32_t dirtyOcclusion = 0;
    int32_t voiceChanged = 0;
    int32_t request3D = 0;
    int32_t request2D = 0;
    int32_t dirtyGains = 0;
    int32_t special = 0;
    int32_t moveTo3D = 0;
    int32_t moveTo2D = 0;

private:
    // Quality asked for by a level, given the voice's 3D flag.
    int32_t QualityForLevel(int32_t level) const;
};

// Releases the voice's obstruction and occlusion filters and, for a mono
// voice, creates both again at the voice rate. 0; 3 for a voice that is not
// mono (no filters); 4 when either cannot be created (both released).
int32_t createObstructionFilters(CVoiceElement* voice);

} // namespace mrv
