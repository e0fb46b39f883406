// Listener records the reverb and chain tests share.
#pragma once

#include "audio/effects/reverb/reverb.h"

namespace mrv::test {

// A plain room: full level, no HF damping, no modulation, no HF limit.
inline ReverbProperties plainRoom() {
    ReverbProperties p = kReverbDefaults;
    p.room = 0;
    p.roomHF = 0;
    p.decayHFRatio = 1.0f;
    p.flags = 0;
    p.environment = 0;
    return p;
}

} // namespace mrv::test
