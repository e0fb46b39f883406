// The format-converter families and the conversion kernels they share.
// Only the factory, the six-channel path and the tests name these.
#pragma once

#include "audio/convert/format_converter.h"

#include <cstdint>

namespace mrv {

enum class ConvForm { Generic, Mmx, Sse2 };

// Kernels: (dst, src, sample count). The vector forms give the generic
// results for any count, read and write exactly count samples and make no
// alignment demand.
void narrowS32ToS16Generic(int16_t* dst, const int32_t* src, int32_t count);
void narrowS32ToS16Mmx(int16_t* dst, const int32_t* src, int32_t count);
void narrowS32ToS16Sse2(int16_t* dst, const int32_t* src, int32_t count);
void narrowS24ToS16Generic(int16_t* dst, const uint8_t* src, int32_t count);
void narrowS24ToS16Sse2(int16_t* dst, const uint8_t* src, int32_t count);
void s32ToFloatGeneric(float* dst, const int32_t* src, int32_t count);
void s32ToFloatSse2(float* dst, const int32_t* src, int32_t count);
void s24ToFloatGeneric(float* dst, const uint8_t* src, int32_t count);
void s24ToFloatSse2(float* dst, const uint8_t* src, int32_t count);
void floatScaleGeneric(float* dst, const float* src, int32_t count);
void floatToS16Generic(int16_t* dst, const float* src, int32_t count);
void u8ToS16Generic(int16_t* dst, const uint8_t* src, int32_t count);
void u8ToS16Sse2(int16_t* dst, const uint8_t* src, int32_t count);

// Six-channel 16-bit frames into 16-byte padded frames. Blocks of four
// frames that have a following frame also fill slots 6 and 7 with that
// frame's first two samples; other frames leave slots 6 and 7 unwritten.
// Never reads past frames x 6 samples.
void packSixChannelsSse2(int16_t* dst, const int16_t* src, int32_t frames);

class CFormatPassThrough final : public CFormatConverter {
public:
    int32_t Init(int32_t bits, int32_t channels, uint32_t targetWord, void* scratch) override;
    const void* Convert(void* out, const void* in, int32_t frames) override;
};

// Families: Init is shared, each form of Convert is a class of its own.
class CFormatFamily : public CFormatConverter {
public:
    ConvForm Form() const { return form_; }
    int32_t InputBits() const { return inputBits_; }

protected:
    CFormatFamily(ConvForm form, int32_t inputBits) : form_(form), inputBits_(inputBits) {}
    ConvForm form_;
    int32_t inputBits_;
};

class CIntToS16Converter : public CFormatFamily {
public:
    int32_t Init(int32_t bits, int32_t channels, uint32_t targetWord, void* scratch) override;

protected:
    using CFormatFamily::CFormatFamily;
};
class CIntToFloatConverter : public CFormatFamily {
public:
    int32_t Init(int32_t bits, int32_t channels, uint32_t targetWord, void* scratch) override;

protected:
    using CFormatFamily::CFormatFamily;
};
class CFloatScaleConverter : public CFormatFamily {
public:
    int32_t Init(int32_t bits, int32_t channels, uint32_t targetWord, void* scratch) override;

protected:
    using CFormatFamily::CFormatFamily;
};
class CFloatToS16Converter : public CFormatFamily {
public:
    int32_t Init(int32_t bits, int32_t channels, uint32_t targetWord, void* scratch) override;

protected:
    using CFormatFamily::CFormatFamily;
};
class CU8ToS16Converter : public CFormatFamily {
public:
    int32_t Init(int32_t bits, int32_t channels, uint32_t targetWord, void* scratch) override;

protected:
    using CFormatFamily::CFormatFamily;
};
class CSixChannelPacker : public CFormatFamily {
public:
    int32_t Init(int32_t bits, int32_t channels, uint32_t targetWord, void* scratch) override;

protected:
    using CFormatFamily::CFormatFamily;
};
class CSixChannelScratchConverter : public CFormatFamily {
public:
    ~CSixChannelScratchConverter() override;
    int32_t Init(int32_t bits, int32_t channels, uint32_t targetWord, void* scratch) override;
    static constexpr int32_t kMaxFrames = 240;  // frames per pass through the scratch

protected:
    using CFormatFamily::CFormatFamily;
    int16_t* scratch_ = nullptr;    // 32-byte aligned
    void* ownScratch_ = nullptr;
};

// Object factories (tag "X002"); null when the allocation fails or no such
// form exists.
CFormatConverter* newPassThrough();
CFormatConverter* newIntToS16Converter(int32_t bits, ConvForm form);
CFormatConverter* newIntToFloatConverter(int32_t bits, ConvForm form);
CFormatConverter* newFloatScaleConverter();
CFormatConverter* newFloatToS16Converter();
CFormatConverter* newU8ToS16Converter(ConvForm form);
CFormatConverter* newSixChannelPacker();
// bits 8, 24 or 32 integer, or floatInput with bits 32.
CFormatConverter* newSixChannelScratchConverter(int32_t bits, bool floatInput);

} // namespace mrv
