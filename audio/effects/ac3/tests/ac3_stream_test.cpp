// Streams made by an independent encoder (ffmpeg, at test time) decode back
// to the encoder's input.
#include <gtest/gtest.h>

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
