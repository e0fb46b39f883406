// Input readers and the Q12 linear interpolation shared by the 3D engines.
//
// Contract: every reader yields a 16-bit-scale sample from one input frame;
// the interpolation state (phase, previous and current sample) carries over
// between calls so a stream of calls renders like one long call. Internal
// to the 3D engines.
#pragma once

#include "audio/engine/engine3d.h"

#include <cstdint>

namespace mrv {

struct CReadMono16 {
    const int16_t* p;
    int32_t operator()(int i) const { return p[i]; }
};
struct CReadStereo16 {
    const int16_t* p;
    int32_t operator()(int i) const { return (int32_t(p[2 * i]) + p[2 * i + 1]) >> 1; }
};
struct CReadMono8 {
    const uint8_t* p;
    int32_t operator()(int i) const { return (int32_t(p[i]) - 128) * 256; }
};
struct CReadStereo8 {
    const uint8_t* p;
    int32_t operator()(int i) const { return (int32_t(p[2 * i]) + p[2 * i + 1]) * 128 - 32768; }
};

// Walks the Q12 interpolation: for each output frame, first takes input
// samples while the phase has passed a whole sample (stopping when the input
// runs out), then stops if the output is full, else hands the interpolated
// 16-bit sample to emit(frame, s) and advances the phase by step.
// Returns the frames produced; *consumed gets the input frames taken.
template <class Reader, class Emit>
int interpolateQ12(Reader read, int inFrames, int* consumed, int outFrames, int32_t step, int32_t& phase,
                   int32_t& prev, int32_t& cur, Emit emit) {
    int32_t n = phase, f = prev, g = cur;
    int used = 0, produced = 0;
    for (;;) {
        bool exhausted = false;
        while (n > 4095) {
            if (used >= inFrames) {
                exhausted = true;
                break;
            }
            n -= 4096;
            f = g;
            g = read(used++);
        }
        if (exhausted || produced >= outFrames) break;
        const int16_t s = int16_t(f + (((g - f) * n) >> 12));
        emit(produced, s);
        n += step;
        ++produced;
    }
    phase = n;
    prev = f;
    cur = g;
    *consumed = used;
    return produced;
}

// The same walk writing the samples into out[0..outFrames). With a step of
// exactly one sample and no fraction pending the samples are copied.
template <class Reader>
int resampleQ12(Reader read, int inFrames, int* consumed, int16_t* out, int outFrames, int32_t step,
                int32_t& phase, int32_t& prev, int32_t& cur) {
    if (step == 4096 && (phase == 0 || phase == 4096)) {
        int32_t n = phase, f = prev, g = cur;
        int used = 0, produced = 0;
        for (;;) {
            if (n == 4096) {
                if (used >= inFrames) break;
                n = 0;
                f = g;
                g = read(used++);
            }
            if (produced >= outFrames) break;
            out[produced++] = int16_t(f); // phase 0: the held sample itself
            n = 4096;
        }
        phase = n;
        prev = f;
        cur = g;
        *consumed = used;
        return produced;
    }
    return interpolateQ12(read, inFrames, consumed, outFrames, step, phase, prev, cur,
                          [out](int i, int16_t s) { out[i] = s; });
}

// resampleQ12 through a scratch block in slices of at most k3DScratchFrames
// output frames, handing each slice to work(firstOutputFrame, frames); a
// slice that comes back short means the input ran out. readerAt(i) gives the
// reader from input frame i. *inputFrames: the frames available on entry,
// the frames taken on return. Returns the frames produced.
template <class ReaderAt, class Work>
int resampleInSlices(ReaderAt readerAt, int* inputFrames, int outputFrames, int16_t* block, int32_t step,
                     int32_t& phase, int32_t& prev, int32_t& cur, Work work) {
    const int available = *inputFrames;
    int used = 0, produced = 0;
    while (produced < outputFrames) {
        const int want = outputFrames - produced < k3DScratchFrames ? outputFrames - produced : k3DScratchFrames;
        int consumed = 0;
        const int got = resampleQ12(readerAt(used), available - used, &consumed, block, want, step, phase, prev, cur);
        work(produced, got);
        used += consumed;
        produced += got;
        if (got < want) break;
    }
    *inputFrames = used;
    return produced;
}

// The same for a mono input of 8-bit unsigned or 16-bit signed samples.
template <class Work>
int resampleMonoInSlices(const void* in, int bits, int* inputFrames, int outputFrames, int16_t* block, int32_t step,
                         int32_t& phase, int32_t& prev, int32_t& cur, Work work) {
    if (bits == 8)
        return resampleInSlices([in](int i) { return CReadMono8{static_cast<const uint8_t*>(in) + i}; }, inputFrames,
                                outputFrames, block, step, phase, prev, cur, work);
    return resampleInSlices([in](int i) { return CReadMono16{static_cast<const int16_t*>(in) + i}; }, inputFrames,
                            outputFrames, block, step, phase, prev, cur, work);
}

} // namespace mrv
