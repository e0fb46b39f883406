// The mixer engine: the render core that every context embeds. It owns the
// output format, ten mix buses, the engine-wide voice lists, the effect
// chains and output modules, the up-converters from the internal mixing rate
// to the output rate, and all work memory of a render cycle.
//
// Contract:
// - Life: construct, Init(0) once, SetFormat while no voice is attached, then
//   AttachVoice / Play / Pause / Detach per source and per render cycle
//   BeginPass, ApplyPending, Render, EndPass.
// - Render writes interleaved 16- or 32-bit frames at the output rate and
//   layout: at most 480 output frames (240 internal frames) per call.
// - Voices are never owned, only listed; a voice must stay alive (and not be
//   moved) while attached. At most 68 voices are attached at once.
// - Modes: 0 (general), 1 (six-channel decoding), 2 (eight-channel decoding)
//   and 4 (stereo upmixing); Init refuses any other mode with 8. A refused
//   or failed Init keeps the mode and modules the engine had.
// - No locks, threads or OS calls: the caller's context lock serialises
//   every call. Rendering allocates nothing but list nodes (from pools that
//   only grow).
// Status codes: engine_status.h (0, 2, 3, 4, 5, 6, 7, 8).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "audio/effects/effects.h"
#include "audio/engine/bus.h"
#include "audio/engine/bus_ac3.h"
#include "audio/engine/engine_status.h"
#include "audio/engine/output_stages.h"
#include "audio/engine/peak_limiter.h"
#include "audio/engine/ptr_list.h"
#include "audio/engine/voice_element.h"

namespace mrv {

class CMixOps;
class CSampleRateConverter;
class C3DListenerParams;
class CMatrixDecoder;
class CBassManager;
class CMultiChannelDynamics;
class CSurroundDelay;
class CVirtualiser;
class CDelayEffect;
class CSubbandUpmixer;
class CSpeakerSurround;
class CMixingMatrix;

// The modules only the multichannel modes build; each null until built.
struct MultichannelModules {
    CMatrixDecoder* decoders[2] = {nullptr, nullptr};
    CBassManager* bassManager = nullptr;
    CMultiChannelDynamics* dynamics = nullptr;
    CSurroundDelay* surroundDelay = nullptr;
    CVirtualiser* virtualisers[2] = {nullptr, nullptr};
    CDelayEffect* delayEffect = nullptr;
    CSubbandUpmixer* upmixer = nullptr;
    CSpeakerSurround* speakerSurround[2] = {nullptr, nullptr};
    CMixingMatrix* matrices[2] = {nullptr, nullptr};

    // Builds every module of the mode; false (nothing kept) on any failure.
    bool Build(int32_t mode);
    void Release();
};

// Bus indices, in the engine's field order.
enum EngineBus : int32_t {
    kBusGeneral = 0,
    kBusSixChannel,
    kBusEightChannel,
    kBusStereo,
    kBusSpecial,
    kBus3D,
    kBusHighRateGeneral,
    kBusHighRateStereo,
    kBusHighRateSpecial,
    kBusAc3,
    kBusCount
};

inline constexpr int32_t kMaxEngineVoices = 68;
inline constexpr int32_t kMaxOutputFrames = 480;
inline constexpr int32_t kMaxInternalFrames = 240;
inline constexpr int32_t kMixBufferWords = kMaxOutputFrames * 8;

// Named views of the render paths' work memory (the engine's mixing buffers
// 2 to 5, and in mode 4 its 3D scratch blocks), laid out once per mode, at
// construction and by Init. An internal-rate block holds at most
// kMaxInternalFrames frames of up to eight channels (half a buffer), an
// output-rate block kMaxOutputFrames frames (a whole buffer). Views that
// share memory are never in use at the same time within a render call, and
// every view is written in a call before it is read: nothing in them lasts
// from one call to the next.
struct RenderViews {
    // The buses summed at the internal rate.
    int32_t* internalSum = nullptr;
    // One bus's block, at either rate (in modes 1, 2 and 4 also the floats
    // made of one); the output stages' scratch.
    int32_t* busBlock = nullptr;
    // The stereo bus's two channels before they are expanded, decoded or
    // upmixed.
    int32_t* stereoBlock = nullptr;
    // Internal-rate floats on their way to the up-converter.
    float* stage = nullptr;
    // Output-rate floats: the up-converter's output, which the output stages
    // run on.
    float* upconverted = nullptr;
    // The output-rate sum, then the samples written out.
    int32_t* outputSum = nullptr;
    // Modes 1, 2 and 4 only (null in mode 0): the six-channel content
    // (mode 4) or the decoded layout (modes 1 and 2), as integers or floats;
    // and floats in the speaker layout: the 3D bus rendered for two ears
    // (modes 1 and 2) or content mapped to the output layout (mode 4).
    int32_t* content = nullptr;
    float* speakerFloats = nullptr;
    // Mode 4 only: the stereo bus's 16-bit frames into the sub-band upmixer
    // and the upmixer's frames out of it, in the 3D engines' two scratch
    // blocks (which hold nothing between the engines' uses).
    int16_t* upmixerInput = nullptr;
    int16_t* upmixerOutput = nullptr;
};

class CMixerEngine {
public:
    CMixerEngine();
    virtual ~CMixerEngine();
    CMixerEngine(const CMixerEngine&) = delete;
    CMixerEngine& operator=(const CMixerEngine&) = delete;

    // Adds a detached voice to the bus its format and flags choose, stopped.
    // 7 with 68 voices attached; 2 format tag; 3 block alignment or channel
    // count; 4 no list node; 8 no enabled bus; or the bus's status. *want3D
    // is cleared when the voice could not get 3D.
    virtual int32_t AttachVoice(CVoiceElement* voice, int32_t* want3D, int32_t reroute);
    // 6 for a null voice or one without a bus; 4 no list node. A voice
    // waiting on the pending list takes the state as the one it gets back
    // (0), so that a pause there is not lost when the voice returns.
    virtual int32_t Play(CVoiceElement* voice);
    virtual int32_t Pause(CVoiceElement* voice);
    // 5 null voice; 6 voice without a bus (a pending voice leaves the list).
    virtual int32_t Detach(CVoiceElement* voice);
    // Mark a voice to move onto / off the 3D bus at the next ApplyPending.
    virtual int32_t RequestVoice3D(CVoiceElement* voice);
    virtual int32_t RequestVoice2D(CVoiceElement* voice);
    // out: room for *bytes bytes; *bytes becomes (and the result is) the
    // bytes written: bytes per sample x frames x channels, 0 with no data.
    virtual uint32_t Render(void* out, uint32_t* bytes);
    // 6 unless idle (nothing changes then); 3 for a rate, channel count or
    // width the buses refuse, 4/8 for a converter that cannot be made. A
    // refused format leaves every bus in the format it had. Modes 1 and 2
    // need 6 and 8 channels, modes 1, 2 and 4 44100 or 48000 Hz (else 6,
    // nothing stored); a mode module that refuses the format gives 8.
    virtual int32_t SetFormat(int32_t rate, int32_t bits, int32_t channels, uint32_t mask);
    virtual int32_t IsIdle() const;
    virtual int32_t VoiceCount() const;
    virtual void EndPass();
    virtual void BeginPass();
    virtual void ApplyPending();
    // 0; 4 no memory; 8 unsupported mode or module failure (the engine
    // keeps its mode and modules); 0xC000009A no enhancer.
    virtual int32_t Init(int32_t mode);

    // Listener (EAX 2.0 listener property ids 0..15; 16 the reverb's output
    // level, after the record) of chain A (output) and chain B (3D bus). A
    // successful set on chain B switches its reverb on; setters return the
    // reverb's code (6 null, 7 unknown id, 8 out of range). Getters: 6 null
    // pointer, 7 id > 16.
    virtual int32_t SetListenerPropertyA(int32_t id, const void* value);
    virtual int32_t GetListenerPropertyA(int32_t id, void* out);
    virtual int32_t SetListenerPropertyB(int32_t id, const void* value);
    virtual int32_t GetListenerPropertyB(int32_t id, void* out);
    virtual int32_t SetEqualiserParameterA(int32_t index, const int32_t* value);
    // 6 null pointer; 10 id above 39; id 39 copies the 120-byte record.
    virtual int32_t GetEqualiserParameterA(int32_t id, int32_t* out);
    virtual int32_t SetVoiceSuppressionA(int32_t value);
    virtual int32_t GetVoiceSuppressionA() const;
    virtual int32_t SetPitchStepA(int32_t step);
    virtual int32_t GetPitchStepA() const;
    virtual int32_t SetReverbEnabledA(int32_t on);
    virtual int32_t SetReverbEnabledB(int32_t on);
    // Settings of the multichannel modes' modules; in mode 0 none exists.
    virtual int32_t SetMatrixDecoderSetting(int32_t which, int32_t value);
    virtual int32_t SetDecoderMode(int32_t mode);
    virtual int32_t SetBassManagerSetting(int32_t which, int32_t a, int32_t b);
    virtual int32_t SetCrossover(int32_t hz);
    // Modes 1 and 2: one speaker bit (1, 2, 4, 8, 16, 32 or 64) choosing the
    // decoding layout. 8 in other modes or when a module refuses; 3 for a
    // word without exactly one bit.
    int32_t SetSpeakerFlags(uint32_t word);
    // Mode 4: the first mixing matrix from the layout tables (flag set) or
    // straight through; 0xC0000001 when the matrix refuses.
    int32_t SetUpmixRouting(int32_t flag);
    // 0 or 8 when the engine lists disagree with the buses.
    virtual int32_t Validate() const;

    // The 3D bus's listener block, which the context writes.
    C3DListenerParams* GetListenerParams();
    void MarkListenerDirty();
    // Master level (dB x 65536, at most 0) of a channel or -1 for all;
    // 8 without a volume control.
    int32_t SetMasterVolume(int32_t channel, int32_t* level);
    int32_t SetMasterBypass(int32_t flag);
    void GetEffectChannelLayout(int32_t* channelsA, int32_t* channelsB) const;
    void UpdateHighRateBuses();
    int32_t MoveVoiceTo3D(CVoiceElement* voice);
    int32_t MoveVoiceFrom3D(CVoiceElement* voice);
    // Whether a voice of `rate` belongs on a high-rate bus (96 or 192 kHz,
    // which those buses take as they are).
    static bool IsHighRate(int32_t rate) { return rate == 96000 || rate == 192000; }
    // A voice on a high-rate bus asked for another rate: those buses convert
    // only whole ratios of their own rate, so it goes to the bus AttachVoice
    // picks for the new rate and quality, playing again when it played; where
    // none takes it, back where it was at its former rate and quality.
    int32_t MoveVoiceForRate(CVoiceElement* voice, int32_t rate, int32_t quality);
    // Ends a move of a voice that was in `former` state, whose re-attach
    // returned `status`: one refused for lack of memory waits on the pending
    // list; one attached plays again when it played, its mixer's gains anew.
    int32_t FinishMove(CVoiceElement* voice, int32_t former, int32_t status);

    CMixBus& Bus(int32_t index) { return *buses_[index]; }
    const CMixBus& Bus(int32_t index) const { return *buses_[index]; }
    bool BusEnabled(int32_t index) const { return enabled[index] != 0; }
    // Puts a detached voice on the pending list with its remembered state.
    bool AddPending(CVoiceElement* voice, int32_t rememberedState);
    // For Play and Pause of a voice without a bus: a pending voice remembers
    // `state` (0); any other gives 6.
    int32_t RememberIfPending(CVoiceElement* voice, int32_t state);
    // Takes a voice off the engine's playing and stopped lists.
    void RemoveFromEngineLists(CVoiceElement* voice);

    // ---- fields ----
    int32_t outputRate = 48000;
    uint32_t channelMask = 0;
    int32_t outputChannels = 2;
    int32_t bytesPerSample = 2;
    int32_t crossover = 100;
    CMixBus busGeneral, busSixChannel, busEightChannel, busStereo, busSpecial, bus3D;
    CMixBus busHighRateGeneral, busHighRateStereo, busHighRateSpecial;
    CAC3Bus busAc3;
    int32_t enabled[kBusCount] = {};
    CPtrList* playingVoices = nullptr;
    CPtrList* stoppedVoices = nullptr;
    CPtrList* pendingVoices = nullptr;
    CListNodePool voiceNodes;
    CListNodePool groupNodes;
    CEffectChain chainA;
    CEffectChain chainB;
    // The positioned sounds' limiters, on the 24-bit scale at the positioned
    // ceiling, 1 dB below full scale (which also leaves the up-converter of a
    // 96 or 192 kHz output some room for the peaks it makes between
    // samples). The first takes the 3D bus's block before chain B's reverb
    // (whose dry input stops at the 16-bit limits): what the groups' own
    // limiters (src_group.h) cannot see, the converters' overshoot and the
    // sum of the groups; it lets go whenever the bus has nothing. The second
    // takes the block with the reverb's wet sound added, and its tail alone
    // after the bus has stopped; it lets go when neither plays.
    CPeakLimiter positionedLimiter{kPositionedCeiling * 256};
    CPeakLimiter reverbLimiter{kPositionedCeiling * 256};
    CMixOps* mixOps = nullptr;
    int32_t rateRatio = 1;
    int32_t internalRate = 48000;
    CSampleRateConverter* upConverter = nullptr;
    CSampleRateConverter* upConverters[4] = {nullptr, nullptr, nullptr, nullptr}; // 2, 4, 6, 8
    int32_t effectsDirty = 1;
    int32_t effectsActive = 0;
    int32_t mode = 0;
    uint32_t speakerFlags = 0;
    int32_t decodingChannels = 6;
    int32_t decoderMode = 3;
    int32_t matrixSettings[3] = {0, 3, 0}; // decoder flag 3, dimension, centre width
    int32_t upmixRouting = 0;
    MultichannelModules modules;
    int32_t pending3D = 0;
    int32_t pending2D = 0;
    COutputStages output;
    float outputGains[2] = {1.4125f, 1.4125f};
    int32_t downmixWeighted = 1;

    // Work memory, cleared at construction. 32-byte aligned for the vector
    // kernels. Mixing buffers 0 and 1 are the buses' integer and float
    // accumulators (each bus takes them at its Init); 2 to 5 belong to the
    // render paths, which reach them only through their views.
    alignas(32) int32_t mixBuffers[6][kMixBufferWords];
    alignas(32) int32_t scratch3D[2][960];
    alignas(32) int32_t convScratch[3840];
    alignas(32) uint8_t stagingArea[9216 + 64];

private:
    int32_t ChooseBusAndAdd(CVoiceElement* voice, int32_t* want3D, int32_t reroute);
    bool ComputeEffectsActive() const;
    uint32_t RenderPlain(void* out, uint32_t bytes);
    uint32_t RenderEffects(void* out, uint32_t bytes);
    uint32_t RenderDecoding(void* out, uint32_t bytes);
    uint32_t RenderUpmix(void* out, uint32_t bytes);
    // The output frames that `bytes` hold in `channels` channels (at most
    // 480) and the internal frames the up-converter needs for them (at most
    // 240); false when the bytes hold no frame.
    bool StartFrames(uint32_t bytes, int32_t channels, int32_t* outputFrames, int32_t* internalFrames);
    // Lowers *frames through each listed bus that is enabled, in list order;
    // has[i] tells whether the i-th listed bus has data. Whether any has.
    bool LowerFramesByBuses(std::initializer_list<int32_t> buses, bool* has, int32_t* frames);
    // The up-converter's frames for the internal frames the buses left, and
    // the internal sum cleared for them in `channels` channels; false when
    // either count is 0.
    bool SettleFrames(int32_t channels, int32_t* internalFrames, int32_t* outputFrames);
    // Points the render views at the work memory the way the mode uses it.
    void LayOutRenderViews();
    // `frames` frames of the bus into out.
    static void RenderBlock(CMixBus& bus, int32_t* out, int32_t frames);
    // The positioned sounds into block, on the 24-bit scale in the 3D bus's
    // layout: when the bus has data (threeD) its block, limited, and chain
    // B's reverb on it when `reverb` lets the chain run there, limited again;
    // else, when `reverb` does, the reverb's tail while it sounds, limited.
    // False when block holds nothing.
    bool RenderPositioned(int32_t* block, int32_t frames, bool threeD, bool reverb);
    // Clears the first `words` words (at most all) of the work buffers 2 to
    // 5, the part a render pass used, so the next pass finds them zero.
    void ClearWorkBuffers(int32_t words);
    // The multichannel paths' tail, from the views' stage of `channels`
    // channels to the caller's output.
    uint32_t FinishModes(void* out, int32_t internalFrames, int32_t outputFrames, int32_t channels);
    // The output format: 32-bit samples keep the 24-bit scale in their top
    // bits (saturated to 24 bits first), 16-bit samples are the top 16 bits
    // of the 24-bit scale, saturated.
    void WriteOutput(void* out, int32_t* sum, int32_t samples) const;
    int32_t CheckModeFormat(int32_t rate, int32_t channels) const;
    int32_t FormatModeModules();
    int32_t LoadMatrix(CMixingMatrix* matrix, int32_t inputs, int32_t outputs, bool fromTables);

    CMixBus* buses_[kBusCount];
    RenderViews views_;
};

} // namespace mrv
