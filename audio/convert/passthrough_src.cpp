/*
 * Adds the frames committed in its staging buffer into the caller's accumulator unchanged, so a
 * group whose rate needs no change still has the converter interface. The constructor sets the
 * accepted and produced format words from the sample type and the padded flag. Init records the
 * rates and channel count and installs a staging buffer sized by StagingChannels. Process reads
 * frames at the buffer's own stride, adds them in, and moves the read pointer past what it
 * consumed.
 */
#include "audio/convert/passthrough_src.h"

#include "audio/convert/src_sample_ops.h"

#include <algorithm>

namespace mrv {

CPassThroughSrc::CPassThroughSrc(bool isFloat, bool padded6) : float_(isFloat) {
    if (isFloat) {
        acceptedFormat_ = padded6 ? kFmtWordFloatCopyPadded6 : kFmtWordFloatCopy;
        producedFormat_ = kFmtWordFloatCopy;
    } else {
        acceptedFormat_ = padded6 ? kFmtWordInt32Padded6 : kFmtWordInt32;
        producedFormat_ = kFmtWordInt32;
    }
}

int CPassThroughSrc::Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) {
    inRate_ = inRate;
    outRate_ = outRate;
    channels_ = channels;
    const int staging = StagingChannels(channels);
    if (staging < 0) return kSrcRefused;
    return ReplaceInputBuffer(stagingArea, mrvTag("xMcP"), 0, staging);
}

int CPassThroughSrc::Process(void* out, int samples) {
    CSrcInputBuffer* buf = inputBuffer_;
    if (buf == nullptr || channels_ <= 0 || samples <= 0) return 0;
    const int stride = buf->Channels();
    // The limit is the smaller of the committed frames and the room in the output: samples 10 over
    // 2 channels allows at most 5 frames.
    const int n = int(std::min<uint32_t>(buf->CommittedFrames(), uint32_t(samples / channels_)));
    const int ch = channels_;
    if (float_) {
        const float* in = reinterpret_cast<const float*>(buf->ReadPointer());
        float* o = static_cast<float*>(out);
        for (int f = 0; f < n; ++f, in += stride, o += ch)
            for (int c = 0; c < ch; ++c) o[c] += in[c];
    } else {
        const int32_t* in = reinterpret_cast<const int32_t*>(buf->ReadPointer());
        int32_t* o = static_cast<int32_t*>(out);
        for (int f = 0; f < n; ++f, in += stride, o += ch)
            for (int c = 0; c < ch; ++c) mrvAccumulateSat(o[c], in[c]);
    }
    // The pointer moves by whole input frames of 4-byte samples, padding slots included, so the
    // next call starts on the first unread frame.
    buf->SetReadPointer(buf->ReadPointer() + size_t(n) * size_t(stride) * 4);
    return n * ch;
}

void CPassThroughSrc::CalcFrames(int* inFrames, int* outFrames) {
    const int n = std::min(*inFrames, *outFrames);
    *inFrames = n;
    *outFrames = n;
}

} // namespace mrv
