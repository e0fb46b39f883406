/*
 * Mixes a bus's voices into the engine's shared accumulators. Each voice sits in a
 * sample-rate-conversion group keyed by input rate, quality and accepted format. The bus keeps two
 * views of the same voices: its own playing and stopped lists, and each group's lists. Every
 * change of state updates both views together and rolls back on allocation failure. Groups with a
 * playing voice sit in the active list and the others in the idle list. Changes to rate, quality,
 * 3D mode and 3D algorithm are only flagged, then applied later by removing and re-adding the
 * voice and restoring its former play state. A render calls FramesAvailable first, whose per-group
 * frame counts RenderGroup reads, then Render.
 */
#include "audio/convert/format_converter.h"
#include "audio/convert/mix_ops.h"
#include "audio/convert/sample_rate_converter.h"
#include "audio/convert/supermix.h"
#include "audio/primitives/cpu_features.h"
#include "audio/engine/bus.h"

#include <cstring>
#include <initializer_list>

#include "audio/effects/effects.h"
#include "audio/engine/bus_saturate.h"
#include "audio/engine/bus_support.h"
#include "audio/engine/mixer_engine.h"
#include "audio/engine/src_group.h"
#include "audio/engine/voice_element.h"

namespace mrv {

namespace {

// Speaker unit vectors (x right, y up, z ahead) in channel order; a 4-channel
// layout takes front left, front right, back left, back right.
constexpr float kSpeakerVectors[8][3] = {
    {-0.7071f, 0.0f, 0.7071f},  {0.7071f, 0.0f, 0.7071f},  {0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 0.0f},
    {-0.7071f, 0.0f, -0.7071f}, {0.7071f, 0.0f, -0.7071f}, {-1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f},
};

// At most 480 output frames per render; FramesAvailable and Render both clamp to it, and each
// voice's available input is capped at it too.
constexpr int32_t kMaxBusFrames = 480;
// Starting bound on a group's input frames; each playing voice can only lower it.
constexpr int32_t kGroupInputFrames = 240;
// Size of the stack arrays that snapshot voices; the snapshot loops visit only the first 128
// voices of a bus.
constexpr int32_t kMaxVoicesVisited = 128;

// The only rates and channel counts SetFormat accepts; any other gives kEngineUnsupported.
bool validRate(int32_t rate) { return rate == 44100 || rate == 48000 || rate == 96000 || rate == 192000; }
bool validBusChannels(int32_t ch) { return ch == 2 || ch == 4 || ch == 6 || ch == 8; }

// Both bits of 0x80200000: plain interleaved float frames.
bool producesFloat(uint32_t word) { return mrvFormatCovers(word, kFmtValid | kFmtFloat); }

// Copies the items of a voice list, because re-adding voices changes it.
int32_t snapshot(const CPtrList* list, CVoiceElement** out, int32_t room) {
    int32_t n = 0;
    for (CListNode* node = list->First(); node != nullptr && n < room; node = CPtrList::Next(node))
        out[n++] = static_cast<CVoiceElement*>(node->item);
    return n;
}

} // namespace

CMixBus::CMixBus() = default;

CMixBus::~CMixBus() {
    // Voices are not owned: detach whatever is still listed so no voice keeps
    // a pointer into a destroyed bus.
    if (playing != nullptr && stopped != nullptr) {
        while (!playing->Empty()) Remove(static_cast<CVoiceElement*>(playing->First()->item));
        while (!stopped->Empty()) Remove(static_cast<CVoiceElement*>(stopped->First()->item));
    }
    // Remove deletes a group once its last voice leaves, so the voice lists are emptied before any
    // list is deleted.
    delete activeGroups;
    delete idleGroups;
    delete playing;
    delete stopped;
    delete mixOps;
    // The 3D scratch block belongs to the bus; voices' 3D engines only hold its address.
    mrvFreeAligned(shared3DScratch);
}

// Binds the bus to its engine and reads its role from which engine member it is. Lists are created
// on the first call only, with nodes drawn from the engine's shared pools: groupNodes for groups,
// voiceNodes for voices. On any allocation failure engine is cleared, so AddVoice then refuses
// with kEngineInvalidState.
int32_t CMixBus::Init(CMixerEngine* e) {
    if (e == nullptr) return kEngineFailure;
    engine = e;
    // Only the 3D bus runs its groups' limiters in RenderGroup.
    positioned_ = this == &e->bus3D;
    // Read by ApplyVoiceChanges, which hands voices of other rates to the engine instead of
    // re-adding them here.
    highRate_ = this == &e->busHighRateGeneral || this == &e->busHighRateStereo || this == &e->busHighRateSpecial;
    listenerChanged = 0;
    cpuWord = CpuFeatures().word;
    if (mixOps == nullptr) mixOps = createMixOps();
    if (activeGroups == nullptr) activeGroups = createPtrList(&e->groupNodes);
    if (idleGroups == nullptr) idleGroups = createPtrList(&e->groupNodes);
    if (playing == nullptr) playing = createPtrList(&e->voiceNodes);
    if (stopped == nullptr) stopped = createPtrList(&e->voiceNodes);
    if (mixOps == nullptr || activeGroups == nullptr || idleGroups == nullptr || playing == nullptr ||
        stopped == nullptr) {
        engine = nullptr;
        return kEngineNoMemory;
    }
    // These buffers are the engine's and are shared by every bus, so Render clears what it used
    // before returning.
    intAcc = e->mixBuffers[0];
    floatAcc = reinterpret_cast<float*>(e->mixBuffers[1]);
    scratch3D[0] = e->scratch3D[0];
    scratch3D[1] = e->scratch3D[1];
    convScratch = e->convScratch;
    staging = e->stagingArea;
    return kEngineOk;
}

// Only an empty bus can change format: its groups' converters were built for the old output rate
// and channel count.
int32_t CMixBus::SetFormat(int32_t rate, int32_t bits, int32_t ch, uint32_t mask) {
    if (!IsEmpty()) return kEngineInvalidState;
    if (!validBusChannels(ch) || !validRate(rate) || (bits != 16 && bits != 32)) return kEngineUnsupported;
    sampleRate = rate;
    bytesPerSample = bits / 8;
    channels = ch;
    channelMask = mask;
    // Speaker rows beyond the channel count stay zero.
    std::memset(speakers, 0, sizeof(speakers));
    // With four channels, rows 0, 1, 4 and 5 are used and rows 2 and 3 are skipped; for example,
    // channel 2 takes row 4, {-0.7071, 0, -0.7071}.
    static constexpr int32_t kQuad[4] = {0, 1, 4, 5};
    for (int32_t i = 0; i < ch; ++i) {
        const int32_t s = ch == 4 ? kQuad[i] : i;
        for (int32_t k = 0; k < 3; ++k) speakers[i][k] = kSpeakerVectors[s][k];
    }
    return kEngineOk;
}

bool CMixBus::IsEmpty() const { return VoiceCount() == 0; }

int32_t CMixBus::VoiceCount() const {
    return (playing != nullptr ? playing->Count() : 0) + (stopped != nullptr ? stopped->Count() : 0);
}

// A voice joins a group only when the converter's input rate and quality equal the voice's and the
// converter accepts every bit of the voice's chain format. Active groups are searched before idle
// ones, and groups without a converter are passed over.
CSrcGroup* CMixBus::FindGroup(const CVoiceElement* voice) const {
    for (const CPtrList* list : {activeGroups, idleGroups}) {
        for (CListNode* n = list->First(); n != nullptr; n = CPtrList::Next(n)) {
            auto* g = static_cast<CSrcGroup*>(n->item);
            if (g->converter == nullptr) continue;
            if (int32_t(g->converter->InputRate()) != voice->sampleRate) continue;
            if (g->quality != voice->quality) continue;
            const uint32_t accepted = g->converter->AcceptedFormat();
            if ((voice->chainFormat & accepted) != voice->chainFormat) continue;
            return g;
        }
    }
    return nullptr;
}

// Attaches a detached voice in the stopped state. It builds routing unless reroute is set, then a
// 3D engine with filters or a supermix, then a format converter, and finally joins or creates a
// group. want3D is both input and output: on return it holds whether 3D was obtained. Every later
// failure goes through fail, which releases the chain and leaves the voice detached.
int32_t CMixBus::AddVoice(CVoiceElement* voice, int32_t* want3D, int32_t reroute) {
    Validate();
    if (voice == nullptr) return kEngineNullVoice;
    if (voice->state != kVoiceDetached || voice->bus != nullptr) return kEngineInvalidState;
    if (!isMixableFormat(voice->format.format)) return kEngineInvalidArg;
    const int32_t ch = voice->Channels();
    // Frames must be packed and interleaved: two 16-bit channels need a block align of 4.
    if (voice->BlockAlign() != ch * (voice->BitsPerSample() / 8) || !isSupportedChannelCount(ch))
        return kEngineUnsupported;
    if (engine == nullptr) return kEngineInvalidState;

    voice->bus = this;
    auto fail = [&](int32_t status) {
        voice->ReleaseChain();
        voice->bus = nullptr;
        voice->group = nullptr;
        return status;
    };
    // With reroute set, the voice's existing routing is kept rather than rebuilt.
    if (reroute == 0) {
        const int32_t s = voice->SetupRouting();
        if (s != kEngineOk) return fail(s);
    }
    int32_t local3D = 0;
    if (want3D == nullptr) want3D = &local3D;
    // If the 3D engine cannot be created, the voice falls back to the 2D path instead of failing
    // the add.
    if (*want3D != 0) {
        if (create3DEngine(voice) != kEngineOk) {
            *want3D = 0;
        } else {
            createObstructionFilters(voice);
        }
        if (voice->engine3D != nullptr) {
            const int32_t need = voice->engine3D->GetScratchSize();
            // The shared scratch only grows. A larger block is handed to every existing 3D engine
            // before the old one is freed, so no engine points into freed memory. If the
            // allocation fails, the old block stays in use.
            if (need > shared3DScratchSize) {
                void* block = mrvAllocAlignedTagged(size_t(need), 0, mrvTag("X003"));
                if (block != nullptr) {
                    SetScratchForAll(block, need);
                    mrvFreeAligned(shared3DScratch);
                    shared3DScratch = block;
                    shared3DScratchSize = need;
                }
            }
            if (shared3DScratch != nullptr) voice->engine3D->SetScratch(shared3DScratch, shared3DScratchSize);
        }
    }
    if (*want3D == 0) {
        // A voice that leaves 3D keeps no engine or filters.
        voice->ReleaseChain3D();
        const int32_t s = createSupermix(voice);
        if (s != kEngineOk) return fail(s);
    }
    voice->is3D = *want3D;
    {
        const int32_t s = createFormatConverter(voice, &voice->formatConverter);
        if (s != kEngineOk) return fail(s);
        const int32_t u = voice->UpdateOutputFormat();
        if (u != kEngineOk) return fail(u);
    }
    // 3D voices never keep FIR quality; they drop to quadratic before the group search so
    // FindGroup matches on the lowered quality.
    if (voice->is3D != 0 && voice->quality == kSrcQualityFir) voice->quality = kSrcQualityQuadratic;

    CSrcGroup* group = FindGroup(voice);
    bool newGroup = false;
    if (group == nullptr) {
        group = new (0, mrvTag("X003")) CSrcGroup;
        if (group == nullptr) return fail(kEngineNoMemory);
        const int32_t s = group->Init(voice->sampleRate, channels, sampleRate, voice->quality, voice->chainFormat,
                                      voice->is3D, &engine->voiceNodes, this);
        if (s != kEngineOk) {
            delete group;
            return fail(s);
        }
        newGroup = true;
    }
    // Three insertions follow: the group's stopped list, the idle group list for a new group, and
    // the bus's stopped list. Each failure undoes the earlier ones, so the bus and group views
    // never disagree.
    if (!group->stopped->PushBack(voice)) {
        if (newGroup) delete group;
        return fail(kEngineNoMemory);
    }
    if (newGroup && !idleGroups->PushBack(group)) {
        group->stopped->Remove(voice);
        delete group;
        return fail(kEngineNoMemory);
    }
    if (!stopped->PushBack(voice)) {
        group->stopped->Remove(voice);
        if (newGroup) {
            idleGroups->Remove(group);
            delete group;
        }
        return fail(kEngineNoMemory);
    }
    voice->group = group;
    voice->state = kVoiceStopped;
    // The mixer factory computes a 2D voice's gains; a 3D voice needs its
    // matrix too, or its engine loads zero gains and the voice stays silent
    // until some volume is set.
    if (voice->engine3D != nullptr) voice->RecomputeGains();
    // A new engine starts with no gain and no direction: it gets the voice's
    // 3D state at the next update, as when the voice is re-added for a new
    // rate (AL_PITCH while playing) or quality, which stayed silent until
    // the source next moved.
    if (voice->engine3D != nullptr && voice->mode3D != kVoice3DOff) {
        voice->dirty3D = 1;
        dirty3D = 1;
    }
    return kEngineOk;
}

// Moves a stopped voice to playing in its group's list and in the bus's list; a group whose
// playing list was empty moves from idle to active. New entries are pushed before old ones are
// removed, so a failed push leaves the voice stopped and nothing changed.
int32_t CMixBus::Play(CVoiceElement* voice) {
    if (voice == nullptr || voice->bus != this || voice->state == kVoiceDetached) return kEngineInvalidState;
    if (voice->state == kVoicePlaying) return kEngineOk;
    CSrcGroup* g = voice->group;
    if (g == nullptr) return kEngineInvalidState;
    const bool wasIdle = g->playing->Empty();
    if (!g->playing->PushBack(voice)) return kEngineNoMemory;
    if (!playing->PushBack(voice)) {
        g->playing->Remove(voice);
        return kEngineNoMemory;
    }
    if (wasIdle) {
        g->limiter.Let(); // whatever it kept up with before has gone
        if (!activeGroups->PushBack(g)) {
            g->playing->Remove(voice);
            playing->Remove(voice);
            return kEngineNoMemory;
        }
        idleGroups->Remove(g);
    }
    g->stopped->Remove(voice);
    stopped->Remove(voice);
    voice->state = kVoicePlaying;
    return kEngineOk;
}

// The reverse of Play, with the same push-before-remove order and rollback on each failed push.
int32_t CMixBus::Pause(CVoiceElement* voice) {
    if (voice == nullptr || voice->bus != this || voice->state == kVoiceDetached || voice->group == nullptr)
        return kEngineInvalidState;
    if (voice->state == kVoiceStopped) return kEngineOk;
    CSrcGroup* g = voice->group;
    if (!g->stopped->PushBack(voice)) return kEngineNoMemory;
    if (!stopped->PushBack(voice)) {
        g->stopped->Remove(voice);
        return kEngineNoMemory;
    }
    // A count of 1 means this voice is the group's last player, so the group goes idle.
    if (g->playing->Count() == 1) {
        if (!idleGroups->PushBack(g)) {
            g->stopped->Remove(voice);
            stopped->Remove(voice);
            return kEngineNoMemory;
        }
        activeGroups->Remove(g);
    }
    g->playing->Remove(voice);
    playing->Remove(voice);
    voice->state = kVoiceStopped;
    return kEngineOk;
}

// A voice that is detached or on another bus is left alone and reported as success. A group left
// with no voices is deleted; one that has just lost its last player moves to idle.
int32_t CMixBus::Remove(CVoiceElement* voice) {
    if (voice == nullptr) return kEngineNullVoice;
    if (voice->state == kVoiceDetached || voice->bus != this) return kEngineOk;
    if (CSrcGroup* g = voice->group) {
        const bool wasActive = !g->playing->Empty();
        g->playing->Remove(voice);
        g->stopped->Remove(voice);
        if (g->VoiceCount() == 0) {
            activeGroups->Remove(g);
            idleGroups->Remove(g);
            delete g;
        } else if (wasActive && g->playing->Empty()) {
            // Leaving the active list first gives its node back to the group
            // pool, so joining the idle list takes that node and cannot fail.
            activeGroups->Remove(g);
            idleGroups->PushBack(g);
        }
    }
    playing->Remove(voice);
    stopped->Remove(voice);
    voice->ReleaseChain();
    voice->group = nullptr;
    voice->bus = nullptr;
    voice->state = kVoiceDetached;
    return kEngineOk;
}

// Only flags the voice and the bus; ApplyPendingUpdates performs the switch later.
int32_t CMixBus::Request3D(CVoiceElement* voice) {
    if (voice != nullptr) {
        voice->request3D = 1;
        request3DPending = 1;
    }
    return kEngineOk;
}

int32_t CMixBus::Request2D(CVoiceElement* voice) {
    if (voice != nullptr) {
        voice->request2D = 1;
        request2DPending = 1;
    }
    return kEngineOk;
}

int32_t CMixBus::Count3DVoices() const {
    int32_t n = 0;
    for (const CPtrList* list : {playing, stopped})
        if (list != nullptr) list->ForEach<CVoiceElement>([&](CVoiceElement* v) { n += v->engine3D != nullptr; });
    return n;
}

void CMixBus::SetScratchForAll(void* scratch, int32_t size) {
    for (const CPtrList* list : {playing, stopped})
        list->ForEach<CVoiceElement>([&](CVoiceElement* v) {
            if (v->engine3D != nullptr) v->engine3D->SetScratch(scratch, size);
        });
}

// Sets the pending flag on every bus of the engine, not only this one; each bus then finds the
// flagged voice only if it lists it.
void CMixBus::MarkVoiceChanged(CVoiceElement* voice) {
    voice->voiceChanged = 1;
    if (engine == nullptr) {
        voiceChangesPending = 1;
        return;
    }
    for (int32_t i = 0; i < kBusCount; ++i) engine->Bus(i).voiceChangesPending = 1;
}

// Finishes a remove-and-re-add. On success, a voice that was playing is played again; only
// kEngineNoMemory from Play counts as failure, and then the voice is removed. A memory failure
// passes the voice and its former state to engine->AddPending; any other failure drops it from the
// engine's lists.
int32_t CMixBus::Restore(CVoiceElement* voice, int32_t former, int32_t status) {
    if (status == kEngineOk) {
        if (former != kVoicePlaying || Play(voice) != kEngineNoMemory) return kEngineOk;
        Remove(voice);
        status = kEngineNoMemory;
    }
    if (status == kEngineNoMemory) engine->AddPending(voice, former);
    else engine->RemoveFromEngineLists(voice);
    return status;
}

int32_t CMixBus::Readd(CVoiceElement* voice, int32_t want3D, int32_t reroute) {
    const int32_t former = voice->state;
    Remove(voice);
    int32_t flag = want3D;
    return Restore(voice, former, AddVoice(voice, &flag, reroute));
}

int32_t CMixBus::ReaddAt(CVoiceElement* voice, int32_t rate, int32_t quality) {
    const int32_t former = voice->state;
    Remove(voice);
    // AddAtRate runs the add through the callback, which always keeps the routing.
    const int32_t s = voice->AddAtRate(rate, quality, [&](int32_t* want3D) { return AddVoice(voice, want3D, 1); });
    return Restore(voice, former, s);
}

// Tries a 3D add first and falls back to a 2D add; Restore sees only the last result, and gains
// are recomputed only when an engine resulted.
int32_t CMixBus::EnableVoice3D(CVoiceElement* voice) {
    const int32_t former = voice->state;
    Remove(voice);
    int32_t flag = 1;
    int32_t s = AddVoice(voice, &flag, 1);
    if (s != kEngineOk) {
        flag = 0;
        s = AddVoice(voice, &flag, 1);
    }
    s = Restore(voice, former, s);
    if (s == kEngineOk && voice->engine3D != nullptr) voice->RecomputeGains();
    return s;
}

// A 2D re-add that keeps routing; a resulting supermix gets fresh gains, marked dirty so they load
// at the next update.
int32_t CMixBus::DisableVoice3D(CVoiceElement* voice) {
    const int32_t s = Readd(voice, 0, 1);
    if (s == kEngineOk && voice->supermix != nullptr) {
        voice->RecomputeGains();
        voice->MarkGainsDirty();
    }
    return s;
}

// Flagged voices are collected first because re-adding a voice changes the lists being walked.
void CMixBus::ApplyVoiceChanges() {
    if (voiceChangesPending == 0 || playing == nullptr) return;
    voiceChangesPending = 0;
    CVoiceElement* changed[kMaxVoicesVisited];
    int32_t n = 0;
    for (const CPtrList* list : {playing, stopped})
        for (CListNode* node = list->First(); node != nullptr && n < kMaxVoicesVisited; node = CPtrList::Next(node)) {
            auto* v = static_cast<CVoiceElement*>(node->item);
            if (v->voiceChanged != 0) changed[n++] = v;
        }
    for (int32_t i = 0; i < n; ++i) {
        CVoiceElement* v = changed[i];
        v->voiceChanged = 0;
        if (v->rateChanged != 0) {
            v->rateChanged = 0;
            CSrcGroup* g = v->group;
            // A group holding only this voice retunes its converter in place when the converter
            // supports the new rate, avoiding a re-add; the voice then takes the converter's
            // reported input rate.
            if (g != nullptr && g->VoiceCount() == 1 && g->converter != nullptr &&
                g->converter->IsSupported(uint32_t(v->requestedSampleRate), uint32_t(sampleRate))) {
                g->converter->SetRate(uint32_t(v->requestedSampleRate), uint32_t(sampleRate));
                v->sampleRate = int32_t(g->converter->InputRate());
            } else if (highRate_ && !CMixerEngine::IsHighRate(v->requestedSampleRate)) {
                // A high-rate bus takes its voices at their own rate: one of
                // another rate is the other buses'.
                if (engine->MoveVoiceForRate(v, v->requestedSampleRate, v->requestedQuality) != kEngineOk) continue;
            } else if (ReaddAt(v, v->requestedSampleRate, v->requestedQuality) != kEngineOk) {
                // A failed move or re-add skips the algorithm step for this voice.
                continue;
            }
        } else if (v->quality != v->requestedQuality) {
            if (ReaddAt(v, v->sampleRate, v->requestedQuality) != kEngineOk) continue;
        }
        if (!(v->algorithm3D == v->requestedAlgorithm3D)) {
            // A 2D voice has no engine to rebuild, so it only records the new algorithm.
            if (v->is3D == 0) {
                v->algorithm3D = v->requestedAlgorithm3D;
                continue;
            }
            if (Readd(v, v->is3D, 1) == kEngineOk) v->Commit3D();
        }
    }
}

// Fixed order: 2D requests, then 3D requests, then positions, obstruction, occlusion, gain loads
// and HRTF reselection. The later passes therefore see the engines and filters the mode switches
// produced.
void CMixBus::ApplyPendingUpdates() {
    if (playing == nullptr) return;
    CVoiceElement* voices[kMaxVoicesVisited];
    if (request2DPending != 0) {
        request2DPending = 0;
        int32_t n = snapshot(playing, voices, kMaxVoicesVisited);
        n += snapshot(stopped, voices + n, kMaxVoicesVisited - n);
        for (int32_t i = 0; i < n; ++i)
            if (voices[i]->request2D != 0) {
                voices[i]->request2D = 0;
                DisableVoice3D(voices[i]);
            }
    }
    if (request3DPending != 0) {
        request3DPending = 0;
        int32_t n = snapshot(playing, voices, kMaxVoicesVisited);
        n += snapshot(stopped, voices + n, kMaxVoicesVisited - n);
        for (int32_t i = 0; i < n; ++i)
            if (voices[i]->request3D != 0) {
                voices[i]->request3D = 0;
                EnableVoice3D(voices[i]);
            }
    }
    const CPtrList* lists[2] = {playing, stopped};
    // A listener change replaces the per-voice dirty pass and clears the bus flag along with the
    // voices' flags.
    if (listenerChanged != 0) {
        listenerChanged = 0;
        dirty3D = 0;
        for (const CPtrList* list : lists)
            list->ForEach<CVoiceElement>([&](CVoiceElement* v) {
                if (v->listener == ListenerParams() && v->engine3D != nullptr) {
                    v->Update3D();
                    v->dirty3D = 0;
                }
            });
    } else if (dirty3D != 0) {
        dirty3D = 0;
        for (const CPtrList* list : lists)
            list->ForEach<CVoiceElement>([&](CVoiceElement* v) {
                if (v->dirty3D != 0 && v->engine3D != nullptr) {
                    v->dirty3D = 0;
                    v->Update3D();
                }
            });
    }
    // The bus flag only opens the pass; each voice's own flag selects whose filter is redesigned.
    if (obstructionDirty != 0) {
        obstructionDirty = 0;
        for (const CPtrList* list : lists)
            list->ForEach<CVoiceElement>([&](CVoiceElement* v) {
                if (v->dirtyObstruction != 0 && v->obstructionFilter != nullptr) {
                    v->dirtyObstruction = 0;
                    v->ApplyObstruction();
                }
            });
    }
    if (occlusionDirty != 0) {
        occlusionDirty = 0;
        for (const CPtrList* list : lists)
            list->ForEach<CVoiceElement>([&](CVoiceElement* v) {
                if (v->dirtyOcclusion != 0 && v->occlusionFilter != nullptr) {
                    v->dirtyOcclusion = 0;
                    v->ApplyOcclusion();
                }
            });
    }
    if (gainsDirty != 0) {
        gainsDirty = 0;
        for (const CPtrList* list : lists)
            list->ForEach<CVoiceElement>([&](CVoiceElement* v) {
                // A 3D voice loads gains through its engine and a 2D voice through its supermix.
                if (v->dirtyGains == 0) return;
                v->dirtyGains = 0;
                if (v->engine3D != nullptr) v->engine3D->LoadVoiceGains();
                else if (v->supermix != nullptr) v->supermix->LoadGains();
            });
    }
    if (reselectHrtf != 0) {
        reselectHrtf = 0;
        for (const CPtrList* list : lists)
            list->ForEach<CVoiceElement>([&](CVoiceElement* v) {
                if (v->engine3D != nullptr) v->engine3D->SelectHrtfSet();
            });
    }
}

// Removes every voice, reformats the now-empty bus, and re-adds each voice with its former 3D
// setting and play state. Routing is rebuilt only when the channel count changes. If SetFormat
// refuses, the voices return under the old format; SetFormat's status is what is returned.
int32_t CMixBus::Reformat(int32_t rate, int32_t bits, int32_t ch, uint32_t mask) {
    if (rate == sampleRate && bits == bytesPerSample * 8 && ch == channels && mask == channelMask) return kEngineOk;
    CVoiceElement* voices[kMaxVoicesVisited];
    int32_t states[kMaxVoicesVisited];
    int32_t n = snapshot(playing, voices, kMaxVoicesVisited);
    n += snapshot(stopped, voices + n, kMaxVoicesVisited - n);
    for (int32_t i = 0; i < n; ++i) {
        states[i] = voices[i]->state;
        Remove(voices[i]);
    }
    const int32_t reroute = ch == channels ? 1 : 0;
    const int32_t status = SetFormat(rate, bits, ch, mask);
    for (int32_t i = 0; i < n; ++i) {
        int32_t flag = voices[i]->is3D;
        Restore(voices[i], states[i], AddVoice(voices[i], &flag, reroute));
    }
    return status;
}

// Checks that active groups have players and idle ones have none, that each voice sits in the list
// matching its state, and that group totals equal the bus's counts.
int32_t CMixBus::Validate() const {
    if (playing == nullptr) return kEngineOk;
    int32_t groupPlaying = 0, groupStopped = 0;
    bool bad = false;
    for (const CPtrList* list : {activeGroups, idleGroups}) {
        const bool active = list == activeGroups;
        list->ForEach<CSrcGroup>([&](CSrcGroup* g) {
            if (active == g->playing->Empty()) bad = true;
            g->playing->ForEach<CVoiceElement>([&](CVoiceElement* v) { bad |= v->state != kVoicePlaying; });
            g->stopped->ForEach<CVoiceElement>([&](CVoiceElement* v) { bad |= v->state != kVoiceStopped; });
            groupPlaying += g->playing->Count();
            groupStopped += g->stopped->Count();
        });
    }
    if (groupPlaying != playing->Count() || groupStopped != stopped->Count()) bad = true;
    return bad ? kEngineFailure : kEngineOk;
}

// Plans one render. For each active group, the input frames start at 240 and fall to the smallest
// count any playing voice offers. A stereo 16-bit voice holding 400 bytes (align 4) offers 100
// frames, so the input falls from 240 to 100. 3D voices go through FramesNeeded, which may adjust
// both counts. The converter then derives output frames; out carries from group to group. Returns
// the last data-bearing group's output frames, or 0.
int32_t CMixBus::FramesAvailable(int32_t wanted, int32_t* any) {
    int32_t out = wanted < kMaxBusFrames ? wanted : kMaxBusFrames;
    int32_t last = 0;
    int32_t anyData = 0;
    if (activeGroups != nullptr) {
        for (CListNode* n = activeGroups->First(); n != nullptr; n = CPtrList::Next(n)) {
            auto* g = static_cast<CSrcGroup*>(n->item);
            int32_t in = kGroupInputFrames;
            bool hasData = false;
            for (CListNode* vn = g->playing->First(); vn != nullptr; vn = CPtrList::Next(vn)) {
                auto* v = static_cast<CVoiceElement*>(vn->item);
                const int32_t align = v->BlockAlign();
                if (align <= 0 || v->inputData == nullptr) continue;
                int32_t avail = int32_t(v->inputBytes / uint32_t(align));
                if (avail <= 0) continue;
                if (avail > kMaxBusFrames) avail = kMaxBusFrames;
                hasData = true;
                if (v->is3D != 0 && v->engine3D != nullptr) {
                    v->engine3D->FramesNeeded(&avail, &in);
                } else if (avail < in) {
                    in = avail;
                }
            }
            // A group with no input gets zero frames and its limiter released, as on a restart in
            // Play.
            if (!hasData) {
                g->inFrames = g->outFrames = 0;
                g->limiter.Let();
                continue;
            }
            g->converter->CalcFrames(&in, &out);
            g->inFrames = in;
            g->outFrames = out;
            anyData = 1;
            last = out;
        }
    }
    if (any != nullptr) *any = anyData;
    return anyData != 0 ? last : 0;
}

// Recomputes the group's frames against Render's count, then mixes each playing voice into the
// converter's input: 3D voices are converted, optionally filtered and run through their engine,
// while 2D voices are converted and run through their supermix. The converter then runs into the
// float or integer accumulator.
void CMixBus::RenderGroup(CSrcGroup* g, int32_t frames) {
    int32_t in = g->inFrames;
    int32_t out = frames;
    g->converter->CalcFrames(&in, &out);
    g->inFrames = in;
    g->outFrames = out;
    int32_t* write = converterWritePointer(g->converter);
    for (CListNode* vn = g->playing->First(); vn != nullptr; vn = CPtrList::Next(vn)) {
        auto* v = static_cast<CVoiceElement*>(vn->item);
        const int32_t align = v->BlockAlign();
        // Voices without one whole frame of input are skipped.
        if (align <= 0 || v->inputData == nullptr || v->inputBytes < uint32_t(align)) continue;
        uint32_t consumed = 0;
        if (v->is3D != 0 && v->engine3D != nullptr) {
            int32_t avail = int32_t(v->inputBytes / uint32_t(align));
            int32_t need = g->inFrames;
            v->engine3D->FramesNeeded(&avail, &need);
            const void* converted = v->formatConverter->Convert(convScratch, v->inputData, avail);
            // Obstruction and then occlusion run over frames times channels samples, only when
            // both filters exist; 8-bit converted output takes the 8-bit path.
            if (v->filtersOn != 0 && v->obstructionFilter != nullptr && v->occlusionFilter != nullptr) {
                const int32_t samples = avail * v->Channels();
                if ((v->formatConverter->OutputWord() & kFmtWidth8) != 0) {
                    auto* dst = reinterpret_cast<uint8_t*>(convScratch);
                    v->obstructionFilter->ProcessU8(static_cast<const uint8_t*>(converted), dst, samples);
                    v->occlusionFilter->ProcessU8(dst, dst, samples);
                } else {
                    auto* dst = reinterpret_cast<int16_t*>(convScratch);
                    v->obstructionFilter->ProcessS16(static_cast<const int16_t*>(converted), dst, samples);
                    v->occlusionFilter->ProcessS16(dst, dst, samples);
                }
                converted = convScratch;
            }
            int32_t used = avail;
            v->engine3D->Process(converted, write, &used, g->inFrames);
            consumed = uint32_t(align) * uint32_t(used);
        } else if (v->supermix != nullptr) {
            const void* converted = v->formatConverter->Convert(convScratch, v->inputData, g->inFrames);
            v->supermix->Mix(converted, write, g->inFrames);
            consumed = uint32_t(align) * uint32_t(g->inFrames);
        }
        // inputBytes is overwritten with the bytes consumed this pass; a voice with neither engine
        // nor supermix reports 0.
        v->inputBytes = consumed;
    }
    // A sum of floats (the float converters keep them whole) is not limited
    // here.
    if (positioned_ && !producesFloat(g->converter->AcceptedFormat()))
        g->limiter.Process(write, g->inFrames, g->converter->InputBuffer()->Channels());
    converterCommit(g->converter, g->inFrames);
    // Plain float frames go to the float accumulator, and anyFloat_ tells Render to merge them.
    if (producesFloat(g->converter->ProducedFormat())) {
        converterProcess(g->converter, floatAcc, channels * g->outFrames);
        anyFloat_ = true;
    } else {
        converterProcess(g->converter, intAcc, channels * g->outFrames);
    }
    // Leaves the input buffer empty for the next render.
    g->converter->InputBuffer()->Rewind();
}

// Clamps the frame count, mixes every active group, writes the sum to out at the 24-bit scale, and
// clears the shared accumulators.
void CMixBus::Render(int32_t* out, int32_t* frames) {
    // For example, -5 becomes 0 and 600 becomes 480.
    const int32_t n = *frames < kMaxBusFrames ? (*frames > 0 ? *frames : 0) : kMaxBusFrames;
    anyFloat_ = false;
    if (activeGroups != nullptr)
        for (CListNode* node = activeGroups->First(); node != nullptr; node = CPtrList::Next(node))
            RenderGroup(static_cast<CSrcGroup*>(node->item), n);
    // Frames times bus channels: 480 frames of 8 channels give 3840 samples.
    const int32_t samples = n * channels;
    // Groups sum at the 16-bit scale; lifting to the 24-bit scale saturates
    // instead of wrapping when many loud voices pile up.
    if (anyFloat_) {
        addIntShiftedAndFloatSat(out, intAcc, floatAcc, samples);
        std::memset(floatAcc, 0, size_t(samples) * sizeof(float));
    } else {
        shiftLeft8Sat(out, intAcc, samples);
    }
    std::memset(intAcc, 0, size_t(samples) * sizeof(int32_t));
}

} // namespace mrv
