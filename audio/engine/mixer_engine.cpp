/*
 * Runs the engine's set-up, format changes, voice bookkeeping, pass steps and render dispatch. The
 * constructor wires buses_ to the ten bus fields. Init builds the buses, the voice lists, the mix
 * ops and the mode's modules, then picks which buses are enabled. SetFormat then sets every bus
 * and the up-converters. A voice is added to one bus by ChooseBusAndAdd and also sits on the
 * engine's stopped or playing list; Play and Pause move it between them. A voice that cannot be
 * re-attached for lack of memory waits on the pending list, which BeginPass retries. ApplyPending
 * carries out the queued 3D/2D moves before Render picks a path by mode and effects.
 */
#include "audio/engine/mixer_engine.h"

#include <cstring>
#include <initializer_list>

#include "audio/convert/mix_ops.h"
#include "audio/convert/sample_rate_converter.h"
#include "audio/engine/bus_saturate.h"
#include "audio/engine/bus_support.h"
#include "audio/engine/volume_control.h"
#include "audio/primitives/dispatch.h"

namespace mrv {

namespace {

// 8388608 is 2^23, the full range of the 24-bit scale, as a float factor in each direction.
constexpr float kToUnit = 1.0f / 8388608.0f;
constexpr float kFromUnit = 8388608.0f;
// Caps the stack arrays that snapshot voices before the lists they sit in are changed; voices past
// the 128th are not visited in that pass.
constexpr int32_t kMaxVoicesVisited = 128;
// Status returned by the listener getters for an id above 16.
constexpr int32_t kUnknownProperty = 7;

// Only these four output rates pass SetFormat; 96000 and 192000 still mix internally at 48000.
bool validOutputRate(int32_t r) { return r == 44100 || r == 48000 || r == 96000 || r == 192000; }
bool validOutputChannels(int32_t c) { return c == 2 || c == 4 || c == 6 || c == 8; }
// Maps 2, 4, 6, 8 channels to slots 0..3 of upConverters; for example, 6 channels gives 6/2-1 = 2.
int32_t converterSlot(int32_t channels) { return channels / 2 - 1; }

} // namespace

// The order here matches EngineBus, so buses_[kBusStereo] is &busStereo, and so on for each index.
CMixerEngine::CMixerEngine()
    : buses_{&busGeneral,         &busSixChannel,      &busEightChannel,     &busStereo, &busSpecial, &bus3D,
             &busHighRateGeneral, &busHighRateStereo, &busHighRateSpecial, &busAc3} {
    // Work memory starts at zero, because the render paths expect unused parts of the buffers to
    // read as zero.
    std::memset(mixBuffers, 0, sizeof(mixBuffers));
    std::memset(scratch3D, 0, sizeof(scratch3D));
    std::memset(convScratch, 0, sizeof(convScratch));
    std::memset(stagingArea, 0, sizeof(stagingArea));
    // Lays out the views for the default mode 0, so they are valid even before Init.
    LayOutRenderViews();
    mrvInit();
}

CMixerEngine::~CMixerEngine() {
    // Buses detach their voices first (their destructors run after this
    // body), so give the engine lists back before the pools go.
    for (CMixBus* b : buses_) {
        // Voices are copied out first, because Remove changes the very lists being walked.
        CVoiceElement* voices[kMaxVoicesVisited];
        int32_t n = 0;
        // A bus that was never initialised may have null lists; those are skipped.
        for (const CPtrList* list : {b->playing, b->stopped}) {
            if (list == nullptr) continue;
            list->ForEach<CVoiceElement>([&](CVoiceElement* v) {
                if (n < kMaxVoicesVisited) voices[n++] = v;
            });
        }
        for (int32_t i = 0; i < n; ++i) b->Remove(voices[i]);
    }
    delete playingVoices;
    delete stoppedVoices;
    delete pendingVoices;
    // Each slot is deleted once. upConverter only aliases one of these slots, so it is just
    // cleared.
    for (CSampleRateConverter*& c : upConverters) {
        delete c;
        c = nullptr;
    }
    upConverter = nullptr;
    modules.Release();
    delete mixOps;
}

// ---------------------------------------------------------------- set-up

int32_t CMixerEngine::Init(int32_t m) {
    // Buses are initialised in this order, not in field order.
    static constexpr int32_t kInitOrder[kBusCount] = {kBusGeneral,         kBusSixChannel,     kBusEightChannel,
                                                      kBus3D,              kBusSpecial,        kBusStereo,
                                                      kBusHighRateGeneral, kBusHighRateStereo, kBusHighRateSpecial,
                                                      kBusAc3};
    for (int32_t index : kInitOrder) {
        CMixBus& b = *buses_[index];
        // A bus that already has its engine set is skipped. If one bus fails, the buses before it
        // stay initialised, and a later Init skips them.
        if (b.engine != nullptr) continue; // a repeated Init keeps the buses as they are
        // The first bus status other than 0 ends Init with that status.
        const int32_t s = b.Init(this);
        if (s != kEngineOk) return s;
    }
    // The three lists are made once and share voiceNodes as their node pool.
    if (playingVoices == nullptr) playingVoices = createPtrList(&voiceNodes);
    if (stoppedVoices == nullptr) stoppedVoices = createPtrList(&voiceNodes);
    if (pendingVoices == nullptr) pendingVoices = createPtrList(&voiceNodes);
    if (playingVoices == nullptr || stoppedVoices == nullptr || pendingVoices == nullptr) return kEngineNoMemory;
    if (mixOps == nullptr) mixOps = createMixOps();
    if (mixOps == nullptr) return kEngineNoMemory;

    // Only modes 0, 1, 2 and 4 are accepted; any other returns 8, after the buses and lists were
    // already made.
    if (m != 0 && m != 1 && m != 2 && m != 4) return kEngineFailure;
    // The new mode's modules are built before anything is stored, so a mode
    // that cannot be built leaves the engine in the mode it had.
    if (m != mode || m == 0) {
        MultichannelModules fresh;
        if (!fresh.Build(m)) return kEngineFailure;
        modules.Release();
        modules = fresh;
    }
    mode = m;
    LayOutRenderViews();
    // Each row lists the enabled buses in EngineBus order. Row 0 (mode 0) enables general, 3D,
    // high-rate general and AC3. Row 1 (modes 1 and 2) enables all but the three high-rate buses.
    // Row 2 (mode 4) is the same as row 1 without the eight-channel bus.
    static constexpr int32_t kEnables[3][kBusCount] = {{1, 0, 0, 0, 0, 1, 1, 0, 0, 1},
                                                       {1, 1, 1, 1, 1, 1, 0, 0, 0, 1},
                                                       {1, 1, 0, 1, 1, 1, 0, 0, 0, 1}};
    // Mode 0 maps to row 0, mode 4 to row 2, and modes 1 and 2 to row 1.
    const int32_t row = m == 0 ? 0 : m == 4 ? 2 : 1;
    for (int32_t i = 0; i < kBusCount; ++i) enabled[i] = kEnables[row][i];

    if (chainA.Init() != 0 || chainB.Init() != 0) return kEngineFailure;
    // The output stages are built for the current format, which is 48000 Hz stereo until SetFormat
    // changes it.
    const int32_t s = output.Build(mixOps, mode, outputChannels, outputRate);
    // A volume control made in another mode takes this mode's layout.
    if (s == kEngineOk && output.Volume() != nullptr) output.Volume()->SetLayout(mode == 1 || mode == 2 ? 1 : 0);
    // Marks the effects state stale, so the next BeginPass recomputes effectsActive.
    effectsDirty = 1;
    return s;
}

int32_t CMixerEngine::SetFormat(int32_t rate, int32_t bits, int32_t channels, uint32_t mask) {
    // A format change needs every bus empty; otherwise it returns 6 and nothing changes.
    if (!IsIdle()) return kEngineInvalidState;
    // Everything that can refuse the format is checked or built before any
    // bus changes, so a refused format leaves the engine as it was.
    if (!validOutputRate(rate) || !validOutputChannels(channels) || (bits != 16 && bits != 32))
        return kEngineUnsupported;
    {
        // Refusals that depend on the mode are decided before anything is built.
        const int32_t s = CheckModeFormat(rate, channels);
        if (s != kEngineOk) return s;
    }
    // Examples: 44100 stays 44100, 48000 stays 48000, and both 96000 and 192000 become 48000.
    const int32_t internal = rate <= 48000 ? rate : 48000;
    CSampleRateConverter* fresh[4] = {nullptr, nullptr, nullptr, nullptr};
    // Converters for all four channel counts are built up front, each from the internal rate to
    // the output rate. If any build fails, the new ones are deleted and the old ones stay.
    for (int32_t i = 0; i < 4; ++i) {
        const int32_t s =
            createSampleRateConverter(2 * (i + 1), internal, rate, kSrcQualityFir, kFmtWordFloat32, stagingArea,
                                      &fresh[i]);
        if (s != kEngineOk) {
            for (CSampleRateConverter* c : fresh) delete c;
            return s;
        }
    }
    {
        // The AC3 bus takes 6 channels in modes other than 0. It is the last check that can still
        // refuse, so it comes before anything is stored.
        const int32_t s = busAc3.SetFormat(internal, bits, mode != 0 ? 6 : channels, mask);
        if (s != kEngineOk) {
            for (CSampleRateConverter* c : fresh) delete c;
            return s;
        }
    }
    channelMask = mask;
    outputChannels = channels;
    outputRate = rate;
    bytesPerSample = bits / 8;
    internalRate = internal;
    // The statuses of these bus format calls are not checked. The high-rate buses run at the full
    // output rate, while the rest use the internal rate.
    busStereo.SetFormat(internal, bits, 2, mask);
    busGeneral.SetFormat(internal, bits, channels, mask);
    busSixChannel.SetFormat(internal, bits, 6, mask);
    busEightChannel.SetFormat(internal, bits, 8, mask);
    bus3D.SetFormat(internal, bits, channels, mask);
    busSpecial.SetFormat(internal, bits, channels, mask);
    busHighRateGeneral.SetFormat(rate, bits, channels, mask);
    busHighRateStereo.SetFormat(rate, bits, 2, mask);
    busHighRateSpecial.SetFormat(rate, bits, channels, mask);

    // For example, 96000/48000 gives 2, 192000/48000 gives 4, and 44100/44100 gives 1.
    rateRatio = rate / internal;
    for (int32_t i = 0; i < 4; ++i) {
        // The old converters are deleted only now that their replacements exist.
        delete upConverters[i];
        upConverters[i] = fresh[i];
    }
    upConverter = upConverters[converterSlot(channels)];

    int32_t chA = channels, chB = channels;
    // Both chains start at the output channel count; GetEffectChannelLayout may change either
    // value.
    GetEffectChannelLayout(&chA, &chB);
    if (chainA.SetSampleRate(internal) != 0 || chainB.SetSampleRate(internal) != 0 || chainA.SetChannels(chA) != 0 ||
        chainB.SetChannels(chB) != 0)
        return kEngineFailure;

    // Entering mode 1 or 2 resets the speaker word to that mode's bit; SetSpeakerFlags below
    // applies it.
    if (mode == 1) speakerFlags = 32;
    if (mode == 2) speakerFlags = 64;
    if (mode != 0 && FormatModeModules() != kEngineOk) return kEngineFailure;

    output.SetFormat(internal, rate, channels);
    positionedLimiter.Let();
    reverbLimiter.Let();

    // effectsActive is computed right away rather than at the next BeginPass, so the high-rate
    // buses are set for it before any render.
    effectsDirty = 0;
    effectsActive = ComputeEffectsActive() ? 1 : 0;
    if (effectsActive != 0) UpdateHighRateBuses();

    if (mode == 1 || mode == 2) {
        if (SetSpeakerFlags(speakerFlags) != kEngineOk) return kEngineFailure;
        SetDecoderMode(decoderMode);
    }
    return kEngineOk;
}

bool CMixerEngine::ComputeEffectsActive() const {
    // Effects count as active when chain A has any stage on, when the output high-pass is on, or
    // in any mode other than 0. Chain B is not consulted.
    return chainA.IsReverbEnabled() != 0 || chainA.IsVoiceSuppressionActive() || chainA.IsEqualiserActive() ||
           chainA.IsPitchActive() || mode != 0 || output.HighPassActive();
}

void CMixerEngine::UpdateHighRateBuses() {
    // A ratio of 1 means the output is at most 48000 Hz, so the high-rate buses keep the format
    // SetFormat gave them.
    if (rateRatio == 1) return;
    // For example, at a 192000 Hz output with effects on, these buses drop to 48000 Hz; when
    // effects turn off, they return to 192000.
    const int32_t rate = effectsActive != 0 ? 48000 : outputRate;
    const int32_t bits = bytesPerSample * 8;
    busHighRateGeneral.Reformat(rate, bits, outputChannels, channelMask);
    busHighRateSpecial.Reformat(rate, bits, outputChannels, channelMask);
    busHighRateStereo.Reformat(rate, bits, 2, channelMask);
}

// ---------------------------------------------------------------- voices

int32_t CMixerEngine::IsIdle() const {
    // The engine is idle only when every bus, enabled or not, is empty.
    for (const CMixBus* b : buses_)
        if (!b->IsEmpty()) return 0;
    return 1;
}

int32_t CMixerEngine::VoiceCount() const {
    int32_t n = 0;
    for (const CMixBus* b : buses_) n += b->VoiceCount();
    return n;
}

int32_t CMixerEngine::Validate() const {
    // Before Init creates the lists, there is nothing to check and the result is 0.
    if (playingVoices == nullptr || stoppedVoices == nullptr) return kEngineOk;
    bool bad = false;
    playingVoices->ForEach<CVoiceElement>([&](CVoiceElement* v) { bad |= v->state != kVoicePlaying; });
    stoppedVoices->ForEach<CVoiceElement>([&](CVoiceElement* v) { bad |= v->state != kVoiceStopped; });
    // Each attached voice must sit on exactly one of the two lists, so their counts must add up to
    // the buses' total.
    if (playingVoices->Count() + stoppedVoices->Count() != VoiceCount()) bad = true;
    return bad ? kEngineFailure : kEngineOk;
}

int32_t CMixerEngine::ChooseBusAndAdd(CVoiceElement* voice, int32_t* want3D, int32_t reroute) {
    // AC3 S/PDIF voices go to the AC3 bus whenever it is enabled. Its status is returned as it is,
    // with no fallback to another bus.
    if (voice->FormatTag() == kWaveFormatAc3Spdif && BusEnabled(kBusAc3))
        return busAc3.AddVoice(voice, want3D, reroute);
    if (*want3D != 0 && BusEnabled(kBus3D)) {
        // If the 3D bus refuses, *want3D is cleared and the voice falls through to the 2D buses.
        if (bus3D.AddVoice(voice, want3D, reroute) == kEngineOk) return kEngineOk;
        *want3D = 0;
    }
    const bool highRate = IsHighRate(voice->sampleRate);
    const int32_t ch = voice->Channels();
    CMixBus* target = nullptr;
    // The special flag takes priority over the channel count; with no special bus enabled, the
    // voice falls back to the rules below.
    if (voice->special != 0) {
        if (highRate && BusEnabled(kBusHighRateSpecial)) target = &busHighRateSpecial;
        else if (BusEnabled(kBusSpecial)) target = &busSpecial;
    }
    if (target == nullptr) {
        // Only stereo voices have a high-rate bus of their own. Six- and eight-channel voices use
        // their internal-rate buses whatever their rate.
        if (ch == 2) {
            if (highRate && BusEnabled(kBusHighRateStereo)) target = &busHighRateStereo;
            else if (BusEnabled(kBusStereo)) target = &busStereo;
        } else if (ch == 6 && BusEnabled(kBusSixChannel)) {
            target = &busSixChannel;
        } else if (ch == 8 && BusEnabled(kBusEightChannel)) {
            target = &busEightChannel;
        }
    }
    // The general buses are the last resort. For example, a six-channel 96000 Hz voice in mode 0
    // finds the six-channel bus disabled and lands on the high-rate general bus.
    if (target == nullptr) {
        if (highRate && BusEnabled(kBusHighRateGeneral)) target = &busHighRateGeneral;
        else if (BusEnabled(kBusGeneral)) target = &busGeneral;
        else return kEngineFailure;
    }
    return target->AddVoice(voice, want3D, reroute);
}

int32_t CMixerEngine::AttachVoice(CVoiceElement* voice, int32_t* want3D, int32_t reroute) {
    Validate();
    if (voice == nullptr) return kEngineNullVoice;
    // This check runs before the format checks, so a full engine returns 7 even for a bad format.
    if (VoiceCount() >= kMaxEngineVoices) return kEngineVoiceLimit;
    const WaveFormatEx& f = voice->format.format;
    if (f.formatTag != kWaveFormatAc3Spdif && !isMixableFormat(f)) return kEngineInvalidArg;
    // For example, 2 channels of 16-bit samples need a block alignment of 4.
    if (int32_t(f.blockAlign) != int32_t(f.channels) * (f.bitsPerSample / 8)) return kEngineUnsupported;
    if (!isSupportedChannelCount(f.channels)) return kEngineUnsupported;
    int32_t local = 0;
    // ChooseBusAndAdd always writes through want3D, so a null pointer is replaced with a local.
    if (want3D == nullptr) want3D = &local;
    const int32_t s = ChooseBusAndAdd(voice, want3D, reroute);
    if (s != kEngineOk) return s;
    // A newly attached voice starts on the stopped list. If no list node is free, the bus add is
    // undone and 4 is returned.
    if (!stoppedVoices->PushBack(voice)) {
        voice->bus->Remove(voice);
        return kEngineNoMemory;
    }
    Validate();
    return kEngineOk;
}

int32_t CMixerEngine::Play(CVoiceElement* voice) {
    Validate();
    // A null voice gives 6 here, unlike Detach, which gives 5.
    if (voice == nullptr) return kEngineInvalidState;
    // A voice without a bus can only be a pending one; RememberIfPending records the state it
    // should return in.
    if (voice->bus == nullptr) return RememberIfPending(voice, kVoicePlaying);
    if (voice->state == kVoicePlaying) return kEngineOk;
    // Take the list node first so a failure changes nothing.
    if (!playingVoices->PushBack(voice)) return kEngineNoMemory;
    const int32_t s = voice->bus->Play(voice);
    if (s != kEngineOk) {
        playingVoices->Remove(voice);
        return s;
    }
    // The voice leaves the stopped list only after the bus has accepted the play, so either
    // failure path leaves both lists as they were.
    stoppedVoices->Remove(voice);
    return kEngineOk;
}

int32_t CMixerEngine::Pause(CVoiceElement* voice) {
    Validate();
    if (voice == nullptr) return kEngineInvalidState;
    if (voice->bus == nullptr) return RememberIfPending(voice, kVoiceStopped);
    if (voice->state == kVoiceStopped) return kEngineOk;
    // Mirrors Play: the list node is taken first, the bus is asked, and only then does the voice
    // leave the playing list.
    if (!stoppedVoices->PushBack(voice)) return kEngineNoMemory;
    const int32_t s = voice->bus->Pause(voice);
    if (s != kEngineOk) {
        stoppedVoices->Remove(voice);
        return s;
    }
    playingVoices->Remove(voice);
    return kEngineOk;
}

void CMixerEngine::RemoveFromEngineLists(CVoiceElement* voice) {
    playingVoices->Remove(voice);
    stoppedVoices->Remove(voice);
}

int32_t CMixerEngine::Detach(CVoiceElement* voice) {
    if (voice == nullptr) return kEngineNullVoice;
    // A pending voice leaves the pending list here, and then returns 6 because it has no bus.
    if (voice->state == kVoiceDetached && pendingVoices != nullptr) pendingVoices->Remove(voice);
    if (voice->bus == nullptr) return kEngineInvalidState;
    Validate();
    // The bus drops the voice first, then the engine's lists do.
    voice->bus->Remove(voice);
    RemoveFromEngineLists(voice);
    Validate();
    return kEngineOk;
}

int32_t CMixerEngine::RememberIfPending(CVoiceElement* voice, int32_t state) {
    if (voice->state != kVoiceDetached || pendingVoices == nullptr || !pendingVoices->Contains(voice))
        return kEngineInvalidState;
    // The state is only stored; BeginPass plays the voice if it is attached again with
    // kVoicePlaying remembered.
    voice->rememberedState = state;
    return kEngineOk;
}

bool CMixerEngine::AddPending(CVoiceElement* voice, int32_t remembered) {
    RemoveFromEngineLists(voice);
    voice->rememberedState = remembered;
    // A voice already waiting is not pushed twice, but its remembered state is still updated.
    if (pendingVoices->Contains(voice)) return true;
    return pendingVoices->PushBack(voice);
}

int32_t CMixerEngine::RequestVoice3D(CVoiceElement* voice) {
    // This only marks the voice, so the move happens at the next ApplyPending. A voice already on
    // the 3D bus, or with 3D off, is left alone, and the result is always 0.
    if (voice != nullptr && voice->bus != &bus3D && voice->mode3D != kVoice3DOff) {
        voice->moveTo3D = 1;
        pending3D = 1;
    }
    return kEngineOk;
}

int32_t CMixerEngine::RequestVoice2D(CVoiceElement* voice) {
    // The opposite condition: only a voice on the 3D bus whose 3D is now off gets marked.
    if (voice != nullptr && voice->bus == &bus3D && voice->mode3D == kVoice3DOff) {
        voice->moveTo2D = 1;
        pending2D = 1;
    }
    return kEngineOk;
}

int32_t CMixerEngine::MoveVoiceFrom3D(CVoiceElement* voice) {
    if (voice->state == kVoiceDetached) return kEngineInvalidState;
    // A voice not on the 3D bus needs no move.
    if (voice->bus != &bus3D) return kEngineOk;
    const int32_t former = voice->state;
    Detach(voice);
    int32_t flag = 0;
    // Re-attaches with 3D not wanted and reroute set, so ChooseBusAndAdd picks a 2D bus.
    const int32_t s = AttachVoice(voice, &flag, 1);
    // The retry of a voice waiting for memory attaches it by its 3D flag: it
    // must come back off the 3D bus, where its 3D, off, would leave it silent.
    if (s == kEngineNoMemory) voice->is3D = 0;
    return FinishMove(voice, former, s);
}

int32_t CMixerEngine::FinishMove(CVoiceElement* voice, int32_t former, int32_t status) {
    // The pending list keeps the former state, so BeginPass can restore play when memory allows.
    if (status == kEngineNoMemory) AddPending(voice, former);
    if (status != kEngineOk) return status;
    if (former == kVoicePlaying) Play(voice);
    // The gains are recomputed only for a voice that has a supermix.
    if (voice->supermix != nullptr) {
        voice->RecomputeGains();
        voice->MarkGainsDirty();
    }
    return kEngineOk;
}

int32_t CMixerEngine::MoveVoiceTo3D(CVoiceElement* voice) {
    if (voice->state == kVoiceDetached) return kEngineInvalidState;
    const int32_t former = voice->state;
    Detach(voice);
    int32_t flag = 1;
    // First tries with 3D wanted. If that attach returns an error, it retries once for a 2D bus.
    int32_t s = AttachVoice(voice, &flag, 1);
    if (s != kEngineOk) {
        flag = 0;
        s = AttachVoice(voice, &flag, 1);
    }
    if (s == kEngineNoMemory) AddPending(voice, former);
    if (s != kEngineOk) return s;
    if (former == kVoicePlaying) Play(voice);
    if (voice->engine3D != nullptr) voice->RecomputeGains();
    return kEngineOk;
}

int32_t CMixerEngine::MoveVoiceForRate(CVoiceElement* voice, int32_t rate, int32_t quality) {
    if (voice->state == kVoiceDetached) return kEngineInvalidState;
    const int32_t former = voice->state;
    Detach(voice);
    // AddAtRate chooses how to attach and calls back into AttachVoice with the engine's reroute
    // flag. Its status then goes to FinishMove, like the other moves.
    return FinishMove(voice, former,
                      voice->AddAtRate(rate, quality, [&](int32_t* want3D) { return AttachVoice(voice, want3D, 1); }));
}

// ---------------------------------------------------------------- cycle

void CMixerEngine::BeginPass() {
    if (pendingVoices != nullptr && !pendingVoices->Empty()) {
        CVoiceElement* retry[kMaxVoicesVisited];
        int32_t n = 0;
        // At most 128 voices are taken per pass; any beyond that stay on the list for the next
        // pass.
        while (n < kMaxVoicesVisited && !pendingVoices->Empty())
            retry[n++] = static_cast<CVoiceElement*>(pendingVoices->PopFront());
        CVoiceElement* again[kMaxVoicesVisited];
        int32_t m = 0;
        for (int32_t i = 0; i < n; ++i) {
            CVoiceElement* v = retry[i];
            // Each voice is retried on the kind of bus its 3D flag names.
            int32_t flag = v->is3D;
            const int32_t s = AttachVoice(v, &flag, 1);
            if (s == kEngineOk) {
                if (v->rememberedState == kVoicePlaying) Play(v);
            } else if (s == kEngineNoMemory) {
                again[m++] = v;
            }
        }
        // Nodes were just given back by PopFront, so these pushes reuse them.
        for (int32_t i = 0; i < m; ++i) pendingVoices->PushBack(again[i]);
    }
    static constexpr int32_t kOrder[kBusCount] = {kBusStereo,         kBusGeneral,         kBusSixChannel,
                                                  kBusEightChannel,   kBus3D,              kBusHighRateGeneral,
                                                  kBusHighRateStereo, kBusSpecial,         kBusHighRateSpecial,
                                                  kBusAc3};
    // Each bus applies its queued voice changes before the effects state is recomputed.
    for (int32_t i : kOrder) buses_[i]->ApplyVoiceChanges();
    // A change in whether effects are active moves the high-rate buses between 48000 Hz and the
    // output rate.
    if (effectsDirty != 0) {
        const int32_t before = effectsActive;
        effectsActive = ComputeEffectsActive() ? 1 : 0;
        effectsDirty = 0;
        if (effectsActive != before) UpdateHighRateBuses();
    }
}

void CMixerEngine::ApplyPending() {
    CVoiceElement* voices[kMaxVoicesVisited];
    // Collects voices whose given flag is set from both lists, clearing the flag, into a snapshot,
    // because the moves change these lists.
    auto collect = [&](int32_t CVoiceElement::*flag) {
        int32_t n = 0;
        for (const CPtrList* list : {playingVoices, stoppedVoices})
            list->ForEach<CVoiceElement>([&](CVoiceElement* v) {
                if (v->*flag != 0 && n < kMaxVoicesVisited) {
                    v->*flag = 0;
                    voices[n++] = v;
                }
            });
        return n;
    };
    // Moves off the 3D bus run before moves onto it.
    if (pending2D != 0 && playingVoices != nullptr) {
        pending2D = 0;
        const int32_t n = collect(&CVoiceElement::moveTo2D);
        for (int32_t i = 0; i < n; ++i) MoveVoiceFrom3D(voices[i]);
    }
    if (pending3D != 0 && playingVoices != nullptr) {
        pending3D = 0;
        const int32_t n = collect(&CVoiceElement::moveTo3D);
        for (int32_t i = 0; i < n; ++i) MoveVoiceTo3D(voices[i]);
    }
    static constexpr int32_t kOrder[kBusCount] = {kBusStereo,         kBusGeneral,         kBusSixChannel,
                                                  kBusEightChannel,   kBus3D,              kBusHighRateGeneral,
                                                  kBusHighRateStereo, kBusSpecial,         kBusHighRateSpecial,
                                                  kBusAc3};
    for (int32_t i : kOrder) buses_[i]->ApplyPendingUpdates();

    // The reverbs redesign as their properties are set; nothing waits here.
    for (int32_t i = 0; i < 40; ++i)
        if (chainA.TakeEqualiserDirty(i)) chainA.UpdateEqualiserBand(i);
    output.ApplyPending();
    chainA.UpdatePitch();
    chainA.UpdateVoiceSuppressor();
    chainA.ResetLimiters();
}

// Nothing is left to do at the end of a pass.
void CMixerEngine::EndPass() {}

uint32_t CMixerEngine::Render(void* out, uint32_t* bytes) {
    // Without a byte count there is nothing to report, so nothing is written.
    if (bytes == nullptr) return 0;
    // Before SetFormat there is no up-converter, so a render gives 0 bytes.
    if (out == nullptr || upConverter == nullptr) {
        *bytes = 0;
        return 0;
    }
    uint32_t written = 0;
    // Modes 1 and 2 decode and mode 4 upmixes. Mode 0 takes the effects path only while
    // effectsActive is set.
    if (mode == 1 || mode == 2) written = RenderDecoding(out, *bytes);
    else if (mode == 4) written = RenderUpmix(out, *bytes);
    else written = effectsActive != 0 ? RenderEffects(out, *bytes) : RenderPlain(out, *bytes);
    *bytes = written;
    return written;
}

// ---------------------------------------------------------------- front-end helpers

C3DListenerParams* CMixerEngine::GetListenerParams() { return bus3D.ListenerParams(); }

// The 3D bus picks up the new listener values on its next update.
void CMixerEngine::MarkListenerDirty() { bus3D.listenerChanged = 1; }

int32_t CMixerEngine::SetMasterVolume(int32_t channel, int32_t* level) { return output.SetMasterVolume(channel, level); }

int32_t CMixerEngine::SetMasterBypass(int32_t flag) { return output.SetMasterBypass(flag); }

int32_t CMixerEngine::SetListenerPropertyA(int32_t id, const void* value) {
    return chainA.SetReverbProperties(id, value);
}

int32_t CMixerEngine::GetListenerPropertyA(int32_t id, void* out) {
    // A null output pointer gives 6 and an id above 16 gives 7, both before the chain is asked.
    if (out == nullptr) return kEngineInvalidState;
    if (id > 16) return kUnknownProperty;
    return chainA.GetReverbProperties(id, out);
}

int32_t CMixerEngine::SetListenerPropertyB(int32_t id, const void* value) {
    const int32_t s = chainB.SetReverbProperties(id, value);
    // Only a successful set switches chain B's reverb on; a failed one leaves it as it was.
    if (s == 0) chainB.SetReverbEnabled(1);
    return s;
}

int32_t CMixerEngine::GetListenerPropertyB(int32_t id, void* out) {
    if (out == nullptr) return kEngineInvalidState;
    if (id > 16) return kUnknownProperty;
    return chainB.GetReverbProperties(id, out);
}

int32_t CMixerEngine::SetEqualiserParameterA(int32_t index, const int32_t* value) {
    const int32_t s = chainA.SetEqualiserParameter(index, value);
    // Marked dirty even when the set fails, since recomputing the effects state then changes
    // nothing.
    effectsDirty = 1;
    return s;
}

int32_t CMixerEngine::GetEqualiserParameterA(int32_t id, int32_t* out) {
    if (out == nullptr) return kEngineInvalidState;
    // An id above 39 gives 10.
    if (id > 39) return kEngineOutOfRange;
    return chainA.GetEqualiserParameter(id, out);
}

int32_t CMixerEngine::SetVoiceSuppressionA(int32_t value) {
    // Each chain A setter marks the effects state dirty, because these stages decide whether the
    // effects path runs.
    effectsDirty = 1;
    return chainA.SetVoiceSuppression(value);
}

int32_t CMixerEngine::GetVoiceSuppressionA() const { return chainA.GetVoiceSuppression(); }

int32_t CMixerEngine::SetPitchStepA(int32_t step) {
    effectsDirty = 1;
    return chainA.SetPitchStep(step);
}

int32_t CMixerEngine::GetPitchStepA() const { return chainA.GetPitchStep(); }

int32_t CMixerEngine::SetReverbEnabledA(int32_t on) {
    effectsDirty = 1;
    return chainA.SetReverbEnabled(on);
}

// Chain B plays no part in ComputeEffectsActive, so nothing is marked dirty here.
int32_t CMixerEngine::SetReverbEnabledB(int32_t on) { return chainB.SetReverbEnabled(on); }


} // namespace mrv
