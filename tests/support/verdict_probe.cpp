// A GoogleTest program that ends in each of the ways a test program can, for
// the test of run_gtest.sh: MRV_PROBE names the way.
//   pass     every test passes
//   fail     one test fails
//   crash    the second test dereferences a null pointer
//   exit0    the second test ends the process with status 0, as a program
//            that crashes under Wine can
//   status3  every test passes and the report is written, then the process
//            ends with status 3 (a fault in what runs after the tests)
//   cut      every test passes, then the report is cut to its first half, as
//            a program that dies while writing it leaves it
//   hang     the second test never ends (the runner's time limit stops it)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

const char* mode() {
    const char* m = std::getenv("MRV_PROBE");
    return m != nullptr ? m : "pass";
}

bool is(const char* way) { return std::strcmp(mode(), way) == 0; }

// After main has returned, GoogleTest's report is written: the ways that end
// there. The report's path is read while the tests run (GoogleTest's flags
// may be gone by then).
struct AfterTheReport {
    std::string output;
    ~AfterTheReport() {
        if (is("status3")) std::_Exit(3);
        if (!is("cut") || output.rfind("xml:", 0) != 0) return;
        const std::string path = output.substr(4);
        std::string report;
        {
            std::ifstream in(path, std::ios::binary);
            report.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << report.substr(0, report.size() / 2);
    }
} afterTheReport;

TEST(Probe, First) { EXPECT_FALSE(is("fail")); }

TEST(Probe, Second) {
    if (is("crash")) {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
    if (is("exit0")) std::_Exit(0);
    while (is("hang")) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(Probe, Third) { afterTheReport.output = GTEST_FLAG_GET(output); }

} // namespace
