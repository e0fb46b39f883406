// A per-channel delay of a whole number of samples over a buffer that its
// owner supplies and keeps.
//
// Contract:
// - Init(buffer, length, maxDelay, blockFrames): the buffer must hold at least
//   blockFrames + 2 * maxDelay floats, else 0xC0000001 and nothing changes;
//   0 on success with a delay of 0. The buffer should start zeroed: a first
//   delay then starts with that many samples of silence.
// - SetDelay(samples): compared unsigned, so anything above maxDelay (a
//   negative request included) gives maxDelay; returns the delay set.
// - Per block of n frames: Prepare(n), write n samples at WritePosition(),
//   read n samples at ReadPosition() (the input delayed by `delay`), then
//   Advance(n). Prepare refuses (false, nothing moved) a block that cannot
//   fit beside the history (n above length - 2 * maxDelay); callers split
//   their blocks to the block size given at Init.
// - No allocation, no locks; the owner serialises all calls.
#pragma once

#include <cstdint>

namespace mrv {

struct DelayLine {
    uint32_t maxDelay = 0;
    uint32_t delay = 0;
    float* begin = nullptr;
    float* write = nullptr;
    float* read = nullptr;
    float* end = nullptr;

    void Clear();
    int32_t Init(float* buffer, int32_t length, int32_t maxDelaySamples, int32_t blockFrames);
    uint32_t SetDelay(uint32_t samples);
    bool Prepare(int32_t frames);
    float* WritePosition() const { return write; }
    float* ReadPosition() const { return read; }
    void Advance(int32_t frames) {
        write += frames;
        read += frames;
    }
};

} // namespace mrv
