// The six directly written platform operations.
#include "audio/primitives/platform_ops.h"
#include "audio/primitives/vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace mrv {
namespace {

// Each tested length gets a non-null block aligned to 32 bytes that can be written in full and
// then freed.
TEST(PlatformOps, AlignedAllocationAndRelease) {
    for (int len : {1, 3, 32, 1000, 65536}) {
        auto* p = static_cast<uint8_t*>(mrvpMalloc_8u(len));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        std::memset(p, 0x5A, size_t(len)); // the whole block is usable
        mrvpFree(p);
    }
    // A zero or negative length returns nullptr.
    EXPECT_EQ(mrvpMalloc_8u(0), nullptr);
    EXPECT_EQ(mrvpMalloc_8u(-5), nullptr);
    // Freeing nullptr is accepted.
    mrvpFree(nullptr);
}

TEST(PlatformOps, ArithmeticAndChannelMoves) {
    for (int len : {1, 5, 100}) {
        std::vector<float> a(len), b(len);
        for (int i = 0; i < len; ++i) a[i] = 0.5f * i, b[i] = 3.0f - i;
        std::vector<float> d = b;
        // Status 0 means success; the in-place add leaves b[i] + a[i] in d.
        ASSERT_EQ(mrvpAdd_32f_I(a.data(), d.data(), len), 0);
        for (int i = 0; i < len; ++i) EXPECT_EQ(d[i], b[i] + a[i]);
        ASSERT_EQ(mrvpMulC_32f_I(-2.0f, d.data(), len), 0);
        for (int i = 0; i < len; ++i) EXPECT_EQ(d[i], (b[i] + a[i]) * -2.0f);

        for (int channels : {1, 2, 3, 6, 8}) {
            std::vector<std::vector<float>> ch(channels, std::vector<float>(len));
            std::vector<const float*> in(channels);
            for (int c = 0; c < channels; ++c) {
                // c * 100 + i tags each sample with its channel and index, all exact in float.
                for (int i = 0; i < len; ++i) ch[c][i] = float(c * 100 + i);
                in[c] = ch[c].data();
            }
            std::vector<float> frames(size_t(channels) * len);
            // Interleaved output is frame-major: sample i of channel c lands at i * channels + c.
            ASSERT_EQ(mrvpInterleave_32f(in.data(), channels, len, frames.data()), 0);
            for (int i = 0; i < len; ++i)
                for (int c = 0; c < channels; ++c) ASSERT_EQ(frames[size_t(i) * channels + c], float(c * 100 + i));
            std::vector<std::vector<float>> out(channels, std::vector<float>(len, -1.0f));
            std::vector<float*> outp(channels);
            for (int c = 0; c < channels; ++c) outp[c] = out[c].data();
            // Outputs start at -1, so a sample the deinterleave skips fails the comparison.
            ASSERT_EQ(mrvpDeinterleave_32f(frames.data(), channels, len, outp.data()), 0);
            for (int c = 0; c < channels; ++c) EXPECT_EQ(out[c], ch[c]);
        }
    }
}

TEST(PlatformOps, StatusCodes) {
    float x[4] = {1, 2, 3, 4};
    const float* in[1] = {x};
    float* out[1] = {x};
    // Null pointers report kMrvStsNullPtrErr; zero or negative lengths and channel counts report
    // kMrvStsSizeErr.
    EXPECT_EQ(mrvpAdd_32f_I(nullptr, x, 4), kMrvStsNullPtrErr);
    EXPECT_EQ(mrvpAdd_32f_I(x, x, 0), kMrvStsSizeErr);
    EXPECT_EQ(mrvpMulC_32f_I(2.0f, nullptr, 4), kMrvStsNullPtrErr);
    EXPECT_EQ(mrvpMulC_32f_I(2.0f, x, -1), kMrvStsSizeErr);
    EXPECT_EQ(mrvpInterleave_32f(nullptr, 1, 4, x), kMrvStsNullPtrErr);
    EXPECT_EQ(mrvpInterleave_32f(in, 0, 4, x), kMrvStsSizeErr);
    EXPECT_EQ(mrvpDeinterleave_32f(x, 1, 0, out), kMrvStsSizeErr);
    EXPECT_EQ(mrvpDeinterleave_32f(x, 1, 4, nullptr), kMrvStsNullPtrErr);
    // x[3] is unchanged after every rejected call.
    EXPECT_EQ(x[3], 4.0f);
}

} // namespace
} // namespace mrv
