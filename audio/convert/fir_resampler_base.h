// What the integer and float polyphase FIR resamplers share: the Q15 read
// position and step, the coefficient-set choice, the rate test, and the loop
// that walks the staging buffer.
//
// Contract (every FIR resampler):
// - Input rates 100..200000 Hz, output 44100 or 48000 Hz (IsSupported). Init
//   does not repeat the test: the factories ask IsSupported first.
// - step = floor(inRate * 32768 / outRate); the phase starts at 0. Before each
//   output frame, whole input frames are consumed while the phase is at least
//   32768, one frame (32768) each; after it the phase grows by step. So the
//   frames consumed for n outputs are exactly what CalcFrames predicts.
// - SetRate keeps phase and history and picks the set anew; a rate pair that
//   IsSupported refuses leaves the converter unchanged.
// - Process adds (never overwrites), never reads a partial frame, returns the
//   samples added (channels x frames), 0 before the first Init.
#pragma once

#include "audio/convert/fir_tables.h"
#include "audio/convert/sample_rate_converter.h"

#include <cstddef>
#include <cstdint>

namespace mrv {

class CFirResamplerBase : public CSampleRateConverter {
public:
    void CalcFrames(int* inFrames, int* outFrames) override;
    bool IsSupported(uint32_t inRate, uint32_t outRate) override;
    void SetRate(uint32_t inRate, uint32_t outRate) override;
    // The ring of taps input frames that every output reads.
    int32_t TailFrames() const override { return taps_; }
    // Up to the set's coefficients of 1% of its largest.
    int32_t AudibleTailFrames() const override;

    int Channels() const { return channels_; }
    uint32_t Phase() const { return phase_; }
    uint32_t Step() const { return step_; }
    FirSet CoefficientSet() const { return set_; }

protected:
    CFirResamplerBase(int channels, int taps) : channels_(channels), taps_(taps) {}

    // The rates, step, set and a zero phase and ring index: the first part of
    // every Init.
    void StartInit(uint32_t inRate, uint32_t outRate, int channels);
    // Points (or copies) the rows of `set`; called by Init and SetRate.
    virtual void UseSet(FirSet set) = 0;

    // A zero-filled block of `bytes` on a 32-byte boundary from
    // mrvCallocTagged; *raw receives the block to release with mrvFree (the
    // old *raw is released first). Null when the heap is exhausted.
    static void* AllocAligned32(std::size_t bytes, uint32_t tag, void** raw);

    // Walks the committed input: push(frame) stores one staging frame
    // (stagingChannels 32-bit samples) in the rings, compute(frameIndex,
    // phase) adds output frame frameIndex. Returns the samples added.
    template <class Push, class Compute>
    int RunFrames(int samples, int stagingChannels, Push push, Compute compute) {
        CSrcInputBuffer* buf = inputBuffer_;
        if (buf == nullptr || channels_ <= 0) return 0;
        const int wanted = samples > 0 ? samples / channels_ : 0;
        uint8_t* const read = buf->ReadPointer();
        const uint32_t avail = buf->CommittedFrames();
        const std::size_t frameBytes = std::size_t(stagingChannels) * 4u;
        uint32_t used = 0;
        int made = 0;
        uint32_t phase = phase_;
        for (;;) {
            bool starved = false;
            while (phase > 32767) {
                if (used == avail) {
                    starved = true;
                    break;
                }
                push(read + used * frameBytes);
                ++used;
                phase -= 32768;
            }
            if (starved || made == wanted) break;
            compute(made, phase);
            ++made;
            phase += step_;
        }
        phase_ = phase;
        buf->SetReadPointer(read + used * frameBytes);
        return made * channels_;
    }

    int32_t channels_;
    int32_t ringIndex_ = 0;
    uint32_t phase_ = 0;
    uint32_t step_ = 0;
    int32_t taps_;
    FirSet set_ = FirSet::Up;
};

} // namespace mrv
