// The creation and release of buffers, timed call by call (churn.cpp).
#pragma once

#include "bench/proxy_bench/load.h"

#include <vector>

namespace proxybench {

struct ChurnLoad {
    int buffers = 64; // made, played and released per round: MAXBUFS
    int rounds = 10;
    int playMs = 200; // how long a round's buffers play before they are released
    DWORD rate = 22050;
};

struct ChurnResult {
    std::vector<double> createMs;  // each CreateSoundBuffer, refused ones too
    std::vector<double> releaseMs; // each buffer's final Release
    int refused = 0;               // creations refused, or not served by the library where it should serve them
    int faults = 0;                // other refused calls
    double deviceCreateMs = 0;     // DirectSoundCreate8
    double deviceReleaseMs = 0;    // the device's final Release, after every buffer's
};

// Rounds of the load on the DirectSound that `create8` makes a device of;
// `expectLibrary`: every buffer must be served by the audio library.
ChurnResult runChurn(const ChurnLoad& load, DirectSoundCreate8Fn create8, bool expectLibrary);

// Lines per call (every round, the first, the others): mean, median, 90th
// and 99th percentile and largest, in ms; the device's creation and
// release; the refused creations and other faults.
void printChurn(const char* path, const ChurnLoad& load, const ChurnResult& result);

} // namespace proxybench
