#include "audio/primitives/cpu_features.h"

#include <atomic>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace mrv {
namespace {

std::atomic<CpuQuery> g_query{nullptr};
std::atomic<uint32_t> g_processorQueries{0};

// CPUID traps on a virtual machine and factories build a CpuFeatures inside
// render passes, so the real processor is asked once and its answer kept; an
// injected query is asked every time, as tests change its answer freely.
CpuidReport query() {
    const CpuQuery q = g_query.load(std::memory_order_acquire);
    if (q) return q();
    static const CpuidReport processor = mrvQueryProcessor();
    return processor;
}

} // namespace

CpuidReport mrvQueryProcessor() {
    g_processorQueries.fetch_add(1, std::memory_order_relaxed);
    CpuidReport r;
#if defined(__i386__) || defined(__x86_64__)
    // __get_cpuid_max performs the EFLAGS ID-bit test on 32-bit targets and
    // returns 0 when the instruction is missing; x86_64 always has CPUID.
    if (__get_cpuid_max(0, nullptr) == 0) return r;
    r.hasCpuid = true;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    std::memcpy(r.vendor + 0, &b, 4);
    std::memcpy(r.vendor + 4, &d, 4);
    std::memcpy(r.vendor + 8, &c, 4);
    __cpuid(1, a, b, c, d);
    r.leaf1Edx = d;
#endif
    return r;
}

void mrvSetCpuQuery(CpuQuery q) { g_query.store(q, std::memory_order_release); }

uint32_t mrvProcessorQueryCount() { return g_processorQueries.load(std::memory_order_relaxed); }

CpuFeatures::CpuFeatures() {
    const CpuidReport r = query();
    if (!r.hasCpuid) return;
    word = r.leaf1Edx & (kCpuMmx | kCpuSse | kCpuSse2);
}

int mrvHasSse2() {
    const CpuidReport r = query();
    if (!r.hasCpuid) return 0;
    if (std::strncmp(r.vendor, "GenuineIntel", 12) != 0 && std::strncmp(r.vendor, "AuthenticAMD", 12) != 0)
        return 0;
    return (r.leaf1Edx & kCpuSse2) ? 1 : 0;
}

} // namespace mrv
