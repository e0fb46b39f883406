// Voice suppressor: removes centre-panned content from the front pair and
// each further channel pair, keeping a heavily low-passed copy of the
// centre so that bass survives.
//
// Contract:
// - Off (setting 0, or before the first Recompute), Process copies its
//   input bit for bit. On, every pair (L, R) clamped to 16 bits becomes
//   ((L - R) + s, s - (L - R)) with s the low-passed (L + R) / 2 of that
//   pair. In 6 and 8 channels the centre (channel 2) becomes 0 and the LFE
//   (channel 3) passes unchanged.
// - Process: in and out may be the same buffer; other overlaps are not
//   allowed. Channel counts other than 2, 4, 6, 8 write nothing.
// - Small codes: 1 out of memory, 2 not initialised, 3 unsupported rate or
//   rate class, 5 unsupported channel count.
// - No allocation after Init, no locks; the caller serialises every call.
#pragma once

#include <cstdint>

namespace mrv {

struct VoiceSuppressorState {
    double rate;     // nominal rate of the class
    int32_t rateClass; // 1..10
    int32_t k;       // Q14 low-pass gain, 0 = off
    float kFloat;    // k / 16384
    int32_t lowPass[3]; // pairs 0-1, 4-5 (also 2-3 of four channels), 6-7
};

class CVoiceSuppressor {
public:
    CVoiceSuppressor() = default;
    virtual ~CVoiceSuppressor();
    CVoiceSuppressor(const CVoiceSuppressor&) = delete;
    CVoiceSuppressor& operator=(const CVoiceSuppressor&) = delete;

    // 1 when the state cannot be allocated; otherwise 48000 Hz, 2 channels, 0.
    int32_t Init();
    // 2 without state; 3 unless 8000 <= rate <= 192000 (nothing changes);
    // a new rate class recomputes while the suppressor is on; 0.
    int32_t SetSampleRate(int32_t rate);
    // 2 without state; 2, 4, 6, 8 stored (0); others 5.
    int32_t SetChannels(int32_t n);
    // Takes `setting`: 2 without state, 3 without a rate class; otherwise
    // sets the gain (0 when off) and clears the low-passes, 0.
    int32_t Recompute();
    bool IsActive() const { return state != nullptr && state->k != 0; }
    void Process(const int32_t* in, int32_t* out, int32_t frames);

    VoiceSuppressorState* state = nullptr;
    int32_t setting = 0; // non-zero = on; set by the chain, then Recompute
    int32_t channels = 0;
};

} // namespace mrv
