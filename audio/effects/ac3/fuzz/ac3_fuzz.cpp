// Coverage-guided fuzz target over the burst scanner, the engine and the
// decoding core (clang's libFuzzer, with AddressSanitizer and UBSan; see
// run_fuzz.sh). The first byte picks how the rest is used:
//   0: raw IEC 61937 input to the engine, in call sizes taken from the data;
//   1: an AC-3 frame as stored in a file (big-endian words), wrapped in a
//      burst and sent twice, so the second decode follows a first;
//   2: the frame straight into the core's commands with a configuration
//      word, packing, scales, downmix table and karaoke levels from the data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/effects/ac3/ac3.h"

namespace {

uint16_t take16(const uint8_t*& p, size_t& n) {
    if (n < 2) return 0;
    const uint16_t v = uint16_t(p[0] << 8 | p[1]);
    p += 2;
    n -= 2;
    return v;
}

void runEngine(const std::vector<uint32_t>& words, int channels, const uint8_t* sizes, size_t nSizes) {
    mrv::CAC3DecoderEngine* e = mrv::createAc3DecoderEngine(48000, channels);
    if (e == nullptr) return;
    std::vector<int16_t> out(words.size() * size_t(channels) + 1);
    std::vector<uint8_t> copy(4096);
    size_t pos = 0, k = 0;
    while (pos < words.size()) {
        size_t n = nSizes > 0 ? size_t(sizes[k++ % nSizes]) * 7 + 1 : 240;
        if (n > words.size() - pos) n = words.size() - pos;
        int copyBytes = int(copy.size() / (1 + (k % 3)));
        e->Process(words.data() + pos, unsigned(n * 4), out.data() + pos * size_t(channels), copy.data(), &copyBytes);
        if (copyBytes < 0 || size_t(copyBytes) > copy.size()) __builtin_trap();
        pos += n;
    }
    delete e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0] % 3;
    const uint8_t* p = data + 1;
    size_t n = size - 1;
    if (mode == 0) {
        std::vector<uint32_t> words(n / 4);
        if (!words.empty()) std::memcpy(words.data(), p, words.size() * 4);
        runEngine(words, (data[0] & 0x80) ? 8 : 6, p, n < 16 ? n : 16);
        return 0;
    }
    if (mode == 1) {
        const uint16_t pc = uint16_t(1 | ((data[0] >> 2) & 0x7) << 8);
        std::vector<uint16_t> frame;
        while (n >= 2) frame.push_back(take16(p, n));
        std::vector<uint32_t> burst(1536, 0);
        burst[0] = 0x4E1FF872u;
        burst[1] = uint32_t(pc) | uint32_t((frame.size() * 16) & 0xFFFF) << 16;
        for (size_t i = 0; i < frame.size() && 2 + i / 2 < burst.size(); ++i)
            burst[2 + i / 2] |= uint32_t(frame[i]) << (i % 2 ? 16 : 0);
        std::vector<uint32_t> twice(burst);
        twice.insert(twice.end(), burst.begin(), burst.end());
        runEngine(twice, (data[0] & 0x80) ? 8 : 6, nullptr, 0);
        return 0;
    }
    // mode 2: the core's commands directly.
    const uint16_t config = take16(p, n);
    const uint16_t packing = uint16_t(take16(p, n) & 0xC000);
    const uint16_t repeat = uint16_t(take16(p, n) & 7);
    double table[36], karaoke[6];
    for (double& t : table) t = double(int8_t(n > 0 ? *p : 0)) / 64.0, p += n > 0, n -= n > 0;
    for (double& k : karaoke) k = double(int8_t(n > 0 ? *p : 0)) / 64.0, p += n > 0, n -= n > 0;
    std::vector<uint16_t> frame;
    while (n >= 2) frame.push_back(take16(p, n));
    mrv::ac3::CAc3Core* core = mrv::ac3::createAc3Core();
    if (core == nullptr) return 0;
    double block[6][256 * 3] = {};
    double* outs[6];
    int16_t strides[6];
    for (int i = 0; i < 6; ++i) {
        outs[i] = block[i];
        strides[i] = int16_t(1 + (config >> (i + 2) & 1) * 2);
    }
    for (int pass = 0; pass < 2; ++pass) {
        mrv::ac3::FrameParams fp;
        fp.data = frame.data();
        fp.dataWords = uint32_t(frame.size());
        fp.packing = packing;
        fp.wordCount = uint16_t(frame.size() + pass);
        mrv::ac3::CommandRecord rec;
        rec.command = mrv::ac3::kCmdFrameInfo;
        rec.params = &fp;
        mrv::ac3::runAc3Command(core, &rec);
        rec.command = mrv::ac3::kCmdCrc;
        mrv::ac3::runAc3Command(core, &rec);
        for (int b = 0; b < 6; ++b) {
            mrv::ac3::BlockParams bp;
            bp.frame = frame.data();
            bp.frameWords = uint32_t(frame.size());
            bp.packing = packing;
            bp.outputs = outs;
            bp.strides = strides;
            bp.configuration = config;
            bp.blockNumber = uint16_t(b + (config & 0x4000 ? 1 : 0));
            bp.repeatLimit = repeat;
            bp.downmix = (config & 0x8000) ? table : nullptr;
            bp.karaoke = (config & 0x40) ? karaoke : nullptr;
            rec.command = mrv::ac3::kCmdDecodeBlock;
            rec.argument = int16_t(int(config >> (b % 8) & 1) * (pass ? -1 : 1));
            rec.params = &bp;
            mrv::ac3::runAc3Command(core, &rec);
            for (int i = 0; i < 6; ++i)
                for (int s = 0; s < 256; ++s) {
                    const double v = block[i][s * strides[i]];
                    if (!(v >= -1.0 && v <= 1.0) && v == v) __builtin_trap();
                }
        }
    }
    mrv::ac3::destroyAc3Core(core);
    return 0;
}
