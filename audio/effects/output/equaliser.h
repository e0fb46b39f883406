// Ten-band parametric equaliser: one first-order shelving band and nine
// second-order peaking bands, each an all-pass section added in parallel to
// the direct signal, with coefficients in float and in Q14.
//
// Contract:
// - Bands are designed for channels 0 and 1 only; channels 2..7 pass
//   through unchanged.
// - A band is designed when the rate allows it (the shelf up to rate / 2, a
//   peak with its centre below rate / 2 and its width up to rate / 2) and
//   sounds when it is also enabled.
// - ProcessFixed runs over int32 frames (products in 64 bits, >> 14),
//   ProcessFloat over float frames (the engine scales to +-1.0 around it).
//   in and out may be the same buffer; other overlaps are not allowed. With
//   no band active the input is copied (nothing when in == out).
// - Small codes: 1 out of memory, 2 not initialised, 3 unsupported rate,
//   5 unsupported channel count, 6 null value pointer, 10 unrecognised
//   index, 11 value out of range.
// - No allocation after Init, no locks; the caller serialises every call.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

inline constexpr int32_t kEqBands = 10;
inline constexpr int32_t kEqParameterWords = 30;
inline constexpr int32_t kEqWholeRecord = 39;

// One band of one channel: coefficients, then the all-pass states.
template <class T> struct EqBand {
    T k0, k1, k2, s1, s2;
};

// The parameter record: enable mask (bit b band b), band 0 gain (mB) and
// frequency (Hz), then per band 1..9 gain (mB), centre (Hz), width (Hz).
extern const int32_t kEqDefaultParameters[kEqParameterWords];

class CEqualiser : public alignAllocator {
public:
    CEqualiser();
    virtual ~CEqualiser();

    // 1 when a record table cannot be allocated; otherwise 48000 Hz, 2
    // channels, 0.
    int32_t Init();
    // 2 without tables; 3 unless 8000 <= rate <= 192000; otherwise stores
    // the rate, redesigns every band, 0.
    int32_t SetSampleRate(int32_t rate);
    // 2 without tables; 2, 4, 6, 8 stored (0); others 5.
    int32_t SetChannels(int32_t channels);
    // Parameter indices: 0 band 0 enable, 1 its gain (-1200..1200 mB), 2 its
    // frequency (50..2000 Hz); for band b = 1..9: 4b - 1 enable, 4b gain
    // (-1200..1200 mB), 4b + 1 centre (0..20000 Hz), 4b + 2 width
    // (0..10000 Hz); 39 the whole record (enable mask unchecked). A value
    // is stored and its band redesigned; the result is the design's.
    int32_t SetParameter(int32_t index, const int32_t* value);
    // An enable index gives 0 or 1; 39 copies the whole record.
    int32_t GetParameter(int32_t index, int32_t* value) const;
    // Redesigns what parameter `index` touches: 2 without tables, 3 for a
    // rate outside 8000..192000, 10 for an index outside 0..39; 0.
    int32_t Design(int32_t index);
    // The engine's name for Design.
    int32_t DesignBands(int32_t index) { return Design(index); }
    bool IsActive() const;

    void ProcessFixed(const int32_t* in, int32_t* out, int32_t frames);
    void ProcessFloat(const float* in, float* out, int32_t frames);

    int32_t pending = 0; // set when bands wait for DesignBands (the engine clears it)

    double rate = 48000.0;
    double omega = 0.0; // 2 pi / rate
    int32_t historyFixed[8][2] = {};
    float historyFloat[8][2] = {};
    int32_t channels = 2;
    int32_t designable[2] = {0, 0};
    int32_t active[8] = {};
    EqBand<int32_t>* fixedBands = nullptr; // 8 channels x 10 bands
    EqBand<float>* floatBands = nullptr;
    EqBand<int32_t>* fixedBand[8][kEqBands] = {};
    EqBand<float>* floatBand[8][kEqBands] = {};
    int32_t parameters[kEqParameterWords] = {};

private:
    void DesignShelf();
    void DesignPeak(int32_t band);
    void ApplyEnable(int32_t band);
    void SetBandState(int32_t band, bool canDesign);
    void ClearBand(int32_t band);
    bool ShelfDesignable() const;
    bool PeakDesignable(int32_t band) const;
    void Store(int32_t band, double k0, double k1, double k2);
};

// Allocates (tag "EQL0") and initialises; null on failure.
CEqualiser* createEqualiser();

} // namespace mrv
