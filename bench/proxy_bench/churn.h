// The creation and release of buffers, timed call by call (churn.cpp).
#pragma once

#include "bench/proxy_bench/load.h"

#include <vector>

namespace proxybench {

struct ChurnLoad {
    int buffers = 48; // made, played and released per round
    int rounds = 10;
    int playMs = 200; // how long a round's buffers play before they are released
    DWORD rate = 22050;
};

struct ChurnResult {
    std::vector<double> createMs;  // each CreateSoundBuffer
    std::vector<double> releaseMs; // each buffer's final Release
    int faults = 0;                // refused calls, buffers not served where the library should serve them
    double deviceCreateMs = 0;     // DirectSoundCreate8
    double deviceReleaseMs = 0;    // the device's final Release, after every buffer's
};

// Rounds of the load on the DirectSound that `create8` makes a device of;
// `expectLibrary`: every buffer must be served by the audio library.
ChurnResult runChurn(const ChurnLoad& load, DirectSoundCreate8Fn create8, bool expectLibrary);

// Lines per call (every round, the first, the others): mean, median, 90th
// percentile and largest, in ms; and the device's creation and release.
void printChurn(const char* path, const ChurnLoad& load, const ChurnResult& result);

} // namespace proxybench
