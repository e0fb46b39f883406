// Rotating-head pitch shifter: transposes 2, 4, 6 or 8 interleaved 32-bit
// channels by -4..+4 steps of about a semitone with two crossfaded read taps
// on a delay line, in 16-bit fixed point.
//
// Contract:
// - A step s plays back at 1 - slope/64 of the input speed (step +1:
//   1.0625, +4: 1.25, -1: 0.9375, -4: 0.796875). Step 0 copies its input
//   bit for bit (no clamping); any other step clamps the input to 16 bits
//   and replaces it by the shifted signal (no dry part), -3 dB at the ends of
//   each 4096-frame crossfade.
// - Process: in and out may be the same buffer; other overlaps are not
//   allowed. Channel counts other than 2, 4, 6, 8 write nothing.
// - Small codes: 1 out of memory, 2 not initialised, 3 unsupported rate,
//   5 unsupported channel count, 9 step out of range.
// - No allocation after Init, no locks; the caller serialises every call.
#pragma once

#include <cstdint>

namespace mrv {

// The channel setter both chain members share: 2 without state; 2, 4, 6, 8
// stored in *channels (0); others 5.
int32_t setMemberChannels(bool hasState, int32_t n, int32_t* channels);

struct PitchState {
    double rate;
    int32_t index;     // crossfade position, 0..4095
    int32_t delay;     // tap 1, frames in Q6
    int32_t slope;     // Q6 per frame
    int32_t jump;      // Q6, added every 4096 frames
    int32_t offset;    // tap 2 behind tap 1, frames
    int16_t* line;     // 32768 entries
    int32_t write;     // 0..32767
};

class CPitchShifter {
public:
    CPitchShifter() = default;
    virtual ~CPitchShifter();
    CPitchShifter(const CPitchShifter&) = delete;
    CPitchShifter& operator=(const CPitchShifter&) = delete;

    // 1 when the state or the line cannot be allocated; otherwise 48000 Hz,
    // 2 channels, 0.
    int32_t Init();
    // 2 without state; 3 unless 8000 <= rate <= 192000 (the rate stays);
    // otherwise clears the line, recomputes a non-zero step, 0.
    int32_t SetSampleRate(int32_t rate);
    // 2 without state; 2, 4, 6, 8 stored (0); others 5.
    int32_t SetChannels(int32_t n);
    // Takes `step`: 2 without state, 9 outside -4..+4; otherwise restarts
    // the taps for it, 0.
    int32_t Recompute();
    bool IsActive() const { return state != nullptr && state->slope != 0; }
    void Process(const int32_t* in, int32_t* out, int32_t frames);

    PitchState* state = nullptr;
    int32_t step = 0; // set by the chain, then Recompute
    int32_t channels = 0;
};

} // namespace mrv
