/*
 * Turns per-cell levels and weights into a table of gains and uses it to mix interleaved float
 * audio in blocks of kBlock frames. Init allocates eight input rows and eight output rows.
 * SetLayout fixes the channel counts. SetGains and SetCellWeights each copy their half of the cell
 * data, then rebuild the gains and the per-output active-cell counts. Process deinterleaves each
 * block into input rows, sums the weighted rows into each output row and interleaves the result.
 */
#include "audio/effects/multichannel/mixing_matrix.h"

#include <cstring>

#include "audio/effects/dsp/effect_status.h"
#include "audio/effects/multichannel/delay_interface.h"
#include "audio/primitives/dispatch.h"
#include "audio/primitives/fastmath.h"
#include "audio/primitives/vector.h"

namespace mrv {

CMixingMatrix::~CMixingMatrix() { FreeRows(); }

int32_t CMixingMatrix::Init() {
    mrvInit();
    std::memset(gains, 0, sizeof gains);
    std::memset(cells, 0, sizeof cells);
    std::memset(weights, 0, sizeof weights);
    // Rows from an earlier Init are released first, so a second Init replaces them rather than
    // keeping both.
    FreeRows();
    if (!mrvAllocRows_32f(&inputRows, 8, kBlock, 0, mrvTag("FSM0")) ||
        !mrvAllocRows_32f(&outputRows, 8, kBlock, 0, mrvTag("FSM1"))) {
        // Either allocation failing releases both sets of rows.
        FreeRows();
        return kFxNoMemory;
    }
    return kFxOk;
}

void CMixingMatrix::FreeRows() {
    mrvFreeRows(&inputRows, 8);
    mrvFreeRows(&outputRows, 8);
}

int32_t CMixingMatrix::SetLayout(int32_t inputCount, int32_t outputCount) {
    const bool inOk = inputCount == 1 || inputCount == 2 || inputCount == 4 || inputCount == 6 || inputCount == 8;
    const bool outOk = outputCount == 2 || outputCount == 4 || outputCount == 6 || outputCount == 8;
    if (!inOk || !outOk) return kFxBadArgument;
    inputs = inputCount;
    outputs = outputCount;
    std::memset(gains, 0, sizeof gains);
    // For 2 inputs and 6 outputs only gains[0] and gains[7] become 1, so output k copies input k.
    for (int32_t i = 0; i < inputs && i < outputs; ++i) gains[i * outputs + i] = 1.0f;
    return kFxOk;
}

int32_t CMixingMatrix::SetGains(const MixingCell* newCells, int32_t* size) {
    if (size == nullptr) return kFxBadArgument;
    // Byte count, e.g. 2 inputs × 6 outputs × 8 bytes = 96.
    const int32_t needed = inputs * outputs * int32_t(sizeof(MixingCell));
    // A null array is accepted only when there are no cells to copy.
    if (*size < needed || (needed > 0 && newCells == nullptr)) {
        *size = needed;
        return kFxBadArgument;
    }
    if (needed > 0) std::memcpy(cells, newCells, size_t(needed));
    RecomputeGains();
    return kFxOk;
}

int32_t CMixingMatrix::SetCellWeights(const int8_t* newWeights, int32_t* size) {
    if (size == nullptr) return kFxBadArgument;
    // Weights are one byte each, so a 2 × 6 layout needs 12.
    const int32_t needed = inputs * outputs;
    if (*size < needed || (needed > 0 && newWeights == nullptr)) {
        *size = needed;
        return kFxBadArgument;
    }
    if (needed > 0) std::memcpy(weights, newWeights, size_t(needed));
    RecomputeGains();
    return kFxOk;
}

void CMixingMatrix::RecomputeGains() {
    // activeCells[k] counts the unmuted cells feeding output k. Process skips the input loop for
    // outputs whose count is zero.
    std::memset(activeCells, 0, sizeof activeCells);
    for (int32_t j = 0; j < inputs; ++j)
        for (int32_t k = 0; k < outputs; ++k) {
            const int32_t i = j * outputs + k;
            if (cells[i].mute != 0) {
                gains[i] = 0.0f;
                continue;
            }
            // level is dB in 16.16 fixed point: 393216 / 65536 = 6 dB, about ×2 linear, before
            // masterGain and the cap below.
            float g = masterGain * mrvDbToLinear(float(cells[i].level) / 65536.0f);
            // The negated test also caps a NaN gain to 1.
            if (!(g < 1.0f)) g = 1.0f;
            // The signed weight scales the capped gain by -128..127. A weight of 0 silences the
            // cell, but the cell is still counted as active.
            gains[i] = float(weights[i]) * g;
            ++activeCells[k];
        }
}

void CMixingMatrix::Process(const float* in, float* out, int32_t frames) {
    if (in == nullptr || out == nullptr || inputs == 0 || outputs == 0 || inputRows == nullptr) return;
    for (int32_t done = 0; done < frames;) {
        // The last block is partial, e.g. 200 frames run as 96, 96 and 8.
        const int32_t n = frames - done < kBlock ? frames - done : kBlock;
        mrvsDeinterleave_32f(in + size_t(done) * size_t(inputs), inputs, n, inputRows);
        for (int32_t k = 0; k < outputs; ++k) {
            float* row = outputRows[k];
            bool written = false;
            if (activeCells[k] != 0)
                for (int32_t j = 0; j < inputs; ++j) {
                    const float g = gains[j * outputs + k];
                    if (g == 0.0f) continue;
                    // The first nonzero gain overwrites the row with a scaled copy, and later
                    // inputs accumulate onto it, so the row never needs clearing beforehand.
                    if (!written)
                        mrvsMulC_32f(inputRows[j], g, row, n);
                    else
                        mrvsAddProductC_32f(inputRows[j], g, row, row, unsigned(n));
                    written = true;
                }
            // An output with no nonzero gain is zeroed so it does not carry the previous block's
            // data.
            if (!written) mrvsZero_32f(row, n);
        }
        mrvsInterleave_32f(outputRows, outputs, n, out + size_t(done) * size_t(outputs));
        done += n;
    }
}

CMixingMatrix* createMixingMatrix() { return createModule<CMixingMatrix>(mrvTag("FlSX")); }

} // namespace mrv
