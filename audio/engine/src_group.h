// A sample-rate-converter group of a mix bus: the voices that share one
// input rate, resample quality and chain format word, and the one converter
// that takes their summed, bus-channel audio to the bus rate.
//
// Contract:
// - Created by the bus (tag "X003") when a voice finds no fitting group and
//   deleted when its last voice leaves; owns its converter and two voice
//   lists (playing, stopped) drawn from the engine's voice node pool.
// - Producers (channel-matrix mixers, 3D engines) add bus-channel frames at
//   the converter's staging write pointer; the bus then commits, processes
//   and rewinds. On the 3D bus the group's limiter first brings an integer
//   sum within the positioned ceiling (1 dB below full scale): the integer
//   converters other than the pass-through keep 16 bits a sample (or
//   saturate to them on the way), so a louder sum of voices would come out
//   cut. The limiter keeps its gain from pass to pass and lets go when the
//   group has nothing.
// - Threading: none; the caller's context lock covers every call.
#pragma once

#include <cstdint>

#include "audio/engine/peak_limiter.h"
#include "audio/engine/ptr_list.h"
#include "audio/primitives/alloc.h"

namespace mrv {

class CSampleRateConverter;
class CMixBus;

class CSrcGroup : public alignAllocator {
public:
    CSrcGroup() = default;
    virtual ~CSrcGroup();
    CSrcGroup(const CSrcGroup&) = delete;
    CSrcGroup& operator=(const CSrcGroup&) = delete;

    // Creates the two voice lists (4 on failure), then the converter for
    // (busChannels, voiceRate -> busRate, quality, word) on the bus's staging
    // area; returns the converter factory's status.
    virtual int32_t Init(int32_t voiceRate, int32_t busChannels, int32_t busRate, int32_t quality,
                         uint32_t formatWord, int32_t is3D, CListNodePool* voicePool, CMixBus* bus);

    int32_t VoiceCount() const;

    int32_t quality = 0;
    CSampleRateConverter* converter = nullptr;
    CPtrList* playing = nullptr;
    CPtrList* stopped = nullptr;
    int32_t inFrames = 0;
    int32_t outFrames = 0;
    int32_t is3D = 0;
    CPeakLimiter limiter{kPositionedCeiling};
};

} // namespace mrv
