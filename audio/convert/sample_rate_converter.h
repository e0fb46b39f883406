// Sample-rate converters: the abstract converter, the shared phase
// arithmetic and the two factories (words and qualities: format_word.h).
//
// Contract:
// - A converter reads interleaved frames at its input rate from its staging
//   buffer (CSrcInputBuffer, built by Init on the caller's staging area) and
//   ADDS interleaved frames at its output rate into the caller's accumulator;
//   it never overwrites it. Samples are 32-bit: int32 on the integer words,
//   IEEE float on the float words (see ProducedFormat()).
// - One render cycle: CalcFrames(&in, &out); producers add `in` frames at the
//   write pointer; CommitWritten(in); Process(acc, channels * out); Rewind().
//   Process consumes only whole frames, stops at the requested count or when
//   the committed input runs out, and carries phase and history to the next
//   call. A converter that needs frames from before the read pointer lends
//   them to the history lead for the length of one Process call only.
// - Init may run again on a live converter: it rebuilds the staging buffer
//   and resets phase and history. The staging area is never freed here.
// - No locks: a converter and its area are used by one render pass at a time.
// - Created by the factories below (alignAllocator, pool type 0); delete
//   releases everything the converter owns.
#pragma once

#include "audio/convert/format_word.h"
#include "audio/convert/src_input_buffer.h"
#include "audio/primitives/alloc.h"

#include <cstdint>

namespace mrv {

// ---- Status codes of converters and factories ----------------------------
inline constexpr int kSrcOk = 0;
inline constexpr int kSrcBadFactor = 2;   // a half-band stage given a factor other than 2
inline constexpr int kSrcUnsupported = 3; // rate pair, channel count or quality out of range
inline constexpr int kSrcNoClass = 4;     // no class for the format/channels/processor, or out of memory
inline constexpr int kSrcRefused = 8;     // rate pair refused by a fixed-ratio class, word not covered,
                                          // or a staging buffer without an area

// ---- Phase arithmetic of the rate-driven families --------------------------
// Q15 (one input frame = 32768) for the polyphase and quadratic families, Q12
// (4096) for the linear one.
inline constexpr int kSrcPhaseShiftQ15 = 15;
inline constexpr int kSrcPhaseShiftQ12 = 12;

// floor(inRate << shift / outRate) with a 64-bit intermediate; 0 when outRate is 0.
uint32_t mrvSrcStep(uint32_t inRate, uint32_t outRate, int shift);

// The CalcFrames rule of the rate-driven families: with the phase and step
// (fixed point with `shift` fraction bits), lowers *outFrames to what
// *inFrames allows, or *inFrames to what *outFrames consumes.
void mrvSrcCalcFramesPhase(uint32_t phase, uint32_t step, int shift, int* inFrames, int* outFrames);

// The rate test shared by every general (non-ratio) class: input 100..200000
// Hz (up to DirectSound's highest frequency, which a voice reaches by pitch),
// output 44100 or 48000 Hz.
bool mrvSrcGeneralRatesSupported(uint32_t inRate, uint32_t outRate);

// ---- The converter -------------------------------------------------------
class CSampleRateConverter : public alignAllocator {
public:
    CSampleRateConverter() = default;
    CSampleRateConverter(const CSampleRateConverter&) = delete;
    CSampleRateConverter& operator=(const CSampleRateConverter&) = delete;
    // Deletes the staging buffer object (never the staging area).
    virtual ~CSampleRateConverter();

    // 0; 4 out of memory; 8 when the staging buffer cannot be initialised or
    // the accepted word is unusable; family checks (2, 3) as documented there.
    virtual int Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) = 0;
    // Adds up to `samples` (channels x frames wanted) into out (int32* or
    // float* per ProducedFormat()); returns the samples added.
    virtual int Process(void* out, int samples) = 0;
    // in: frames available / frames to consume; out: frames wanted / frames
    // that will be produced. Adjusts both in place.
    virtual void CalcFrames(int* inFrames, int* outFrames) = 0;
    // True when the class converts this rate pair; reads no member.
    virtual bool IsSupported(uint32_t inRate, uint32_t outRate) = 0;
    // In-place rate change of a live converter (fixed-ratio classes ignore it).
    virtual void SetRate(uint32_t inRate, uint32_t outRate) = 0;
    // Input frames of silence after a sound's last frame that bring out
    // everything the converter still holds of it (its filter's reach, the
    // frames it carries between calls): a group that stops after fewer
    // loses the end of the sound. 0 for a converter that holds nothing.
    virtual int32_t TailFrames() const { return 0; }
    // The part of TailFrames() that is heard: after it, what the converter
    // still holds of the sound comes out at least 40 dB below it. A source
    // that stops there is not heard cut, and at a low input rate (a frame
    // of 100 Hz lasts 10 ms) it does not go on long after its sound has
    // ended.
    virtual int32_t AudibleTailFrames() const { return TailFrames(); }

    // Null before the first Init.
    CSrcInputBuffer* InputBuffer() const { return inputBuffer_; }
    uint32_t AcceptedFormat() const { return acceptedFormat_; }
    uint32_t ProducedFormat() const { return producedFormat_; }
    uint32_t InputRate() const { return inRate_; }
    uint32_t OutputRate() const { return outRate_; }

protected:
    // Replaces the staging buffer object by a new one on `area` (allocated
    // with pool type 0 and `tag`) and initialises it. 4 when the object cannot
    // be allocated, 8 when its Init fails, else 0.
    int ReplaceInputBuffer(void* area, uint32_t tag, int32_t historyBytes, int32_t channels);
    // Channels the staging buffer holds per frame for a converter of
    // `channels`: 8 when the accepted word is a padded one; -1 when the
    // accepted word has neither the valid nor the padded bit.
    int StagingChannels(int channels) const;

    CSrcInputBuffer* inputBuffer_ = nullptr;
    uint32_t acceptedFormat_ = kFmtWordInt32;
    uint32_t producedFormat_ = kFmtWordInt32;
    uint32_t inRate_ = 0;
    uint32_t outRate_ = 0;
};

// ---- Factories -------------------------------------------------------------
// Both take channels (2, 4, 6, 8), the rates in Hz, the quality (1, 16, 256),
// the requested capability word, the caller's staging area and the out
// pointer. On 0, *out is an initialised converter owned by the caller;
// otherwise *out is null and nothing is left allocated.
//
// createIntegerRatioConverter: pass-through for equal rates, half-band
// cascades for ratios 2 and 4 (the quality is not used). 3 when the rates are
// not an integer ratio; 4 no class or no memory; 8 ratio refused by the
// class, word not covered or staging area missing.
int createIntegerRatioConverter(int channels, uint32_t inRate, uint32_t outRate, int quality, uint32_t format,
                                void* stagingArea, CSampleRateConverter** out);
// createSampleRateConverter: the integer-ratio converter when there is one,
// else the class of the quality table for the processor. 3 bad channel
// count or quality, or (integer word) rates the general classes refuse; 4 no
// class, no memory or (float word) rates refused; 8 word not covered or
// staging area missing; or Init's status.
int createSampleRateConverter(int channels, uint32_t inRate, uint32_t outRate, int quality, uint32_t format,
                              void* stagingArea, CSampleRateConverter** out);

} // namespace mrv
