#include "audio/convert/linear_and_iir_src.h"

#include "audio/convert/src_sample_ops.h"

#include <algorithm>
#include <cstring>

namespace mrv {

void mrvLinearRunGeneric(LinearRun& r) {
    while (r.pos <= r.endPos && r.framesLeft > 0) {
        // pos >= 0 and frames -2, -1 are the history lead, so pos - 2 is the
        // older of the two frames the output lies between.
        const int32_t* p2 = r.in + (ptrdiff_t(r.pos) - 2) * r.stride;
        const int32_t* p1 = p2 + r.stride;
        for (int c = 0; c < r.channels; ++c) {
            const int64_t d = int64_t(p1[c]) - p2[c];
            mrvAccumulateSat(r.out[c], mrvSat32(int64_t(p2[c]) + ((d * int64_t(r.frac)) >> 12)));
        }
        r.out += r.channels;
        --r.framesLeft;
        r.frac += r.step;
        r.pos += r.frac >> 12;
        r.frac &= 4095;
    }
}

LISRC::LISRC(bool mmxForm)
    : LISRC(mmxForm ? &mrvLinearRunMmx : &mrvLinearRunGeneric, mrvTag("X022"), false) {}

LISRC::LISRC(LinearKernel kernel, uint32_t tag, bool padded6) : kernel_(kernel), tag_(tag) {
    acceptedFormat_ = padded6 ? kFmtWordInt32Padded6 : kFmtWordInt32;
    producedFormat_ = kFmtWordInt32;
}

LISRCSSE2::LISRCSSE2(bool padded6) : LISRC(&mrvLinearRunSse2, mrvTag("X023"), padded6) {}

int LISRC::Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) {
    std::memset(history_, 0, sizeof history_);
    phase_ = 0;
    inRate_ = inRate;
    outRate_ = outRate;
    step_ = mrvSrcStep(inRate, outRate, kSrcPhaseShiftQ12);
    channels_ = channels;
    // The history and the kernels hold at most eight slots per frame.
    if (channels <= 0 || channels > 8) return kSrcUnsupported;
    const int staging = StagingChannels(channels);
    if (staging < 0) return kSrcRefused;
    return ReplaceInputBuffer(stagingArea, tag_, staging * 8, staging);
}

int LISRC::Process(void* out, int samples) {
    CSrcInputBuffer* buf = inputBuffer_;
    if (buf == nullptr || channels_ <= 0) return 0;
    const int stride = buf->Channels();
    const uint32_t historyBytes = uint32_t(stride) * 8;
    buf->RestoreHistory(history_, historyBytes);

    LinearRun r;
    r.in = reinterpret_cast<const int32_t*>(buf->ReadPointer());
    r.endPos = buf->CommittedFrames();
    r.pos = phase_ >> 12;
    r.frac = phase_ & 4095;
    r.step = step_;
    r.out = static_cast<int32_t*>(out);
    r.framesLeft = samples > 0 ? samples / channels_ : 0;
    r.stride = stride;
    r.channels = channels_;
    const int wanted = r.framesLeft;
    kernel_(r);

    uint8_t* read = buf->ReadPointer();
    if (r.pos <= r.endPos) {
        buf->SetReadPointer(read + size_t(r.pos) * size_t(stride) * 4);
        phase_ = r.frac;
    } else {
        buf->SetReadPointer(read + size_t(r.endPos) * size_t(stride) * 4);
        phase_ = ((r.pos - r.endPos) << 12) + r.frac;
    }
    buf->SaveHistory(history_, historyBytes);
    return (wanted - r.framesLeft) * channels_;
}

void LISRC::CalcFrames(int* inFrames, int* outFrames) {
    mrvSrcCalcFramesPhase(phase_, step_, kSrcPhaseShiftQ12, inFrames, outFrames);
}

bool LISRC::IsSupported(uint32_t inRate, uint32_t outRate) { return mrvSrcGeneralRatesSupported(inRate, outRate); }

void LISRC::SetRate(uint32_t inRate, uint32_t outRate) {
    inRate_ = inRate;
    outRate_ = outRate;
    step_ = mrvSrcStep(inRate, outRate, kSrcPhaseShiftQ12);
}

// ---- IIRSRC ----------------------------------------------------------------

IIRSRC::IIRSRC(bool padded6) {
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
    return ReplaceInputBuffer(stagingArea, mrvTag("X021"), 0, staging);
}

int IIRSRC::Process(void* out, int samples) {
    CSrcInputBuffer* buf = inputBuffer_;
    if (buf == nullptr || channels_ <= 0) return 0;
    const int stride = buf->Channels();
    const int ch = channels_;
    const int32_t* in = reinterpret_cast<const int32_t*>(buf->ReadPointer());
    uint32_t avail = buf->CommittedFrames();
    int framesLeft = samples > 0 ? samples / ch : 0;
    const int wanted = framesLeft;
    uint32_t consumed = 0;
    int32_t* o = static_cast<int32_t*>(out);
    uint32_t phase = phase_;

    for (;;) {
        bool starved = false;
        while (phase >= 32768) {
            if (consumed == avail) {
                starved = true;
                break;
            }
            for (int c = 0; c < ch; ++c) {
                int32_t* s = state_[c];
                const int64_t x = mrvSat16(in[c]);
                s[2] = s[1];
                s[1] = s[0];
                s[0] = int32_t(x + (((x - s[1]) * 10240) >> 15));
            }
            in += stride;
            ++consumed;
            phase -= 32768;
        }
        if (starved || framesLeft == 0) break;
        const int64_t n = phase;
        const int64_t sq = (n * n) >> 15;
        const int64_t h = sq >> 1;
        const int64_t w2 = h - n + 16384, w1 = n - sq + 16384, w0 = h;
        for (int c = 0; c < ch; ++c) {
            const int32_t* s = state_[c];
            mrvAccumulateSat(o[c], (w2 * s[2] + w1 * s[1] + w0 * s[0]) >> 15);
        }
        o += ch;
        --framesLeft;
        phase += step_;
    }
    phase_ = phase;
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
    step_ = mrvSrcStep(inRate, outRate, kSrcPhaseShiftQ15);
}

} // namespace mrv
