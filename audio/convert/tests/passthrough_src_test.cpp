/*
 * Checks the pass-through converters at equal rates. Process adds buffered input frames into an
 * accumulator, taking only whole frames up to the requested sample count, and clips the integer
 * sums.
 */
#include "audio/convert/passthrough_src.h"

#include "src_test_support.h"

#include <gtest/gtest.h>

#include <climits>

namespace mrv {
namespace {

TEST(PassThrough, AddsWholeFramesUpToTheRequest) {
    test::StagingArea area;
    COPYSRC c;
    ASSERT_EQ(c.Init(44100, 44100, 6, area.get()), 0);
    int in = 100, out = 240;
    c.CalcFrames(&in, &out);
    EXPECT_EQ(in, 100);
    EXPECT_EQ(out, 100);

    CSrcInputBuffer* buf = c.InputBuffer();
    int32_t* w = reinterpret_cast<int32_t*>(buf->WritePointer());
    for (int i = 0; i < 60; ++i) w[i] = 1000 * i;
    w[0] = 10;
    buf->CommitWritten(10);
    std::vector<int32_t> acc(24, 5);
    acc[0] = INT32_MAX - 3;
    // 20 samples at 6 channels allow 3 whole frames (18 samples); 10 frames were committed, so
    // only 3 are consumed.
    EXPECT_EQ(c.Process(acc.data(), 20), 18); // 3 whole frames of 6
    EXPECT_EQ(buf->FramesConsumed(), 3u);
    // INT32_MAX - 3 plus the input 10 clips to INT32_MAX.
    EXPECT_EQ(acc[0], INT32_MAX); // clips instead of wrapping
    for (int i = 1; i < 18; ++i) EXPECT_EQ(acc[i], 5 + 1000 * i);
    for (int i = 18; i < 24; ++i) EXPECT_EQ(acc[i], 5);
}

TEST(PassThrough, PaddedFormsReadEightSlotFrames) {
    test::StagingArea area;
    COPYSRCFlt c(true);
    ASSERT_EQ(c.Init(48000, 48000, 6, area.get()), 0);
    EXPECT_EQ(c.AcceptedFormat(), kFmtWordFloatCopyPadded6);
    CSrcInputBuffer* buf = c.InputBuffer();
    ASSERT_EQ(buf->Channels(), 8);
    float* w = reinterpret_cast<float*>(buf->WritePointer());
    for (int i = 0; i < 32; ++i) w[i] = float(i);
    buf->CommitWritten(4);
    std::vector<float> acc(24, 0.5f);
    EXPECT_EQ(c.Process(acc.data(), 24), 24);
    EXPECT_EQ(buf->ReadPointer() - buf->Start(), 4 * 32);
    for (int f = 0; f < 4; ++f)
        for (int ch = 0; ch < 6; ++ch) EXPECT_EQ(acc[f * 6 + ch], 0.5f + float(f * 8 + ch));
}

} // namespace
} // namespace mrv
