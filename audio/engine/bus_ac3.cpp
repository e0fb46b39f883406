/*
 * Decodes the first playing AC-3 voice to six channels and delivers it at the bus rate and layout.
 * Init borrows the engine's work buffers and makes the decoder, mixing operations and voice lists.
 * SetFormat builds the rate converter from the decoder rate. Render then decodes one window of
 * input, widens it to float, maps six channels to the bus layout, converts the rate and scales the
 * result to 24 bits. AddVoice, Play, Pause and Remove only move voices between the playing and
 * stopped lists; the bus keeps no converter groups.
 */
#include "audio/engine/bus_ac3.h"

#include <cstring>

#include "audio/convert/mix_ops.h"
#include "audio/convert/sample_rate_converter.h"
#include "audio/effects/ac3/ac3.h"
#include "audio/engine/bus_support.h"
#include "audio/engine/mixer_engine.h"
#include "audio/engine/voice_element.h"

namespace mrv {

namespace {
// These are the four rates SetFormat accepts for the bus.
bool validRate(int32_t rate) { return rate == 44100 || rate == 48000 || rate == 96000 || rate == 192000; }

// kMaxInFrames caps the input frames taken per window, kMaxOutFrames caps the output frames per
// Render, and kDecodedChannels is the channel count the decoder is created with.
constexpr int32_t kMaxInFrames = 240;
constexpr int32_t kMaxOutFrames = 480;
constexpr int32_t kDecodedChannels = 6;

// Input frames the window offers: a window of more than 963 bytes gives 240.
int32_t windowFrames(const CVoiceElement* v) {
    if (v->inputData == nullptr) return 0;
    // A null window gives 0 frames. Below the limit each input frame is 4 bytes, so 800 bytes give
    // 200 frames and 2000 bytes give 240.
    return v->inputBytes > 963 ? kMaxInFrames : int32_t(v->inputBytes / 4);
}
} // namespace

CAC3Bus::~CAC3Bus() {
    // Each voice still held is detached before the decoder and converter are deleted. The lists
    // are walked only if Init created both of them.
    if (playing != nullptr && stopped != nullptr) {
        while (!playing->Empty()) Remove(static_cast<CVoiceElement*>(playing->First()->item));
        while (!stopped->Empty()) Remove(static_cast<CVoiceElement*>(stopped->First()->item));
    }
    delete converter;
    delete decoder;
}

// Each part is made only when it is still null, so a retry after a memory failure keeps what was
// already made. The engine and the buffer views are set only after every part exists.
int32_t CAC3Bus::Init(CMixerEngine* e) {
    if (busState != 0) return kEngineInvalidState;
    if (e == nullptr) return kEngineFailure;
    if (decoder == nullptr) decoder = createAc3DecoderEngine(decoderRate, kDecodedChannels);
    if (mixOps == nullptr) mixOps = createMixOps();
    if (playing == nullptr) playing = createPtrList(&e->voiceNodes);
    if (stopped == nullptr) stopped = createPtrList(&e->voiceNodes);
    if (decoder == nullptr || mixOps == nullptr || playing == nullptr || stopped == nullptr) return kEngineNoMemory;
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
    // A bus that is only initialised, or already formatted, may take a new format, but only while
    // it holds no voice.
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
    // bytesPerSample is 2 for 16 bits and 4 for 32 bits.
    bytesPerSample = bits / 8;
    channels = ch;
    channelMask = mask;
    busState = 2;
    return kEngineOk;
}

// want3D and reroute are ignored. The checks run in order: null, attached, format, capacity. With
// one voice playing and one stopped, the capacity check gives 4.
int32_t CAC3Bus::AddVoice(CVoiceElement* voice, int32_t*, int32_t) {
    if (voice == nullptr) return kEngineNullVoice;
    if (voice->state != kVoiceDetached || voice->bus != nullptr) return kEngineInvalidState;
    if (voice->FormatTag() != kWaveFormatAc3Spdif || voice->ac3Flag != 1) return kEngineInvalidArg;
    if (busState < 1 || playing->Count() + stopped->Count() >= 2) return kEngineNoMemory;
    if (!stopped->PushBack(voice)) return kEngineNoMemory;
    voice->bus = this;
    voice->state = kVoiceStopped;
    return kEngineOk;
}

int32_t CAC3Bus::Play(CVoiceElement* voice) {
    if (voice == nullptr || voice->bus != this || voice->state == kVoiceDetached) return kEngineInvalidState;
    if (voice->state == kVoicePlaying) return kEngineOk;
    // The push comes before the removal, so a failed push leaves the voice in its old list and
    // state.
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
    // A detached voice, or one held by another bus, is left unchanged and still gives 0.
    if (voice->bus != this) return kEngineOk;
    playing->Remove(voice);
    stopped->Remove(voice);
    voice->bus = nullptr;
    voice->state = kVoiceDetached;
    return kEngineOk;
}

int32_t CAC3Bus::FramesAvailable(int32_t wanted, int32_t* any) {
    if (any != nullptr) *any = 0;
    // Before SetFormat, wanted is returned without the 480-frame clamp.
    if (busState != 2) return wanted;
    if (wanted > kMaxOutFrames) wanted = kMaxOutFrames;
    if (playing->Empty()) return 0;
    int32_t in = windowFrames(static_cast<const CVoiceElement*>(playing->First()->item));
    if (in <= 0) return 0;
    if (any != nullptr) *any = 1;
    // The converter may lower wanted to the output it can make from in input frames.
    converter->CalcFrames(&in, &wanted);
    return wanted;
}

void CAC3Bus::Render(int32_t* out, int32_t* frames) {
    if (out == nullptr || frames == nullptr) return;
    // Only the first playing voice is rendered; any other playing voice waits.
    CVoiceElement* v = (busState == 2 && !playing->Empty()) ? static_cast<CVoiceElement*>(playing->First()->item) : nullptr;
    int32_t in = v != nullptr ? windowFrames(v) : 0;
    if (in <= 0) {
        // Without input the block is silence of the requested size, and *frames is left as passed.
        if (*frames > 0) std::memset(out, 0, size_t(*frames) * size_t(channels) * sizeof(int32_t));
        return;
    }
    // A negative request becomes 0 and a request of 600 becomes 480.
    int32_t count = *frames < kMaxOutFrames ? (*frames > 0 ? *frames : 0) : kMaxOutFrames;
    converter->CalcFrames(&in, &count);
    const MixOpTable& ops = *mixOps->table;
    // Decoded 16-bit frames in the float buffer's memory, widened into the
    // integer one, then floats back in the float buffer.
    auto* pcm = reinterpret_cast<int16_t*>(floatAcc);
    decoder->Process(static_cast<const uint32_t*>(v->inputData), unsigned(in) * 4, pcm, nullptr, nullptr);
    // For example, 240 input frames decode to 1440 samples.
    const int32_t decoded = in * kDecodedChannels;
    ops.mrvWiden_16s32s(intAcc, pcm, decoded);
    ops.mrvIntToFloat_32s(floatAcc, intAcc, decoded);
    const float* laid = floatAcc;
    auto* wide = reinterpret_cast<float*>(intAcc);
    if (channels == 8) ops.spread6To8(floatAcc, wide, in);
    else if (channels == 4) ops.downmix6To4(floatAcc, wide, in);
    else if (channels == 2) ops.downmix6To2(floatAcc, wide, in);
    // With six bus channels no mapping runs, and the decoded floats are passed on as they stand.
    if (channels != kDecodedChannels) laid = wide;
    // The size is in bytes: 240 stereo frames copy 240 × 2 × 4 = 1920 bytes.
    ops.copyBuffer(converterWritePointer(converter), laid, in * channels * int32_t(sizeof(float)));
    // The region the converter fills with count × channels floats is cleared first.
    std::memset(floatAcc, 0, size_t(count) * size_t(channels) * sizeof(float));
    converterCommit(converter, in);
    converterProcess(converter, floatAcc, count * channels);
    converter->InputBuffer()->Rewind();
    ops.mrvFloatToInt_32s(out, floatAcc, count * channels);
    // The samples were decoded on the 16-bit scale, so the shift by 8 puts them on the bus's
    // 24-bit scale.
    ops.mrvShiftL8_32s(out, out, count * channels);
    // inputBytes is left at the byte size of the input frames the converter was given, which is in
    // × 4.
    v->inputBytes = uint32_t(in) * 4;
    *frames = count;
    // Both whole accumulators, 480 frames × 8 channels each, are cleared, so the next block starts
    // from zero.
    std::memset(intAcc, 0, sizeof(int32_t) * size_t(kMaxOutFrames) * 8);
    std::memset(floatAcc, 0, sizeof(float) * size_t(kMaxOutFrames) * 8);
}

int32_t CAC3Bus::Validate() const { return kEngineOk; }

} // namespace mrv
