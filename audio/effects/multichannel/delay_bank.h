// The delay part that the delay effect, the surround delay and the bass
// manager share: eight delay lines over one owned buffer, run over
// interleaved or planar float audio in blocks of at most 192 frames.
//
// Contract:
// - Init(maxDelayMs, tag): reserves the maximum at 48 kHz (the highest rate
//   the users accept), trunc(ms * 48) rounded up to a multiple of 4; lines of
//   2 * maxDelay + 192 samples. 0, 0xC000009A when the buffer cannot be
//   allocated, 0xC0000001 for a negative or oversized maximum.
// - DelaySamples(rate, ms): trunc(rate * ms / 1000) rounded up to a multiple
//   of 4, computed wide so no product wraps; a negative result stays
//   negative and the line turns it into its maximum.
// - Run*(..., channels, mid): for each block, every line of the first
//   `channels` takes the input, `mid(n)` works in place on the lines' read
//   positions, then the delayed block goes out. The input is consumed before
//   the output is written, so in place is safe. channels above 8 are cut to 8.
// - No allocation after Init, no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/effects/dsp/delay_line.h"
#include "audio/primitives/vector.h"

namespace mrv {

struct DelayBank {
    static constexpr int32_t kBlock = 192;
    static constexpr int32_t kLines = 8;

    DelayLine lines[kLines];
    int32_t lineLength = 0;
    int32_t maxDelay = 0;
    float* buffer = nullptr;

    DelayBank() = default;
    DelayBank(const DelayBank&) = delete;
    DelayBank& operator=(const DelayBank&) = delete;
    ~DelayBank() { Free(); }

    int32_t Init(int32_t maxDelayMs, uint32_t tag);
    // As Init with the maximum given in samples (a multiple of 4 up to 48000).
    int32_t InitSamples(int32_t maxDelaySamples, uint32_t tag);
    void Free();
    void Zero();
    static int64_t DelaySamples(uint32_t rate, int32_t ms);
    uint32_t SetDelay(int32_t line, uint32_t rate, int32_t ms) {
        const int64_t d = DelaySamples(rate, ms);
        return lines[line].SetDelay(d < 0 || d > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(d));
    }
    float* Read(int32_t line) const { return lines[line].ReadPosition(); }

    template <class Mid>
    void RunInterleaved(const float* in, float* out, int32_t frames, int32_t channels, Mid mid) {
        if (in == nullptr || out == nullptr || buffer == nullptr || channels < 1) return;
        if (channels > kLines) channels = kLines;
        float* ptrs[kLines];
        while (frames > 0) {
            const int32_t n = frames < kBlock ? frames : kBlock;
            for (int32_t c = 0; c < channels; ++c) {
                lines[c].Prepare(n);
                ptrs[c] = lines[c].WritePosition();
            }
            mrvsDeinterleave_32f(in, channels, n, ptrs);
            mid(n);
            for (int32_t c = 0; c < channels; ++c) ptrs[c] = lines[c].ReadPosition();
            mrvsInterleave_32f(ptrs, channels, n, out);
            for (int32_t c = 0; c < channels; ++c) lines[c].Advance(n);
            in += std::size_t(n) * std::size_t(channels);
            out += std::size_t(n) * std::size_t(channels);
            frames -= n;
        }
    }

    template <class Mid>
    void RunPlanar(const float* const* in, float* const* out, int32_t frames, int32_t channels, Mid mid) {
        if (in == nullptr || out == nullptr || buffer == nullptr || channels < 1) return;
        if (channels > kLines) channels = kLines;
        for (int32_t done = 0; done < frames;) {
            const int32_t n = frames - done < kBlock ? frames - done : kBlock;
            for (int32_t c = 0; c < channels; ++c) {
                lines[c].Prepare(n);
                mrvsCopy_32f(in[c] + done, lines[c].WritePosition(), n);
            }
            mid(n);
            for (int32_t c = 0; c < channels; ++c) {
                mrvsCopy_32f(lines[c].ReadPosition(), out[c] + done, n);
                lines[c].Advance(n);
            }
            done += n;
        }
    }
};

} // namespace mrv
