// Inputs the fuzz target failed on, and its seeds, replayed through its
// harness: each must run to the end (the native build's sanitizers check
// every access on the way).
#include <gtest/gtest.h>

#include <filesystem>

#include "audio/effects/ac3/tests/ac3_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(Ac3Regressions, FuzzFindingsAndSeedsRunClean) {
    int replayed = 0;
    for (const char* dir : {MRV_AC3_REGRESSIONS, MRV_AC3_SEEDS}) {
        std::error_code ec;
        if (!std::filesystem::is_directory(dir, ec)) GTEST_SKIP() << "no source tree at " << dir;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            SCOPED_TRACE(entry.path().string());
            const auto bytes = ac3test::readFile<uint8_t>(entry.path().string());
            EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
            ++replayed;
        }
    }
    EXPECT_GE(replayed, 5);
}

} // namespace
