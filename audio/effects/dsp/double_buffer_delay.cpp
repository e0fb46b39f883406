/*
 * Delays a signal by a fixed number of samples using two equal buffers: pending holds the samples
 * owed to the next outputs, oldest first, and incoming collects those owed after them, and the two
 * swap after every block. Process cuts each call into pieces of at most length, so each block fits
 * in one buffer.
 */
#include "audio/effects/dsp/double_buffer_delay.h"

#include <utility>

#include "audio/effects/dsp/effect_status.h"
#include "audio/primitives/alloc.h"
#include "audio/primitives/dispatch.h"
#include "audio/primitives/vector.h"

namespace mrv {

CDoubleBufferDelay::~CDoubleBufferDelay() { FreeBuffers(); }

int32_t CDoubleBufferDelay::Init(int32_t samples) {
    // Freeing before the argument check means a refused Init leaves no buffers, and Process then
    // returns at once.
    mrvInit();
    FreeBuffers();
    if (samples < 1) return kFxBadArgument;
    bufferA = static_cast<float*>(mrvAllocAlignedTagged(size_t(samples) * sizeof(float), 0, mrvTag("CDL1")));
    bufferB = static_cast<float*>(mrvAllocAlignedTagged(size_t(samples) * sizeof(float), 0, mrvTag("CDL2")));
    if (bufferA == nullptr || bufferB == nullptr) {
        FreeBuffers();
        return kFxNoMemory;
    }
    length = samples;
    incoming = bufferA;
    pending = bufferB;
    return kFxOk;
}

int32_t CDoubleBufferDelay::SetDelay(int32_t samples) {
    if (samples < 0 || samples > length) return kFxBadArgument;
    delay = samples;
    return kFxOk;
}

void CDoubleBufferDelay::ProcessBlock(const float* in, float* out, int32_t n) {
    const int32_t d = delay;
    if (d == 0) {
        if (in != out) mrvsCopy_32f(in, out, n);
        return;
    }
    if (d < n) {
        // Example d = 5, n = 8: in[3..7] are saved first, in[0..2] then move to out[5..7], then
        // pending fills out[0..4]; this order keeps an in-place call from overwriting input it
        // still needs.
        mrvsCopy_32f(in + (n - d), incoming, d);
        mrvsMove_32f(in, out + d, n - d);
        mrvsCopy_32f(pending, out, d);
    } else {
        // Example d = 16, n = 4: the input lands at incoming[12..15], out takes pending[0..3], and
        // pending[4..15] slides to incoming[0..11].
        mrvsCopy_32f(in, incoming + (d - n), n);
        mrvsCopy_32f(pending, out, n);
        if (d > n) mrvsCopy_32f(pending + n, incoming, d - n);
    }
    std::swap(incoming, pending);
}

void CDoubleBufferDelay::Process(const float* in, float* out, int32_t frames) {
    if (in == nullptr || out == nullptr || incoming == nullptr) return;
    while (frames > 0) {
        // Capping n at length keeps incoming + (d − n) + n within the buffer, since d never
        // exceeds length.
        const int32_t n = frames < length ? frames : length;
        ProcessBlock(in, out, n);
        in += n;
        out += n;
        frames -= n;
    }
}

void CDoubleBufferDelay::FreeBuffers() {
    mrvFreeAligned(bufferA);
    mrvFreeAligned(bufferB);
    bufferA = bufferB = incoming = pending = nullptr;
    length = 0;
}

} // namespace mrv
