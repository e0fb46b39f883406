// The voice chain's mixer and format converter, and what they read of the
// voice.
#include "audio/engine/voice_element.h"
#include "audio/convert/format_converter.h"
#include "audio/convert/supermix.h"
#include "audio/engine/bus.h"

namespace mrv {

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
    f.formatTag = format.format.formatTag;
    f.channels = format.format.channels;
    f.bitsPerSample = format.format.bitsPerSample;
    if (f.formatTag == kWaveFormatExtensible) f.subFormat = format.subFormat;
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
