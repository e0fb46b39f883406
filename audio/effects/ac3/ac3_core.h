// The AC-3 decoding core: unpacks syncinfo, bsi and audio blocks, decodes
// exponents, runs the bit allocation, unpacks and dithers mantissas, applies
// coupling and rematrixing, and hands each channel to the output stage.
// Bad blocks are repeated or muted by the caller's mark; a bit stream that
// contradicts itself abandons the block and mutes the rest of its frame.
//
// One object per decoder; not re-entrant. Nothing here allocates.
#pragma once

#include <cstdint>

#include "audio/effects/ac3/ac3.h"
#include "audio/effects/ac3/ac3_bit_reader.h"
#include "audio/effects/ac3/ac3_output_stage.h"
#include "audio/primitives/alloc.h"

namespace mrv::ac3 {

class CAc3Core : public alignAllocator {
public:
    void Run(CommandRecord* record);

    // Indices of the per-channel arrays: 0-4 full-bandwidth, coupling, LFE.
    static constexpr int kCpl = 5;
    static constexpr int kLfe = 6;

    // Decoded blocks that used coupling, and 2/0 blocks with a rematrixing
    // flag set: what a stream exercised.
    uint32_t coupledBlocks = 0;
    uint32_t rematrixedBlocks = 0;

private:
    int16_t FrameInfoCommand(const FrameParams* p);
    int16_t DecodeBlockCommand(const BlockParams* p, int16_t mark);
    int16_t UnpackSyncInfo();
    bool UnpackAudioBlock(int blk);
    bool DecodeExponents(int ch, int strategy, int ngrps, int first, int absexp);
    bool BitAllocation(int ch, int start, int end);
    bool UnpackMantissas(int ch, int start, int end);
    void Decouple(int ch);
    void Rematrix();
    double Dither(int bin);
    void Fatal() { fatal = true; }

    CAc3BitReader reader;
    CAc3OutputStage output;
    StreamInfo si;
    FrameInfo info;

    bool firstCall = true;
    int errorState = 0;
    int repeatCount = 0;
    int lsrShift = 0;
    bool fatal = false;
    uint16_t dither = 1;

    // syncinfo and bsi
    int fscod = 0, frmsizecod = 0, bsid = 0, frameWords = 0;
    int nfchans = 2;
    int dsurmod = 0;

    // audio block side information
    int blksw[5] = {}, dithflag[5] = {};
    int cplinu = 0, chincpl[5] = {}, phsflginu = 0;
    int cplbegf = 0, cplendf = 0, ncplsubnd = 0, ncplbnd = 0;
    int cplbndstrc[18] = {};
    int cplbandOf[18] = {}; // sub-band -> coupling band
    double cplco[5][18] = {};
    int phsflg[18] = {};
    int rematflg[4] = {};
    int nrematbnd = 0;
    int cplexpstr = 0, chexpstr[5] = {}, lfeexpstr = 0;
    int chbwcod[5] = {};
    int strtmant[7] = {}, endmant[7] = {};
    int sdcycod = 0, fdcycod = 0, sgaincod = 0, dbpbcod = 0, floorcod = 0;
    int csnroffst = 0, fsnroffst[7] = {}, fgaincod[7] = {};
    int cplfleak = 0, cplsleak = 0;
    int deltbae[7] = {}; // cpl at kCpl; 0 reuse, 1 new, 2 none
    int deltnseg[7] = {};
    int deltoffst[7][8] = {}, deltlen[7][8] = {}, deltba[7][8] = {};
    bool haveDelta[7] = {};

    // phase-correction record of the skip field
    int phsoutmod = 7;
    int phscorIndex[18] = {};

    // What a channel's bit allocation was computed from; serials count
    // changes of the parameters and of each channel's exponents.
    struct AllocKey {
        int start = -1, end = -1;
        bool zero = false;
        uint32_t params = 0, exps = 0;
        bool operator==(const AllocKey&) const = default;
    };
    AllocKey allocKey[7];
    uint32_t paramsSerial = 0;
    uint32_t expSerial[7] = {};

    // per channel data
    uint8_t exps[7][256] = {};
    uint8_t bap[7][256] = {};
    alignas(16) double coef[7][256] = {};
    alignas(16) double cplmant[256] = {}; // raw coupling mantissas x 2^-exp
    bool cplZero[256] = {};                // coupling bins with zero allocation

    // mantissa groups carried across channels within a block
    double grp1[3] = {}, grp2[3] = {}, grp4[2] = {};
    int grp1Left = 0, grp2Left = 0, grp4Left = 0;

    const BlockParams* block = nullptr;
    double* outPtrs[6] = {};
};

} // namespace mrv::ac3
