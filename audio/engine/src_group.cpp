/*
 * Builds and tears down a converter group. Init creates the two voice lists from the pool once. On
 * each call it replaces any converter with a new one on the bus's staging area and records the
 * quality and 3D flag. The destructor frees all three.
 */
#include "audio/engine/src_group.h"

#include "audio/convert/sample_rate_converter.h"
#include "audio/engine/bus.h"
#include "audio/engine/bus_support.h"
#include "audio/engine/engine_status.h"

namespace mrv {

CSrcGroup::~CSrcGroup() {
    delete converter;
    delete playing;
    delete stopped;
}

int32_t CSrcGroup::Init(int32_t voiceRate, int32_t busChannels, int32_t busRate, int32_t q, uint32_t formatWord,
                        int32_t threeD, CListNodePool* voicePool, CMixBus* bus) {
    if (playing == nullptr) playing = createPtrList(voicePool);
    if (stopped == nullptr) stopped = createPtrList(voicePool);
    // If either list fails, kEngineNoMemory is returned before the old converter is touched.
    if (playing == nullptr || stopped == nullptr) return kEngineNoMemory;
    delete converter;
    converter = nullptr;
    const int32_t s = createSampleRateConverter(busChannels, voiceRate, busRate, q, formatWord, bus->staging,
                                                &converter);
    quality = q;
    is3D = threeD;
    return s;
}

int32_t CSrcGroup::VoiceCount() const {
    // Counts playing and stopped voices together; a list not yet created counts as zero.
    return (playing != nullptr ? playing->Count() : 0) + (stopped != nullptr ? stopped->Count() : 0);
}

} // namespace mrv
