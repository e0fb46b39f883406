// Mixes interleaved float frames of 1, 2, 4, 6 or 8 input channels into 2,
// 4, 6 or 8 output channels through one gain per (input, output) cell, each
// cell given as a mute flag, a level (dB * 65536) and a signed weight.
//
// Contract:
// - createMixingMatrix(): null when the work rows cannot be allocated.
//   Weights start at 0, so a layout whose levels are loaded without weights
//   is silent.
// - SetLayout(inputs, outputs): 0xC0000001, nothing changed, for other
//   counts; otherwise stores both and makes the gains the identity. The
//   active-cell counts follow only at the next SetGains or SetCellWeights.
// - SetGains(cells, size) / SetCellWeights(weights, size): cells row-major by
//   input, cell (j, k) at j * outputs + k; 8 bytes a cell ({mute, level}) or
//   1 byte a weight. When *size is below inputs * outputs * (8 or 1), *size
//   receives the needed size and the result is 0xC0000001, nothing stored.
//   Gain = weight * min(masterGain * 10^(dB / 20), 1); a muted cell is 0.
// - Process(in, out, frames): in holds `inputs`, out `outputs` channels a
//   frame; in and out must not overlap. Blocks of 96 frames. Before a layout
//   is set nothing is written.
// - No allocation while processing, no locks.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

struct MixingCell {
    int32_t mute;
    int32_t level; // dB * 65536
};

class CMixingMatrix : public alignAllocator {
public:
    virtual ~CMixingMatrix();
    int32_t Init();
    int32_t SetLayout(int32_t inputCount, int32_t outputCount);
    int32_t SetGains(const MixingCell* newCells, int32_t* size);
    int32_t SetCellWeights(const int8_t* newWeights, int32_t* size);
    void Process(const float* in, float* out, int32_t frames);
    void FreeRows();

    static constexpr int32_t kBlock = 96;

    float gains[64] = {};
    MixingCell cells[64] = {};
    int8_t weights[64] = {};
    int32_t inputs = 0;
    int32_t outputs = 0;
    int32_t activeCells[8] = {};
    float masterGain = 1.0f;
    float** inputRows = nullptr;
    float** outputRows = nullptr;

private:
    void RecomputeGains();
};

CMixingMatrix* createMixingMatrix();

} // namespace mrv
