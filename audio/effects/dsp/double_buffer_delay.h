// A fixed delay made of two block buffers that swap after every block: the
// look-ahead delay of the multichannel dynamics.
//
// Contract:
// - Init(length): 0, or 0xC000009A when a buffer cannot be allocated (none
//   kept). Both buffers start zeroed, so the first output is silence.
// - SetDelay(samples): 0xC0000001 (delay unchanged) outside 0..length.
// - Process(in, out, frames): out is in delayed by `delay` samples across
//   calls; in may equal out, other overlaps are not allowed. Calls longer
//   than `length` are run in pieces of `length`, which gives the same result.
// - No allocation while processing, no locks.
#pragma once

#include <cstdint>

namespace mrv {

class CDoubleBufferDelay {
public:
    CDoubleBufferDelay() = default;
    CDoubleBufferDelay(const CDoubleBufferDelay&) = delete;
    CDoubleBufferDelay& operator=(const CDoubleBufferDelay&) = delete;
    virtual ~CDoubleBufferDelay();

    int32_t Init(int32_t samples);
    int32_t SetDelay(int32_t samples);
    void Process(const float* in, float* out, int32_t frames);
    void FreeBuffers();

    int32_t length = 0;
    int32_t delay = 0;
    float* bufferA = nullptr;
    float* bufferB = nullptr;
    float* incoming = nullptr;
    float* pending = nullptr;

private:
    void ProcessBlock(const float* in, float* out, int32_t n);
};

} // namespace mrv
