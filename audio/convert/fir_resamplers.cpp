// The FIR resamplers' creation functions for createSampleRateConverter.
#include "audio/convert/fir_resamplers.h"

#include "audio/convert/fir_float_resampler.h"
#include "audio/convert/fir_int_resampler.h"

namespace mrv {

namespace {

constexpr uint32_t kObjectTag = mrvTag("X003");

// Even counts from 2 to most, the same limits each class's Init applies.
bool anyOf(int channels, int most) { return channels >= 2 && channels <= most && channels % 2 == 0; }

} // namespace

// With padded6 set, any form other than SSE2, or any count other than 6, yields null rather than
// an unpadded converter.
CSampleRateConverter* createIntegerFirResampler(SrcForm form, int channels, bool padded6) {
    if (padded6) {
        if (form != SrcForm::Sse2 || channels != 6) return nullptr;
        return new (0, kObjectTag) FastFIRSRC_SSE2(6, true);
    }
    switch (form) {
    case SrcForm::Generic:
        return anyOf(channels, 8) ? new (0, kObjectTag) CONFILTERSRC(channels) : nullptr;
    case SrcForm::Mmx:
        return anyOf(channels, 6) ? new (0, kObjectTag) CONFILTERSRCMMX(channels) : nullptr;
    case SrcForm::Sse2:
        return anyOf(channels, 8) ? new (0, kObjectTag) FastFIRSRC_SSE2(channels, false) : nullptr;
    default:
        return nullptr;
    }
}

// The channel test comes first because all three float forms take the same even counts from 2 to
// 8; an unknown form still yields null.
CSampleRateConverter* createFloatFirResampler(SrcForm form, int channels) {
    if (!anyOf(channels, 8)) return nullptr;
    switch (form) {
    case SrcForm::Generic: return new (0, kObjectTag) FltFilterSRC(channels);
    case SrcForm::Sse: return new (0, kObjectTag) FltFilterSRCSSE(channels);
    case SrcForm::Sse2: return new (0, kObjectTag) FltFilterSRCSSE2(channels);
    default: return nullptr;
    }
}

} // namespace mrv
