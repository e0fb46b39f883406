// The 3D positioning engine of one voice: its common state and interface, the
// voice and bus services it needs, and the factory that picks an engine for
// a voice from the bus layout, the voice format and the processor.
//
// Contract:
// - Input: the voice's samples after format conversion, 16-bit signed or
//   8-bit unsigned, interleaved at the voice's channel count, at the voice's
//   rate. Output: 32-bit sums on a 16-bit scale, ADDED (never overwritten)
//   into the group converter's staging input at the bus channel count.
// - Pitch is a Q12 step (4096 = 1.0) applied by linear interpolation; the
//   interpolation keeps the last two input samples across calls, so the
//   stream of calls renders like one long call.
// - Gains: the engine gain (distance x cone) and per-channel voice gains are
//   floats in 0..1; output gains are Q15 and saturate at full scale.
// - Process never allocates. Engines are not shared between threads; the
//   bus calls them under its owner's lock.
// - Ownership: the voice owns its engine (released with `delete`); the bus
//   owns the scratch blocks the engine only views.
#pragma once

#include "audio/convert/format_word.h"
#include "audio/engine/params3d.h"
#include "audio/primitives/alloc.h"
#include "audio/primitives/wave_format.h"

#include <cstdint>

namespace mrv {

class C3DEngine;

// What a 3D engine reads from its voice and the voice's bus. The voice
// element implements it; the engine holds only this view.
class C3DVoiceLink {
public:
    virtual ~C3DVoiceLink() = default;

    // The voice.
    virtual int32_t SampleRate() const = 0;    // the rate in force, Hz
    virtual int32_t Channels() const = 0;      // 1, 2, 4, 6 or 8
    virtual int32_t BitsPerSample() const = 0; // 8, 16, 24 or 32
    // Linear gain from input channel j to bus channel k at [j * BusChannels() + k].
    virtual const float* GainMatrix() const = 0;
    virtual const C3DSourceParams& SourceParams() const = 0;
    virtual void MarkGainsDirty() = 0;
    virtual void Commit3D() = 0;
    virtual C3DEngine* Engine() const = 0;
    // Takes ownership; the previous engine (if any) is released.
    virtual void SetEngine(C3DEngine* engine) = 0;
    virtual Guid RequestedAlgorithm() const = 0;
    virtual Guid AlgorithmInForce() const = 0;
    virtual void PutRequestedAlgorithmInForce() = 0;

    // The voice's bus; the rest answer only while HasBus().
    virtual bool HasBus() const = 0;
    virtual int32_t BusChannels() const = 0;
    // BusChannels() unit vectors (x right, y up, z ahead) in channel order.
    virtual const float* BusSpeakerVectors() const = 0;
    // Voices of the bus that hold a 3D engine, this voice not counted.
    virtual int32_t Bus3DVoiceCount() const = 0;
    // The bus's two shared 3D scratch blocks (k3DScratchBytes each).
    virtual void* BusScratch(int block) const = 0;
    virtual int32_t BusHrtfSelector() const = 0;
    // The bus's scratch block shared by its 3D engines and its size; null
    // (size 0) while there is none.
    virtual void* BusSharedScratch(int32_t* size) const {
        *size = 0;
        return nullptr;
    }
    // The engine the voice kept from its last time on a bus, handed over
    // with its ownership (the voice keeps none afterwards); null when none.
    virtual C3DEngine* TakeKeptEngine() { return nullptr; }
};

inline constexpr int32_t k3DScratchBytes = 960 * 4;
// Frames an engine renders through its scratch blocks per pass; calls for
// more are split.
inline constexpr int32_t k3DScratchFrames = 512;

// Status codes shared by the engines and the factory.
inline constexpr int k3DOk = 0;
inline constexpr int k3DBadArgument = 2;
inline constexpr int k3DUnsupported = 3;
inline constexpr int k3DNoMemory = 4;
inline constexpr int k3DNoVoice = 6;
inline constexpr int k3DFailed = 8;
inline constexpr int k3DBadScratch = int(0xC0000001u);

// Vertical-polar degrees, the form the HRTF and speaker-cue engines use:
// azimuth atan2(x, z) (-180..180, 0 ahead, positive right), elevation
// atan2(y, sqrt(x^2 + z^2)); on the vertical axis azimuth 0 and elevation
// 90, -90 or 0 by the sign of y.
void verticalPolarAngles(const float* v, float* azimuth, float* elevation);

class C3DEngine : public alignAllocator {
public:
    C3DEngine() = default;
    virtual ~C3DEngine() = default;
    C3DEngine(const C3DEngine&) = delete;
    C3DEngine& operator=(const C3DEngine&) = delete;

    // 0, or 2 for a null voice. Resets the interpolation (pitch 1.0, both
    // held samples 0), angles and gains; direction ahead at distance 1;
    // stores the speaker vectors normalised (null vectors: left as zeros);
    // asks the voice to mark its gains dirty.
    virtual int Init(int channels, int bits, int speakerCount, const float* speakerVectors, C3DVoiceLink* voice);
    // Adds up to outputFrames frames into out; *inputFrames in: frames
    // available at in, out: frames consumed. Returns the frames produced.
    virtual int Process(const void* in, int32_t* out, int* inputFrames, int outputFrames) = 0;
    // Recomputes the output gains from gain, direction and voice gains.
    virtual void UpdateGains() {}
    // Places the source on the measurement grid (indices clamped to 0..24
    // and 0..49) and pans by the stereo law.
    virtual void SetGridPosition(int azimuthIndex, int elevationIndex);
    // See the frame accounting in engine3d.cpp: lowers *outputFrames to what
    // *inputFrames allow, or *inputFrames to what *outputFrames need.
    virtual void FramesNeeded(int* inputFrames, int* outputFrames);
    // Q12 step = ratio x 4096 truncated, within 128 (1/32) .. 2^24.
    virtual void SetPitch(float ratio);
    // 0; engines that use the vectors answer otherwise.
    virtual int SetSpeakerPositions(const float* /*vectors*/, int /*count*/) { return k3DOk; }
    virtual int32_t GetScratchSize() { return 0; }
    virtual int SetScratch(void* /*p*/, int32_t /*size*/) { return k3DOk; }
    // Interaural-polar degrees: azimuth -90..90 (positive right), elevation
    // -90..270 (0 ahead, 90 above, 180 behind).
    virtual void DirectionToAngles(const float* v, float* azimuth, float* elevation);
    virtual void SelectHrtfSet() {}
    // Input frames of silence after a voice's last sample that bring out
    // everything the engine still holds (the two held samples here).
    virtual int32_t TailFrames() const { return 3; }
    // Puts an engine that has played before back in the state a new engine
    // of its class has after Init with these arguments, reusing what it
    // holds, so that it renders exactly as the new one would. 0 on success;
    // 3 from engines that cannot (the factory then builds a new one) or when
    // the arguments need what the engine does not hold.
    virtual int Reset(int /*channels*/, int /*bits*/, int /*speakerCount*/, const float* /*speakerVectors*/,
                      C3DVoiceLink* /*voice*/) {
        return k3DUnsupported;
    }

    void SetGain(float g) { gain_ = g; }
    // Stores the distance |v| and the unit direction (v itself when |v| is 0).
    void SetDirection(const float* v);
    // Per-channel voice gains from the voice's gain matrix (mono: row 0,
    // stereo: the mean of both rows), then UpdateGains.
    void LoadVoiceGains();

    uint32_t InputFormat() const { return inputFormat_; }
    uint32_t OutputFormat() const { return outputFormat_; }
    int32_t SpeakerCount() const { return speakerCount_; }
    int32_t InputRate() const { return inputRate_; }
    int32_t PitchStep() const { return step_; }
    float Gain() const { return gain_; }
    float Azimuth() const { return azimuth_; }
    float Elevation() const { return elevation_; }
    float Distance() const { return distance_; }
    const float* Direction() const { return direction_; }
    const int32_t* OutputGains() const { return outputGains_; }
    const float* VoiceGains() const { return voiceGains_; }
    C3DVoiceLink* Voice() const { return voice_; }

protected:
    // The stereo law: the near side keeps the gain, the far side falls with
    // cos^2 of the azimuth; into outputGains_[0..1] (Q15, saturated).
    void ApplyStereoPanLaw();

    C3DVoiceLink* voice_ = nullptr;
    int32_t step_ = 4096;
    int32_t phase_ = 0;
    int32_t prevSample_ = 0;
    int32_t curSample_ = 0;
    float gain_ = 0.0f;
    float azimuth_ = 0.0f;
    float elevation_ = 0.0f;
    float direction_[3] = {0, 0, 1};
    float distance_ = 1.0f;
    int32_t speakerCount_ = 0;
    float speakers_[8][3] = {};
    float voiceGains_[8] = {};
    int32_t outputGains_[8] = {};
    uint32_t inputFormat_ = kFmtWordNarrow8Or16;
    uint32_t outputFormat_ = kFmtWordInt32;
    int32_t inputRate_ = 0;
    void* scratch_[2] = {nullptr, nullptr};
};

// Q15 gain from a float, truncated toward zero and saturated to int16.
int32_t q15Saturate(float value);

// Picks, creates and initialises the voice's engine. An engine the voice
// kept is reset and used again when it is of the class the choice gives and
// takes the voice's arguments; otherwise it is released. 0 on success (the
// voice holds the engine); 2 no voice/bus or a refused layout or algorithm;
// 3 unsupported format or bus; 4 no memory; or the engine's Init status.
// On a non-zero result the voice holds no engine and plays without 3D.
int create3DEngine(C3DVoiceLink* voice);

} // namespace mrv
