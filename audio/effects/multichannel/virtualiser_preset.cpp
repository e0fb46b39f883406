/*
 * Reads and writes the packed preset format. parseVirtualiserHeader validates the fixed header and
 * yields the fields and the offset of the tap data. VirtualiserBlockReader then decodes 512-tap
 * blocks from that offset up to the stated length. packVirtualiserPreset writes a header and
 * bit-packs blocks in the order the reader expects, with the same least-significant-bit-first
 * layout, Q14 gains and 5-bit group widths.
 */
#include "audio/effects/multichannel/virtualiser_preset.h"

#include <cmath>
#include <cstring>

namespace mrv {

namespace {
// Little-endian; s16 reads the same bits as signed, e.g. bytes 0xFF 0xFF give -1.
uint32_t u16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
int16_t s16(const uint8_t* p) { return int16_t(uint16_t(u16(p))); }
} // namespace

bool parseVirtualiserHeader(const VirtualiserPresetBlob& blob, VirtualiserPresetHeader& h) {
    const uint8_t* p = blob.data;
    // The fixed header is 71 bytes, so every field read below is inside the blob once this passes.
    if (p == nullptr || blob.size < 71 || p[0] != 2) return false;
    const size_t length = size_t(p[1]) | size_t(p[2]) << 8 | size_t(p[3]) << 16 | size_t(p[4]) << 24;
    // The stated length bounds all later reads, the reader's included, and may be shorter than the
    // buffer.
    if (length < 71 || length > blob.size) return false;
    h.length = length;
    h.mode = p[9];
    h.anyRate = false;
    switch (p[10]) {
    case 0: h.rate = 48000; break;
    case 1: h.rate = 44100; break;
    case 2: h.rate = 32000; break;
    case 3: h.rate = 22050; break;
    case 16: h.rate = 192000; break;
    case 17: h.rate = 96000; break;
    case 0xFF: h.rate = 0, h.anyRate = true; break;
    default: return false;
    }
    h.mask = p[11];
    h.maxBits = p[12];
    h.scaleExp = p[13];
    // The reader caps each width at maxBits and shifts by read - 1, so at most 31 keeps that shift
    // within a 32-bit word.
    if (h.maxBits < 1 || h.maxBits > 31) return false;
    for (int i = 0; i < 5; ++i) h.sendGain[i] = float(s16(p + 14 + 2 * i)) / 16384.0f;
    for (int i = 0; i < 12; ++i) h.tailBins[i] = s16(p + 24 + 2 * i);
    for (int i = 0; i < 10; ++i) h.mixdown[i] = float(s16(p + 48 + 2 * i)) / 16384.0f;
    // Example: a 5-byte name puts the tap data at 76.
    const size_t n = p[69];
    h.dataOffset = 71 + n;
    return h.dataOffset <= length;
}

// Least significant bit first: with bit_ = 10 the next bit is bit 2 of byte 1. Fails without
// consuming anything when the stated length would be passed.
bool VirtualiserBlockReader::Bits(int32_t n, uint32_t& v) {
    if (bit_ + size_t(n) > bitEnd_) return false;
    v = 0;
    for (int32_t i = 0; i < n; ++i, ++bit_) v |= uint32_t((data_[bit_ >> 3] >> (bit_ & 7)) & 1u) << i;
    return true;
}

// Width 0 yields 16 zero taps and reads no value bits. A width above maxBits reads maxBits bits
// and shifts left by the difference, e.g. maxBits 20 and width 23 read 20 bits and shift by 3. On
// failure, taps may be partly written.
bool VirtualiserBlockReader::Next(float* taps) {
    for (int g = 0; g < 32; ++g) {
        uint32_t w;
        if (!Bits(5, w)) return false;
        const int32_t read = int32_t(w) > maxBits_ ? maxBits_ : int32_t(w);
        const int32_t shift = int32_t(w) - read;
        for (int i = 0; i < 16; ++i) {
            int64_t value = 0;
            if (read > 0) {
                uint32_t raw;
                if (!Bits(read, raw)) return false;
                value = int64_t(raw);
                // Example: read = 3 and raw = 6 give 6 - 8 = -2.
                if (raw & (1u << (read - 1))) value -= int64_t(1) << read; // two's complement
                value *= int64_t(1) << shift;
            }
            taps[g * 16 + i] = float(double(value) * scale_);
        }
    }
    return true;
}

namespace {

// Opens a zero byte at each byte boundary at the vector's end, so tap data starts right after the
// header at 71 + n.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void Put(uint32_t v, int32_t n) {
        for (int32_t i = 0; i < n; ++i, ++bit_) {
            if ((bit_ & 7) == 0) out_.push_back(0);
            out_.back() |= uint8_t(((v >> i) & 1u) << (bit_ & 7));
        }
    }

private:
    std::vector<uint8_t>& out_;
    size_t bit_ = 0;
};

void put16(std::vector<uint8_t>& b, size_t at, int32_t v) {
    b[at] = uint8_t(v & 0xFF);
    b[at + 1] = uint8_t((v >> 8) & 0xFF);
}

// Example: 0.5 gives 8192, while 2.5 would be 40960 and saturates to 32767.
int16_t q14(float g) {
    const double v = std::round(double(g) * 16384.0);
    return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

} // namespace

std::vector<uint8_t> packVirtualiserPreset(const VirtualiserPresetContent& c) {
    constexpr int32_t kBits = 20, kScaleExp = 20;
    const size_t n = c.name != nullptr ? std::strlen(c.name) : 0;
    // Zero-filled, so the name's terminator at 70 + n and all unset bytes stay 0.
    std::vector<uint8_t> b(71 + n, 0);
    b[0] = 2;
    put16(b, 5, 73);
    b[7] = c.mode >= 4 ? 2 : 1;
    b[8] = 6;
    b[9] = uint8_t(c.mode);
    b[10] = c.rateCode;
    b[11] = c.mask;
    b[12] = kBits;
    b[13] = kScaleExp;
    for (int i = 0; i < 5; ++i) put16(b, 14 + 2 * size_t(i), q14(c.sendGain[i]));
    for (int i = 0; i < 12; ++i) put16(b, 24 + 2 * size_t(i), c.tailBins[i]);
    for (int i = 0; i < 10; ++i) put16(b, 48 + 2 * size_t(i), q14(c.mixdown[i]));
    b[68] = 9;
    b[69] = uint8_t(n);
    if (n > 0) std::memcpy(b.data() + 70, c.name, n);
    BitWriter w(b);
    // limit = 2^19 - 1 = 524287, and taps are scaled by 2^19 to match scale exponent 20.
    const int32_t limit = (1 << (kBits - 1)) - 1;
    auto block = [&](const float* taps) {
        for (int g = 0; g < 32; ++g) {
            int32_t v[16], width = 0;
            for (int i = 0; i < 16; ++i) {
                const double q = std::round(double(taps[g * 16 + i]) * double(1 << (kScaleExp - 1)));
                v[i] = int32_t(q > limit ? limit : q < -limit - 1 ? -limit - 1 : q);
                int32_t bits = 1;
                while (bits < kBits && (v[i] < -(1 << (bits - 1)) || v[i] > (1 << (bits - 1)) - 1)) ++bits;
                if (v[i] != 0 && bits > width) width = bits;
            }
            w.Put(uint32_t(width), 5);
            for (int i = 0; i < 16 && width > 0; ++i) w.Put(uint32_t(v[i]) & ((1u << width) - 1u), width);
        }
    };
    // Same block order as LoadPreset: 24 tail blocks, then four per present position.
    if (c.mask & 1)
        for (int i = 0; i < 24; ++i) block(c.tailTaps + size_t(i) * 512);
    static constexpr uint8_t kBit[5] = {2, 4, 2, 8, 16};
    for (int p = 0; p < 5; ++p)
        if (c.mask & kBit[p])
            for (int i = 0; i < 4; ++i) block(c.positionTaps + size_t(p * 4 + i) * 512);
    // Written last, once every block has been appended.
    const size_t length = b.size();
    for (int i = 0; i < 4; ++i) b[1 + size_t(i)] = uint8_t(length >> (8 * i));
    return b;
}

} // namespace mrv
