// The binaural 3D engine of a mono voice on a stereo bus: it filters the
// voice with the pair of head-related impulse responses that a measured set
// holds for the source direction.
//
// Contract:
// - Input: mono 16-bit samples at the voice rate (the format converter widens
//   8-bit voices first), at most 48000 Hz. Output: stereo frames on the
//   16-bit scale ADDED as 32-bit values into the staging input (wrapping
//   32-bit sums), not cut at the 16-bit limits: the filters lift some
//   frequencies of some directions well above the level they give
//   broadband sound, and the 3D bus's group limiter (src_group.h) brings the
//   sum down, waveform whole, before the group's converter.
// - Chain: Doppler pitch by linear interpolation (Q12, two samples of delay),
//   then the FFT block convolver (one block of latency, L = 64 or 128
//   frames), which adds into the staging input. Calls of any length form
//   one stream.
// - Filters: the measured set holds 431 cells on 19 elevation rows (-90 to 90
//   degrees in steps of 10) as 128-point half spectra at 48000 Hz; a cell is
//   chosen per row by the azimuth (the left half mirrored with the ears
//   swapped) and two rows are weighted on a 2.5-degree lattice. The chosen
//   spectra are resized to N taps at the voice rate (N = rate x 128 / 48000,
//   made odd when the rates differ) through 16-bit Q14 values, with the same
//   response at every rate (a voice's level does not depend on its rate,
//   so the resizer's rate factor is undone). Filters are
//   recomputed only when that choice changes; the convolver crossfades over
//   two blocks. The engine gain and the voice gains only set the two output
//   gains.
// - Scratch: GetScratchSize() bytes (16-byte aligned) of temporaries, the
//   engine's own until the bus lends a shared area; nothing in it outlives a
//   call, so voices of one bus may share it. Process splits calls into
//   chunks of at most 240 frames, the size of its scratch buffers.
// - Not shared between threads; the bus calls it under its owner's lock.
#pragma once

#include "audio/engine/engine3d.h"
#include "audio/engine/fft_convolver.h"

#include <cstdint>

namespace mrv {

class CLinearResampler;
class CDftResampler;
class CFftConvolver;

inline constexpr int kHrtfRows = 19;
inline constexpr int kHrtfCells = 431;
inline constexpr int kHrtfBins = 65;            // of a 128-point spectrum
inline constexpr int kHrtfCellFloats = 4 * kHrtfBins; // left re, left im, right re, right im
// Cells around the full circle in each row; count / 2 + 1 of them are stored.
inline constexpr int32_t kHrtfRowCounts[kHrtfRows] = {1, 12, 24, 36, 45, 56, 60, 72, 72, 72,
                                                      72, 72, 60, 56, 45, 36, 24, 12, 1};

// One measured set: row r holds kHrtfRowCounts[r] / 2 + 1 cells of
// kHrtfCellFloats floats, the cell k for the azimuth k x 360 / count to the
// right, its left ear the far ear.
struct CHrtfSet {
    const float* rows[kHrtfRows];
};
// The set a bus selector names. Only one measured set exists, so every
// selector names it.
const CHrtfSet* hrtfSetForSelector(int32_t selector);

// The cells in force: two rows, a cell and mirror flag in each, and the
// weight of the upper row in quarters (0..4).
struct CHrtfCellChoice {
    int32_t lowerRow = -1, lowerCell = -1, lowerMirror = 0;
    int32_t upperRow = -1, upperCell = -1, upperMirror = 0;
    int32_t step = 0;
    friend bool operator==(const CHrtfCellChoice&, const CHrtfCellChoice&) = default;
};

// The lookup on a 2.5-degree elevation lattice (vertical-polar degrees:
// azimuth positive to the right, elevation positive up). Angles that are
// not numbers count as 0.
CHrtfCellChoice hrtfLookup(float azimuth, float elevation);

inline constexpr int32_t kHrtfChunkFrames = 240;
inline constexpr int32_t kHrtfScratchBytes = 2032; // before the convolver's part

class CHrtfEngine : public C3DEngine {
public:
    CHrtfEngine();
    ~CHrtfEngine() override;

    // 0; 8 for bits other than 16, a failed resampler, convolver or scratch;
    // 4 when the spectral resampler cannot be allocated; 2 for a null voice.
    // Starts from silent filters that fade in after the first update.
    int Init(int channels, int bits, int speakerCount, const float* speakerVectors, C3DVoiceLink* voice) override;
    // Init's result without building anything again: 3 for another rate or
    // an engine whose Init failed.
    int Reset(int channels, int bits, int speakerCount, const float* speakerVectors, C3DVoiceLink* voice) override;
    // Returns the frames produced; *inputFrames becomes the samples consumed.
    int Process(const void* in, int32_t* out, int* inputFrames, int outputFrames) override;
    // Output gains from the engine and voice gains; new filters when the
    // cell choice of the direction differs from the one in force.
    void UpdateGains() override;
    void SetGridPosition(int, int) override {}
    // The pitch resampler's frame calculation.
    void FramesNeeded(int* inputFrames, int* outputFrames) override;
    // Q12 step = ratio x 4096 truncated, at least 128.
    void SetPitch(float ratio) override;
    int32_t GetScratchSize() override;
    // 0; 0xC0000001 for a size below GetScratchSize() or a pointer not on
    // 16 bytes. The engine's own scratch is released once another is lent.
    int SetScratch(void* p, int32_t size) override;
    // Vertical-polar degrees: azimuth atan2(x, z) (-180..180, positive
    // right), elevation atan2(y, sqrt(x^2 + z^2)).
    void DirectionToAngles(const float* v, float* azimuth, float* elevation) override;
    // Re-reads the bus's selector; a different set reloads the filters at
    // the next update.
    void SelectHrtfSet() override;
    // The held samples, the convolver's block of latency and the filter's
    // length, in input frames at the current pitch step.
    int32_t TailFrames() const override;

    int32_t FilterLength() const { return taps_; }
    const CHrtfCellChoice& CellsInForce() const { return inForce_; }
    // How many times filters were loaded into the convolver (Init and Reset
    // included).
    int32_t FilterLoads() const { return filterLoads_; }
    const CFftConvolver* Convolver() const { return convolver_; }

private:
    void Release();
    // Interpolates the spectra of the choice into spectra_ (left re, left im,
    // right re, right im).
    void InterpolateCells(const CHrtfCellChoice& c);
    // Resizes spectra_ to taps, scales them and loads them into the convolver.
    void LoadFilters(float leftScale, float rightScale);

    CLinearResampler* resampler_ = nullptr;
    const CHrtfSet* set_ = nullptr;
    CFftConvolver* convolver_ = nullptr;
    uint8_t* ownScratch_ = nullptr;
    uint8_t* work_ = nullptr;   // the scratch in use
    CHrtfCellChoice inForce_;
    CDftResampler* dft_ = nullptr;
    int32_t taps_ = 0;
    float tapScale_ = 1.0f / 16384.0f; // Q14 to taps, the resizer's rate factor undone
    int32_t filterLoads_ = 0;
    float spectra_[4][kHrtfBins] = {};
    // The unit-gain taps last made and the cells and set they came from,
    // kept across Reset (the rate, and so the resizing, stays).
    CHrtfCellChoice keptChoice_;
    const CHrtfSet* keptSet_ = nullptr;
    float keptTaps_[2][kFftConvolverMaxTaps] = {};
};

} // namespace mrv
