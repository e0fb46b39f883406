// Packed virtualiser presets: the blob format, its bounds-checked reader and
// the library's stored presets.
//
// Blob (little-endian): 0 version (2); 1 total length (u32); 5 header value
// (u16, unused); 7 class; 8 type; 9 mode (0 mixdown, 1..5 convolution);
// 10 rate code (0 48000, 1 44100, 2 32000, 3 22050, 16 192000, 17 96000,
// 0xFF any); 11 position mask (bit 0 tail, 1 L and R, 2 C, 3 Ls, 4 Rs);
// 12 largest bit width b; 13 scale exponent s (taps x 2^-(s-1)); 14 five tail
// send gains (s16 / 16384, L C R Ls Rs); 24 twelve tail bin counts (s16);
// 48 ten mixdown gains (s16 / 16384, per position left then right); 68 unused
// byte; 69 name length n; 70 name and a zero; 71 + n packed 512-tap blocks:
// 32 groups of a 5-bit width w and 16 two's-complement values of w bits (b
// bits shifted left by w - b when w > b), least significant bits first. Block
// order: the tail (12 left-ear partitions, then 12 right), then per position
// present L, C, R, Ls, Rs: left ear partitions 0 and 1, right ear 0 and 1.
//
// Contract: parsing never reads past the blob's stated or given length; a
// bad version, rate code, width or length fails (false, nothing promised in
// the outputs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mrv {

inline constexpr int32_t kMaxVirtualiserPresets = 11;

struct VirtualiserPresetBlob {
    const uint8_t* data;
    size_t size;
};

struct VirtualiserPresetKey {
    uint32_t rate; // 0 for "any" and for a blob that does not parse
    int32_t mode;
    bool valid;
    bool anyRate;
};

struct VirtualiserPresetHeader {
    int32_t mode;
    uint32_t rate; // 0 for any rate
    bool anyRate;
    uint8_t mask;
    int32_t maxBits;
    int32_t scaleExp;
    float sendGain[5];
    int16_t tailBins[12];
    float mixdown[10];
    size_t dataOffset;
    size_t length;
};

bool parseVirtualiserHeader(const VirtualiserPresetBlob& blob, VirtualiserPresetHeader& h);

// Reads packed blocks of 512 taps from a blob in order.
class VirtualiserBlockReader {
public:
    VirtualiserBlockReader(const uint8_t* data, size_t length, size_t offset, int32_t maxBits, int32_t scaleExp)
        : data_(data), bitEnd_(length * 8), bit_(offset * 8), maxBits_(maxBits),
          scale_(1.0f / float(1u << (scaleExp > 1 ? (scaleExp - 1 < 31 ? scaleExp - 1 : 31) : 0))) {}
    // False when the blob ends early or a width is out of range.
    bool Next(float* taps);

private:
    bool Bits(int32_t n, uint32_t& v);
    const uint8_t* data_;
    size_t bitEnd_;
    size_t bit_;
    int32_t maxBits_;
    float scale_;
};

// What a blob holds, for packing: taps of the tail (2 ears x 12 partitions x
// 512, left ear first) and of the positions (5 x 2 ears x 2 partitions x 512),
// used as the mask says.
struct VirtualiserPresetContent {
    int32_t mode;
    uint8_t rateCode;
    uint8_t mask;
    const char* name;
    float sendGain[5];
    int16_t tailBins[12];
    float mixdown[10];
    const float* tailTaps;
    const float* positionTaps;
};

// Packs a blob with b = 20 and s = 20 (taps rounded to 2^-19 and limited to
// the 20-bit range).
std::vector<uint8_t> packVirtualiserPreset(const VirtualiserPresetContent& c);

// The library's stored presets (tools/virtualiser_presets makes them).
const VirtualiserPresetBlob* storedVirtualiserPresets(int32_t* count);

} // namespace mrv
