// A mix bus: the voices mixed at one sample rate into one channel layout.
// Each voice gets a chain when it joins (format converter, then a
// channel-matrix mixer or a 3D engine); voices of equal rate, quality and
// chain format share a sample-rate-converter group; Render sums the groups
// into a block of 32-bit samples at the bus rate and layout.
//
// Contract:
// - Output scale: 32-bit integers on a 24-bit scale (a full-scale 16-bit
//   sample s arrives as s x 256), frames x channels samples, interleaved.
// - At most 480 frames per Render; all memory is the engine's work memory
//   (views set by Init), so rendering allocates nothing but list nodes.
// - Deferred changes: voices mark themselves and the bus dirty; the engine
//   calls ApplyVoiceChanges (BeginPass) and ApplyPendingUpdates
//   (ApplyPending) to carry them out. A voice that cannot be re-added for
//   lack of memory waits on the engine's pending list, detached.
// - Threading: none; the caller's context lock covers every call.
// Status codes: engine_status.h.
#pragma once

#include <cstdint>

#include "audio/engine/engine_status.h"
#include "audio/engine/params3d.h"
#include "audio/engine/ptr_list.h"

namespace mrv {

class CVoiceElement;
class CSrcGroup;
class CMixerEngine;
class CMixOps;
class CSampleRateConverter;

class CMixBus {
public:
    CMixBus();
    virtual ~CMixBus();
    CMixBus(const CMixBus&) = delete;
    CMixBus& operator=(const CMixBus&) = delete;

    // Builds the voice's chain and puts it, stopped, into a group. 0; 6 voice
    // not detached; 2 format tag; 3 block alignment or channel count; 4 no
    // memory; or a chain factory's status. *want3D is cleared when no 3D
    // engine could be made. reroute keeps the voice's gain-matrix cells.
    virtual int32_t AddVoice(CVoiceElement* voice, int32_t* want3D, int32_t reroute);
    // 0 (also when already in the state), 4 no list node, 6 detached.
    virtual int32_t Play(CVoiceElement* voice);
    virtual int32_t Pause(CVoiceElement* voice);
    // 0 (also for a detached voice), 5 null voice.
    virtual int32_t Remove(CVoiceElement* voice);
    virtual int32_t Request3D(CVoiceElement* voice);
    virtual int32_t Request2D(CVoiceElement* voice);
    // Frames the bus can render of `wanted` (at most 480); *any = 1 when a
    // group has data.
    virtual int32_t FramesAvailable(int32_t wanted, int32_t* any);
    // Fills out with *frames x channels samples (24-bit scale).
    virtual void Render(int32_t* out, int32_t* frames);
    // Only while empty (6); channels 2/4/6/8, rate 44100/48000/96000/192000,
    // bits 16 or 32 (else 3).
    virtual int32_t SetFormat(int32_t rate, int32_t bits, int32_t channels, uint32_t mask);
    virtual bool IsEmpty() const;
    virtual int32_t VoiceCount() const;
    virtual void ApplyVoiceChanges();
    virtual void ApplyPendingUpdates();
    // 8 null engine; 4 no memory (the engine is forgotten).
    virtual int32_t Init(CMixerEngine* engine);
    // 0 or 8 when the group and bus lists disagree.
    virtual int32_t Validate() const;

    // Re-adds the voice with / without a 3D engine, playing again if it was.
    int32_t EnableVoice3D(CVoiceElement* voice);
    int32_t DisableVoice3D(CVoiceElement* voice);
    // Sets the voice's change flag and the voice-changes flag of every bus
    // of the engine.
    void MarkVoiceChanged(CVoiceElement* voice);
    // Voices of this bus that have a 3D engine.
    int32_t Count3DVoices() const;
    // Hands the shared 3D scratch to every 3D engine of the bus.
    void SetScratchForAll(void* scratch, int32_t size);
    // Changes the format keeping the voices (re-added, playing ones played).
    int32_t Reformat(int32_t rate, int32_t bits, int32_t channels, uint32_t mask);

    CMixerEngine* Engine() const { return engine; }
    int32_t Channels() const { return channels; }
    int32_t Rate() const { return sampleRate; }

    // ---- fields ----
    int32_t sampleRate = 48000;
    uint32_t channelMask = 0;
    int32_t channels = 2;
    int32_t bytesPerSample = 2;
    CPtrList* activeGroups = nullptr;
    CPtrList* idleGroups = nullptr;
    CPtrList* playing = nullptr;
    CPtrList* stopped = nullptr;
    int32_t listenerChanged = 0;
    int32_t request3DPending = 0;
    int32_t request2DPending = 0;
    int32_t obstructionDirty = 0;
    int32_t occlusionDirty = 0;
    int32_t dirty3D = 0;
    int32_t gainsDirty = 0;
    int32_t voiceChangesPending = 0;
    int32_t reselectHrtf = 0;
    float speakers[8][3] = {};
    CMixOps* mixOps = nullptr;
    uint32_t cpuWord = 0;
    CMixerEngine* engine = nullptr;
    int32_t* intAcc = nullptr;
    float* floatAcc = nullptr;
    int32_t* scratch3D[2] = {nullptr, nullptr};
    C3DListenerParams listenerParams;
    int32_t* convScratch = nullptr;
    void* staging = nullptr;
    int32_t hrtfSet = 1;
    void* shared3DScratch = nullptr;
    int32_t shared3DScratchSize = 0;

    // The bus's listener block (the context's on the 3D bus).
    C3DListenerParams* ListenerParams() { return &listenerParams; }

protected:
    // Removes and re-adds a voice (its reroute / 3D flags as given), playing
    // it again when it was; an add that fails with 4 parks it on the
    // engine's pending list with its former state.
    int32_t Readd(CVoiceElement* voice, int32_t want3D, int32_t reroute);
    // Re-adds a voice at a new rate and quality (reroute, its 3D flag). A
    // pair that no converter serves keeps the voice at its former rate and
    // quality rather than dropping it.
    int32_t ReaddAt(CVoiceElement* voice, int32_t rate, int32_t quality);
    // Finishes a re-add that returned status: a voice that was playing plays
    // again. One that cannot be added or played again for lack of memory
    // waits on the engine's pending list; one refused for another reason
    // leaves the engine's lists too, so they never hold a detached voice.
    int32_t Restore(CVoiceElement* voice, int32_t former, int32_t status);
    CSrcGroup* FindGroup(const CVoiceElement* voice) const;
    void RenderGroup(CSrcGroup* group, int32_t frames);

    bool anyFloat_ = false;
    bool positioned_ = false; // the engine's 3D bus: its groups limit their sums
    bool highRate_ = false;   // one of the engine's high-rate buses (its voices at 96 or 192 kHz)
};

} // namespace mrv
