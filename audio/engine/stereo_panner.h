// Stereo panners: the 3D engines of a 2-channel bus for voices the HRTF
// engine does not take (stereo voices, voices above 48 kHz, the ninth and
// later 3D voices of a bus).
//
// Contract (beyond engine3d.h):
// - One class per input form: mono or stereo, 16-bit signed or 8-bit
//   unsigned samples. Stereo frames are folded to mono: (L + R) >> 1 for
//   16-bit, (b0 + b1) x 128 - 32768 for 8-bit; mono 8-bit reads (b - 128) << 8.
// - Pan law (UpdateGains): with the engine gain g and the interaural azimuth
//   a, the near side gets g and the far side g cos^2(a); ahead both get g.
//   Output gains are Q15 (g x voice gain x 32767, truncated, saturated).
// - Process adds (s x gain) >> 15 to each channel of the output pairs.
// - The MMX forms (mono inputs only) interpolate into the engine's first
//   scratch block and pan it with an MMX kernel; their output equals the
//   generic form's exactly.
#pragma once

#include "audio/engine/engine3d.h"

#include <cstdint>
#include <typeinfo>

namespace mrv {

class CStereoPanEngine : public C3DEngine {
public:
    void UpdateGains() override { ApplyStereoPanLaw(); }
    // A panner's whole state is the common one, which Init sets but for
    // the gain, 0 in a new panner.
    int Reset(int channels, int bits, int speakerCount, const float* speakerVectors, C3DVoiceLink* voice) override {
        gain_ = 0.0f;
        return C3DEngine::Init(channels, bits, speakerCount, speakerVectors, voice);
    }
};

enum class CPanInput { Mono16, Stereo16, Mono8, Stereo8 };

template <CPanInput Form>
class CStereoPanner : public CStereoPanEngine {
public:
    CStereoPanner();
    int Process(const void* in, int32_t* out, int* inputFrames, int outputFrames) override;
};

// Mono forms with an MMX pan kernel. On a processor with SSE2 they
// interpolate and pan in one pass straight into the output instead (the
// same numbers, no scratch block).
template <CPanInput Form>
class CStereoPannerMmx : public CStereoPanner<Form> {
public:
    CStereoPannerMmx();
    int Process(const void* in, int32_t* out, int* inputFrames, int outputFrames) override;
    // Adds (s[i] x gain) >> 15 into out pairs; gains clamped to int16.
    virtual void PanKernel(const int16_t* samples, int32_t* out, int frames);
    // Also chooses the SSE2 pass again, as construction does.
    int Reset(int channels, int bits, int speakerCount, const float* speakerVectors, C3DVoiceLink* voice) override;
    bool UsesSse2() const { return sse2_; }

private:
    bool sse2_;
};

using CStereoPanMono16 = CStereoPanner<CPanInput::Mono16>;
using CStereoPanStereo16 = CStereoPanner<CPanInput::Stereo16>;
using CStereoPanMono8 = CStereoPanner<CPanInput::Mono8>;
using CStereoPanStereo8 = CStereoPanner<CPanInput::Stereo8>;
using CStereoPanMono16Mmx = CStereoPannerMmx<CPanInput::Mono16>;
using CStereoPanMono8Mmx = CStereoPannerMmx<CPanInput::Mono8>;

// The MMX kernel itself (in its own translation unit).
void stereoPanKernelMmx(const int16_t* samples, int32_t* out, int frames, int32_t leftGain, int32_t rightGain);

// The interpolation state of a panner as the block kernels see it: the
// stream is prev, cur, then the input; an output at phase p reads the
// stream's samples (p >> 12) and (p >> 12) + 1 with the fraction p & 4095.
struct CStereoPanState {
    int32_t step, phase, prev, cur;

    // After count outputs over (prev, cur, in[0..*inFrames)): takes the
    // whole samples the phase has passed (at most *inFrames, which becomes
    // that number), keeps the two newest as prev and cur and rebases the
    // phase on what follows them.
    void Advance(int count, const int16_t* in, int* inFrames);
    // The whole samples the phase has passed, at most `remaining`.
    int Skippable(int remaining) const;
};

// The SSE2 forms of the mono panners' Process: as many frames as the input
// and output allow, interpolated and added into out in one pass.
int stereoPanMono16Sse2(const int16_t* in, int32_t* out, int* inputFrames, int outputFrames, CStereoPanState& st,
                        int32_t leftGain, int32_t rightGain);
int stereoPanMono8Sse2(const uint8_t* in, int32_t* out, int* inputFrames, int outputFrames, CStereoPanState& st,
                       int32_t leftGain, int32_t rightGain);

// A new, uninitialised panner for the voice form (channels 1 or 2, bits 8 or
// 16), the MMX form when asked for a mono voice (its SSE2 pass chosen by the
// processor); null for another form or
// when the heap is exhausted.
C3DEngine* createStereoPanner(int channels, int bits, bool mmx);
// The class createStereoPanner builds for the same arguments (void's for a
// form it refuses).
const std::type_info& stereoPannerType(int channels, int bits, bool mmx);

} // namespace mrv
