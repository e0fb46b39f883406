// Tagged, aligned, zero-filled allocation for every engine, converter and
// effect object and for the work buffers their vector code reads.
//
// Contract:
// - Every block is zero-filled. Object blocks start on a 32-byte boundary
//   (or the caller's boundary for mrvAllocObjectAligned), buffers on 64 bytes.
// - An aligned block keeps the raw heap block's address in the pointer-sized
//   word just before the address it returns, so it is released from that
//   address alone: alignAllocator::operator delete and mrvFreeAligned are the
//   same operation and release all three aligned kinds.
// - Pool type and tag name the owner; they are accepted and not used.
// - Failure is only ever a null pointer or a false result. Every release
//   accepts null.
// - No state, no locks: as thread-safe as the process heap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mrv {

// A four-character tag, first character in the most significant byte:
// mrvTag("X003") == 0x58303033.
constexpr uint32_t mrvTag(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// Base of every object that the factories create: `new (poolType, tag) T(...)`
// yields null (and constructs nothing) when the heap is exhausted.
class alignAllocator {
public:
    static void* operator new(std::size_t size, int32_t poolType, uint32_t tag) noexcept;
    static void operator delete(void* p) noexcept;
    // Called only if a constructor throws; our constructors do not.
    static void operator delete(void* p, int32_t poolType, uint32_t tag) noexcept;
};

// p rounded up to the next multiple of `alignment` (a power of two), as a T*:
// where a fixed work area holds a block that the vector kernels need aligned.
// Null stays null.
template <class T = void>
T* mrvAlignUp(void* p, std::size_t alignment) {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    return reinterpret_cast<T*>((a + (alignment - 1)) & ~std::uintptr_t(alignment - 1));
}

// As alignAllocator::operator new on `alignment` bytes (a power of two not
// below the pointer size). Null on failure or a bad alignment.
void* mrvAllocObjectAligned(std::size_t size, int32_t poolType, uint32_t tag, std::size_t alignment);

// Zero-filled heap block (the runtime's calloc); release with mrvFree.
void* mrvCalloc(std::size_t count, std::size_t elementSize);
void* mrvCallocTagged(std::size_t count, std::size_t elementSize, int32_t poolType, uint32_t tag);
void mrvFree(void* p);

// Zero-filled buffer on a 64-byte boundary, or null; release with mrvFreeAligned.
void* mrvAllocAligned(std::size_t bytes);
void* mrvAllocAlignedTagged(std::size_t bytes, int32_t poolType, uint32_t tag);
void mrvFreeAligned(void* p);

// Two-dimensional arrays: a row table (pool type 0, tag "X001") plus one
// 64-byte aligned block holding all rows, each row padded to a whole number of
// 64 bytes. True on success; false with *rows null and nothing allocated.
// rowCount must be at least 1.
bool mrvAlloc2D_32fc(void*** rows, uint32_t rowCount, uint32_t elementsPerRow);
bool mrvAlloc2D_32f(float*** rows, uint32_t rowCount, uint32_t elementsPerRow);
// Releases the rows' block (through row 0) and the table; sets *rows to null.
// A null table does nothing.
template <class T> void mrvFree2D(T*** rows) {
    if (rows == nullptr || *rows == nullptr) return;
    mrvFreeAligned((*rows)[0]);
    mrvFree(*rows);
    *rows = nullptr;
}

// Row table whose rows are separate 64-byte aligned float buffers of exactly
// elementsPerRow floats. True on success; false with everything released and
// *rows null.
bool mrvAllocRows_32f(float*** rows, uint32_t rowCount, uint32_t elementsPerRow, int32_t poolType,
                      uint32_t tag);
// Releases every non-null row and the table; sets *rows to null.
void mrvFreeRows(float*** rows, uint32_t rowCount);

// Typed 64-byte aligned buffers of count elements (8-byte complex floats,
// floats, 16-bit integers, bytes). True when *out is not null.
bool mrvAllocBuffer_32fc(void** out, uint32_t count);
bool mrvAllocBuffer_32f(float** out, uint32_t count);
bool mrvAllocBuffer_16s(int16_t** out, uint32_t count);
bool mrvAllocBuffer_8u(uint8_t** out, uint32_t bytes);
// Releases *buffer when not null and sets it to null.
template <class T> void mrvFreeBuffer(T** buffer) {
    if (buffer == nullptr || *buffer == nullptr) return;
    mrvFreeAligned(*buffer);
    *buffer = nullptr;
}

// Test seam: replaces the runtime's zero-filling allocation behind every
// function above (null restores calloc). The replacement must return blocks
// that free() releases, or null to simulate exhaustion.
using MrvHeapHook = void* (*)(std::size_t count, std::size_t elementSize);
void mrvSetHeapHook(MrvHeapHook hook);

} // namespace mrv
