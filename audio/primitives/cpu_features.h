// The processor feature word that every factory with MMX, SSE or SSE2 forms
// reads once per object, and the vendor check behind the primitive slots.
//
// Contract:
// - CpuFeatures::word holds only kCpuMmx, kCpuSse and kCpuSse2 (the CPUID leaf
//   1 EDX bit positions), each set only when the processor reports it; 0 when
//   the processor has no CPUID. Users test SSE2, then SSE, then MMX, else take
//   the generic form.
// - mrvHasSse2() is 1 only for a "GenuineIntel" or "AuthenticAMD" processor
//   that reports SSE2.
// - The processor query sits behind one replaceable function so tests can run
//   every form on any machine (mrvSetCpuQuery). Threads may read concurrently;
//   replace the query only while no other thread builds a CpuFeatures.
// - The real processor is asked at most once per process and its answer
//   reused, so building a CpuFeatures never executes CPUID after the first;
//   an injected query is asked on every construction.
#pragma once

#include <cstdint>

namespace mrv {

inline constexpr uint32_t kCpuMmx = 0x800000;
inline constexpr uint32_t kCpuSse = 0x2000000;
inline constexpr uint32_t kCpuSse2 = 0x4000000;

// What the processor answers.
struct CpuidReport {
    bool hasCpuid = false;  // the EFLAGS ID bit could be flipped
    char vendor[13] = {};   // leaf 0: EBX, EDX, ECX
    uint32_t leaf1Edx = 0;  // leaf 1 EDX
};

using CpuQuery = CpuidReport (*)();

// The real processor's answer.
CpuidReport mrvQueryProcessor();
// Replaces the processor query (null restores the real one).
void mrvSetCpuQuery(CpuQuery query);
// How many times mrvQueryProcessor has run in this process.
uint32_t mrvProcessorQueryCount();

class CpuFeatures {
public:
    CpuFeatures();
    uint32_t word = 0;
    bool hasSse2() const { return (word & kCpuSse2) != 0; }
    bool hasSse() const { return (word & kCpuSse) != 0; }
    bool hasMmx() const { return (word & kCpuMmx) != 0; }
};

int mrvHasSse2();

} // namespace mrv
