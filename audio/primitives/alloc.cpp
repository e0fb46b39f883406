/*
 * Hands out zero-filled heap blocks and, built on them, aligned objects, aligned buffers and
 * two-dimensional row tables. Every zero-filled allocation goes through mrvCalloc, which calls the
 * installed heap hook or calloc. allocAlignedRaw over-allocates by the alignment, and placeAligned
 * stores the raw address just below the address it returns, where mrvFreeAligned reads it back to
 * release the block. The row-table and buffer helpers check each size product with mulFits before
 * allocating, and release what they already got when a later step fails.
 */
#include "audio/primitives/alloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace mrv {
namespace {

// Read on every mrvCalloc and written only by mrvSetHeapHook; atomic, so storing and loading the
// hook from different threads is not a data race.
std::atomic<MrvHeapHook> g_heapHook{nullptr};

// Boundary used by alignAllocator::operator new; plain buffers use the 64-byte boundary below.
constexpr std::size_t kObjectAlign = 32;
constexpr std::size_t kBufferAlign = 64;

// Places the returned address one full boundary step above the raw start
// rounded down, so the back-pointer word always lies inside the raw block.
void* placeAligned(void* raw, std::size_t alignment) {
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    // With start 0x1008 and alignment 64, 0x1008 % 64 is 8, so aligned is 0x1000 + 64 = 0x1040. An
    // already aligned start still moves up one whole step, which leaves room below it for the
    // back-pointer word.
    const std::uintptr_t aligned = start - (start % alignment) + alignment;
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

void* allocAlignedRaw(std::size_t bytes, std::size_t alignment, bool object, int32_t poolType, uint32_t tag) {
    // Rejects sizes where adding the padding would wrap size_t; the caller sees the same null as
    // heap exhaustion.
    if (bytes > std::numeric_limits<std::size_t>::max() - alignment) return nullptr;
    // The extra alignment bytes absorb placeAligned's shift of up to one step, so all requested
    // bytes still fit after the returned address.
    const std::size_t rawSize = bytes + alignment;
    // Objects go through the tagged call, whose pool type and tag are accepted but unused; buffers
    // go through plain mrvCalloc.
    void* raw = object ? mrvCallocTagged(1, rawSize, poolType, tag) : mrvCalloc(1, rawSize);
    if (raw == nullptr) return nullptr;
    if (object) std::memset(raw, 0, rawSize);
    return placeAligned(raw, alignment);
}

bool mulFits(std::size_t a, std::size_t b, std::size_t* out) {
    // Checks a*b against SIZE_MAX by division; a zero factor always fits and gives 0.
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) return false;
    *out = a * b;
    return true;
}

template <class T>
bool alloc2D(T*** rows, uint32_t rowCount, uint32_t elementsPerRow, std::size_t elementsPer64) {
    *rows = nullptr;
    if (rowCount == 0) return false;
    T** table = static_cast<T**>(mrvCallocTagged(rowCount, sizeof(T*), 0, mrvTag("X001")));
    if (table == nullptr) return false;
    // Rounds each row up to whole 64-byte units: 100 floats at 16 per unit gives (100+15)/16*16 =
    // 112 floats, or 448 bytes, so every row starts on the same 64-byte boundary as row 0.
    const std::size_t stride = (std::size_t(elementsPerRow) + elementsPer64 - 1) / elementsPer64 * elementsPer64;
    std::size_t elements = 0, bytes = 0;
    void* block = nullptr;
    if (mulFits(stride, rowCount, &elements) && mulFits(elements, sizeof(T), &bytes))
        block = mrvAllocAligned(bytes);
    // On overflow or allocation failure the table is released, so *rows stays null and nothing
    // leaks.
    if (block == nullptr) {
        mrvFree(table);
        return false;
    }
    table[0] = static_cast<T*>(block);
    // Rows are offsets into one block; only table[0] owns memory, which is why mrvFree2D frees row
    // 0 alone.
    for (uint32_t i = 1; i < rowCount; ++i) table[i] = table[i - 1] + stride;
    *rows = table;
    return true;
}

template <class T> bool allocBuffer(T** out, std::size_t count, std::size_t elementSize) {
    std::size_t bytes = 0;
    *out = mulFits(count, elementSize, &bytes) ? static_cast<T*>(mrvAllocAligned(bytes)) : nullptr;
    return *out != nullptr;
}

} // namespace

void mrvSetHeapHook(MrvHeapHook hook) { g_heapHook.store(hook); }

void* mrvCalloc(std::size_t count, std::size_t elementSize) {
    // A non-null hook replaces calloc entirely, but mrvFree still calls free, so the hook's blocks
    // must be ones free() can release.
    if (MrvHeapHook hook = g_heapHook.load()) return hook(count, elementSize);
    return std::calloc(count, elementSize);
}

void* mrvCallocTagged(std::size_t count, std::size_t elementSize, int32_t, uint32_t) {
    return mrvCalloc(count, elementSize);
}

void mrvFree(void* p) { std::free(p); }

void* alignAllocator::operator new(std::size_t size, int32_t poolType, uint32_t tag) noexcept {
    return allocAlignedRaw(size, kObjectAlign, true, poolType, tag);
}

void alignAllocator::operator delete(void* p) noexcept { mrvFreeAligned(p); }

void alignAllocator::operator delete(void* p, int32_t, uint32_t) noexcept { mrvFreeAligned(p); }

void* mrvAllocObjectAligned(std::size_t size, int32_t poolType, uint32_t tag, std::size_t alignment) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return nullptr;
    return allocAlignedRaw(size, alignment, true, poolType, tag);
}

void* mrvAllocAligned(std::size_t bytes) { return allocAlignedRaw(bytes, kBufferAlign, false, 0, 0); }

void* mrvAllocAlignedTagged(std::size_t bytes, int32_t, uint32_t) { return mrvAllocAligned(bytes); }

void mrvFreeAligned(void* p) {
    // The word below an aligned address holds the raw pointer that placeAligned wrote, so only
    // addresses from the aligned allocators may be passed here.
    if (p != nullptr) mrvFree(static_cast<void**>(p)[-1]);
}

bool mrvAlloc2D_32fc(void*** rows, uint32_t rowCount, uint32_t elementsPerRow) {
    // Complex floats are 8 bytes: handled as pairs of floats for the stride.
    struct Complex { float re, im; };
    static_assert(sizeof(Complex) == 8);
    // Eight 8-byte complex values fill 64 bytes, so rows round up to a multiple of 8 elements.
    return alloc2D(reinterpret_cast<Complex***>(rows), rowCount, elementsPerRow, 8);
}

bool mrvAlloc2D_32f(float*** rows, uint32_t rowCount, uint32_t elementsPerRow) {
    // Sixteen 4-byte floats fill 64 bytes.
    return alloc2D(rows, rowCount, elementsPerRow, 16);
}

bool mrvAllocRows_32f(float*** rows, uint32_t rowCount, uint32_t elementsPerRow, int32_t poolType, uint32_t tag) {
    *rows = nullptr;
    float** table = static_cast<float**>(mrvCallocTagged(rowCount, sizeof(float*), poolType, tag));
    if (table == nullptr) return false;
    std::size_t bytes = 0;
    const bool sizeOk = mulFits(elementsPerRow, sizeof(float), &bytes);
    for (uint32_t j = 0; j < rowCount; ++j) {
        // Each row is its own aligned buffer of exactly elementsPerRow floats with no padding; an
        // overflowing size makes the first row fail.
        table[j] = sizeOk ? static_cast<float*>(mrvAllocAlignedTagged(bytes, poolType, tag)) : nullptr;
        if (table[j] == nullptr) {
            // Unwinds rows 0 to j-1 and then the table, so a failure leaves nothing allocated.
            for (uint32_t i = 0; i < j; ++i) mrvFreeAligned(table[i]);
            mrvFree(table);
            return false;
        }
    }
    *rows = table;
    return true;
}

void mrvFreeRows(float*** rows, uint32_t rowCount) {
    if (rows == nullptr || *rows == nullptr) return;
    for (uint32_t i = 0; i < rowCount; ++i) mrvFreeAligned((*rows)[i]);
    mrvFree(*rows);
    *rows = nullptr;
}

// Complex buffers are sized at 8 bytes per element through a byte pointer, because the public type
// is void*.
bool mrvAllocBuffer_32fc(void** out, uint32_t count) { return allocBuffer(reinterpret_cast<uint8_t**>(out), count, 8); }
bool mrvAllocBuffer_32f(float** out, uint32_t count) { return allocBuffer(out, count, sizeof(float)); }
bool mrvAllocBuffer_16s(int16_t** out, uint32_t count) { return allocBuffer(out, count, sizeof(int16_t)); }
bool mrvAllocBuffer_8u(uint8_t** out, uint32_t bytes) { return allocBuffer(out, bytes, 1); }

} // namespace mrv
