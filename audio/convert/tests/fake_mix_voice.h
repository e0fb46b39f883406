// A voice for the conversion tests: every field the mixers and format
// converters read, set directly; the processor word is taken when the voice
// is built, as a mix bus does, so ScopedProcessor steers it.
#pragma once

#include "audio/convert/supermix.h"
#include "audio/convert/mix_voice.h"
#include "audio/primitives/cpu_features.h"

#include <cstring>

namespace mrv::testing_support {

// Overrides of CMixVoice that hand back the public fields unchanged, so a test sets any value
// directly before handing the voice to a mixer or format converter.
class FakeMixVoice final : public CMixVoice {
public:
    FakeMixVoice() : cpuWord(CpuFeatures().word) {
        for (float& g : gains) g = 1.0f;
    }
    // The voice owns whatever mixer SetMixer last stored and deletes it here.
    ~FakeMixVoice() { delete mixer; }

    bool hasBus = true;
    int32_t channels = 2;
    int32_t busChannels = 2;
    int32_t busBytes = 4;
    uint32_t cpuWord;
    void* scratch = nullptr;
    int32_t bits = 16;
    int32_t quality = 256;
    MixVoiceFormat format;
    // All 64 gains start at 1.0. GainMatrix returns a pointer into this array, valid as long as
    // the voice lives.
    float gains[64];
    bool uses3D = false;
    uint32_t engineWord = 0;
    CSupermix* mixer = nullptr;
    uint32_t converterWord = 0;
    // Call counters that tests read to see how often MarkGainsDirty and RecomputeGains ran.
    int dirtyMarks = 0;
    int recomputes = 0;

    bool HasBus() const override { return hasBus; }
    int32_t Channels() const override { return channels; }
    int32_t BusChannels() const override { return busChannels; }
    int32_t BusBytesPerSample() const override { return busBytes; }
    uint32_t BusCpuWord() const override { return cpuWord; }
    void* BusConversionScratch() const override { return scratch; }
    int32_t BitsPerSample() const override { return bits; }
    int32_t ResampleQuality() const override { return quality; }
    // The channels and bits fields override whatever the stored format holds, each truncated to 16
    // bits.
    MixVoiceFormat Format() const override {
        MixVoiceFormat f = format;
        f.channels = uint16_t(channels);
        f.bitsPerSample = uint16_t(bits);
        return f;
    }
    const float* GainMatrix() const override { return gains; }
    bool Uses3DEngine() const override { return uses3D; }
    uint32_t Engine3DInputWord() const override { return engineWord; }
    CSupermix* Mixer() const override { return mixer; }
    // Storing the same pointer again keeps it alive. Any other pointer, including nullptr, deletes
    // the current mixer first.
    void SetMixer(CSupermix* m) override {
        if (m != mixer) delete mixer;
        mixer = m;
    }
    uint32_t ConverterOutputWord() const override { return converterWord; }
    void MarkGainsDirty() override { ++dirtyMarks; }
    // Only counts the call, and reports 0 every time.
    int32_t RecomputeGains() override {
        ++recomputes;
        return 0;
    }
};

} // namespace mrv::testing_support
