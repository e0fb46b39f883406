/*
 * Decodes AC-3 audio in response to numbered commands passed to Run: initialise, report a frame's
 * header, check a CRC over packed words, or decode one audio block. Block decoding keeps the
 * header, coupling, exponent and bit-allocation state in the core between calls, because blocks 1
 * to 5 of a frame may reuse what block 0 sent. The header is parsed again on block 0, which also
 * resets per-frame state. The data then flows from the bit reader through exponents, bit
 * allocation, mantissas, decoupling and rematrixing into the output stage for transform and
 * windowing. Initialise must run before any block, and each frame must start at block 0.
 */
#include "audio/effects/ac3/ac3_core.h"

#include <cmath>
#include <cstring>
#include <new>

#include "audio/effects/ac3/ac3_tables.h"
#include "audio/primitives/build_once.h"

namespace mrv::ac3 {

namespace {

// Number of full-bandwidth channels for each acmod 0..7; acmod 0, dual mono, has two.
constexpr int kChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// 2^-e for the exponents 0..24.
struct Pow2Table {
    // Filled at compile time by repeated halving, which is exact in double, so v[e] is exactly
    // 2^-e.
    double v[25];
    constexpr Pow2Table() : v() {
        double x = 1.0;
        for (int e = 0; e < 25; ++e) {
            v[e] = x;
            x *= 0.5;
        }
    }
};
// Indexed by a decoded exponent; DecodeExponents refuses any exponent outside 0..24, so the index
// stays in range.
constexpr Pow2Table kPow2Neg;

// 2^(1 - bits) for the two's-complement mantissas of baps 6 to 15.
constexpr double kMantissaStep[16] = {0, 0, 0, 0, 0, 0, 1.0 / 16, 1.0 / 32, 1.0 / 64, 1.0 / 128, 1.0 / 256,
                                      1.0 / 512, 1.0 / 1024, 1.0 / 2048, 1.0 / 8192, 1.0 / 32768};

// Symmetric quantizer levels of the small baps, (2m - (L - 1)) / L.
constexpr double level(int m, int count) { return double(2 * m - (count - 1)) / double(count); }

// Phase-correction factors F(m, ch) by acmod (2..7) and output mode m (0..6),
// then the surmixlev 2 rows for acmod 4..7, and the channel masks.
constexpr double kPhaseF[6][7] = {
    {0, 1.0, 0, 0, 0, 0, 0},
    {0.611282, 1.0, 0.577852, 0, 0.577852, 0, 0.577852},
    {0.633795, 1.0, 0.511944, 0.511944, 0, 0, 0},
    {0.805288, 1.0, 0.731344, 0.404238, 0.472722, 0, 0.472722},
    {0.811531, 1.0, 0.474093, 0.474093, 0.525907, 0.525907, 0},
    {0.889881, 1.0, 0.670906, 0.408953, 0.432121, 0.453469, 0.410774},
};
// Used instead of kPhaseF when surmixlev is 2 and acmod is 4 or more; the row is acmod - 4.
constexpr double kPhaseFSur2[4][7] = {
    {0.958144, 1.0, 0, 0, 0, 0, 0},
    {0.98448, 1.0, 0.577852, 0, 0.577852, 0, 0.577852},
    {1.0, 1.0, 0, 0, 1.0, 1.0, 0},
    {1.0, 1.0, 0.577852, 0, 0.607919, 0.637986, 0.577852},
};
// Bit ch set: channel ch takes part; by acmod 2..7, mode 0..6.
constexpr uint8_t kPhaseMask[6][7] = {
    {0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x07, 0x07, 0x07, 0x00, 0x07, 0x00, 0x07},
    {0x07, 0x07, 0x07, 0x07, 0x00, 0x00, 0x00},
    {0x0F, 0x0F, 0x0F, 0x0D, 0x07, 0x00, 0x07},
    {0x0F, 0x0F, 0x0F, 0x0F, 0x0C, 0x0C, 0x00},
    {0x1F, 0x1F, 0x1F, 0x1D, 0x1F, 0x18, 0x07},
};

// Returns 0 for modes outside 0..6, for acmod 0 or 1, and for channels whose mask bit is clear.
// Example: acmod 2, mode 1 has mask 0x03, so channels 0 and 1 get 1.0 and channel 2 gets 0. Mode
// 7, used for a phase record with no output mode, therefore always gives 0.
double phaseF(int m, int acmod, int surmixlev, int ch) {
    if (m >= 7 || acmod < 2 || m < 0) return 0.0;
    if (((kPhaseMask[acmod - 2][m] >> ch) & 1) == 0) return 0.0;
    if (surmixlev == 2 && acmod >= 4) return kPhaseFSur2[acmod - 4][m];
    return kPhaseF[acmod - 2][m];
}

// Rounds halves toward positive infinity: 2.5 gives 3 and -2.5 gives -2.
int roundHalfUp(double v) { return int(std::floor(v + 0.5)); }

// Filled by buildCrc, which Run passes to buildOnce before it dispatches any command.
uint16_t crcTable[256];

// Entry i is byte i placed in the high half and shifted through eight steps of the polynomial
// 0x8005, most significant bit first.
void buildCrc() {
    for (int i = 0; i < 256; ++i) {
        uint16_t r = uint16_t(i << 8);
        for (int b = 0; b < 8; ++b) r = uint16_t((r & 0x8000) ? (r << 1) ^ 0x8005 : (r << 1));
        crcTable[i] = r;
    }
}

// Feeds one 16-bit word into the CRC, high byte first and then low byte, one table lookup per
// byte.
uint16_t crcStep(uint16_t crc, uint16_t word) {
    crc = uint16_t((crc << 8) ^ crcTable[((crc >> 8) ^ (word >> 8)) & 0xFF]);
    crc = uint16_t((crc << 8) ^ crcTable[((crc >> 8) ^ word) & 0xFF]);
    return crc;
}

} // namespace

// Every call starts from the default resultWord and a null resultPointer. Unknown commands
// overwrite resultWord with 0xFFFF and report status -1.
void CAc3Core::Run(CommandRecord* rec) {
    buildOnce<buildCrc>();
    rec->resultWord = 0x0701;
    rec->resultPointer = nullptr;
    switch (rec->command) {
    case kCmdInitialise:
        // A dither seed of 0 would stay 0 under the multiplicative generator in Dither, so the
        // seed starts at 1.
        firstCall = true;
        dither = 1;
        errorState = 0;
        repeatCount = 0;
        output.Initialise();
        rec->status = 0;
        break;
    case kCmdFrameInfo: {
        const FrameParams* p = static_cast<const FrameParams*>(rec->params);
        // On success the status comes from UnpackSyncInfo, and resultPointer points at the core's
        // own info, which the next frame-info command overwrites.
        rec->status = FrameInfoCommand(p);
        rec->resultPointer = &info;
        break;
    }
    case kCmdCrc: {
        const FrameParams* p = static_cast<const FrameParams*>(rec->params);
        // The argument seeds the CRC. At most dataWords words are fed even when wordCount asks for
        // more. cut stays true when there are no parameters or no data at all.
        uint16_t crc = uint16_t(rec->argument);
        bool cut = true;
        if (p != nullptr && p->data != nullptr) {
            uint32_t n = p->wordCount;
            cut = n > p->dataWords;
            if (cut) n = p->dataWords;
            for (uint32_t i = 0; i < n; ++i) crc = crcStep(crc, p->data[i]);
        }
        // A check that could not see all its words never passes.
        if (cut && crc == 0) crc = 1;
        // The 16-bit remainder is returned as a signed status, so zero means the check passed.
        // Example: wordCount 100 with dataWords 80 feeds 80 words, and a remainder of 0 becomes 1.
        rec->status = int16_t(crc);
        break;
    }
    case kCmdDecodeBlock:
        // The command's argument becomes the error mark for this block.
        rec->status = DecodeBlockCommand(static_cast<const BlockParams*>(rec->params), rec->argument);
        break;
    default:
        rec->resultWord = 0xFFFF;
        rec->status = -1;
        break;
    }
}

int16_t CAc3Core::FrameInfoCommand(const FrameParams* p) {
    // Resets the report and the mix-level fields first, so a frame whose layout omits those fields
    // reports zero rather than values left by an earlier frame.
    info = FrameInfo{};
    info.words[0] = 10;
    si.cmixlev = si.surmixlev = 0;
    si.xbsi1e = si.dmixmod = si.ltrtcmixlev = si.ltrtsurmixlev = si.lorocmixlev = si.lorosurmixlev = 0;
    // A packing value whose top two bits are both set is refused before the reader is started.
    if (p == nullptr || ((p->packing >> 14) & 3) == 3) return kFrameNoSync;
    reader.Start(p->data, p->dataWords, p->startBit, p->packing);
    return UnpackSyncInfo();
}

// syncinfo and bsi from the reader's position; fills the frame information.
int16_t CAc3Core::UnpackSyncInfo() {
    CAc3BitReader& r = reader;
    // Reading stops at the first field that does not match the syncword.
    if (r.Read(16) != 0x0B77) return kFrameNoSync;
    r.Read(16); // crc1, checked by kCmdCrc
    // Fields are kept only once they are known to be valid: a later block
    // of a refused frame still indexes tables with them.
    const int newFscod = int(r.Read(2));
    const int newFrmsizecod = int(r.Read(6));
    const int newBsid = int(r.Read(5));
    const int newBsmod = int(r.Read(3));
    const int newAcmod = int(r.Read(3));
    // bsid, fscod and frmsizecod are checked before any of them is stored. frmsizecod below 38 and
    // fscod below 3 keep the kFrameWords lookup in range.
    if (newBsid > 10) return kFrameBadBsid;
    if (newFscod == 3) return kFrameBadRate;
    if (newFrmsizecod >= 38) return kFrameBadSize;
    fscod = newFscod;
    frmsizecod = newFrmsizecod;
    bsid = newBsid;
    si.bsmod = newBsmod;
    si.acmod = newAcmod;
    frameWords = kFrameWords[fscod][frmsizecod];
    // bsid 9 gives 1, bsid 10 gives 2, anything else gives 0. The shift lowers the decay rates,
    // picks the hearing-threshold band and selects the dither scale row, so it must stay within
    // 0..2.
    lsrShift = bsid == 9 ? 1 : (bsid == 10 ? 2 : 0);
    nfchans = kChannels[si.acmod];
    const int acmod = si.acmod;
    // cmixlev is present only for acmod 3, 5 and 7.
    if ((acmod & 1) && acmod != 1) si.cmixlev = int(r.Read(2));
    // surmixlev is present only for acmod 4 to 7, and dsurmod only for acmod 2.
    if (acmod & 4) si.surmixlev = int(r.Read(2));
    dsurmod = acmod == 2 ? int(r.Read(2)) : 0;
    si.lfeon = int(r.Read(1));
    si.dialnorm = int(r.Read(5));
    si.compre = int(r.Read(1));
    // compr is a signed 8-bit field, read only when compre is set.
    si.compr = si.compre ? r.ReadSigned(8) : 0;
    if (r.Read(1)) r.Read(8);      // langcod
    if (r.Read(1)) r.Read(7);      // mixlevel, roomtyp
    si.dialnorm2 = 0;
    si.compr2e = si.compr2 = 0;
    // Dual mono carries a second dialnorm, compression word and the optional fields for its second
    // channel.
    if (acmod == 0) {
        si.dialnorm2 = int(r.Read(5));
        si.compr2e = int(r.Read(1));
        si.compr2 = si.compr2e ? r.ReadSigned(8) : 0;
        if (r.Read(1)) r.Read(8);
        if (r.Read(1)) r.Read(7);
    }
    r.Read(2); // copyrightb, origbs
    // bsid 6 uses the alternate layout. The Lt/Rt and Lo/Ro surround levels are raised to at least
    // 3.
    if (bsid == 6) {
        si.xbsi1e = int(r.Read(1));
        if (si.xbsi1e) {
            si.dmixmod = int(r.Read(2));
            si.ltrtcmixlev = int(r.Read(3));
            si.ltrtsurmixlev = int(r.Read(3));
            si.lorocmixlev = int(r.Read(3));
            si.lorosurmixlev = int(r.Read(3));
            if (si.ltrtsurmixlev < 3) si.ltrtsurmixlev = 3;
            if (si.lorosurmixlev < 3) si.lorosurmixlev = 3;
        }
        if (r.Read(1)) r.Read(14); // xbsi2: dsurexmod, dheadphonmod, adconvtyp, xbsi2, encinfo
    } else {
        if (r.Read(1)) r.Read(14); // timecod1
        if (r.Read(1)) r.Read(14); // timecod2
    }
    // The additional bsi length is coded as bytes minus one: a value of 0 skips 8 bits.
    if (r.Read(1)) r.Skip((r.Read(6) + 1) * 8); // additional bsi
    si.karaoke = si.bsmod == 7 && acmod >= 2;

    // Example: fscod 1, frmsizecod 10, lsrShift 0, bsid 8 gives 1 + 40 + 0 + 16384 = 16425.
    info.words[1] = uint16_t(fscod | frmsizecod << 2 | lsrShift << 8 | bsid << 11);
    info.words[2] = uint16_t(frameWords);
    // Each term is floored separately: frameWords 768 gives 96 + 384 - 1 = 479.
    info.words[3] = uint16_t((frameWords >> 3) + (frameWords >> 1) - 1);
    info.words[4] = uint16_t(si.bsmod | acmod << 3 | si.lfeon << 6 | si.dialnorm << 7);
    info.words[5] = uint16_t(si.cmixlev | si.surmixlev << 2 | dsurmod << 4);
    // compr is masked to 8 bits so a negative value does not spill into higher bits: compr -1 with
    // compre 1 gives 0x1FF.
    info.words[6] = uint16_t(si.compre | (si.compr & 0xFF) << 1);
    info.words[7] = uint16_t(si.dialnorm2);
    info.words[8] = uint16_t(si.compr2e | (si.compr2 & 0xFF) << 1);
    info.words[9] = uint16_t(si.xbsi1e | si.dmixmod << 1);
    // A frame cut short fails as unsynchronised: its fields are not all there.
    if (r.Overrun()) return kFrameNoSync;
    return kFrameOk;
}

// Returns the block's error state: 0 decoded, 1 marked by the caller, 2 refused or failed, 3 bad
// bsid. State 1 leaves the output buffers as they are before windowing, while states 2 and 3 clear
// them.
int16_t CAc3Core::DecodeBlockCommand(const BlockParams* p, int16_t mark) {
    static const BlockParams kNone{};
    // Null parameters become a zero-filled block: block 0, packing 0, no frame data.
    if (p == nullptr) p = &kNone;
    block = p;
    output.Prepare(*p);
    const int blk = p->blockNumber;
    // The first block after initialise resets the repeat count once.
    if (firstCall) {
        repeatCount = 0;
        firstCall = false;
    }
    // Block 0 clears the previous frame's error. After that, the caller's mark is read only while
    // no error is set: positive marks the block, zero resets the count, negative refuses it.
    if (blk == 0) errorState = 0;
    if (errorState == 0) {
        if (mark > 0) errorState = 1;
        else if (mark == 0) repeatCount = 0;
        else {
            repeatCount = 0;
            errorState = 2;
        }
    }
    // A repeatLimit of zero means marked blocks never escalate. Example with limit 2: the count
    // goes to 1, then 2, and the next marked block moves to state 2. The count is not reset at
    // block 0 by a positive mark, so it carries across consecutive marked frames.
    if (errorState == 1 && p->repeatLimit != 0) {
        if (repeatCount < p->repeatLimit) ++repeatCount;
        else errorState = 2;
    }
    // Only blocks 0 to 5 are decoded.
    if (blk > 5 && errorState == 0) errorState = 2;

    if (errorState == 0 && blk == 0) {
        if (((p->packing >> 14) & 3) == 3) errorState = 2;
        else {
            // Block 0 parses the header again from the frame buffer, so blocks 1 to 5 use the
            // tables and channel count of this frame.
            reader.Start(p->frame, p->frameWords, p->startBit, p->packing);
            const int16_t st = UnpackSyncInfo();
            if (st == kFrameBadBsid) errorState = 3;
            else if (st != kFrameOk) errorState = 2;
            else if (frameWords < int(p->frameWords)) {
                // Never read past the frame, even when the buffer holds more.
                const uint64_t at = reader.Position();
                // The reader is restarted over only frameWords words and moved forward by the
                // position already reached. Reading therefore continues at the same bit but
                // overruns at the frame's end.
                reader.Start(p->frame, uint32_t(frameWords), 0, p->packing);
                reader.Skip(uint32_t(at));
            }
            // Per-frame resets: no dynamic range, phase mode 7 (phaseF gives 0 for it), every
            // phase index 0 (no correction), and no delta allocation.
            si.dynrng = si.dynrng2 = 0;
            phsoutmod = 7;
            std::memset(phscorIndex, 0, sizeof(phscorIndex));
            for (int c = 0; c < 7; ++c) haveDelta[c] = false;
        }
    }
    output.StereoRule(si);
    if (errorState == 0) {
        fatal = false;
        // A refused field, a fatal coupling coordinate or a read overrun all move to state 2.
        // Later blocks of the frame are then not decoded until the next block 0.
        if (!UnpackAudioBlock(blk) || fatal || reader.Overrun()) {
            errorState = 2;
            output.ClearAll();
        }
    } else if (errorState != 1) {
        output.ClearAll();
    }
    output.WindowAndWrite();
    return int16_t(errorState);
}

bool CAc3Core::DecodeExponents(int ch, int strategy, int ngrps, int first, int absexp) {
    // The serial tells the allocation cache in UnpackAudioBlock that this channel's exponents
    // changed.
    ++expSerial[ch];
    // Strategy 1, 2 or 3 repeats each exponent over 1, 2 or 4 bins.
    const int grpsize = strategy == 3 ? 4 : strategy;
    int prev = absexp;
    int bin = first;
    uint8_t* e = exps[ch];
    for (int g = 0; g < ngrps; ++g) {
        const int code = int(reader.Read(7));
        if (code > 124) return false;
        // Three deltas are packed in base 5, each offset by 2. Example: code 62 gives digits 2, 2,
        // 2, so the deltas are 0, 0, 0.
        const int d[3] = {code / 25, (code % 25) / 5, code % 5};
        for (int i = 0; i < 3; ++i) {
            prev += d[i] - 2;
            // Exponents outside 0..24 are refused, which keeps kPow2Neg indexing in range.
            if (prev < 0 || prev > 24) return false;
            for (int k = 0; k < grpsize && bin < 256; ++k) e[bin++] = uint8_t(prev);
        }
    }
    return true;
}

namespace {

// Adds two log-domain values: the larger one plus a table correction indexed by half their
// absolute difference, capped at 255. Example: 3000 and 2990 give 3000 + kLogAdd[5].
int logAdd(int a, int b) {
    const int c = a - b;
    int address = (c < 0 ? -c : c) >> 1;
    if (address > 255) address = 255;
    return (c >= 0 ? a : b) + kLogAdd[address];
}

// Low-frequency compensation. Below bin 7, a next band exactly 256 higher sets it to 384; a
// falling band lowers it by 64, not below 0; otherwise it is unchanged. Bins 7 to 19 use 320
// instead of 384. From bin 20 on it drops by 128 per band.
int lowComp(int a, int b0, int b1, int bin) {
    if (bin < 7) {
        if (b0 + 256 == b1) a = 384;
        else if (b0 > b1) a = a - 64 > 0 ? a - 64 : 0;
    } else if (bin < 20) {
        if (b0 + 256 == b1) a = 320;
        else if (b0 > b1) a = a - 64 > 0 ? a - 64 : 0;
    } else {
        a = a - 128 > 0 ? a - 128 : 0;
    }
    return a;
}

} // namespace

// bap is cleared first, so a refused range leaves no stale allocations. The steps are: PSD per
// bin, integration into bands, excitation from fast and slow leaks, the mask, delta adjustments,
// and finally a bap per bin from the PSD-to-mask distance. end must not exceed 253.
bool CAc3Core::BitAllocation(int ch, int start, int end) {
    uint8_t* bp = bap[ch];
    std::memset(bp, 0, 256);
    if (start < 0 || end > 253) return false;
    if (end <= start) return true;
    const int sdecay = kSlowDecay[sdcycod] >> lsrShift;
    const int fdecay = kFastDecay[fdcycod] >> lsrShift;
    const int sgain = kSlowGain[sgaincod];
    const int dbknee = kDbPerBit[dbpbcod];
    const int floorv = kFloor[floorcod];
    // Example: csnroffst 20 and fsnroffst 3 give ((5 << 4) + 3) << 2 = 332; csnroffst 15 with
    // fsnroffst 0 gives 0.
    const int snroffset = (((csnroffst - 15) << 4) + fsnroffst[ch]) << 2;
    const int fgain = kFastGain[fgaincod[ch]];
    int fastleak = 0, slowleak = 0;
    // Only the coupling channel starts its leaks from coded values; every other channel starts
    // from 0.
    if (ch == kCpl) {
        fastleak = (cplfleak << 8) + 768;
        slowleak = (cplsleak << 8) + 768;
    }
    int psd[256];
    // Exponent 0 gives a PSD of 3072, and 24 gives 0.
    for (int bin = start; bin < end; ++bin) psd[bin] = 3072 - (int(exps[ch][bin]) << 7);

    int bndpsd[50] = {}, excite[50] = {}, mask[50] = {};
    {
        // Combines the bins of each band, clipped at end, with logAdd. The do-while runs at least
        // once, since end > start here.
        int j = start, k = kBinToBand[start], lastbin;
        do {
            lastbin = kBandStart[k + 1] < end ? kBandStart[k + 1] : end;
            bndpsd[k] = psd[j++];
            for (; j < lastbin; ++j) bndpsd[k] = logAdd(bndpsd[k], psd[j]);
            ++k;
        } while (end > lastbin);
    }
    const int bndstrt = kBinToBand[start];
    const int bndend = kBinToBand[end - 1] + 1;
    int begin;
    // Ranges starting at band 0 get the compensated excitation for the low bands. Other ranges,
    // such as coupling, go straight to the leak loop.
    if (bndstrt == 0) {
        int lowcomp = lowComp(0, bndpsd[0], bndpsd[1], 0);
        excite[0] = bndpsd[0] - fgain - lowcomp;
        lowcomp = lowComp(lowcomp, bndpsd[1], bndpsd[2], 1);
        excite[1] = bndpsd[1] - fgain - lowcomp;
        begin = 7;
        for (int bin = 2; bin < 7; ++bin) {
            // When the last band is 6, band 7 lies outside the range, so its compensation step and
            // the early exit are skipped there.
            if (bndend != 7 || bin != 6) lowcomp = lowComp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
            fastleak = bndpsd[bin] - fgain;
            slowleak = bndpsd[bin] - sgain;
            excite[bin] = fastleak - lowcomp;
            if (bndend != 7 || bin != 6) {
                // Leaves the initial loop at the first band whose PSD does not fall; the leak
                // recurrence continues from the next band.
                if (bndpsd[bin] <= bndpsd[bin + 1]) {
                    begin = bin + 1;
                    break;
                }
            }
        }
        // Compensation with leaks runs up to band 22 at most; the remaining bands use the leaks
        // alone.
        const int stop = bndend < 22 ? bndend : 22;
        for (int bin = begin; bin < stop; ++bin) {
            if (bndend != 7 || bin != 6) lowcomp = lowComp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
            fastleak -= fdecay;
            if (fastleak < bndpsd[bin] - fgain) fastleak = bndpsd[bin] - fgain;
            slowleak -= sdecay;
            if (slowleak < bndpsd[bin] - sgain) slowleak = bndpsd[bin] - sgain;
            excite[bin] = fastleak - lowcomp > slowleak ? fastleak - lowcomp : slowleak;
        }
        begin = 22;
    } else {
        begin = bndstrt;
    }
    for (int bin = begin; bin < bndend; ++bin) {
        fastleak -= fdecay;
        if (fastleak < bndpsd[bin] - fgain) fastleak = bndpsd[bin] - fgain;
        slowleak -= sdecay;
        if (slowleak < bndpsd[bin] - sgain) slowleak = bndpsd[bin] - sgain;
        excite[bin] = fastleak > slowleak ? fastleak : slowleak;
    }
    for (int bin = bndstrt; bin < bndend; ++bin) {
        // Bands below the knee get a quarter of the gap added to their excitation. The mask is the
        // larger of the excitation and the hearing threshold.
        if (bndpsd[bin] < dbknee) excite[bin] += (dbknee - bndpsd[bin]) >> 2;
        const int hth = kHearingThreshold[fscod][bin >> lsrShift];
        mask[bin] = excite[bin] > hth ? excite[bin] : hth;
    }
    if (ch != kLfe && haveDelta[ch]) {
        int band = 0;
        for (int seg = 0; seg <= deltnseg[ch]; ++seg) {
            band += deltoffst[ch][seg];
            // Each segment's offset is relative to where the previous segment ended. deltba 0..3
            // gives -512..-128 and 4..7 gives +128..+512, so there is no zero step.
            const int delta = deltba[ch][seg] >= 4 ? (deltba[ch][seg] - 3) << 7 : (deltba[ch][seg] - 4) << 7;
            for (int k = 0; k < deltlen[ch][seg]; ++k) {
                if (band >= 50) return false; // delta bit allocation past the last band
                mask[band++] += delta;
            }
        }
    }
    {
        int i = start, j = kBinToBand[start], lastbin;
        do {
            lastbin = kBandStart[j + 1] < end ? kBandStart[j + 1] : end;
            // Example: mask 2000, snroffset 332 and floor 0 give 1668, rounded down to 1664. A bin
            // with PSD 2000 then gets address (2000 - 1664) >> 5 = 10.
            int m = mask[j] - snroffset - floorv;
            if (m < 0) m = 0;
            m = (m & 0x1FE0) + floorv;
            for (; i < lastbin; ++i) {
                int address = (psd[i] - m) >> 5;
                if (address < 0) address = 0;
                if (address > 63) address = 63;
                bp[i] = kBapTable[address];
            }
            ++j;
        } while (end > lastbin);
    }
    return true;
}

double CAc3Core::Dither(int bin) {
    static constexpr double kScale[3][3] = {
        {0.707106781, 0.707106781, 0.707106781}, {0.707106781, 0.707106781, 0.35}, {0.5, 0.35, 0.1}};
    // A 16-bit multiplicative generator. Two successive signed samples are summed, so the result
    // lies in [-1, 1) before scaling, with a triangular distribution.
    dither = uint16_t(uint32_t(dither) * uint32_t(-17547));
    const int x1 = int16_t(dither);
    dither = uint16_t(uint32_t(dither) * uint32_t(-17547));
    const int x2 = int16_t(dither);
    // The scale row follows lsrShift, and the column follows the bin: below 29, 29 to 36, and 37
    // up.
    const int col = bin < 29 ? 0 : (bin < 37 ? 1 : 2);
    return double(x1 + x2) / 65536.0 * kScale[lsrShift][col];
}

// bap 1, 2 and 4 share one code across 3, 3 and 2 mantissas. The group counters persist across
// channels within a block and are reset before the mantissa pass. Coupling mantissas go to cplmant
// unscaled by gain, and cplZero records the bins with bap 0 so that decoupling can dither them per
// channel.
bool CAc3Core::UnpackMantissas(int ch, int start, int end) {
    // level(0, 3) is -2/3 and level(2, 3) is 2/3.
    static constexpr double q1[3] = {level(0, 3), level(1, 3), level(2, 3)};
    static constexpr double q2[5] = {level(0, 5), level(1, 5), level(2, 5), level(3, 5), level(4, 5)};
    static constexpr double q3[8] = {level(0, 7), level(1, 7), level(2, 7), level(3, 7),
                                     level(4, 7), level(5, 7), level(6, 7), 0.0};
    static constexpr double q4[11] = {level(0, 11), level(1, 11), level(2, 11), level(3, 11),
                                      level(4, 11), level(5, 11), level(6, 11), level(7, 11),
                                      level(8, 11), level(9, 11), level(10, 11)};
    static constexpr double q5[16] = {level(0, 15),  level(1, 15),  level(2, 15),  level(3, 15),
                                      level(4, 15),  level(5, 15),  level(6, 15),  level(7, 15),
                                      level(8, 15),  level(9, 15),  level(10, 15), level(11, 15),
                                      level(12, 15), level(13, 15), level(14, 15), 0.0};
    CAc3BitReader& r = reader;
    const bool isCpl = ch == kCpl;
    // The second dual-mono channel uses gain[1]; every other channel uses gain[0].
    const double g = isCpl ? 1.0 : ((si.acmod == 0 && ch == 1) ? output.gain[1] : output.gain[0]);
    const bool dith = !isCpl && ch != kLfe && dithflag[ch];
    double* out = isCpl ? cplmant : coef[ch];
    // Bins outside start..end stay zero for full-band channels; the caller clears cplmant itself.
    if (!isCpl) std::memset(out, 0, 256 * sizeof(double));
    for (int bin = start; bin < end; ++bin) {
        const int b = bap[ch][bin];
        double v;
        switch (b) {
        case 0:
            if (isCpl) cplZero[bin] = true;
            v = dith ? Dither(bin) : 0.0;
            break;
        case 1:
            if (grp1Left == 0) {
                int code = int(r.Read(5));
                // Code 13 decodes to digits 1, 1, 1, and level(1, 3) is 0.
                if (code > 26) code = 13; // not a valid group: three zeros
                grp1[0] = q1[code / 9];
                grp1[1] = q1[(code % 9) / 3];
                grp1[2] = q1[code % 3];
                grp1Left = 3;
            }
            v = grp1[3 - grp1Left--];
            break;
        case 2:
            if (grp2Left == 0) {
                int code = int(r.Read(7));
                // Code 62 decodes to 2, 2, 2, and codes above 120 for bap 4 become 60, which is 5,
                // 5. Both give zero levels.
                if (code > 124) code = 62;
                grp2[0] = q2[code / 25];
                grp2[1] = q2[(code % 25) / 5];
                grp2[2] = q2[code % 5];
                grp2Left = 3;
            }
            v = grp2[3 - grp2Left--];
            break;
        case 3:
            // Index 7 for bap 3 and index 15 for bap 5 map to 0.0.
            v = q3[r.Read(3)];
            break;
        case 4:
            if (grp4Left == 0) {
                int code = int(r.Read(7));
                if (code > 120) code = 60;
                grp4[0] = q4[code / 11];
                grp4[1] = q4[code % 11];
                grp4Left = 2;
            }
            v = grp4[2 - grp4Left--];
            break;
        case 5:
            v = q5[r.Read(4)];
            break;
        default: {
            // bap 6 and above are read as two's-complement fields of kMantissaBits[b] bits.
            const unsigned bits = kMantissaBits[b];
            v = double(r.ReadSigned(bits)) * kMantissaStep[b];
            break;
        }
        }
        // cplmant bins are reused across blocks, so the zero flag is cleared for each bin that
        // carries a value.
        if (isCpl && b != 0) cplZero[bin] = false;
        // Scaled by 2^-exponent and the channel gain.
        out[bin] = v * kPow2Neg.v[exps[ch][bin]] * g;
    }
    return !r.Overrun();
}

// For each coupling subband, takes the channel's coordinate for the subband's band, applies any
// phase correction, and rebuilds the channel's 12 bins from the shared coupling mantissas.
void CAc3Core::Decouple(int ch) {
    const double g = (si.acmod == 0 && ch == 1) ? output.gain[1] : output.gain[0];
    const int outmod = output.outmod();
    const double fOut = phaseF(outmod, si.acmod, si.surmixlev, ch);
    const double fRec = phaseF(phsoutmod, si.acmod, si.surmixlev, ch);
    for (int sb = 0; sb < ncplsubnd; ++sb) {
        const int bnd = cplbandOf[sb];
        double co = cplco[ch][bnd];
        // Index 0 leaves the coordinate as it is (G = 15). A record made for
        // the 3/2 layout (mode 7, F = 0) still corrects toward the output in
        // use, so the mode alone does not skip the correction.
        const int i = phscorIndex[bnd];
        if (i != 0) {
            // Example: index 4, fOut 0.611282, fRec 0 gives G = 15 + 2 - 0 = 17, so the coordinate
            // is scaled by 2^(-2/12), about 0.891. A G outside 0..30 stops the block.
            const int G = 15 + roundHalfUp(i * fOut) - roundHalfUp(i * fRec);
            if (G < 0 || G > 30) {
                Fatal();
                return;
            }
            co *= std::exp2((15 - G) / 12.0);
            if (co >= 1.0) co = 0.999999999;
            else if (co <= -1.0) co = -1.0;
        }
        // In stereo, a set phase flag negates the second channel's coordinate for that band.
        if (si.acmod == 2 && phsflginu && ch == 1 && phsflg[bnd]) co = -co;
        // Subband sb covers 12 bins from 37 + 12 * (cplbegf + sb).
        const int lo = 37 + 12 * (cplbegf + sb);
        for (int bin = lo; bin < lo + 12; ++bin) {
            double m = cplmant[bin];
            // Bins whose coupling bap was 0 get fresh dither per channel, scaled by the coupling
            // exponent, if the channel dithers; otherwise they get 0.
            if (cplZero[bin]) m = dithflag[ch] ? Dither(bin) * kPow2Neg.v[exps[kCpl][bin]] : 0.0;
            coef[ch][bin] = m * co * 8.0 * g;
        }
    }
}

void CAc3Core::Rematrix() {
    // The band count is capped at 4, which keeps rematflg and kRematrixEdge in range. Each band's
    // top edge stops at the coupling start.
    for (int b = 0; b < nrematbnd && b < 4; ++b) {
        if (!rematflg[b]) continue;
        const int lo = kRematrixEdge[b];
        int hi = kRematrixEdge[b + 1];
        if (cplinu && hi > strtmant[kCpl]) hi = strtmant[kCpl];
        for (int bin = lo; bin < hi; ++bin) {
            const double l = coef[0][bin], r = coef[1][bin];
            coef[0][bin] = l + r;
            coef[1][bin] = l - r;
        }
    }
}

// Reads the block fields in stream order and returns false on the first invalid one. In block 0, a
// "reuse" flag for any strategy or parameter is refused, since there is nothing yet to reuse.
bool CAc3Core::UnpackAudioBlock(int blk) {
    CAc3BitReader& r = reader;
    const int acmod = si.acmod;
    const int nch = nfchans;
    for (int ch = 0; ch < nch; ++ch) blksw[ch] = int(r.Read(1));
    for (int ch = 0; ch < nch; ++ch) dithflag[ch] = int(r.Read(1));
    // Dynamic range words persist until the next block that sends one; block 0 resets them to zero
    // beforehand.
    if (r.Read(1)) si.dynrng = r.ReadSigned(8);
    if (acmod == 0 && r.Read(1)) si.dynrng2 = r.ReadSigned(8);

    // Coupling strategy.
    if (r.Read(1)) {
        cplinu = int(r.Read(1));
        if (cplinu) {
            if (acmod == 0) return false; // no coupling in dual mono
            for (int ch = 0; ch < nch; ++ch) chincpl[ch] = int(r.Read(1));
            phsflginu = acmod == 2 ? int(r.Read(1)) : 0;
            cplbegf = int(r.Read(4));
            cplendf = int(r.Read(4));
            // Example: cplbegf 2 and cplendf 5 give 6 subbands. cplbandOf merges a subband into
            // the previous band when its structure bit is set, so bits 0, 1, 0 map to bands 0, 0,
            // 1.
            ncplsubnd = 3 + cplendf - cplbegf;
            if (ncplsubnd < 1) return false; // coupling ends before it begins
            ncplbnd = ncplsubnd;
            cplbndstrc[0] = 0;
            cplbandOf[0] = 0;
            for (int sb = 1; sb < ncplsubnd; ++sb) {
                cplbndstrc[sb] = int(r.Read(1));
                ncplbnd -= cplbndstrc[sb];
                cplbandOf[sb] = cplbandOf[sb - 1] + (cplbndstrc[sb] ? 0 : 1);
            }
            // Example: cplbegf 2 and cplendf 5 give coupling bins 61 up to 133.
            strtmant[kCpl] = 37 + 12 * cplbegf;
            endmant[kCpl] = 37 + 12 * (cplendf + 3);
        } else {
            for (int ch = 0; ch < 5; ++ch) chincpl[ch] = 0;
        }
    } else if (blk == 0) {
        return false; // coupling strategy reused in block 0
    }

    // Coupling coordinates.
    if (cplinu) {
        bool anyCoe = false;
        for (int ch = 0; ch < nch; ++ch) {
            // Coordinates are read only for coupled channels that send them; the others keep the
            // values from an earlier block.
            if (!chincpl[ch] || !r.Read(1)) continue;
            anyCoe = true;
            const int mstr = int(r.Read(2));
            for (int bnd = 0; bnd < ncplbnd; ++bnd) {
                const int e = int(r.Read(4));
                const int m = int(r.Read(4));
                // Example: e 2, m 8, mstr 1 gives 24/32 * 2^-5 = 0.0234375. An exponent of 15 uses
                // m/16 with no implied leading bit.
                const double t = e == 15 ? m / 16.0 : (m + 16) / 32.0;
                cplco[ch][bnd] = std::ldexp(t, -(e + 3 * mstr));
            }
        }
        if (acmod == 2 && phsflginu && anyCoe)
            for (int bnd = 0; bnd < ncplbnd; ++bnd) phsflg[bnd] = int(r.Read(1));
    }

    // Rematrixing.
    if (acmod == 2) {
        if (r.Read(1)) {
            // 4 bands without coupling; 2 when coupling starts at frequency 0, 3 when it starts at
            // 1 or 2, 4 otherwise.
            nrematbnd = !cplinu ? 4 : (cplbegf == 0 ? 2 : (cplbegf <= 2 ? 3 : 4));
            for (int b = 0; b < nrematbnd; ++b) rematflg[b] = int(r.Read(1));
        } else if (blk == 0) {
            return false; // rematrix flags reused in block 0
        }
    }

    // Exponent strategies and bandwidths.
    if (cplinu) {
        cplexpstr = int(r.Read(2));
        if (cplexpstr == 0 && blk == 0) return false;
    }
    for (int ch = 0; ch < nch; ++ch) {
        chexpstr[ch] = int(r.Read(2));
        if (chexpstr[ch] == 0 && blk == 0) return false;
    }
    if (si.lfeon) {
        lfeexpstr = int(r.Read(1));
        if (lfeexpstr == 0 && blk == 0) return false;
    }
    for (int ch = 0; ch < nch; ++ch) {
        if (chexpstr[ch] != 0 && !chincpl[ch]) {
            // Kept only when valid: later blocks reuse it.
            const int code = int(r.Read(6));
            if (code > 60) return false;
            chbwcod[ch] = code;
        }
        strtmant[ch] = 0;
        endmant[ch] = (cplinu && chincpl[ch]) ? strtmant[kCpl] : 37 + 3 * (chbwcod[ch] + 12);
    }

    // Exponents.
    if (cplinu && cplexpstr != 0) {
        // Example: strategy 1 over bins 61 to 133 gives 72 / 3 = 24 groups.
        const int absexp = int(r.Read(4)) << 1;
        const int grp = 3 * (cplexpstr == 3 ? 4 : cplexpstr);
        if (!DecodeExponents(kCpl, cplexpstr, (endmant[kCpl] - strtmant[kCpl]) / grp, strtmant[kCpl], absexp))
            return false;
    }
    for (int ch = 0; ch < nch; ++ch) {
        if (chexpstr[ch] == 0) continue;
        const int absexp = int(r.Read(4));
        exps[ch][0] = uint8_t(absexp);
        const int e = endmant[ch];
        // Bin 0 holds the absolute exponent and the groups start at bin 1. Example: endmant 253
        // gives 84, 42 or 21 groups for strategies 1, 2 or 3.
        const int ngrps = chexpstr[ch] == 1 ? (e - 1) / 3 : (chexpstr[ch] == 2 ? (e - 1 + 3) / 6 : (e - 1 + 9) / 12);
        if (!DecodeExponents(ch, chexpstr[ch], ngrps, 1, absexp)) return false;
        r.Read(2); // gainrng
    }
    if (si.lfeon && lfeexpstr) {
        const int absexp = int(r.Read(4));
        exps[kLfe][0] = uint8_t(absexp);
        // Two groups of strategy 1 cover bins 1 to 6, matching the LFE end of 7.
        if (!DecodeExponents(kLfe, 1, 2, 1, absexp)) return false;
    }
    strtmant[kLfe] = 0;
    endmant[kLfe] = 7;

    // Bit-allocation parameters.
    if (r.Read(1)) {
        // Any new parameter set bumps paramsSerial, which invalidates every channel's cached
        // allocation.
        ++paramsSerial;
        sdcycod = int(r.Read(2));
        fdcycod = int(r.Read(2));
        sgaincod = int(r.Read(2));
        dbpbcod = int(r.Read(2));
        floorcod = int(r.Read(3));
    } else if (blk == 0) {
        return false;
    }
    if (r.Read(1)) {
        ++paramsSerial;
        csnroffst = int(r.Read(6));
        if (cplinu) {
            fsnroffst[kCpl] = int(r.Read(4));
            fgaincod[kCpl] = int(r.Read(3));
        }
        for (int ch = 0; ch < nch; ++ch) {
            fsnroffst[ch] = int(r.Read(4));
            fgaincod[ch] = int(r.Read(3));
        }
        if (si.lfeon) {
            fsnroffst[kLfe] = int(r.Read(4));
            fgaincod[kLfe] = int(r.Read(3));
        }
    } else if (blk == 0) {
        return false;
    }
    if (cplinu) {
        if (r.Read(1)) {
            ++paramsSerial;
            cplfleak = int(r.Read(3));
            cplsleak = int(r.Read(3));
        } else if (blk == 0) {
            return false;
        }
    }

    // Delta bit allocation.
    if (r.Read(1)) {
        ++paramsSerial;
        if (cplinu) deltbae[kCpl] = int(r.Read(2));
        for (int ch = 0; ch < nch; ++ch) deltbae[ch] = int(r.Read(2));
        // Pass 0 handles the coupling channel and is skipped when coupling is off. deltbae 1 reads
        // new segments, 0 keeps the old ones, and any other value drops them.
        for (int pass = 0; pass <= nch; ++pass) {
            const int ch = pass == 0 ? kCpl : pass - 1;
            if (ch == kCpl && !cplinu) continue;
            if (deltbae[ch] == 1) {
                deltnseg[ch] = int(r.Read(3));
                for (int seg = 0; seg <= deltnseg[ch]; ++seg) {
                    deltoffst[ch][seg] = int(r.Read(5));
                    deltlen[ch][seg] = int(r.Read(4));
                    deltba[ch][seg] = int(r.Read(3));
                }
                haveDelta[ch] = true;
            } else if (deltbae[ch] != 0) {
                haveDelta[ch] = false;
            }
        }
    }

    // Skip field, with the phase-correction record when coupling is in use.
    if (r.Read(1)) {
        // The skip length is coded in bytes. The phase-correction record is read only when
        // coupling is in use and the field is not empty; whatever the record leaves unread is
        // skipped.
        const int64_t skipBits = int64_t(r.Read(9)) * 8;
        if (skipBits != 0 && cplinu) {
            const uint64_t at = r.Position();
            if (r.Read(1)) {
                phsoutmod = int(r.Read(3));
                if (r.Read(1)) {
                    int sbIndex[18] = {};
                    for (int sb = 0; sb < ncplsubnd; ++sb)
                        sbIndex[sb] = (sb > 0 && cplbndstrc[sb]) ? sbIndex[sb - 1] : int(r.Read(4));
                    for (int sb = 0; sb < ncplsubnd; ++sb) phscorIndex[cplbandOf[sb]] = sbIndex[sb];
                } else {
                    const int i = int(r.Read(4));
                    for (int b = 0; b < 18; ++b) phscorIndex[b] = i;
                }
            }
            const int64_t left = skipBits - int64_t(r.Position() - at);
            if (left < 0) return false; // the record is longer than its field
            r.Skip(uint32_t(left));
        } else {
            r.Skip(uint32_t(skipBits));
        }
    }
    if (r.Overrun()) return false;

    // Signal processing of the block.
    output.BuildDownmix(si);
    output.ComputeGains(si);

    // With every signal-to-noise offset in use at zero, every bap is zero and no mantissa bits are
    // read.
    bool allZero = csnroffst == 0;
    for (int ch = 0; ch < nch && allZero; ++ch) allZero = fsnroffst[ch] == 0;
    if (cplinu && fsnroffst[kCpl] != 0) allZero = false;
    if (si.lfeon && fsnroffst[kLfe] != 0) allZero = false;
    // The allocation depends only on the exponents, the range and the
    // parameters: a channel whose inputs did not change keeps its baps.
    auto allocate = [&](int ch) {
        AllocKey key{strtmant[ch], endmant[ch], allZero, paramsSerial, expSerial[ch]};
        // Block 0 always recomputes, so a cache key from the previous frame is never reused.
        if (blk != 0 && key == allocKey[ch]) return true;
        allocKey[ch] = key;
        if (allZero) {
            std::memset(bap[ch], 0, 256);
            return true;
        }
        return BitAllocation(ch, strtmant[ch], endmant[ch]);
    };
    for (int ch = 0; ch < nch; ++ch)
        if (!allocate(ch)) return false;
    if (cplinu && !allocate(kCpl)) return false;
    if (si.lfeon && !allocate(kLfe)) return false;

    // Mantissas are read in channel order, with the coupling mantissas directly after the first
    // coupled channel.
    grp1Left = grp2Left = grp4Left = 0;
    bool cplDone = false;
    for (int ch = 0; ch < nch; ++ch) {
        if (!UnpackMantissas(ch, 0, endmant[ch])) return false;
        if (cplinu && chincpl[ch] && !cplDone) {
            std::memset(cplmant, 0, sizeof(cplmant));
            if (!UnpackMantissas(kCpl, strtmant[kCpl], endmant[kCpl])) return false;
            cplDone = true;
        }
    }
    if (si.lfeon && !UnpackMantissas(kLfe, 0, 7)) return false;
    if (cplinu) {
        for (int ch = 0; ch < nch; ++ch) {
            if (!chincpl[ch]) continue;
            Decouple(ch);
            if (fatal) return false;
        }
    }
    if (acmod == 2) Rematrix();
    if (cplinu) ++coupledBlocks;
    if (acmod == 2)
        for (int b = 0; b < nrematbnd && b < 4; ++b)
            if (rematflg[b]) {
                ++rematrixedBlocks;
                break;
            }

    // Each full-band channel is transformed at its layout position, and the LFE at position 5
    // without block switching.
    for (int ch = 0; ch < nch; ++ch) output.TransformAndAccumulate(channelPosition(acmod, ch), coef[ch], blksw[ch] != 0);
    if (si.lfeon) output.TransformAndAccumulate(5, coef[kLfe], false);
    output.ClearWithoutData();
    return true;
}

CAc3Core* createAc3Core() {
    // Allocated with the tagged placement form. A non-null core is initialised at once, so it is
    // ready for the first frame.
    CAc3Core* c = new (0, mrvTag("AC3D")) CAc3Core;
    if (c != nullptr) {
        CommandRecord rec;
        rec.command = kCmdInitialise;
        c->Run(&rec);
    }
    return c;
}

void destroyAc3Core(CAc3Core* core) { delete core; }

void runAc3Command(CAc3Core* core, CommandRecord* record) {
    // Null core or record pointers are ignored, and the record keeps its old contents.
    if (core == nullptr || record == nullptr) return;
    core->Run(record);
}

} // namespace mrv::ac3
