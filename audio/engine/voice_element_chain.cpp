// The voice's processing chain and what its 3D engine reads of it.
#include <cstring>

#include "audio/convert/format_converter.h"
#include "audio/convert/sample_rate_converter.h"
#include "audio/convert/supermix.h"
#include "audio/effects/effects.h"
#include "audio/engine/bus.h"
#include "audio/engine/bus_support.h"
#include "audio/engine/src_group.h"
#include "audio/engine/voice_element.h"

namespace mrv {

// Deletes the engine it held only when the new pointer differs, so passing the current engine
// again does not free it; kept3D is left alone.
void CVoiceElement::SetEngine(C3DEngine* engine) {
    if (engine != engine3D) delete engine3D;
    engine3D = engine;
}

Guid CVoiceElement::RequestedAlgorithm() const { return requestedAlgorithm3D; }
Guid CVoiceElement::AlgorithmInForce() const { return algorithm3D; }

// Address of the first element of the bus's speaker array, so a reader walks its rows as one
// contiguous block of floats; null without a bus.
const float* CVoiceElement::BusSpeakerVectors() const { return bus != nullptr ? &bus->speakers[0][0] : nullptr; }

int32_t CVoiceElement::Bus3DVoiceCount() const {
    if (bus == nullptr) return 0;
    // Subtracts one while this voice holds an engine and is not detached; 0 without a bus.
    return bus->Count3DVoices() - (engine3D != nullptr && state != kVoiceDetached ? 1 : 0);
}

void* CVoiceElement::BusScratch(int block) const {
    // Only blocks 0 and 1 exist; any other index, or no bus, gives null.
    if (bus == nullptr || block < 0 || block > 1) return nullptr;
    return bus->scratch3D[block];
}

int32_t CVoiceElement::TailFrames() const {
    // The group converter counts in what reaches it: the voice's own frames,
    // or the 3D engine's output, which the engine's pitch step takes from
    // that many times step / 4096 of the voice's frames.
    const int64_t held = group != nullptr && group->converter != nullptr ? group->converter->AudibleTailFrames() : 0;
    if (!Uses3DEngine()) return int32_t(held);
    // Rounds up in 64 bits: held 3 and step 4097 give (12291 + 4095) / 4096 = 4 voice frames,
    // where the exact 3.0007 would truncate to 3.
    const int64_t voiceFrames = (held * engine3D->PitchStep() + 4095) / 4096;
    // The converted count is capped at 65536 before narrowing, so a large held count times the
    // step cannot overflow int32.
    return engine3D->TailFrames() + int32_t(voiceFrames < 65536 ? voiceFrames : 65536);
}

// Without a bus the selector falls back to 1.
int32_t CVoiceElement::BusHrtfSelector() const { return bus != nullptr ? bus->hrtfSet : 1; }

// The engine is parked in kept3D instead of deleted, for TakeKeptEngine to hand out; only one
// engine is parked, so a previously kept one is freed first.
void CVoiceElement::ReleaseChain3D() {
    delete obstructionFilter;
    delete occlusionFilter;
    obstructionFilter = occlusionFilter = nullptr;
    filtersOn = 0;
    if (engine3D != nullptr) {
        delete kept3D;
        kept3D = engine3D;
        engine3D = nullptr;
    }
}

void CVoiceElement::ReleaseKeptEngine() {
    delete kept3D;
    kept3D = nullptr;
}

// Hands ownership to the caller and clears kept3D, so a later ReleaseKeptEngine or ReleaseChain3D
// will not delete it.
C3DEngine* CVoiceElement::TakeKeptEngine() {
    C3DEngine* e = kept3D;
    kept3D = nullptr;
    return e;
}

void* CVoiceElement::BusSharedScratch(int32_t* size) const {
    *size = bus != nullptr ? bus->shared3DScratchSize : 0;
    // The caller's size pointer must be valid; it gets 0 when there is no bus.
    return bus != nullptr ? bus->shared3DScratch : nullptr;
}

void CVoiceElement::ReleaseChain() {
    // Releasing the 3D part first means the engine ends up in kept3D rather than destroyed.
    ReleaseChain3D();
    delete supermix;
    supermix = nullptr;
    delete formatConverter;
    formatConverter = nullptr;
}

int32_t CVoiceElement::UpdateOutputFormat() {
    // A 3D voice with an engine takes the engine's format over the supermix's; with neither,
    // chainFormat keeps its old value and the call fails.
    if (is3D != 0 && engine3D != nullptr) chainFormat = engine3D->OutputFormat();
    else if (supermix != nullptr) chainFormat = supermix->OutputWord();
    else return kEngineInvalidState;
    return kEngineOk;
}

int32_t CVoiceElement::Update3D() {
    // A non-3D voice or 3D mode off is success with nothing done; a 3D voice lacking a listener or
    // an engine fails.
    if (is3D == 0 || mode3D == kVoice3DOff) return kEngineOk;
    if (listener == nullptr || engine3D == nullptr) return kEngineFailure;
    float r[3];
    float vL[3] = {0.0f, 0.0f, 0.0f};
    // In relative mode the source position is already the offset from the listener, and the
    // listener's velocity counts as zero for Doppler.
    if (mode3D == kVoice3DRelative) {
        std::memcpy(r, source3D.position, sizeof(r));
    } else {
        vec3Subtract(r, source3D.position, listener->position);
        std::memcpy(vL, listener->velocity, sizeof(vL));
    }
    // Gain is the distance gain at the offset's length, using the listener's rolloff factor, times
    // the cone gain along the same offset.
    const float gain = source3D.DistanceGain(vec3Length(r), listener->rolloffFactor) * source3D.ConeGain(r);
    engine3D->SetGain(gain);
    engine3D->SetPitch(listener->DopplerRatio(r, source3D.velocity, vL));
    float local[3];
    listener->orientation.ToLocal(local, r);
    engine3D->SetDirection(local);
    // Called after gain, pitch and direction are all set.
    engine3D->UpdateGains();
    return kEngineOk;
}

} // namespace mrv
