// Frames from the test's own writer, decoded through the core's commands and
// through the engine, against the transform's defining formula.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "audio/effects/ac3/ac3.h"
#include "audio/effects/ac3/ac3_core.h"
#include "audio/effects/ac3/tests/ac3_frame_writer.h"

namespace {

using namespace ac3test;
using mrv::ac3::BlockParams;
using mrv::ac3::CommandRecord;
using mrv::ac3::FrameParams;

constexpr double kPi = 3.14159265358979323846;

// Kaiser-Bessel-derived window, alpha 5, 512 points, first half.
std::vector<double> kbd() {
    auto i0 = [](double x) {
        double s = 1, t = 1;
        for (int k = 1; k < 80; ++k) {
            t *= (x / (2 * k)) * (x / (2 * k));
            s += t;
        }
        return s;
    };
    std::vector<double> v(257), w(256);
    double total = 0;
    for (int j = 0; j <= 256; ++j) total += v[j] = i0(kPi * 5 * std::sqrt(1 - std::pow(2.0 * j / 256 - 1, 2)));
    double run = 0;
    for (int n = 0; n < 256; ++n) w[n] = std::sqrt((run += v[n]) / total);
    return w;
}

// One block's 512 unwindowed samples by definition: one 512-point transform,
// or two 256-point ones (even coefficients with phase term 0 for the first
// half, odd coefficients with phase term (2k+1) pi / 2 for the second).
std::vector<double> directTransform(const int16_t* mant, bool shortBlocks) {
    std::vector<double> X(256, 0.0), s(512, 0.0);
    for (int k = 0; k < kBins; ++k) X[k] = mant[k] / 32768.0;
    for (int n = 0; n < 512; ++n) {
        double acc = 0;
        if (!shortBlocks) {
            for (int k = 0; k < 256; ++k)
                acc += X[k] * std::cos(2 * kPi / 2048 * (2 * n + 1) * (2 * k + 1) + kPi / 4 * (2 * k + 1));
        } else {
            const int m = n < 256 ? n : n - 256, off = n < 256 ? 0 : 1;
            const double phase = n < 256 ? 0.0 : 2.0;
            for (int k = 0; k < 128; ++k)
                acc += X[2 * k + off] * std::cos(2 * kPi / 1024 * (2 * m + 1) * (2 * k + 1) + kPi / 4 * (2 * k + 1) * phase);
        }
        s[n] = acc;
    }
    return s;
}

// Expected output of channel ch for the frame's six blocks (no earlier
// frame), gains per block.
std::vector<double> expected(const WriterFrame& fr, int ch, const double* gain) {
    static const std::vector<double> w = kbd();
    std::vector<double> out(1536), prev(512, 0.0);
    for (int b = 0; b < 6; ++b) {
        std::vector<double> s = directTransform(fr.blk[b].mant[ch], fr.blk[b].blksw[ch] != 0);
        for (double& v : s) v *= gain[b];
        for (int n = 0; n < 256; ++n) out[b * 256 + n] = -2.0 * (w[n] * s[n] + w[255 - n] * prev[256 + n]);
        prev = s;
    }
    return out;
}

void randomMantissas(WriterFrame& fr, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> u(-300, 300);
    for (auto& b : fr.blk)
        for (auto& ch : b.mant)
            for (int16_t& m : ch) m = int16_t(u(rng));
}

// Runs one frame through the core's commands; out[pos] gets 1536 samples.
struct CoreRun {
    mrv::ac3::CAc3Core* core = mrv::ac3::createAc3Core();
    double out[6][1536] = {};
    int16_t status[6] = {};
    ~CoreRun() { mrv::ac3::destroyAc3Core(core); }
    int16_t info(const std::vector<uint16_t>& f) {
        FrameParams fp;
        fp.data = f.data();
        fp.dataWords = uint32_t(f.size());
        CommandRecord rec;
        rec.command = mrv::ac3::kCmdFrameInfo;
        rec.params = &fp;
        mrv::ac3::runAc3Command(core, &rec);
        EXPECT_EQ(rec.resultWord, 0x0701);
        return rec.status;
    }
    void decode(const std::vector<uint16_t>& f, uint16_t config = 0x200F, const int16_t* marks = nullptr) {
        info(f);
        for (int b = 0; b < 6; ++b) {
            double* ptr[6];
            int16_t strides[6] = {1, 1, 1, 1, 1, 1};
            for (int p = 0; p < 6; ++p) ptr[p] = out[p] + b * 256;
            BlockParams bp;
            bp.frame = f.data();
            bp.frameWords = uint32_t(f.size());
            bp.outputs = ptr;
            bp.strides = strides;
            bp.configuration = config;
            bp.blockNumber = uint16_t(b);
            CommandRecord rec;
            rec.command = mrv::ac3::kCmdDecodeBlock;
            rec.argument = marks != nullptr ? marks[b] : 0;
            rec.params = &bp;
            mrv::ac3::runAc3Command(core, &rec);
            status[b] = rec.status;
        }
    }
};

double maxDiff(const double* a, const std::vector<double>& b) {
    double m = 0;
    for (size_t i = 0; i < b.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

constexpr int L = 0, C = 1, R = 2;
const double kUnity[6] = {1, 1, 1, 1, 1, 1};

TEST(Ac3Frames, LongAndSwitchedBlocksFollowTheTransformsDefinition) {
    WriterFrame fr;
    randomMantissas(fr, 1);
    fr.blk[1].blksw[0] = 1; // long -> short -> long on the left
    fr.blk[2].blksw[0] = 1;
    fr.blk[4].blksw[1] = 1;
    CoreRun run;
    run.decode(writeFrame(fr));
    for (int b = 0; b < 6; ++b) EXPECT_EQ(run.status[b], 0);
    EXPECT_LT(maxDiff(run.out[L], expected(fr, 0, kUnity)), 1e-9);
    EXPECT_LT(maxDiff(run.out[R], expected(fr, 1, kUnity)), 1e-9);
    for (int n = 0; n < 1536; ++n) EXPECT_EQ(run.out[C][n], 0.0);
}

// dynrng codes give 2^(X+1) (32+Y) / 64; dialnorm d gives 2^-((31-d)/6).
TEST(Ac3Frames, DynamicRangeWordsAndDialogueLevelScaleTheBlocks) {
    struct Case {
        int dynrng, dialnorm;
        double gain;
    } cases[] = {{0x20, 31, 2.0}, {-32, 31, 0.5}, {0x3F, 31, 3.9375}, {-128, 31, 1.0 / 16}, {0, 25, 0.5}, {0, 0, 1.0}, {0x20, 19, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dynrng);
        WriterFrame fr;
        randomMantissas(fr, 2);
        fr.dialnorm = c.dialnorm;
        fr.blk[2].dynrng = c.dynrng; // holds for blocks 2..5
        double gains[6];
        for (int b = 0; b < 6; ++b) gains[b] = b < 2 ? std::pow(2.0, -(31 - (c.dialnorm ? c.dialnorm : 31)) / 6.0) : c.gain;
        CoreRun run;
        run.decode(writeFrame(fr));
        EXPECT_LT(maxDiff(run.out[L], expected(fr, 0, gains)), 1e-8);
    }
}

TEST(Ac3Frames, DeltaBitAllocationIsReadAndBoundedByTheLastBand) {
    WriterFrame fr;
    randomMantissas(fr, 3);
    fr.blk[0].delta = {3, 5, 7, 10, 2, 0}; // bands 3-7 raised, 18-19 lowered
    fr.blk[3].delta = {0, 15, 6, 31, 8, 6}; // bands 46-53: past the last band
    CoreRun run;
    run.decode(writeFrame(fr));
    const int16_t want[6] = {0, 0, 0, 2, 2, 2};
    for (int b = 0; b < 6; ++b) EXPECT_EQ(run.status[b], want[b]) << b;
    // Blocks 0-2 decode exactly: every bin keeps 16-bit mantissas.
    std::vector<double> ref = expected(fr, 0, kUnity);
    ref.resize(768);
    EXPECT_LT(maxDiff(run.out[L], ref), 1e-9);
    // The broken frame mutes; the next frame decodes normally.
    WriterFrame next;
    randomMantissas(next, 4);
    run.decode(writeFrame(next));
    for (int b = 0; b < 6; ++b) EXPECT_EQ(run.status[b], 0);
}

// Dual mono: channel 1 at left, channel 2 at right with its own dialogue
// level; choice 1 puts channel 1 alone at the centre of a three-front output,
// and at half level on both sides of a stereo one.
TEST(Ac3Frames, DualMonoFollowsTheChoice) {
    WriterFrame fr;
    fr.acmod = 0;
    fr.dialnorm2 = 25;
    randomMantissas(fr, 5);
    const std::vector<uint16_t> f = writeFrame(fr);
    const double half[6] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
    {
        CoreRun run;
        run.decode(f, 0x200F);
        EXPECT_LT(maxDiff(run.out[L], expected(fr, 0, kUnity)), 1e-9);
        EXPECT_LT(maxDiff(run.out[R], expected(fr, 1, half)), 1e-9);
    }
    {
        CoreRun run;
        run.decode(f, 0x210F);
        EXPECT_LT(maxDiff(run.out[C], expected(fr, 0, kUnity)), 1e-9);
        for (int n = 0; n < 1536; ++n) EXPECT_EQ(run.out[L][n], 0.0);
    }
    {
        CoreRun run;
        run.decode(f, 0x2902); // stereo output, kept Lo/Ro by stereo choice 2, dual-mono choice 1
        EXPECT_LT(maxDiff(run.out[L], expected(fr, 0, half)), 1e-9);
        EXPECT_LT(maxDiff(run.out[R], expected(fr, 0, half)), 1e-9);
    }
}

TEST(Ac3Frames, ErrorMarksRepeatOrMuteTheRestOfTheFrame) {
    WriterFrame fr;
    randomMantissas(fr, 6);
    const std::vector<uint16_t> f = writeFrame(fr);
    struct Case {
        int16_t marks[6];
        int16_t want[6];
    } cases[] = {
        {{0, 0, 1, 0, 0, 0}, {0, 0, 1, 1, 1, 1}},
        {{-1, 0, 0, 0, 0, 0}, {2, 2, 2, 2, 2, 2}},
        {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        CoreRun run;
        run.decode(f, 0x200F, c.marks);
        for (int b = 0; b < 6; ++b) EXPECT_EQ(run.status[b], c.want[b]) << b;
        run.decode(f);
        for (int b = 0; b < 6; ++b) EXPECT_EQ(run.status[b], 0) << "next frame, block " << b;
    }
    // A repeated block windows the previous block's transform output again.
    CoreRun run;
    const int16_t marks[6] = {0, 0, 1, 0, 0, 0};
    run.decode(f, 0x200F, marks);
    WriterFrame rep = fr;
    for (int b = 2; b < 6; ++b) std::copy(std::begin(fr.blk[1].mant[0]), std::end(fr.blk[1].mant[0]), rep.blk[b].mant[0]);
    EXPECT_LT(maxDiff(run.out[L], expected(rep, 0, kUnity)), 1e-9);
}

TEST(Ac3Frames, ExponentStrategyReusedInBlockZeroMutesTheFrame) {
    WriterFrame fr;
    randomMantissas(fr, 7);
    fr.blk[0].reuseExponents = true;
    CoreRun run;
    run.decode(writeFrame(fr));
    for (int b = 0; b < 6; ++b) EXPECT_EQ(run.status[b], 2);
    for (int n = 0; n < 1536; ++n) EXPECT_EQ(run.out[L][n], 0.0);
    WriterFrame next;
    randomMantissas(next, 8);
    run.decode(writeFrame(next));
    for (int b = 0; b < 6; ++b) EXPECT_EQ(run.status[b], 0);
}

// The low-sample-rate streams (bsid 9, 10) and the alternate syntax (bsid 6)
// decode; a bsid above 10 mutes every block with status 3.
TEST(Ac3Frames, BitStreamIdsAcceptedAndRefused) {
    struct Case {
        int bsid;
        int16_t status;
    } cases[] = {{6, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 3}, {31, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bsid);
        WriterFrame fr;
        fr.bsid = c.bsid;
        randomMantissas(fr, 12);
        std::vector<uint16_t> f = writeFrame(fr);
        // bsid 6 reads xbsi1e and xbsi2e where the others read the two time
        // code flags: all clear, the same bits.
        CoreRun run;
        run.decode(f);
        for (int b = 0; b < 6; ++b) EXPECT_EQ(run.status[b], c.status) << b;
        if (c.status == 0) {
            EXPECT_LT(maxDiff(run.out[L], expected(fr, 0, kUnity)), 1e-9);
        } else {
            for (int n = 0; n < 1536; ++n) ASSERT_EQ(run.out[L][n], 0.0);
        }
    }
}

TEST(Ac3Frames, FrameInformationStatusTable) {
    struct Case {
        const char* what;
        int status;
    } cases[] = {{"intact", 0}, {"sync", 1}, {"fscod 3", 2}, {"frmsizecod 40", 3}, {"bsid 12", 4}, {"bsid 12, fscod 3", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint16_t> f = writeFrame(WriterFrame{});
        const std::string w = c.what;
        if (w == "sync") f[0] = 0x0B78;
        if (w.find("fscod 3") != std::string::npos) f[2] = uint16_t(f[2] | 0xC000);
        if (w == "frmsizecod 40") f[2] = uint16_t((f[2] & 0xC0FF) | 40 << 8);
        if (w.find("bsid 12") != std::string::npos) f[2] = uint16_t((f[2] & 0xFF07) | 12 << 3);
        CoreRun run;
        EXPECT_EQ(run.info(f), c.status);
        // The engine gives the same status and plays the frame as silence; a
        // payload without the sync word is not even collected.
        mrv::CAC3DecoderEngine* e = mrv::createAc3DecoderEngine(48000, 6);
        ASSERT_NE(e, nullptr);
        std::vector<uint32_t> in = burst(f);
        std::vector<int16_t> out(in.size() * 6);
        e->Process(in.data(), unsigned(in.size() * 4), out.data(), nullptr, nullptr);
        if (c.status != 1) {
            EXPECT_EQ(e->lastFrameStatus, c.status);
        }
        EXPECT_EQ(e->frameDecoded, c.status == 0 ? 1 : 0);
        for (size_t i = 0; i < out.size() && c.status != 0; ++i) ASSERT_EQ(out[i], 0);
        delete e;
    }
}

// The frame checks: crc1 guards the first 5/8 (all six blocks marked), crc2
// the rest (blocks 2-5); a bad frame is concealed and the next one is clean.
TEST(Ac3Frames, CrcMarksThroughTheEngine) {
    WriterFrame fr;
    randomMantissas(fr, 9);
    const std::vector<uint16_t> good = writeFrame(fr);
    struct Case {
        size_t word;
        uint16_t crc0, crcBlocks[6];
    } cases[] = {{0, 0, {0, 0, 0, 0, 0, 0}}, {100, 1, {1, 1, 1, 1, 1, 1}}, {1000, 0, {0, 0, 1, 1, 1, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        std::vector<uint16_t> bad = good;
        if (c.word != 0) bad[c.word] ^= 0x0100;
        mrv::CAC3DecoderEngine* e = mrv::createAc3DecoderEngine(48000, 6);
        ASSERT_NE(e, nullptr);
        std::vector<int16_t> out(1536 * 6);
        std::vector<uint32_t> in = burst(bad);
        e->Process(in.data(), unsigned(in.size() * 4), out.data(), nullptr, nullptr);
        EXPECT_EQ(e->lastCrc[0] != 0, c.crc0 != 0);
        for (int b = 0; b < 6; ++b) EXPECT_EQ(e->lastBlockStatus[b], c.crcBlocks[b]) << b;
        in = burst(good);
        e->Process(in.data(), unsigned(in.size() * 4), out.data(), nullptr, nullptr);
        EXPECT_EQ(e->lastCrc[0], 0);
        EXPECT_EQ(e->lastCrc[1], 0);
        for (int b = 0; b < 6; ++b) EXPECT_EQ(e->lastBlockStatus[b], 0);
        delete e;
    }
}

TEST(Ac3Engine, FactoryAndInit) {
    EXPECT_EQ(mrv::createAc3DecoderEngine(44100, 6), nullptr);
    EXPECT_EQ(mrv::createAc3DecoderEngine(48000, 7), nullptr);
    mrv::CAC3DecoderEngine* e = mrv::createAc3DecoderEngine(48000, 8);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Init(48000, 7), 0);
    EXPECT_EQ(e->Init(22050, 6), 0);
    EXPECT_EQ(e->Init(44100, 6), 1);
    EXPECT_EQ(e->frameBufferBytes, 2788u);
    delete e;
}

// One output frame per input frame, silence until a frame is decoded; the
// Pc word's data type decides, the bit-stream mode above it does not.
TEST(Ac3Engine, ScanCollectsBurstsAndSkipsOtherData) {
    WriterFrame fr;
    randomMantissas(fr, 10);
    const std::vector<uint16_t> f = writeFrame(fr);
    struct Case {
        const char* what;
        uint16_t pc;
        bool decoded;
    } cases[] = {{"AC-3", 1, true}, {"AC-3, bsmod 7", 0x0701, true}, {"data type 2", 2, false}, {"zeros", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mrv::CAC3DecoderEngine* e = mrv::createAc3DecoderEngine(48000, 6);
        ASSERT_NE(e, nullptr);
        std::vector<uint32_t> in = c.pc == 0 ? std::vector<uint32_t>(1536, 0) : burst(f, c.pc);
        const std::vector<uint32_t> second = burst(f, 1);
        in.insert(in.end(), second.begin(), second.end());
        std::vector<int16_t> out(in.size() * 6, 0x5555);
        // In odd pieces, so a payload is split across calls.
        for (size_t pos = 0; pos < in.size(); pos += 333) {
            const size_t n = std::min<size_t>(333, in.size() - pos);
            EXPECT_EQ(e->Process(in.data() + pos, unsigned(n * 4), out.data() + pos * 6, nullptr, nullptr), 1);
        }
        // Everything up to the end of the first payload is silence, then the
        // first frame plays (or silence stays when it was not AC-3).
        const size_t start = 2 + f.size() / 2;
        for (size_t i = 0; i < start * 6; ++i) ASSERT_EQ(out[i], 0);
        bool sound = false;
        for (size_t i = start * 6; i < 1536 * 6; ++i) sound |= out[i] != 0;
        EXPECT_EQ(sound, c.decoded);
        EXPECT_EQ(e->frameDecoded, 1);
        delete e;
    }
}

// Lengths from the stream are bounded: a Pd larger than the frame buffer
// collects no more than the buffer, and a frame copy goes out only when the
// caller's buffer holds it.
TEST(Ac3Engine, HostileLengthsStayInTheirBuffers) {
    WriterFrame fr;
    randomMantissas(fr, 11);
    std::vector<uint16_t> f = writeFrame(fr);
    std::vector<uint32_t> in = burst(f);
    in[1] = 1u | 0xFFFFu << 16; // Pd claims 8191 bytes
    mrv::CAC3DecoderEngine* e = mrv::createAc3DecoderEngine(48000, 6);
    ASSERT_NE(e, nullptr);
    std::vector<int16_t> out(in.size() * 6);
    std::vector<uint8_t> copy(100, 0xAB);
    int copyBytes = int(copy.size());
    e->Process(in.data(), unsigned(in.size() * 4), out.data(), copy.data(), &copyBytes);
    EXPECT_EQ(e->payloadBytes, e->frameBufferBytes);
    EXPECT_EQ(copyBytes, 0);
    for (uint8_t b : copy) ASSERT_EQ(b, 0xAB);
    std::vector<uint8_t> big(6000);
    copyBytes = int(big.size());
    std::vector<uint32_t> in2 = burst(f);
    e->Process(in2.data(), unsigned(in2.size() * 4), nullptr, big.data(), &copyBytes);
    EXPECT_EQ(copyBytes, int(e->frameBufferBytes));
    EXPECT_EQ(0, std::memcmp(big.data(), f.data(), f.size() * 2));
    delete e;
}

} // namespace
