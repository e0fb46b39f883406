// Frames from the test's own writer, decoded through the core's commands and
// through the engine, against the transform's defining formula.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "audio/effects/ac3/ac3.h"
#include "audio/effects/ac3/ac3_core.h"
#include "audio/effects/ac3/tests/ac3_frame_writer.h"
#include "audio/effects/ac3/tests/ac3_test_support.h"

namespace {

using namespace ac3test;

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

// One block's 512 unwindowed samples by definition from its 256
// coefficients: one 512-point transform, or two 256-point ones (even
// coefficients with phase term 0 for the first half, odd coefficients with
// phase term (2k+1) pi / 2 for the second).
std::vector<double> directTransform(const std::vector<double>& X, bool shortBlocks) {
    std::vector<double> s(512, 0.0);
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

// Output of a run of blocks (no block before the first) from each block's
// coefficients: transform, window, overlap-add with A/52's factor 2.
std::vector<double> synthesise(const std::vector<std::vector<double>>& blocks, const std::vector<bool>& shortBlocks) {
    static const std::vector<double> w = kbd();
    std::vector<double> out(256 * blocks.size()), prev(512, 0.0);
    for (size_t b = 0; b < blocks.size(); ++b) {
        const std::vector<double> s = directTransform(blocks[b], shortBlocks[b]);
        for (int n = 0; n < 256; ++n) out[b * 256 + n] = -2.0 * (w[n] * s[n] + w[255 - n] * prev[256 + n]);
        prev = s;
    }
    return out;
}

// Expected output of channel ch for the frame's six blocks (no earlier
// frame), gains per block.
std::vector<double> expected(const WriterFrame& fr, int ch, const double* gain) {
    std::vector<std::vector<double>> blocks(6, std::vector<double>(256, 0.0));
    std::vector<bool> shortBlocks(6);
    for (int b = 0; b < 6; ++b) {
        for (int k = 0; k < kBins; ++k) blocks[b][k] = fr.blk[b].mant[ch][k] / 32768.0 * gain[b];
        shortBlocks[b] = fr.blk[b].blksw[ch] != 0;
    }
    return synthesise(blocks, shortBlocks);
}

void randomMantissas(WriterFrame& fr, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> u(-300, 300);
    for (auto& b : fr.blk)
        for (auto& ch : b.mant)
            for (int16_t& m : ch) m = int16_t(u(rng));
}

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

// ---- Phase correction from the skip field ----

// F(m, ch): by acmod 2..7 and output mode m 0..6, the rows used with
// surmixlev 2 for acmod 4..7, and the channels (stream order, bit ch) that
// each mode corrects.
const double kPhaseF[6][7] = {
    {0, 1.0, 0, 0, 0, 0, 0},
    {0.611282, 1.0, 0.577852, 0, 0.577852, 0, 0.577852},
    {0.633795, 1.0, 0.511944, 0.511944, 0, 0, 0},
    {0.805288, 1.0, 0.731344, 0.404238, 0.472722, 0, 0.472722},
    {0.811531, 1.0, 0.474093, 0.474093, 0.525907, 0.525907, 0},
    {0.889881, 1.0, 0.670906, 0.408953, 0.432121, 0.453469, 0.410774},
};
const double kPhaseFSurmix2[4][7] = {
    {0.958144, 1.0, 0, 0, 0, 0, 0},
    {0.98448, 1.0, 0.577852, 0, 0.577852, 0, 0.577852},
    {1.0, 1.0, 0, 0, 1.0, 1.0, 0},
    {1.0, 1.0, 0.577852, 0, 0.607919, 0.637986, 0.577852},
};
const uint8_t kPhaseChannels[6][7] = {
    {0, 0x03, 0, 0, 0, 0, 0},
    {0x07, 0x07, 0x07, 0, 0x07, 0, 0x07},
    {0x07, 0x07, 0x07, 0x07, 0, 0, 0},
    {0x0F, 0x0F, 0x0F, 0x0D, 0x07, 0, 0x07},
    {0x0F, 0x0F, 0x0F, 0x0F, 0x0C, 0x0C, 0},
    {0x1F, 0x1F, 0x1F, 0x1D, 0x1F, 0x18, 0x07},
};

double phaseF(int m, int acmod, int surmixlev, int ch) {
    if (m == 7 || acmod < 2 || ((kPhaseChannels[acmod - 2][m] >> ch) & 1) == 0) return 0.0;
    return surmixlev == 2 && acmod >= 4 ? kPhaseFSurmix2[acmod - 4][m] : kPhaseF[acmod - 2][m];
}

// 2^((15 - G) / 12), G = 15 + R(i F(outmod)) - R(i F(phsoutmod)), R rounding
// halves up.
double phaseFactor(int index, int outmod, int phsoutmod, int acmod, int surmixlev, int ch) {
    auto nearest = [](double v) { return std::floor(v + 0.5); };
    const double G = 15 + nearest(index * phaseF(outmod, acmod, surmixlev, ch)) -
                     nearest(index * phaseF(phsoutmod, acmod, surmixlev, ch));
    return std::pow(2.0, (15 - G) / 12.0);
}

// A phase-correction record as a skip field: phscore, phsoutmod, phscorstr,
// the indices, then `pad` bytes of ones that must be skipped unread.
std::vector<uint8_t> phaseRecord(bool phscore, int phsoutmod, const std::vector<int>& indices, int pad = 0) {
    BitWriter w;
    w.put(phscore, 1);
    if (phscore) {
        w.put(uint32_t(phsoutmod), 3);
        w.put(indices.size() > 1, 1); // phscorstr
        for (int i : indices) w.put(uint32_t(i), 4);
    }
    if (w.bit % 8 != 0) w.put(0xFF, int(8 - w.bit % 8));
    for (int i = 0; i < pad; ++i) w.put(0xFF, 8);
    return w.bytes;
}

// The frame's coupling coordinate of channel ch in band bnd (mstrcplco 0).
double coordinate(uint8_t code) {
    const int e = code >> 4, m = code & 15;
    return std::ldexp(e == 15 ? m / 16.0 : (m + 16) / 32.0, -e);
}

// A coupled frame with random mantissas, per-channel coordinates and (for
// four or more channels) exponents sent in block 0 only, to fit the frame.
WriterFrame coupledFrame(int acmod, unsigned seed) {
    WriterFrame fr;
    fr.acmod = acmod;
    fr.cpl.on = true;
    randomMantissas(fr, seed);
    std::mt19937 rng(seed + 100);
    std::uniform_int_distribution<int> u(-300, 300), code(0x20, 0x2F);
    for (int b = 0; b < 6; ++b) {
        WriterBlock& k = fr.blk[b];
        for (int bin = fr.cpl.start(); bin < fr.cpl.end(); ++bin) k.cplMant[bin] = int16_t(u(rng));
        for (auto& ch : k.cplco)
            for (uint8_t& c : ch) c = uint8_t(code(rng));
        k.newCoordinates = b == 3; // new ones halfway
        k.reuseExponents = b > 0 && kChannelsOf[acmod] > 3;
    }
    return fr;
}

// Coefficients of output position pos for the frame's block b: each stream
// channel's own bins, and its coupled bins from the coupling mantissas, the
// coordinate (x 8) and the phase factor of the band, mixed by `mix` (rows
// output position, columns stream channel).
std::vector<double> blockCoefficients(const WriterFrame& fr, int b, int pos, const double mix[6][5],
                                      const std::function<double(int ch, int bnd)>& factor) {
    std::vector<double> X(256, 0.0);
    int coBlock = 0;
    for (int i = 0; i <= b; ++i)
        if (i == 0 || fr.blk[i].newCoordinates) coBlock = i;
    for (int ch = 0; ch < kChannelsOf[fr.acmod]; ++ch) {
        const double m = mix[pos][ch];
        if (m == 0.0) continue;
        for (int bin = 0; bin < fr.cpl.start(); ++bin) X[bin] += m * fr.blk[b].mant[ch][bin] / 32768.0;
        for (int bin = fr.cpl.start(); bin < fr.cpl.end(); ++bin) {
            const int bnd = fr.cpl.bandOf((bin - fr.cpl.start()) / 12);
            const double co = coordinate(fr.blk[coBlock].cplco[ch][bnd]) * factor(ch, bnd);
            X[bin] += m * fr.blk[b].cplMant[bin] / 32768.0 * co * 8.0;
        }
    }
    return X;
}

// Coupling coordinates are corrected by the record's indices for the
// difference between the output mode in use and the mode the record names,
// per band, for the channels each mode takes in; the record holds for the
// rest of the frame and leaves with it; a skip field is skipped past its
// record, and wholly without coupling.
TEST(Ac3Frames, PhaseCorrectionScalesTheCouplingCoordinates) {
    constexpr double c1 = 0.594603557; // cmixlev 1
    struct Case {
        const char* what;
        int acmod, cmixlev, surmixlev;
        int bndstrc2; // third sub-band joined to the second
        uint16_t config;
        int outmod;
        int phsoutmod;
        std::vector<int> written; // indices as sent: one, or one per band
        std::vector<int> band;    // the index of each band
        std::vector<std::vector<double>> mix; // {output position, stream channel, coefficient}
    } cases[] = {
        {"2/0 to 3/2, record for a mono output, a band per index, the third sub-band joined", 2, 0, 0, 1, 0x200F, 7, 1,
         {12, 5}, {12, 5}, {{0, 0, 1}, {2, 1, 1}}},
        {"3/0 to Lo/Ro, record for Lt/Rt, one index", 3, 1, 0, 0, 0x2802, 2, 0, {9}, {9, 9, 9},
         {{0, 0, 1}, {0, 1, c1}, {2, 2, 1}, {2, 1, c1}}},
        {"2/1 with surmixlev 2: its own rows", 4, 0, 2, 0, 0x2004, 4, 0, {15, 7, 3}, {15, 7, 3},
         {{0, 0, 1}, {2, 1, 1}, {3, 2, 1}}},
        {"2/1 with surmixlev 1", 4, 0, 1, 0, 0x2004, 4, 2, {15, 7, 3}, {15, 7, 3}, {{0, 0, 1}, {2, 1, 1}, {3, 2, 1}}},
        {"2/2: a record for one surround output corrects the surrounds only", 6, 0, 0, 0, 0x2006, 6, 4, {11},
         {11, 11, 11}, {{0, 0, 1}, {2, 1, 1}, {3, 2, 1}, {4, 3, 1}}},
        {"a record naming 3/2 still corrects for the mono output in use", 2, 0, 0, 0, 0x2001, 1, 7, {6}, {6, 6, 6},
         {{1, 0, 0.5}, {1, 1, 0.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriterFrame fr = coupledFrame(c.acmod, 21);
        fr.cmixlev = c.cmixlev;
        fr.surmixlev = c.surmixlev;
        fr.cpl.bndstrc[2] = c.bndstrc2;
        ASSERT_EQ(fr.cpl.bands(), int(c.band.size()));
        fr.blk[0].skip = phaseRecord(true, c.phsoutmod, c.written, 2);
        double mix[6][5] = {};
        for (const auto& m : c.mix) mix[int(m[0])][int(m[1])] = m[2];
        auto factor = [&](int ch, int bnd) {
            return phaseFactor(c.band[bnd], c.outmod, c.phsoutmod, c.acmod, c.surmixlev, ch);
        };
        // The record changes something in every case.
        bool changes = false;
        for (int ch = 0; ch < kChannelsOf[c.acmod]; ++ch)
            for (int bnd = 0; bnd < fr.cpl.bands(); ++bnd) changes |= factor(ch, bnd) != 1.0;
        ASSERT_TRUE(changes);

        CoreRun run;
        run.decode(writeFrame(fr), c.config);
        for (int b = 0; b < 6; ++b) ASSERT_EQ(run.status[b], 0) << b;
        for (int pos = 0; pos < 6; ++pos) {
            std::vector<std::vector<double>> blocks;
            for (int b = 0; b < 6; ++b) blocks.push_back(blockCoefficients(fr, b, pos, mix, factor));
            EXPECT_LT(maxDiff(run.out[pos], synthesise(blocks, std::vector<bool>(6, false))), 1e-9) << "position " << pos;
        }
    }

    // Over two frames: the record of block 0 holds while a field without
    // one (phscore 0) passes, a new record at block 4 replaces it, and the
    // next frame starts uncorrected.
    WriterFrame first = coupledFrame(2, 22), second = coupledFrame(2, 23);
    first.blk[0].skip = phaseRecord(true, 1, {12});
    first.blk[2].skip = phaseRecord(false, 0, {}, 3);
    first.blk[4].skip = phaseRecord(true, 1, {6});
    const double mix[6][5] = {{1, 0}, {}, {0, 1}};
    CoreRun run;
    run.decode(writeFrame(first));
    double firstOut[6][1536];
    std::memcpy(firstOut, run.out, sizeof(firstOut));
    run.decode(writeFrame(second));
    for (int pos : {0, 2}) {
        std::vector<std::vector<double>> blocks;
        for (int b = 0; b < 12; ++b) {
            const WriterFrame& fr = b < 6 ? first : second;
            const double f = b < 4 ? 2.0 : (b < 6 ? std::sqrt(2.0) : 1.0); // G = 15 - 12, then 15 - 6
            blocks.push_back(blockCoefficients(fr, b % 6, pos, mix, [f](int, int) { return f; }));
        }
        const std::vector<double> want = synthesise(blocks, std::vector<bool>(12, false));
        EXPECT_LT(maxDiff(firstOut[pos], std::vector<double>(want.begin(), want.begin() + 1536)), 1e-9) << pos;
        EXPECT_LT(maxDiff(run.out[pos], std::vector<double>(want.begin() + 1536, want.end())), 1e-9) << pos;
    }

    // Without coupling the whole field is skipped, whatever it holds.
    WriterFrame plain;
    randomMantissas(plain, 24);
    plain.blk[1].skip = phaseRecord(true, 1, {15, 15, 15}, 4);
    CoreRun uncoupled;
    uncoupled.decode(writeFrame(plain));
    for (int b = 0; b < 6; ++b) EXPECT_EQ(uncoupled.status[b], 0);
    EXPECT_LT(maxDiff(uncoupled.out[L], expected(plain, 0, kUnity)), 1e-9);
    EXPECT_LT(maxDiff(uncoupled.out[R], expected(plain, 1, kUnity)), 1e-9);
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
