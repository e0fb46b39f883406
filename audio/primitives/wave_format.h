// Sample-format records and the GUIDs that the audio library compares, with
// no operating-system header: laid out byte for byte like the system's
// (packed: WaveFormatEx is 18 bytes, WaveFormatExtensible 40), so a caller's
// block can be copied in directly and a record can be handed from the front
// end to the engine unchanged.
//
// The GUID constants are the documented values of the PCM and IEEE-float
// sub-formats and of the DirectSound 3D algorithm identifiers; they are plain
// constants, no registration.
#pragma once

#include "mrv_oal/al.h"

#include <cstdint>
#include <cstring>

namespace mrv {

// Declared in the public header, which alMrvBufferData's callers include.
using WaveFormatEx = ::MrvWaveFormatEx;

#pragma pack(push, 1)
struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

struct WaveFormatExtensible {
    WaveFormatEx format;
    uint16_t validBitsPerSample;
    uint32_t channelMask;
    Guid subFormat;
};
#pragma pack(pop)

static_assert(sizeof(Guid) == 16);
static_assert(sizeof(WaveFormatEx) == 18);
static_assert(sizeof(WaveFormatExtensible) == 40);

inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint16_t kWaveFormatIeeeFloat = 3;
inline constexpr uint16_t kWaveFormatAc3Spdif = 0x0092;
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
inline constexpr uint16_t kExtensibleCbSize = 22;

inline constexpr Guid kNullGuid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr Guid kPcmSubtype = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
inline constexpr Guid kSubtypeIeeeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// The 3D algorithms a voice accepts besides the null GUID.
inline constexpr Guid kAlgorithmNoVirtualization = {0xC241333F, 0x1C1B, 0x11D2, {0x94, 0xF5, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};
inline constexpr Guid kAlgorithmHrtfFull = {0xC2413340, 0x1C1B, 0x11D2, {0x94, 0xF5, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};
inline constexpr Guid kAlgorithmHrtfLight = {0xC2413342, 0x1C1B, 0x11D2, {0x94, 0xF5, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};

inline bool operator==(const Guid& a, const Guid& b) {
    return std::memcmp(&a, &b, sizeof(Guid)) == 0;
}

// Copies a system-reported format: all 40 bytes of an extensible block
// (cbSize 22), otherwise its first 18 bytes with the rest zero.
inline WaveFormatExtensible copyReportedFormat(const void* block) {
    WaveFormatExtensible out{};
    WaveFormatEx head;
    std::memcpy(&head, block, sizeof head);
    std::memcpy(&out, block, head.cbSize == kExtensibleCbSize ? sizeof out : sizeof head);
    return out;
}

} // namespace mrv
