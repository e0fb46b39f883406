// Streams made by an independent encoder (ffmpeg, at test time) decode back
// to the encoder's input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include "audio/effects/ac3/ac3_core.h"
#include "audio/effects/ac3/tests/ac3_test_support.h"

namespace {

using namespace ac3test;

// The bound: the inputs are a few steady tones well inside the encoded
// bandwidth, so at these rates the encoder gives their bins many mantissa
// bits and leaves the rest near silence; what it loses is its quantisation
// noise, measured here at 60-81 dB (39-49 dB at 128 kb/s stereo, where few
// bits and coupling leave more). The bounds, 50 dB and 30 dB, sit well above
// what a decoding fault leaves: one exponent off by one in a band, a
// coefficient scaled by 2 or a transform sign slip puts a channel near or
// below 20 dB, a misread field makes noise of it (below 0 dB).
struct StreamCase {
    const char* file;
    int channels;
    double minSnr;
    bool coupled;
};
const StreamCase kCases[] = {
    {"s2_128_cpl0.spdif", 2, 30.0, false}, {"s2_128_cpl1.spdif", 2, 30.0, true},
    {"s2_192_cpl0.spdif", 2, 50.0, false}, {"s2_192_cpl1.spdif", 2, 50.0, true},
    {"s2_384_cpl0.spdif", 2, 50.0, false}, {"s2_384_cpl1.spdif", 2, 50.0, true},
    {"s6_256_cpl0.spdif", 6, 50.0, false}, {"s6_256_cpl1.spdif", 6, 50.0, true},
    {"s6_448_cpl0.spdif", 6, 50.0, false}, {"s6_448_cpl1.spdif", 6, 50.0, true},
};

TEST(Ac3Streams, DecodedPcmMatchesTheEncodersInput) {
    if (streamDir().empty()) GTEST_SKIP() << "no generated streams (MRV_AC3_STREAMS)";
    const auto in2 = readFile<int16_t>(streamDir() + "/in2.raw");
    const auto in6 = readFile<int16_t>(streamDir() + "/in6.raw");
    if (in2.empty() || in6.empty()) GTEST_SKIP() << "ffmpeg made no streams";
    for (const StreamCase& c : kCases) {
        SCOPED_TRACE(c.file);
        const auto bursts = readFile<uint32_t>(streamDir() + "/" + c.file);
        ASSERT_FALSE(bursts.empty());
        mrv::CAC3DecoderEngine* e = mrv::createAc3DecoderEngine(48000, 6);
        ASSERT_NE(e, nullptr);
        const auto out = decodeAll(e, bursts);
        // Engine order L R C LFE Ls Rs is the encoder's 5.1 order; stereo is L R.
        const std::vector<int> map = c.channels == 2 ? std::vector<int>{0, 1} : std::vector<int>{0, 1, 2, 3, 4, 5};
        int lag = 0;
        const auto snr = snrAfterDelay(c.channels == 2 ? in2 : in6, c.channels, out, 6, map, 4000, &lag);
        for (int ch = 0; ch < c.channels; ++ch) EXPECT_GE(snr[ch], c.minSnr) << "channel " << ch << " lag " << lag;
        // Coupling, and rematrixing in 2/0, were really exercised (or not).
        EXPECT_EQ(e->core->coupledBlocks > 0, c.coupled);
        // A 2/0 stream is rematrixed and leaves centre, LFE and surrounds silent.
        if (c.channels == 2) {
            EXPECT_GT(e->core->rematrixedBlocks, 0u);
            int16_t peak = 0;
            for (size_t i = 0; i < out.size(); i += 6)
                for (int ch = 2; ch < 6; ++ch) peak = std::max<int16_t>(peak, int16_t(std::abs(out[i + ch])));
            EXPECT_EQ(peak, 0);
        }
        delete e;
    }
}

// The AC-3 frames carried by a stream of IEC 61937 bursts.
std::vector<std::vector<uint16_t>> framesOf(const std::vector<uint32_t>& bursts) {
    std::vector<std::vector<uint16_t>> frames;
    for (size_t i = 0; i + 2 < bursts.size(); ++i) {
        if (bursts[i] != 0x4E1FF872u || (bursts[i + 1] & 0x1F) != 1) continue;
        const size_t words = (bursts[i + 1] >> 16) / 16;
        if (i + 2 + (words + 1) / 2 > bursts.size()) break;
        std::vector<uint16_t> f(words);
        for (size_t k = 0; k < words; ++k) f[k] = uint16_t(k % 2 ? bursts[i + 2 + k / 2] >> 16 : bursts[i + 2 + k / 2]);
        frames.push_back(std::move(f));
        i += 1 + (words + 1) / 2;
    }
    return frames;
}

// The tone at `hz` in x[from .. from + n) at 48 kHz as amplitude and phase,
// by a Hann-windowed DFT (the other tones lie hundreds of bins away).
std::complex<double> tone(const std::vector<double>& x, size_t from, size_t n, double hz) {
    const double pi = 3.14159265358979323846;
    std::complex<double> sum = 0;
    double wsum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * pi * double(i) / double(n));
        sum += w * x[from + i] * std::polar(1.0, -2 * pi * hz * double(from + i) / 48000.0);
        wsum += w;
    }
    return 2.0 * sum / wsum;
}

// A 3/2+LFE stream with its own centre and surround mix levels (and one
// with the extended bit-stream information's Lt/Rt and Lo/Ro levels),
// decoded to a two-channel or mono output: each input channel's tone
// reaches each output at the coefficient of the downmix equations.
TEST(Ac3Streams, DownmixesGiveEachChannelItsMixLevel) {
    if (streamDir().empty()) GTEST_SKIP() << "no generated streams (MRV_AC3_STREAMS)";
    constexpr int L = 0, C = 1, R = 2, LS = 3, RS = 4, LFE = 5;
    // The tone of each input position in in6.raw (5.1: L R C LFE Ls Rs).
    struct Tone {
        int pos;
        double hz, amplitude;
    } tones[] = {{L, 441.7, 0.25}, {R, 553.1, 0.25}, {C, 663.2, 0.25}, {LFE, 47.3, 0.30}, {LS, 771.9, 0.25}, {RS, 883.3, 0.25}};
    struct Coef {
        int out, in;
        double c;
    };
    const double k707 = 0.707106781, c595 = 0.594603557;
    struct Case {
        const char* what;
        const char* file;
        uint16_t config;
        std::vector<int> outputs;
        std::vector<Coef> mix; // every other coefficient is 0
    } cases[] = {
        {"centre 0.595, surround 0.707, Lo/Ro", "mix_c1_s0.spdif", 0x2802, {L, R},
         {{L, L, 1}, {L, C, c595}, {L, LS, k707}, {R, R, 1}, {R, C, c595}, {R, RS, k707}}},
        {"centre 0.707, surround 0.5, Lo/Ro", "mix_c0_s1.spdif", 0x2802, {L, R},
         {{L, L, 1}, {L, C, k707}, {L, LS, 0.5}, {R, R, 1}, {R, C, k707}, {R, RS, 0.5}}},
        {"centre 0.595, surround 0.707, Lt/Rt ignores both", "mix_c1_s0.spdif", 0x2002, {L, R},
         {{L, L, 1}, {L, C, k707}, {L, LS, -k707}, {L, RS, -k707}, {R, R, 1}, {R, C, k707}, {R, LS, k707}, {R, RS, k707}}},
        {"centre 0.595, surround 0.707, mono", "mix_c1_s0.spdif", 0x2001, {C},
         {{C, L, 0.5}, {C, R, 0.5}, {C, C, 0.5 * c595}, {C, LS, 0.5 * k707}, {C, RS, 0.5 * k707}}},
        // Lo/Ro levels 0.841 and 0.595 normalised by g = 0.841 (the Lo/Ro
        // centre code); the stream's own levels (0.5, 0) are not used.
        {"extended bsi, Lo/Ro preferred", "mix_c2_s2_x.spdif", 0x2002, {L, R},
         {{L, L, 0.840896415}, {L, C, 0.840896415 * 0.840896415}, {L, LS, 0.840896415 * c595},
          {R, R, 0.840896415}, {R, C, 0.840896415 * 0.840896415}, {R, RS, 0.840896415 * c595}}},
        // Lt/Rt levels 1.0 and 0.707, normalised by g = 0.707.
        {"extended bsi, Lt/Rt chosen", "mix_c2_s2_x.spdif", 0x2402, {L, R},
         {{L, L, k707}, {L, C, k707}, {L, LS, -0.5}, {L, RS, -0.5}, {R, R, k707}, {R, C, k707}, {R, LS, 0.5}, {R, RS, 0.5}}},
        {"centre 0.5, surround 0, mono", "mix_c2_s2_x.spdif", 0x2001, {C}, {{C, L, 0.5}, {C, R, 0.5}, {C, C, 0.25}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bursts = readFile<uint32_t>(streamDir() + "/" + c.file);
        if (bursts.empty()) GTEST_SKIP() << "ffmpeg made no streams";
        const auto frames = framesOf(bursts);
        ASSERT_GT(frames.size(), size_t(80));
        std::vector<double> out[6];
        CoreRun run;
        for (const auto& f : frames) {
            run.decode(f, c.config);
            for (int b = 0; b < 6; ++b) ASSERT_EQ(run.status[b], 0);
            for (int pos = 0; pos < 6; ++pos) out[pos].insert(out[pos].end(), run.out[pos], run.out[pos] + 1536);
        }
        double want[6][6] = {};
        for (const Coef& k : c.mix) want[k.out][k.in] = k.c;
        for (int pos = 0; pos < 6; ++pos) {
            const bool used = std::find(c.outputs.begin(), c.outputs.end(), pos) != c.outputs.end();
            if (!used) {
                for (double v : out[pos]) ASSERT_EQ(v, 0.0) << "output " << pos;
                continue;
            }
            for (const Tone& t : tones) {
                const double share = std::abs(tone(out[pos], 24000, 96000, t.hz)) / t.amplitude;
                EXPECT_NEAR(share, std::fabs(want[pos][t.pos]), 0.01) << "output " << pos << " <- input " << t.pos;
            }
        }
        // Signs: a tone on both sides is in phase where its two coefficients
        // agree (the centre) and inverted where they differ (the Lt/Rt
        // surrounds).
        for (const Tone& t : tones) {
            if (want[L][t.pos] == 0.0 || want[R][t.pos] == 0.0) continue;
            const double agree = std::real(tone(out[L], 24000, 96000, t.hz) * std::conj(tone(out[R], 24000, 96000, t.hz)));
            EXPECT_EQ(agree > 0, want[L][t.pos] * want[R][t.pos] > 0) << "input " << t.pos;
        }
    }
}

// The same stream fed in calls of different sizes (one frame at a time, one
// word at a time, everything at once) gives the same output.
TEST(Ac3Streams, OutputDoesNotDependOnCallSizes) {
    if (streamDir().empty()) GTEST_SKIP() << "no generated streams (MRV_AC3_STREAMS)";
    const auto bursts = readFile<uint32_t>(streamDir() + "/s6_448_cpl1.spdif");
    if (bursts.empty()) GTEST_SKIP() << "ffmpeg made no streams";
    const std::vector<uint32_t> part(bursts.begin(), bursts.begin() + 1536 * 8);
    std::vector<int16_t> ref;
    for (size_t chunk : {size_t(240), size_t(1), size_t(1536), part.size()}) {
        mrv::CAC3DecoderEngine* e = mrv::createAc3DecoderEngine(48000, 8);
        ASSERT_NE(e, nullptr);
        const auto out = decodeAll(e, part, chunk);
        if (ref.empty()) ref = out;
        EXPECT_EQ(out, ref) << "chunk " << chunk;
        for (size_t i = 0; i < out.size(); i += 8) {
            EXPECT_EQ(out[i + 4], 0);
            EXPECT_EQ(out[i + 5], 0);
        }
        delete e;
    }
}

} // namespace
