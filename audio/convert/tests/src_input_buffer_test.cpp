/*
 * Checks the staging-area layout of CSrcInputBuffer and its pointer bookkeeping. Init refuses a
 * null area with status 8. Given an area, it rounds the base up to 32 bytes, puts Start 1536 bytes
 * in and End 9216 bytes in, and zeroes exactly kSrcAreaBytes. Commits and consumption are counted
 * in frames, history is copied from or to the bytes just below the read pointer or Start, and
 * Rewind resets both pointers and clears a bounded span.
 */
#include "audio/convert/src_input_buffer.h"

#include "src_test_support.h"

#include <gtest/gtest.h>

namespace mrv {
namespace {

TEST(SrcInputBuffer, NullAreaRefusedAndLayoutFollowsTheAlignedBase) {
    CSrcInputBuffer none(nullptr);
    EXPECT_EQ(none.Init(0, 2), 8);

    test::StagingArea area;
    // The 0xAB fill shows which bytes Init clears and which it leaves.
    std::memset(area.raw.data(), 0xAB, area.raw.size());
    CSrcInputBuffer buf(area.get());
    ASSERT_EQ(buf.Init(32, 4), 0);
    uint8_t* base = buf.AreaBase();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 32, 0u);
    EXPECT_GE(base, static_cast<uint8_t*>(area.get()));
    EXPECT_LT(base - static_cast<uint8_t*>(area.get()), 32);
    EXPECT_EQ(buf.Start(), base + 1536);
    EXPECT_EQ(buf.WritePointer(), base + 1536);
    EXPECT_EQ(buf.ReadPointer(), base + 1536);
    EXPECT_EQ(buf.End(), base + 9216);
    EXPECT_EQ(buf.Capacity(), 7680u);
    EXPECT_EQ(buf.HistoryBytes(), 32);
    for (uint32_t i = 0; i < kSrcAreaBytes; ++i) ASSERT_EQ(base[i], 0) << i;
    // Nothing past the 9216 bytes is touched.
    EXPECT_EQ(base[kSrcAreaBytes], 0xAB);
}

TEST(SrcInputBuffer, CommitConsumeHistoryAndRewind) {
    test::StagingArea area;
    CSrcInputBuffer buf(area.get());
    ASSERT_EQ(buf.Init(0, 2), 0);
    // 240 stereo frames written and committed.
    int32_t* w = reinterpret_cast<int32_t*>(buf.WritePointer());
    for (int i = 0; i < 480; ++i) w[i] = i + 1;
    // 240 frames × 2 channels × 4 bytes = 1920 bytes.
    EXPECT_EQ(buf.CommitWritten(240), 240u * 8);
    EXPECT_EQ(buf.CommittedFrames(), 240u);
    buf.SetReadPointer(buf.ReadPointer() + 10 * 8);
    EXPECT_EQ(buf.FramesConsumed(), 10u);

    int32_t saved[4] = {};
    // The read pointer sits at element 20, so the 16 bytes below it are elements 16 to 19, which
    // hold 17 to 20.
    buf.SaveHistory(saved, 16);
    EXPECT_EQ(saved[0], 17);
    EXPECT_EQ(saved[3], 20);
    const int32_t lead[4] = {-1, -2, -3, -4};
    buf.SetReadPointer(buf.Start());
    buf.RestoreHistory(lead, 16);
    const int32_t* below = reinterpret_cast<const int32_t*>(buf.Start()) - 4;
    EXPECT_EQ(below[0], -1);
    EXPECT_EQ(below[3], -4);

    // Rewind clears from the base (history lead included) to 256 bytes past
    // the old write pointer, and nothing beyond.
    uint8_t* oldWrite = buf.WritePointer();
    std::memset(oldWrite, 0x5A, 300);
    buf.Rewind();
    EXPECT_EQ(buf.WritePointer(), buf.Start());
    EXPECT_EQ(buf.ReadPointer(), buf.Start());
    for (uint8_t* p = buf.AreaBase(); p < oldWrite + 256; ++p) ASSERT_EQ(*p, 0) << (p - buf.AreaBase());
    EXPECT_EQ(oldWrite[256], 0x5A);

    // Near the end the clear stops at the end.
    buf.CommitWritten(959); // 7672 bytes
    buf.Rewind();
    EXPECT_EQ(buf.WritePointer(), buf.Start());
}

} // namespace
} // namespace mrv
