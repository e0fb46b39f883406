/*
 * Builds and runs the sample-format converters a voice needs before its mixer or 3D engine.
 * createFormatConverter reads the voice's format and the stage's accepted word, picks one family
 * and one processor form through the new* factories, then calls Init, which checks the pair and
 * records the output word, channel count and output frame size. Most Convert forms bind a family
 * to one kernel function and convert frames x channels samples in one call; the six-channel
 * scratch form converts into a 32-byte aligned scratch area and packs that into 16-byte frames.
 */
#include "audio/convert/format_converter.h"

#include "audio/convert/format_converter_forms.h"
#include "audio/convert/format_word.h"
#include "audio/convert/pcm_helpers.h"
#include "audio/convert/supermix.h"
#include "audio/primitives/cpu_features.h"
#include "audio/primitives/fastmath.h"

#include <cstring>

namespace mrv {
namespace {

constexpr uint32_t kObjectTag = mrvTag("X002");
// Keeps the word's non-width bits and, of its width bits, only those in width; after a covers
// check for a single width bit, the result names exactly that width.
uint32_t restrictTo(uint32_t word, uint32_t width) { return (word & ~kFmtWidthBits) | (word & width); }

// --- the concrete forms: one class per Convert ---

template <class Family, class Dst, class Src, void (*Kernel)(Dst*, const Src*, int32_t)>
class CKernelConverter final : public Family {
public:
    CKernelConverter(ConvForm form, int32_t bits) : Family(form, bits) {}
    const void* Convert(void* out, const void* in, int32_t frames) override {
        // channels_ comes from Init, so the kernel gets a sample count, e.g. 100 frames of 6
        // channels gives 600; before Init channels_ is 0 and nothing is converted.
        Kernel(static_cast<Dst*>(out), static_cast<const Src*>(in), frames * this->channels_);
        return out;
    }
};

template <class Src, void (*Kernel)(int16_t*, const Src*, int32_t)>
class CSixChannelScratchForm final : public CSixChannelScratchConverter {
public:
    CSixChannelScratchForm(ConvForm form, int32_t bits) : CSixChannelScratchConverter(form, bits) {}
    const void* Convert(void* out, const void* in, int32_t frames) override {
        // The scratch holds kMaxFrames frames: longer calls go through it in
        // passes rather than overrunning it.
        const Src* src = static_cast<const Src*>(in);
        int16_t* dst = static_cast<int16_t*>(out);
        // 24-bit input arrives as uint8_t, three per sample; 8-bit, 32-bit and float input are one
        // Src element per sample.
        const std::size_t step = inputBits_ == 24 ? 3 : 1;  // elements of Src per sample
        // A bus may hand the same area to Init as scratch and to Convert as
        // output; then each frame is converted straight into its padded slot.
        const auto* outBegin = reinterpret_cast<const uint8_t*>(dst);
        const auto* outEnd = outBegin + std::size_t(frames > 0 ? frames : 0) * 16;
        const auto* scratchBegin = reinterpret_cast<const uint8_t*>(scratch_);
        const auto* scratchEnd = scratchBegin + std::size_t(kMaxFrames) * 6 * sizeof(int16_t);
        // Output spans frames x 16 bytes and the scratch kMaxFrames x 12 bytes (2880); any overlap
        // selects the per-frame path, which writes slots 0 to 5 of each frame and leaves 6 and 7
        // unwritten.
        if (outBegin < scratchEnd && scratchBegin < outEnd) {
            for (int32_t f = 0; f < frames; ++f) Kernel(dst + f * 8, src + std::size_t(f) * 6 * step, 6);
            return out;
        }
        while (frames > 0) {
            // Passes of at most 240 frames: 500 frames run as 240, 240 and 20, each converted into
            // the scratch as pass x 6 samples and then packed.
            const int32_t pass = frames < kMaxFrames ? frames : kMaxFrames;
            Kernel(scratch_, src, pass * 6);
            packSixChannelsSse2(dst, scratch_, pass);
            src += std::size_t(pass) * 6 * step;
            dst += pass * 8;
            frames -= pass;
        }
        return out;
    }
};

class CSixChannelPackerForm final : public CSixChannelPacker {
public:
    CSixChannelPackerForm(ConvForm form, int32_t bits) : CSixChannelPacker(form, bits) {}
    const void* Convert(void* out, const void* in, int32_t frames) override {
        packSixChannelsSse2(static_cast<int16_t*>(out), static_cast<const int16_t*>(in), frames);
        return out;
    }
};

// Common checks of the plain families: a valid target word with the bits
// the output needs, and one of the accepted input widths.
int32_t initPlain(uint32_t target, uint32_t needed, bool widthOk, uint32_t outWidth, int32_t channels,
                  int32_t sampleBytes, uint32_t* word, int32_t* ch, int32_t* frameBytes) {
    // Status 3 means unsupported; none of the three outputs is written then.
    if (!mrvFormatCovers(target, kFmtValid | needed) || !widthOk) return 3;
    *word = restrictTo(target, outWidth);
    *ch = channels;
    *frameBytes = channels * sampleBytes;
    return 0;
}

} // namespace

// --- kernels, generic forms ---

void narrowS32ToS16Generic(int16_t* dst, const int32_t* src, int32_t count) {
    // The arithmetic shift keeps the sign: 0x12345678 gives 0x1234, and -65536 gives -1.
    for (int32_t i = 0; i < count; ++i) dst[i] = int16_t(src[i] >> 16);
}

void narrowS24ToS16Generic(int16_t* dst, const uint8_t* src, int32_t count) {
    // Samples are little-endian: byte 0 is dropped and bytes 1 and 2 form the result, so bytes
    // 0x56, 0x34, 0x12 give 0x1234.
    for (int32_t i = 0; i < count; ++i, src += 3) dst[i] = int16_t(uint16_t(src[1] | (src[2] << 8)));
}

void s32ToFloatGeneric(float* dst, const int32_t* src, int32_t count) {
    // Drops the low 8 bits to reach the 24-bit scale: 0x7FFFFFFF gives 8388607.
    for (int32_t i = 0; i < count; ++i) dst[i] = float(src[i] >> 8);
}

void s24ToFloatGeneric(float* dst, const uint8_t* src, int32_t count) {
    for (int32_t i = 0; i < count; ++i, src += 3) {
        // The three bytes go to the top of a 32-bit word and the arithmetic shift back
        // sign-extends them: bytes 0x00, 0x00, 0x80 give -8388608.
        const int32_t v = int32_t(uint32_t(src[0]) << 8 | uint32_t(src[1]) << 16 | uint32_t(src[2]) << 24) >> 8;
        dst[i] = float(v);
    }
}

void floatScaleGeneric(float* dst, const float* src, int32_t count) {
    // Scales by 2^23 to the 24-bit scale integer input gets, so 1.0 gives 8388608 and 0.5 gives
    // 4194304.
    for (int32_t i = 0; i < count; ++i) dst[i] = src[i] * 8388608.0f;
}

void floatToS16Generic(int16_t* dst, const float* src, int32_t count) {
    // Samples beyond full scale saturate instead of wrapping round to the
    // opposite sign; NaN is silence.
    for (int32_t i = 0; i < count; ++i) {
        const float v = src[i] * 32767.0f;
        // The range tests come before the integer conversion, so out-of-range values never reach
        // it: 1.0 gives 32767, while -1.5 gives -49150.5 and saturates to -32768.
        if (v >= 32767.0f)
            dst[i] = 32767;
        else if (v <= -32768.0f)
            dst[i] = -32768;
        else if (v == v)
            dst[i] = int16_t(mrvFloatToInt(v));
        else
            dst[i] = 0;
    }
}

void u8ToS16Generic(int16_t* dst, const uint8_t* src, int32_t count) { convertU8ToS16Generic(dst, src, count); }

void u8ToS16Sse2(int16_t* dst, const uint8_t* src, int32_t count) {
    // The vector kernel wants both buffers on 16-byte boundaries.
    if (((reinterpret_cast<uintptr_t>(dst) | reinterpret_cast<uintptr_t>(src)) & 15) == 0)
        convertU8ToS16(dst, src, count);
    else
        convertU8ToS16Generic(dst, src, count);
}

// --- Init of each family ---

int32_t CFormatPassThrough::Init(int32_t bits, int32_t channels, uint32_t target, void*) {
    // Maps 8, 16, 24 and 32 bits to bit 24, 25, 26 and 27 (1 << (bits / 8 + 23)); any other depth
    // gives 0 and is refused.
    const uint32_t width = (bits == 8 || bits == 16 || bits == 24 || bits == 32) ? 1u << (bits / 8 + 23) : 0u;
    if (width == 0 || !mrvFormatCovers(target, kFmtValid | width)) return 3;
    outputWord_ = restrictTo(target, width);
    channels_ = channels;
    outputFrameBytes_ = channels * bits / 8;
    return 0;
}

// out is unused: callers must read from the returned pointer, which is the input itself.
const void* CFormatPassThrough::Convert(void*, const void* in, int32_t) { return in; }

int32_t CIntToS16Converter::Init(int32_t bits, int32_t channels, uint32_t target, void*) {
    return initPlain(target, kFmtWidth16, bits == 24 || bits == 32, kFmtWidth16, channels, 2, &outputWord_, &channels_,
                     &outputFrameBytes_);
}

int32_t CIntToFloatConverter::Init(int32_t bits, int32_t channels, uint32_t target, void*) {
    return initPlain(target, kFmtWidth32 | kFmtFloat, bits == 24 || bits == 32, kFmtWidth32, channels, 4,
                     &outputWord_, &channels_, &outputFrameBytes_);
}

int32_t CFloatScaleConverter::Init(int32_t bits, int32_t channels, uint32_t target, void*) {
    // Only 32-bit input is accepted; the output stays 4-byte floats.
    return initPlain(target, kFmtWidth32 | kFmtFloat, bits == 32, kFmtWidth32, channels, 4, &outputWord_, &channels_,
                     &outputFrameBytes_);
}

int32_t CFloatToS16Converter::Init(int32_t bits, int32_t channels, uint32_t target, void*) {
    return initPlain(target, kFmtWidth16, bits == 32, kFmtWidth16, channels, 2, &outputWord_, &channels_,
                     &outputFrameBytes_);
}

int32_t CU8ToS16Converter::Init(int32_t bits, int32_t channels, uint32_t target, void*) {
    return initPlain(target, kFmtWidth16, bits == 8, kFmtWidth16, channels, 2, &outputWord_, &channels_,
                     &outputFrameBytes_);
}

// Both six-channel families: padded 16-bit target, six channels of a
// known width.
static int32_t initPadded(int32_t bits, int32_t channels, uint32_t target, uint32_t* word, int32_t* ch,
                          int32_t* frameBytes) {
    // Requires the padded six-channel and 16-bit width bits; each output frame is eight 2-byte
    // slots, 16 bytes, whatever the input width.
    if (!mrvFormatCovers(target, kFmtPadded6 | kFmtWidth16)) return 3;
    // 16-bit input is accepted here for the packer; the scratch family's factory never builds a
    // 16-bit form.
    if (!(bits == 8 || bits == 16 || bits == 24 || bits == 32) || channels != 6) return 3;
    *word = restrictTo(target, kFmtWidth16);
    *ch = 6;
    *frameBytes = 16;
    return 0;
}

int32_t CSixChannelPacker::Init(int32_t bits, int32_t channels, uint32_t target, void*) {
    return initPadded(bits, channels, target, &outputWord_, &channels_, &outputFrameBytes_);
}

// Frees only the buffer this object allocated, never the bus's shared scratch.
CSixChannelScratchConverter::~CSixChannelScratchConverter() { mrvFree(ownScratch_); }

int32_t CSixChannelScratchConverter::Init(int32_t bits, int32_t channels, uint32_t target, void* scratch) {
    const int32_t st = initPadded(bits, channels, target, &outputWord_, &channels_, &outputFrameBytes_);
    if (st != 0) return st;
    void* base = scratch;
    // With no bus scratch the object allocates its own once and reuses it on later Init calls; a
    // failed allocation returns 4.
    if (base == nullptr) {
        if (ownScratch_ == nullptr) {
            // kMaxFrames x 16 bytes plus 32 leaves room for the 32-byte round-up below.
            ownScratch_ = mrvCallocTagged(std::size_t(kMaxFrames) * 16 + 32, 1, 0, mrvTag("XX02"));
            if (ownScratch_ == nullptr) return 4;
        }
        base = ownScratch_;
    }
    // Rounds up to the next 32-byte boundary, e.g. 0x1008 becomes 0x1020; the pointer moves at
    // most 31 bytes.
    scratch_ = reinterpret_cast<int16_t*>((reinterpret_cast<uintptr_t>(base) + 31) & ~uintptr_t(31));
    return 0;
}

// --- object factories ---

CFormatConverter* newPassThrough() { return new (0, kObjectTag) CFormatPassThrough; }

CFormatConverter* newIntToS16Converter(int32_t bits, ConvForm form) {
    // 32-bit input has Generic, Mmx and Sse2 forms, 24-bit only Generic and Sse2, so Mmx with 24
    // bits returns null.
    if (bits == 32) {
        switch (form) {
        case ConvForm::Generic:
            return new (0, kObjectTag) CKernelConverter<CIntToS16Converter, int16_t, int32_t, narrowS32ToS16Generic>(form, 32);
        case ConvForm::Mmx:
            return new (0, kObjectTag) CKernelConverter<CIntToS16Converter, int16_t, int32_t, narrowS32ToS16Mmx>(form, 32);
        case ConvForm::Sse2:
            return new (0, kObjectTag) CKernelConverter<CIntToS16Converter, int16_t, int32_t, narrowS32ToS16Sse2>(form, 32);
        }
    }
    if (bits == 24) {
        if (form == ConvForm::Sse2)
            return new (0, kObjectTag) CKernelConverter<CIntToS16Converter, int16_t, uint8_t, narrowS24ToS16Sse2>(form, 24);
        if (form == ConvForm::Generic)
            return new (0, kObjectTag) CKernelConverter<CIntToS16Converter, int16_t, uint8_t, narrowS24ToS16Generic>(form, 24);
    }
    return nullptr;
}

CFormatConverter* newIntToFloatConverter(int32_t bits, ConvForm form) {
    // Any form but Sse2, Mmx included, builds the generic kernel and records Generic; the
    // static_cast gives both branches of each conditional a common type.
    const bool sse2 = form == ConvForm::Sse2;
    if (bits == 32)
        return sse2 ? static_cast<CFormatConverter*>(new (0, kObjectTag) CKernelConverter<CIntToFloatConverter, float, int32_t, s32ToFloatSse2>(form, 32))
                    : new (0, kObjectTag) CKernelConverter<CIntToFloatConverter, float, int32_t, s32ToFloatGeneric>(ConvForm::Generic, 32);
    if (bits == 24)
        return sse2 ? static_cast<CFormatConverter*>(new (0, kObjectTag) CKernelConverter<CIntToFloatConverter, float, uint8_t, s24ToFloatSse2>(form, 24))
                    : new (0, kObjectTag) CKernelConverter<CIntToFloatConverter, float, uint8_t, s24ToFloatGeneric>(ConvForm::Generic, 24);
    return nullptr;
}

CFormatConverter* newFloatScaleConverter() {
    return new (0, kObjectTag) CKernelConverter<CFloatScaleConverter, float, float, floatScaleGeneric>(ConvForm::Generic, 32);
}

CFormatConverter* newFloatToS16Converter() {
    return new (0, kObjectTag) CKernelConverter<CFloatToS16Converter, int16_t, float, floatToS16Generic>(ConvForm::Generic, 32);
}

CFormatConverter* newU8ToS16Converter(ConvForm form) {
    if (form == ConvForm::Sse2)
        return new (0, kObjectTag) CKernelConverter<CU8ToS16Converter, int16_t, uint8_t, u8ToS16Sse2>(form, 8);
    return new (0, kObjectTag) CKernelConverter<CU8ToS16Converter, int16_t, uint8_t, u8ToS16Generic>(ConvForm::Generic, 8);
}

CFormatConverter* newSixChannelPacker() { return new (0, kObjectTag) CSixChannelPackerForm(ConvForm::Sse2, 16); }

CFormatConverter* newSixChannelScratchConverter(int32_t bits, bool floatInput) {
    // Float input uses the generic float kernel inside a form recorded as Sse2; only its packing
    // step is vector code.
    if (floatInput)
        return bits == 32 ? new (0, kObjectTag) CSixChannelScratchForm<float, floatToS16Generic>(ConvForm::Sse2, 32) : nullptr;
    switch (bits) {
    case 8: return new (0, kObjectTag) CSixChannelScratchForm<uint8_t, u8ToS16Sse2>(ConvForm::Sse2, 8);
    case 24: return new (0, kObjectTag) CSixChannelScratchForm<uint8_t, narrowS24ToS16Sse2>(ConvForm::Sse2, 24);
    case 32: return new (0, kObjectTag) CSixChannelScratchForm<int32_t, narrowS32ToS16Sse2>(ConvForm::Sse2, 32);
    default: return nullptr;
    }
}

// --- the factory ---

int32_t createFormatConverter(CMixVoice* voice, CFormatConverter** slot) {
    uint32_t target = 0;
    // The 3D engine's word takes precedence over the mixer's; a voice with neither gets 6.
    if (voice->Uses3DEngine())
        target = voice->Engine3DInputWord();
    else if (const CSupermix* mixer = voice->Mixer())
        target = mixer->InputWord();
    else
        return 6;

    if (*slot != nullptr) {
        // An existing converter stays while the stage still accepts its output word; otherwise it
        // is destroyed before a new one is chosen.
        if (mrvFormatCovers(target, (*slot)->OutputWord())) return 0;
        delete *slot;
        *slot = nullptr;
    }

    const MixVoiceFormat fmt = voice->Format();
    const int32_t bits = fmt.bitsPerSample;
    const int32_t channels = fmt.channels;
    // Format tag 3, or the extensible tag with the float subtype, marks float samples.
    const bool isFloat = fmt.formatTag == 3 ||
                         (fmt.formatTag == kWaveFormatExtensible && fmt.subFormat == kSubtypeIeeeFloat);
    const uint32_t cpu = voice->BusCpuWord();
    const bool sse2 = (cpu & kCpuSse2) != 0;
    const bool a16 = mrvFormatCovers(target, kFmtWordPcm16);
    const bool s6 = mrvFormatCovers(target, kFmtWordPcm16Padded6);
    const bool f32 = mrvFormatCovers(target, kFmtWordFloat32);
    // The padded path needs exactly 6 channels and SSE2; when the stage offers it but this voice
    // cannot use it, the float path is not tried either, so fits is false.
    const bool s6Here = s6 && channels == 6 && sse2;
    const ConvForm vector = sse2 ? ConvForm::Sse2 : ConvForm::Generic;

    CFormatConverter* c = nullptr;
    bool fits = true; // a class serves this input and stage
    if (isFloat) {
        if (bits != 32) return 8;
        // fits mirrors the selection chain below: 16-bit first, then padded six-channel, then
        // float.
        fits = a16 || (s6 ? s6Here : f32);
        if (a16)
            c = newFloatToS16Converter();
        else if (s6)
            c = s6Here ? newSixChannelScratchConverter(32, true) : nullptr;
        else if (f32)
            c = newFloatScaleConverter();
    } else if (bits == 32 || bits == 24) {
        const bool passes = mrvFormatCovers(target, bits == 32 ? kFmtWordPcm32 : kFmtWordPcm24);
        fits = passes || a16 || (s6 ? s6Here : f32);
        // Pass-through comes first; the MMX form is chosen only for 32-bit input without SSE2,
        // since 24-bit input has none.
        if (passes)
            c = newPassThrough();
        else if (a16)
            c = newIntToS16Converter(bits, bits == 32 && !sse2 && (cpu & kCpuMmx) ? ConvForm::Mmx : vector);
        else if (s6)
            c = s6Here ? newSixChannelScratchConverter(bits, false) : nullptr;
        else if (f32)
            c = newIntToFloatConverter(bits, vector);
    } else if (bits == 16) {
        // 16-bit input has no float path: without the 16-bit or padded route it is unsupported
        // (8).
        if (a16)
            c = newPassThrough();
        else if (s6Here)
            c = newSixChannelPacker();
        else
            return 8;
    } else if (bits == 8) {
        // 8-bit input passes through where the stage takes 8-bit PCM, else widens to 16 bits, else
        // uses the padded form.
        if (mrvFormatCovers(target, kFmtWordPcm8))
            c = newPassThrough();
        else if (a16)
            c = newU8ToS16Converter(vector);
        else if (s6Here)
            c = newSixChannelScratchConverter(8, false);
        else
            return 8;
    } else {
        return 8;
    }
    // A converter that fits but cannot be allocated is out of memory (4),
    // which the engine retries, not a format that no converter serves (8).
    if (c == nullptr) return fits ? 4 : 8;

    // Init receives the bus's shared scratch, which only the six-channel scratch form uses.
    const int32_t st = c->Init(bits, channels, target, voice->BusConversionScratch());
    // A refused converter is destroyed and the slot left empty, so the status of Init is returned
    // with no converter in place.
    if (st != 0) {
        delete c;
        *slot = nullptr;
        return st;
    }
    *slot = c;
    return 0;
}

} // namespace mrv
