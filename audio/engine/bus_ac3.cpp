#include "audio/engine/bus_ac3.h"

#include <cstring>

#include "audio/convert/mix_ops.h"
#include "audio/convert/sample_rate_converter.h"
#include "audio/engine/bus_support.h"
#include "audio/engine/mixer_engine.h"
#include "audio/engine/voice_element.h"

namespace mrv {

namespace {
bool validRate(int32_t rate) { return rate == 44100 || rate == 48000 || rate == 96000 || rate == 192000; }
} // namespace

CAC3Bus::~CAC3Bus() {
    if (playing != nullptr && stopped != nullptr) {
        while (!playing->Empty()) Remove(static_cast<CVoiceElement*>(playing->First()->item));
        while (!stopped->Empty()) Remove(static_cast<CVoiceElement*>(stopped->First()->item));
    }
    delete converter;
}

int32_t CAC3Bus::Init(CMixerEngine* e) {
    if (busState != 0) return kEngineInvalidState;
    if (e == nullptr) return kEngineFailure;
    if (mixOps == nullptr) mixOps = createMixOps();
    if (playing == nullptr) playing = createPtrList(&e->voiceNodes);
    if (stopped == nullptr) stopped = createPtrList(&e->voiceNodes);
    if (mixOps == nullptr || playing == nullptr || stopped == nullptr) return kEngineNoMemory;
    engine = e;
    intAcc = e->mixBuffers[0];
    floatAcc = reinterpret_cast<float*>(e->mixBuffers[1]);
    scratch3D[0] = e->scratch3D[0];
    scratch3D[1] = e->scratch3D[1];
    convScratch = e->convScratch;
    staging = e->stagingArea;
    busState = 1;
    return kEngineOk;
}

int32_t CAC3Bus::SetFormat(int32_t rate, int32_t bits, int32_t ch, uint32_t mask) {
    if ((busState != 1 && busState != 2) || !IsEmpty()) return kEngineInvalidState;
    if ((ch != 2 && ch != 4 && ch != 6 && ch != 8) || !validRate(rate) || (bits != 16 && bits != 32))
        return kEngineUnsupported;
    // The new converter is made before anything changes, so a refusal keeps
    // the bus in its former format.
    CSampleRateConverter* fresh = nullptr;
    if (createSampleRateConverter(ch, uint32_t(decoderRate), uint32_t(rate), kSrcQualityFir, kFmtWordFloat32, staging,
                                  &fresh) != kEngineOk)
        return kEngineNoMemory;
    delete converter;
    converter = fresh;
    sampleRate = rate;
    bytesPerSample = bits / 8;
    channels = ch;
    channelMask = mask;
    busState = 2;
    return kEngineOk;
}

int32_t CAC3Bus::AddVoice(CVoiceElement* voice, int32_t*, int32_t) {
    if (voice == nullptr) return kEngineNullVoice;
    if (voice->state != kVoiceDetached || voice->bus != nullptr) return kEngineInvalidState;
    if (voice->FormatTag() != kWaveFormatAc3Spdif || voice->ac3Flag != 1) return kEngineInvalidArg;
    // No decoder module exists in this library to take the bitstream.
    return kEngineNoMemory;
}

int32_t CAC3Bus::Play(CVoiceElement* voice) {
    if (voice == nullptr || voice->bus != this || voice->state == kVoiceDetached) return kEngineInvalidState;
    if (voice->state == kVoicePlaying) return kEngineOk;
    if (!playing->PushBack(voice)) return kEngineNoMemory;
    stopped->Remove(voice);
    voice->state = kVoicePlaying;
    return kEngineOk;
}

int32_t CAC3Bus::Pause(CVoiceElement* voice) {
    if (voice == nullptr || voice->bus != this || voice->state == kVoiceDetached) return kEngineInvalidState;
    if (voice->state == kVoiceStopped) return kEngineOk;
    if (!stopped->PushBack(voice)) return kEngineNoMemory;
    playing->Remove(voice);
    voice->state = kVoiceStopped;
    return kEngineOk;
}

int32_t CAC3Bus::Remove(CVoiceElement* voice) {
    if (voice == nullptr) return kEngineNullVoice;
    if (voice->bus != this) return kEngineOk;
    playing->Remove(voice);
    stopped->Remove(voice);
    voice->bus = nullptr;
    voice->state = kVoiceDetached;
    return kEngineOk;
}

int32_t CAC3Bus::FramesAvailable(int32_t wanted, int32_t* any) {
    if (any != nullptr) *any = 0;
    if (busState != 2) return wanted;
    return 0;
}

void CAC3Bus::Render(int32_t* out, int32_t* frames) {
    if (out != nullptr && frames != nullptr && *frames > 0)
        std::memset(out, 0, size_t(*frames) * size_t(channels) * sizeof(int32_t));
}

int32_t CAC3Bus::Validate() const { return kEngineOk; }

} // namespace mrv
