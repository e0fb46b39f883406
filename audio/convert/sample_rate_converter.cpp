/*
 * Holds the shared phase arithmetic of the rate-driven converters and the base converter's
 * handling of its staging buffer. mrvSrcStep gives the fixed-point input advance per output frame.
 * mrvSrcCalcFramesPhase combines that step with the current phase to match the input and output
 * frame counts of one render cycle. The base class owns only the CSrcInputBuffer object:
 * ReplaceInputBuffer rebuilds it on the caller's area each time it is called, and the destructor
 * deletes it but not the area.
 */
#include "audio/convert/sample_rate_converter.h"

namespace mrv {

// Example at Q15: 22050 Hz in and 44100 out gives (22050 << 15) / 44100 = 16384, half an input
// frame per output frame. The 64-bit shift matters because 200000 << 15 is about 6.5e9, which does
// not fit in 32 bits.
uint32_t mrvSrcStep(uint32_t inRate, uint32_t outRate, int shift) {
    if (outRate == 0) return 0;
    return uint32_t((uint64_t(inRate) << shift) / outRate);
}

void mrvSrcCalcFramesPhase(uint32_t phase, uint32_t step, int shift, int* inFrames, int* outFrames) {
    const uint32_t one = 1u << shift;
    const uint32_t avail = uint32_t(*inFrames);
    const uint32_t wanted = uint32_t(*outFrames);
    // The highest phase whose frame lies within the available input; 64-bit so
    // that large counts cannot wrap.
    const uint64_t last = uint64_t(avail) * one + (one - 1);
    // No output when the phase already lies past the last available frame, or when there is no
    // step; *inFrames is left as it was.
    if (last < phase || step == 0) {
        *outFrames = 0;
        return;
    }
    // Trace with phase 0, step 16384, shift 15, 3 frames in and 10 wanted: last = 3 * 32768 +
    // 32767 = 131071, n = 131071 / 16384 + 1 = 8, so *outFrames becomes 8.
    const uint64_t n = (last - phase) / step + 1;
    if (n <= wanted) {
        *outFrames = int(n);
    } else {
        *inFrames = int((uint64_t(phase) + uint64_t(wanted) * step) >> shift);
    }
}

bool mrvSrcGeneralRatesSupported(uint32_t inRate, uint32_t outRate) {
    return inRate >= 100 && inRate <= 200000 && (outRate == 44100 || outRate == 48000);
}

CSampleRateConverter::~CSampleRateConverter() { delete inputBuffer_; }

// Deleting first keeps a repeated Init from leaking the previous object. When the object's own
// Init fails, the object stays in place and the destructor still frees it.
int CSampleRateConverter::ReplaceInputBuffer(void* area, uint32_t tag, int32_t historyBytes, int32_t channels) {
    delete inputBuffer_;
    inputBuffer_ = new (0, tag) CSrcInputBuffer(area);
    if (inputBuffer_ == nullptr) return kSrcNoClass;
    if (inputBuffer_->Init(historyBytes, channels) != 0) return kSrcRefused;
    return kSrcOk;
}

int CSampleRateConverter::StagingChannels(int channels) const {
    // The padded bit is tested first, so a word that carries both bits stages 8 channels.
    if (acceptedFormat_ & kFmtPadded6) return 8;
    if (acceptedFormat_ & kFmtValid) return channels;
    return -1;
}

} // namespace mrv
