// AC-3 decoding for IEC 61937 input: the decoder engine, the decoding core's
// command interface and the records that go with it.
//
// Contract:
// - Input is untrusted. Every length, count and index read from a burst or a
//   frame is checked before it is used: a burst's payload never grows past
//   the frame buffer, a frame copy never past the caller's buffer, and the
//   bit reader never past the bytes collected for the frame (reads beyond
//   them give zero bits and mark the block as broken).
// - The engine turns 16-bit stereo frames carrying IEC 61937 bursts of AC-3
//   into 6 (L R C LFE Ls Rs) or 8 (L R C LFE 0 0 Ls Rs) channels of 16-bit
//   PCM, one output frame per input frame (input at any byte alignment); a
//   decoded frame plays one burst period late, silence until the first
//   frame is decoded.
// - The core decodes one frame block by block into doubles in -1..0.999999999
//   through caller pointers and strides. Its state belongs to one engine, so
//   engines may decode side by side; one engine is not re-entrant.
// - No diagnostics are written: problems show only in status codes.
// - Process never allocates, locks or calls the operating system; Init does
//   the allocation. The caller serialises calls on one engine.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

namespace ac3 {

class CAc3Core;

// Commands of the decoding core.
enum : uint16_t { kCmdInitialise = 0, kCmdFrameInfo = 1, kCmdCrc = 2, kCmdDecodeBlock = 3 };

// Status of kCmdFrameInfo.
enum : int16_t { kFrameOk = 0, kFrameNoSync = 1, kFrameBadRate = 2, kFrameBadSize = 3, kFrameBadBsid = 4 };

// Status of kCmdDecodeBlock: the block's error state.
enum : int16_t { kBlockDecoded = 0, kBlockRepeated = 1, kBlockMuted = 2, kBlockMutedBsid = 3, kBlockMutedChannels = 4 };

struct CommandRecord {
    uint16_t command = 0;
    int16_t argument = 0; // kCmdCrc: initial remainder; kCmdDecodeBlock: error mark (>0 repeat, <0 mute)
    const void* params = nullptr;
    // Result: 0x0701, the status, and for kCmdFrameInfo the frame information.
    // An unknown command gives 0xFFFF and -1.
    uint16_t resultWord = 0;
    int16_t status = 0;
    const void* resultPointer = nullptr;
};

// kCmdFrameInfo and kCmdCrc. The packing word's top two bits: 0 or 1, 16 bits
// per word; 2, 8 bits per word in its upper byte; 3 is refused as no sync.
struct FrameParams {
    uint16_t record = 0;
    const uint16_t* data = nullptr;
    uint32_t dataWords = 0; // words readable at data: the hard bound of every read
    uint16_t startBit = 0;
    uint16_t spare = 0;
    uint16_t packing = 0;
    uint16_t wordCount = 0; // kCmdCrc: words to check (whole 16-bit words)
};

// kCmdFrameInfo's result, 16-bit words: length (10); fscod | frmsizecod << 2 |
// lsr shift << 8 | bsid << 11; frame words; 5/8 point minus 1; bsmod | acmod
// << 3 | lfeon << 6 | dialnorm << 7; cmixlev | surmixlev << 2 | dsurmod << 4;
// compre | compr << 1; dialnorm2; compr2e | compr2 << 1; xbsi1e | dmixmod << 1.
struct FrameInfo {
    uint16_t words[10] = {};
};

// kCmdDecodeBlock.
struct BlockParams {
    uint16_t record = 17;
    const uint16_t* frame = nullptr;
    uint32_t frameWords = 0; // words readable at frame: the hard bound of every read
    uint16_t startBit = 0;
    uint16_t spare = 0;
    uint16_t packing = 0;
    double* const* outputs = nullptr; // six: left, centre, right, left surround, right surround, LFE
    const int16_t* strides = nullptr; // six, in doubles
    const int16_t* spareArray = nullptr;
    // Bits 0-2 output coding (0 Lt/Rt, 1 mono, 2 stereo, 3 3/0, 4 2/1, 5 3/1,
    // 6 2/2, 7 3/2), bit 3 LFE, bits 8-9 dual-mono choice, 10-11 stereo
    // choice, 12-13 compression mode.
    uint16_t configuration = 0x200F;
    uint16_t blockNumber = 0;
    double cutScale = 1.0;
    double boostScale = 1.0;
    double outputGain = 1.0;
    uint16_t repeatLimit = 0;       // 0: repeat without limit
    const double* downmix = nullptr; // 36 doubles, row = output position, or null
    const double* karaoke = nullptr; // V1 level, V1 pan, V2 level, V2 pan, M level, M pan, or null
    uint16_t diagnostics = 0;
};

// The decoding core's state, sized for the engine to own (see ac3_core.h).
CAc3Core* createAc3Core();
void destroyAc3Core(CAc3Core* core);
// Runs one command on the core and fills the record's result.
void runAc3Command(CAc3Core* core, CommandRecord* record);

} // namespace ac3

// IEC 61937 AC-3 decoder with the shape of a format converter.
class CAC3DecoderEngine : public alignAllocator {
public:
    CAC3DecoderEngine();
    virtual ~CAC3DecoderEngine();
    // 1 on success, 0 on failure: channels 6 or 8; rate 32000, 44100 or 48000
    // (the frame buffer holds that rate's largest frame); allocation failure.
    virtual int32_t Init(int32_t rate, int32_t channels);
    // Consumes inBytes / 4 stereo frames and writes as many output frames to
    // out (when given). When frameCopy and frameCopyBytes are given,
    // *frameCopyBytes is the capacity of frameCopy on entry and the bytes
    // copied on return (each completed frame is copied when it fits). Always 1.
    virtual int32_t Process(const uint32_t* in, unsigned inBytes, int16_t* out, void* frameCopy,
                            int* frameCopyBytes);
    // Forgets the scan, the collected bytes and the decoded frame.
    void Reset();

    ac3::CommandRecord command;
    int32_t scanState = 0; // 0 searching, 1 preamble seen, 2 burst info read, 3 in payload
    uint16_t* frameBuffer = nullptr;
    int32_t rate = 32000;
    int32_t channels = 6;
    uint32_t frameBufferBytes = 0;
    uint32_t payloadBytes = 0;
    uint32_t collectedBytes = 0;
    int32_t frameDecoded = 0;
    uint32_t decodedBytes = 0; // channels x 3072
    uint32_t readPosition = 0; // in bytes into pcmFrame
    int16_t* pcmFrame = nullptr;
    double block[256 * 6] = {};
    ac3::CAc3Core* core = nullptr;
    // Status of the last frame and its blocks, for tests: kCmdFrameInfo's
    // status, the two CRC remainders and each block's status.
    int16_t lastFrameStatus = 0;
    uint16_t lastCrc[2] = {};
    int16_t lastBlockStatus[6] = {};

private:
    void WriteOutput(int16_t* out, uint32_t words);
    void DecodeFrame();
};

// Null unless rate is 48000 and Init(48000, channels) succeeds (tag "AC3D").
CAC3DecoderEngine* createAc3DecoderEngine(int32_t rate, int32_t channels);

} // namespace mrv
