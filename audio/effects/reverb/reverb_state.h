// The reverb's signal state and fixed tables, shared by its source files
// only.
#pragma once

#include <cstdint>

namespace mrv {

inline constexpr int32_t kReverbLineSize = 32768; // both delay memories
inline constexpr int32_t kReverbLineMask = kReverbLineSize - 1;
inline constexpr int32_t kReverbLines = 6;
inline constexpr int32_t kReverbModTableSize = 4097;

struct ReverbState {
    double nominalRate;
    int32_t rateClass; // 2..10, 0 before the first rate
    int32_t flags;     // kStateProcessed, kStateRebuildModulation
    int32_t modRecord;
    int16_t* inputLine;   // mono input before the room filter (ahead) and after it
    int32_t* modTable;    // tap delays x 32 over one modulation period
    int32_t* networkLine; // all-pass section and the six feedback lines

    int16_t smoothMode; // 0 idle, 1 tap gains ramping, 2 tap delays changing
    int16_t crossfade;  // modulation crossfade: 512..257 fading out, 256..1 fading in
    int16_t reflGain;   // Q14
    int16_t revGain;
    int32_t lineFlags; // bit k: line k's gain or length is changing
    int32_t fade[kReverbLines];

    int16_t targetReflGain;
    int16_t targetRevGain;
    int32_t targetReflPos; // 32768 - delay in frames
    int32_t targetRevPos;
    int32_t targetModInc;
    int16_t targetLineGain[kReverbLines]; // Q12
    int32_t targetLinePos[kReverbLines];

    int32_t modPhase; // 25 bits
    int32_t modInc;
    int32_t tapDelayA; // frames
    int32_t tapDelayB;

    int32_t inputWrite;
    int32_t reflPos;
    int32_t revPos;
    int32_t networkWrite;
    int32_t allPassPos[3];
    int32_t linePos[kReverbLines];
    int16_t lineGain[kReverbLines]; // Q12
    int16_t dampPole[kReverbLines]; // Q12
    int32_t dampState[kReverbLines];

    int16_t roomHfPole; // Q14
    int16_t roomHfState;
    float roomHfPoleFloat;
};

inline constexpr int32_t kStateProcessed = 1;
inline constexpr int32_t kStateRebuildModulation = 2;

// Delay lengths of one rate class: three all-pass lengths and each feedback
// line's length by diffusion class 0..4.
struct ReverbRateRow {
    int32_t nominalRate;
    int32_t allPass[3];
    int32_t line[kReverbLines][5];
};
// Rate classes 2..10 in order.
extern const ReverbRateRow kReverbRateRows[9];
extern const int32_t kReverbLineWrite[kReverbLines];

// One environment preset: the values it loads and the model constants P1..P7
// (reflections reference, reflections delay in ms per metre, reverb size
// threshold in m, reverb reference, reverb exponent, reverb delay in ms per
// metre, decay time in s per metre).
struct ReverbEnvironmentRow {
    int32_t roomHF;
    double decayHFRatio;
    double size;
    double diffusion;
    uint32_t flags;
    double p[7];
    int32_t modulation;
};
inline constexpr int32_t kReverbEnvironments = 26;
extern const ReverbEnvironmentRow kReverbEnvironmentRows[kReverbEnvironments];

// Modulation records 1..6: rate (Hz), depth (s), base delay (s).
struct ReverbModulationRow {
    double rate;
    double depth;
    double base;
};
extern const ReverbModulationRow kReverbModulationRows[6];

} // namespace mrv
