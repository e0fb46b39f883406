// The AC-3 bus end to end: IEC 61937 bursts in a voice (tag 0x0092) come out
// of the engine as the decoded sound, on the speakers the stream names.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/effects/ac3/ac3.h"
#include "audio/effects/ac3/tests/ac3_frame_writer.h"
#include "audio/engine/tests/engine_test_support.h"

namespace mrv {
namespace {

using namespace mrv::test;

// Bursts of a 2/0 stream whose right channel holds one steady coefficient
// (bin 10, near 1 kHz) and whose left is silent.
std::vector<uint8_t> rightToneBursts(int frames) {
    ac3test::WriterFrame fr;
    for (auto& b : fr.blk) b.mant[1][10] = 8000;
    return repeatedBursts(ac3test::burst(ac3test::writeFrame(fr)), frames);
}

TEST(Ac3Bus, RefusesVoicesWithoutTheAc3FlagAndHoldsTwo) {
    auto e = makeEngine();
    ASSERT_NE(e, nullptr);
    WaveFormatExtensible f = makeFormat(2, 16, 48000);
    f.format.formatTag = kWaveFormatAc3Spdif;
    TestVoice a(f), b(f), c(f), plain(f);
    int32_t want3D = 0;
    EXPECT_EQ(e->AttachVoice(&plain.voice, &want3D, 0), kEngineInvalidArg);
    for (TestVoice* v : {&a, &b, &c}) v->voice.ac3Flag = 1;
    EXPECT_EQ(e->AttachVoice(&a.voice, &want3D, 0), 0);
    EXPECT_EQ(e->AttachVoice(&b.voice, &want3D, 0), 0);
    EXPECT_EQ(e->AttachVoice(&c.voice, &want3D, 0), kEngineNoMemory);
    EXPECT_EQ(busOf(*e, a.voice), kBusAc3);
    EXPECT_EQ(e->Detach(&b.voice), 0);
    EXPECT_EQ(e->AttachVoice(&c.voice, &want3D, 0), 0);
}

TEST(Ac3Bus, DecodedToneReachesTheRightSpeakers) {
    for (int ch : {2, 6, 8}) {
        SCOPED_TRACE(ch);
        auto e = makeEngine(48000, ch);
        ASSERT_NE(e, nullptr);
        WaveFormatExtensible f = makeFormat(2, 16, 48000);
        f.format.formatTag = kWaveFormatAc3Spdif;
        TestVoice v(f);
        v.voice.ac3Flag = 1;
        int32_t want3D = 0;
        ASSERT_EQ(e->AttachVoice(&v.voice, &want3D, 0), 0);
        ASSERT_EQ(e->Play(&v.voice), 0);
        const std::vector<uint8_t> input = rightToneBursts(6);
        std::vector<int16_t> out;
        std::vector<int16_t> block(size_t(480) * ch);
        size_t offset = 0;
        while (offset < input.size()) {
            v.Feed(input.data() + offset, input.size() - offset);
            e->BeginPass();
            e->ApplyPending();
            uint32_t bytes = uint32_t(block.size() * sizeof(int16_t));
            const uint32_t written = e->Render(block.data(), &bytes);
            e->EndPass();
            ASSERT_GT(written, 0u);
            // 240 bursts frames a call (a window above 963 bytes), one output
            // frame each at 48 kHz.
            EXPECT_EQ(v.voice.inputBytes, std::min<uint32_t>(960, uint32_t(input.size() - offset)));
            out.insert(out.end(), block.begin(), block.begin() + written / 2);
            offset += v.voice.inputBytes;
        }
        ASSERT_EQ(out.size(), input.size() / 4 * size_t(ch));
        // Right front is channel 1 in every layout; everything else is silent.
        double energy[8] = {};
        for (size_t i = 0; i < out.size(); ++i) energy[i % size_t(ch)] += double(out[i]) * out[i];
        const size_t frames = out.size() / size_t(ch);
        EXPECT_GT(std::sqrt(energy[1] / double(frames)), 500.0);
        for (int k = 0; k < ch; ++k) {
            if (k == 1) continue;
            EXPECT_LT(energy[k], 1e-6 * energy[1]) << "channel " << k;
        }
        // It is the decoder's right channel: the same waveform, at the same
        // level where no downmix scales it.
        CAC3DecoderEngine* d = createAc3DecoderEngine(48000, 6);
        ASSERT_NE(d, nullptr);
        std::vector<int16_t> ref(input.size() / 4 * 6);
        d->Process(reinterpret_cast<const uint32_t*>(input.data()), unsigned(input.size()), ref.data(), nullptr, nullptr);
        delete d;
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = 0; i < frames; ++i) {
            const double x = ref[i * 6 + 1], y = out[i * size_t(ch) + 1];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        EXPECT_GT(xy / std::sqrt(xx * yy), 0.999);
        if (ch != 2) {
            EXPECT_NEAR(std::sqrt(yy / xx), 1.0, 0.01);
        }
    }
}

} // namespace
} // namespace mrv
