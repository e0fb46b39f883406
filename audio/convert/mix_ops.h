// The mixing-operation table: 47 plain operations (numbered 0 to 46) that move
// the render engine's blocks between sample formats, channel layouts and
// buffers, in a generic, an MMX and an SSE2 form. A CMixOps points at the one
// table that suits the processor; owners call through it by name, e.g.
// `mixOps->table->expandStereoTo6(dst, src, frames)`.
//
// Contract:
// - Ops 0 to 26 are the format kernels of audio/primitives/format_kernels.h
//   (their scales, rounding and aliasing rules hold here too); n counts
//   samples there, except ops 23 to 26 where it counts frames.
// - Op 27 counts bytes; ops 28 to 46 count frames. A count of zero or less
//   does nothing.
// - Samples of ops 27 to 46 are 32-bit words: int32 or float for the ops that
//   only move or clear words (27 to 31, 33 to 38, typed void* here); integer
//   for 32 and 39; float for 40 to 46. Frames are interleaved: channel k of
//   frame i is word i * N + k. In 6- and 8-channel frames channel 2 is the
//   centre and channel 3 the low-frequency channel.
// - Argument order: destination first for ops 0 to 22 and 27 to 39; source
//   first for ops 23 to 26 and 40 to 46.
// - Alignment: the SSE2 table reads and writes with aligned 16-byte accesses,
//   so every buffer of ops 0 to 26 and 28 to 46 must start on a 16-byte
//   boundary (op 27 aligns itself). Buffers must not overlap, except that op
//   27 and op 32 accept dst == src (op 32 is meant for it) and ops 0 to 22
//   follow the kernels' in-place rules.
// - Every form gives the same result for any frame count, odd ones included;
//   the float downmixes (40 to 42, 45) may differ between forms in the last
//   bits (each meets the formula to single-precision accuracy), and the ops
//   with a float-to-integer step round as the format kernels say.
// - Integer sums (op 32, like ops 14 to 17 and 22) saturate to 32 bits
//   instead of wrapping.
// - The tables are constants; the operations keep no state and may run on any
//   thread at the same time.
#pragma once

#include <cstdint>

#include "audio/primitives/alloc.h"

namespace mrv {

inline constexpr int kMixOpCount = 47;

// One entry per operation, in operation order (member k is operation k).
struct MixOpTable {
    // 0 to 26: format kernels (format_kernels.h).
    void (*mrvWiden_16s32s)(int32_t* dst, const int16_t* src, int n);
    void (*mrvNarrowSat_32s16s)(int16_t* dst, const int32_t* src, int n);
    void (*mrvShiftL8_32s)(int32_t* dst, const int32_t* src, int n);
    void (*mrvSat16ShiftL16_32s)(int32_t* dst, const int32_t* src, int n);
    void (*mrvShiftL8ToFloat_32s)(float* dst, const int32_t* src, int n);
    void (*mrvShiftR8_32s)(int32_t* dst, const int32_t* src, int n);
    void (*mrvSat24ShiftL8_32s)(int32_t* dst, const int32_t* src, int n);
    void (*mrvHighHalf_32s)(int32_t* dst, const int32_t* src, int n);
    void (*mrvShiftR8ToFloat_32s)(float* dst, const int32_t* src, int n);
    void (*mrvFloatSat16ShiftL16)(int32_t* dst, const float* src, int n);
    void (*mrvFloatShiftR8)(int32_t* dst, const float* src, int n);
    void (*mrvFloatSat24ShiftL8)(int32_t* dst, const float* src, int n);
    void (*mrvIntToFloat_32s)(float* dst, const int32_t* src, int n);
    void (*mrvFloatToInt_32s)(int32_t* dst, const float* src, int n);
    void (*mrvAddNarrowSat_32s16s)(int16_t* dst, const int32_t* a, const int32_t* b, int n);
    void (*mrvAddShiftSat24_32s)(int32_t* dst, const int32_t* a, const int32_t* b, int n);
    void (*mrvAddFloatShiftL8_32s)(int32_t* dst, const int32_t* a, const float* b, int n);
    void (*mrvAddFloatSat24_32s)(int32_t* dst, const int32_t* a, const float* b, int n);
    void (*mrvScale_32f)(float* dst, const float* src, int n, float c);
    void (*mrvScaleSat_32f32s)(int32_t* dst, const float* src, int n, float c);
    void (*mrvScaleSat_32f16s)(int16_t* dst, const float* src, int n, float c);
    void (*mrvAddBuffers_32f)(float* dst, const float* a, const float* b, int n);
    void (*mrvAddBuffers_32s)(int32_t* dst, const int32_t* a, const int32_t* b, int n);
    void (*mrvSplitFrames_16s)(const int16_t* frames, int16_t* const* channels, int channelCount, int n);
    void (*mrvSplitFrames_32s)(const int32_t* frames, int32_t* const* channels, int channelCount, int n);
    void (*mrvJoinFrames_16s)(const int16_t* const* channels, int16_t* frames, int channelCount, int n);
    void (*mrvJoinFrames_32s)(const int32_t* const* channels, int32_t* frames, int channelCount, int n);

    // 27: copies `bytes` bytes; dst == src changes nothing.
    void (*copyBuffer)(void* dst, const void* src, int bytes);
    // 28 to 31, 38: expansions; the new channels are zero.
    void (*expandStereoTo4)(void* dst, const void* src, int n); // s0 s1 0 0
    void (*expandStereoTo6)(void* dst, const void* src, int n); // s0 s1 0 0 0 0
    void (*expandStereoTo8)(void* dst, const void* src, int n); // s0 s1 0 0 0 0 0 0
    void (*expand6To8)(void* dst, const void* src, int n);      // s0 s1 s2 s3 0 0 s4 s5
    // 32: dst ch0/ch1 = src ch0/ch1 + stereo L/R (saturated); dst ch2..5 are
    // not written, so use it with dst == src or a dst already in place.
    void (*addStereoTo6)(int32_t* dst, const int32_t* src, const int32_t* stereo, int n);
    // 33 to 35, 37: stereo dst frame i = two channels of src frame i, which are
    // then set to zero; the other src channels stay.
    void (*takePairFrom4)(void* dst, void* src, int n);     // channels 0, 1
    void (*takePairFrom6)(void* dst, void* src, int n);     // channels 0, 1
    void (*takePairFrom8)(void* dst, void* src, int n);     // channels 0, 1
    void (*reduce8To6)(void* dst, const void* src, int n);  // s0 s1 s2 s3 s6 s7
    void (*takeSidePairFrom8)(void* dst, void* src, int n); // channels 6, 7
    void (*expand4To8)(void* dst, const void* src, int n);  // 0 0 0 0 s2 s3 s0 s1
    // 39: channel 5 of each 6-channel frame negated (two's complement:
    // INT32_MIN stays INT32_MIN).
    void (*negateChannel5)(int32_t* buf, int n);
    // 40 to 46: float downmixes, source first (weights in mix_ops_forms.h).
    void (*downmix6To2)(const float* src, float* dst, int n);
    void (*downmix6To4)(const float* src, float* dst, int n);
    void (*downmix8To6)(const float* src, float* dst, int n);
    void (*spread6To8)(const float* src, float* dst, int n);
    void (*sum6To2)(const float* src, float* dst, int n);
    void (*sum6To4)(const float* src, float* dst, int n);
    void (*sum8To6)(const float* src, float* dst, int n);
};

// The three constant tables (generic, MMX, SSE2). Where an operation has no
// MMX form the MMX table holds the generic one.
const MixOpTable& mixOpTableGeneric();
const MixOpTable& mixOpTableMmx();
const MixOpTable& mixOpTableSse2();

// Entry `op` (0 to 46) of a table as an untyped address, for code that walks
// the table by number; null for any other op.
const void* mixOpEntry(const MixOpTable& table, int op);

// Holds the table chosen for this processor; never changes after creation.
// Release with delete (the tagged allocator's release).
class CMixOps : public alignAllocator {
public:
    explicit CMixOps(const MixOpTable* t) : table(t) {}
    const MixOpTable* const table;
};

// SSE2 table when CpuFeatures reports SSE2, else MMX table when it reports
// MMX, else the generic table (SSE alone selects nothing). Allocated with pool
// type 0 and tag "X003". Null when the allocation fails.
CMixOps* createMixOps();

// The SSE2 form of op 27: any byte count, any alignment, dst == src allowed.
void copyAlignedSse2(void* dst, const void* src, int bytes);
// Copies bytes / 16 whole 16-byte blocks (a remainder below 16 bytes is not
// copied) with aligned accesses: both buffers 16-byte aligned. SSE2 only.
void copyBlocks16(void* dst, const void* src, int bytes);

} // namespace mrv
