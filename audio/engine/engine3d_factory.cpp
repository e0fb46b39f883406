#include "audio/engine/engine3d.h"
#include "audio/engine/hrtf_engine.h"
#include "audio/engine/speaker_engine.h"
#include "audio/engine/stereo_panner.h"
#include "audio/primitives/cpu_features.h"

#include <memory>
#include <typeinfo>

namespace mrv {

namespace {

bool acceptedAlgorithm(const Guid& id) {
    return id == kNullGuid || id == kAlgorithmNoVirtualization || id == kAlgorithmHrtfFull ||
           id == kAlgorithmHrtfLight;
}

// The kept engine when it is of the chosen class and resets for the voice;
// null otherwise (the kept engine is then released with its holder).
C3DEngine* reuseKept(std::unique_ptr<C3DEngine>& kept, const std::type_info& chosen, int channels, int bits,
                     int busChannels, C3DVoiceLink* voice) {
    if (kept == nullptr || typeid(*kept) != chosen) return nullptr;
    if (kept->Reset(channels, bits, busChannels, voice->BusSpeakerVectors(), voice) != k3DOk) return nullptr;
    return kept.release();
}

} // namespace

int create3DEngine(C3DVoiceLink* voice) {
    if (voice == nullptr || !voice->HasBus()) return k3DBadArgument;
    const int busChannels = voice->BusChannels();
    const int channels = voice->Channels();
    int bits = voice->BitsPerSample();
    if (bits == 24 || bits == 32) bits = 16;

    C3DEngine* existing = voice->Engine();
    if (existing != nullptr) {
        if (busChannels == existing->SpeakerCount() && voice->RequestedAlgorithm() == voice->AlgorithmInForce() &&
            existing->InputRate() == voice->SampleRate()) {
            voice->Commit3D();
            return k3DOk;
        }
        voice->SetEngine(nullptr);
    }
    const bool replaced = existing != nullptr;
    // A voice that played before brings the engine it had; building one costs
    // far more than resetting it, and a stopped source is soon played again.
    std::unique_ptr<C3DEngine> kept(voice->TakeKeptEngine());
    bool reused = false;

    const CpuFeatures cpu;
    C3DEngine* engine = nullptr;
    switch (busChannels) {
    case 2:
        if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16)) return k3DUnsupported;
        if (!acceptedAlgorithm(voice->RequestedAlgorithm())) return k3DBadArgument;
        // The binaural engine is costly and its filters are measured up to
        // 48 kHz: it serves mono voices up to that rate, eight a bus; the
        // rest get the panner.
        if (channels == 1 && voice->SampleRate() <= 48000 && voice->Bus3DVoiceCount() <= 7) {
            bits = 16; // the format converter widens 8-bit voices for it
            engine = reuseKept(kept, typeid(CHrtfEngine), channels, bits, busChannels, voice);
            reused = engine != nullptr;
            if (!reused) engine = new (0, mrvTag("X017")) CHrtfEngine();
        } else {
            const bool mmx = channels == 1 && cpu.hasMmx();
            engine = reuseKept(kept, stereoPannerType(channels, bits, mmx), channels, bits, busChannels, voice);
            reused = engine != nullptr;
            if (!reused) engine = createStereoPanner(channels, bits, mmx);
        }
        break;
    case 4:
    case 6: {
        if (channels != 1) return k3DBadArgument;
        const CMixForm form = cpu.hasSse2() ? CMixForm::Sse2 : (cpu.hasMmx() ? CMixForm::Mmx : CMixForm::Generic);
        engine = createSpeakerCueEngine(busChannels, form, voice->Bus3DVoiceCount() > 7);
        break;
    }
    case 8:
        if (channels != 1) return k3DBadArgument;
        engine = createEightSpeakerEngine(bits, cpu.hasSse2());
        break;
    default:
        return k3DUnsupported;
    }
    if (engine == nullptr) return k3DNoMemory;

    const uint32_t wanted = bits == 8 ? kFmtWordNarrow8 : kFmtWordNarrow16;
    if ((engine->InputFormat() & wanted) != wanted) {
        delete engine;
        return k3DUnsupported;
    }
    const int status = reused ? k3DOk : engine->Init(channels, bits, busChannels, voice->BusSpeakerVectors(), voice);
    if (status != k3DOk) {
        delete engine;
        return status;
    }
    voice->SetEngine(engine);
    if (replaced) voice->Commit3D();
    voice->PutRequestedAlgorithmInForce();
    return k3DOk;
}

} // namespace mrv
