// Checks on the WAV file named by MRV_WAV, one suite per end-to-end test.
#include "tests/support/wav_file.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

mrvtest::WavData loadSink() {
    const char* path = std::getenv("MRV_WAV");
    mrvtest::WavData w;
    std::string error;
    if (path == nullptr) ADD_FAILURE() << "MRV_WAV is not set";
    else if (!mrvtest::readWav(path, &w, &error)) ADD_FAILURE() << error;
    return w;
}

TEST(SinkSelfTest, LeftHoldsHalfASecondOfOneKilohertzRightIsSilent) {
    const mrvtest::WavData w = loadSink();
    ASSERT_EQ(w.channels, 2);
    ASSERT_EQ(w.rate, 48000);
    const auto [first, last] = mrvtest::audibleSpan(w, 0.01f);
    ASSERT_LT(first, last) << "nothing audible in " << w.frames() << " frames";
    // Half a second of tone, give or take one device period at each end.
    EXPECT_NEAR(double(last - first), 24000.0, 2400.0);
    const std::size_t mid = (first + last) / 2;
    EXPECT_NEAR(mrvtest::toneAmplitude(w, 0, 1000.0, mid - 4800, mid + 4800), 0.5, 0.02);
    EXPECT_LT(mrvtest::toneAmplitude(w, 0, 1500.0, mid - 4800, mid + 4800), 0.005);
    EXPECT_NEAR(mrvtest::rms(w, 0, first, last), 0.5 / std::sqrt(2.0), 0.03);
    EXPECT_EQ(mrvtest::rms(w, 1), 0.0);
}

} // namespace
