// The AC-3 bus: takes a voice carrying an AC-3 bitstream in IEC 61937 frames
// (format tag 0x0092), decodes it to six channels and delivers them like any
// other bus.
//
// Contract:
// - Only voices whose AC-3 flag is 1 are accepted (at most two); no
//   operation of the library sets that flag and the front end refuses the
//   tag, so in the general mode the bus stays empty.
// - The first playing voice is decoded (48 kHz, six channels L R C LFE Ls
//   Rs), mapped to the bus layout (8 channels spread, 4 and 2 by the fixed
//   downmixes), converted to the bus rate and delivered on the 24-bit scale;
//   a second voice waits. Decoded sound lags the bursts by one burst period.
// - Request3D/Request2D, ApplyVoiceChanges and ApplyPendingUpdates do
//   nothing; the bus has no converter groups.
// - Threading: none; the caller's context lock covers every call.
#pragma once

#include <cstdint>

#include "audio/engine/bus.h"

namespace mrv {

class CAC3DecoderEngine;

class CAC3Bus : public CMixBus {
public:
    CAC3Bus() = default;
    ~CAC3Bus() override;

    // 6 unless detached; 2 unless tag 0x0092 with the AC-3 flag; 4 with two
    // voices held or without a list node.
    int32_t AddVoice(CVoiceElement* voice, int32_t* want3D, int32_t reroute) override;
    int32_t Play(CVoiceElement* voice) override;
    int32_t Pause(CVoiceElement* voice) override;
    int32_t Remove(CVoiceElement* voice) override;
    int32_t Request3D(CVoiceElement*) override { return 0; }
    int32_t Request2D(CVoiceElement*) override { return 0; }
    int32_t FramesAvailable(int32_t wanted, int32_t* any) override;
    void Render(int32_t* out, int32_t* frames) override;
    // 6 unless initialised or not empty; 3 unsupported; 4 no converter.
    int32_t SetFormat(int32_t rate, int32_t bits, int32_t channels, uint32_t mask) override;
    void ApplyVoiceChanges() override {}
    void ApplyPendingUpdates() override {}
    // 6 unless fresh; 8 null engine; 4 no decoder, mixing operations or lists.
    int32_t Init(CMixerEngine* engine) override;
    int32_t Validate() const override;

    int32_t busState = 0; // 0 constructed, 1 initialised, 2 formatted
    CAC3DecoderEngine* decoder = nullptr;
    CSampleRateConverter* converter = nullptr;
    int32_t decoderRate = 48000;
};

} // namespace mrv
