/*
 * Checks the PCM helpers against reference formulas. An unsigned 8-bit sample becomes (u - 128) *
 * 256, and a signed 16-bit sample keeps its value. Both generic and MMX paths are covered, with
 * guard or sentinel values after each output proving that nothing is written past the requested
 * count.
 */
#include "audio/convert/pcm_helpers.h"

#include "audio/convert/tests/pcm_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace mrv {
namespace {

using testing_support::AlignedBuffer;
using testing_support::randomInt;

// Examples: 0 gives -32768, 128 gives 0, 255 gives 32512, and 1 gives -32512.
int32_t refU8(uint8_t u) { return (int32_t(u) - 128) * 256; }

TEST(PcmHelpers, CopyBlockCopiesExactlyTheBytesAskedFor) {
    // Sizes around the 64-byte and 4-byte steps; the guard bytes after the
    // copy must stay untouched.
    for (std::size_t bytes : {0u, 1u, 3u, 4u, 63u, 64u, 65u, 130u, 259u}) {
        std::vector<uint8_t> src(bytes + 8), dst(bytes + 8, 0xEE);
        for (auto& b : src) b = randomInt<uint8_t>(0, 255);
        copyBlock(dst.data(), src.data(), bytes);
        for (std::size_t i = 0; i < bytes; ++i) ASSERT_EQ(dst[i], src[i]) << bytes;
        for (std::size_t i = bytes; i < bytes + 8; ++i) ASSERT_EQ(dst[i], 0xEE) << bytes;
    }
}

TEST(PcmHelpers, WideningEdgeValues) {
    const uint8_t u8[] = {0, 128, 255, 1};
    const int32_t u8Want[] = {-32768, 0, 32512, -32512};
    const int16_t s16[] = {int16_t(0x8000), 0x7FFF, -1, 0};
    const int32_t s16Want[] = {-32768, 32767, -1, 0};
    // Feature words 0 and kCpuMmx run the same inputs, so both paths must match the expected
    // tables.
    for (uint32_t word : {0u, kCpuMmx}) {
        int32_t out[4] = {};
        // Both argument pairs, 2 and 2 here and 4 and 1 below, produce the four samples checked.
        widenU8ToS32(u8, out, 2, 2, word);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], u8Want[i]) << word;
        widenS16ToS32(s16, out, 4, 1, word);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], s16Want[i]) << word;
    }
}

TEST(PcmHelpers, MmxWideningMatchesFormulaAtEveryOffsetAndCount) {
    // Misaligned starts exercise the single-sample lead-in; counts not a
    // multiple of 8 the tail. The sentinel after the block must survive.
    std::vector<int16_t> s16(80);
    std::vector<uint8_t> u8(80);
    for (auto& v : s16) v = randomInt<int16_t>(-32768, 32767);
    for (auto& v : u8) v = randomInt<uint8_t>(0, 255);
    for (int offset = 0; offset < 8; ++offset) {
        for (int count : {0, 1, 7, 8, 9, 17, 33, 64}) {
            // One extra slot past count holds the sentinel.
            std::vector<int32_t> out(count + 1, 0x5A5A5A5A);
            widenS16ToS32Mmx(s16.data() + offset, out.data(), count);
            for (int i = 0; i < count; ++i) ASSERT_EQ(out[i], s16[offset + i]) << offset << " " << count;
            ASSERT_EQ(out[count], 0x5A5A5A5A);
            widenU8ToS32Mmx(u8.data() + offset, out.data(), count);
            for (int i = 0; i < count; ++i) ASSERT_EQ(out[i], refU8(u8[offset + i])) << offset << " " << count;
            ASSERT_EQ(out[count], 0x5A5A5A5A);
        }
    }
}

TEST(PcmHelpers, ConvertU8ToS16MatchesFormulaForEveryCount) {
    AlignedBuffer<uint8_t> src(64);
    for (std::size_t i = 0; i < 64; ++i) src[i] = randomInt<uint8_t>(0, 255);
    // The first three bytes are pinned to the low end, the midpoint and the high end of the
    // unsigned range.
    src[0] = 0;
    src[1] = 128;
    src[2] = 255;
    // For every count from 0 to 48, both forms must write exactly count samples and leave the
    // 0x1234 fill beyond them.
    for (int count = 0; count <= 48; ++count) {
        AlignedBuffer<int16_t> sse(64), gen(64);
        for (int i = 0; i < 64; ++i) sse[i] = gen[i] = 0x1234;
        convertU8ToS16(sse.data(), src.data(), count);
        convertU8ToS16Generic(gen.data(), src.data(), count);
        for (int i = 0; i < 64; ++i) {
            const int16_t want = i < count ? int16_t(refU8(src[i])) : int16_t(0x1234);
            ASSERT_EQ(sse[i], want) << "count " << count << " i " << i;
            ASSERT_EQ(gen[i], want) << "count " << count << " i " << i;
        }
    }
}

} // namespace
} // namespace mrv
