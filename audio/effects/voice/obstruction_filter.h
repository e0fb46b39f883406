// Obstruction and occlusion low-pass of a mono voice: its level at 5000 Hz is
// the EAX level and its level at low frequencies that level times the
// low-frequency ratio, both in millibels. Designed at once whenever rate,
// level or ratio change, as gB x H(z)^N: N equal normalised one-pole stages
// H(z) = (1 - p) / (1 - p z^-1), each taking 1/N of the fall (in dB) from the
// low-frequency level gB to the 5000 Hz level, so the 5000 Hz level is met
// exactly. N is the smallest count (1..kMaxStages) that keeps the low band up
// to 300 Hz within 1 dB of gB: a single pole asked for a steep fall puts its
// corner below the audible low band (full occlusion with a ratio of 0.25 would
// take 200 Hz down by about 80 dB instead of 25), and each further stage lets
// every corner move up. Equal real poles keep the integer arithmetic of one
// stage (one Q14 pole, unity gain at DC); complex poles would fall more
// steeply but need far finer coefficients near z = 1. At 44.1 kHz and above,
// falls of up to 18 dB keep a single pole; a 100 dB fall takes 13-16 stages
// from 192 kHz down to 22050 Hz. At 11025 Hz and below the steepest falls
// sag more at 300 Hz (1.6 dB at 11025 Hz; 3.5 dB at 8000 Hz, where 5000 Hz
// lies above half the rate and the response there is its alias's). Level -10000 mB is -100 dB at 5000 Hz like any other level.
//
// Contract:
// - Level clamps to -10000..0 mB, the ratio to 0..1 (NaN gives 0); any rate is
//   taken (a rate that gives no valid pole leaves the gain alone).
// - Level 0 (or a ratio of 1) puts no pole in: with unity gain the 16-bit and
//   8-bit paths copy their input bit for bit. A low-frequency level of
//   exactly -100 dB mutes: zeros (16-bit, float) or 128 (8-bit).
// - 16-bit path: integer only; coefficients in Q14 (16384 = 1.0), the pole
//   below 16384, one pole shared by all stages; every stage's state is kept
//   with 14 more bits than the output and every step rounds to nearest, so a
//   strong filter settles on its input and leaves no offset (full obstruction
//   of a tone is near silence, not a constant). The states persist across
//   calls; nothing resets them (stages added by a redesign start from the
//   last stage's state).
// - 8-bit path (unsigned, 128 = silence): widened to 16 bits in chunks of at
//   most 240 samples through the object's own buffer, filtered by the 16-bit
//   path, narrowed back rounding to nearest.
// - Float path: the same response on floats, through one COnePoleSmoother
//   per stage with their own states. No caller in the engine uses it.
// - src may equal dst; other overlaps are not allowed. Processing allocates
//   nothing. No locks; the engine's caller serialises every call.
#pragma once

#include <cstdint>

#include "audio/effects/dsp/audio_effect.h"
#include "audio/effects/voice/one_pole_smoother.h"

namespace mrv {

class CObstructionFilter : public CAudioEffect {
public:
    ~CObstructionFilter() override;
    // Creates the smoothers and the work buffer and designs the pass-through:
    // 0, or 0xC000009A with both released.
    int32_t Init() override;
    // Redesigns when the rate changes; 0.
    int32_t SetSampleRate(int32_t rate) override;
    // Clamped to -10000..0; returns the clamped value.
    int32_t SetLevel(int32_t millibels) override;
    // Clamped to 0..1 (NaN gives 0); returns the clamped value.
    float SetLFRatio(float ratio) override;
    void ProcessU8(const uint8_t* src, uint8_t* dst, int32_t count) override;
    void ProcessS16(const int16_t* src, int16_t* dst, int32_t count) override;
    virtual void ProcessFloat(const float* src, float* dst, int32_t count);

    static constexpr int32_t kChunk = 240;    // samples of the 8-bit work buffer
    static constexpr int32_t kMaxStages = 16; // enough for a 100 dB fall at 48 kHz

    int32_t sampleRate = 48000;
    float level = 0.0f;   // mB
    float lfRatio = 0.0f;
    int32_t dirty = 1;
    int16_t gain = 16384; // low-frequency gain, Q14
    int16_t pole = 0;     // Q14, 0..16383, of every stage
    int32_t stages = 1;   // one-pole stages in use, 1..kMaxStages
    int32_t state[kMaxStages] = {}; // each stage's previous output, Q14 (output x 16384)
    int16_t* work = nullptr;
    int32_t mute = 0;
    COnePoleSmoother* smoothers[kMaxStages] = {}; // float path, one per stage

private:
    void Design();
};

// Constructs and runs Init; null when either fails (tag "MUF0").
CObstructionFilter* createObstructionFilter();

} // namespace mrv
