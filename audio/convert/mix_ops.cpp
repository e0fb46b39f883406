/*
 * Builds the three operation tables as constant aggregates, exposes them by reference, reads any
 * entry by number, and creates the CMixOps that points at the table the processor can run. The
 * tables are filled by position, so each list must follow the member order of MixOpTable; two
 * entries of the same signature in swapped slots would still compile.
 */
#include "audio/convert/mix_ops.h"

#include <cstring>

#include "audio/convert/mix_ops_forms.h"
#include "audio/primitives/cpu_features.h"
#include "audio/primitives/format_kernels.h"

namespace mrv {
namespace {

// mixOpEntry's byte offset of op times the pointer size relies on this: 47 pointer slots with no
// padding.
static_assert(sizeof(MixOpTable) == kMixOpCount * sizeof(void (*)()), "one entry per operation, no padding");

constexpr MixOpTable kGeneric = {
    mrvWiden_16s32s, mrvNarrowSat_32s16s, mrvShiftL8_32s, mrvSat16ShiftL16_32s, mrvShiftL8ToFloat_32s,
    mrvShiftR8_32s, mrvSat24ShiftL8_32s, mrvHighHalf_32s, mrvShiftR8ToFloat_32s, mrvFloatSat16ShiftL16,
    mrvFloatShiftR8, mrvFloatSat24ShiftL8, mrvIntToFloat_32s, mrvFloatToInt_32s, mrvAddNarrowSat_32s16s,
    mrvAddShiftSat24_32s, mrvAddFloatShiftL8_32s, mrvAddFloatSat24_32s, mrvScale_32f, mrvScaleSat_32f32s,
    mrvScaleSat_32f16s, mrvAddBuffers_32f, mrvAddBuffers_32s, mrvSplitFrames_16s, mrvSplitFrames_32s,
    mrvJoinFrames_16s, mrvJoinFrames_32s,
    copyBuffer, expandStereoTo4, expandStereoTo6, expandStereoTo8, expand6To8, addStereoTo6, takePairFrom4,
    takePairFrom6, takePairFrom8, reduce8To6, takeSidePairFrom8, expand4To8, negateChannel5,
    downmix6To2, downmix6To4, downmix8To6, spread6To8, sum6To2, sum6To4, sum8To6,
};

// Operations without an MMX form keep their generic entry, for example copyBuffer and
// mrvScale_32f.
constexpr MixOpTable kMmx = {
    mrvWiden_16s32s_MMX, mrvNarrowSat_32s16s_MMX, mrvShiftL8_32s_MMX, mrvSat16ShiftL16_32s_MMX,
    mrvShiftL8ToFloat_32s, mrvShiftR8_32s_MMX, mrvSat24ShiftL8_32s, mrvHighHalf_32s_MMX, mrvShiftR8ToFloat_32s,
    mrvFloatSat16ShiftL16, mrvFloatShiftR8, mrvFloatSat24ShiftL8, mrvIntToFloat_32s, mrvFloatToInt_32s,
    mrvAddNarrowSat_32s16s_MMX, mrvAddShiftSat24_32s, mrvAddFloatShiftL8_32s, mrvAddFloatSat24_32s, mrvScale_32f,
    mrvScaleSat_32f32s, mrvScaleSat_32f16s, mrvAddBuffers_32f, mrvAddBuffers_32s_MMX, mrvSplitFrames_16s,
    mrvSplitFrames_32s_MMX, mrvJoinFrames_16s_MMX, mrvJoinFrames_32s,
    copyBuffer, expandStereoTo4, expandStereoTo6_MMX, expandStereoTo8, expand6To8, addStereoTo6_MMX,
    takePairFrom4, takePairFrom6_MMX, takePairFrom8, reduce8To6, takeSidePairFrom8, expand4To8, negateChannel5,
    downmix6To2, downmix6To4, downmix8To6, spread6To8, sum6To2, sum6To4, sum8To6,
};

// negateChannel5 is the only generic entry left in the SSE2 table.
constexpr MixOpTable kSse2 = {
    mrvWiden_16s32s_SSE2, mrvNarrowSat_32s16s_SSE2, mrvShiftL8_32s_SSE2, mrvSat16ShiftL16_32s_SSE2,
    mrvShiftL8ToFloat_32s_SSE2, mrvShiftR8_32s_SSE2, mrvSat24ShiftL8_32s_SSE2, mrvHighHalf_32s_SSE2,
    mrvShiftR8ToFloat_32s_SSE2, mrvFloatSat16ShiftL16_SSE2, mrvFloatShiftR8_SSE2, mrvFloatSat24ShiftL8_SSE2,
    mrvIntToFloat_32s_SSE2, mrvFloatToInt_32s_SSE2, mrvAddNarrowSat_32s16s_SSE2, mrvAddShiftSat24_32s_SSE2,
    mrvAddFloatShiftL8_32s_SSE2, mrvAddFloatSat24_32s_SSE2, mrvScale_32f_SSE2, mrvScaleSat_32f32s_SSE2,
    mrvScaleSat_32f16s_SSE2, mrvAddBuffers_32f_SSE2, mrvAddBuffers_32s_SSE2, mrvSplitFrames_16s_SSE2,
    mrvSplitFrames_32s_SSE2, mrvJoinFrames_16s_SSE2, mrvJoinFrames_32s_SSE2,
    copyAlignedSse2, expandStereoTo4_SSE2, expandStereoTo6_SSE2, expandStereoTo8_SSE2, expand6To8_SSE2,
    addStereoTo6_SSE2, takePairFrom4_SSE2, takePairFrom6_SSE2, takePairFrom8_SSE2, reduce8To6_SSE2,
    takeSidePairFrom8_SSE2, expand4To8_SSE2, negateChannel5, downmix6To2_SSE2, downmix6To4_SSE2,
    downmix8To6_SSE2, spread6To8_SSE2, sum6To2_SSE2, sum6To4_SSE2, sum8To6_SSE2,
};

} // namespace

// References to the internal constants, valid for the program's whole life.
const MixOpTable& mixOpTableGeneric() { return kGeneric; }
const MixOpTable& mixOpTableMmx() { return kMmx; }
const MixOpTable& mixOpTableSse2() { return kSse2; }

const void* mixOpEntry(const MixOpTable& table, int op) {
    // The bounds check comes first, so the offset never passes the table's end.
    if (op < 0 || op >= kMixOpCount) return nullptr;
    // Every member is a function pointer of the same size (asserted above).
    void (*entry)() = nullptr;
    // Copies the pointer's bytes out instead of dereferencing a cast pointer; with 8-byte
    // pointers, op 27 reads offset 216, the copyBuffer slot.
    std::memcpy(&entry, reinterpret_cast<const unsigned char*>(&table) + std::size_t(op) * sizeof entry,
                sizeof entry);
    return reinterpret_cast<const void*>(entry);
}

CMixOps* createMixOps() {
    // CpuFeatures is queried afresh on each call.
    const CpuFeatures cpu;
    const MixOpTable* table = &kGeneric;
    // SSE2 wins over MMX; a processor with neither gets the generic table.
    if (cpu.hasSse2())
        table = &kSse2;
    else if (cpu.hasMmx())
        table = &kMmx;
    // Pool type 0 and the tag go to the tagged allocator; the table is only pointed at, not
    // copied.
    return new (0, mrvTag("X003")) CMixOps(table);
}

} // namespace mrv
