// Creation of the polyphase FIR resamplers for createSampleRateConverter.
//
// Contract:
// - Each function returns a new converter that is NOT yet initialised
//   (createSampleRateConverter asks IsSupported, then calls Init), allocated
//   with `new (0, mrvTag("X003")) T(...)`; null when the requested form does
//   not exist for that layout, or when the heap is exhausted.
// - The factory asks only for forms its selection table names; the functions
//   still refuse (null) anything else rather than guess.
// - Defined in fir_resamplers.cpp beside the FIR classes.
#pragma once

#include "audio/convert/sample_rate_converter.h"

namespace mrv {

// Which processor-specific form of a converter to build.
enum class SrcForm { Generic, Mmx, Sse, Sse2 };

// Integer samples (accepted and produced word 0x88500000): Generic gives
// CONFILTERSRC (2, 4, 6, 8 channels), Mmx CONFILTERSRCMMX (2, 4, 6), Sse2
// FastFIRSRC_SSE2 (2, 4, 6, 8; with padded6 and 6 channels its padded
// six-channel form, accepted word 0x18500000).
CSampleRateConverter* createIntegerFirResampler(SrcForm form, int channels, bool padded6);

// Float samples (accepted and produced word 0x88200000): Generic gives
// FltFilterSRC, Sse FltFilterSRCSSE, Sse2 FltFilterSRCSSE2, each for 2, 4, 6
// and 8 channels.
CSampleRateConverter* createFloatFirResampler(SrcForm form, int channels);

} // namespace mrv
