/*
 * Implements the stereo panners' processing, the MMX/SSE2 dispatch, the interpolation-state
 * bookkeeping used by the SSE2 kernels, and the factory. The generic Process resamples with a Q12
 * linear interpolator through a per-form sample reader. It adds each sample times the left and
 * right Q15 gains into output pairs. The MMX form chooses per call between the one-pass SSE2
 * kernel, which copies state through a CStereoPanState, and slices interpolated into scratch block
 * 0 and panned by the MMX kernel.
 */
#include "audio/engine/stereo_panner.h"

#include "audio/engine/interp3d.h"
#include "audio/primitives/cpu_features.h"

namespace mrv {

namespace {

// Maps each input form to its reader at compile time, so one interpolator template serves all four
// forms.
template <CPanInput Form> struct CReaderOf;
template <> struct CReaderOf<CPanInput::Mono16> {
    static CReadMono16 make(const void* p) { return {static_cast<const int16_t*>(p)}; }
};
template <> struct CReaderOf<CPanInput::Stereo16> {
    static CReadStereo16 make(const void* p) { return {static_cast<const int16_t*>(p)}; }
};
template <> struct CReaderOf<CPanInput::Mono8> {
    static CReadMono8 make(const void* p) { return {static_cast<const uint8_t*>(p)}; }
};
template <> struct CReaderOf<CPanInput::Stereo8> {
    static CReadStereo8 make(const void* p) { return {static_cast<const uint8_t*>(p)}; }
};

constexpr bool is8Bit(CPanInput f) { return f == CPanInput::Mono8 || f == CPanInput::Stereo8; }

} // namespace

template <CPanInput Form> CStereoPanner<Form>::CStereoPanner() {
    // 8-bit forms declare the narrow 8-bit word and 16-bit forms the 16-bit word; output is always
    // 32-bit accumulators.
    inputFormat_ = is8Bit(Form) ? kFmtWordNarrow8 : kFmtWordNarrow16;
    outputFormat_ = kFmtWordInt32;
}

template <CPanInput Form>
int CStereoPanner<Form>::Process(const void* in, int32_t* out, int* inputFrames, int outputFrames) {
    // Gains are read once per call, so a gain change takes effect at the next call, never within a
    // block.
    const int32_t gl = outputGains_[0], gr = outputGains_[1];
    int consumed = 0;
    const int produced = interpolateQ12(CReaderOf<Form>::make(in), *inputFrames, &consumed, outputFrames, step_,
                                        phase_, prevSample_, curSample_, [out, gl, gr](int i, int16_t s) {
                                            out[2 * i] += (int32_t(s) * gl) >> 15;
                                            out[2 * i + 1] += (int32_t(s) * gr) >> 15;
                                        });
    *inputFrames = consumed;
    return produced;
}

template <CPanInput Form> CStereoPannerMmx<Form>::CStereoPannerMmx() : sse2_(CpuFeatures().hasSse2()) {}

template <CPanInput Form>
int CStereoPannerMmx<Form>::Reset(int channels, int bits, int speakerCount, const float* speakerVectors,
                                  C3DVoiceLink* voice) {
    sse2_ = CpuFeatures().hasSse2(); // as a new panner would choose
    return CStereoPanner<Form>::Reset(channels, bits, speakerCount, speakerVectors, voice);
}

template <CPanInput Form>
int CStereoPannerMmx<Form>::Process(const void* in, int32_t* out, int* inputFrames, int outputFrames) {
    if (sse2_) {
        // The SSE2 kernels work on a copy of the state; step is not copied back because they only
        // read it.
        CStereoPanState st{this->step_, this->phase_, this->prevSample_, this->curSample_};
        const int32_t gl = this->outputGains_[0], gr = this->outputGains_[1];
        // Only Mono16 and Mono8 are instantiated, so any form other than Mono16 here is the 8-bit
        // one.
        const int n =
            Form == CPanInput::Mono16
                ? stereoPanMono16Sse2(static_cast<const int16_t*>(in), out, inputFrames, outputFrames, st, gl, gr)
                : stereoPanMono8Sse2(static_cast<const uint8_t*>(in), out, inputFrames, outputFrames, st, gl, gr);
        this->phase_ = st.phase;
        this->prevSample_ = st.prev;
        this->curSample_ = st.cur;
        return n;
    }
    int16_t* block = static_cast<int16_t*>(this->scratch_[0]);
    // A call for no frames still takes the samples the phase has passed;
    // the plain walk does that.
    if (block == nullptr || outputFrames <= 0) return CStereoPanner<Form>::Process(in, out, inputFrames, outputFrames);
    // The reader starts i frames into the input (1 byte per 8-bit frame, 2 per 16-bit). The pan
    // callback sends the frames already in block to the output pairs at the same offset, 2 int32
    // per frame.
    return resampleInSlices(
        [in](int i) { return CReaderOf<Form>::make(static_cast<const char*>(in) + i * (is8Bit(Form) ? 1 : 2)); },
        inputFrames, outputFrames, block, this->step_, this->phase_, this->prevSample_, this->curSample_,
        [&](int first, int frames) { PanKernel(block, out + 2 * first, frames); });
}

template <CPanInput Form>
void CStereoPannerMmx<Form>::PanKernel(const int16_t* samples, int32_t* out, int frames) {
    stereoPanKernelMmx(samples, out, frames, this->outputGains_[0], this->outputGains_[1]);
}

void CStereoPanState::Advance(int count, const int16_t* in, int* inFrames) {
    // Example: phase 1000, step 2048, count 4 and 10 input frames give end 9192 and consumed 2.
    // prev becomes in[0], cur becomes in[1], and phase becomes 9192 - 8192 = 1000.
    const int64_t end = int64_t(phase) + int64_t(count) * step;
    const int64_t consumed = (end >> 12) < *inFrames ? (end >> 12) : *inFrames;
    // Indices -1 and -2 stand for the old cur and prev, since the stream is prev, cur, in[0]. With
    // consumed 1 the new prev is the old cur; with consumed 0 both stay the same.
    const auto at = [&](int64_t k) { return k >= 0 ? int32_t(in[k]) : (k == -1 ? cur : prev); };
    const int32_t older = at(consumed - 2), newer = at(consumed - 1);
    prev = older;
    cur = newer;
    // When the input ran short, consumed is capped and the phase keeps 4096 or more, which
    // Skippable later reports.
    phase = int32_t(end - consumed * 4096);
    *inFrames = int(consumed);
}

// Example: phase 9000 with 5 remaining gives 2 (9000 >> 12).
int CStereoPanState::Skippable(int remaining) const { return (phase >> 12) < remaining ? (phase >> 12) : remaining; }

// Only these forms exist: the MMX template is instantiated just for the mono inputs, matching the
// casts in its Process.
template class CStereoPanner<CPanInput::Mono16>;
template class CStereoPanner<CPanInput::Stereo16>;
template class CStereoPanner<CPanInput::Mono8>;
template class CStereoPanner<CPanInput::Stereo8>;
template class CStereoPannerMmx<CPanInput::Mono16>;
template class CStereoPannerMmx<CPanInput::Mono8>;

C3DEngine* createStereoPanner(int channels, int bits, bool mmx) {
    const uint32_t tag = mrvTag("X017");
    if (channels == 1 && bits == 16)
        return mmx ? static_cast<C3DEngine*>(new (0, tag) CStereoPanMono16Mmx) : new (0, tag) CStereoPanMono16;
    if (channels == 1 && bits == 8)
        return mmx ? static_cast<C3DEngine*>(new (0, tag) CStereoPanMono8Mmx) : new (0, tag) CStereoPanMono8;
    // Stereo inputs have no MMX form, so mmx is ignored for them.
    if (channels == 2 && bits == 16) return new (0, tag) CStereoPanStereo16;
    if (channels == 2 && bits == 8) return new (0, tag) CStereoPanStereo8;
    return nullptr;
}

const std::type_info& stereoPannerType(int channels, int bits, bool mmx) {
    // Mirrors createStereoPanner case by case, so a change to one must go into the other.
    if (channels == 1 && bits == 16) return mmx ? typeid(CStereoPanMono16Mmx) : typeid(CStereoPanMono16);
    if (channels == 1 && bits == 8) return mmx ? typeid(CStereoPanMono8Mmx) : typeid(CStereoPanMono8);
    if (channels == 2 && bits == 16) return typeid(CStereoPanStereo16);
    if (channels == 2 && bits == 8) return typeid(CStereoPanStereo8);
    return typeid(void);
}

} // namespace mrv
