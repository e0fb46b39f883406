// Sample-format records and the GUIDs that the engine compares.
//
// Contract:
// - On Windows builds these are the platform's own WAVEFORMATEX,
//   WAVEFORMATEXTENSIBLE and GUID, so the front end hands its records over
//   unchanged; elsewhere they are packed look-alikes with the same layout
//   (18 and 40 bytes), declared inside namespace mrv so nothing clashes.
// - The GUID constants are the documented values of the PCM and IEEE-float
//   sub-formats, the AC-3 over S/PDIF format tag and the DirectSound 3D
//   algorithm identifiers; they are plain constants, no registration.
#pragma once

#include <cstdint>
#include <cstring>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <mmreg.h>
#endif

namespace mrv {

#ifdef _WIN32
using ::GUID;
using ::WAVEFORMATEX;
using ::WAVEFORMATEXTENSIBLE;
#else
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

#pragma pack(push, 1)
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};

struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        uint16_t wValidBitsPerSample;
        uint16_t wSamplesPerBlock;
        uint16_t wReserved;
    } Samples;
    uint32_t dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)
#endif

static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX layout");
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE layout");

inline constexpr uint16_t kWaveTagPcm = 1;
inline constexpr uint16_t kWaveTagFloat = 3;
inline constexpr uint16_t kWaveTagAc3Spdif = 0x0092;
inline constexpr uint16_t kWaveTagExtensible = 0xFFFE;

inline constexpr GUID kGuidNull = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
inline constexpr GUID kSubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
inline constexpr GUID kAlgNoVirtualization = {0xC241333F, 0x1C1B, 0x11D2, {0x94, 0xF5, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};
inline constexpr GUID kAlgHrtfFull = {0xC2413340, 0x1C1B, 0x11D2, {0x94, 0xF5, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};
inline constexpr GUID kAlgHrtfLight = {0xC2413342, 0x1C1B, 0x11D2, {0x94, 0xF5, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};

inline bool guidEqual(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// True for tag 1, 3, or the extensible tag with the PCM or float sub-format:
// the sample formats a mix bus can convert.
inline bool isMixableFormat(const WAVEFORMATEX& f) {
    if (f.wFormatTag == kWaveTagPcm || f.wFormatTag == kWaveTagFloat) return true;
    if (f.wFormatTag != kWaveTagExtensible) return false;
    const auto& ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f);
    return guidEqual(ext.SubFormat, kSubtypePcm) || guidEqual(ext.SubFormat, kSubtypeFloat);
}

inline bool isSupportedChannelCount(int channels) {
    return channels == 1 || channels == 2 || channels == 4 || channels == 6 || channels == 8;
}

} // namespace mrv
