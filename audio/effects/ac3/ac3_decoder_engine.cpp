/*
 * Turns a stream of 32-bit stereo words carrying AC-3 bursts into interleaved 16-bit multichannel
 * PCM. Process passes each word through a small scanner (preamble, Pc/Pd word, sync word), appends
 * the payload to frameBuffer and, once a burst is complete, calls DecodeFrame. DecodeFrame sends
 * frame-info, CRC and six decode-block commands to the core and converts its six-position doubles
 * into pcmFrame. Every input word also yields one output sample frame, which WriteOutput reads
 * from pcmFrame with wrap-around, so the previous frame's audio plays while the next burst
 * arrives. Init must succeed before Process does any work, and Reset restarts scanning and
 * re-initialises the core.
 */
#include <algorithm>
#include <cstring>

#include "audio/effects/ac3/ac3.h"
#include "audio/effects/ac3/ac3_core.h"

namespace mrv {

namespace {
constexpr uint32_t kPreamble = 0x4E1FF872u; // Pa 0xF872 left, Pb 0x4E1F right
constexpr uint16_t kSyncWord = 0x0B77;
// Indexed by output channel, each entry is a position in the core's six-double block, whose order
// is L C R Ls Rs LFE; output 2 therefore reads position 1, the centre.
constexpr int kPositionsFor6[6] = {0, 2, 1, 5, 3, 4};            // L R C LFE Ls Rs from L C R Ls Rs LFE
// -1 marks output channels 4 and 5 of the eight-channel layout, which are written as zero.
constexpr int kPositionsFor8[8] = {0, 2, 1, 5, -1, -1, 3, 4};    // L R C LFE 0 0 Ls Rs

// Scales a sample by 32768, clamps it to the int16 range and truncates toward zero: 1.0 gives
// 32768, which is clamped to 32767, and -0.25 gives -8192.
int16_t toPcm(double x) {
    const double v = x * 32768.0;
    if (v > 32767.0) return 32767;
    if (v < -32768.0) return -32768;
    return int16_t(v);
}
} // namespace

CAC3DecoderEngine::CAC3DecoderEngine() = default;

CAC3DecoderEngine::~CAC3DecoderEngine() {
    mrvFree(frameBuffer);
    mrvFree(pcmFrame);
    ac3::destroyAc3Core(core);
}

// Accepts only 6 or 8 output channels and the three listed rates, and picks the frame buffer size
// from the rate. Everything is allocated before any member changes, so a failure returns 0 with
// the previous buffers, core and settings intact, and destroys the core only if it was created
// here.
int32_t CAC3DecoderEngine::Init(int32_t r, int32_t ch) {
    if (ch != 6 && ch != 8) return 0;
    uint32_t bytes;
    if (r == 32000) bytes = 3840;
    else if (r == 44100) bytes = 2788;
    else if (r == 48000) bytes = 2560;
    else return 0;
    uint16_t* fb = static_cast<uint16_t*>(mrvCallocTagged(bytes / 2, 2, 0, mrvTag("AC3D")));
    // Six blocks of 256 samples per channel make 1536 int16 values per channel, which is why
    // decodedBytes is ch x 3072.
    int16_t* pcm = static_cast<int16_t*>(mrvCallocTagged(size_t(ch) * 1536, 2, 0, mrvTag("AC3D")));
    ac3::CAc3Core* c = core != nullptr ? core : ac3::createAc3Core();
    if (fb == nullptr || pcm == nullptr || c == nullptr) {
        mrvFree(fb);
        mrvFree(pcm);
        if (c != core) ac3::destroyAc3Core(c);
        return 0;
    }
    mrvFree(frameBuffer);
    mrvFree(pcmFrame);
    frameBuffer = fb;
    pcmFrame = pcm;
    core = c;
    rate = r;
    channels = ch;
    frameBufferBytes = bytes;
    decodedBytes = uint32_t(ch) * 3072;
    Reset();
    return 1;
}

// Drops any partial burst, restarts output at the start of pcmFrame and re-initialises the core,
// then zeroes both buffers so that output before the next decoded frame is silence.
void CAC3DecoderEngine::Reset() {
    scanState = 0;
    payloadBytes = collectedBytes = 0;
    frameDecoded = 0;
    readPosition = 0;
    command = ac3::CommandRecord{};
    if (core != nullptr) {
        command.command = ac3::kCmdInitialise;
        ac3::runAc3Command(core, &command);
    }
    if (frameBuffer != nullptr) std::memset(frameBuffer, 0, frameBufferBytes);
    if (pcmFrame != nullptr) std::memset(pcmFrame, 0, decodedBytes);
}

// Copies words sample frames of channels x 2 bytes each and wraps to the start of pcmFrame at
// decodedBytes, so the last decoded frame repeats until a new one replaces it. Example: with 6
// channels, decodedBytes is 18432; readPosition 18420 and words 2 copy 12 bytes, wrap, then copy
// 12 more.
void CAC3DecoderEngine::WriteOutput(int16_t* out, uint32_t words) {
    if (out == nullptr || pcmFrame == nullptr) return;
    const uint32_t frameBytes = uint32_t(channels) * 2;
    uint8_t* dst = reinterpret_cast<uint8_t*>(out);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(pcmFrame);
    uint64_t left = uint64_t(words) * frameBytes;
    while (left > 0) {
        // Whole runs up to the end of the decoded frame, then wrap.
        const uint32_t run = uint32_t(std::min<uint64_t>(left, decodedBytes - readPosition));
        std::memcpy(dst, src + readPosition, run);
        dst += run;
        left -= run;
        readPosition += run;
        if (readPosition >= decodedBytes) readPosition = 0;
    }
}

// Each 4-byte input word produces one output sample frame, so out needs inBytes / 4 x channels
// values. On entry *frameCopyBytes gives the room in frameCopy; on return it holds the bytes of
// whole frame buffers appended there. Always returns 1.
int32_t CAC3DecoderEngine::Process(const uint32_t* in, unsigned inBytes, int16_t* out, void* frameCopy,
                                   int* frameCopyBytes) {
    int copyRoom = 0;
    if (frameCopyBytes != nullptr) {
        copyRoom = *frameCopyBytes > 0 ? *frameCopyBytes : 0;
        *frameCopyBytes = 0;
    }
    if (in == nullptr || frameBuffer == nullptr) return 1;
    const uint32_t words = inBytes / 4;
    uint32_t i = 0;
    while (i < words) {
        // Scanner states: 0 seeks the preamble, 1 expects the Pc/Pd word, 2 expects the sync word
        // in the low half, and 3 collects the payload.
        if (scanState != 3) {
            const uint32_t from = i;
            while (i < words && scanState != 3) {
                // The voice's window need not be 4-byte aligned.
                uint32_t w;
                std::memcpy(&w, in + i, sizeof(w));
                switch (scanState) {
                case 0:
                    if (w == kPreamble) scanState = 1;
                    break;
                case 1:
                    // Pc: data type in bits 0-4 (1 = AC-3); the bit-stream
                    // mode and the flags above it do not refuse a burst, as
                    // the core decodes every bsmod.
                    if ((w & 0x1F) == 1) {
                        // The high half (Pd) is a length in bits; >> 3 turns it into bytes, and
                        // the clamp keeps the copy below inside frameBuffer.
                        payloadBytes = (w >> 16) >> 3;
                        if (payloadBytes > frameBufferBytes) payloadBytes = frameBufferBytes;
                        scanState = 2;
                    } else {
                        // A repeated preamble keeps the scanner waiting for Pc instead of
                        // restarting the search.
                        scanState = w == kPreamble ? 1 : 0;
                    }
                    break;
                default:
                    if ((w & 0xFFFF) == kSyncWord) {
                        scanState = 3;
                        collectedBytes = 0;
                        continue; // the frame begins with this word
                    }
                    scanState = w == kPreamble ? 1 : 0;
                    break;
                }
                ++i;
            }
            // The scanned words still produce output samples, taken from the current decoded
            // frame.
            WriteOutput(out != nullptr ? out + size_t(from) * channels : nullptr, i - from);
            if (scanState != 3) break;
        }
        // In the payload: append whole stereo words up to the payload length.
        const uint32_t need = payloadBytes > collectedBytes ? payloadBytes - collectedBytes : 0;
        // Rounds the remaining bytes up to whole words, but only need bytes of the last word are
        // stored: a remaining 6 bytes takes 2 words and copies 6 bytes.
        uint32_t take = (need + 3) / 4;
        if (take > words - i) take = words - i;
        if (take > 0) {
            uint32_t bytes = take * 4;
            if (bytes > need) bytes = need;
            std::memcpy(reinterpret_cast<uint8_t*>(frameBuffer) + collectedBytes, in + i, bytes);
            collectedBytes += bytes;
            WriteOutput(out != nullptr ? out + size_t(i) * channels : nullptr, take);
            i += take;
        }
        // A complete payload rearms the scanner for the next burst before decoding starts.
        if (collectedBytes >= payloadBytes) {
            scanState = 0;
            if (frameCopy != nullptr && frameCopyBytes != nullptr) {
                const int room = copyRoom - *frameCopyBytes;
                // Copies the whole buffer, not just the payload, and only while it fits in the
                // room left, so several bursts in one call are appended one after another.
                if (int(frameBufferBytes) <= room) {
                    std::memcpy(static_cast<uint8_t*>(frameCopy) + *frameCopyBytes, frameBuffer, frameBufferBytes);
                    *frameCopyBytes += int(frameBufferBytes);
                }
            }
            // Without an output pointer the burst is collected but not decoded. Setting
            // readPosition to 0 makes the next output start at the new frame's first sample.
            if (out != nullptr) DecodeFrame();
            collectedBytes = 0;
            readPosition = 0;
        }
    }
    return 1;
}

// Drives the core in a fixed order: frame info first, then a CRC before block 0 and another before
// block 2, then each block. A bad frame-info status silences the whole frame instead of decoding
// it.
void CAC3DecoderEngine::DecodeFrame() {
    const uint32_t haveWords = collectedBytes / 2;
    ac3::FrameParams fp;
    fp.data = frameBuffer;
    fp.dataWords = haveWords;
    command.command = ac3::kCmdFrameInfo;
    command.argument = 0;
    command.params = &fp;
    ac3::runAc3Command(core, &command);
    lastFrameStatus = command.status;
    if (command.status != ac3::kFrameOk) {
        std::memset(pcmFrame, 0, decodedBytes);
        return;
    }
    const ac3::FrameInfo* fi = static_cast<const ac3::FrameInfo*>(command.resultPointer);
    // size serves as the frame's total length in 16-bit words and firstCount as the length of the
    // first CRC region, which starts at word 1; the second region runs from the end of the first
    // up to word size.
    const uint32_t size = fi->words[2];
    const uint32_t firstCount = fi->words[3];

    double* outputs[6];
    int16_t strides[6];
    const int16_t spare[6] = {};
    for (int p = 0; p < 6; ++p) {
        // The core writes all six positions interleaved into block, with sample n of position p at
        // block[n * 6 + p].
        outputs[p] = block + p;
        strides[p] = 6;
    }
    ac3::BlockParams bp;
    bp.frame = frameBuffer;
    bp.frameWords = haveWords;
    bp.outputs = outputs;
    bp.strides = strides;
    bp.spareArray = spare;
    // Read by the output stage as 7 in bits 0-2 (all five main outputs), bit 3 set (LFE output),
    // dual and stereo choices 0, and 2 in bits 12-13 (compression mode).
    bp.configuration = 0x200F;

    int16_t mark = 0;
    uint16_t first = 0;
    for (int k = 0; k < 6; ++k) {
        if (k == 0 || k == 2) {
            // The second CRC starts after the words the first one covered and is seeded with the
            // first remainder; its count is clamped at zero when size is too small.
            fp.data = frameBuffer + (k == 0 ? 1 : 1 + firstCount);
            const uint32_t start = k == 0 ? 1 : 1 + firstCount;
            fp.dataWords = haveWords > start ? haveWords - start : 0;
            fp.wordCount = uint16_t(k == 0 ? firstCount : (size > start ? size - start : 0));
            command.command = ac3::kCmdCrc;
            command.argument = int16_t(k == 0 ? 0 : first);
            command.params = &fp;
            ac3::runAc3Command(core, &command);
            const uint16_t rem = uint16_t(command.status);
            lastCrc[k == 0 ? 0 : 1] = rem;
            if (k == 0) first = rem;
            // mark is never cleared within a frame, so a failure in the first region marks all six
            // blocks and a failure in the second marks blocks 2-5.
            if (rem != 0) mark = 1;
        }
        bp.blockNumber = uint16_t(k);
        command.command = ac3::kCmdDecodeBlock;
        command.argument = mark;
        command.params = &bp;
        ac3::runAc3Command(core, &command);
        lastBlockStatus[k] = command.status;

        // Block k fills samples k x 256 to k x 256 + 255 of pcmFrame, reordered by the map and
        // converted to int16.
        int16_t* dst = pcmFrame + size_t(k) * 256 * channels;
        const int* map = channels == 6 ? kPositionsFor6 : kPositionsFor8;
        for (int n = 0; n < 256; ++n)
            for (int c = 0; c < channels; ++c) dst[n * channels + c] = map[c] < 0 ? 0 : toPcm(block[n * 6 + map[c]]);
    }
    frameDecoded = 1;
}

// Accepts only 48 kHz; if Init fails, the engine is deleted and null is returned.
CAC3DecoderEngine* createAc3DecoderEngine(int32_t rate, int32_t channels) {
    if (rate != 48000) return nullptr;
    CAC3DecoderEngine* e = new (0, mrvTag("AC3D")) CAC3DecoderEngine;
    if (e == nullptr) return nullptr;
    if (e->Init(48000, channels) != 1) {
        delete e;
        return nullptr;
    }
    return e;
}

} // namespace mrv
