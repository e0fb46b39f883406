// The calls a mix bus makes into the stages of a voice chain and into the
// group converters, gathered in one place so the bus code reads as the
// render cycle and not as the interfaces of five modules.
//
// Contract: thin forwarders; each has the convention of the operation it
// forwards to. Null objects are not accepted unless stated.
#pragma once

#include <cstdint>

namespace mrv {

class CSampleRateConverter;
class CFormatConverter;
class CSupermix;
class C3DEngine;
class CMixOps;
class CVoiceElement;
class CVolumeControl;

// Group and engine converters.
int32_t converterInputRate(const CSampleRateConverter* c);
uint32_t converterAcceptedWord(const CSampleRateConverter* c);
uint32_t converterProducedWord(const CSampleRateConverter* c);
void converterCalcFrames(CSampleRateConverter* c, int32_t* inFrames, int32_t* outFrames);
// Where producers add the next input frame.
int32_t* converterWritePointer(CSampleRateConverter* c);
void converterCommit(CSampleRateConverter* c, int32_t frames);
int32_t converterProcess(CSampleRateConverter* c, void* out, int32_t samples);
void converterRewind(CSampleRateConverter* c);
bool converterIsSupported(const CSampleRateConverter* c, int32_t inRate, int32_t outRate);
void converterSetRate(CSampleRateConverter* c, int32_t inRate, int32_t outRate);
// Deletes a converter (null accepted).
void destroyConverter(CSampleRateConverter* c);

// Voice chain stages. The two factories leave the object in the voice
// (its channel-matrix mixer / its format converter) and return an engine
// status.
int32_t attachChannelMixer(CVoiceElement* voice);
int32_t attachFormatConverter(CVoiceElement* voice);
const void* convertFrames(CFormatConverter* fc, void* scratch, const void* in, int32_t frames);
uint32_t formatConverterOutputWord(const CFormatConverter* fc);
void supermixMix(CSupermix* m, const void* in, int32_t* out, int32_t frames);
void supermixLoadGains(CSupermix* m);
uint32_t supermixOutputWord(const CSupermix* m);
int32_t engine3DScratchSize(C3DEngine* e);
void engine3DSetScratch(C3DEngine* e, void* scratch, int32_t size);
void engine3DFramesNeeded(C3DEngine* e, int32_t* inFrames, int32_t* outFrames);
// Returns frames produced; *inFrames becomes the input frames consumed.
int32_t engine3DProcess(C3DEngine* e, const void* in, int32_t* out, int32_t* inFrames, int32_t outFrames);
void engine3DLoadGains(C3DEngine* e);
void engine3DSelectHrtfSet(C3DEngine* e);
uint32_t engine3DOutputWord(const C3DEngine* e);
// Delete the chain objects (null accepted).
void destroyFormatConverter(CFormatConverter* fc);
void destroySupermix(CSupermix* m);
void destroy3DEngine(C3DEngine* e);

// Mixing operations (the table entry of each named in its comment).
void destroyMixOps(CMixOps* ops);
// 2-channel frames to 4, 6 or 8 channels, new channels zero (28, 29, 30);
// channels 2 copies.
void mixExpandStereo(const CMixOps* ops, int32_t channels, int32_t* dst, const int32_t* src, int32_t frames);
void mixIntToFloat(const CMixOps* ops, float* dst, const int32_t* src, int32_t n);          // 12
void mixScale(const CMixOps* ops, float* dst, const float* src, int32_t n, float factor);   // 18
void mixShiftRight8(const CMixOps* ops, int32_t* dst, const int32_t* src, int32_t n);       // 5
void mixSat24ShiftLeft8(const CMixOps* ops, int32_t* dst, const int32_t* src, int32_t n);   // 6

// Master volume control.
int32_t volumeSetChannels(CVolumeControl* v, int32_t channels);
int32_t volumeSetLevel(CVolumeControl* v, int32_t slot, int32_t* level);
void volumeSetBypass(CVolumeControl* v, int32_t flag);
void volumeApply(CVolumeControl* v, float* frames, int32_t frameCount);
void destroyVolumeControl(CVolumeControl* v);

// The signal library's one-time start-up.
void signalLibraryStartup();

} // namespace mrv
