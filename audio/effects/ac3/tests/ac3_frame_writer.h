// A small AC-3 frame writer for what an encoder never makes: block
// switching, dynamic-range words, delta bit allocation, dual mono, broken
// fields, coupling with a phase-correction record in the skip field. Every
// exponent is 0 and the bit allocation is pinned (floor code 7, SNR offsets
// at their top), so every bin, coupled ones too, gets 16-bit mantissas and a
// coefficient is exactly its mantissa / 32768 (times the coupling
// coordinate x 8 in a coupled bin): the expected output follows from the
// coefficients by the transform's defining formula.
#pragma once

#include <cstdint>
#include <vector>

namespace ac3test {

constexpr int kBins = 73; // bandwidth code 0
constexpr int kChannelsOf[8] = {2, 1, 2, 3, 3, 4, 4, 5}; // full-bandwidth channels by acmod

struct WriterBlock {
    WriterBlock() {
        for (auto& ch : cplco)
            for (uint8_t& c : ch) c = 0x20;
    }
    int blksw[5] = {};
    int dynrng = -1000; // -1000: no word; else the signed 8-bit code
    int dynrng2 = -1000;
    std::vector<int> delta; // segments for channel 0: offset, length, code, ...
    bool reuseExponents = false;
    int16_t mant[5][kBins] = {};
    // Coupling: new coordinates in this block (always in block 0), each
    // channel's coordinate codes per band (exponent << 4 | mantissa; 0x20
    // is 0.125), and the coupling channel's mantissas by bin.
    bool newCoordinates = false;
    uint8_t cplco[5][18];
    int16_t cplMant[kBins] = {};
    // The skip field's bytes (skiple set when not empty).
    std::vector<uint8_t> skip;
};

// Coupling of the whole frame (strategy sent in block 0 only): every
// channel coupled from sub-band begf to endf + 2.
struct WriterCoupling {
    bool on = false;
    int begf = 0, endf = 0;
    int bndstrc[18] = {}; // sub-band joined to its predecessor (from 1)
    int subbands() const { return 3 + endf - begf; }
    int bands() const {
        int n = subbands();
        for (int sb = 1; sb < subbands(); ++sb) n -= bndstrc[sb];
        return n;
    }
    int bandOf(int sb) const {
        int b = 0;
        for (int i = 1; i <= sb; ++i) b += bndstrc[i] ? 0 : 1;
        return b;
    }
    int start() const { return 37 + 12 * begf; }
    int end() const { return 37 + 12 * (endf + 3); }
};

struct WriterFrame {
    int acmod = 2; // 0 (1+1) to 7 (3/2); no LFE
    int bsid = 8;
    int fscod = 0;
    int frmsizecod = 36; // 1280 words at 48 kHz
    int bsmod = 0;
    int cmixlev = 0;
    int surmixlev = 0;
    int dialnorm = 31;
    int dialnorm2 = 31;
    WriterCoupling cpl;
    WriterBlock blk[6];
};

class BitWriter {
public:
    void put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (bit % 8 == 0) bytes.push_back(0);
            if ((v >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bit % 8));
            ++bit;
        }
    }
    std::vector<uint8_t> bytes;
    size_t bit = 0;
};

// Bit by bit, most significant first, generator 0x8005.
inline uint16_t crc16(const uint16_t* w, size_t n, uint16_t crc = 0) {
    for (size_t i = 0; i < n; ++i)
        for (int b = 15; b >= 0; --b) {
            const bool top = ((crc >> 15) ^ (w[i] >> b)) & 1;
            crc = uint16_t(crc << 1);
            if (top) crc ^= 0x8005;
        }
    return crc;
}

inline int frameWordsOf(int fscod, int frmsizecod) {
    static const int kbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
    const int k = kbps[(frmsizecod >> 1) % 19];
    if (fscod == 0) return 2 * k;
    if (fscod == 2) return 3 * k;
    return 320 * k / 147 + (frmsizecod & 1);
}

// Sets word 1 (crc1) so that the check over words 1 .. 5/8 - 1 leaves 0, and
// the last word (crc2) so that the rest of the frame leaves 0.
inline void sealCrcs(std::vector<uint16_t>& f) {
    const size_t size = f.size(), f58 = (size >> 3) + (size >> 1);
    f[1] = 0;
    const uint16_t base = crc16(&f[1], f58 - 1);
    // The check is linear in word 1: solve for the word that cancels base.
    uint16_t col[16];
    std::vector<uint16_t> z(f58 - 1, 0);
    for (int i = 0; i < 16; ++i) {
        z[0] = uint16_t(1u << i);
        col[i] = crc16(z.data(), z.size());
    }
    // Gaussian elimination over GF(2): rows are bits of the result.
    uint32_t rows[16];
    for (int r = 0; r < 16; ++r) {
        rows[r] = uint32_t((base >> r) & 1) << 16;
        for (int i = 0; i < 16; ++i) rows[r] |= uint32_t((col[i] >> r) & 1) << i;
    }
    int pivotRow = 0;
    int pivotOf[16];
    for (int i = 0; i < 16; ++i) {
        pivotOf[i] = -1;
        for (int r = pivotRow; r < 16; ++r)
            if ((rows[r] >> i) & 1) {
                std::swap(rows[r], rows[pivotRow]);
                for (int q = 0; q < 16; ++q)
                    if (q != pivotRow && ((rows[q] >> i) & 1)) rows[q] ^= rows[pivotRow];
                pivotOf[i] = pivotRow++;
                break;
            }
    }
    uint16_t c = 0;
    for (int i = 0; i < 16; ++i)
        if (pivotOf[i] >= 0 && ((rows[pivotOf[i]] >> 16) & 1)) c |= uint16_t(1u << i);
    f[1] = c;
    f[size - 1] = crc16(&f[f58], size - f58 - 1);
}

inline std::vector<uint16_t> writeFrame(const WriterFrame& fr) {
    BitWriter w;
    const int nch = kChannelsOf[fr.acmod & 7];
    const WriterCoupling& cpl = fr.cpl;
    w.put(0x0B77, 16);
    w.put(0, 16);
    w.put(uint32_t(fr.fscod), 2);
    w.put(uint32_t(fr.frmsizecod), 6);
    w.put(uint32_t(fr.bsid), 5);
    w.put(uint32_t(fr.bsmod), 3);
    w.put(uint32_t(fr.acmod), 3);
    if ((fr.acmod & 1) && fr.acmod != 1) w.put(uint32_t(fr.cmixlev), 2);
    if (fr.acmod & 4) w.put(uint32_t(fr.surmixlev), 2);
    if (fr.acmod == 2) w.put(0, 2); // dsurmod
    w.put(0, 1);                     // lfeon
    w.put(uint32_t(fr.dialnorm), 5);
    w.put(0, 1); // compre
    w.put(0, 1); // langcode
    w.put(0, 1); // audprodie
    if (fr.acmod == 0) {
        w.put(uint32_t(fr.dialnorm2), 5);
        w.put(0, 3); // compr2e, langcod2e, audprodi2e
    }
    w.put(0, 2); // copyrightb, origbs
    w.put(0, 2); // timecod1e, timecod2e
    w.put(0, 1); // addbsie
    for (int b = 0; b < 6; ++b) {
        const WriterBlock& k = fr.blk[b];
        for (int ch = 0; ch < nch; ++ch) w.put(uint32_t(k.blksw[ch]), 1);
        for (int ch = 0; ch < nch; ++ch) w.put(0, 1); // dithflag
        w.put(k.dynrng != -1000, 1);
        if (k.dynrng != -1000) w.put(uint32_t(k.dynrng) & 0xFF, 8);
        if (fr.acmod == 0) {
            w.put(k.dynrng2 != -1000, 1);
            if (k.dynrng2 != -1000) w.put(uint32_t(k.dynrng2) & 0xFF, 8);
        }
        w.put(b == 0, 1); // cplstre
        if (b == 0) {
            w.put(cpl.on, 1); // cplinu
            if (cpl.on) {
                for (int ch = 0; ch < nch; ++ch) w.put(1, 1); // chincpl
                if (fr.acmod == 2) w.put(0, 1);                // phsflginu
                w.put(uint32_t(cpl.begf), 4);
                w.put(uint32_t(cpl.endf), 4);
                for (int sb = 1; sb < cpl.subbands(); ++sb) w.put(uint32_t(cpl.bndstrc[sb]), 1);
            }
        }
        if (cpl.on) {
            const bool coe = b == 0 || k.newCoordinates;
            for (int ch = 0; ch < nch; ++ch) {
                w.put(coe, 1); // cplcoe
                if (!coe) continue;
                w.put(0, 2); // mstrcplco
                for (int bnd = 0; bnd < cpl.bands(); ++bnd) w.put(k.cplco[ch][bnd], 8);
            }
        }
        if (fr.acmod == 2) {
            w.put(b == 0, 1); // rematstr
            if (b == 0) w.put(0, !cpl.on || cpl.begf > 2 ? 4 : (cpl.begf > 0 ? 3 : 2));
        }
        if (cpl.on) w.put(k.reuseExponents ? 0 : 1, 2); // cplexpstr
        for (int ch = 0; ch < nch; ++ch) w.put(k.reuseExponents ? 0 : 1, 2);
        const int chEnd = cpl.on ? cpl.start() : kBins;
        if (!k.reuseExponents) {
            if (!cpl.on)
                for (int ch = 0; ch < nch; ++ch) w.put(0, 6); // chbwcod
            if (cpl.on) {
                w.put(0, 4); // cplabsexp
                for (int g = 0; g < (cpl.end() - cpl.start()) / 3; ++g) w.put(62, 7);
            }
            for (int ch = 0; ch < nch; ++ch) {
                w.put(0, 4);                                          // absolute exponent
                for (int g = 0; g < (chEnd - 1) / 3; ++g) w.put(62, 7); // no change
                w.put(0, 2);                                          // gainrng
            }
        }
        w.put(b == 0, 1); // baie
        if (b == 0) {
            w.put(0, 8);
            w.put(7, 3); // floor code 7
        }
        w.put(b == 0, 1); // snroffste
        if (b == 0) {
            w.put(63, 6);
            for (int ch = 0; ch < nch + (cpl.on ? 1 : 0); ++ch) {
                w.put(15, 4);
                w.put(0, 3);
            }
        }
        if (cpl.on) {
            w.put(b == 0, 1); // cplleake
            if (b == 0) w.put(0, 6);
        }
        w.put(!k.delta.empty(), 1); // deltbaie
        if (!k.delta.empty()) {
            if (cpl.on) w.put(2, 2); // coupling channel: none
            w.put(1, 2);             // channel 0: new segments
            for (int ch = 1; ch < nch; ++ch) w.put(2, 2);
            w.put(uint32_t(k.delta.size() / 3 - 1), 3);
            for (size_t s = 0; s + 2 < k.delta.size(); s += 3) {
                w.put(uint32_t(k.delta[s]), 5);
                w.put(uint32_t(k.delta[s + 1]), 4);
                w.put(uint32_t(k.delta[s + 2]), 3);
            }
        }
        w.put(!k.skip.empty(), 1); // skiple
        if (!k.skip.empty()) {
            w.put(uint32_t(k.skip.size()), 9);
            for (uint8_t byte : k.skip) w.put(byte, 8);
        }
        for (int ch = 0; ch < nch; ++ch) {
            for (int i = 0; i < chEnd; ++i) w.put(uint16_t(k.mant[ch][i]), 16);
            if (cpl.on && ch == 0)
                for (int i = cpl.start(); i < cpl.end(); ++i) w.put(uint16_t(k.cplMant[i]), 16);
        }
    }
    const int words = frameWordsOf(fr.fscod == 3 ? 0 : fr.fscod, fr.frmsizecod < 38 ? fr.frmsizecod : 36);
    std::vector<uint16_t> f(size_t(words), 0);
    for (size_t i = 0; i < w.bytes.size() && i / 2 < f.size(); ++i)
        f[i / 2] |= uint16_t(w.bytes[i]) << (i % 2 == 0 ? 8 : 0);
    sealCrcs(f);
    return f;
}

// IEC 61937 burst of one frame, padded to 1536 stereo words.
inline std::vector<uint32_t> burst(const std::vector<uint16_t>& frame, uint16_t pc = 1) {
    std::vector<uint32_t> b(1536, 0);
    b[0] = 0x4E1FF872u;
    b[1] = uint32_t(pc) | uint32_t(frame.size() * 16) << 16;
    for (size_t i = 0; i < frame.size(); ++i) b[2 + i / 2] |= uint32_t(frame[i]) << (i % 2 ? 16 : 0);
    return b;
}

} // namespace ac3test
