// Stands in for the FIR resampler sources until fir_resamplers.cpp is part of
// the library: every request has no class yet.
#include "audio/convert/fir_resamplers.h"

#if !__has_include("audio/convert/fir_resamplers.cpp")
namespace mrv {

CSampleRateConverter* createIntegerFirResampler(SrcForm, int, bool) { return nullptr; }
CSampleRateConverter* createFloatFirResampler(SrcForm, int) { return nullptr; }

} // namespace mrv
#endif
