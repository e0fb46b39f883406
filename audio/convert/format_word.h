// The sample-format capability word and the resampling quality levels: the
// names that converters, channel-matrix mixers, 3D engines and the mix buses
// use for what a stage accepts and produces.
//
// A stage states what it accepts and what it produces in one word each. A
// stage whose accepted word is A accepts a request W when (A & W) == W. Bit
// 0x80000000 marks plain interleaved frames; the padded six-channel words
// (six channels in frames of eight slots) carry 0x10000000 in its place.
#pragma once

#include <cstdint>

namespace mrv {

// ---- Bits ------------------------------------------------------------------
inline constexpr uint32_t kFmtValid = 0x80000000u;    // plain interleaved frames, one slot per channel
inline constexpr uint32_t kFmtPadded6 = 0x10000000u;  // six channels in frames of eight slots (6, 7 unused)
inline constexpr uint32_t kFmtWidth32 = 0x8000000u;
inline constexpr uint32_t kFmtWidth24 = 0x4000000u;
inline constexpr uint32_t kFmtWidth16 = 0x2000000u;
inline constexpr uint32_t kFmtWidth8 = 0x1000000u;
inline constexpr uint32_t kFmtWidthBits = 0xF000000u;
inline constexpr uint32_t kFmtNarrowInput = 0x800000u; // 8/16-bit integer inputs of mixers and 3D engines
inline constexpr uint32_t kFmtMixBus = 0x400000u;      // 32-bit mix-bus words, integer and copy converters
inline constexpr uint32_t kFmtFloat = 0x200000u;
inline constexpr uint32_t kFmtInteger = 0x100000u;

// Sample width bit for 1..4 bytes per sample.
constexpr uint32_t mrvFormatWidthBit(int bytesPerSample) { return 1u << (bytesPerSample + 23); }
constexpr bool mrvFormatCovers(uint32_t accepted, uint32_t requested) {
    return (accepted & requested) == requested;
}

// ---- Words -----------------------------------------------------------------
// Plain integer samples of one width: what a format converter may be asked
// to produce.
inline constexpr uint32_t kFmtWordPcm8 = kFmtValid | kFmtWidth8 | kFmtInteger;                   // 0x81100000
inline constexpr uint32_t kFmtWordPcm16 = kFmtValid | kFmtWidth16 | kFmtInteger;                 // 0x82100000
inline constexpr uint32_t kFmtWordPcm16Padded6 = kFmtPadded6 | kFmtWidth16 | kFmtInteger;        // 0x12100000
inline constexpr uint32_t kFmtWordPcm24 = kFmtValid | kFmtWidth24 | kFmtInteger;                 // 0x84100000
inline constexpr uint32_t kFmtWordPcm32 = kFmtValid | kFmtWidth32 | kFmtInteger;                 // 0x88100000
// 8- and 16-bit integer inputs of the channel-matrix mixers and 3D engines.
inline constexpr uint32_t kFmtWordNarrow8 = kFmtWordPcm8 | kFmtNarrowInput;                      // 0x81900000
inline constexpr uint32_t kFmtWordNarrow16 = kFmtWordPcm16 | kFmtNarrowInput;                    // 0x82900000
inline constexpr uint32_t kFmtWordNarrow8Or16 = kFmtWordNarrow8 | kFmtWordNarrow16;              // 0x83900000
inline constexpr uint32_t kFmtWordNarrow16Padded6 = kFmtWordPcm16Padded6 | kFmtNarrowInput;      // 0x12900000
// 32-bit samples: the mix-bus word of the integer converters, mixers and 3D
// engines, the float word of the float converters, and the float copy word.
inline constexpr uint32_t kFmtWordInt32 = kFmtWordPcm32 | kFmtMixBus;                            // 0x88500000
inline constexpr uint32_t kFmtWordInt32Padded6 = kFmtPadded6 | kFmtWidth32 | kFmtMixBus | kFmtInteger; // 0x18500000
inline constexpr uint32_t kFmtWordFloat32 = kFmtValid | kFmtWidth32 | kFmtFloat;                 // 0x88200000
inline constexpr uint32_t kFmtWordFloatCopy = kFmtWordFloat32 | kFmtMixBus;                      // 0x88600000
inline constexpr uint32_t kFmtWordFloatCopyPadded6 = kFmtPadded6 | kFmtWidth32 | kFmtMixBus | kFmtFloat; // 0x18600000

static_assert(kFmtWordNarrow8Or16 == 0x83900000u && kFmtWordInt32 == 0x88500000u &&
              kFmtWordInt32Padded6 == 0x18500000u && kFmtWordFloatCopyPadded6 == 0x18600000u);

// ---- Resampling quality ----------------------------------------------------
// What a voice asks of its rate converter: linear interpolation, quadratic
// interpolation, polyphase FIR.
inline constexpr int kSrcQualityLinear = 1;
inline constexpr int kSrcQualityQuadratic = 16;
inline constexpr int kSrcQualityFir = 256;

} // namespace mrv
