// The voice chain's mixer and format converter, and what they read of the
// voice.
#include <cstring>

#include "audio/engine/voice_element.h"
#include "audio/convert/format_converter.h"
#include "audio/convert/supermix.h"
#include "audio/engine/bus.h"
#include "audio/engine/bus_support.h"

namespace mrv {

int32_t attachChannelMixer(CVoiceElement* voice) { return createSupermix(voice); }
int32_t attachFormatConverter(CVoiceElement* voice) { return createFormatConverter(voice, &voice->formatConverter); }

const void* convertFrames(CFormatConverter* fc, void* scratch, const void* in, int32_t frames) {
    return fc->Convert(scratch, in, frames);
}
uint32_t formatConverterOutputWord(const CFormatConverter* fc) { return fc->OutputWord(); }
void supermixMix(CSupermix* m, const void* in, int32_t* out, int32_t frames) { m->Mix(in, out, frames); }
void supermixLoadGains(CSupermix* m) { m->LoadGains(); }
uint32_t supermixOutputWord(const CSupermix* m) { return m->OutputWord(); }
void destroyFormatConverter(CFormatConverter* fc) { delete fc; }
void destroySupermix(CSupermix* m) { delete m; }

int32_t CVoiceElement::BusBytesPerSample() const { return bus != nullptr ? bus->bytesPerSample : 2; }
uint32_t CVoiceElement::BusCpuWord() const { return bus != nullptr ? bus->cpuWord : 0; }
// The first 7680 bytes of the conversion scratch take a voice's converted
// frames (240 frames of 8 channels of 32 bits); a converter that needs an
// intermediate area of its own gets the part after them, so the two never
// overlap.
void* CVoiceElement::BusConversionScratch() const {
    return bus != nullptr ? bus->convScratch + 1920 : nullptr;
}

MixVoiceFormat CVoiceElement::Format() const {
    MixVoiceFormat f;
    f.formatTag = format.Format.wFormatTag;
    f.channels = format.Format.nChannels;
    f.bitsPerSample = format.Format.wBitsPerSample;
    if (f.formatTag == kWaveTagExtensible) std::memcpy(f.subFormat, &format.SubFormat, sizeof(f.subFormat));
    return f;
}

void CVoiceElement::SetMixer(CSupermix* mixer) {
    if (mixer != supermix) delete supermix;
    supermix = mixer;
}

uint32_t CVoiceElement::ConverterOutputWord() const {
    return formatConverter != nullptr ? formatConverter->OutputWord() : 0;
}

} // namespace mrv
