// Bit reader over an AC-3 frame held in 16-bit words, most significant bit
// first. Every read is bounded by the word count it was started with: bits
// past the end read as zero and set Overrun(), which the caller turns into a
// broken block. Fields are at most 16 bits wide.
#pragma once

#include <cstdint>

namespace mrv::ac3 {

class CAc3BitReader {
public:
    // packing: the top two bits of the caller's packing word; 2 reads 8 bits
    // from the upper byte of each word, anything else 16 bits per word.
    void Start(const uint16_t* words, uint32_t wordCount, uint32_t startBit, uint16_t packing) {
        data = words;
        count = words == nullptr ? 0 : wordCount;
        bytePacked = ((packing >> 14) & 3) == 2;
        totalBits = uint64_t(count) * (bytePacked ? 8 : 16);
        overrun = false;
        Seek(startBit);
    }
    // Unsigned field of n bits (0..16), right-justified.
    uint32_t Read(unsigned n) {
        if (n == 0) return 0;
        uint32_t v;
        if (!bytePacked) {
            // Words are fed into a 64-bit cache, most significant bit first.
            if (cached < int(n)) Refill();
            v = uint32_t(cache >> (64 - n));
            cache <<= n;
            cached -= int(n);
        } else {
            const uint64_t w = pos >> 3;
            const unsigned b = unsigned(pos & 7);
            const uint32_t trio = (Byte(w) << 24) | (Byte(w + 1) << 16) | (Byte(w + 2) << 8);
            v = (trio << b) >> (32 - n);
        }
        pos += n;
        if (pos > totalBits) overrun = true;
        return v;
    }
    // Two's-complement field of n bits (1..16).
    int32_t ReadSigned(unsigned n) {
        const uint32_t v = Read(n);
        return int32_t(v << (32 - n)) >> (32 - n);
    }
    void Skip(uint32_t bits) { Seek(pos + bits); }
    uint64_t Position() const { return pos; }
    uint64_t TotalBits() const { return totalBits; }
    bool Overrun() const { return overrun; }

private:
    void Seek(uint64_t bit) {
        pos = bit;
        if (pos > totalBits) overrun = true;
        cache = 0;
        cached = 0;
        nextWord = pos >> 4;
        if (!bytePacked) {
            Refill();
            const unsigned drop = unsigned(pos & 15);
            cache <<= drop;
            cached -= int(drop);
        }
    }
    void Refill() {
        while (cached <= 48) {
            cache |= uint64_t(Word(nextWord++)) << (48 - cached);
            cached += 16;
        }
    }
    uint32_t Word(uint64_t i) const { return i < count ? data[i] : 0u; }
    uint32_t Byte(uint64_t i) const { return i < count ? uint32_t(data[i] >> 8) : 0u; }

    const uint16_t* data = nullptr;
    uint32_t count = 0;
    bool bytePacked = false;
    uint64_t totalBits = 0;
    uint64_t pos = 0;
    bool overrun = false;
    uint64_t cache = 0;    // next bits, left-aligned
    int cached = 0;        // valid bits in cache
    uint64_t nextWord = 0; // next word to load into the cache
};

} // namespace mrv::ac3
