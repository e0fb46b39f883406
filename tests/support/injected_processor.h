// The processor that factories see, injected for tests and benchmarks, so that
// every processor-specific form runs on any machine.
//
// While a ScopedProcessor lives, every CpuFeatures built (and mrvHasSse2, and
// the slot choice of mrvInit) sees the processor it describes instead of this
// machine's; its end restores the real processor. One at a time: the query is
// process-wide, so no other thread may build a CpuFeatures meanwhile.
#pragma once

#include "audio/primitives/cpu_features.h"

#include <cstdint>
#include <cstring>

namespace mrv::test {

// A processor's answer: `edx` the leaf-1 feature bits (kCpuMmx, kCpuSse,
// kCpuSse2), `vendor` twelve characters.
inline CpuidReport processorReport(uint32_t edx, const char* vendor = "GenuineIntel", bool hasCpuid = true) {
    CpuidReport r;
    r.hasCpuid = hasCpuid;
    std::memcpy(r.vendor, vendor, 12);
    r.leaf1Edx = edx;
    return r;
}

class ScopedProcessor {
public:
    explicit ScopedProcessor(const CpuidReport& report) {
        Set(report);
        mrvSetCpuQuery(&query);
    }
    explicit ScopedProcessor(uint32_t edx) : ScopedProcessor(processorReport(edx)) {}
    ~ScopedProcessor() { mrvSetCpuQuery(nullptr); }
    ScopedProcessor(const ScopedProcessor&) = delete;
    ScopedProcessor& operator=(const ScopedProcessor&) = delete;

    // Another processor for the rest of the scope.
    static void Set(const CpuidReport& report) { current() = report; }
    static void Set(uint32_t edx) { current() = processorReport(edx); }

private:
    static CpuidReport& current() {
        static CpuidReport report;
        return report;
    }
    static CpuidReport query() { return current(); }
};

// The processors whose forms the factories tell apart: each adds one feature.
struct ProcessorForm {
    const char* name;
    uint32_t edx;
};
inline constexpr ProcessorForm kProcessorForms[] = {
    {"generic", 0},
    {"MMX", kCpuMmx},
    {"SSE", kCpuMmx | kCpuSse},
    {"SSE2", kCpuMmx | kCpuSse | kCpuSse2},
};

// Whether this machine runs the code of that form (the real processor has
// every feature it names); asked outside any ScopedProcessor.
inline bool machineRuns(const ProcessorForm& form) { return (CpuFeatures().word & form.edx) == form.edx; }

} // namespace mrv::test
