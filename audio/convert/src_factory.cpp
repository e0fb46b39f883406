// The two converter factories and their selection tables.
#include "audio/convert/fir_resamplers.h"
#include "audio/convert/halfband.h"
#include "audio/convert/linear_and_iir_src.h"
#include "audio/convert/passthrough_src.h"
#include "audio/convert/sample_rate_converter.h"
#include "audio/primitives/cpu_features.h"

namespace mrv {
namespace {

// The general rate-driven classes are allocated with kGeneralTag; the integer-ratio and
// pass-through classes use kRatioTag.
constexpr uint32_t kGeneralTag = mrvTag("X003");
constexpr uint32_t kRatioTag = mrvTag("Y003");

// Takes its arguments by value and allocates T from pool type 0 with the given tag. Every
// converter built in this file is created through this helper.
template <class T, class... A> CSampleRateConverter* make(uint32_t tag, A... args) {
    return new (0, tag) T(args...);
}

// The integer class of the quality table for this processor, or null.
CSampleRateConverter* newIntegerClass(int quality, int channels, uint32_t format, const CpuFeatures& cpu) {
    // A six-channel request uses the padded form only when the word has kFmtPadded6. Otherwise it
    // is plain six-channel, which the FIR branch also requires to carry kFmtValid.
    const bool sixPadded = channels == 6 && (format & kFmtPadded6) != 0;
    const bool sixPlain = channels == 6 && !sixPadded;
    switch (quality) {
    case kSrcQualityFir:
        // The padded six-channel FIR form exists only as SSE2. Without SSE2 this returns null, and
        // the factory reports kSrcNoClass.
        if (sixPadded) return cpu.hasSse2() ? createIntegerFirResampler(SrcForm::Sse2, 6, true) : nullptr;
        if (sixPlain && (format & kFmtValid) == 0) return nullptr;
        if (cpu.hasSse2()) return createIntegerFirResampler(SrcForm::Sse2, channels, false);
        // Eight channels never use the MMX form; they fall through to the generic one.
        if (cpu.hasMmx() && channels != 8) return createIntegerFirResampler(SrcForm::Mmx, channels, false);
        return createIntegerFirResampler(SrcForm::Generic, channels, false);
    case kSrcQualityQuadratic:
        // The quadratic class chooses its padded and SSE2 behaviour from its constructor arguments
        // instead of being a separate class.
        return make<IIRSRC>(kGeneralTag, sixPadded, cpu.hasSse2());
    case kSrcQualityLinear:
        if (sixPadded) return cpu.hasSse2() ? make<LISRCSSE2>(kGeneralTag, true) : nullptr;
        // Plain six-channel layouts skip LISRCSSE2 even when SSE2 is present, and use LISRC below.
        if (cpu.hasSse2() && !sixPlain) return make<LISRCSSE2>(kGeneralTag, false);
        if (cpu.hasMmx() && channels != 8) return make<LISRC>(kGeneralTag, true);
        return make<LISRC>(kGeneralTag, false);
    default:
        return nullptr;
    }
}

// The float FIR form takes the best vector level the processor offers: SSE2, then SSE, then
// generic.
CSampleRateConverter* newFloatFirClass(int channels, const CpuFeatures& cpu) {
    if (cpu.hasSse2()) return createFloatFirResampler(SrcForm::Sse2, channels);
    if (cpu.hasSse()) return createFloatFirResampler(SrcForm::Sse, channels);
    return createFloatFirResampler(SrcForm::Generic, channels);
}

// Init, then the covering test; deletes the converter on failure.
int finish(CSampleRateConverter* c, uint32_t inRate, uint32_t outRate, int channels, uint32_t format, void* area,
           CSampleRateConverter** out) {
    // Init runs before the covering test, so the test compares the requested word against the word
    // the converter accepts after Init. Each failure deletes the converter, which leaves *out null
    // as the factory contract requires.
    const int st = c->Init(inRate, outRate, channels, area);
    if (st != kSrcOk) {
        delete c;
        return st;
    }
    if (!mrvFormatCovers(c->AcceptedFormat(), format)) {
        delete c;
        return kSrcRefused;
    }
    *out = c;
    return kSrcOk;
}

// The float bit takes precedence over the integer bit. A word with neither bit gets no class.
CSampleRateConverter* newPassThrough(int channels, uint32_t format) {
    const bool isFloat = (format & kFmtFloat) != 0;
    if (!isFloat && (format & kFmtInteger) == 0) return nullptr;
    bool padded = false;
    if (channels == 6) {
        if (format & kFmtPadded6)
            padded = true;
        else if ((format & kFmtValid) == 0)
            return nullptr;
    } else if (channels != 2 && channels != 4 && channels != 8) {
        return nullptr;
    }
    if (isFloat) return make<COPYSRCFlt>(kRatioTag, padded);
    return make<COPYSRC>(kRatioTag, padded);
}

} // namespace

// *out is cleared first so that every early return leaves it null.
int createIntegerRatioConverter(int channels, uint32_t inRate, uint32_t outRate, int /*quality*/, uint32_t format,
                                void* stagingArea, CSampleRateConverter** out) {
    *out = nullptr;
    const CpuFeatures cpu;
    // Zero rates are refused here, before either modulo could divide by zero.
    if (inRate == 0 || outRate == 0) return kSrcUnsupported;
    const bool isFloat = (format & kFmtFloat) != 0;
    const bool isInt = !isFloat && (format & kFmtInteger) != 0;
    const bool padded = (format & kFmtPadded6) != 0;
    CSampleRateConverter* c = nullptr;
    // This only tests divisibility, so ratios such as 3 (144000 to 48000) pass here. The class's
    // IsSupported then refuses them with kSrcRefused.
    if (outRate < inRate) {
        if (inRate % outRate != 0) return kSrcUnsupported;
        // A word with neither the float nor the integer bit leaves c null, which returns
        // kSrcNoClass.
        if (isFloat)
            c = cpu.hasSse2() ? make<FltDown2SRCSSE2>(kRatioTag) : make<FltDown2SRC>(kRatioTag);
        else if (isInt)
            c = cpu.hasSse2() ? make<Down2SRCSSE2>(kRatioTag, padded) : make<Down2SRC>(kRatioTag, padded);
    } else {
        // For example, 44100 to 48000 fails this test and returns kSrcUnsupported.
        // createSampleRateConverter then goes on to the general classes.
        if (outRate % inRate != 0) return kSrcUnsupported;
        if (outRate == inRate)
            c = newPassThrough(channels, format);
        else if (isFloat)
            c = cpu.hasSse2() ? make<FltUp2SRCSSE2>(kRatioTag) : make<FltUp2SRC>(kRatioTag);
        else if (isInt)
            c = cpu.hasSse2() ? make<Up2SRCSSE2>(kRatioTag, padded) : make<Up2SRC>(kRatioTag, padded);
    }
    if (c == nullptr) return kSrcNoClass;
    // IsSupported reads no member, so the rates can be checked before Init.
    if (!c->IsSupported(inRate, outRate)) {
        delete c;
        return kSrcRefused;
    }
    return finish(c, inRate, outRate, channels, format, stagingArea, out);
}

int createSampleRateConverter(int channels, uint32_t inRate, uint32_t outRate, int quality, uint32_t format,
                              void* stagingArea, CSampleRateConverter** out) {
    // Any nonzero status from the ratio path falls through to the general classes, whether a
    // refusal or a failed allocation.
    if (createIntegerRatioConverter(channels, inRate, outRate, quality, format, stagingArea, out) == kSrcOk)
        return kSrcOk;
    *out = nullptr;
    // The channel and quality checks come after the ratio attempt, so an integer-ratio converter
    // never depends on the quality.
    if (channels != 2 && channels != 4 && channels != 6 && channels != 8) return kSrcUnsupported;
    if (quality != kSrcQualityLinear && quality != kSrcQualityQuadratic && quality != kSrcQualityFir)
        return kSrcUnsupported;
    const CpuFeatures cpu;
    const bool isFloat = (format & kFmtFloat) != 0;
    const bool isInt = !isFloat && (format & kFmtInteger) != 0;
    CSampleRateConverter* c = nullptr;
    if (isFloat)
        c = newFloatFirClass(channels, cpu);
    else if (isInt)
        c = newIntegerClass(quality, channels, format, cpu);
    if (c == nullptr) return kSrcNoClass;
    // When the class chosen for the quality refuses the rates, an integer word retries with the
    // linear class, and if that also refuses the result is kSrcUnsupported. A float word has no
    // fallback and returns kSrcNoClass.
    if (!c->IsSupported(inRate, outRate)) {
        delete c;
        if (isFloat) return kSrcNoClass;
        c = newIntegerClass(kSrcQualityLinear, channels, format, cpu);
        if (c == nullptr) return kSrcNoClass;
        if (!c->IsSupported(inRate, outRate)) {
            delete c;
            return kSrcUnsupported;
        }
    }
    return finish(c, inRate, outRate, channels, format, stagingArea, out);
}

} // namespace mrv
