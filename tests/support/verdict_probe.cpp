// A GoogleTest program that ends in each of the ways a test program can, for
// the test of run_gtest.sh: MRV_PROBE names the way.
//   pass   every test passes
//   fail   one test fails
//   crash  the second test dereferences a null pointer
//   exit0  the second test ends the process with status 0, as a program
//          that crashes under Wine can
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

const char* mode() {
    const char* m = std::getenv("MRV_PROBE");
    return m != nullptr ? m : "pass";
}

TEST(Probe, First) { EXPECT_EQ(std::strcmp(mode(), "fail") == 0, false); }

TEST(Probe, Second) {
    if (std::strcmp(mode(), "crash") == 0) {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
    if (std::strcmp(mode(), "exit0") == 0) std::_Exit(0);
}

TEST(Probe, Third) { SUCCEED(); }

} // namespace
