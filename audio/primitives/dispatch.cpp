// The slot table behind the public primitive entry points, and the one-time
// choice between the generic and the SSE2 column.
#include "audio/primitives/dispatch.h"

#include "audio/primitives/cpu_features.h"
#include "audio/primitives/fft_forms.h"
#include "audio/primitives/vector_forms.h"

#include <atomic>
#include <type_traits>

namespace mrv {
namespace {

// One atomic, typed pointer per slot, constant-initialised with the generic
// form so that every primitive works from load, before any mrvInit and even
// from another file's static initialiser. Render threads read the slots
// while the first engine's constructor may be switching them.
#define MRV_DEFINE_SLOT(slot, name, params) std::atomic<decltype(&gen::name)> g_slot_##name{&gen::name};
// Expands to one g_slot_<name> atomic per primitive, typed as a pointer to the generic form's
// signature. The same macro lists later build rows(), so row i and its slot come from the same
// entry.
MRV_VECTOR_FORMS(MRV_DEFINE_SLOT)
MRV_FFT_FORMS(MRV_DEFINE_SLOT)
#undef MRV_DEFINE_SLOT

using AnyFn = void (*)();

// Type-erased writer: the row table keeps one pointer per slot whatever its signature, so each
// slot gets its own instantiation. That instantiation casts AnyFn back to the slot's exact pointer
// type before storing; the round trip holds because the value was made from a pointer of that
// type.
template <auto& Slot> void storeSlot(AnyFn f) {
    using Fn = typename std::remove_reference_t<decltype(Slot)>::value_type;
    Slot.store(reinterpret_cast<Fn>(f), std::memory_order_relaxed);
}
// Inverse of storeSlot; used only to compare a slot's current form with the forms in its row.
template <auto& Slot> AnyFn loadSlot() { return reinterpret_cast<AnyFn>(Slot.load(std::memory_order_relaxed)); }

// A row: the slot (reached through its typed store and load) and its two
// forms, generic then SSE2.
struct Row {
    int slot;
    void (*store)(AnyFn);
    AnyFn (*load)();
    // Indexed by column: kMrvColumnGeneric (0) selects the generic form, kMrvColumnSse2 (1) the
    // SSE2 form.
    AnyFn forms[2];
};

const Row* rows() {
#define MRV_ROW(slot, name, params)                                                                              \
    {slot, &storeSlot<g_slot_##name>, &loadSlot<g_slot_##name>,                                                  \
     {reinterpret_cast<AnyFn>(&gen::name), reinterpret_cast<AnyFn>(&sse2::name)}},
    // Built on the first call to rows() and shared afterwards; each entry takes the addresses of
    // both forms of one primitive.
    static const Row table[] = {MRV_VECTOR_FORMS(MRV_ROW) MRV_FFT_FORMS(MRV_ROW)};
#undef MRV_ROW
    // Fails the build if the form lists and kMrvSlotCount disagree, so the loop bound in
    // mrvFillDispatchSlots always matches the table.
    static_assert(sizeof table / sizeof table[0] == kMrvSlotCount);
    return table;
}

// Column candidates: SSE2 then generic on a processor that qualifies,
// generic alone otherwise; 2 or more ends a list.
constexpr int kCandidatesWithSse2[] = {kMrvColumnSse2, kMrvColumnGeneric, 2};
constexpr int kCandidatesGeneric[] = {kMrvColumnGeneric, 2};

// Set by the first mrvInit and cleared only by mrvResetDispatchForTest.
std::atomic<bool> g_started{false};
// Released only after the chosen column is stored, so a thread that reads true with acquire also
// sees that column.
std::atomic<bool> g_dispatchDone{false};
std::atomic<int> g_chosenColumn{-1};

// Jumps through a slot without touching the arguments.
template <auto& Slot, class... A> inline int jump(A... args) {
    // Relaxed load of one complete pointer: a call made while the slots are being switched runs
    // one form or the other, never a mix.
    return Slot.load(std::memory_order_relaxed)(args...);
}

} // namespace

int mrvFillDispatchSlots(int column) {
    // Rejects any column other than 0 or 1 before touching a slot.
    if (column != kMrvColumnGeneric && column != kMrvColumnSse2) return 0;
    const Row* table = rows();
    for (int i = 0; i < kMrvSlotCount; ++i) {
        const AnyFn f = table[i].forms[column];
        // A missing form stops the fill, and earlier slots keep their new forms; a retry with
        // another column rewrites every slot.
        if (f == nullptr) return 0;
        table[i].store(f);
    }
    return 1;
}

int mrvInitDispatch() {
    // Runs before the done check; after the first real query it answers from the cached processor
    // report, or it asks the injected query again.
    const int sse2 = mrvHasSse2();
    if (g_dispatchDone.load(std::memory_order_acquire)) return 1;
    // Walks the candidates up to the terminator 2. With SSE2, column 1 is tried first and column 0
    // only if column 1 fails to fill; otherwise column 0 alone is tried. If every fill fails, 0 is
    // returned and done stays false, so a later call tries again.
    for (const int* c = sse2 ? kCandidatesWithSse2 : kCandidatesGeneric; *c < 2; ++c) {
        if (mrvFillDispatchSlots(*c) == 1) {
            // The column is stored before done is released, keeping the pair consistent for any
            // thread that reads done.
            g_chosenColumn.store(*c, std::memory_order_relaxed);
            g_dispatchDone.store(true, std::memory_order_release);
            return 1;
        }
    }
    return 0;
}

// A later call returns 1 even when the first call returned 0, because g_started is never cleared
// here.
int mrvInit() {
    // Set before the work: a second caller returns at once.
    if (g_started.exchange(true, std::memory_order_acq_rel)) return 1;
    // The six operations of platform_ops.h are plain code and need no set-up.
    return mrvInitDispatch();
}

// Finds the column by pointer identity, checking the generic form first, so two identical forms
// read as generic and any other pointer gives -1.
int mrvDispatchSlotColumn(int slot) {
    if (slot < 0 || slot >= kMrvSlotCount) return -1;
    const Row& row = rows()[slot];
    const AnyFn f = row.load();
    if (f == row.forms[kMrvColumnGeneric]) return kMrvColumnGeneric;
    if (f == row.forms[kMrvColumnSse2]) return kMrvColumnSse2;
    return -1;
}

int mrvDispatchChosenColumn() { return g_chosenColumn.load(std::memory_order_relaxed); }

void mrvResetDispatchForTest() {
    // Slots return to generic before the flags clear, so the next mrvInit starts from the same
    // state as at load.
    mrvFillDispatchSlots(kMrvColumnGeneric);
    g_chosenColumn.store(-1, std::memory_order_relaxed);
    g_dispatchDone.store(false, std::memory_order_release);
    g_started.store(false, std::memory_order_release);
}

// --- Public entry points -------------------------------------------------------

int mrvsInterleave_16s(const int16_t* const* channels, int channelCount, int frames, int16_t* dst) {
    // Each entry point passes its arguments by value, unchanged, to the slot's current form and
    // returns that form's int result.
    return jump<g_slot_mrvsInterleave_16s>(channels, channelCount, frames, dst);
}
int mrvsInterleave_32f(const float* const* channels, int channelCount, int frames, float* dst) {
    return jump<g_slot_mrvsInterleave_32f>(channels, channelCount, frames, dst);
}
int mrvsDeinterleave_32f(const float* src, int channelCount, int frames, float** channels) {
    return jump<g_slot_mrvsDeinterleave_32f>(src, channelCount, frames, channels);
}
int mrvsAdd_16s32s_I(const int16_t* src, int32_t* srcDst, int len) {
    return jump<g_slot_mrvsAdd_16s32s_I>(src, srcDst, len);
}
int mrvsAdd_32f_I(const float* src, float* srcDst, int len) { return jump<g_slot_mrvsAdd_32f_I>(src, srcDst, len); }
int mrvsAdd_32f(const float* src1, const float* src2, float* dst, int len) {
    return jump<g_slot_mrvsAdd_32f>(src1, src2, dst, len);
}
int mrvsSub_32f_I(const float* src, float* srcDst, int len) { return jump<g_slot_mrvsSub_32f_I>(src, srcDst, len); }
int mrvsSub_32f(const float* src1, const float* src2, float* dst, int len) {
    return jump<g_slot_mrvsSub_32f>(src1, src2, dst, len);
}
int mrvsMul_32f_I(const float* src, float* srcDst, int len) { return jump<g_slot_mrvsMul_32f_I>(src, srcDst, len); }
int mrvsMul_32f(const float* src1, const float* src2, float* dst, int len) {
    return jump<g_slot_mrvsMul_32f>(src1, src2, dst, len);
}
int mrvsMul_32fc(const Mrv32fc* src1, const Mrv32fc* src2, Mrv32fc* dst, int len) {
    return jump<g_slot_mrvsMul_32fc>(src1, src2, dst, len);
}
int mrvsMulC_32f_I(float value, float* srcDst, int len) { return jump<g_slot_mrvsMulC_32f_I>(value, srcDst, len); }
int mrvsMulC_32f(const float* src, float value, float* dst, int len) {
    return jump<g_slot_mrvsMulC_32f>(src, value, dst, len);
}
int mrvsAddWeighted_32f(const float* src1, float a, const float* src2, float b, float* dst, unsigned len) {
    return jump<g_slot_mrvsAddWeighted_32f>(src1, a, src2, b, dst, len);
}
int mrvsAddProductC_32f(const float* src1, float value, const float* src2, float* dst, unsigned len) {
    return jump<g_slot_mrvsAddProductC_32f>(src1, value, src2, dst, len);
}
int mrvsSet_32f(float value, float* dst, int len) { return jump<g_slot_mrvsSet_32f>(value, dst, len); }
int mrvsZero_16s(int16_t* dst, int len) { return jump<g_slot_mrvsZero_16s>(dst, len); }
int mrvsZero_32f(float* dst, int len) { return jump<g_slot_mrvsZero_32f>(dst, len); }
int mrvsCopy_16s(const int16_t* src, int16_t* dst, int len) { return jump<g_slot_mrvsCopy_16s>(src, dst, len); }
int mrvsCopy_32f(const float* src, float* dst, int len) { return jump<g_slot_mrvsCopy_32f>(src, dst, len); }
int mrvsCopy_64f(const double* src, double* dst, int len) { return jump<g_slot_mrvsCopy_64f>(src, dst, len); }
int mrvsMove_32f(const float* src, float* dst, int len) { return jump<g_slot_mrvsMove_32f>(src, dst, len); }
int mrvsConvert_16s32f(const int16_t* src, float* dst, int len) {
    return jump<g_slot_mrvsConvert_16s32f>(src, dst, len);
}
int mrvsConvert_16s32f_Sfs(const int16_t* src, float* dst, int len, int sf) {
    return jump<g_slot_mrvsConvert_16s32f_Sfs>(src, dst, len, sf);
}
int mrvsConvert_32s32f(const int32_t* src, float* dst, int len) {
    return jump<g_slot_mrvsConvert_32s32f>(src, dst, len);
}
int mrvsConvert_32f16s_Sfs(const float* src, int16_t* dst, int len, int roundMode, int sf) {
    return jump<g_slot_mrvsConvert_32f16s_Sfs>(src, dst, len, roundMode, sf);
}
int mrvsConvert_32f32s_Sfs(const float* src, int32_t* dst, int len, int roundMode, int sf) {
    return jump<g_slot_mrvsConvert_32f32s_Sfs>(src, dst, len, roundMode, sf);
}
int mrvsIIR1Pair_32f(MrvIIR1Pair* record, int sections, int len) {
    return jump<g_slot_mrvsIIR1Pair_32f>(record, sections, len);
}

// FFT set-up, release, buffer sizing and transforms go through slots too, so the form that handles
// a descriptor depends on what each slot holds at that call.
int mrvsFFTInitAlloc_C_32fc(MrvsFFTDesc_C_32fc** out, int order, int flag, int hint) {
    return jump<g_slot_mrvsFFTInitAlloc_C_32fc>(out, order, flag, hint);
}
int mrvsFFTInitAlloc_R_32f(MrvsFFTDesc_R_32f** out, int order, int flag, int hint) {
    return jump<g_slot_mrvsFFTInitAlloc_R_32f>(out, order, flag, hint);
}
int mrvsFFTFree_C_32fc(MrvsFFTDesc_C_32fc* desc) { return jump<g_slot_mrvsFFTFree_C_32fc>(desc); }
int mrvsFFTFree_R_32f(MrvsFFTDesc_R_32f* desc) { return jump<g_slot_mrvsFFTFree_R_32f>(desc); }
int mrvsFFTGetBufSize_C_32fc(const MrvsFFTDesc_C_32fc* desc, int* size) {
    return jump<g_slot_mrvsFFTGetBufSize_C_32fc>(desc, size);
}
int mrvsFFTGetBufSize_R_32f(const MrvsFFTDesc_R_32f* desc, int* size) {
    return jump<g_slot_mrvsFFTGetBufSize_R_32f>(desc, size);
}
int mrvsFFTFwd_CToC_32fc(const Mrv32fc* src, Mrv32fc* dst, const MrvsFFTDesc_C_32fc* desc, uint8_t* buffer) {
    return jump<g_slot_mrvsFFTFwd_CToC_32fc>(src, dst, desc, buffer);
}
int mrvsFFTFwd_RToCCS_32f(const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t* buffer) {
    return jump<g_slot_mrvsFFTFwd_RToCCS_32f>(src, dst, desc, buffer);
}
int mrvsFFTInv_CCSToR_32f(const float* src, float* dst, const MrvsFFTDesc_R_32f* desc, uint8_t* buffer) {
    return jump<g_slot_mrvsFFTInv_CCSToR_32f>(src, dst, desc, buffer);
}

} // namespace mrv
