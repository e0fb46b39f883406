/*
 * Implements two resamplers that add converted int32 frames into a caller's accumulator. LISRC
 * interpolates linearly between the two input frames around a Q12 phase. IIRSRC clips input to 16
 * bits, runs it through a first-order emphasis filter and reads a quadratic B-spline of three
 * filtered frames at a Q15 phase. Init sets the rates, the step and a staging input buffer, and
 * must come before Process, which returns 0 without a buffer. Each Process call reads from the
 * buffer's read pointer, runs the kernel chosen at construction and advances the read pointer by
 * the frames consumed. It keeps the leftover phase and the per-channel history or filter state for
 * the next call.
 */
#include "audio/convert/linear_and_iir_src.h"

#include "audio/convert/src_sample_ops.h"

#include <algorithm>
#include <cstring>

namespace mrv {

void mrvLinearRunGeneric(LinearRun& r) {
    // The loop stops when the output is full or when pos passes the last committed frame. pos ==
    // endPos is still valid, because it reads frames endPos - 2 and endPos - 1.
    while (r.pos <= r.endPos && r.framesLeft > 0) {
        // pos >= 0 and frames -2, -1 are the history lead, so pos - 2 is the
        // older of the two frames the output lies between.
        const int32_t* p2 = r.in + (ptrdiff_t(r.pos) - 2) * r.stride;
        const int32_t* p1 = p2 + r.stride;
        for (int c = 0; c < r.channels; ++c) {
            const int64_t d = int64_t(p1[c]) - p2[c];
            // Example: p2 = 100, p1 = 200 and frac = 1024 give 100 + (100 * 1024 >> 12) = 125,
            // which is added to out with saturation. The 64-bit product keeps the full 32-bit
            // difference.
            mrvAccumulateSat(r.out[c], mrvSat32(int64_t(p2[c]) + ((d * int64_t(r.frac)) >> 12)));
        }
        r.out += r.channels;
        --r.framesLeft;
        // frac carries into pos. Example: frac 3000 plus step 3763 gives 6763, so pos advances one
        // frame and frac becomes 2667.
        r.frac += r.step;
        r.pos += r.frac >> 12;
        r.frac &= 4095;
    }
}

LISRC::LISRC(bool mmxForm)
    : LISRC(mmxForm ? &mrvLinearRunMmx : &mrvLinearRunGeneric, mrvTag("X022"), false) {}

LISRC::LISRC(LinearKernel kernel, uint32_t tag, bool padded6) : kernel_(kernel), tag_(tag) {
    // padded6 changes only the accepted input format; output is always packed int32.
    acceptedFormat_ = padded6 ? kFmtWordInt32Padded6 : kFmtWordInt32;
    producedFormat_ = kFmtWordInt32;
}

LISRCSSE2::LISRCSSE2(bool padded6) : LISRC(&mrvLinearRunSse2, mrvTag("X023"), padded6) {}

int LISRC::Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) {
    std::memset(history_, 0, sizeof history_);
    phase_ = 0;
    inRate_ = inRate;
    outRate_ = outRate;
    // The rates and step are stored before the channel check, so they hold even when Init fails.
    step_ = mrvSrcStep(inRate, outRate, kSrcPhaseShiftQ12);
    channels_ = channels;
    // The history and the kernels hold at most eight slots per frame.
    if (channels <= 0 || channels > 8) return kSrcUnsupported;
    const int staging = StagingChannels(channels);
    if (staging < 0) return kSrcRefused;
    // staging * 8 bytes is the history lead: two frames of staging int32 slots, the same count
    // Process uses as historyBytes.
    return ReplaceInputBuffer(stagingArea, tag_, staging * 8, staging);
}

int LISRC::Process(void* out, int samples) {
    CSrcInputBuffer* buf = inputBuffer_;
    if (buf == nullptr || channels_ <= 0) return 0;
    const int stride = buf->Channels();
    const uint32_t historyBytes = uint32_t(stride) * 8;
    // Puts the two frames saved by the previous call in front of the read pointer, so frames -2
    // and -1 are valid for the kernel. After Init they are zero.
    buf->RestoreHistory(history_, historyBytes);

    LinearRun r;
    r.in = reinterpret_cast<const int32_t*>(buf->ReadPointer());
    r.endPos = buf->CommittedFrames();
    // phase_ can exceed one frame when the previous call overshot the input, so its whole-frame
    // part becomes the starting pos.
    r.pos = phase_ >> 12;
    r.frac = phase_ & 4095;
    r.step = step_;
    r.out = static_cast<int32_t*>(out);
    // A trailing partial frame in samples is ignored.
    r.framesLeft = samples > 0 ? samples / channels_ : 0;
    r.stride = stride;
    r.channels = channels_;
    const int wanted = r.framesLeft;
    kernel_(r);

    uint8_t* read = buf->ReadPointer();
    // The kernel stopped on a full output, so exactly pos frames are consumed and only the
    // fraction remains.
    if (r.pos <= r.endPos) {
        buf->SetReadPointer(read + size_t(r.pos) * size_t(stride) * 4);
        phase_ = r.frac;
    } else {
        buf->SetReadPointer(read + size_t(r.endPos) * size_t(stride) * 4);
        // pos ran past the input, so only endPos frames are consumed and the overshoot stays in
        // the phase. Example: endPos = 10, pos = 11 and frac = 500 leave phase_ = 4596, so the
        // next call starts at pos 1.
        phase_ = ((r.pos - r.endPos) << 12) + r.frac;
    }
    // Runs after the read pointer has moved, with the same byte count as RestoreHistory above.
    buf->SaveHistory(history_, historyBytes);
    // Samples written, always a multiple of channels_.
    return (wanted - r.framesLeft) * channels_;
}

void LISRC::CalcFrames(int* inFrames, int* outFrames) {
    mrvSrcCalcFramesPhase(phase_, step_, kSrcPhaseShiftQ12, inFrames, outFrames);
}

bool LISRC::IsSupported(uint32_t inRate, uint32_t outRate) { return mrvSrcGeneralRatesSupported(inRate, outRate); }

void LISRC::SetRate(uint32_t inRate, uint32_t outRate) {
    inRate_ = inRate;
    outRate_ = outRate;
    // Only the step changes; phase and history carry on.
    step_ = mrvSrcStep(inRate, outRate, kSrcPhaseShiftQ12);
}

// ---- IIRSRC ----------------------------------------------------------------

namespace {

// Input frames filtered per block: bounds the stack block of filtered frames.
constexpr uint32_t kIirBlockFrames = 256;

inline int32_t addSat32(int32_t a, int32_t b) {
    int32_t r;
    // Overflow can only happen when both operands share a sign, so the sign of a picks the bound.
    if (__builtin_add_overflow(a, b, &r)) return a < 0 ? INT32_MIN : INT32_MAX;
    return r;
}

// The filter and the interpolation on `ch` interleaved channels; inlined
// into each channel count's case, where ch is a constant.
[[gnu::always_inline]] inline void iirFilterFrames(const int32_t* in, int stride, int ch, int frames, int32_t* y) {
    for (int j = 0; j < frames; ++j, in += stride, y += ch) {
        for (int c = 0; c < ch; ++c) {
            const int32_t x = mrvSat16(in[c]);
            // y frame 2 + j is the previous filtered value, and 10240 / 32768 = 0.3125. Example: x
            // = 1000 after a zero state gives 1000 + 312 = 1312.
            y[3 * ch + c] = x + (((x - y[2 * ch + c]) * 10240) >> 15);
        }
    }
}

[[gnu::always_inline]] inline void iirOutputFrames(const int32_t* y, int ch, uint32_t phase, uint32_t step, int frames,
                                                   int32_t* out) {
    for (int k = 0; k < frames; ++k, phase += step, out += ch) {
        const int32_t n = int32_t(phase & 32767);
        const int32_t sq = (n * n) >> 15;
        const int32_t h = sq >> 1;
        // These are quadratic B-spline weights in Q15 that sum to 32768, or 32767 when sq is odd.
        // Example: n = 0 gives 16384, 16384, 0, the mean of the first two frames; n = 16384 gives
        // 4096, 24576, 4096.
        const int32_t w2 = h - n + 16384, w1 = n - sq + 16384, w0 = h;
        // i = phase >> 15 selects y frames i, i + 1 and i + 2.
        const int32_t* p = y + size_t(phase >> 15) * ch;
        for (int c = 0; c < ch; ++c)
            out[c] = addSat32(out[c], (w2 * p[c] + w1 * p[ch + c] + w0 * p[2 * ch + c]) >> 15);
    }
}

} // namespace

void mrvIirFilterGeneric(const int32_t* in, int stride, int channels, int frames, int32_t* y) {
    // The fixed counts let the channel loop be unrolled. Other counts take the general path, with
    // the same result.
    switch (channels) {
    case 2: iirFilterFrames(in, stride, 2, frames, y); break;
    case 4: iirFilterFrames(in, stride, 4, frames, y); break;
    case 6: iirFilterFrames(in, stride, 6, frames, y); break;
    case 8: iirFilterFrames(in, stride, 8, frames, y); break;
    default: iirFilterFrames(in, stride, channels, frames, y); break;
    }
}

void mrvIirOutputGeneric(const int32_t* y, int channels, uint32_t phase, uint32_t step, int frames, int32_t* out) {
    switch (channels) {
    case 2: iirOutputFrames(y, 2, phase, step, frames, out); break;
    case 4: iirOutputFrames(y, 4, phase, step, frames, out); break;
    case 6: iirOutputFrames(y, 6, phase, step, frames, out); break;
    case 8: iirOutputFrames(y, 8, phase, step, frames, out); break;
    default: iirOutputFrames(y, channels, phase, step, frames, out); break;
    }
}

IIRSRC::IIRSRC(bool padded6, bool sse2)
    : filter_(sse2 ? &mrvIirFilterSse2 : &mrvIirFilterGeneric),
      output_(sse2 ? &mrvIirOutputSse2 : &mrvIirOutputGeneric) {
    acceptedFormat_ = padded6 ? kFmtWordInt32Padded6 : kFmtWordInt32;
    producedFormat_ = kFmtWordInt32;
}

int IIRSRC::Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) {
    std::memset(state_, 0, sizeof state_);
    phase_ = 0;
    inRate_ = inRate;
    outRate_ = outRate;
    step_ = mrvSrcStep(inRate, outRate, kSrcPhaseShiftQ15);
    channels_ = channels;
    if (channels <= 0 || channels > 8) return kSrcUnsupported;
    const int staging = StagingChannels(channels);
    if (staging < 0) return kSrcRefused;
    // The filter state stands in for history, so the staging buffer gets no history lead.
    return ReplaceInputBuffer(stagingArea, mrvTag("X021"), 0, staging);
}

// Whole blocks: the outputs whose three filtered frames lie within the next
// block of input are known from the phase alone, so each block filters its
// input frames first and then interpolates every output it can give. The
// frames consumed, the outputs and the phase left are those of the frame by
// frame definition: consume while phase >= 32768, then output and step, and
// after the last output still consume while phase >= 32768 and input lasts.
int IIRSRC::Process(void* out, int samples) {
    CSrcInputBuffer* buf = inputBuffer_;
    if (buf == nullptr || channels_ <= 0) return 0;
    const int stride = buf->Channels();
    const int ch = channels_;
    const int32_t* in = reinterpret_cast<const int32_t*>(buf->ReadPointer());
    const uint32_t avail = buf->CommittedFrames();
    int framesLeft = samples > 0 ? samples / ch : 0;
    const int wanted = framesLeft;
    uint32_t consumed = 0;
    int32_t* o = static_cast<int32_t*>(out);
    uint32_t phase = phase_;
    const uint32_t step = step_;

    alignas(16) int32_t y[(3 + kIirBlockFrames) * 8];
    // The oldest state goes first, so frame 2 is the newest value, which the filter reads as its
    // previous output.
    for (int c = 0; c < ch; ++c) {
        y[c] = state_[c][2];
        y[ch + c] = state_[c][1];
        y[2 * ch + c] = state_[c][0];
    }
    for (;;) {
        const uint32_t block = std::min(avail - consumed, kIirBlockFrames);
        // Output k needs the filtered frames up to (phase + k * step) >> 15.
        int outputs = 0;
        // Output k needs filtered frame i + 2, which holds input frame i - 1, so outputs start
        // only while i <= block.
        if (framesLeft > 0 && (phase >> 15) <= block) {
            const uint64_t reach = (uint64_t(block) << 15) + 32767 - phase;
            // fit counts the k with (phase + k * step) >> 15 <= block. Example: phase 0, step
            // 30000 and block 256 give reach 8421375 and fit 281; output 280 lies at frame 256,
            // and output 281 would lie at 257.
            const uint64_t fit = step == 0 ? uint64_t(framesLeft) : reach / step + 1;
            outputs = fit < uint64_t(framesLeft) ? int(fit) : framesLeft;
        }
        const uint32_t end = phase + uint32_t(outputs) * step;
        // Continuing the example: end = 8430000 and end >> 15 = 257, so used = 256. The phase left
        // is 41392, still at least one frame, so the loop runs again.
        const uint32_t used = std::min(block, end >> 15);
        // Once framesLeft is 0 the loop only consumes input and advances the filter, as the
        // frame-by-frame rule requires.
        if (used > 0) filter_(in, stride, ch, int(used), y);
        if (outputs > 0) output_(y, ch, phase, step, outputs, o);
        in += size_t(used) * size_t(stride);
        consumed += used;
        o += size_t(outputs) * size_t(ch);
        framesLeft -= outputs;
        phase = end - (used << 15);
        // Keeps the three newest filtered frames as the next block's state. memmove is used
        // because the ranges overlap when used < 3.
        if (used > 0) std::memmove(y, y + size_t(used) * size_t(ch), size_t(3 * ch) * sizeof(int32_t));
        // With no input left (avail 0 included), any outputs came from the state frames alone, at
        // a phase below one frame.
        if (phase < 32768 || consumed == avail) break;
    }
    for (int c = 0; c < ch; ++c) {
        state_[c][2] = y[c];
        state_[c][1] = y[ch + c];
        state_[c][0] = y[2 * ch + c];
    }
    phase_ = phase;
    // Advances by the input frames consumed, including any consumed after the last output.
    buf->SetReadPointer(buf->ReadPointer() + size_t(consumed) * size_t(stride) * 4);
    return (wanted - framesLeft) * ch;
}

void IIRSRC::CalcFrames(int* inFrames, int* outFrames) {
    mrvSrcCalcFramesPhase(phase_, step_, kSrcPhaseShiftQ15, inFrames, outFrames);
}

bool IIRSRC::IsSupported(uint32_t inRate, uint32_t outRate) { return mrvSrcGeneralRatesSupported(inRate, outRate); }

void IIRSRC::SetRate(uint32_t inRate, uint32_t outRate) {
    inRate_ = inRate;
    outRate_ = outRate;
    // Only the step changes; the phase and filter state carry on.
    step_ = mrvSrcStep(inRate, outRate, kSrcPhaseShiftQ15);
}

} // namespace mrv
