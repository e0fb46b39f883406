// Constant tables of the AC-3 bit stream: frame sizes, the bit-allocation
// tables, band edges and the transform window. Plain data, read-only, shared
// by every decoder; the window is computed once from its closed form.
#pragma once

#include <cstdint>

namespace mrv::ac3 {

// Words (16 bits) per syncframe by [fscod][frmsizecod]; fscod 0 48 kHz, 1 44.1 kHz, 2 32 kHz.
extern const uint16_t kFrameWords[3][38];
extern const uint8_t kBandStart[51]; // band b covers bins kBandStart[b] .. kBandStart[b+1]-1; [50] = 253
extern const uint8_t kBinToBand[256];
extern const uint8_t kLogAdd[256];
extern const uint16_t kHearingThreshold[3][50];
extern const uint8_t kBapTable[64];
extern const uint8_t kSlowDecay[4];
extern const uint8_t kFastDecay[4];
extern const uint16_t kSlowGain[4];
extern const uint16_t kDbPerBit[4];
extern const int16_t kFloor[8];
extern const uint16_t kFastGain[8];
extern const uint8_t kRematrixEdge[5];
// Bits of one ungrouped mantissa by bap (0 for the grouped baps 1, 2, 4).
extern const uint8_t kMantissaBits[16];

// The first half of the 512-point transform window (the second mirrors it).
const double* window256();

} // namespace mrv::ac3
